/*
 * Keeps service configurations in the registry, one subkey per service under a common services
 * key. Load turns the subkeys into configurations, Put writes one configuration back whole, and
 * Remove deletes its subkey. The helpers above the class convert between registry bytes and
 * fields, so the reading and writing halves must agree on each format. The class holds no state
 * between calls: each method opens its own keys. A failed step that goes through Check ends the
 * call with CServiceTableError, while a value that is absent or malformed on reading falls back to
 * a default or to empty.
 */
#include "platform/service/tools/service_table.h"

#include <stdexcept>
#include <string>

#include "platform/base/utf16.h"
#include "platform/registry/registry.h"

namespace platform::svc {
namespace {

// Where Windows keeps its service table, with the values it keeps there.
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services";

// Owns one key handle and closes it on every way out, including a throw from Check. Copying is
// deleted because two copies would close the same handle twice.
struct CKey {
  HKEY h = nullptr;
  CKey() = default;
  CKey(const CKey&) = delete;
  CKey& operator=(const CKey&) = delete;
  ~CKey() {
    if (h) RegCloseKey(h);
  }
};

// The exception carries the status as a number too, so a caller need not parse it from the text.
void Check(LSTATUS status, const char* what) {
  if (status != ERROR_SUCCESS) {
    throw CServiceTableError(std::string("service table: ") + what + " failed with " + std::to_string(status),
                             static_cast<DWORD>(status));
  }
}

// Asks for the size first, then for the data. An absent value, an empty one and a failed read all
// come back as an empty vector, so callers judge by type and length.
std::vector<BYTE> Query(HKEY key, const wchar_t* name, DWORD& type) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
  // The second call reports the bytes it really wrote, which may be fewer than the first
  // announced.
  data.resize(size);
  return data;
}

// A string value without its terminator; empty when absent.
std::wstring QueryText(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  const std::vector<BYTE> data = Query(key, name, type);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  std::wstring text = utf16::FromBytesLE(data.data(), data.size());
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// Splits at each terminator and drops empty items, so "a\0b\0\0" gives "a" and "b", and the
// closing terminator adds nothing.
std::vector<std::wstring> QueryList(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  const std::vector<BYTE> data = Query(key, name, type);
  std::vector<std::wstring> out;
  if (type != REG_MULTI_SZ) return out;
  const std::wstring all = utf16::FromBytesLE(data.data(), data.size());
  std::wstring item;
  for (wchar_t c : all) {
    if (c != L'\0') {
      item.push_back(c);
    } else if (!item.empty()) {
      out.push_back(std::move(item));
      item.clear();
    }
  }
  // Keeps a last item that was stored without its terminator.
  if (!item.empty()) out.push_back(std::move(item));
  return out;
}

DWORD QueryDword(HKEY key, const wchar_t* name, DWORD fallback) {
  DWORD type = 0;
  const std::vector<BYTE> data = Query(key, name, type);
  if (type != REG_DWORD || data.size() != 4) return fallback;
  // The top byte is widened before the shift, since 0x80 or more shifted by 24 would not fit a
  // signed int.
  return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
}

// FailureActions as Windows lays it out: reset period, two unused text
// references, the action count, an unused array reference, then the actions as
// (type, delay) pairs, all 32-bit little-endian.
std::vector<BYTE> PackActions(const CServiceConfig& c) {
  std::vector<BYTE> out;
  auto put = [&](DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  put(c.resetPeriod), put(0), put(0), put(static_cast<DWORD>(c.actions.size())), put(0);
  for (const CAction& a : c.actions) put(a.type), put(a.delay);
  return out;
}

// Takes the data only if its length matches its action count exactly: one action needs 20 + 8 = 28
// bytes. Otherwise c stays untouched. The reader lambda checks no bounds, so both length tests
// must come before the reads they cover.
void UnpackActions(const std::vector<BYTE>& data, CServiceConfig& c) {
  auto get = [&](std::size_t at) {
    return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (static_cast<DWORD>(data[at + 3]) << 24);
  };
  if (data.size() < 20) return;
  const DWORD count = get(12);
  if (data.size() != 20 + static_cast<std::size_t>(count) * 8) return;
  c.resetPeriod = get(0);
  for (DWORD i = 0; i < count; ++i) c.actions.push_back({get(20 + i * 8), get(24 + i * 8)});
}

class CRegistryServiceTable final : public IServiceTable {
 public:
  // Creates the services key if it does not exist yet, so a first run yields an empty table and
  // not an error.
  std::vector<CServiceConfig> Load() override {
    CKey root;
    Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, nullptr, 0, KEY_READ, nullptr, &root.h, nullptr),
          "opening the services key");
    std::vector<CServiceConfig> out;
    for (DWORD index = 0;; ++index) {
      wchar_t name[257];
      // Reset on each round, because the call replaces the buffer's capacity with the length of
      // the name found.
      DWORD size = 257;
      const LSTATUS status = RegEnumKeyExW(root.h, index, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      Check(status, "listing the services");
      CKey key;
      // A subkey that cannot be opened is left out without failing the whole load.
      if (RegOpenKeyExW(root.h, name, 0, KEY_READ, &key.h) != ERROR_SUCCESS) continue;
      CServiceConfig c;
      c.name = name;
      c.imagePath = QueryText(key.h, L"ImagePath");
      if (c.imagePath.empty()) continue;  // a key that is no service of ours
      c.displayName = QueryText(key.h, L"DisplayName");
      c.description = QueryText(key.h, L"Description");
      c.type = QueryDword(key.h, L"Type", SERVICE_WIN32_OWN_PROCESS);
      c.start = QueryDword(key.h, L"Start", SERVICE_DEMAND_START);
      c.errorControl = QueryDword(key.h, L"ErrorControl", SERVICE_ERROR_NORMAL);
      c.dependencies = QueryList(key.h, L"DependOnService");
      c.rebootMessage = QueryText(key.h, L"RebootMessage");
      c.command = QueryText(key.h, L"FailureCommand");
      DWORD type = 0;
      UnpackActions(Query(key.h, L"FailureActions", type), c);
      out.push_back(std::move(c));
    }
    return out;
  }

  // Serves both new and existing services. The key itself is created before the joint write, so if
  // that write fails for a new service, a key without ImagePath remains, which Load skips.
  void Put(const CServiceConfig& c) override {
    CKey key;
    Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kServicesKey) + L"\\" + c.name).c_str(), 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &key.h, nullptr),
          "creating the service's key");
    // The service's values change together or not at all: a full disk midway
    // must not leave a new start type beside the old program.
    std::vector<registry::ValueWrite> writes;
    auto dword = [&](const wchar_t* name, DWORD v) {
      writes.push_back({name, true, REG_DWORD,
                        {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                         static_cast<BYTE>(v >> 24)}});
    };
    auto text = [&](const wchar_t* name, DWORD type, const std::wstring& t) {
      writes.push_back({name, true, type, utf16::ToBytesLE(t, true)});
    };
    // An optional text: an empty one is no value at all.
    auto optional = [&](const wchar_t* name, const std::wstring& t) {
      if (t.empty()) {
        writes.push_back({name, false, 0, {}});
      } else {
        text(name, REG_SZ, t);
      }
    };
    dword(L"Type", c.type);
    dword(L"Start", c.start);
    dword(L"ErrorControl", c.errorControl);
    text(L"ImagePath", REG_EXPAND_SZ, c.imagePath);
    text(L"DisplayName", REG_SZ, c.displayName);
    optional(L"Description", c.description);
    optional(L"RebootMessage", c.rebootMessage);
    optional(L"FailureCommand", c.command);
    if (c.dependencies.empty()) {
      writes.push_back({L"DependOnService", false, 0, {}});
    } else {
      // Each name gets its own terminator and the list one more: "a" and "b" become "a\0b\0\0",
      // the form QueryList splits.
      std::wstring list;
      for (const std::wstring& d : c.dependencies) list += d + L'\0';
      list += L'\0';
      writes.push_back({L"DependOnService", true, REG_MULTI_SZ, utf16::ToBytesLE(list, false)});
    }
    // Written even without actions, as the 20-byte header still holds the reset period.
    writes.push_back({L"FailureActions", true, REG_BINARY, PackActions(c)});
    Check(registry::SetValuesTogether(key.h, writes), "writing the service's values");
  }

  void Remove(const std::wstring& name) override {
    CKey root;
    Check(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS, &root.h), "opening the services key");
    const LSTATUS status = RegDeleteKeyW(root.h, name.c_str());
    // A service that has no key counts as removed, so repeating the call does no harm.
    if (status != ERROR_FILE_NOT_FOUND) Check(status, "deleting the service's key");
  }
};

}  // namespace

std::unique_ptr<IServiceTable> OpenServiceTable() { return std::make_unique<CRegistryServiceTable>(); }

}  // namespace platform::svc
