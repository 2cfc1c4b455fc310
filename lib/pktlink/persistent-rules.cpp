// The persistent rules of the driver's service key ("PersistentRules"): an 8-byte
// head (count, total size) and entries of one size, 57, 49 or 45 bytes, kept in
// step with the rules the library adds to and removes from the driver.
#include <cstring>
#include <vector>

#include "pktlink/frame.h"
#include "pktlink/pktlink.h"
#include "platform/base/errors.h"
#include "platform/registry/registry.h"

namespace pktlink {
namespace {

constexpr wchar_t kDriverKey[] = L"System\\CurrentControlSet\\Services\\KelvoNdisDriver";
constexpr wchar_t kValue[] = L"PersistentRules";

enum class EValue { kMissing, kUsable, kMalformed };

// A rule in an entry form of `size` bytes.
std::vector<std::uint8_t> EntryOf(const DrvRuleRecord& rule, std::size_t size) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&rule);
  std::vector<std::uint8_t> entry(p, p + size);
  if (size == 45) std::memcpy(entry.data() + 41, p + 45, 4);
  return entry;
}

DrvRuleRecord RuleOf(const std::uint8_t* entry, std::size_t size) {
  DrvRuleRecord rule{};
  std::memcpy(&rule, entry, std::min<std::size_t>(size, 41));
  if (size == 45) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&rule) + 45, entry + 41, 4);
  } else {
    std::memcpy(&rule, entry, size);
  }
  return rule;
}

}  // namespace

void UpdatePersistentRules(const DrvRuleRecord& rule, int operation) {
  const std::string text = RuleText(rule);
  HKEY key = nullptr;
  if (const LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key);
      e != 0) {
    Log(kLogError, "update_persistent_rules:RegOpenKeyEx error: %u", static_cast<unsigned>(e));
    key = nullptr;
  }
  struct SClose {
    HKEY& k;
    ~SClose() {
      if (k != nullptr) RegCloseKey(k);
    }
  } closer{key};

  EValue state = EValue::kMissing;
  std::vector<std::uint8_t> value;
  DWORD type = 0, size = 0;
  if (key != nullptr && RegQueryValueExW(key, kValue, nullptr, &type, nullptr, &size) == 0) {
    value.resize(size);
    DWORD read = size;
    const LSTATUS e = RegQueryValueExW(key, kValue, nullptr, &type, value.data(), &read);
    if (e != 0 || type != REG_BINARY) {
      // A value that cannot be read is left as it is: it may hold rules.
      Log(kLogError, "update_persistent_rules:RegQueryValueEx error: %u (type %u)", static_cast<unsigned>(e), type);
      state = EValue::kMalformed;
    } else {
      value.resize(read);
      state = EValue::kUsable;
    }
  }
  DrvQueryAnswer head{};
  std::size_t entry = 0;
  if (state == EValue::kUsable) {
    if (value.size() >= sizeof head) std::memcpy(&head, value.data(), sizeof head);
    if (value.size() < sizeof head || head.totalSize != value.size()) {
      Log(kLogError, "update_persistent_rules:RegQueryValueEx invalid size %u bytes instead of %u bytes",
          static_cast<unsigned>(value.size()), head.totalSize);
      state = EValue::kMalformed;
    } else if (head.totalSize == 8) {
      state = EValue::kMissing;
    } else {
      entry = head.count == 0 ? 0 : (value.size() - 8) / head.count;
      if (head.count == 0 || (value.size() - 8) % head.count != 0 || (entry != 57 && entry != 49 && entry != 45)) {
        Log(kLogError, "update_persistent_rules:RegQueryValueEx invalid data size %u bytes",
            static_cast<unsigned>(entry));
        state = EValue::kMalformed;
      }
    }
  }

  const auto write = [&](const std::vector<std::uint8_t>& data, const char* success) {
    const LSTATUS e = key == nullptr ? ERROR_INVALID_HANDLE
                                     : RegSetValueExW(key, kValue, 0, REG_BINARY, data.data(),
                                                      static_cast<DWORD>(data.size()));
    if (e == 0) {
      CLogLine(kLogTable).Add("%s%s", success, text.c_str());
    } else {
      Log(kLogError, "update_persistent_rules:RegSetValueEx error: %u", static_cast<unsigned>(e));
    }
  };

  if (operation == 1) {
    if (state == EValue::kMalformed) return;
    std::vector<std::uint8_t> updated;
    if (state == EValue::kMissing) {
      updated.resize(8);
      const DrvQueryAnswer fresh{1, 8 + sizeof(DrvRuleRecord)};
      std::memcpy(updated.data(), &fresh, sizeof fresh);
      const auto e = EntryOf(rule, sizeof(DrvRuleRecord));
      updated.insert(updated.end(), e.begin(), e.end());
    } else {
      updated = value;
      const auto e = EntryOf(rule, entry);
      updated.insert(updated.end(), e.begin(), e.end());
      const DrvQueryAnswer grown{head.count + 1, static_cast<std::uint32_t>(updated.size())};
      std::memcpy(updated.data(), &grown, sizeof grown);
    }
    write(updated, "Peristent rule added to registry:");
    return;
  }

  if (state == EValue::kUsable) {
    for (std::uint32_t i = 0; i < head.count; ++i) {
      const DrvRuleRecord stored = RuleOf(value.data() + 8 + i * entry, entry);
      if (!equal_rule(&stored, &rule)) continue;
      value.erase(value.begin() + 8 + i * entry, value.begin() + 8 + (i + 1) * entry);
      const DrvQueryAnswer shrunk{head.count - 1, static_cast<std::uint32_t>(value.size())};
      std::memcpy(value.data(), &shrunk, sizeof shrunk);
      CLogLine(kLogTable).Add("Peristent rule removed from registry:%s", text.c_str());
      write(value, "Peristent rule removed from registry:");
      return;
    }
  }
  CLogLine(kLogTable).Add("Peristent rule not found:%s", text.c_str());
}

}  // namespace pktlink
