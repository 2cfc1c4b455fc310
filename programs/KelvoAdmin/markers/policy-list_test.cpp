// The policy list's controller through the real client library against the
// stand-in's settings model: the editor's rows (switched-on group first, the
// others folded), the wizard's rows (one group, several, a copy), switching,
// completeness and the group summary.
#include "programs/KelvoAdmin/markers/policy-list.h"

#include <gtest/gtest.h>

#include "commonlib/utf8.h"
#include "programs/KelvoAdmin/markers/testing/markers-standin.h"

namespace {

using markers::CPolicyListController;
using markers::SPolicyListRow;

rarod::policy_value_t Param(wchar_t kind, const std::wstring& value, bool required = false) {
  return rarod::policy_value_t{static_cast<std::int32_t>(kind), L"param", value, L"Label", required, L""};
}

rarod::policy_info_t Policy(const std::wstring& id, const std::wstring& name, bool on,
                            std::vector<rarod::policy_value_t> values = {}) {
  return rarod::policy_info_t{id, name, L"about " + name, on, std::move(values)};
}

rarod::policy_member_t Member(const std::wstring& id) { return rarod::policy_member_t{id, false, std::nullopt}; }

// Groups 1 and 2 share "ssh"; group 101 is never shown.
rarod_standin::SPolicySet Catalogue() {
  rarod_standin::SPolicySet catalogue;
  catalogue.policies = {Policy(L"pwd", L"Password length", false, {Param('N', L"", true)}),
                        Policy(L"ssh", L"Remote shell", false), Policy(L"log", L"Logging", false, {Param('S', L"1")}),
                        Policy(L"tools", L"Guest tools", false), Policy(L"hid", L"Integrity", false)};
  catalogue.groups = {{1, {Member(L"ssh"), Member(L"pwd"), Member(L"log")}},
                      {2, {Member(L"tools"), Member(L"ssh")}},
                      {101, {Member(L"hid")}}};
  return catalogue;
}

std::wstring Text(unsigned id) { return L"#" + std::to_wstring(id); }

void Seed(markers_test::CMarkersStandin& standin) {
  standin.Reset();
  auto state = standin.settings.State();
  state.policyGroups = {{1, L"Hypervisor", L""}, {2, L"Virtual machines", L""}, {101, L"Hidden", L""}};
  state.catalogue = Catalogue();
  standin.settings.SetState(state);
}

SPolicyListRow Group(std::size_t g, const std::wstring& name, bool folded = false) {
  SPolicyListRow row;
  row.category = true;
  row.group = g;
  row.name = name;
  row.folded = folded;
  return row;
}

SPolicyListRow Row(std::size_t g, std::size_t m, const std::wstring& name, const std::wstring& value,
                   bool warning = false) {
  SPolicyListRow row;
  row.group = g;
  row.member = m;
  row.name = name;
  row.value = value;
  row.warning = warning;
  return row;
}

TEST(PolicyList, EditorRowsSwitchingAndCompleteness) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  Seed(standin);
  auto state = standin.settings.State();
  rarod_standin::SPolicySet set = Catalogue();
  set.set = {5, L"Base", L"", {}};
  set.policies[0].flag = true;  // incomplete: its required value is empty
  set.policies[1].flag = true;
  state.policySets = {set};
  standin.settings.SetState(state);

  CPolicyListController list(&Text);
  list.LoadForEditor(5);
  // 257 first (the switched-on policies by name), then the server's groups by
  // name, folded; 101 is gone.
  EXPECT_EQ(list.Rows(), (std::vector<SPolicyListRow>{Group(0, L"#5014"),
                                                      Row(0, 0, L"Password length", L"#314", true),
                                                      Row(0, 1, L"Remote shell", L"#313"),
                                                      Group(1, L"Hypervisor", true), Group(2, L"Virtual machines", true)}));
  // The synthetic group names each policy by its identifier and its index.
  ASSERT_EQ(list.Data().groups[0].members.size(), 2u);
  EXPECT_EQ(list.Data().groups[0].members[0].name, L"pwd");
  EXPECT_EQ(list.Data().groups[0].members[0].policy, std::optional<std::size_t>(0));
  EXPECT_FALSE(list.AllEnabledValid());

  // Unfolded: the same policy shows in both groups, and both rows follow a switch.
  list.Fold(1, false);
  ASSERT_EQ(list.Rows().size(), 8u);
  EXPECT_EQ(list.Rows()[5], Row(1, 1, L"Password length", L"#314", true));
  list.EnableRows({1}, false);
  EXPECT_TRUE(list.AllEnabledValid());
  EXPECT_EQ(list.Rows()[1], Row(0, 0, L"Password length", L"#319"));
  EXPECT_EQ(list.Rows()[5], Row(1, 1, L"Password length", L"#319"));

  // A folded group switched on switches every policy of it.
  list.EnableRows({7}, true);  // "Virtual machines", folded
  EXPECT_TRUE(list.Data().policies[3].flag);
  EXPECT_TRUE(list.Data().policies[1].flag);
  EXPECT_EQ(list.GroupSummary(), (std::vector<std::pair<std::uint32_t, bool>>{{257, false}, {1, false}, {2, true}}));

  // A value given makes it complete.
  list.SetPolicyValues(0, {Param('N', L"12", true)}, true);
  EXPECT_TRUE(list.AllEnabledValid());
  EXPECT_EQ(list.PolicyIndexOfRow(1), std::optional<std::size_t>(0));
  EXPECT_EQ(list.PolicyIndexOfRow(0), std::nullopt);
}

TEST(PolicyList, WizardRowsFromOneGroupSeveralGroupsOrACopy) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  Seed(standin);

  {  // One group: no combined group; all its policies on, incomplete ones first.
    CPolicyListController list(&Text);
    std::set<std::uint32_t> groups{1};
    list.LoadForWizard(0, groups);
    EXPECT_EQ(list.Rows(), (std::vector<SPolicyListRow>{Group(0, L"Hypervisor"),
                                                        Row(0, 0, L"Password length", L"#314", true),
                                                        Row(0, 1, L"Logging", L"#313"),
                                                        Row(0, 2, L"Remote shell", L"#313")}));
    EXPECT_EQ(groups, (std::set<std::uint32_t>{1}));
    EXPECT_FALSE(list.AllEnabledValid());
  }
  {  // Two groups: 256 first with each policy once, the chosen groups folded.
    CPolicyListController list(&Text);
    std::set<std::uint32_t> groups{1, 2};
    list.LoadForWizard(0, groups);
    EXPECT_EQ(list.Rows(), (std::vector<SPolicyListRow>{Group(0, L"#5013"),
                                                        Row(0, 0, L"Password length", L"#314", true),
                                                        Row(0, 1, L"Guest tools", L"#313"),
                                                        Row(0, 2, L"Logging", L"#313"),
                                                        Row(0, 3, L"Remote shell", L"#313"),
                                                        Group(1, L"Hypervisor", true),
                                                        Group(2, L"Virtual machines", true)}));
    EXPECT_EQ(groups, (std::set<std::uint32_t>{1, 2, 256}));
  }
  {  // A copy: 256 holds the copied set's switched-on policies; every group follows, folded.
    auto state = standin.settings.State();
    rarod_standin::SPolicySet set = Catalogue();
    set.set = {7, L"Model", L"", {}};
    set.policies[2].flag = true;  // log
    set.policies[3].flag = true;  // tools
    state.policySets = {set};
    standin.settings.SetState(state);
    CPolicyListController list(&Text);
    std::set<std::uint32_t> groups;
    list.LoadForWizard(7, groups);
    EXPECT_EQ(list.Rows(), (std::vector<SPolicyListRow>{Group(0, L"#5013"), Row(0, 0, L"Guest tools", L"#313"),
                                                        Row(0, 1, L"Logging", L"#313"),
                                                        Group(1, L"Hypervisor", true),
                                                        Group(2, L"Virtual machines", true)}));
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(list.AllEnabledValid());
  }
}

TEST(PolicyList, SortKeepsTheIncompleteFirstOnlyWhenAsked) {
  CPolicyListController list(&Text);
  list.Data().policies = {Policy(L"c", L"C", true), Policy(L"b", L"B", true, {Param('D', L"", true)}),
                          Policy(L"a", L"A", true), Policy(L"d", L"D", true, {Param('S', L"0"), Param('S', L"0")})};
  rarod::policy_group_t group{1, {Member(L"c"), Member(L"b"), Member(L"a"), Member(L"d")}};
  const auto names = [&](const rarod::policy_group_t& g) {
    std::wstring out;
    for (const auto& m : g.members) out += m.name;
    return out;
  };
  rarod::policy_group_t sorted = group;
  list.SortGroup(sorted, false);
  EXPECT_EQ(names(sorted), L"abcd");
  sorted = group;
  list.SortGroup(sorted, true);
  EXPECT_EQ(names(sorted), L"bdac");  // "D" fails: three 'S' none "1" rule with two
}

}  // namespace
