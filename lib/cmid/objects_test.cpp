// Protected object, security marker, policy and VLAN exports against the stand-in.
#include <cerrno>

#include "cmid/testing/export-test-support.h"
#include "platform/base/errors.h"

namespace cmid_test {
namespace {

using namespace rarod;
using std::get;
using std::tuple;

const auto kObjectCases = std::to_array<CPassCase>({
    Pass<CallId::GetProtectedNetworks>("cmidGetProtectedNetworks", [](const auto&) {
      // OutOf passes the address of a value-initialized vector as the last argument and wraps the
      // filled vector in a one-field tuple, the shape of the call's response.
      return OutOf<std::vector<std::wstring>>(cmidGetProtectedNetworks);
    }),
    Pass<CallId::AddProtectedNetwork>("cmidAddProtectedNetwork",
                                      [](const auto& q) { return cmidAddProtectedNetwork(get<0>(q)), tuple<>(); }),
    Pass<CallId::RemoveProtectedNetwork>("cmidRemoveProtectedNetwork",
                                         [](const auto& q) { return cmidRemoveProtectedNetwork(get<0>(q)), tuple<>(); }),
    Pass<CallId::EnumTargets>("cmidEnumTargets",
                              [](const auto& q) { return OutOf<std::vector<target_t>>(cmidEnumTargets, get<0>(q)); }),
    Pass<CallId::GetTargetsCount>("cmidGetTargetsCount", [](const auto&) {
      // Two outputs do not fit OutOf, so the lambda holds them itself. The tuple must list them in
      // the order of the response fields, since Pass compares field by field.
      unsigned int a = 0, b = 0;
      cmidGetTargetsCount(&a, &b);
      return tuple(a, b);
    }),
    Pass<CallId::AddTarget>("cmidAddTarget", [](const auto& q) { return cmidAddTarget(get<0>(q)), tuple<>(); }),
    Pass<CallId::RemoveTargets>("cmidRemoveTargets", [](const auto& q) { return cmidRemoveTargets(get<0>(q)), tuple<>(); }),
    Pass<CallId::ChangeTargetName>("cmidChangeTargetName", [](const auto& q) {
      // The comma operator runs the export first and then yields an empty tuple, the response of a
      // call without outputs. Two empty tuples are equal in any case, so for such rows the
      // request, the call count and the surfaced refusal carry the test.
      return cmidChangeTargetName(get<0>(q), get<1>(q), get<2>(q), get<3>(q)), tuple<>();
    }),
    Pass<CallId::ResetStatistics>("cmidResetStatistics",
                                  [](const auto& q) { return cmidResetStatistics(get<0>(q), get<1>(q)), tuple<>(); }),
    Pass<CallId::GetStatistics>("cmidGetStatistics", [](const auto&) {
      // The variable types follow the export's pointer parameters, a 64-bit value first and an
      // unsigned int second.
      std::uint64_t a = 0;
      unsigned int b = 0;
      cmidGetStatistics(&a, &b);
      return tuple(a, b);
    }),
    Pass<CallId::GetVmsCount>("cmidGetVmsCount", [](const auto&) { return OutOf<unsigned int>(cmidGetVmsCount); }),
    Pass<CallId::GetDbSize>("cmidGetDbSize", [](const auto&) { return tuple(cmidGetDbSize()); }),
    Pass<CallId::GetDbOid>("cmidGetDbOid", [](const auto&) { return tuple(cmidGetDbOid()); }),
    Pass<CallId::GetDbSizeFromFilesystem>("cmidGetDbSizeFromFilesystem",
                                          [](const auto&) { return tuple(cmidGetDbSizeFromFilesystem()); }),
    Pass<CallId::GetPartakerNames>("cmidGetPartakerNames", [](const auto&) { return tuple(cmidGetPartakerNames()); }),
    Pass<CallId::EnumSmarkerLevels>("cmidEnumSmarkerLevels", [](const auto&) {
      return OutOf<std::vector<smarker_info_t>>(cmidEnumSmarkerLevels);
    }),
    Pass<CallId::EnumSmarkerLevelsEx>("cmidEnumSmarkerLevelsEx", [](const auto&) {
      return OutOf<std::vector<smarker_info_t>>(cmidEnumSmarkerLevelsEx);
    }),
    Pass<CallId::EnumSmarkerCategories>("cmidEnumSmarkerCategories", [](const auto&) {
      return OutOf<std::vector<smarker_info_t>>(cmidEnumSmarkerCategories);
    }),
    Pass<CallId::CreateSmarkerCategory>("cmidCreateSmarkerCategory",
                                        [](const auto& q) { return tuple(cmidCreateSmarkerCategory(get<0>(q))); }),
    Pass<CallId::DeleteSmarkerCategory>("cmidDeleteSmarkerCategory",
                                        [](const auto& q) { return cmidDeleteSmarkerCategory(get<0>(q)), tuple<>(); }),
    Pass<CallId::UpdateSmarkerCategory>("cmidUpdateSmarkerCategory",
                                        [](const auto& q) { return cmidUpdateSmarkerCategory(get<0>(q)), tuple<>(); }),
    Pass<CallId::UpdateSmarkerLevelDetails>("cmidUpdateSmarkerLevelDetails",
                                            [](const auto& q) { return cmidUpdateSmarkerLevelDetails(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetSmarkerLevel>("cmidGetSmarkerLevel",
                                  [](const auto& q) { return OutOf<smarker_info_t>(cmidGetSmarkerLevel, get<0>(q)); }),
    Pass<CallId::GetSmarkerCategory>("cmidGetSmarkerCategory", [](const auto& q) {
      return OutOf<smarker_info_t>(cmidGetSmarkerCategory, get<0>(q));
    }),
    Pass<CallId::GetObjectsSmarkers>("cmidGetObjectsSmarkers", [](const auto& q) {
      return OutOf<std::vector<partaker_t>>(cmidGetObjectsSmarkers, get<0>(q));
    }),
    Pass<CallId::GetObjectSmarker>("cmidGetObjectSmarker", [](const auto& q) {
      return OutOf<smarker_t>(cmidGetObjectSmarker, get<0>(q), get<1>(q));
    }),
    Pass<CallId::DeleteObjectSmarker>("cmidDeleteObjectSmarker",
                                      [](const auto& q) { return cmidDeleteObjectSmarker(get<0>(q), get<1>(q)), tuple<>(); }),
    Pass<CallId::GetAllowedSmarkerCombinationsMatrix>("cmidGetAllowedSmarkerCombinationsMatrix", [](const auto&) {
      return OutOf<std::vector<smarker_pair_t>>(cmidGetAllowedSmarkerCombinationsMatrix);
    }),
    Pass<CallId::SetAllowedSmarkerCombinationsMatrix>("cmidSetAllowedSmarkerCombinationsMatrix", [](const auto& q) {
      return cmidSetAllowedSmarkerCombinationsMatrix(get<0>(q)), tuple<>();
    }),
    Pass<CallId::CheckSmarkersConsistency>("cmidCheckSmarkersConsistency", [](const auto& q) {
      return OutOf<std::vector<smarker_conflict_t>>(cmidCheckSmarkersConsistency, get<0>(q), get<1>(q));
    }),
    Pass<CallId::GetSecurityMarkersCount>("cmidGetSecurityMarkersCount", [](const auto&) {
      // The sample gives the two response fields from a seed, so exchanging a and b in the tuple
      // would show up whenever the sampled values differ.
      unsigned int a = 0, b = 0;
      cmidGetSecurityMarkersCount(&a, &b);
      return tuple(a, b);
    }),
    Pass<CallId::EnumSmarkerLevelsExt>("cmidEnumSmarkerLevelsExt", [](const auto&) {
      return OutOf<std::vector<smarker_info_ext_t>>(cmidEnumSmarkerLevelsExt);
    }),
    Pass<CallId::EnumSmarkerCategoriesExt>("cmidEnumSmarkerCategoriesExt", [](const auto&) {
      return OutOf<std::vector<smarker_info_ext_t>>(cmidEnumSmarkerCategoriesExt);
    }),
    Pass<CallId::SetSmarkerPolset>("cmidSetSmarkerPolset", [](const auto& q) {
      return cmidSetSmarkerPolset(get<0>(q), get<1>(q), get<2>(q)), tuple<>();
    }),
    Pass<CallId::EnumPolicySets>("cmidEnumPolicySets",
                                 [](const auto&) { return OutOf<std::vector<policy_set_t>>(cmidEnumPolicySets); }),
    Pass<CallId::CreatePolicySet>("cmidCreatePolicySet",
                                  [](const auto& q) { return tuple(cmidCreatePolicySet(get<0>(q), get<1>(q))); }),
    Pass<CallId::RemovePolicySet>("cmidRemovePolicySet", [](const auto& q) { return cmidRemovePolicySet(get<0>(q)), tuple<>(); }),
    Pass<CallId::UpdatePolicySet>("cmidUpdatePolicySet", [](const auto& q) {
      return cmidUpdatePolicySet(get<0>(q), get<1>(q), get<2>(q)), tuple<>();
    }),
    Pass<CallId::EnumPolicyGroups>("cmidEnumPolicyGroups", [](const auto&) {
      return OutOf<std::vector<policy_group_info_t>>(cmidEnumPolicyGroups);
    }),
    Pass<CallId::SetPolicies>("cmidSetPolicies",
                              [](const auto& q) { return cmidSetPolicies(get<0>(q), get<1>(q), get<2>(q)), tuple<>(); }),
    Pass<CallId::EnumVlanInfos>("cmidEnumVlans (credentials)", [](const auto& q) {
      // One output comes through the pointer and the other as the return value. The response has
      // the list first, so the tuple is built as (v, t), after the call has filled v.
      std::vector<vlan_info_t> v;
      const auto t = cmidEnumVlans(get<0>(q), &v);
      return tuple(v, t);
    }),
    Pass<CallId::EnumVlans>("cmidEnumVlans", [](const auto&) {
      // cmidEnumVlans is called in two forms, with and without credentials, so its bare name would
      // not let OutOf deduce the type of the export. The lambda therefore makes the call itself.
      std::vector<vlan_t> v;
      cmidEnumVlans(&v);
      return tuple(v);
    }),
    Pass<CallId::AddVlan>("cmidAddVlan", [](const auto& q) { return cmidAddVlan(get<0>(q)), tuple<>(); }),
    Pass<CallId::RemoveVlan>("cmidRemoveVlan", [](const auto& q) { return cmidRemoveVlan(get<0>(q)), tuple<>(); }),
    Pass<CallId::RemoveVlans>("cmidRemoveVlans", [](const auto& q) { return cmidRemoveVlans(get<0>(q)), tuple<>(); }),
    Pass<CallId::ChangeVlan>("cmidChangeVlan", [](const auto& q) { return cmidChangeVlan(get<0>(q), get<1>(q)), tuple<>(); }),
});

// Each test gets a new fixture, hence a new model and server, and SetUp points the library's
// process-wide connection at that server before the test body runs.
class CmidObjects : public CStandinTest {
 protected:
  // The count is cumulative over the whole test. Tests that loop read it before and after a call
  // and compare the difference.
  std::size_t Count(CallId id) const { return m_model.CallCount(static_cast<std::int32_t>(id)); }
};

TEST_F(CmidObjects, EveryPassThroughExportCarriesItsArgumentsAndAnswer) { RunPassCases(m_model, kObjectCases); }

// Servers of the virtual infrastructure go with credentials, others alone.
TEST_F(CmidObjects, AddTargetExChoosesTheCallByType) {
  // Each row pairs a target type with the one call it must lead to. The value 3 is given by number
  // and has to take the route without credentials as well.
  const auto cases = std::to_array<std::pair<target_type_t, CallId>>({
      {TARGET_VCENTER, CallId::AddTargetWithCreds},
      {TARGET_ESXI, CallId::AddTargetWithCreds},
      {TARGET_CUSTOM, CallId::AddTarget},
      {static_cast<target_type_t>(3), CallId::AddTarget},
      {TARGET_HYPERV, CallId::AddTarget},
  });
  const creds_t creds{L"vc", L"admin", Password(L"pw")};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The row index seeds the sample, and afterwards only the type is overwritten, so the other
    // fields are whatever the sample filler produced.
    target_t target = Sample<target_t>(static_cast<std::uint32_t>(i));
    target.type = cases[i].first;
    // Both counters are read, as the test must show that one call was made and the other was not.
    // In row 1 the credentials counter already stands at 1 and must go to 2, while the AddTarget
    // counter stays at 0.
    const auto with = Count(CallId::AddTargetWithCreds), alone = Count(CallId::AddTarget);
    cmidAddTargetEx(creds, target);
    const bool withCreds = cases[i].second == CallId::AddTargetWithCreds;
    EXPECT_EQ(Count(CallId::AddTargetWithCreds) - with, withCreds ? 1u : 0u) << "row " << i;
    EXPECT_EQ(Count(CallId::AddTarget) - alone, withCreds ? 0u : 1u) << "row " << i;
    if (withCreds) {
      // Credentials and target are compared together, so a target sent with altered credentials
      // fails too.
      EXPECT_EQ(m_model.LastRequest<CallId::AddTargetWithCreds>(), tuple(creds, target)) << "row " << i;
    } else {
      EXPECT_EQ(get<0>(m_model.LastRequest<CallId::AddTarget>()), target) << "row " << i;
    }
  }
}

// Marker changes ask the server's role first and are refused on the backup server
// without their own call.
TEST_F(CmidObjects, MarkerChangesAreRefusedOnTheBackupServer) {
  const creds_t creds{L"vc", L"admin", Password(L"pw")};
  const smarker_t marker = Sample<smarker_t>(2);
  struct Case {
    const char* name;
    CallId call;
    std::function<void()> run;
  };
  const auto exports = std::to_array<Case>({
      {"cmidSetObjectSmarker", CallId::SetObjectSmarker,
       [&] { cmidSetObjectSmarker(creds, L"vm-1", partaker_type_t{}, marker); }},
      {"cmidSetObjectSmarkers", CallId::SetObjectSmarkers,
       [&] { cmidSetObjectSmarkers(creds, {L"vm-1", L"vm-2"}, partaker_type_t{}, marker); }},
  });
  // Roles are given as numbers and cast, and the expectations below tie the refusal to the number
  // 2 alone.
  const auto roles = std::to_array<std::int32_t>({0, 1, 2, 3});
  for (std::size_t i = 0; i < exports.size(); ++i) {
    for (std::size_t r = 0; r < roles.size(); ++r) {
      m_model.SetResult<CallId::GetProxyRole>({static_cast<host_role_t>(roles[r])});
      const auto asked = Count(CallId::GetProxyRole), changed = Count(exports[i].call);
      // Set only by the CObError handler. An exception of another type is not caught here and
      // fails the test.
      bool refused = false;
      try {
        exports[i].run();
      } catch (const CObError& e) {
        refused = true;
        // Both sides are cast to the same unsigned type so that the comparison does not depend on
        // the signedness of the error constant.
        EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), static_cast<std::uint32_t>(E_FAIL)) << exports[i].name;
        EXPECT_NE(e.What().find("backup server"), std::string::npos) << exports[i].name << " " << e.What();
      }
      EXPECT_EQ(refused, roles[r] == 2) << "row " << i << " " << exports[i].name << " role " << roles[r];
      // The role is asked once per change whether or not the change is refused, so an answer kept
      // from the previous role would fail here.
      EXPECT_EQ(Count(CallId::GetProxyRole) - asked, 1u) << "row " << i << " role " << roles[r];
      // Over the four roles each export sends its change three times: roles 0, 1 and 3 add one
      // each, role 2 adds none.
      EXPECT_EQ(Count(exports[i].call) - changed, roles[r] == 2 ? 0u : 1u) << "row " << i << " role " << roles[r];
    }
  }
  // A refused role question stops the change with the daemon's text.
  m_model.SetRefusal(static_cast<std::int32_t>(CallId::GetProxyRole), 4, "role unknown");
  try {
    // Runs after the loop because the refusal now set for the role question would get in the way
    // of the role answers above.
    exports[0].run();
    ADD_FAILURE() << "refusal not surfaced";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "role unknown");
  }
}

// Members are linked to the first policy of their name; a member without a policy
// is refused with EINVAL after the earlier ones were linked.
TEST_F(CmidObjects, GetPoliciesLinksMembersToPolicies) {
  // Only the name and text_b are set. The text tells apart two policies of the same name for the
  // reader; the checks below compare positions, not texts.
  auto policy = [](const wchar_t* name, const wchar_t* text) {
    policy_info_t p;
    p.name = name;
    p.text_b = text;
    return p;
  };
  // The link starts empty, so a link found in the output was made by cmidGetPolicies and did not
  // come with the answer.
  auto member = [](const wchar_t* name) { return policy_member_t{name, false, std::nullopt}; };
  struct Case {
    policy_groups_t answer;
    // Expected links by group and member: links[g][m] is an index into the answer's policies, or
    // nullopt where no link may exist.
    std::vector<std::vector<std::optional<std::size_t>>> links;
    bool refused;
  };
  // In row 0 the policies are a at 0 and b at 1, so the members b, a become 1, 0. In row 1 the
  // name dup stands at 1 and 2, and the first wins. In row 2 the first a links to 0, then A
  // matches nothing because case counts; linking stops there, and the last a stays unlinked
  // although its policy exists. Row 3 shows that policies without groups are no error.
  const auto cases = std::to_array<Case>({
      {{{{1, {member(L"b"), member(L"a")}}, {2, {member(L"a")}}}, {policy(L"a", L"1"), policy(L"b", L"2")}},
       {{1, 0}, {0}},
       false},
      {{{{1, {member(L"dup")}}}, {policy(L"x", L""), policy(L"dup", L"first"), policy(L"dup", L"second")}}, {{1}}, false},
      {{{{1, {member(L"a"), member(L"A"), member(L"a")}}}, {policy(L"a", L"")}}, {{0, std::nullopt, std::nullopt}}, true},
      {{{}, {policy(L"a", L"")}}, {}, false},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    m_model.SetResult<CallId::GetPolicies>({cases[i].answer});
    // Declared outside the try block so that the output can still be examined after a refusal.
    policy_groups_t out;
    try {
      cmidGetPolicies(9, &out);
      // Reached only when the export returned normally; together with the check in the handler it
      // fails a row for a missing refusal as well as for an unexpected one.
      EXPECT_FALSE(cases[i].refused) << "row " << i;
    } catch (const CObError& e) {
      EXPECT_TRUE(cases[i].refused) << "row " << i << " " << e.What();
      EXPECT_EQ(e.Code(), EINVAL) << "row " << i;
    }
    // Checked for the refused row too: the request has gone out before any linking can fail.
    EXPECT_EQ(get<0>(m_model.LastRequest<CallId::GetPolicies>()), 9u) << "row " << i;
    // The refused row must also deliver its group, so the output has to be filled before the error
    // is thrown. The size assertions here and in the loop keep the indexing of links within
    // bounds.
    ASSERT_EQ(out.groups.size(), cases[i].links.size()) << "row " << i;
    for (std::size_t g = 0; g < out.groups.size(); ++g) {
      ASSERT_EQ(out.groups[g].members.size(), cases[i].links[g].size()) << "row " << i;
      for (std::size_t m = 0; m < cases[i].links[g].size(); ++m) {
        // An empty optional equals only another empty one, so a link to index 0 is not mistaken
        // for a missing link.
        EXPECT_EQ(out.groups[g].members[m].policy, cases[i].links[g][m]) << "row " << i << " group " << g << " member " << m;
      }
    }
  }
}

}  // namespace
}  // namespace cmid_test
