// The modes "subnets" and "rules" run as a process against the daemon stand-in.
#include <gtest/gtest.h>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

constexpr int kFailed = 255;  // -1

rarod::rule_t StoredRule() {
  rarod::rule_t rule;
  rule.id = 7;
  rule.name = L"web";
  rule.description = L"d";
  rule.target = L"10.0.0.1";
  rule.user = L"bob@CORP";
  rule.source = L"*";
  // The first octet sits in the lowest byte, so the zero octet of the mask ends up in the highest.
  rule.source_mask = 0x00FFFFFF;  // 255.255.255.0
  rule.protocol = 6;
  rule.target_port = 443;
  // Both bits that "enum" prints are set, and the row that changes a port expects the same value
  // to be sent back.
  rule.flags = 0x1001;
  return rule;
}

// The rows cover both connection styles. "add" without its option must fail with no connection
// opened, while a refusal from the server has to suppress "Done." and the list.
TEST(AdmcliRules, Subnets) {
  RunCases({
      {"enum", {"subnets", "enum"},
       [](CRarodModel& m) { m.SetResult<CallId::GetProtectedNetworks>({{L"10.0.0.0/8", L"192.168.1.0/24"}}); },
       "subnet\n10.0.0.0/8\n192.168.1.0/24\n", "", 0, nullptr},
      {"add sends the text unchanged", {"subnets", "add", "-n", "not a subnet"},
       [](CRarodModel& m) { m.SetResult<CallId::GetProtectedNetworks>({{L"x"}}); },
       "Done.\nThere are subnets:\nx\n", "", 0,
       [](const CRarodModel& m) {
         // Text that is no subnet at all still reaches the server, which shows that the program
         // does no format check of its own.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::AddProtectedNetwork>()), L"not a subnet");
       }},
      {"del refused", {"subnets", "del", "-n", "1.0.0.0/8"},
       [](CRarodModel& m) { m.SetRefusal(24, 2, "no such subnet"); }, "", "ERROR: no such subnet\n", kFailed,
       nullptr},
      {"add without a subnet", {"subnets", "add"}, nullptr, "",
       "ERROR: <subnet> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.Openings().size(), 0u) << "no connection before the check"; }},
  });
}

// Rows that fail on arguments also count calls, to show that an incomplete or malformed rule is
// never sent. Between them the change rows take all three ways out: a changed record, the enable
// call alone, and nothing to do.
TEST(AdmcliRules, Rules) {
  RunCases({
      {"enum of every target", {"rules", "enum"},
       [](CRarodModel& m) { m.SetResult<CallId::EnumRules>({{StoredRule()}}); },
       "id\tname\tdescription\tuser\tsource\tsrc-mask\ttarget\ttrgt-mask\tproto\tsport\ttport\tenabled\tdisable "
       "proxy\tforced ssl proxy\n7\tweb\td\tbob@CORP\t*\t255.255.255.0\t10.0.0.1\t255.255.255.255\t6\t0\t443\t1\t1\t1\n",
       "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::EnumRules>()), L"*"); }},
      {"add resolves the user and sets the flags",
       {"rules", "add", "-q", "r", "-n", "srv", "-m", "*", "-u", "Bob", "-p", "17", "-z", "1", "-r", "true", "-d",
        "1", "-b", "255.255.0.0"},
       [](CRarodModel& m) {
         // Supplies the realm for a user typed without one, so "Bob" is expected as "bob@CORP"
         // below.
         m.SetResult<CallId::GetDefaultRealmSuffix>({L"CORP"});
         m.SetResult<CallId::AddRule>({12});
       },
       "Done. New rule id is 12\n", "", 0,
       [](const CRarodModel& m) {
         const rarod::rule_t rule = std::get<0>(m.LastRequest<CallId::AddRule>());
         EXPECT_EQ(rule.user, L"bob@CORP");
         // 0x1 from "-z 1" and 0x500 from "-r true"; bit 0x1000 stays clear because "-v" is not
         // given.
         EXPECT_EQ(rule.flags, 0x501u);
         // "-d 1" asks for a disabled rule, which is stored as enabled = false.
         EXPECT_FALSE(rule.enabled);
         EXPECT_EQ(rule.protocol, 17u);
         EXPECT_EQ(rule.source_mask, 0x0000FFFFu);
         // No "-a" was given, so this is the default mask 255.255.255.255.
         EXPECT_EQ(rule.target_mask, 0xFFFFFFFFu);
         EXPECT_EQ(rule.source_port, 0u);
       }},
      {"add of anonymous users, refused", {"rules", "add", "-q", "r", "-n", "srv", "-m", "*", "-u", "#", "-p", "0"},
       [](CRarodModel& m) { m.SetRefusal(28, 9, "rule exists"); }, "", "ERROR: rule exists\n", kFailed,
       [](const CRarodModel& m) {
         // The marker for anonymous users must arrive exactly as typed.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::AddRule>()).user, L"#");
         // IsSpecialUser keeps "#" away from ResolvePrincipal, so no request for a realm is
         // expected.
         EXPECT_EQ(m.CallCount(190), 0u);
       }},
      {"add without proto", {"rules", "add", "-q", "r", "-n", "srv", "-m", "*", "-u", "*"}, nullptr, "",
       "ERROR: <proto> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(28), 0u); }},
      {"add with a bad mask", {"rules", "add", "-q", "r", "-n", "srv", "-m", "*", "-u", "*", "-p", "6", "-a",
                               "255.255.255.256"},
       nullptr, "",
       "ERROR: Wrong ip address format: 255.255.255.256, must be XXX.XXX.XXX.XXX, where XXX=0..255\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(28), 0u); }},
      {"del by id", {"rules", "del", "-r", "7"}, [](CRarodModel& m) { m.SetResult<CallId::DeleteRulesById>({1}); },
       "Done. Deleted 1 rule(s)\n", "", 0,
       [](const CRarodModel& m) {
         // With an id on the command line the lookup by name, call 31, must not happen.
         EXPECT_EQ(m.CallCount(31), 0u);
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::DeleteRulesById>()), (std::vector<std::uint32_t>{7}));
       }},
      {"del by name and target", {"rules", "del", "-q", "web", "-n", "10.0.0.1"},
       [](CRarodModel& m) {
         // The 9 is the id found for the name and target; the check below expects this same number
         // in the delete request.
         m.SetResult<CallId::GetRuleId>({9, 0});
         m.SetResult<CallId::DeleteRulesById>({1});
       },
       "Done. Deleted 1 rule(s)\n", "", 0,
       [](const CRarodModel& m) {
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::DeleteRulesById>()), (std::vector<std::uint32_t>{9}));
       }},
      {"del without name", {"rules", "del", "-n", "x"}, nullptr, "",
       "ERROR: <name> required. Try -H flag for this command help\n", kFailed, nullptr},
      {"change only disabled", {"rules", "change", "-r", "7", "-d", "true"},
       [](CRarodModel& m) { m.SetResult<CallId::GetRule>({StoredRule()}); }, "Done. Rule disabled\n", "", 0,
       [](const CRarodModel& m) {
         // The original id 7 goes with the new state in the small enable request.
         EXPECT_EQ(m.LastRequest<CallId::EnableRule>(), std::make_tuple(std::uint32_t{7}, false));
         // Call 33 would send the whole record, which "-d" alone must not cause.
         EXPECT_EQ(m.CallCount(33), 0u);
       }},
      {"change nothing", {"rules", "change", "-r", "7", "-q", "web", "-u", "BOB"},
       [](CRarodModel& m) {
         m.SetResult<CallId::GetRule>({StoredRule()});
         // Needed so that "BOB" resolves to the stored "bob@CORP"; otherwise the user would count
         // as a change and the row would fail.
         m.SetResult<CallId::GetDefaultRealmSuffix>({L"CORP"});
       },
       "There are not any changes in rule. Nothing to do.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(33) + m.CallCount(34), 0u); }},
      {"change a port and disable", {"rules", "change", "-r", "7", "-o", "8443", "-d", "1"},
       [](CRarodModel& m) {
         m.SetResult<CallId::GetRule>({StoredRule()});
         // The server answers with a new id, and the output must show 21 and not the 7 that was
         // asked for.
         m.SetResult<CallId::ChangeRule>({21});
       },
       "Done. New rule ID is 21\n", "", 0,
       [](const CRarodModel& m) {
         const auto request = m.LastRequest<CallId::ChangeRule>();
         EXPECT_EQ(std::get<0>(request).target_port, 8443u);
         // The disabled state travels inside the changed record, so the separate enable call
         // checked below is not needed.
         EXPECT_FALSE(std::get<0>(request).enabled);
         EXPECT_EQ(std::get<0>(request).flags, 0x1001u) << "the flags the server sent";
         EXPECT_EQ(m.CallCount(34), 0u);
       }},
      {"change of a rule the server does not know", {"rules", "change", "-q", "x", "-n", "y"},
       [](CRarodModel& m) { m.SetRefusal(31, 4, "no such rule"); }, "", "ERROR: no such rule\n", kFailed, nullptr},
  });
}

}  // namespace
