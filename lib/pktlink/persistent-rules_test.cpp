#include <gtest/gtest.h>

#include <optional>

#include "pktlink/testing/pktlink-fixture.h"

namespace pktlink_test {
namespace {

using namespace pktlink;
using pktlink_standin::CDeviceStandin;

// The total is taken as given and not computed, so a case can build a head that disagrees with its
// entries.
Bytes Head(std::uint32_t count, std::uint32_t total) {
  Bytes out = BytesOf(count);
  const Bytes second = BytesOf(total);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// For 45 bytes, record bytes 45 to 48 replace the entry's last four, which the prefix copy had
// filled from reserved2.
Bytes Entry(const DrvRuleRecord& rule, std::size_t size) {
  Bytes all = BytesOf(rule);
  Bytes e(all.begin(), all.begin() + static_cast<long>(size));
  if (size == 45) std::copy(all.begin() + 45, all.begin() + 49, e.begin() + 41);
  return e;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An empty after means the value must still be missing once the call returns.
struct SCase {
  const char* what;
  std::optional<Bytes> before;  // nothing: the value is missing
  DWORD type;
  bool add;
  bool driverAccepts;
  std::optional<Bytes> after;
};

TEST(PersistentRules, AddAndRemoveKeepTheValuesForm) {
  DrvRuleRecord rule = Rule(0, kRulePersistent);
  // A distinctive reserved3 makes a 45-byte entry that kept the wrong four bytes fail the
  // comparison.
  rule.reserved3 = 0x11223344;
  const DrvRuleRecord other = Rule(0, kRulePersistent, 17);
  DrvRuleRecord rangesOnly = rule;  // differs in its port ranges only
  rangesOnly.sourcePortMin = 7;
  // One full entry: 8 + 57 = 65 bytes.
  const Bytes oneNew = Join({Head(1, 65), BytesOf(rule)});
  const SCase cases[] = {
      {"add to a missing value", std::nullopt, REG_BINARY, true, true, oneNew},
      {"add to an emptied value", Head(0, 8), REG_BINARY, true, true, oneNew},
      {"add to two 45-byte entries", Join({Head(2, 98), Entry(other, 45), Entry(other, 45)}), REG_BINARY, true, true,
       Join({Head(3, 143), Entry(other, 45), Entry(other, 45), Entry(rule, 45)})},
      {"add to 49-byte entries", Join({Head(1, 57), Entry(other, 49)}), REG_BINARY, true, true,
       Join({Head(2, 106), Entry(other, 49), Entry(rule, 49)})},
      {"the same rule twice", oneNew, REG_BINARY, true, true, Join({Head(2, 122), BytesOf(rule), BytesOf(rule)})},
      {"a header that lies is left alone", Join({Head(2, 100), BytesOf(other), BytesOf(other)}), REG_BINARY, true,
       true, Join({Head(2, 100), BytesOf(other), BytesOf(other)})},
      {"an entry size of no form is left alone", Join({Head(1, 58), Bytes(50)}), REG_BINARY, true, true,
       Join({Head(1, 58), Bytes(50)})},
      {"a value of another type is never overwritten", Bytes{1, 2, 3, 4}, REG_DWORD, true, true, Bytes{1, 2, 3, 4}},
      {"a refused rule is not kept", std::nullopt, REG_BINARY, true, false, std::nullopt},
      {"remove the only entry", oneNew, REG_BINARY, false, true, Head(0, 8)},
      {"remove by ranges-blind comparison", Join({Head(2, 122), BytesOf(other), BytesOf(rangesOnly)}), REG_BINARY,
       false, true, Join({Head(1, 65), BytesOf(other)})},
      {"remove from a missing value", std::nullopt, REG_BINARY, false, true, std::nullopt},
      {"remove from 45-byte entries", Join({Head(2, 98), Entry(rule, 45), Entry(other, 45)}), REG_BINARY, false, true,
       Join({Head(1, 53), Entry(other, 45)})},
  };
  // Collects the messages of all the cases, which are checked once after the loop.
  CLibraryLog log;
  CDeviceStandin device(kKindProxy);
  for (const SCase& c : cases) {
    // The registry value outlives a case, so each one starts by deleting it.
    DeleteValue(L"PersistentRules");
    if (c.before) SetValue(L"PersistentRules", c.type, *c.before);
    device.ClearFailures();
    // For a removal the device already holds the rule, so the driver's side of the call has
    // something to delete.
    device.SetRules(c.add ? std::vector<DrvRuleRecord>{} : std::vector<DrvRuleRecord>{rule});
    if (!c.driverAccepts) device.Fail(0, STATUS_INSUFFICIENT_RESOURCES);
    // The exports take a non-const pointer, so they get a copy and the shared rule stays as the
    // expected bytes were built from it.
    DrvRuleRecord sent = rule;
    const DWORD result = c.add ? ProxyAddRule(&sent) : ProxyDelRule(&sent);
    // The refusal comes back as Windows code 1450 with the driver's failure mark 0xE0000000 added.
    EXPECT_EQ(result, c.driverAccepts ? 0u : 0xE0000000u | 1450) << c.what;
    EXPECT_EQ(GetValue(L"PersistentRules"), c.after) << c.what;
  }
  // Two 57-byte entries and the head make 122 bytes, while that case's head claims 100.
  EXPECT_TRUE(log.Has("update_persistent_rules:RegQueryValueEx invalid size 122 bytes instead of 100 bytes"));
  EXPECT_TRUE(log.Has("update_persistent_rules:RegQueryValueEx invalid data size 50 bytes"));
  // Error 0 shows that the read itself succeeded and the value was turned down for its type alone;
  // 4 is REG_DWORD.
  EXPECT_TRUE(log.Has("update_persistent_rules:RegQueryValueEx error: 0 (type 4)"));
}

// User 5 with only the persistent flag and user 0 without it leave no value; user 5 with both the
// persistent and unsigned flags does.
TEST(PersistentRules, OnlyAnyUserAndPseudoUsersWithTheFlag) {
  CDeviceStandin device(kKindProxy);
  DeleteValue(L"PersistentRules");
  DrvRuleRecord user5 = Rule(5, kRulePersistent);
  EXPECT_EQ(ProxyAddRule(&user5), 0u);
  DrvRuleRecord plain = Rule(0, 0);
  EXPECT_EQ(ProxyAddRule(&plain), 0u);
  EXPECT_EQ(GetValue(L"PersistentRules"), std::nullopt);
  DrvRuleRecord unsignedRule = Rule(5, kRulePersistent | kRuleUnsigned);
  EXPECT_EQ(ProxyAddRule(&unsignedRule), 0u);
  const auto value = GetValue(L"PersistentRules");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), 65u);
  // The driver reloads the value into its table, as a rule of the registry.
  device.SetRules({});
  // The device's table was just emptied, so the single rule found afterwards can only come from
  // the registry value.
  EXPECT_EQ(ReadPersistentRules(), 0u);
  const auto rules = device.Rules();
  ASSERT_EQ(rules.size(), 1u);
  // The braces copy the field, since userId lies unaligned in the packed record and the macro
  // takes its arguments by reference. The user is now the non-signed pseudo-user and no longer 5.
  EXPECT_EQ(std::uint32_t{rules[0].userId}, kUserNonSignedTraffic);
  EXPECT_EQ(rules[0].owner, kOwnerRegistry);
}

}  // namespace
}  // namespace pktlink_test
