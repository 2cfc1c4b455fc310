/*
 * Puts the Windows registry calls behind one set of templates for narrow and wide callers: small
 * overload pairs pick the A or W call from the string type, and the readers and listers built on
 * them are written once. A constructor runs OpenKey, which fills the shared closers or ends in a
 * log line and an exception; the public methods then work on the open handle. In the typed readers
 * a failed query comes back as false and a wrong type as an exception. Text is read into a buffer
 * with an added null, on which the parsers rely.
 */
#include "commonlib/registry.h"

#include <algorithm>
#include <optional>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "platform/base/utf16.h"

namespace {

// The WARNING line of every failed open, create or connect: the subkey (UTF-8)
// and the Windows code as the call returned it.
constexpr const char* kOpenFailureFormat = "** [REGISTRY] %s 0x%x";

void LogOpenFailure(const std::string& subKeyUtf8, LSTATUS code) {
  ob_log::WriteFormat(ob_log::WARNING_LEVEL, kOpenFailureFormat, subKeyUtf8, static_cast<DWORD>(code));
}

constexpr HRESULT kTypeMismatch = HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH);

// A null subkey becomes empty text, since building a std::string from a null pointer is undefined.
std::string LogName(const char* subKey) { return subKey ? subKey : ""; }
std::string LogName(const wchar_t* subKey) { return subKey ? ob_str::ToNarrow(std::wstring(subKey), CP_UTF8) : ""; }

// The A and W calls under one name, so each reader and writer is written once.
LSTATUS Query(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* size) {
  return RegQueryValueExA(key, name.c_str(), nullptr, type, data, size);
}
LSTATUS Query(HKEY key, const std::wstring& name, DWORD* type, BYTE* data, DWORD* size) {
  return RegQueryValueExW(key, name.c_str(), nullptr, type, data, size);
}
LSTATUS Set(HKEY key, const std::string& name, DWORD type, const void* data, std::size_t size) {
  return RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}
LSTATUS Set(HKEY key, const std::wstring& name, DWORD type, const void* data, std::size_t size) {
  return RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}
LSTATUS Open(HKEY root, const char* subKey, REGSAM access, HKEY* key) {
  return RegOpenKeyExA(root, subKey, 0, access, key);
}
LSTATUS Open(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* key) {
  return RegOpenKeyExW(root, subKey, 0, access, key);
}
// Missing parent keys on the path are created too, and a key that exists by now is simply opened,
// so one made by another process after the failed Open still gives a handle.
LSTATUS Create(HKEY root, const char* subKey, REGSAM access, HKEY* key) {
  return RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
}
LSTATUS Create(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* key) {
  return RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
}
LSTATUS Connect(const char* computer, HKEY root, HKEY* key) { return RegConnectRegistryA(computer, root, key); }
LSTATUS Connect(const wchar_t* computer, HKEY root, HKEY* key) { return RegConnectRegistryW(computer, root, key); }

// The narrow form also creates after ERROR_BAD_PATHNAME; the wide form does not.
bool CreatesAfter(LSTATUS e, const char*) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_BAD_PATHNAME; }
// The pointer only selects the overload. An open of \Bad fails with 0xA1: the wide form returns
// that at once, the narrow one first tries Create.
bool CreatesAfter(LSTATUS e, const wchar_t*) { return e == ERROR_FILE_NOT_FOUND; }

// A null computer skips the connection; an empty name still goes through Connect. Handles are
// written straight into the caller's closers, so a root connected before a later step fails is
// closed with them. When Create was tried, its code replaces the one from Open.
template <class Char>
LSTATUS OpenKey(const Char* computer, const Char* subKey, HKEY root, REGSAM access, bool create, HKEY* remoteRoot,
                HKEY* key) {
  if (computer != nullptr) {
    if (LSTATUS e = Connect(computer, root, remoteRoot); e != ERROR_SUCCESS) return e;
    root = *remoteRoot;
  }
  LSTATUS e = Open(root, subKey, access, key);
  if (create && CreatesAfter(e, subKey)) e = Create(root, subKey, access, key);
  return e;
}

[[noreturn]] void ThrowOpenFailure(LSTATUS e, const std::string& where) {
  ob::ThrowCode(HRESULT_FROM_WIN32(static_cast<DWORD>(e)), where);
}

// One query straight into the 4-byte destination: data longer than that is a
// failed query (false), a value of another type that fits is an error.
template <class Name>
bool ReadDword(HKEY key, const Name& name, DWORD& value, const std::string& where) {
  // size goes in as the capacity, 4 bytes, so an 8-byte REG_QWORD gives false instead of running
  // past value.
  DWORD type = REG_NONE, size = sizeof value;
  if (Query(key, name, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) return false;
  // The data is already in place by now, so value may have changed when this throws. The narrow
  // text ab is 3 bytes with its null, fits and ends here; through the wide call it is 6 bytes and
  // fails above.
  if (type != REG_DWORD) ob::ThrowCode(kTypeMismatch, where);
  return true;
}

// The data of a value read in two steps: its size, then the data into a
// zero-filled buffer with room for one more character of `unit` bytes. Empty
// when either query fails.
template <class Name>
std::optional<std::vector<BYTE>> ReadData(HKEY key, const Name& name, std::size_t unit, DWORD* type) {
  DWORD size = 0;
  if (Query(key, name, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  // Rounds up to whole characters and adds one: 3 bytes with unit 2 give 4 + 2 = 6, and 0 bytes
  // give 2. The zero fill ends data that was stored without a terminator.
  std::vector<BYTE> buffer((size + unit - 1) / unit * unit + unit, 0);
  // size still holds the first answer, not the larger buffer, so the added character is not
  // offered to the call and stays zero. A value that grew in between fails here and reads as
  // missing.
  if (Query(key, name, type, buffer.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  buffer.resize((size + unit - 1) / unit * unit + unit);
  return buffer;
}

// The characters of a read buffer: ANSI bytes as they are, UTF-16LE decoded.
std::string Characters(const std::vector<BYTE>& buffer, const std::string*) {
  // Nulls are kept: ReadList needs them as separators, and ReadText cuts at the first one itself.
  return std::string(buffer.begin(), buffer.end());
}
std::wstring Characters(const std::vector<BYTE>& buffer, const std::wstring*) {
  return platform::utf16::FromBytesLE(buffer.data(), buffer.size());
}
// Bytes per stored character, by which ReadData rounds. The wide answer is the size of a UTF-16
// unit, not sizeof(wchar_t).
constexpr std::size_t UnitOf(const std::string*) { return 1; }
constexpr std::size_t UnitOf(const std::wstring*) { return 2; }

template <class Text>
bool ReadText(HKEY key, const Text& name, Text& value, const std::string& where) {
  DWORD type = REG_NONE;
  const auto buffer = ReadData(key, name, UnitOf(&value), &type);
  if (!buffer) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) ob::ThrowCode(kTypeMismatch, where);
  const Text all = Characters(*buffer, &value);
  // A null is found at the latest in the character ReadData added: one, null, two, null gives one,
  // and abc without a null gives abc.
  value = all.substr(0, all.find(typename Text::value_type{}));
  return true;
}

// Splits at nulls and stops at the first empty string, so entries stored behind an empty one are
// not returned. The caller's vector is replaced, not appended to.
template <class Text>
bool ReadList(HKEY key, const Text& name, std::vector<Text>& value, const std::string& where) {
  DWORD type = REG_NONE;
  const auto buffer = ReadData(key, name, UnitOf(&name), &type);
  if (!buffer) return false;
  if (type != REG_MULTI_SZ) ob::ThrowCode(kTypeMismatch, where);
  const Text all = Characters(*buffer, &name);
  std::vector<Text> list;
  for (std::size_t at = 0; at < all.size();) {
    // For a, null, bb, null, null the loop takes 0 to 1, then 2 to 4, and breaks at 5, where end
    // equals at. A last string without its own null is ended by the one ReadData added.
    const std::size_t end = std::min(all.find(typename Text::value_type{}, at), all.size());
    if (end == at) break;
    list.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  value = std::move(list);
  return true;
}

template <class Name>
bool ReadBytes(HKEY key, const Name& name, std::vector<BYTE>& value) {
  DWORD size = 0;
  if (Query(key, name, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
  std::vector<BYTE> data(size, 0);
  // An empty value is a success. The second query is skipped because data() may be null then,
  // which would turn the call into another size query.
  if (size != 0 && Query(key, name, nullptr, data.data(), &size) != ERROR_SUCCESS) return false;
  data.resize(size);
  value = std::move(data);
  return true;
}

// REG_MULTI_SZ data: each string and its null, then one more null.
template <class Text>
Text MultiString(const std::vector<Text>& list) {
  // Counts characters: {a, bc} needs 1 + 2 + 3 = 6. An empty list yields a single null, which
  // ReadList turns back into an empty list.
  std::size_t total = 1;
  for (const auto& s : list) total += s.size() + 1;
  Text joined;
  joined.reserve(total);
  for (const auto& s : list) {
    joined += s;
    joined.push_back(typename Text::value_type{});
  }
  joined.push_back(typename Text::value_type{});
  return joined;
}

LSTATUS QueryCounts(HKEY key, const char*, bool keys, DWORD* count, DWORD* longest) {
  return keys ? RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, count, longest, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr)
              : RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, count, longest, nullptr,
                                 nullptr, nullptr);
}
LSTATUS QueryCounts(HKEY key, const wchar_t*, bool keys, DWORD* count, DWORD* longest) {
  return keys ? RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, count, longest, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr)
              : RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, count, longest, nullptr,
                                 nullptr, nullptr);
}
// size goes in as the capacity including the null and comes out as the length without it. Subkeys
// have no type, so type stays unwritten for them.
LSTATUS EnumName(HKEY key, bool keys, DWORD index, char* name, DWORD* size, DWORD* type) {
  return keys ? RegEnumKeyExA(key, index, name, size, nullptr, nullptr, nullptr, nullptr)
              : RegEnumValueA(key, index, name, size, nullptr, type, nullptr, nullptr);
}
LSTATUS EnumName(HKEY key, bool keys, DWORD index, wchar_t* name, DWORD* size, DWORD* type) {
  return keys ? RegEnumKeyExW(key, index, name, size, nullptr, nullptr, nullptr, nullptr)
              : RegEnumValueW(key, index, name, size, nullptr, type, nullptr, nullptr);
}

// Lists subkey or value names, with the value types when `types` is given. A
// name whose own enumeration fails (the key changed meanwhile) is left empty.
template <class Char>
void List(HKEY key, bool keys, std::vector<std::basic_string<Char>>& names, std::vector<DWORD>* types) {
  DWORD count = 0, longest = 0;
  // The longest name is 0 when there is nothing to list or only the unnamed default value. A
  // default value next to named ones does get listed, as an empty name.
  if (QueryCounts(key, static_cast<const Char*>(nullptr), keys, &count, &longest) != ERROR_SUCCESS || longest == 0) {
    return;
  }
  std::vector<Char> buffer(longest + 1);
  names.resize(count);
  if (types) types->assign(count, REG_NONE);
  for (DWORD i = 0; i < count; ++i) {
    // Set again in each round, because the call replaces it with the length of the name it
    // returned.
    DWORD size = longest + 1;
    if (EnumName(key, keys, i, buffer.data(), &size, types ? &(*types)[i] : nullptr) == ERROR_SUCCESS) {
      names[i].assign(buffer.data(), size);
    } else {
      names[i].clear();
    }
  }
}

template <class Text>
void ListPairs(HKEY key, std::vector<std::pair<Text, DWORD>>& values) {
  std::vector<Text> names;
  std::vector<DWORD> types;
  // The caller's pairs are loaded first because List may return without touching its vectors; the
  // pairs are then rebuilt unchanged.
  for (const auto& [name, type] : values) {
    names.push_back(name);
    types.push_back(type);
  }
  List(key, false, names, &types);
  values.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) values[i] = {names[i], i < types.size() ? types[i] : REG_NONE};
}

}  // namespace

CRegistryKey::CCloser::~CCloser() { RegCloseKey(handle); }

// Both closers exist before the open starts. If the body throws, the destructor of this class does
// not run, but its finished members are destroyed and close whatever handle was obtained.
CRegistryKey::CRegistryKey(const char* subKey, HKEY root, REGSAM access, bool create)
    : m_key(std::make_shared<CCloser>()), m_remoteRoot(std::make_shared<CCloser>()) {
  const LSTATUS e = OpenKey<char>(nullptr, subKey, root, access, create, &m_remoteRoot->handle, &m_key->handle);
  if (e != ERROR_SUCCESS) {
    LogOpenFailure(LogName(subKey), e);
    // The number is part of the exception's location text, not a position in this file. Both
    // narrow constructors use 147 and both wide ones 164, and the tests compare them.
    ThrowOpenFailure(e, OB_WHERE_AT("commonlib/registry", 147));
  }
}

CRegistryKey::CRegistryKey(const wchar_t* subKey, HKEY root, REGSAM access, bool create)
    : m_key(std::make_shared<CCloser>()), m_remoteRoot(std::make_shared<CCloser>()) {
  const LSTATUS e = OpenKey<wchar_t>(nullptr, subKey, root, access, create, &m_remoteRoot->handle, &m_key->handle);
  if (e != ERROR_SUCCESS) {
    LogOpenFailure(LogName(subKey), e);
    ThrowOpenFailure(e, OB_WHERE_AT("commonlib/registry", 164));
  }
}

CRegistryKey::CRegistryKey(const char* computer, const char* subKey, HKEY root, REGSAM access, bool create)
    : m_key(std::make_shared<CCloser>()), m_remoteRoot(std::make_shared<CCloser>()) {
  // A null computer is turned into an empty name, because null would make OpenKey skip the
  // connection and use root directly.
  const LSTATUS e = OpenKey<char>(computer ? computer : "", subKey, root, access, create, &m_remoteRoot->handle,
                                  &m_key->handle);
  if (e != ERROR_SUCCESS) {
    LogOpenFailure(LogName(subKey), e);
    ThrowOpenFailure(e, OB_WHERE_AT("commonlib/registry", 147));
  }
}

CRegistryKey::CRegistryKey(const wchar_t* computer, const wchar_t* subKey, HKEY root, REGSAM access, bool create)
    : m_key(std::make_shared<CCloser>()), m_remoteRoot(std::make_shared<CCloser>()) {
  const LSTATUS e = OpenKey<wchar_t>(computer ? computer : L"", subKey, root, access, create, &m_remoteRoot->handle,
                                     &m_key->handle);
  if (e != ERROR_SUCCESS) {
    LogOpenFailure(LogName(subKey), e);
    ThrowOpenFailure(e, OB_WHERE_AT("commonlib/registry", 164));
  }
}

CRegistryKey::~CRegistryKey() = default;

bool CRegistryKey::GetValue(const std::string& name, DWORD& value) const {
  return ReadDword(m_key->handle, name, value, OB_WHERE_AT("commonlib/registry", 222));
}

bool CRegistryKey::GetValue(const std::wstring& name, DWORD& value) const {
  return ReadDword(m_key->handle, name, value, OB_WHERE_AT("commonlib/registry", 222));
}

bool CRegistryKey::GetValue(const std::string& name, WORD& value) const {
  // Reads into a separate DWORD so that a failed read leaves value alone. The upper half is
  // dropped without a range check: 0x12345678 gives 0x5678, and 0x10000 gives 0.
  DWORD wide = 0;
  if (!ReadDword(m_key->handle, name, wide, OB_WHERE_AT("commonlib/registry", 235))) return false;
  value = LOWORD(wide);
  return true;
}

bool CRegistryKey::GetValue(const std::wstring& name, WORD& value) const {
  DWORD wide = 0;
  if (!ReadDword(m_key->handle, name, wide, OB_WHERE_AT("commonlib/registry", 235))) return false;
  value = LOWORD(wide);
  return true;
}

bool CRegistryKey::GetValue(const std::string& name, std::string& value) const {
  return ReadText(m_key->handle, name, value, OB_WHERE_AT("commonlib/registry", 253));
}

bool CRegistryKey::GetValue(const std::wstring& name, std::wstring& value) const {
  return ReadText(m_key->handle, name, value, OB_WHERE_AT("commonlib/registry", 253));
}

bool CRegistryKey::GetValue(const std::string& name, std::vector<std::string>& value) const {
  return ReadList(m_key->handle, name, value, OB_WHERE_AT("commonlib/registry", 272));
}

bool CRegistryKey::GetValue(const std::wstring& name, std::vector<std::wstring>& value) const {
  return ReadList(m_key->handle, name, value, OB_WHERE_AT("commonlib/registry", 272));
}

bool CRegistryKey::GetValue(const std::string& name, std::vector<BYTE>& value) const {
  return ReadBytes(m_key->handle, name, value);
}

bool CRegistryKey::GetValue(const std::wstring& name, std::vector<BYTE>& value) const {
  return ReadBytes(m_key->handle, name, value);
}

bool CRegistryKey::SetValue(const std::string& name, DWORD value) const {
  return Set(m_key->handle, name, REG_DWORD, &value, sizeof value) == ERROR_SUCCESS;
}

bool CRegistryKey::SetValue(const std::wstring& name, DWORD value) const {
  return Set(m_key->handle, name, REG_DWORD, &value, sizeof value) == ERROR_SUCCESS;
}

bool CRegistryKey::SetValue(const std::string& name, const std::string& value) const {
  return Set(m_key->handle, name, REG_SZ, value.c_str(), value.size() + 1) == ERROR_SUCCESS;
}

bool CRegistryKey::SetValue(const std::wstring& name, const std::wstring& value) const {
  // The flag asks for the terminator, so ab becomes 6 bytes. The size comes from the converted
  // data, since Set counts bytes and value.size() counts characters.
  const auto bytes = platform::utf16::ToBytesLE(value, true);
  return Set(m_key->handle, name, REG_SZ, bytes.data(), bytes.size()) == ERROR_SUCCESS;
}

bool CRegistryKey::SetValue(const std::string& name, const std::vector<std::string>& value) const {
  const std::string data = MultiString(value);
  return Set(m_key->handle, name, REG_MULTI_SZ, data.data(), data.size()) == ERROR_SUCCESS;
}

bool CRegistryKey::SetValue(const std::wstring& name, const std::vector<std::wstring>& value) const {
  // MultiString has already placed the nulls, so no further one is asked for: {a} is 3 characters,
  // 6 bytes.
  const auto bytes = platform::utf16::ToBytesLE(MultiString(value), false);
  return Set(m_key->handle, name, REG_MULTI_SZ, bytes.data(), bytes.size()) == ERROR_SUCCESS;
}

bool CRegistryKey::SetValue(const std::string& name, const std::vector<BYTE>& value) const {
  return Set(m_key->handle, name, REG_BINARY, value.data(), value.size()) == ERROR_SUCCESS;
}

bool CRegistryKey::SetValue(const std::wstring& name, const std::vector<BYTE>& value) const {
  return Set(m_key->handle, name, REG_BINARY, value.data(), value.size()) == ERROR_SUCCESS;
}

void CRegistryKey::EnumKeys(std::vector<std::string>& names) const { List(m_key->handle, true, names, nullptr); }

void CRegistryKey::EnumKeys(std::vector<std::wstring>& names) const { List(m_key->handle, true, names, nullptr); }

void CRegistryKey::EnumValues(std::vector<std::string>& names) const { List(m_key->handle, false, names, nullptr); }

void CRegistryKey::EnumValues(std::vector<std::wstring>& names) const { List(m_key->handle, false, names, nullptr); }

void CRegistryKey::EnumValues(std::vector<std::pair<std::string, DWORD>>& values) const {
  ListPairs(m_key->handle, values);
}

void CRegistryKey::EnumValues(std::vector<std::pair<std::wstring, DWORD>>& values) const {
  ListPairs(m_key->handle, values);
}

LSTATUS CRegistryKey::DeleteValue(const std::string& name) const { return RegDeleteValueA(m_key->handle, name.c_str()); }

LSTATUS CRegistryKey::DeleteValue(const std::wstring& name) const {
  return RegDeleteValueW(m_key->handle, name.c_str());
}

LSTATUS CRegistryKey::DeleteKey(const std::wstring& subKey) const {
  const CRegistryKey sub(subKey.c_str(), m_key->handle, KEY_ALL_ACCESS, false);
  std::vector<std::wstring> children;
  sub.EnumKeys(children);
  // RegDeleteKeyW refuses a key that still has subkeys, so the children go first, by names
  // collected beforehand because deleting while enumerating would shift the indexes. A child's
  // result is not looked at: if one stays, the deletion below fails and reports it. A child that
  // cannot be opened throws out of the whole recursion, with earlier siblings already gone.
  for (const auto& child : children) sub.DeleteKey(child);
  return RegDeleteKeyW(m_key->handle, subKey.c_str());
}

LSTATUS CRegistryKey::DeleteKey(const std::string& subKey) const {
  const CRegistryKey sub(subKey.c_str(), m_key->handle, KEY_ALL_ACCESS, false);
  // Children are listed and deleted by wide name even here, so names outside the ANSI code page
  // stay exact.
  std::vector<std::wstring> children;
  sub.EnumKeys(children);
  for (const auto& child : children) sub.DeleteKey(child);
  return RegDeleteKeyA(m_key->handle, subKey.c_str());
}

void CRegistryKey::NotifyChangeKeyValue(bool watchSubtree, DWORD notifyFilter, HANDLE event, bool asynchronous) const {
  // Arms a single notification; after a change the caller has to arm again. With asynchronous
  // false the call blocks until something changes. The key must have been opened with KEY_NOTIFY.
  const LSTATUS e = RegNotifyChangeKeyValue(m_key->handle, watchSubtree ? TRUE : FALSE, notifyFilter, event,
                                            asynchronous ? TRUE : FALSE);
  if (e != ERROR_SUCCESS) {
    // Carries the plain Windows code in the system category, unlike the constructors' HRESULT:
    // access denied is 5 here, not 0x80070005.
    ob::ThrowErrorCode(boost::system::error_code(static_cast<int>(e), ob::SystemCategory()), OB_WHERE_AT("commonlib/registry", 477));
  }
}
