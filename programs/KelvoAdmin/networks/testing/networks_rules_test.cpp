// The networks area's rules without a window: the subnet editor's two
// expressions and what it makes of a typed text, the conversion of dotted
// masks, prefix lengths to masks (0 to 32 and beyond), the row cells of a
// subnet (a bad prefix shown as such), leading zeros, the enabling rules, the
// VLAN identifier field (0-4095 in four characters), the properties dialog's
// OK, the infrastructure's VLANs merged and hidden, and the marker cache's
// renaming that a changed VLAN identifier needs.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <stdexcept>

#include "commonlib/error.h"
#include "subnet-text.h"
#include "vlan-model.h"

namespace kelvo_networks {
namespace {

TEST(SubnetText, ExpressionsMatchWholeTexts) {
  struct Case {
    const char* text;
    bool host;
    bool subnet;
  };
  const Case cases[] = {
      {"10.1.2.3", true, false},          {"0.1.2.3", false, false},        {"255.255.255.255", true, false},
      {"01.1.2.3", false, false},         {"10.1.2.0/24", false, true},     {"10.1.2.0/255.255.255.0", false, true},
      {"0.0.0.0/0", false, true},         {"10.1.2.0/33", false, false},    {"256.1.1.1/8", false, false},
      {"10.1.2.0/255.0.255.0", false, false}, {"1.2.3.4/09", false, true},  {"10.1.2.0/24 ", false, false},
      {"x10.1.2.0/24", false, false},     {"10.1.2/24", false, false},      {"172.16.0.0/255.240.0.0", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHostAddressText(c.text), c.host) << c.text;
    EXPECT_EQ(IsSubnetText(c.text), c.subnet) << c.text;
  }
}

TEST(SubnetText, SubnetToCidrCountsMaskBitsAndRefusesOtherForms) {
  const std::pair<const char*, const char*> converted[] = {
      {"10.0.0.0/255.255.0.0", "10.0.0.0/16"}, {"192.168.1.7/255.255.255.255", "192.168.1.7/32"},
      {"10.1.2.0/24", "10.1.2.0/24"},          {"0.0.0.0/0.0.0.0", "0.0.0.0/0"},
      {"10.0.0.0/255.0.255.0", "10.0.0.0/16"},  // counted, not checked for contiguity
  };
  for (const auto& [in, out] : converted) EXPECT_EQ(ob_net::SubnetToCidr(in), out) << in;
  // The bare address is refused as well: a host needs its "/32" from the caller.
  for (const char* bad : {"10.0.0.0", "10.0.0.0//8", "a/b/c", "10.0.0.0/1.2.3.4.5", "10.0.0.0/x.y"}) {
    try {
      ob_net::SubnetToCidr(bad);
      ADD_FAILURE() << bad << " was converted";
    } catch (const CObError& e) {
      // The exception's type alone would not tell a malformed text from another error, hence the
      // catch instead of EXPECT_THROW. Another exception type escapes the loop and fails the test.
      EXPECT_EQ(e.Code(), EINVAL) << bad;
    }
  }
}

TEST(SubnetText, PrefixToMaskForEveryLengthAndBeyond) {
  for (int n = 0; n <= 32; ++n) {
    // The mask comes back in network byte order, so it is turned to host order before the
    // comparison with a shifted number.
    const std::uint32_t host = ntohl(ob_net::PrefixToMask(std::to_string(n)));
    // The shift is done in 64 bits because shifting a 32-bit value by 32 is undefined; the final
    // AND cuts off what moved above bit 31. For 24: 0xFFFFFFFF << 8, cut to 0xFFFFFF00.
    const std::uint64_t expected = n == 0 ? 0 : ((std::uint64_t{0xFFFFFFFF} << (32 - n)) & 0xFFFFFFFFu);
    EXPECT_EQ(host, expected) << n;
  }
  in_addr mask{};
  // s_addr holds network order too, so the result goes in unconverted.
  mask.s_addr = ob_net::PrefixToMask("24");
  EXPECT_STREQ(inet_ntoa(mask), "255.255.255.0");
  // 0 is also the right mask for "/0", so a caller cannot recognise a bad text by the result; the
  // row cells below must still mark "x" as bad.
  EXPECT_EQ(ob_net::PrefixToMask("abc"), 0u);  // no number reads as 0
  // Just above the range, just below it, and too long for an integer: one exception type covers
  // the three.
  for (const char* bad : {"33", "-1", "99999999999999999999"})
    EXPECT_THROW(ob_net::PrefixToMask(bad), std::out_of_range) << bad;
}

TEST(SubnetText, RowCellsShowMasksAndMarkBadPrefixes) {
  struct Case {
    const wchar_t* subnet;
    const wchar_t* address;
    const wchar_t* mask;
    bool bad;
  };
  // The address cell is filled even when the prefix is bad, and the mask cell then keeps the text
  // after the slash. A subnet without a slash has an empty mask but is not marked bad.
  const Case cases[] = {
      {L"172.16.0.0/12", L"172.16.0.0", L"255.240.0.0", false},
      {L"10.0.0.0/255.255.0.0", L"10.0.0.0", L"255.255.0.0", false},
      {L"0.0.0.0/0", L"0.0.0.0", L"0.0.0.0", false},
      {L"10.1.2.3/32", L"10.1.2.3", L"255.255.255.255", false},
      {L"10.1.2.3", L"10.1.2.3", L"", false},
      {L"10.0.0.0/40", L"10.0.0.0", L"40", true},
      {L"10.0.0.0/-3", L"10.0.0.0", L"-3", true},
      {L"10.0.0.0/x", L"10.0.0.0", L"x", true},
  };
  for (const auto& c : cases) {
    const SubnetCells cells = SplitSubnetForDisplay(c.subnet);
    EXPECT_EQ(cells.address, c.address) << c.subnet;
    EXPECT_EQ(cells.mask, c.mask) << c.subnet;
    EXPECT_EQ(cells.badPrefix, c.bad) << c.subnet;
  }
}

TEST(SubnetText, EditorAcceptsConvertsDropsZerosAndRefuses) {
  const std::vector<std::wstring> held{L"10.0.0.0/8", L"192.168.1.0/24"};
  struct Case {
    const wchar_t* typed;
    const wchar_t* initial;
    const wchar_t* subnet;
    unsigned refusal;
  };
  const Case cases[] = {
      {L"10.1.2.3", L"", L"10.1.2.3/32", 0},
      {L"  10.1.2.0/255.255.255.0 ", L"", L"10.1.2.0/24", 0},
      {L"10.1.2.0/24", L"", L"10.1.2.0/24", 0},
      {L"0.0.0.0/0", L"", L"0.0.0.0/0", 0},
      {L"01.1.02.0/09", L"", L"1.1.2.0/9", 0},    // zeros dropped before sending
      {L"0.1.2.3", L"", L"", 10118},
      {L"010.1.2.0/8", L"", L"", 10118},           // three digits with a zero: none
      {L"10.1.2.0/255.0.255.0", L"", L"", 10118},
      {L"256.1.1.1/8", L"", L"", 10118},
      {L"10.1.2.0/33", L"", L"", 10118},
      {L"10.0.0.0/255.0.0.0", L"", L"", 5027},        // held, typed with a dotted mask
      {L"10.00.0.0/08", L"", L"", 5027},               // held, typed with zeros
      {L"192.168.1.0/24", L"192.168.1.0/24", L"192.168.1.0/24", 0},  // unchanged comes back
  };
  for (const auto& c : cases) {
    const SubnetInput input = AcceptSubnetText(c.typed, c.initial, held);
    EXPECT_EQ(input.refusal, c.refusal) << c.typed;
    // Checked for refusals too: a refused text must leave the subnet empty.
    EXPECT_EQ(input.subnet, c.subnet) << c.typed;
  }
}

TEST(SubnetText, RemovalNeverTakesEverySubnetNorTheOnlyOne) {
  struct Case {
    int selected, rows;
    bool remove, change;
  };
  // Removal needs 0 < selected < rows, so at least one subnet stays; change needs exactly one
  // selected, whatever the row count. With the only row selected, it can be changed but not
  // removed.
  const Case cases[] = {{0, 3, false, false}, {1, 3, true, true}, {2, 3, true, false}, {3, 3, false, false},
                        {1, 1, false, true},  {0, 0, false, false}, {1, 2, true, true}, {2, 2, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(CanRemoveSubnets(c.selected, c.rows), c.remove) << c.selected << "/" << c.rows;
    EXPECT_EQ(CanChangeSubnet(c.selected), c.change) << c.selected << "/" << c.rows;
  }
}

TEST(VlanRules, IdentifierFieldReadsZeroTo4095) {
  struct Case {
    const wchar_t* text;
    std::uint32_t value;
    unsigned refusal;
  };
  // Empty text, signs, letters and spaces give 127; digits above 4095 give 310. The twenty-digit
  // text must also end in 310, so an overflow may neither wrap into the range nor count as a
  // non-number.
  const Case cases[] = {{L"0", 0, 0},       {L"4095", 4095, 0},  {L"0042", 42, 0},   {L"4096", 0, 310},
                        {L"9999", 0, 310},  {L"", 0, 127},       {L"-1", 0, 127},    {L"+5", 0, 127},
                        {L"12a", 0, 127},   {L" 12", 0, 127},    {L"99999999999999999999", 0, 310}};
  for (const auto& c : cases) {
    const VlanIdReading r = ReadVlanId(c.text);
    EXPECT_EQ(r.refusal, c.refusal) << c.text;
    // The value has no agreed meaning after a refusal, so it is compared only for accepted texts.
    if (c.refusal == 0) { EXPECT_EQ(r.value, c.value) << c.text; }
  }
}

TEST(VlanRules, PropertiesOkOnlyForATypedChange) {
  struct Case {
    const wchar_t *id, *annotation;
    bool ok;
  };
  // The identifier is compared as text: "0042" enables OK although it reads as the same 42. An
  // empty identifier keeps OK disabled even when the annotation has changed.
  const Case cases[] = {{L"42", L"Lab", false}, {L"42", L"Lab 2", true}, {L"", L"Lab 2", false},
                        {L"0042", L"Lab", true}, {L"43", L"Lab", true},  {L"42", L"lab", true}};
  for (const auto& c : cases) EXPECT_EQ(VlanPropsOkEnabled(c.id, c.annotation, L"42", L"Lab"), c.ok) << c.id;
}

TEST(VlanRules, EnablingByTheSelection) {
  const VlanControls none = VlanControlsFor(0), one = VlanControlsFor(1), two = VlanControlsFor(2);
  EXPECT_FALSE(none.remove || none.marker || none.change || none.audit);
  EXPECT_TRUE(one.remove && one.marker && one.change && one.audit);
  // Removal and marking work on several VLANs at once; change and audit need a single one.
  EXPECT_TRUE(two.remove && two.marker);
  EXPECT_FALSE(two.change || two.audit);
}

TEST(VlanRules, InfrastructureVlansMergedSortedAndHiddenWhenConfigured) {
  // The repeats differ on purpose: 100 brings new names out of order, 200 an empty name with a
  // repeated second text, and 300 an exact duplicate that must collapse.
  const std::vector<rarod::vlan_info_t> entries{
      {100, L"B", L"y"}, {7, L"b,a", L"q"}, {100, L"A", L"x"}, {200, L"", L"p"}, {200, L"A", L"p"}, {300, L"A", L"z"},
      {300, L"A", L"z"}};
  const auto merged = MergeVlanInfos(entries);
  ASSERT_EQ(merged.size(), 4u);
  // The order in which each identifier first came.
  EXPECT_EQ(merged[0], (rarod::vlan_info_t{100, L"A, B", L"x, y"}));
  // One entry can hold several names: "b,a" is split at its comma, sorted and joined again with ",
  // ".
  EXPECT_EQ(merged[1], (rarod::vlan_info_t{7, L"a, b", L"q"}));
  EXPECT_EQ(merged[2], (rarod::vlan_info_t{200, L", A", L"p"}));  // the empty piece sorts first
  EXPECT_EQ(merged[3], (rarod::vlan_info_t{300, L"A", L"z"}));
  // Hiding goes by the number alone; the annotations here match nothing in the merged entries. 7
  // and 300 drop out, and the rest keep their order.
  const auto shown = HideConfigured(merged, {{7, L"x"}, {300, L""}});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].number, 100);
  EXPECT_EQ(shown[1].number, 200);
}

TEST(VlanRules, MarkerFollowsARenamedObject) {
  console::CSmarkersCache cache;
  cache.UpdateObjectSmarker(L"42", 3000, 0, 5);
  cache.UpdateObjectSmarker(L"7", 2000, 0, 1);
  EXPECT_TRUE(cache.RenameObject(L"42", L"43"));
  EXPECT_EQ(cache.GetObjectSmarkerLevelId(L"43"), 3000u);
  EXPECT_EQ(cache.ObjectCount(), 2u);
  // The count of 1 at the end also shows that this failed call left no entry under "44".
  EXPECT_FALSE(cache.RenameObject(L"42", L"44"));  // gone: nothing moves
  EXPECT_TRUE(cache.RenameObject(L"43", L"7"));     // replaces what the new name held
  // 3000 came from "42" by way of "43"; the 2000 first stored under "7" is gone.
  EXPECT_EQ(cache.GetObjectSmarkerLevelId(L"7"), 3000u);
  EXPECT_EQ(cache.ObjectCount(), 1u);
}

}  // namespace
}  // namespace kelvo_networks
