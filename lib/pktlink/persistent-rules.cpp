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

// A rule in an entry form of `size` bytes.
std::vector<std::uint8_t> EntryOf(const DrvRuleRecord& rule, std::size_t size) {
  // The 57-byte form is the whole record and the 49-byte form stops before the port ranges, so a
  // plain prefix copy serves both.
  const auto* p = reinterpret_cast<const std::uint8_t*>(&rule);
  std::vector<std::uint8_t> entry(p, p + size);
  // The 45-byte form has no reserved2: its last four bytes, at 41, are reserved3, which sits at 45
  // in the record.
  if (size == 45) std::memcpy(entry.data() + 41, p + 45, 4);
  return entry;
}

// Reverses EntryOf. Fields the form has no room for stay zero: the port ranges at 49 and 45 bytes,
// and reserved2 at 45. The size must be one of the three forms, as a larger one would overrun the
// record.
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

// Sorts a raw value into usable, missing or malformed. The entry size is set only for a usable
// value, so check the state before using it.
SStoredRules ReadStoredRules(const std::vector<std::uint8_t>& value) {
  SStoredRules stored;
  stored.state = EStoredRules::kUsable;
  DrvQueryAnswer& head = stored.head;
  if (value.size() >= sizeof head) std::memcpy(&head, value.data(), sizeof head);
  if (value.size() < sizeof head || head.totalSize != value.size()) {
    Log(kLogError, "update_persistent_rules:RegQueryValueEx invalid size %u bytes instead of %u bytes",
        static_cast<unsigned>(value.size()), head.totalSize);
    stored.state = EStoredRules::kMalformed;
  } else if (head.totalSize == 8) {
    // A bare head, which is what removing the last entry leaves, counts as missing, so the next
    // add starts afresh with 57-byte entries.
    stored.state = EStoredRules::kMissing;
  } else {
    // The head stores no entry size, so it is derived: 98 bytes with a count of 2 give 90 / 2 =
    // 45. A zero count must be caught before the division.
    const std::size_t entry = head.count == 0 ? 0 : (value.size() - 8) / head.count;
    if (head.count == 0 || (value.size() - 8) % head.count != 0 || (entry != 57 && entry != 49 && entry != 45)) {
      Log(kLogError, "update_persistent_rules:RegQueryValueEx invalid data size %u bytes", static_cast<unsigned>(entry));
      stored.state = EStoredRules::kMalformed;
    } else {
      stored.entry = entry;
    }
  }
  return stored;
}

// Returns the new value, or an empty vector for a malformed one, which must then not be written.
// Duplicates are not looked for, so adding a rule twice stores it twice.
std::vector<std::uint8_t> WithStoredRule(const std::vector<std::uint8_t>& value, const SStoredRules& stored,
                                         const DrvRuleRecord& rule) {
  std::vector<std::uint8_t> updated;
  if (stored.state == EStoredRules::kMalformed) return updated;
  if (stored.state == EStoredRules::kMissing) {
    updated.resize(8);
    const DrvQueryAnswer fresh{1, 8 + sizeof(DrvRuleRecord)};
    std::memcpy(updated.data(), &fresh, sizeof fresh);
    const auto e = EntryOf(rule, sizeof(DrvRuleRecord));
    updated.insert(updated.end(), e.begin(), e.end());
    return updated;
  }
  updated = value;
  // The new entry takes the size already in use, because mixed sizes would break the division in
  // ReadStoredRules.
  const auto e = EntryOf(rule, stored.entry);
  updated.insert(updated.end(), e.begin(), e.end());
  // The total is taken after the append: 98 bytes plus a 45-byte entry give a head of 3 and 143.
  const DrvQueryAnswer grown{stored.head.count + 1, static_cast<std::uint32_t>(updated.size())};
  std::memcpy(updated.data(), &grown, sizeof grown);
  return updated;
}

// Edits the value in place, and leaves it untouched when it returns false. The stored state must
// have been read from this same value, since the offsets come from it.
bool WithoutStoredRule(std::vector<std::uint8_t>& value, const SStoredRules& stored, const DrvRuleRecord& rule) {
  if (stored.state != EStoredRules::kUsable) return false;
  const std::size_t entry = stored.entry;
  for (std::uint32_t i = 0; i < stored.head.count; ++i) {
    const DrvRuleRecord kept = RuleOf(value.data() + 8 + i * entry, entry);
    // Only the first match is removed, so a rule stored twice needs two removals.
    if (!equal_rule(&kept, &rule)) continue;
    value.erase(value.begin() + 8 + i * entry, value.begin() + 8 + (i + 1) * entry);
    const DrvQueryAnswer shrunk{stored.head.count - 1, static_cast<std::uint32_t>(value.size())};
    std::memcpy(value.data(), &shrunk, sizeof shrunk);
    return true;
  }
  return false;
}

// Rewrites the whole value for one change. Operation 1 adds and any other number removes; failures
// are only logged, as nothing is returned.
void UpdatePersistentRules(const DrvRuleRecord& rule, int operation) {
  const std::string text = RuleText(rule);
  HKEY key = nullptr;
  // The 64-bit view is asked for explicitly, so a 32-bit process reaches the same key.
  if (const LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key);
      e != 0) {
    Log(kLogError, "update_persistent_rules:RegOpenKeyEx error: %u", static_cast<unsigned>(e));
    // Null tells the closer and the steps below that no key is open; an add then ends in the
    // invalid-handle error logged by write.
    key = nullptr;
  }
  struct SClose {
    HKEY& k;
    ~SClose() {
      if (k != nullptr) RegCloseKey(k);
    }
  } closer{key};

  SStoredRules stored;
  std::vector<std::uint8_t> value;
  DWORD type = 0, size = 0;
  if (key != nullptr && RegQueryValueExW(key, kValue, nullptr, &type, nullptr, &size) == 0) {
    value.resize(size);
    DWORD read = size;
    // If the value grew since the size probe, this call fails and the value is treated as
    // malformed.
    const LSTATUS e = RegQueryValueExW(key, kValue, nullptr, &type, value.data(), &read);
    if (e != 0 || type != REG_BINARY) {
      // A value that cannot be read is left as it is: it may hold rules.
      Log(kLogError, "update_persistent_rules:RegQueryValueEx error: %u (type %u)", static_cast<unsigned>(e), type);
      stored.state = EStoredRules::kMalformed;
    } else {
      // Trimmed to the bytes delivered, because ReadStoredRules compares the head's total with the
      // vector's length.
      value.resize(read);
      stored = ReadStoredRules(value);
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
    if (stored.state == EStoredRules::kMalformed) return;
    write(WithStoredRule(value, stored, rule), "Peristent rule added to registry:");
    return;
  }
  if (WithoutStoredRule(value, stored, rule)) {
    CLogLine(kLogTable).Add("Peristent rule removed from registry:%s", text.c_str());
    write(value, "Peristent rule removed from registry:");
    return;
  }
  CLogLine(kLogTable).Add("Peristent rule not found:%s", text.c_str());
}

}  // namespace pktlink
