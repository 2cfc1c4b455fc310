// The settings model served by the stand-in, driven through the real management
// client library: what one call writes, the next reads, in the daemon's layouts.
#include <gtest/gtest.h>

#include <stdexcept>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

namespace rarod_standin {
namespace {

using rarod::partaker_type_t;

// Being at namespace scope, this is initialised ahead of the test bodies, so the test machine is
// in place before a test calls the client library.
const auto* const kMachine = ob_test::InstallTestMachine("rarod_standin_settings_tests");

// Members are destroyed in reverse order, so the server goes first, while the model it refers to
// and the settings behind its answers still exist.
struct CServer {
  CRarodModel model;
  CSettingsModel settings;
  CRarodStandin server{model};

  // The cmid functions take no connection argument, so a test constructs its CServer before its
  // first cmid call. The settings are installed before connecting, so the first request already
  // finds them.
  CServer() {
    settings.Install(model);
    std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 30);
  }
};

// The refusal text of a call, or "" when it went through.
template <typename F>
std::string Refusal(F call) {
  // Only std::runtime_error becomes text; an exception outside that family leaves the helper and
  // fails the test. A refusal with an empty text would look like success, so callers compare with
  // a concrete message.
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(StandinSettings, CategoriesTakeTheLowestFreeBitAndLinkToSets) {
  CServer s;
  s.settings.AddCategoryAt({1, L"A", L"", 0x10});
  s.settings.AddCategoryAt({4, L"C", L"", 0x30});
  // Bits 1 and 4 are taken, so B gets 2; with 1, 2 and 4 taken, D then gets 8. The identifier
  // passed in is ignored, as the 77 shows.
  EXPECT_EQ(cmidCreateSmarkerCategory({0, L"B", L"b", 0x20}), 2u);
  EXPECT_EQ(cmidCreateSmarkerCategory({77, L"D", L"d", 0x40}), 8u);
  // The name alone makes a duplicate: the other fields differ from those of the first B.
  EXPECT_EQ(Refusal([] { cmidCreateSmarkerCategory({0, L"B", L"", 0}); }), "Category already exists");

  const std::uint32_t set = cmidCreatePolicySet(L"Strict", L"strict rules");
  // The marker holds level, flags and categories, and -1 leaves a part out: this call links only
  // level 3000, the next only category 2.
  cmidSetSmarkerPolset({}, {3000, 0, -1}, set);
  cmidSetSmarkerPolset({}, {-1, 0, 2}, set);
  // The categories in use are 1, 2, 4 and 8, so 16 names none. The next call has a valid level but
  // an unknown set, and must leave level 1000 unlinked.
  EXPECT_EQ(Refusal([&] { cmidSetSmarkerPolset({}, {-1, 0, 16}, set); }), "Category does not exist");
  EXPECT_EQ(Refusal([&] { cmidSetSmarkerPolset({}, {1000, 0, -1}, 99); }), "Policy set does not exist");

  std::vector<rarod::smarker_info_ext_t> levels, categories;
  cmidEnumSmarkerLevelsExt(&levels);
  cmidEnumSmarkerCategoriesExt(&categories);
  ASSERT_EQ(levels.size(), 5u);
  // The five levels exist without being added, numbered 1000 to 5000. Index 2 gives 3000, the one
  // linked level; the rest report -1.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(levels[i].id, static_cast<std::int32_t>(1000 * (i + 1)));
    EXPECT_EQ(levels[i].policy_set.id, levels[i].id == 3000 ? static_cast<std::int32_t>(set) : -1) << i;
  }
  ASSERT_EQ(categories.size(), 4u);
  // Categories are listed in the order they were added, not by bit: A (1), C (4), B (2), D (8),
  // which puts B at index 2.
  EXPECT_EQ(categories[2].name, L"B");
  EXPECT_EQ(categories[2].policy_set.name, L"Strict");
  EXPECT_EQ(categories[0].policy_set.id, -1);

  // Unlinking with -1; a level's details change, its identifier stays.
  cmidSetSmarkerPolset({}, {3000, 0, -1}, 0xFFFFFFFF);
  cmidUpdateSmarkerLevelDetails({3000, L"Internal", L"inside only", 0x123});
  rarod::smarker_info_t level;
  cmidGetSmarkerLevel(3000, &level);
  EXPECT_EQ(level, (rarod::smarker_info_t{3000, L"Internal", L"inside only", 0x123}));
  EXPECT_EQ(Refusal([] { cmidUpdateSmarkerLevelDetails({3500, L"x", L"", 0}); }), "Level does not exist");
  // Unlinking removes the level's entry instead of storing -1 in it, so nothing is left in the
  // map.
  EXPECT_TRUE(s.settings.State().levelSets.empty());
}

TEST(StandinSettings, PolicySetsKeepGroupsPoliciesAndParameters) {
  CServer s;
  const rarod::policy_info_t ntp{L"ntpd_conf", L"NTP", L"time", true, {{1, L"string", L"server", L"", false, L"ntp1"}}};
  const rarod::policy_info_t dump{L"enable-remote-dump", L"Dump", L"", false, {{2, L"bool", L"on", L"", true, L""}}};
  // Group 101 refers to both policies by name, which is what lets a later change of the policy
  // list affect its members.
  const std::int32_t id =
      s.settings.AddPolicySet(L"Base", L"base", {ntp, dump}, {{101, {{L"ntpd_conf", true, {}}, {L"enable-remote-dump", false, {}}}}});

  rarod::policy_groups_t read;
  cmidGetPolicies(id, &read);
  ASSERT_EQ(read.groups.size(), 1u);
  EXPECT_EQ(read.groups[0].id, 101);
  EXPECT_EQ(read.policies, (std::vector<rarod::policy_info_t>{ntp, dump}));

  // Replacing the list drops the group member of the policy that went.
  cmidSetPolicies({}, id, {ntp});
  cmidGetPolicies(id, &read);
  ASSERT_EQ(read.groups.size(), 1u);
  // The group itself survives with ntpd_conf as its one member, since enable-remote-dump is no
  // longer in the list.
  EXPECT_EQ(read.groups[0].members.size(), 1u);
  EXPECT_EQ(read.policies, std::vector<rarod::policy_info_t>{ntp});

  EXPECT_EQ(Refusal([] { cmidCreatePolicySet(L"Base", L""); }), "Policy set already exists");
  // Updating a set under its own name does not count as a duplicate, unlike creating a second
  // "Base".
  cmidUpdatePolicySet(id, L"Base", L"changed");
  std::vector<rarod::policy_set_t> sets;
  cmidEnumPolicySets(&sets);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].description, L"changed");
  std::vector<rarod::policy_group_info_t> groups;
  cmidEnumPolicyGroups(&groups);
  // This list is not gathered from the stored sets: it ends with 102, while the only set holds
  // just group 101.
  EXPECT_EQ(groups.back().id, 102);
}

TEST(StandinSettings, TheCatalogueIsSetZeroAndWhatANewSetStartsFrom) {
  CServer s;
  rarod::policy_groups_t read;
  EXPECT_EQ(Refusal([&] { cmidGetPolicies(0, &read); }), "Policy set does not exist");  // no catalogue
  // This is a copy, so edits to it reach the model only through SetState. Starting from the
  // current state keeps the parts that are not edited.
  auto state = s.settings.State();
  state.catalogue.policies = {{L"a", L"A", L"", true, {}}, {L"b", L"B", L"", false, {}}};
  state.catalogue.groups = {{1, {{L"a", false, {}}}}, {2, {{L"b", false, {}}}}};
  s.settings.SetState(state);
  cmidGetPolicies(0, &read);
  EXPECT_EQ(read.policies, state.catalogue.policies);
  ASSERT_EQ(read.groups.size(), 2u);

  // A new set takes the groups with every policy off; its group switches follow
  // the policies it is given.
  const std::uint32_t id = cmidCreatePolicySet(L"New", L"");
  cmidGetPolicies(id, &read);
  // Policy a is on in the catalogue, so this shows that the new set does not inherit the switch.
  EXPECT_FALSE(read.policies[0].flag);
  EXPECT_EQ(read.groups.size(), 2u);
  auto policies = read.policies;
  policies[1].flag = true;
  cmidSetPolicies({}, id, policies);
  std::vector<rarod::policy_set_t> sets;
  cmidEnumPolicySets(&sets);
  // The catalogue answers as set 0 but is not listed among the sets.
  ASSERT_EQ(sets.size(), 1u);
  // Only policy b was switched on. It belongs to group 2, so that entry is true, while group 1,
  // holding just a, stays false.
  EXPECT_EQ(sets[0].entries, (std::vector<rarod::policy_entry_t>{{1, false}, {2, true}}));
}

TEST(StandinSettings, MarkersPerKindPrincipalsOptionsRoleAndTheCallLog) {
  CServer s;
  cmidSetObjectSmarkers({}, {L"vm-1", L"vm-2"}, partaker_type_t::VirtualMachine, {2000, 0, 3});
  cmidSetObjectSmarkers({}, {L"alice"}, partaker_type_t::User, {3000, 1, 0});
  // -1 keeps the level and the flags; the categories are replaced.
  cmidSetObjectSmarkers({}, {L"vm-1"}, partaker_type_t::VirtualMachine, {-1, -1, 4});
  std::vector<rarod::partaker_t> vms;
  cmidGetObjectsSmarkers(partaker_type_t::VirtualMachine, &vms);
  // Alice is absent because the query is for one kind. For vm-1 the categories 3 became 4, not the
  // union 7, and the level stayed 2000.
  EXPECT_EQ(vms, (std::vector<rarod::partaker_t>{{L"vm-1", partaker_type_t::VirtualMachine, 2000, 0, 4},
                                                 {L"vm-2", partaker_type_t::VirtualMachine, 2000, 0, 3}}));

  // On a backup server the library refuses before anything is written.
  s.settings.SetHostRole(rarod::host_role_t::BackupServer);
  EXPECT_THROW(cmidSetObjectSmarkers({}, {L"vm-3"}, partaker_type_t::VirtualMachine, {1000, 0, 0}), CObError);
  // The three are vm-1, vm-2 and alice; vm-3 was not stored.
  EXPECT_EQ(s.settings.State().partakers.size(), 3u);
  // The principal calls below ask for the role too, so it is put back first.
  s.settings.SetHostRole(rarod::host_role_t{1});

  s.settings.AddPrincipal({L"alice@R", L"alice@R", L"", 0x86, 0, 0});
  s.settings.SetCurrentPrincipal(L"alice@R");
  EXPECT_EQ(cmidGetCurrentPrincipal(), L"alice@R");
  cmidAddPrincipal({L"bob@R", L"Bob", L"", 0x4, 0, 0}, {}, {});
  EXPECT_EQ(Refusal([] { cmidAddPrincipal({L"bob@R", L"", L"", 0, 0, 0}, {}, {}); }), "Principal already exists");
  // The first SetPrincipalInfo goes through and the second is refused, so bob's roles end as 0x5,
  // not 0x6.
  s.settings.FailCall(rarod::CallId::SetPrincipalInfo, 2, "no rights");
  cmidSetPrincipalInfo({L"bob@R", L"Bob", L"", 0x5, 0, 0});
  EXPECT_EQ(Refusal([] { cmidSetPrincipalInfo({L"bob@R", L"Bob", L"", 0x6, 0, 0}); }), "no rights");
  std::vector<rarod::user_info_t> users;
  cmidEnumPrincipals(L"", false, &users);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].roles, 0x5u);

  cmidSetOptions({{L"ForestProxyList", L"a;b"}, {L"EnableAutoFailover", L"1"}});
  // The stale entry shows that the call replaces the vector's contents instead of appending to
  // them.
  std::vector<rarod::option_t> options{{L"stale", L"x"}};
  cmidGetOptions({L"EnableAutoFailover", L"missing", L"ForestProxyList"}, &options);
  // Options come back in the order asked for, not the order set, and an unknown name is left out
  // instead of returned empty.
  EXPECT_EQ(options, (std::vector<rarod::option_t>{{L"EnableAutoFailover", L"1"}, {L"ForestProxyList", L"a;b"}}));

  const auto kinds = cmidGetPartakerNames();
  ASSERT_EQ(kinds.size(), 7u);
  EXPECT_EQ(kinds[4], (rarod::option_t{L"V", L"Virtual machines"}));

  using rarod::CallId;
  const std::vector<CallId> calls = s.settings.Calls();
  // Refused calls are listed as well, hence two AddPrincipal and two SetPrincipalInfo. The vm-3
  // attempt is absent because the library stopped it before sending, and alice's AddPrincipal
  // because it was made directly on the model.
  const std::vector<CallId> expected{CallId::SetObjectSmarkers, CallId::SetObjectSmarkers, CallId::SetObjectSmarkers,
                                     CallId::GetObjectsSmarkers, CallId::GetCurrentPrincipal,
                                     CallId::AddPrincipal,      CallId::AddPrincipal,       CallId::SetPrincipalInfo,
                                     CallId::SetPrincipalInfo,  CallId::EnumPrincipals,     CallId::SetOptions,
                                     CallId::GetOptions,        CallId::GetPartakerNames};
  // The library asks the role before each marker and principal change.
  std::vector<CallId> withoutRole;
  for (CallId c : calls) {
    if (c != CallId::GetProxyRole) withoutRole.push_back(c);
  }
  EXPECT_EQ(withoutRole, expected);
}

}  // namespace
}  // namespace rarod_standin
