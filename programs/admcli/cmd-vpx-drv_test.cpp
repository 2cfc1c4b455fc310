// The mode "vpx-drv": the protocol, mask and sentence tables in process, the
// commands as a process against the daemon stand-in.
#include <gtest/gtest.h>

#include "admcli/testing/admcli-world.h"
#include "admcli/vpx-drv.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// The process ends with -1, and an exit status keeps only its low eight bits: -1 & 0xFF is 255.
constexpr int kFailed = 255;  // -1

// Names match whatever their letter case, as "TCP" and "tcp" show, and the empty text, "*", "ANY",
// "all" and "Ip" give 0. Digits are read as a decimal number, so "6" equals "tcp" and "000" is 0.
TEST(AdmcliVpxDrv, Protocols) {
  const std::pair<const wchar_t*, int> numbers[] = {
      {L"", 0},     {L"*", 0},    {L"ANY", 0},  {L"all", 0},   {L"Ip", 0},    {L"icmp", 1},  {L"IGMP", 2},
      {L"ggp", 3},  {L"ipip", 4}, {L"IPinIP", 4}, {L"TCP", 6},  {L"tcp", 6},   {L"6", 6},     {L"pup", 12},
      {L"udp", 17}, {L"idp", 22}, {L"IPv6", 41}, {L"ah", 51},   {L"nd", 77},   {L"iclfxbm", 78}, {L"raw", 255},
      {L"unknown", 255}, {L"255", 255}, {L"47", 47}, {L"000", 0}};
  for (const auto& [text, number] : numbers) EXPECT_EQ(admcli::protocol_from_string(text), number) << text;
  // Text that is not made up of digits alone counts as a name, so "-1" and "1 " are unknown
  // protocols, not range errors. The range check also covers length: "0255" has the value 255 but
  // four digits, and is refused where "255" passes.
  const std::pair<const wchar_t*, const char*> refusals[] = {{L"gre", "Unknown protocol"},
                                                             {L"-1", "Unknown protocol"},
                                                             {L"1 ", "Unknown protocol"},
                                                             {L"300", "IP protocol level is out of range"},
                                                             {L"256", "IP protocol level is out of range"},
                                                             {L"0255", "IP protocol level is out of range"}};
  for (const auto& [text, message] : refusals) {
    try {
      admcli::protocol_from_string(text);
      // Reached only when nothing was thrown; without it a text wrongly accepted would pass the
      // test unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const CObError& e) {
      EXPECT_EQ(e.What(), message);
    }
  }
  // The columns are kind, number and name. A nonzero kind outranks the number: kind 3 gives
  // "<unknown>" although number 3 is ggp. With kind 0 the number decides: 0 gives an empty text, 6
  // a name, and 47, which has none, its decimal digits.
  const std::tuple<int, int, const wchar_t*> names[] = {
      {1, 1, L"ICMP"},  {6, 6, L"TCP"},     {17, 17, L"UDP"},     {3, 3, L"<unknown>"}, {0, 0, L""},
      {0, 4, L"IPinIP"}, {0, 41, L"IPv6"},  {0, 78, L"ICLFXBM"}, {0, 255, L"RAW"},     {0, 47, L"47"},
      {0, 6, L"TCP"},   {0, 12, L"PUP"}};
  for (const auto& [kind, number, name] : names) EXPECT_EQ(admcli::protocol_to_string(kind, number), name);
}

TEST(AdmcliVpxDrv, Masks) {
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      {L"255.255.255.0", L"24"}, {L"255.255.0.0", L"16"},       {L"255.0.255.0", L"255.0.255.0"},
      {L"0.0.0.0", L"0"},        {L"255.255.255.255", L"32"}, {L"128.0.0.0", L"1"},
      {L"255.255.255.254", L"31"}, {L"0.0.0.255", L"0.0.0.255"}};
  for (const auto& [mask, text] : rows) EXPECT_EQ(admcli::mask_to_string(mask), text) << mask;
  // The input must be a dotted address: neither a ready prefix length nor the wildcard is taken.
  EXPECT_THROW(admcli::mask_to_string(L"/24"), CObError);
  EXPECT_THROW(admcli::mask_to_string(L"*"), CObError);
}

TEST(AdmcliVpxDrv, Sentences) {
  // The fields run source address, source mask, source port, destination port, protocol kind,
  // protocol number, then two flags: the first is false for a rule that ends at restart, the
  // second true for one that survives a clear.
  rarod::vpx_drv_net_rule_t subnet{L"10.0.0.0", L"255.255.255.0", L"", L"443", 6, 6, true, false, 0};
  EXPECT_EQ(admcli::RuleSentence(subnet), L" - Allow incoming traffic from subnet 10.0.0.0/24 to port 443 where protocol is TCP");
  // With no restricting field the sentence says "any"; the false first flag adds the temporary
  // note.
  rarod::vpx_drv_net_rule_t any{L"", L"", L"", L"", 0, 0, false, false, 0};
  EXPECT_EQ(admcli::RuleSentence(any), L" - Allow any incoming traffic. This rule is temporary (will remain until restart)");
  // "*" counts as no restriction in the address and in the port, so this reads like the empty
  // rule; the true first flag drops the temporary note.
  rarod::vpx_drv_net_rule_t star{L"*", L"", L"*", L"", 0, 0, true, false, 0};
  EXPECT_EQ(admcli::RuleSentence(star), L" - Allow any incoming traffic");
  // Without a mask the source is an "IP", not a "subnet". Kind 0 leaves the protocol to the number
  // 47, and the two lifetime notes are independent, so one rule can carry both.
  rarod::vpx_drv_net_rule_t both{L"1.2.3.4", L"", L"1000", L"", 0, 47, false, true, 0};
  EXPECT_EQ(admcli::RuleSentence(both),
            L" - Allow incoming traffic from IP 1.2.3.4 from port 1000 where protocol is 47. This rule is temporary "
            L"(will remain until restart). This rule is persistent (will remain after clear)");
  // With the address "*" the mask has nothing to apply to and is left out, so only the destination
  // port shows.
  rarod::vpx_drv_net_rule_t anySubnet{L"*", L"255.0.0.0", L"", L"22", 0, 0, true, false, 0};
  EXPECT_EQ(admcli::RuleSentence(anySubnet), L" - Allow incoming traffic to port 22");
  // A hardcoded rule starts with its direction, 1 for incoming and 2 for outgoing, and its
  // sentence carries no lifetime note.
  rarod::vpx_drv_hard_rule_t dns{2, L"", L"", L"", L"53", 17, 17, 0};
  EXPECT_EQ(admcli::RuleSentence(dns), L" - Allow outgoing traffic to port 53 where protocol is UDP");
  // Unlike the rules above, a hardcoded rule without restrictions does not get the word "any".
  rarod::vpx_drv_hard_rule_t in{1, L"*", L"", L"", L"", 0, 0, 0};
  EXPECT_EQ(admcli::RuleSentence(in), L" - Allow incoming traffic");
  rarod::vpx_drv_hard_rule_t bad{3, L"", L"", L"", L"", 0, 0, 0};
  try {
    admcli::RuleSentence(bad);
    ADD_FAILURE() << "a third direction was accepted";
  } catch (const CObError& e) {
    // The literal does not fit a signed int and so is unsigned; the cast gives the negative value
    // to compare with the error code.
    EXPECT_EQ(e.code().value(), static_cast<int>(0x8000FFFF));
  }
}

// An empty text on the wire reads back as the record's default: the source
// address "*" (any).
rarod::vpx_drv_net_rule_t Sent(const CRarodModel& m, bool add) {
  // Both requests hold the vCenter name at index 0 and the rule at index 1.
  return add ? std::get<1>(m.LastRequest<CallId::VpxAgentDrvAddRule>())
             : std::get<1>(m.LastRequest<CallId::VpxAgentDrvRemoveRule>());
}

// Each row holds a title, the arguments, the set-up of the daemon model, the expected output,
// error output and exit status, and a check on what the daemon received; null leaves out the
// set-up or the check.
TEST(AdmcliVpxDrv, Commands) {
  const std::string guard =
      "ERROR: The flag --allow-any-traffic should be specified explicitly to operate with the allowing any traffic "
      "rule\n";
  // The refusal must come before any connection. The counts cannot be negative, so a sum of 0
  // means that neither call was made.
  const auto noLogin = [](const CRarodModel& m) {
    EXPECT_TRUE(m.Openings().empty());
    EXPECT_EQ(m.CallCount(178) + m.CallCount(179), 0u);
  };
  RunCases({
      {"enum-rules", {"vpx-drv", "enum-rules", "-v", "vc1"},
       [](CRarodModel& m) {
         m.SetResult<CallId::VpxAgentDrvEnumHardcodedRules>({{{1, L"10.0.0.0", L"255.255.255.0", L"", L"443", 6, 6, 0},
                                                               {2, L"*", L"", L"", L"53", 17, 17, 0}}});
         // The second rule combines a mask with a gap, kind 0 and both lifetime flags, so its line
         // must show the dotted mask, the bare 47 and both notes.
         m.SetResult<CallId::VpxAgentDrvEnumRules>({{{L"*", L"", L"", L"", 0, 0, true, false, 0},
                                                     {L"10.1.0.0", L"255.0.255.0", L"1000", L"22", 0, 47, false, true,
                                                      0}}});
       },
       "Connecting to RAROD\nEnumerating VPX agent driver's hardcoded rules\n - Allow incoming traffic from subnet "
       "10.0.0.0/24 to port 443 where protocol is TCP\n - Allow outgoing traffic to port 53 where protocol is UDP\n"
       "Enumerating VPX agent driver's rules\n - Allow any incoming traffic\n - Allow incoming traffic from subnet "
       "10.1.0.0/255.0.255.0 from port 1000 to port 22 where protocol is 47. This rule is temporary (will remain "
       "until restart). This rule is persistent (will remain after clear)\n",
       "", 0,
       [](const CRarodModel& m) {
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::VpxAgentDrvEnumHardcodedRules>()), L"vc1");
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::VpxAgentDrvEnumRules>()), L"vc1");
       }},
      {"enum-rules with a mask that is no address",
       {"vpx-drv", "enum-rules", "-v", "vc1"},
       [](CRarodModel& m) {
         // "/8" fails only after both headings went out, so these stay in the output while the
         // message goes to the error stream.
         m.SetResult<CallId::VpxAgentDrvEnumRules>({{{L"1.1.1.1", L"/8", L"", L"", 0, 0, true, false, 0}}});
       },
       "Connecting to RAROD\nEnumerating VPX agent driver's hardcoded rules\nEnumerating VPX agent driver's rules\n",
       "ERROR: Wrong ip address format: /8, must be XXX.XXX.XXX.XXX, where XXX=0..255\n", kFailed, nullptr},
      {"enum-rules refused", {"vpx-drv", "enum-rules", "-v", "vc1"},
       [](CRarodModel& m) { m.SetRefusal(181, 4, "no such vCenter"); },
       "Connecting to RAROD\nEnumerating VPX agent driver's hardcoded rules\n", "ERROR: no such vCenter\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(180), 0u); }},
      {"enum-rules without a vCenter", {"vpx-drv", "enum-rules"}, nullptr, "",
       "ERROR: <vc> required. Try -H flag for this command help\n", kFailed, noLogin},
      {"add-rule with nothing to restrict", {"vpx-drv", "add-rule", "-v", "vc1"}, nullptr, "", guard, kFailed, noLogin},
      {"add-rule allowing any traffic until restart",
       {"vpx-drv", "add-rule", "-v", "vc1", "--allow-any-traffic", "--temporary-rule"}, nullptr,
       "Connecting to RAROD\nAdding new VPX agent driver's rule\n", "", 0,
       [](const CRarodModel& m) {
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::VpxAgentDrvAddRule>()), L"vc1");
         EXPECT_EQ(Sent(m, true), (rarod::vpx_drv_net_rule_t{L"*", L"", L"", L"", 0, 0, false, false, 0}));
       }},
      {"add-rule with an empty protocol restricts", {"vpx-drv", "add-rule", "-v", "vc1", "--protocol", ""}, nullptr,
       "Connecting to RAROD\nAdding new VPX agent driver's rule\n", "", 0,
       [](const CRarodModel& m) {
         // Giving --protocol counts as a restriction even when its value is empty, so the guard
         // does not stop the command, yet the rule carries kind 0 and number 0.
         EXPECT_EQ(Sent(m, true), (rarod::vpx_drv_net_rule_t{L"*", L"", L"", L"", 0, 0, true, false, 0}));
       }},
      {"add-rule with every field",
       {"vpx-drv", "add-rule", "-v", "vc1", "--protocol", "Tcp", "--src-addr", "10.0.0.0", "--src-mask",
        "255.255.255.0", "--src-port", "1024", "--dst-port", "443", "--persistent-rule", "-u", "bob", "-w", "unused"},
       nullptr, "Connecting to RAROD\nAdding new VPX agent driver's rule\n", "", 0,
       [](const CRarodModel& m) {
         // "Tcp" fills both kind and number with 6, and --persistent-rule sets the second flag.
         // The -u and -w values leave no mark on the rule.
         EXPECT_EQ(Sent(m, true), (rarod::vpx_drv_net_rule_t{L"10.0.0.0", L"255.255.255.0", L"1024", L"443", 6, 6,
                                                             true, true, 0}));
       }},
      {"add-rule with a protocol number", {"vpx-drv", "add-rule", "-v", "vc1", "--protocol", "47"}, nullptr,
       "Connecting to RAROD\nAdding new VPX agent driver's rule\n", "", 0,
       [](const CRarodModel& m) {
         EXPECT_EQ(Sent(m, true).protocol, 47);
         EXPECT_EQ(Sent(m, true).protocol_kind, 0);
       }},
      {"remove-rule keeps the lifetime defaults", {"vpx-drv", "remove-rule", "-v", "vc2", "--protocol", "udp"},
       nullptr, "Connecting to RAROD\nRemoving VPX agent driver's rule\n", "", 0,
       [](const CRarodModel& m) {
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::VpxAgentDrvRemoveRule>()), L"vc2");
         // Removal sends a whole rule, not an identifier, so the lifetime flags travel too, with
         // the values a plain add-rule sends: true, then false.
         EXPECT_EQ(Sent(m, false), (rarod::vpx_drv_net_rule_t{L"*", L"", L"", L"", 17, 17, true, false, 0}));
       }},
      {"remove-rule with an unknown protocol", {"vpx-drv", "remove-rule", "-v", "vc1", "--protocol", "gre"}, nullptr,
       "", "ERROR: Unknown protocol\n", kFailed, noLogin},
      {"remove-rule with a protocol of four digits", {"vpx-drv", "remove-rule", "-v", "vc1", "--protocol", "0255"},
       nullptr, "", "ERROR: IP protocol level is out of range\n", kFailed, noLogin},
      {"remove-rule without a restriction", {"vpx-drv", "remove-rule", "-v", "vc1"}, nullptr, "", guard, kFailed,
       noLogin},
      {"remove-rule refused", {"vpx-drv", "remove-rule", "-v", "vc1", "--dst-port", "80"},
       [](CRarodModel& m) { m.SetRefusal(179, 2, "no such rule"); },
       "Connecting to RAROD\nRemoving VPX agent driver's rule\n", "ERROR: no such rule\n", kFailed, nullptr},
  });
}

}  // namespace
