// The policy sets page's model through the real client library against the
// stand-in's settings model: the rows of sets and their switched-on groups with
// the placeholder, a set's properties, removal stopping at a failure.
#include "programs/KelvoAdmin/markers/policy-sets-model.h"

#include <gtest/gtest.h>

#include "commonlib/utf8.h"

#include "programs/KelvoAdmin/markers/testing/markers-standin.h"

namespace {

using rarod_standin::Call;
using rarod_standin::CallId;

// One row flattened to plain values; the defaulted comparison lets a whole list be checked, order
// included, in one EXPECT_EQ.
struct SRow {
  std::wstring text;
  int level;
  int image;
  std::wstring description;
  bool operator==(const SRow&) const = default;
};

std::vector<SRow> Rows(const ob_ctl::CTreeListModel& rows) {
  std::vector<SRow> out;
  for (int row = 0; row < rows.GetCount(); ++row) {
    const ob_ctl::TreeListItem* item = rows.GetItem(row);
    // The "?" keeps a row without any subitem apart from one whose description is empty, as the
    // placeholder's is.
    out.push_back({item->data->text, item->level, item->data->image,
                   item->data->subItems.empty() ? L"?" : item->data->subItems[0]->text});
  }
  return out;
}

TEST(PolicySetsModel, SetRowsFromSwitchedOnGroupsWithThePlaceholder) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  auto state = standin.settings.State();
  // The list order 100, 7, 101, 3 differs from the order of the switches on purpose, so the
  // expected rows show which of the two decides. ShownGroups does not test ids, so 101 has to be
  // dropped before the groups reach the model.
  state.policyGroups = {{100, L"Hundred", L"shown"}, {7, L"Seven", L"s7"}, {101, L"Hidden", L"above 100"},
                        {3, L"Three", L"s3"}};
  standin.settings.SetState(state);
  // Switches: 3 on, 7 off then on (the first decides), 101 on (never shown),
  // 55 on (not a group the server lists), 100 on.
  const std::int32_t a = standin.settings.AddPolicySet(L"A", L"first", {});
  const std::int32_t b = standin.settings.AddPolicySet(L"B", L"second", {});
  state = standin.settings.State();
  state.policySets[0].set.entries = {{3, true}, {7, false}, {7, true}, {101, true}, {55, true}, {100, true}};
  // Group 3 is off and 101 is not loaded, which leaves B without a shown group and brings up the
  // placeholder row.
  state.policySets[1].set.entries = {{3, false}, {101, true}};
  standin.settings.SetState(state);

  markers::CPolicySetsModel model;
  model.Load();
  ob_ctl::CTreeListModel rows;
  model.Fill(rows, L"(no groups)");
  // Groups in the server's order, not the set's.
  EXPECT_EQ(Rows(rows), (std::vector<SRow>{{L"A", 0, 3, L"first"},
                                           {L"Hundred", 1, 2, L"shown"},
                                           {L"Three", 1, 2, L"s3"},
                                           {L"B", 0, 3, L"second"},
                                           {L"(no groups)", 1, 1, L""}}));
  // Stops the test here on null, since the next line dereferences the result.
  ASSERT_NE(markers::CPolicySetsModel::SetOfRow(rows, 0), nullptr);
  EXPECT_EQ(markers::CPolicySetsModel::SetOfRow(rows, 0)->id, a);
  EXPECT_EQ(markers::CPolicySetsModel::SetOfRow(rows, 1), nullptr);
  EXPECT_EQ(markers::CPolicySetsModel::SetOfRow(rows, 3)->id, b);
  EXPECT_EQ(markers::CPolicySetsModel::SetOfRow(rows, 4), nullptr);
  // The list has five rows, 0 to 4, so row 9 checks an index past the end.
  EXPECT_EQ(markers::CPolicySetsModel::SetOfRow(rows, 9), nullptr);
}

TEST(PolicySetsModel, PropertiesSentOnlyWhenChangedAndRemovalStopsAtAFailure) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  const std::int32_t a = standin.settings.AddPolicySet(L"A", L"first", {});
  const std::int32_t b = standin.settings.AddPolicySet(L"B", L"", {});
  const std::int32_t c = standin.settings.AddPolicySet(L"C", L"", {});
  // Marked after the sets are added and before Load, so the log compared at the end begins with
  // Load's two reads.
  standin.mark = standin.model.CallLog().size();
  markers::CPolicySetsModel model;
  model.Load();
  // Equal texts must send nothing: the log below holds a single UpdatePolicySet, the one with
  // "changed".
  EXPECT_FALSE(model.Update(a, L"A", L"first"));
  EXPECT_TRUE(model.Update(a, L"A", L"changed"));
  EXPECT_EQ(model.Sets()[0].description, L"changed");

  // Makes the second removal fail: b goes, c is refused and a is never tried. The log therefore
  // has calls for b and c but none for a.
  standin.settings.FailCall(CallId::RemovePolicySet, 2, "Policy set is in use");
  // Starts at 99 to prove that Remove resets the count; without the reset it would end at 100.
  std::size_t removed = 99;
  EXPECT_THROW(model.Remove({b, c, a}, removed), std::exception);
  EXPECT_EQ(removed, 1u);
  const auto state = standin.settings.State();
  ASSERT_EQ(state.policySets.size(), 2u);
  EXPECT_EQ(state.policySets[0].set.id, a);
  EXPECT_EQ(state.policySets[1].set.id, c);
  EXPECT_EQ(standin.LogSince(),
            (std::vector<rarod_standin::CLoggedCall>{
                Call<CallId::EnumPolicyGroups>(1), Call<CallId::EnumPolicySets>(1),
                Call<CallId::UpdatePolicySet>(1, {static_cast<std::uint32_t>(a), L"A", L"changed"}),
                Call<CallId::RemovePolicySet>(1, {static_cast<std::uint32_t>(b)}),
                Call<CallId::RemovePolicySet>(1, {static_cast<std::uint32_t>(c)})}));
}

TEST(PolicySetProps, OkWhileTheTrimmedNameIsSetAndSomethingDiffers) {
  struct Case {
    const wchar_t* name;
    const wchar_t* description;
    bool ok;
  } cases[] = {
      {L"Base", L"d", false},     // nothing differs
      {L"  Base ", L"d", false},  // the same name once trimmed
      {L"   ", L"other", false},  // a name of blanks
      {L"", L"other", false},
      {L"Base", L"other", true},  // the description alone
      {L"Base2", L"d", true},
      {L"base", L"d", true},      // letter case counts
      {L"Base", L"d ", true},     // the description as typed
  };
  // Every case is compared with the held values "Base" and "d"; the streamed texts tell which one
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(markers::PolicySetPropsChanged(L"Base", L"d", c.name, c.description), c.ok)
        << ToUtf8(c.name) << "|" << ToUtf8(c.description);
  }
  // Only the ends are cut; the blank between a and b stays.
  EXPECT_EQ(markers::TrimBlanks(L" \t a b \n"), L"a b");
}

}  // namespace
