// The policy set wizard's shared logic: its page lists and where Back and Next
// lead, the name rule, and the commit against the stand-in (declined
// credentials, a failed first Finish and the second that updates the set made).
#include "programs/KelvoAdmin/markers/policy-wizard-data.h"

#include <gtest/gtest.h>

#include "programs/KelvoAdmin/markers/policy-list.h"
#include "programs/KelvoAdmin/markers/testing/markers-standin.h"

namespace {

using namespace markers;
using rarod_standin::Call;
using rarod_standin::CallId;

TEST(PolicyWizard, PageListsAndNavigation) {
  EXPECT_EQ(PolicyWzdPages(false), (std::vector<int>{344, 352, 346}));
  EXPECT_EQ(PolicyWzdPages(true), (std::vector<int>{344, 5017, 345, 352, 346}));
  CPolicyWzdData none;
  CPolicyWzdData sets;
  sets.existingSets = {rarod::policy_set_t{1, L"Base", L"", {}}};
  CPolicyWzdData copy = sets;
  copy.SetChoiceFlag(true);
  struct Case {
    const CPolicyWzdData* data;
    int page, next, back;
  } cases[] = {
      {&none, 344, 352, 344}, {&none, 352, 346, 344}, {&none, 346, 346, 352},
      {&sets, 344, 5017, 344}, {&sets, 5017, 352, 344}, {&sets, 352, 346, 5017}, {&sets, 346, 346, 352},
      {&copy, 5017, 345, 344}, {&copy, 345, 346, 5017}, {&copy, 346, 346, 345},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PolicyWzdNext(c.page, *c.data), c.next) << c.page;
    EXPECT_EQ(PolicyWzdBack(c.page, *c.data), c.back) << c.page;
  }
  EXPECT_FALSE(PolicyWzdNameAccepted(L"  \t"));
  EXPECT_TRUE(PolicyWzdNameAccepted(L" a"));
  // The choice page's data: copying clears the chosen groups, a new set has no source.
  CPolicyWzdData chosen;
  chosen.selectedGroups = {1, 2};
  chosen.ClearChosenIds();
  chosen.SetPolicySetId(0);
  EXPECT_TRUE(chosen.selectedGroups.empty());
  EXPECT_EQ(chosen.sourceSetId, 0u);
  EXPECT_EQ(chosen.CentredFlag(), &chosen.centred);
}

TEST(PolicyWizard, CommitDeclinedFailedThenUpdatedNotCreatedTwice) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  CPolicyListController list([](unsigned id) { return std::to_wstring(id); });
  list.Data().policies = {rarod::policy_info_t{L"ssh", L"Remote shell", L"", true, {}}};
  list.Data().groups = {rarod::policy_group_t{1, {rarod::policy_member_t{L"ssh", true, 0}}}};
  CPolicyWzdData data;
  data.name = L" Web";
  data.description = L"web servers";
  const rarod::creds_t creds(L"vc", L"admin", rarod::Password(L"pw"));

  EXPECT_EQ(CommitPolicySet(data, list, [] { return std::optional<rarod::creds_t>(); }), PolicyWzdFinish::Declined);
  EXPECT_EQ(data.createdId, 0u);

  standin.settings.FailCall(CallId::SetPolicies, 1, "The values were refused");
  EXPECT_THROW(CommitPolicySet(data, list, [&] { return std::optional<rarod::creds_t>(creds); }), std::exception);
  const std::uint32_t made = data.createdId;
  ASSERT_NE(made, 0u);
  EXPECT_EQ(data.sourceSetId, 0u);

  data.name = L"Web 2";  // back on the name page, then Finish again
  EXPECT_EQ(CommitPolicySet(data, list, [&] { return std::optional<rarod::creds_t>(creds); }), PolicyWzdFinish::Done);
  EXPECT_EQ(data.sourceSetId, made);
  EXPECT_EQ(data.groupSummary, (std::vector<std::pair<std::uint32_t, bool>>{{1, true}}));
  const auto state = standin.settings.State();
  ASSERT_EQ(state.policySets.size(), 1u);
  EXPECT_EQ(state.policySets[0].set.name, L"Web 2");
  EXPECT_EQ(state.policySets[0].policies, list.Data().policies);
  using SetPolicies = rarod::CallTraits<CallId::SetPolicies>::Request;
  EXPECT_EQ(standin.LogSince(),
            (std::vector<rarod_standin::CLoggedCall>{
                Call<CallId::CreatePolicySet>(1, {L" Web", L"web servers"}),
                Call<CallId::SetPolicies>(1, SetPolicies{creds, made, list.Data().policies}),
                Call<CallId::UpdatePolicySet>(1, {made, L"Web 2", L"web servers"}),
                Call<CallId::SetPolicies>(1, SetPolicies{creds, made, list.Data().policies})}));
}

}  // namespace
