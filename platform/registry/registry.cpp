/*
 * Implements the Windows registry calls over a Store, which is either a database file opened
 * directly or, for users who are not machine accounts, a connection through the broker. A call
 * turns its HKEY into a COpenKey (store, key id, rights), usually checks the right it needs, then
 * hands the work to the store. The A and W forms differ in text conversion and mostly meet in
 * shared Common functions that work on wide strings. Open keys live in the process's handle table,
 * and the predefined roots are resolved afresh on each call. Results are LSTATUS codes, with
 * output parameters filled in by the Deliver helpers or directly.
 */
#include "platform/registry/registry.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/base/codepage.h"
#include "platform/base/never-destroyed.h"
#include "platform/base/system.h"
#include "platform/base/utf16.h"
#include "platform/kernel/object.h"
#include "platform/registry/broker.h"
#include "platform/registry/notify.h"
#include "platform/registry/stored-value.h"
#include "platform/registry/store.h"

namespace platform::registry {
namespace {

// What a handle stands for. The id has meaning only together with its store, so the two are copied
// and passed on as a unit.
struct COpenKey {
  std::shared_ptr<Store> store;
  KeyId id = 0;
  // Rights after mapping, so the generic bits are never found here; ResolveFor tests this mask and
  // nothing else.
  REGSAM access = 0;
};

// Bits a caller may pass in an access mask that name no specific key right. MapAccess replaces
// them before the mask is kept.
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// Strips the generic bits and adds the key rights they stand for, leaving other bits such as
// KEY_WOW64_64KEY as they came. For example, 0x80000000 | KEY_SET_VALUE (0x2) loses the top bit,
// gains KEY_READ (0x20019) and becomes 0x2001B. MAXIMUM_ALLOWED is treated like generic all and
// gives KEY_ALL_ACCESS.
REGSAM MapAccess(REGSAM access) {
  REGSAM mapped = access & ~(kGenericAll | kGenericExecute | kGenericWrite | kGenericRead | kMaximumAllowed);
  if (access & kGenericRead) mapped |= KEY_READ;
  if (access & kGenericWrite) mapped |= KEY_WRITE;
  if (access & kGenericExecute) mapped |= KEY_EXECUTE;
  if (access & (kGenericAll | kMaximumAllowed)) mapped |= KEY_ALL_ACCESS;
  return mapped;
}

// Decides which values the A calls convert. Any other type, REG_LINK included, passes through them
// byte for byte.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// An open key is an object of the process's one handle table (so its handle is
// a small number, never an address, and never one of the predefined roots, which
// sit at the top of the address range); RegCloseKey, not CloseHandle, closes it.
class CKeyObject final : public platform::kernel::CKernelObject {
 public:
  explicit CKeyObject(std::shared_ptr<COpenKey> key) : m_key(std::move(key)) {}
  bool ClosedByCloseHandle() const noexcept override { return false; }
  // Hands out a reference to the shared pointer; CHandleTable::Find copies it, so the record
  // outlives a close made on another thread.
  const std::shared_ptr<COpenKey>& Key() const { return m_key; }

 private:
  std::shared_ptr<COpenKey> m_key;
};

// Holds no state of its own: the entries sit in the process-wide kernel table, which has other
// kinds of object too. Lookups and removals therefore pass the IsObjectOf<CKeyObject> test, so
// that a handle of another kind is not taken for a key.
class CHandleTable {
 public:
  // A null result means the table took no entry; callers report that as ERROR_NOT_ENOUGH_MEMORY.
  HKEY Add(std::shared_ptr<COpenKey> key) {
    return reinterpret_cast<HKEY>(platform::kernel::InsertObject(std::make_shared<CKeyObject>(std::move(key)), 0));
  }
  std::shared_ptr<COpenKey> Find(HKEY key) {
    const auto object = platform::kernel::FindObjectOfKind(reinterpret_cast<HANDLE>(key),
                                                           &platform::kernel::IsObjectOf<CKeyObject>);
    // The cast relies on the kind test passed to the lookup above; without that test it would be
    // undefined for another kind of object.
    return object ? static_cast<const CKeyObject&>(*object).Key() : nullptr;
  }
  bool Remove(HKEY key) {
    return platform::kernel::RemoveObjectOfKind(reinterpret_cast<HANDLE>(key),
                                                &platform::kernel::IsObjectOf<CKeyObject>) != nullptr;
  }
};

// Built on first use, which the language makes safe when several threads arrive at once.
CHandleTable& Handles() {
  static platform::TNeverDestroyed<CHandleTable> table;
  return *table;
}

// Only these four roots are recognised. Any other value, even one close to them, is looked up as
// an ordinary handle.
bool IsPredefined(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS;
}

// Picks the way to a root's database from the effective user: machine accounts open the file,
// others get the broker. `file` is a bare name such as "hklm.db", and the comparisons here depend
// on its exact spelling.
LSTATUS StoreOf(const char* file, std::shared_ptr<Store>* store) {
  // The store's files are the machine accounts' alone; another user's program
  // reads the machine's hive through the broker (and keeps its own
  // HKEY_CURRENT_USER there, see Resolve) and has no other root here.
  if (!platform::IsMachineAccount(::geteuid())) {
    if (std::string_view(file) != "hklm.db") return ERROR_ACCESS_DENIED;
    *store = Store::ThroughBroker(BrokerSocketPath());
    return ERROR_SUCCESS;
  }
  LSTATUS error = ERROR_SUCCESS;
  std::filesystem::path folder;
  // The registry calls report failure by status code, so an exception from finding the folder is
  // turned into one here rather than passed to the caller.
  try {
    folder = RegistryFolder();
  } catch (const std::exception&) {
    return ERROR_REGISTRY_IO_FAILED;
  }
  *store = Store::ForFile(folder / file, &error);
  // Other users read the machine's hive through a broker: one serves as long as
  // the machine root exists, whether or not any service runs.
  if (error == ERROR_SUCCESS && std::string_view(file) == "hklm.db") EnsureBroker();
  return error;
}

// The open key behind a handle; the predefined roots resolve against the
// machine root of the moment.
LSTATUS Resolve(HKEY key, COpenKey* out) {
  // Null is refused before the table is asked. A handle that is closed, or belongs to something
  // other than a key, gets the same ERROR_INVALID_HANDLE below.
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if (!IsPredefined(key)) {
    // The record is copied into `out`, so the calling function keeps its own reference to the
    // store even if another thread closes the handle meanwhile.
    auto open = Handles().Find(key);
    if (!open) return ERROR_INVALID_HANDLE;
    *out = *open;
    return ERROR_SUCCESS;
  }
  // Predefined roots carry full rights, so a later ResolveFor on them passes its check; what the
  // store itself allows is a separate matter.
  out->access = KEY_ALL_ACCESS;
  out->id = kRootKey;
  // Must be settled before StoreOf for ordinary users, because StoreOf refuses them every file but
  // "hklm.db". For machine accounts the file is named by the real user id: id 0 gives "user-0.db".
  if (key == HKEY_CURRENT_USER) {
    // Another user's program keeps its own hive through the broker, which
    // chooses it by the connection's user.
    if (!platform::IsMachineAccount(::geteuid())) {
      out->store = Store::ThroughBroker(BrokerSocketPath(), true);
      return ERROR_SUCCESS;
    }
    return StoreOf(("user-" + std::to_string(::getuid()) + ".db").c_str(), &out->store);
  }
  if (key == HKEY_USERS) return StoreOf("users.db", &out->store);
  if (LSTATUS e = StoreOf("hklm.db", &out->store); e != ERROR_SUCCESS) return e;
  // HKEY_CLASSES_ROOT is a key inside the machine hive, so its id replaces kRootKey. If opening it
  // fails, it is created, which lets the root work in a store where nobody has made
  // SOFTWARE\Classes yet; the status of that creation is then the result.
  if (key == HKEY_CLASSES_ROOT) {
    const std::wstring classes = L"SOFTWARE\\Classes";
    if (out->store->Open(kRootKey, classes, &out->id) == ERROR_SUCCESS) return ERROR_SUCCESS;
    bool created = false;
    return out->store->Create(kRootKey, classes, &out->id, &created);
  }
  return ERROR_SUCCESS;
}

// Resolve plus the rights check. All the bits in `needed` must be present: a handle opened with
// KEY_READ (0x20019) lacks KEY_SET_VALUE (0x2), so a write through it gives ERROR_ACCESS_DENIED.
LSTATUS ResolveFor(HKEY key, REGSAM needed, COpenKey* out) {
  if (LSTATUS e = Resolve(key, out); e != ERROR_SUCCESS) return e;
  return (out->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// A null name becomes the empty one, so the shared functions need no null case.
std::wstring Wide(LPCWSTR text) { return text ? std::wstring(text) : std::wstring(); }

// Converts in two passes, first for the length and then for the text. A negative length means
// terminated text, and the count then includes the terminator: "ab" gives 3, and the last
// character is dropped to leave 2. With an explicit length, terminators in the data are kept, as
// REG_SZ and REG_MULTI_SZ data need. A failed conversion gives an empty string.
std::wstring FromAnsi(const char* text, int length) {
  if (text == nullptr || length == 0) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, length, out.data(), n);
  if (length < 0 && !out.empty()) out.pop_back();
  return out;
}

std::wstring FromAnsi(LPCSTR text) { return FromAnsi(text, -1); }

// Passes the exact length rather than -1, so embedded terminators survive and none is added. A
// stored "ab" with its terminator is 3 characters in and 3 bytes out.
std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), length, out.data(), n, nullptr, nullptr);
  return out;
}

// Stored data as the A calls see it: string types in the ANSI code page.
Bytes AnsiView(const ValueRow& value) {
  if (!IsStringType(value.type)) return value.data;
  const std::string text = ToAnsi(utf16::FromBytesLE(value.data.data(), value.data.size()));
  return Bytes(text.begin(), text.end());
}

// The inverse of AnsiView. Size 0 returns before `data` is touched, since it may be null then.
Bytes StoredFromAnsi(DWORD type, const BYTE* data, DWORD size) {
  if (size == 0) return {};
  if (!IsStringType(type)) return Bytes(data, data + size);
  return utf16::ToBytesLE(FromAnsi(reinterpret_cast<const char*>(data), static_cast<int>(size)), false);
}

// The data part of a query: size only, data into a buffer large enough, or
// ERROR_MORE_DATA with the size needed.
LSTATUS Deliver(const BYTE* bytes, std::size_t count, LPBYTE data, LPDWORD size) {
  // A buffer without a size cannot be bounded, so it is refused. Both null is valid and means the
  // caller wants only the type or the status.
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (size == nullptr) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(count);
  if (data != nullptr) {
    // Nothing is copied when the buffer is short. With 6 bytes to deliver and *size at 4, *size
    // becomes 6 and the caller can retry with that much.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    // An empty value may have a null `bytes`, which memcpy must not be given even for zero bytes.
    if (count > 0) std::memcpy(data, bytes, count);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS Deliver(const Bytes& bytes, LPBYTE data, LPDWORD size) { return Deliver(bytes.data(), bytes.size(), data, size); }

template <class Char>
LSTATUS DeliverName(std::basic_string_view<Char> name, Char* buffer, LPDWORD capacity) {
  if (buffer == nullptr || capacity == nullptr) return ERROR_INVALID_PARAMETER;
  // The capacity has to cover the terminator as well: "abc" needs 4, so 3 is refused. Unlike
  // Deliver, this leaves *capacity alone on failure and does not tell the caller the size needed.
  if (*capacity <= name.size()) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = Char{};
  *capacity = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Lets callers pass a std::basic_string, from which the character type could not be deduced for
// the string_view overload.
template <class Char>
LSTATUS DeliverName(const std::basic_string<Char>& name, Char* buffer, LPDWORD capacity) {
  return DeliverName(std::basic_string_view<Char>(name), buffer, capacity);
}

// What opening and making a key share: the parent resolved, and the new
// handle's record in the parent's store with the rights asked for.
LSTATUS BeginOpen(HKEY key, REGSAM access, PHKEY result, COpenKey* parent, std::shared_ptr<COpenKey>* open) {
  // `result` is checked and cleared before anything can fail, so a caller that ignores the status
  // finds a null handle and not a stale one.
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (LSTATUS e = Resolve(key, parent); e != ERROR_SUCCESS) return e;
  *open = std::make_shared<COpenKey>();
  (*open)->store = parent->store;
  (*open)->access = MapAccess(access);
  return ERROR_SUCCESS;
}

// The handle is added last, once the store has found the key, so a failed open leaves no entry in
// the table.
LSTATUS OpenCommon(HKEY key, const std::wstring& subKey, REGSAM access, PHKEY result) {
  COpenKey parent;
  std::shared_ptr<COpenKey> open;
  if (LSTATUS e = BeginOpen(key, access, result, &parent, &open); e != ERROR_SUCCESS) return e;
  if (LSTATUS e = parent.store->Open(parent.id, subKey, &open->id); e != ERROR_SUCCESS) return e;
  *result = Handles().Add(std::move(open));
  return *result != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

LSTATUS CreateCommon(HKEY key, const std::wstring& subKey, REGSAM access, PHKEY result, LPDWORD disposition) {
  COpenKey parent;
  std::shared_ptr<COpenKey> open;
  if (LSTATUS e = BeginOpen(key, access, result, &parent, &open); e != ERROR_SUCCESS) return e;
  // Opening an existing key needs no right on the parent; making one does.
  LSTATUS e = parent.store->Open(parent.id, subKey, &open->id);
  bool created = false;
  // Only a missing key leads to creation; other errors go back to the caller as they are.
  if (e == ERROR_FILE_NOT_FOUND) {
    if ((parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    e = parent.store->Create(parent.id, subKey, &open->id, &created);
  }
  if (e != ERROR_SUCCESS) return e;
  // Follows what Create reported instead of assuming a new key. `created` stays false when the
  // first Open succeeded, which gives REG_OPENED_EXISTING_KEY.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = Handles().Add(std::move(open));
  return *result != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

// Accepts an empty name, the host name, or the host name after two backslashes. Two backslashes
// with nothing after them are not empty input, so they count as no computer and give false.
bool IsLocalComputer(const std::wstring& name) {
  std::wstring bare = name;
  if (bare.rfind(L"\\\\", 0) == 0) bare.erase(0, 2);
  if (bare.empty()) return name.empty();
  char host[256] = {};
  // One byte less than the array is offered, so the zeroed last byte still ends the string if the
  // name is cut short.
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  return FoldName(bare) == FoldName(FromAnsi(host));
}

// Gives a real table entry for a root, with the full rights Resolve grants. Unlike the predefined
// value it came from, this handle must be closed.
LSTATUS ConnectCommon(const std::wstring& machine, HKEY key, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (key != HKEY_LOCAL_MACHINE && key != HKEY_USERS) return ERROR_INVALID_HANDLE;
  if (!IsLocalComputer(machine)) return ERROR_BAD_NETPATH;
  COpenKey root;
  if (LSTATUS e = Resolve(key, &root); e != ERROR_SUCCESS) return e;
  *result = Handles().Add(std::make_shared<COpenKey>(root));
  return *result != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

// The name and data are views of the caller's memory and must stay valid until the store returns.
LSTATUS SetCommon(HKEY key, std::wstring_view name, DWORD type, const BYTE* data, std::size_t size) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_SET_VALUE, &open); e != ERROR_SUCCESS) return e;
  return open.store->SetValue(open.id, name, type, data, size);
}

// Collects everything before writing any output, so a failure leaves the output parameters as they
// were. Null outputs are skipped. Classes and security descriptors are not kept, hence their zero
// lengths.
LSTATUS QueryInfoCommon(HKEY key, bool ansi, LPDWORD classSize, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                        LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                        LPDWORD securityDescriptorSize, FILETIME* lastWriteTime) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_QUERY_VALUE, &open); e != ERROR_SUCCESS) return e;
  KeyInfo info;
  if (LSTATUS e = open.store->Info(open.id, &info); e != ERROR_SUCCESS) return e;
  // Lengths are measured in the caller's form, without a terminator, so a buffer for a name needs
  // one more than the maximum.
  auto nameLength = [ansi](const std::wstring& n) -> DWORD {
    return static_cast<DWORD>(ansi ? ToAnsi(n).size() : n.size());
  };
  DWORD longestKey = 0, longestValueName = 0, longestData = 0;
  for (const auto& n : info.subkeys) longestKey = std::max(longestKey, nameLength(n));
  for (const auto& v : info.values) {
    longestValueName = std::max(longestValueName, nameLength(v.name));
    // Measures the data as the matching query would deliver it: "ab" with its terminator counts 6
    // in the W form and 3 in the A form.
    longestData = std::max(longestData, static_cast<DWORD>(ansi ? AnsiView(v).size() : v.data.size()));
  }
  if (classSize) *classSize = 0;
  if (subKeys) *subKeys = static_cast<DWORD>(info.subkeys.size());
  if (maxSubKeyLen) *maxSubKeyLen = longestKey;
  if (maxClassLen) *maxClassLen = 0;
  if (values) *values = static_cast<DWORD>(info.values.size());
  if (maxValueNameLen) *maxValueNameLen = longestValueName;
  if (maxValueLen) *maxValueLen = longestData;
  if (securityDescriptorSize) *securityDescriptorSize = 0;
  if (lastWriteTime) *lastWriteTime = info.lastWrite;
  return ERROR_SUCCESS;
}

}  // namespace

// Sits between the two unnamed namespaces because it is declared in the header and needs external
// linkage. One rights check covers the whole batch.
LSTATUS SetValuesTogether(HKEY key, const std::vector<ValueWrite>& writes) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_SET_VALUE, &open); e != ERROR_SUCCESS) return e;
  return open.store->SetValues(open.id, writes);
}

namespace {

// Deleting a value counts as writing, so it needs KEY_SET_VALUE like SetCommon.
LSTATUS DeleteValueCommon(HKEY key, const std::wstring& name) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_SET_VALUE, &open); e != ERROR_SUCCESS) return e;
  return open.store->DeleteValue(open.id, name);
}

// Uses Resolve and not ResolveFor: as on Windows, the rights the parent handle was opened with
// play no part in deleting a subkey.
LSTATUS DeleteKeyCommon(HKEY key, const std::wstring& subKey) {
  COpenKey open;
  if (LSTATUS e = Resolve(key, &open); e != ERROR_SUCCESS) return e;
  return open.store->DeleteKey(open.id, subKey);
}

}  // namespace
}  // namespace platform::registry

using namespace platform::registry;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenCommon(key, FromAnsi(subKey), access, result);
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenCommon(key, Wide(subKey), access, result);
}

// The reserved, class, options and security parameters are unnamed because they have no effect
// here; a key asked for as volatile is made like any other.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, const SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
  return CreateCommon(key, FromAnsi(subKey), access, result, disposition);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, const SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
  return CreateCommon(key, Wide(subKey), access, result, disposition);
}

LSTATUS RegConnectRegistryA(LPCSTR machineName, HKEY key, PHKEY result) {
  return ConnectCommon(FromAnsi(machineName), key, result);
}

LSTATUS RegConnectRegistryW(LPCWSTR machineName, HKEY key, PHKEY result) {
  return ConnectCommon(Wide(machineName), key, result);
}

// Closing a predefined root succeeds and does nothing, since it has no table entry.
LSTATUS RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  if (key == nullptr || !Handles().Remove(key)) return ERROR_INVALID_HANDLE;
  // Reached only when the entry was really removed. A second close of the same handle stops above
  // with ERROR_INVALID_HANDLE.
  ReleaseNotifications(reinterpret_cast<std::uintptr_t>(key));
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_QUERY_VALUE, &open); e != ERROR_SUCCESS) return e;
  ValueRow value;
  if (LSTATUS e = open.store->QueryValue(open.id, FromAnsi(valueName), &value); e != ERROR_SUCCESS) return e;
  // Set before the data is delivered, so a caller that gets ERROR_MORE_DATA still learns the type.
  if (type) *type = value.type;
  return Deliver(AnsiView(value), data, dataSize);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_QUERY_VALUE, &open); e != ERROR_SUCCESS) return e;
  // Straight from where the store keeps the value into the caller's buffer.
  struct SOut {
    LPDWORD type;
    LPBYTE data;
    LPDWORD dataSize;
  } out{type, data, dataSize};
  // A lambda without captures can serve as a plain function pointer, so its state travels through
  // `context`. `out` is on this stack frame, which means the sink may be used only while
  // QueryValue runs.
  const Store::ValueSink sink{&out, [](void* context, std::wstring_view, DWORD valueType, const BYTE* bytes,
                                       std::size_t size) -> LSTATUS {
                                auto& o = *static_cast<SOut*>(context);
                                if (o.type) *o.type = valueType;
                                return Deliver(bytes, size, o.data, o.dataSize);
                              }};
  return open.store->QueryValue(open.id, Wide(valueName), sink);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
  // Converted first, because the store expects string types as UTF-16LE. The local buffer lives
  // until SetCommon returns.
  const Bytes stored = StoredFromAnsi(type, data, dataSize);
  return SetCommon(key, FromAnsi(valueName), type, stored.data(), stored.size());
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  // A null pointer is accepted only with size 0, which stores an empty value.
  if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
  // The caller's name and data as they are, with no copy of either.
  return SetCommon(key, valueName ? std::wstring_view(valueName) : std::wstring_view(), type, data, dataSize);
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWriteTime) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_ENUMERATE_SUB_KEYS, &open); e != ERROR_SUCCESS) return e;
  std::wstring found;
  FILETIME written{};
  if (LSTATUS e = open.store->EnumKey(open.id, index, &found, &written); e != ERROR_SUCCESS) return e;
  // The name goes first: if its buffer is too small, the class and time outputs stay untouched. On
  // success *nameSize holds the length, so a loop over the index must reset it to the capacity
  // before each call.
  if (LSTATUS e = DeliverName(ToAnsi(found), name, nameSize); e != ERROR_SUCCESS) return e;
  // Keys have no class here, so the caller gets an empty string. This must come before *classSize
  // is zeroed, as it reads the capacity from it.
  if (keyClass && classSize && *classSize > 0) keyClass[0] = '\0';
  if (classSize) *classSize = 0;
  if (lastWriteTime) *lastWriteTime = written;
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWriteTime) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_ENUMERATE_SUB_KEYS, &open); e != ERROR_SUCCESS) return e;
  std::wstring found;
  FILETIME written{};
  if (LSTATUS e = open.store->EnumKey(open.id, index, &found, &written); e != ERROR_SUCCESS) return e;
  if (LSTATUS e = DeliverName(found, name, nameSize); e != ERROR_SUCCESS) return e;
  if (keyClass && classSize && *classSize > 0) keyClass[0] = L'\0';
  if (classSize) *classSize = 0;
  if (lastWriteTime) *lastWriteTime = written;
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_QUERY_VALUE, &open); e != ERROR_SUCCESS) return e;
  ValueRow value;
  if (LSTATUS e = open.store->EnumValue(open.id, index, &value); e != ERROR_SUCCESS) return e;
  // If the name fits but the data does not, *valueNameSize already holds the name's length when
  // ERROR_MORE_DATA comes back. With "abc" it is 3, and a retry that does not restore the capacity
  // fails on the name, since 3 has no room for the terminator.
  if (LSTATUS e = DeliverName(ToAnsi(value.name), valueName, valueNameSize); e != ERROR_SUCCESS) return e;
  if (type) *type = value.type;
  return Deliver(AnsiView(value), data, dataSize);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_QUERY_VALUE, &open); e != ERROR_SUCCESS) return e;
  // Straight from where the store keeps the value into the caller's buffers.
  struct SOut {
    LPWSTR name;
    LPDWORD nameSize, type;
    LPBYTE data;
    LPDWORD dataSize;
  } out{valueName, valueNameSize, type, data, dataSize};
  const Store::ValueSink sink{&out, [](void* context, std::wstring_view name, DWORD valueType, const BYTE* bytes,
                                       std::size_t size) -> LSTATUS {
                                auto& o = *static_cast<SOut*>(context);
                                // A name that does not fit ends the delivery before the type and
                                // data are written, the same order as in the A form.
                                if (LSTATUS e = DeliverName(name, o.name, o.nameSize); e != ERROR_SUCCESS) return e;
                                if (o.type) *o.type = valueType;
                                return Deliver(bytes, size, o.data, o.dataSize);
                              }};
  return open.store->EnumValue(open.id, index, sink);
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                         LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                         LPDWORD securityDescriptorSize, FILETIME* lastWriteTime) {
  // Has to precede QueryInfoCommon, which sets *classSize to 0 and so loses the capacity tested
  // here.
  if (keyClass && classSize && *classSize > 0) keyClass[0] = '\0';
  return QueryInfoCommon(key, true, classSize, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen,
                         maxValueLen, securityDescriptorSize, lastWriteTime);
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                         LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                         LPDWORD securityDescriptorSize, FILETIME* lastWriteTime) {
  if (keyClass && classSize && *classSize > 0) keyClass[0] = L'\0';
  return QueryInfoCommon(key, false, classSize, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen,
                         maxValueLen, securityDescriptorSize, lastWriteTime);
}

// A null name becomes the empty name, as in the query and set calls.
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) { return DeleteValueCommon(key, FromAnsi(valueName)); }

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) { return DeleteValueCommon(key, Wide(valueName)); }

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) { return DeleteKeyCommon(key, FromAnsi(subKey)); }

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return DeleteKeyCommon(key, Wide(subKey)); }

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD notifyFilter, HANDLE event, BOOL asynchronous) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_NOTIFY, &open); e != ERROR_SUCCESS) return e;
  // Without an event an asynchronous caller could never be told of the change; a synchronous one
  // waits in the call and may pass null.
  if (asynchronous && event == nullptr) return ERROR_INVALID_PARAMETER;
  // The handle's number marks the registration as belonging to it; RegCloseKey passes the same
  // number to ReleaseNotifications.
  return ArmNotification(open.store, open.id, reinterpret_cast<std::uintptr_t>(key), watchSubtree != FALSE,
                         notifyFilter, event, asynchronous != FALSE);
}

namespace platform::registry {

// Reads a value with its data unconverted, string types staying UTF-16LE bytes, and returns the
// name as the store holds it, whose case may differ from `name`. The three output pointers must
// not be null, and they are written only on success.
LSTATUS QueryValueAsStored(HKEY key, const std::wstring& name, std::wstring* storedName, DWORD* type,
                           std::vector<BYTE>* data) {
  COpenKey open;
  if (LSTATUS e = ResolveFor(key, KEY_QUERY_VALUE, &open); e != ERROR_SUCCESS) return e;
  ValueRow value;
  if (LSTATUS e = open.store->QueryValue(open.id, name, &value); e != ERROR_SUCCESS) return e;
  *storedName = std::move(value.name);
  *type = value.type;
  data->assign(value.data.begin(), value.data.end());
  return ERROR_SUCCESS;
}

}  // namespace platform::registry
