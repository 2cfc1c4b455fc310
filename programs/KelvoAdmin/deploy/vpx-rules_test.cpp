/*
 * Checks the rule conversions from both ends: driver records to list rows and back, and typed
 * dialog values to the record that is sent. Address reading is tried through RuleSourceOf as a
 * whole chain and then through its separate steps, so a failure shows which layer changed. Most
 * cases sit in tables whose rows are traced by their input text, and each test builds its own
 * data, so their order does not matter.
 */
#include "vpx-rules.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "commonlib/utf8.h"

namespace {

using namespace kelvo_deploy;

// Follows one added and one built-in rule through the row form, then uses the same two items for
// the column texts and the selection check.
TEST(VpxRules, ItemsFromRulesAndBuiltInsAndBack) {
  rarod::vpx_drv_net_rule_t rule;
  rule.source_address = L"10.0.0.0";
  rule.source_mask = L"255.0.0.0";
  rule.source_port = L"0";
  rule.target_port = L"443";
  rule.protocol_kind = 3;
  rule.protocol = 6;
  rule.saved = true;
  rule.persistent = true;
  rule.number = 2;
  const VpxRuleItem item = VpxRuleItem::FromRule(rule);
  EXPECT_FALSE(item.built_in);
  EXPECT_EQ(item.origin, 1);
  // Compares whole records, so a member that FromRule or ToRule forgets shows up here if its value
  // above differs from the default.
  EXPECT_EQ(item.ToRule(), rule);
  // The source and its port are left at the record's defaults, which the column check below
  // expects to read as text 543.
  rarod::vpx_drv_hard_rule_t hard;
  hard.number_a = 2;
  hard.target_port = L"902";
  hard.protocol = 17;
  hard.number_b = 4;
  const VpxRuleItem builtIn = VpxRuleItem::FromBuiltIn(hard);
  EXPECT_TRUE(builtIn.built_in);
  EXPECT_EQ(builtIn.origin, 2);
  EXPECT_EQ(builtIn.state, 4);
  EXPECT_FALSE(builtIn.flag);
  EXPECT_FALSE(builtIn.option);

  auto text = [](unsigned id) { return L"#" + std::to_wstring(id); };
  EXPECT_EQ(RuleColumnTexts(item, text),
            (std::vector<std::wstring>{L"10.0.0.0/255.0.0.0", L"#543", L"443", L"TCP", L"#585", L"#608"}));
  EXPECT_EQ(RuleColumnTexts(builtIn, text),
            (std::vector<std::wstring>{L"#543", L"#543", L"902", L"UDP", L"#586", L"#609"}));
  // Values with no text of their own: the protocol falls back to its number, the origin to an
  // empty text and the state to id 606.
  VpxRuleItem odd = item;
  odd.origin = 7;
  odd.state = 3;
  odd.protocol = 47;
  EXPECT_EQ(RuleColumnTexts(odd, text)[3], L"47");
  EXPECT_EQ(RuleColumnTexts(odd, text)[4], L"");
  EXPECT_EQ(RuleColumnTexts(odd, text)[5], L"#606");

  EXPECT_FALSE(CanChangeRules({}));
  EXPECT_TRUE(CanChangeRules({&item}));
  // One built-in item is enough to block a selection that also holds a changeable one.
  EXPECT_FALSE(CanChangeRules({&item, &builtIn}));

  Rows vcenters;
  TargetRow vc;
  vc.name = L"vc1";
  vc.port = 443;
  vcenters[L"vc1"] = vc;
  EXPECT_EQ(VpxRulesKey(vcenters, L"vc1"), L"vc1:443");
  vcenters[L"vc1"].port = 0;
  EXPECT_EQ(VpxRulesKey(vcenters, L"vc1"), L"vc1");
}

TEST(VpxRules, AddressesAreMatchedWhole) {
  struct Case {
    const wchar_t* typed;
    const wchar_t* source;  // null: refused
    const wchar_t* mask;
  } cases[] = {
      {L"*", L"*", L""},
      {L"10.1.2.3", L"10.1.2.3", L""},
      {L"10.1.2.0/24", L"10.1.2.0", L"255.255.255.0"},
      {L"10.1.2.0/255.255.255.0", L"10.1.2.0", L"255.255.255.0"},
      {L"0.1.2.3", nullptr, nullptr},   // first octet 0 without a mask
      {L"0.1.2.3/8", L"0.1.2.3", L"255.0.0.0"},
      {L"010.1.2.3", nullptr, nullptr},  // leading zero
      {L"10.1.2.3 ", nullptr, nullptr},  // whole text only
      {L"x10.1.2.3/8", nullptr, nullptr},
      {L"10.1.2.0/33", nullptr, nullptr},
      {L"10.1.2.0/255.0.255.0", nullptr, nullptr},  // not contiguous
      {L"10.1.2.0/0", L"10.1.2.0", L"0.0.0.0"},
      {L"255.255.255.255", nullptr, nullptr},  // inet_addr's INADDR_NONE
      {L"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Copying the characters one by one into a narrow string is enough because the typed texts are
    // plain ASCII.
    SCOPED_TRACE(testing::Message() << "typed '" << std::string(c.typed, c.typed + wcslen(c.typed)) << "'");
    if (!c.source) {
      EXPECT_THROW(RuleSourceOf(c.typed), CObError);
      continue;
    }
    const auto [source, mask] = RuleSourceOf(c.typed);
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(mask, c.mask);
  }
}

// ParseCidr is called directly here, so it meets texts that ReadAddress would have stopped
// earlier, such as a missing prefix or a second slash.
TEST(VpxRules, ParseCidrAndPrefixes) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t mask;  // host order
  } cases[] = {
      {"10.0.0.0/8", true, 0xFF000000u}, {"10.0.0.0/0", true, 0},        {"10.0.0.1/32", true, 0xFFFFFFFFu},
      {"10.0.0.0", false, 0},            {"10.0.0.0/8/8", false, 0},     {"255.255.255.255/32", false, 0},
      {"a.b.c.d/8", false, 0},           {"10.0.0.0/33", false, 0},      {"10.0.0.0/-1", false, 0},
      {"10.0.0.0/8x", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.ok) {
      // The exception is caught by hand because its code has to be EINVAL, which EXPECT_THROW
      // alone would not check.
      try {
        (void)ParseCidr(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const CObError& error) {
        EXPECT_EQ(error.Code(), EINVAL);
      }
      continue;
    }
    const auto [ip, mask] = ParseCidr(c.text);
    // The table holds masks in host order, so the network-order result is swapped before the
    // comparison; the address below is compared unswapped, as inet_addr also gives network order.
    EXPECT_EQ(ntohl(mask), c.mask);
    EXPECT_EQ(ip, inet_addr(std::string(c.text).substr(0, std::string(c.text).find('/')).c_str()));
  }
  EXPECT_EQ(SubnetToCidr("255.255.255.0"), 24);
  // The two ends, 0 and 32 bits, are where a shift by the full width has to be avoided.
  EXPECT_EQ(SubnetToCidr("0.0.0.0"), 0);
  EXPECT_EQ(SubnetToCidr("255.255.255.255"), 32);
  EXPECT_EQ(SubnetToCidr("255.0.255.0"), -1);
  EXPECT_EQ(NormalizeAddress(L"10.1.2.3"), L"10.1.2.3/32");
  EXPECT_EQ(NormalizeAddress(L"10.1.2.3/8"), L"10.1.2.3/8");
  EXPECT_TRUE(IsValidAddress(L"10.1.2.3/255.255.0.0"));
  EXPECT_FALSE(IsValidAddress(L"10.1.2.3"));
}

// The ICMP row carries the numbers 7 and 9 to show that they are ignored, and the row with
// protocol 0 shows 47 moving from the first number into the rule's protocol.
TEST(VpxRules, TheDialogsRuleFromAddressProtocolAndNumbers) {
  struct Case {
    const wchar_t* typed;
    VpxRuleFields fields;
    const wchar_t *source, *mask, *sourcePort, *targetPort;
    std::int32_t protocol;
  } cases[] = {
      {L"10.1.2.3", {6, 1024, 443}, L"10.1.2.3", L"", L"1024", L"443", 6},
      {L"10.1.2.0/24", {17, 0, 53}, L"10.1.2.0", L"255.255.255.0", L"0", L"53", 17},
      {L"10.1.2.0/255.255.255.0", {1, 7, 9}, L"10.1.2.0", L"255.255.255.0", L"", L"", 1},  // ICMP: no ports
      {L"*", {0, 47, 9}, L"*", L"", L"", L"", 47},                                         // other: the number
      {L"0.1.2.3/8", {0, 0, 0}, L"0.1.2.3", L"255.0.0.0", L"", L"", 0},                   // any protocol
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << ToUtf8(c.typed) << " protocol " << c.fields.protocol);
    // The two flags differ, so swapping them on the way into the record would fail the checks
    // below.
    const auto rule = BuildVpxRule(c.typed, c.fields, false, true);
    EXPECT_EQ(rule.source_address, c.source);
    EXPECT_EQ(rule.source_mask, c.mask);
    EXPECT_EQ(rule.source_port, c.sourcePort);
    EXPECT_EQ(rule.target_port, c.targetPort);
    EXPECT_EQ(rule.protocol, c.protocol);
    EXPECT_FALSE(rule.saved);  // the flags are the edited rule's
    EXPECT_TRUE(rule.persistent);
  }
  // A bare address with first octet 0, and a broadcast /32 that the parser refuses.
  EXPECT_THROW(BuildVpxRule(L"0.1.2.3", {}, true, false), CObError);
  EXPECT_THROW(BuildVpxRule(L"255.255.255.255", {}, true, false), CObError);

  // Back from a stored rule: what the edits show.
  rarod::vpx_drv_net_rule_t tcp;
  tcp.source_address = L"10.0.0.0";
  tcp.source_mask = L"255.0.0.0";
  // An empty stored port has to come back as the number 0.
  tcp.source_port = L"";
  tcp.target_port = L"443";
  tcp.protocol = 6;
  EXPECT_EQ(FieldsOfRule(tcp), (VpxRuleFields{6, 0, 443}));
  EXPECT_EQ(AddressTextOf(tcp), L"10.0.0.0/255.0.0.0");
  rarod::vpx_drv_net_rule_t gre;
  gre.source_address = L"10.0.0.7";
  gre.protocol = 47;
  // The number appears twice: as the protocol, and as the first number, from which BuildVpxRule
  // takes it back.
  EXPECT_EQ(FieldsOfRule(gre), (VpxRuleFields{47, 47, 0}));
  EXPECT_EQ(AddressTextOf(gre), L"10.0.0.7");
  // Only the protocol is set, so the "*" expected for the address is the record's own default
  // source.
  rarod::vpx_drv_net_rule_t icmp;
  icmp.protocol = 1;
  EXPECT_EQ(FieldsOfRule(icmp), (VpxRuleFields{1, 0, 0}));
  EXPECT_EQ(AddressTextOf(icmp), L"*");
}

// Rows sit on both sides of a limit, such as 65535 and 65536. The twenty-digit text must count as
// out of range, not as something that is no number, and must not wrap round to a small value.
TEST(VpxRules, TypedNumbersAgainstTheirRanges) {
  struct Case {
    const wchar_t* text;
    int min, max;
    NumberCheck check;
    std::uint32_t value;
  } cases[] = {
      {L"", 0, 65535, NumberCheck::kOk, 0},          {L"443", 0, 65535, NumberCheck::kOk, 443},
      {L"65535", 0, 65535, NumberCheck::kOk, 65535}, {L"65536", 0, 65535, NumberCheck::kOutOfRange, 0},
      {L"256", 0, 255, NumberCheck::kOutOfRange, 0}, {L"-1", 0, 255, NumberCheck::kOutOfRange, 0},
      {L"12a", 0, 255, NumberCheck::kNotNumber, 0},  {L"-", 0, 255, NumberCheck::kNotNumber, 0},
      {L" 1", 0, 255, NumberCheck::kNotNumber, 0},   {L"99999999999999999999", 0, 65535, NumberCheck::kOutOfRange, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    // Starts at a value that no accepted row expects, so a kOk answer that leaves it unwritten is
    // noticed.
    std::uint32_t value = 7;
    EXPECT_EQ(ReadNumber(c.text, c.min, c.max, value), c.check);
    if (c.check == NumberCheck::kOk) { EXPECT_EQ(value, c.value); }
  }
  EXPECT_EQ(FirstNumberRange(6), (std::pair{0, 65535}));
  // ICMP shares the port range because it is a named protocol, although its rule is built without
  // ports.
  EXPECT_EQ(FirstNumberRange(1), (std::pair{0, 65535}));
  EXPECT_EQ(FirstNumberRange(0), (std::pair{0, 255}));
  EXPECT_EQ(FirstNumberRange(47), (std::pair{0, 255}));
}

}  // namespace
