// The exports that manage the tables of the server build of the driver: access
// rules (kept in step with the persistent rules of the service key), users with
// their keys, name hashes and accelerators.
#include <cstring>

#include "pktlink/frame.h"
#include "pktlink/pktlink.h"
#include "platform/base/errors.h"

using namespace pktlink;

namespace {

// The user ID of a rule that the library sets from its flags.
void SubstituteUser(DrvRuleRecord& rule) {
  // Runs before the driver call and the registry test, which both depend on the final user ID.
  // With both flags set the second assignment wins.
  if ((rule.flags & kRuleUnsigned) != 0) rule.userId = kUserNonSignedTraffic;
  if ((rule.flags & kRuleDenyFromProtected) != 0) rule.userId = kUserFromProtected;
}

// Rules of ordinary users are not kept, even with the persistent flag: the ID must be 0 or lie in
// the reserved range that starts at kUserNonSignedTraffic. SubstituteUser has to run first, as it
// can move a rule into that range.
bool PersistsInRegistry(const DrvRuleRecord& rule) {
  return (rule.userId == 0 || rule.userId >= kUserNonSignedTraffic) && (rule.flags & kRulePersistent) != 0;
}

// Adding and removing build the same record, so a name and destination given to both yield the
// same hash and flags. Only the control code and the verb in the log differ.
DWORD Hash(const char* exportName, DWORD code, const char* name, DWORD destination, const char* verb) {
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  auto* record = static_cast<DrvHashRecord*>(Allocate(sizeof(DrvHashRecord)));
  if (record == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const std::size_t length = std::strlen(name);
  record->hashType = 1;
  record->one = 1;
  // The length test keeps an empty name from reading before its start. A trailing "*" sets the
  // flag but stays in the hashed bytes, so "ab*" is hashed as three characters.
  record->flags = length != 0 && name[length - 1] == '*' ? 1 : 0;
  record->destinationAddress = destination;
  record->hash = Crc32(reinterpret_cast<const std::uint8_t*>(name), length);
  const DWORD result = CallDriver(exportName, code, record, sizeof(DrvHashRecord));
  if (result == 0) {
    // The first octet is in the lowest byte here: 0x0100000A is logged as 10.0.0.1.
    Log(kLogTable, "%s hash 0x%08x flags %x for %u.%u.%u.%u:\"%s\"", verb, record->hash, record->flags,
        destination & 0xFF, (destination >> 8) & 0xFF, (destination >> 16) & 0xFF, destination >> 24, name);
  }
  Free(record);
  return result;
}

DWORD Cleared(const char* name, DWORD code, const char* line) {
  const DWORD result = CallDriver(name, code, nullptr, 0);
  // The line goes through "%s", so it is never read as a format string.
  if (result == 0) Log(kLogTable, "%s", line);
  return result;
}

DWORD Accelerator(const char* name, DWORD code, const DrvAcceleratorRecord* accelerator, const char* verb) {
  if (accelerator == nullptr) return ERROR_INVALID_PARAMETER;
  // The driver call needs a writable block; the copy leaves the caller's const record as it was.
  DrvAcceleratorRecord block = *accelerator;
  const DWORD result = CallDriver(name, code, &block, sizeof block);
  if (result == 0) Log(kLogTable, "%s accelerator for user %u", verb, accelerator->userId);
  return result;
}

}  // namespace

DWORD ProxyAddRule(DrvRuleRecord* rule) noexcept {
  if (rule == nullptr) return ERROR_INVALID_PARAMETER;
  // Leaves 0, 1, 2 and 4 as valid owners. The check comes before SubstituteUser, so a refused rule
  // is handed back unchanged.
  if (rule->owner == 3 || rule->owner > 4) {
    CLogLine(kLogError).Add("Invalid rule owner: %s", RuleText(*rule).c_str());
    return ERROR_INVALID_PARAMETER;
  }
  // Changes the caller's record, which keeps the substituted user ID after the return.
  SubstituteUser(*rule);
  CLogLine(kLogVerbose).Add("Rule adding (start):%s", RuleText(*rule).c_str());
  const DWORD result = CallDriver("ProxyAddRule", kAddRule, rule, sizeof(DrvRuleRecord));
  if (result == 0) CLogLine(kLogVerbose).Add("Rule adding (success):%s", RuleText(*rule).c_str());
  // Only a rule the driver took is kept for its next start.
  if (result == 0 && PersistsInRegistry(*rule)) UpdatePersistentRules(*rule, 1);
  return result;
}

DWORD ProxyDelRule(DrvRuleRecord* rule) noexcept {
  if (rule == nullptr) return ERROR_INVALID_PARAMETER;
  // The same substitution as in ProxyAddRule, so that a rule described with the same flags carries
  // the user ID it was added under.
  SubstituteUser(*rule);
  const DWORD result = CallDriver("ProxyDelRule", kDelRule, rule, sizeof(DrvRuleRecord));
  if (result == 0) CLogLine(kLogVerbose).Add("Rule deleted:%s", RuleText(*rule).c_str());
  // Unlike adding, this does not depend on the driver's result: a persistent rule the driver no
  // longer holds is still taken out of the registry.
  if (PersistsInRegistry(*rule)) UpdatePersistentRules(*rule, 2);
  return result;
}

// Uses the same control code as ClientQuery; the build of the driver that answers decides which
// records come back, and this export reads them as rules.
DWORD ProxyQuery(DrvRuleRecord** rules, DWORD* count) noexcept {
  if (rules == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  return ReadTable("ProxyQuery", kQueryTable, sizeof(DrvRuleRecord), 0, reinterpret_cast<void**>(rules), count);
}

DWORD ProxyClearRuleTable() noexcept { return Cleared("ProxyClearRuleTable", kClearRuleTable, "Rule table cleared!"); }

DWORD ViZurudaClearRuleTable() noexcept { return Cleared("ViZurudaClearRuleTable", kClearRuleTable, "Rule table cleared!"); }

// The record's keyLength decides how much key is sent, and the caller's buffer must hold at least
// that much. With keyLength 8 and user->keyLength 4 the first four bytes go out and the rest is
// ignored; with 3 and 4 the call is refused. A null key passes only when both lengths are 0.
DWORD ProxyAddUser(const DrvProxyUserRecord* user, const BYTE* key, DWORD keyLength) noexcept {
  if (user == nullptr || (key == nullptr && keyLength != 0) || keyLength < user->keyLength) {
    return ERROR_INVALID_PARAMETER;
  }
  if (user->userId == 0) {
    Log(kLogError, "Invalid user ID =0");
    return ERROR_INVALID_PARAMETER;
  }
  const std::size_t size = sizeof(DrvProxyUserRecord) + user->keyLength;
  auto* block = static_cast<std::uint8_t*>(Allocate(size));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, user, sizeof(DrvProxyUserRecord));
  if (user->keyLength != 0) std::memcpy(block + sizeof(DrvProxyUserRecord), key, user->keyLength);
  const DWORD result = CallDriver("ProxyAddUser", kAddProxyUser, block, static_cast<DWORD>(size));
  Free(block);
  if (result == 0) Log(kLogTable, "User %d added, key size = %u", static_cast<int>(user->userId), user->keyLength);
  return result;
}

DWORD ProxyDelUser(DWORD userId) noexcept {
  DWORD block = userId;
  const DWORD result = CallDriver("ProxyDelUser", kDelProxyUser, &block, sizeof block);
  if (result == 0) Log(kLogTable, "Rule table for userID %d cleared!", static_cast<int>(userId));
  return result;
}

DWORD ProxyQueryUsers(DrvProxyUserEntry** users, DWORD* count) noexcept {
  if (users == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  return ReadTable("ProxyQueryUsers", kQueryProxyUsers, sizeof(DrvProxyUserEntry), 0, reinterpret_cast<void**>(users),
                   count);
}

DWORD ProxyClearUserTable() noexcept { return Cleared("ProxyClearUserTable", kClearUserTable, "User table cleared!"); }

DWORD ProxyAddHash32(const char* name, DWORD destinationAddress) noexcept {
  return Hash("ProxyAddHash32", kAddHash, name, destinationAddress, "Added");
}

DWORD ProxyRemHash32(const char* name, DWORD destinationAddress) noexcept {
  return Hash("ProxyRemHash32", kRemoveHash, name, destinationAddress, "Removed");
}

DWORD ProxyClearHashTable() noexcept { return Cleared("ProxyClearHashTable", kClearHashTable, "Hash table cleared!"); }

DWORD ProxyAddAccelerator(const DrvAcceleratorRecord* accelerator) noexcept {
  return Accelerator("ProxyAddAccelerator", kAddAccelerator, accelerator, "Added");
}

DWORD ProxyRemAccelerator(const DrvAcceleratorRecord* accelerator) noexcept {
  return Accelerator("ProxyRemAccelerator", kRemoveAccelerator, accelerator, "Removed");
}

DWORD ProxyClearAcceleratorTable() noexcept {
  return Cleared("ProxyClearAcceleratorTable", kClearAcceleratorTable, "Accelerator table cleared!");
}

// The record is both question and answer: the driver's reply overwrites the caller's data, and the
// log line shows that reply.
DWORD GetRealData(DrvRealDataRecord* data) noexcept {
  if (data == nullptr) return ERROR_INVALID_PARAMETER;
  const DWORD result = CallDriver("GetRealData", kRealData, data, sizeof(DrvRealDataRecord));
  if (result == 0) CLogLine(kLogRealData).Add("Getting real data:%s", RealDataText(*data).c_str());
  return result;
}

DWORD DelRuleByOwner(DWORD owner) noexcept {
  // The driver takes a single byte, so only the low eight bits count: 0x102 is sent as 2.
  std::uint8_t block = static_cast<std::uint8_t>(owner);
  const DWORD result = CallDriver("DelRuleByOwner", kDelRuleByOwner, &block, 1);
  if (result == 0) Log(kLogTable, "Rule deleted by owner");
  return result;
}

// Reports only a failed open. Once the device is open the outcome of the control call is ignored
// and 0 is returned.
DWORD ReadPersistentRules() noexcept {
  DWORD error = 0;
  HANDLE device = OpenDevice("ReadPersistentRules", error);
  if (device == nullptr) return error;
  Control(device, "ReadPersistentRules", kReadPersistentRules, nullptr, 0);
  CloseDevice(device);
  return 0;
}

BOOL equal_rule(const DrvRuleRecord* a, const DrvRuleRecord* b) noexcept {
  if (a == nullptr || b == nullptr) return FALSE;
  return a->userId == b->userId && a->protocol == b->protocol && a->sourcePort == b->sourcePort &&
                 a->destinationPort == b->destinationPort && (a->owner & 0x05) == (b->owner & 0x05) &&
                 (a->sourceAddress & a->sourceMask) == (b->sourceAddress & b->sourceMask) &&
                 (a->destinationAddress & a->destinationMask) == (b->destinationAddress & b->destinationMask) &&
                 (a->flags & 0x30200) == (b->flags & 0x30200)
             ? TRUE
             : FALSE;
}
