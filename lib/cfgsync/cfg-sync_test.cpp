// The synchronisation against daemon stand-ins through the real management client
// library: a source and a target in this process, each with its own port and
// settings model; what a write did is read back from both.
#include "cfgsync/cfg-sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "cfgsync/cfg-access.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "commonlib/testing/log-lines.h"
#include "commonlib/testing/test-machine.h"
#include "platform/base/errors.h"
#include "rpccs/testing/capture-log.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

namespace cfgsync {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SyncResult. The fields are printed in declaration order, which lets a failure message be
// compared with the initialisers in the tables.
void PrintTo(const SyncResult& r, std::ostream* out) {
  *out << "{" << r.outcome << ", " << r.scope << ", " << r.kind << ", \"" << ToUtf8(r.object) << "\", " << r.detail
       << ", \"" << ToUtf8(r.error) << "\"}";
}

namespace {

using rarod::CallId;
using rarod::partaker_type_t;
using rarod_standin::CRarodModel;
using rarod_standin::CRarodStandin;
using rarod_standin::CSettingsModel;

// Runs during static initialisation, so the test machine is in place before the first test starts.
const auto* const kMachine = ob_test::InstallTestMachine("cfgsync_tests");

constexpr auto kVm = partaker_type_t::VirtualMachine;
constexpr auto kUser = partaker_type_t::User;
// In a Failed line the detail field holds the error code, and that field is signed, hence the
// casts. This one goes with a plain runtime_error, such as a refusal by the server; kFail below is
// the code of a CObError.
constexpr std::int32_t kUnexpected = static_cast<std::int32_t>(0x8000FFFF);
constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005);

// A daemon with the settings model; Open() makes it the process's connection.
struct CServer {
  CRarodModel model;
  CSettingsModel settings;
  CRarodStandin standin{model};

  CServer() {
    settings.Install(model);
    // The administrator takes index 0, so a principal seeded by a test is found at index 1. Its
    // roles 0x82 hold both bits that the rights rule looks at, so by default the current user
    // lacks nothing.
    settings.AddPrincipal({L"admin@R", L"admin@R", L"", 0x82, 0, 0});
    settings.SetCurrentPrincipal(L"admin@R");
  }
  void Open() {
    std::wstring host = L"127.0.0.1", port = std::to_wstring(standin.Port());
    cmidConnectToRarod(host, port, 30);
    // Drops whatever connecting caused, so that later checks see only the calls of the
    // synchronisation itself.
    settings.ClearCalls();
  }
  // Looks at the calls since the last ClearCalls, which Open makes too.
  bool Called(CallId id) const {
    const auto calls = settings.Calls();
    return std::find(calls.begin(), calls.end(), id) != calls.end();
  }
};

// One writer's case: the target before, the bundle, overwrite, then the lines and
// the target after.
struct CWriteCase {
  const char* what;
  // Runs before the connection is opened, so injected failures and seeded objects are in place for
  // the first call of the write. It may be null, like check.
  std::function<void(CServer&)> seed;
  CfgSettings bundle;
  bool overwrite;
  std::vector<SyncResult> lines;
  std::function<void(CServer&, const char*)> check;
};

// Gives every case its own server and its own CfgSync, so neither target state nor a learnt
// category map leaks from one row to the next. Open must come before the CfgSync, which takes over
// the connection that is open at that moment. The CfgSync is declared after the server and so is
// destroyed first.
void RunWriteCases(const std::vector<CWriteCase>& cases) {
  for (const CWriteCase& c : cases) {
    CServer target;
    if (c.seed) c.seed(target);
    target.Open();
    CfgSync sync(CfgSync::UseOpenConnection{});
    EXPECT_EQ(sync.Set(c.bundle, c.overwrite), c.lines) << c.what;
    if (c.check) c.check(target, c.what);
  }
}

// Role bit 0x4 marks a directory principal, the sort that is synchronised; the tests use 0x1 for a
// principal that is not one.
rarod::user_info_t User(const wchar_t* name, const wchar_t* shown, std::uint32_t roles) {
  return {name, shown, L"", roles, 0, 0};
}

TEST(CfgSyncWriters, Principals) {
  const auto directory = User(L"ad1@R", L"AD One", 0x4);
  const auto root = User(L"root@R", L"Root", 0x4);
  // An expected line reads outcome, scope, kind, object, detail, error. {Existing, 1, 11, L"AD
  // One", 2, L""} says that a principal (11) among the directory accounts (1) was there already
  // and was updated (2). The object is the shown name, not the account name ad1@R by which
  // namesakes are found.
  std::vector<CWriteCase> cases{
      {"a namesake that is no directory principal is existing, skipped",
       [](CServer& t) { t.settings.AddPrincipal(User(L"ad1@R", L"local", 0x1)); },
       {.principals = {directory}}, false,
       {{Existing, 1, 11, L"AD One", 0, L""}},
       [](CServer& t, const char* what) {
         // Index 1, because the administrator is at 0. The roles still being 0x1 shows that the
         // source's 0x4 was not merged in.
         EXPECT_EQ(t.settings.State().principals[1].roles, 0x1u) << what;
         EXPECT_FALSE(t.Called(CallId::SetPrincipalInfo) || t.Called(CallId::AddPrincipal)) << what;
       }},
      {"... and re-sent with overwrite",
       [](CServer& t) { t.settings.AddPrincipal(User(L"ad1@R", L"local", 0x1)); },
       {.principals = {directory}}, true,
       {{Existing, 1, 11, L"AD One", 2, L""}},
       [&](CServer& t, const char* what) { EXPECT_EQ(t.settings.State().principals[1], directory) << what; }},
      {"two sources of one new name: the second is refused", nullptr,
       {.principals = {directory, User(L"ad1@R", L"AD Again", 0x4)}}, false,
       {{Done, 1, 11, L"AD One", 0, L""}, {Failed, 1, 11, L"AD Again", kUnexpected, L"Principal already exists"}},
       [&](CServer& t, const char* what) { EXPECT_EQ(t.settings.State().principals.size(), 2u) << what; }},
      {"a refusal over a root administrator is explained by rights",
       [](CServer& t) {
         // The target's 0x6 contains the root bit 0x2 and the source's 0x4 has neither bit of
         // 0x82, so the rights rule applies. The line then carries 0x80070005 and the rights text
         // in place of "denied".
         t.settings.AddPrincipal(User(L"root@R", L"Root", 0x6));
         t.settings.FailCall(CallId::SetPrincipalInfo, 1, "denied");
       },
       {.principals = {root}}, true,
       {{Failed, 1, 11, L"Root", static_cast<std::int32_t>(0x80070005),
         L"Root administrator rights are required for assignment of privileges to Root."}},
       nullptr},
      {"a refusal the rights do not explain keeps the server's text",
       [](CServer& t) {
         // The same refusal, but the target principal has only 0x4 and the current user has 0x82.
         // No rule applies, so the server's own text stays.
         t.settings.AddPrincipal(User(L"root@R", L"Root", 0x4));
         t.settings.FailCall(CallId::SetPrincipalInfo, 1, "denied");
       },
       {.principals = {root}}, true, {{Failed, 1, 11, L"Root", kUnexpected, L"denied"}}, nullptr},
      {"an explanation that cannot be had keeps the refusal and the writer goes on",
       [](CServer& t) {
         // No record exists for this name, so looking up the current user's rights fails in its
         // turn. That second failure must not replace the refusal, nor keep the next principal
         // from being added.
         t.settings.SetCurrentPrincipal(L"ghost@R");
         t.settings.AddPrincipal(User(L"root@R", L"Root", 0x6));
         t.settings.FailCall(CallId::SetPrincipalInfo, 1, "denied");
       },
       {.principals = {root, directory}}, true,
       {{Failed, 1, 11, L"Root", kUnexpected, L"denied"}, {Done, 1, 11, L"AD One", 0, L""}}, nullptr},
      {"the target's principals cannot be read",
       [](CServer& t) { t.settings.FailCall(CallId::EnumPrincipals, 1, "busy"); },
       {.principals = {directory}}, true, {{Failed, 1, 10, L"", kUnexpected, L"busy"}}, nullptr},
  };
  RunWriteCases(cases);
}

// A lost connection is no refusal: its own code and text, never the rights text.
TEST(CfgSyncWriters, LostConnectionIsNotExplainedByRights) {
  CServer target;
  // The roles are those of the case that rights do explain, 0x6 against 0x4, so the kind of error
  // alone makes the difference here.
  target.settings.AddPrincipal(User(L"root@R", L"Root", 0x6));
  target.model.SetRawHandler(static_cast<std::int32_t>(CallId::SetPrincipalInfo),
                             [](const rarod::Bytes&) { return rarod_standin::CAnswer{{}, true}; });
  target.Open();
  CfgSync sync(CfgSync::UseOpenConnection{});
  const auto lines = sync.Set({.principals = {User(L"root@R", L"Root", 0x4)}}, true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].outcome, Failed);
  // The exact transport code is left open; what matters is that it is not the access code that
  // goes with the rights text.
  EXPECT_NE(lines[0].detail, static_cast<std::int32_t>(0x80070005));
  EXPECT_EQ(lines[0].error.find(L"Root administrator"), std::wstring::npos);
  EXPECT_FALSE(lines[0].error.empty());
}

TEST(CfgSyncWriters, CategoriesAndLevels) {
  const rarod::smarker_info_t red{1, L"Red", L"red things", 0xFF0000};
  const rarod::smarker_info_t blue{2, L"Blue", L"blue things", 0x0000FF};
  // The fresh state has five levels. The changed copy renames the third and adds 3500, an
  // identifier the target lacks, so one bundle covers both a known and an unknown level.
  const auto levels = CSettingsModel::FreshState().levels;
  auto changedLevels = levels;
  changedLevels[2].name = L"Internal";
  changedLevels.push_back({3500, L"Between", L"", 0});
  // Categories are matched by exact name, then compared by identifier and colour. Levels are
  // matched by identifier: "Internal" is reported as existing although the target has another name
  // there. In a Failed line the 2 is an error code, not the detail Updated.
  std::vector<CWriteCase> cases{
      {"names differing in case are different categories",
       [](CServer& t) { t.settings.AddCategoryAt({1, L"red", L"", 0xFF0000}); },
       {.categories = {red}}, false, {{Done, 2, 2, L"Red", 0, L""}},
       [](CServer& t, const char* what) {
         const auto c = t.settings.State().categories;
         ASSERT_EQ(c.size(), 2u) << what;
         // The source's Red has identifier 1, which "red" occupies here, so the new category gets
         // 2. This is why bitsets need the category map.
         EXPECT_EQ(c[1], (rarod::smarker_info_t{2, L"Red", L"red things", 0xFF0000})) << what;
       }},
      {"same identifier and colour, another description: unchanged even with overwrite",
       [](CServer& t) { t.settings.AddCategoryAt({1, L"Red", L"other", 0xFF0000}); },
       {.categories = {red}}, true, {{Existing, 2, 2, L"Red", 1, L""}},
       [](CServer& t, const char* what) {
         // The description takes no part in the comparison: identifier 1 and the colour agree, so
         // the detail is 1 and no update is sent, even though the texts differ.
         EXPECT_EQ(t.settings.State().categories[0].description, L"other") << what;
         EXPECT_FALSE(t.Called(CallId::UpdateSmarkerCategory)) << what;
       }},
      {"swapped identifiers: mapped and kept",
       [](CServer& t) {
         // The names are found under each other's identifiers, so Red goes from 1 to 2 and Blue
         // from 2 to 1. The identifiers differ, so the detail is 0 and not 1.
         t.settings.AddCategoryAt({1, L"Blue", L"", 0x0000FF});
         t.settings.AddCategoryAt({2, L"Red", L"", 0xFF0000});
       },
       {.categories = {red, blue}}, false, {{Existing, 2, 2, L"Red", 0, L""}, {Existing, 2, 2, L"Blue", 0, L""}},
       nullptr},
      {"another colour with overwrite: the target's identifier gets the source's details",
       [](CServer& t) { t.settings.AddCategoryAt({4, L"Red", L"", 0x00FF00}); },
       {.categories = {red}}, true, {{Existing, 2, 2, L"Red", 2, L""}},
       [](CServer& t, const char* what) {
         // The identifier remains the target's 4, because markers there may already use that bit;
         // name, description and colour are the source's.
         EXPECT_EQ(t.settings.State().categories[0], (rarod::smarker_info_t{4, L"Red", L"red things", 0xFF0000}))
             << what;
       }},
      {"a failed creation is one line, the next category is handled",
       [](CServer& t) { t.settings.FailCall(CallId::CreateSmarkerCategory, 1, "no room"); },
       {.categories = {red, blue}}, false,
       {{Failed, 2, 2, L"Red", kUnexpected, L"no room"}, {Done, 2, 2, L"Blue", 0, L""}}, nullptr},
      {"levels kept without overwrite, nothing written", nullptr, {.levels = changedLevels}, false,
       {{Existing, 2, 4, L"Unclassified", 0, L""},
        {Existing, 2, 4, L"Restricted", 0, L""},
        {Existing, 2, 4, L"Internal", 0, L""},
        {Existing, 2, 4, L"Secret", 0, L""},
        {Existing, 2, 4, L"Top secret", 0, L""},
        {Failed, 2, 4, L"Between", 2, L"Level does not exists"}},
       [](CServer& t, const char* what) {
         EXPECT_FALSE(t.Called(CallId::UpdateSmarkerLevelDetails)) << what;
         EXPECT_EQ(t.settings.State().levels.size(), 5u) << what;
       }},
      {"levels written with overwrite, a missing one never created", nullptr, {.levels = changedLevels}, true,
       {{Existing, 2, 4, L"Unclassified", 2, L""},
        {Existing, 2, 4, L"Restricted", 2, L""},
        {Existing, 2, 4, L"Internal", 2, L""},
        {Existing, 2, 4, L"Secret", 2, L""},
        {Existing, 2, 4, L"Top secret", 2, L""},
        {Failed, 2, 4, L"Between", 2, L"Level does not exists"}},
       [](CServer& t, const char* what) {
         // The level's identifier decides which record is renamed. The count of five shows that
         // 3500 was not added.
         EXPECT_EQ(t.settings.State().levels[2].name, L"Internal") << what;
         EXPECT_EQ(t.settings.State().levels.size(), 5u) << what;
       }},
  };
  RunWriteCases(cases);
}

// Carries one option with values of its own, so comparing two policies also covers what is nested
// in them.
rarod::policy_info_t Policy(const wchar_t* name, bool on) {
  return {name, L"", L"", on, {{1, L"string", L"value", L"", true, L"x"}}};
}

TEST(CfgSyncWriters, PolicySets) {
  // In the state a read would deliver: ntpd_conf is one of the policies that are switched off on
  // the way, so it is off here. The links name a level and a category by the source's identifiers,
  // 3000 and 1.
  const PolicySetEntry base{{7, L"Base", L"base set", {}},
                            {Policy(L"ntpd_conf", false), Policy(L"custom", true)},
                            {{3000, L"Secret", L"", -1}, {1, L"Red", L"", 0xFF0000}}};
  // Has no policies and is linked to a category the target lacks. Such a link is dropped without a
  // line, so only the set itself is reported.
  const PolicySetEntry empty{{8, L"Empty", L"", {}}, {}, {{9, L"Missing", L"", 0x10}}};
  // Red is 2 here and 1 in the bundle, so a link made by identifier instead of by name would miss
  // it.
  const auto seedRed = [](CServer& t) { t.settings.AddCategoryAt({2, L"Red", L"", 0xFF0000}); };
  std::vector<CWriteCase> cases{
      {"a new set: created, policies written, linked to the level and to the category by name", seedRed,
       {.policies = {base, empty}}, false,
       {{Done, 4, 8, L"Base", 0, L""},
        {Done, 4, 9, L"level 'Secret' (3000)", 0, L""},
        {Done, 4, 9, L"category 'Red'", 0, L""},
        {Done, 4, 8, L"Empty", 0, L""}},
       [&](CServer& t, const char* what) {
         const auto s = t.settings.State();
         ASSERT_EQ(s.policySets.size(), 2u) << what;
         EXPECT_EQ(s.policySets[0].policies, base.policies) << what;
         EXPECT_TRUE(s.policySets[1].policies.empty()) << what;
         // The set's identifier is read back instead of being taken from the bundle, because the
         // target numbers its own sets; the source's 7 means nothing here.
         EXPECT_EQ(s.levelSets.at(3000), s.policySets[0].set.id) << what;
         EXPECT_EQ(s.categorySets.at(2), s.policySets[0].set.id) << what;
       }},
      {"names differing in case: the source's set is created",
       [](CServer& t) { t.settings.AddPolicySet(L"base", L"base set", {}); }, {.policies = {base}}, false,
       {{Done, 4, 8, L"Base", 0, L""}, {Done, 4, 9, L"level 'Secret' (3000)", 0, L""}},
       [](CServer& t, const char* what) { EXPECT_EQ(t.settings.State().policySets.size(), 2u) << what; }},
      {"an existing set without overwrite is left alone, no line",
       [](CServer& t) { t.settings.AddPolicySet(L"Base", L"old", {Policy(L"custom", false)}); },
       {.policies = {base}}, false, {},
       [](CServer& t, const char* what) {
         // One policy is the old "custom"; had the bundle been written there would be two. The
         // links of a set that is left alone are skipped as well.
         EXPECT_EQ(t.settings.State().policySets[0].policies.size(), 1u) << what;
         EXPECT_FALSE(t.Called(CallId::SetPolicies) || t.Called(CallId::SetSmarkerPolset)) << what;
       }},
      {"the same description with overwrite: no update, policies and links written",
       [](CServer& t) {
         // Base is added first and gets identifier 1, and "Other" gets the next. The level starts
         // out linked to "Other", so finding 1 afterwards proves that overwrite moved the link.
         t.settings.AddPolicySet(L"Base", L"base set", {});
         const std::int32_t other = t.settings.AddPolicySet(L"Other", L"", {});
         t.settings.LinkLevel(3000, other);
       },
       {.policies = {base}}, true,
       {{Done, 4, 8, L"Base", 0, L""}, {Done, 4, 9, L"level 'Secret' (3000)", 0, L""}},
       [](CServer& t, const char* what) {
         EXPECT_FALSE(t.Called(CallId::UpdatePolicySet)) << what;
         EXPECT_EQ(t.settings.State().levelSets.at(3000), 1) << what;
       }},
      {"a level already linked is kept without overwrite",
       [](CServer& t) {
         t.settings.AddCategoryAt({2, L"Red", L"", 0xFF0000});
         // Here "Other" is the first set and has identifier 1, so finding 1 afterwards means that
         // the old link was kept, although Base was created in the same run.
         t.settings.LinkLevel(3000, t.settings.AddPolicySet(L"Other", L"", {}));
         t.settings.LinkCategory(2, 1);
       },
       {.policies = {base}}, false,
       {{Done, 4, 8, L"Base", 0, L""}, {Existing, 2, 9, L"level 'Secret' (3000)", 0, L""},
        {Existing, 2, 9, L"category 'Red'", 0, L""}},
       [](CServer& t, const char* what) { EXPECT_EQ(t.settings.State().levelSets.at(3000), 1) << what; }},
      {"the policies of a set refused: no link of that set", [](CServer& t) {
         // The failure hits Base, whose links must then not be made: a marker would otherwise
         // point to a set without its policies. The set after it is still handled.
         t.settings.FailCall(CallId::SetPolicies, 1, "bad policy");
       },
       {.policies = {base, empty}}, false,
       {{Failed, 4, 8, L"Base", kUnexpected, L"bad policy"}, {Done, 4, 8, L"Empty", 0, L""}},
       [](CServer& t, const char* what) { EXPECT_TRUE(t.settings.State().levelSets.empty()) << what; }},
      {"the target's sets cannot be read",
       [](CServer& t) { t.settings.FailCall(CallId::EnumPolicySets, 1, "busy"); }, {.policies = {base}}, true,
       {{Failed, 4, 6, L"", kUnexpected, L"busy"}}, nullptr},
      {"the target's levels cannot be read: one line, nothing written",
       [](CServer& t) { t.settings.FailCall(CallId::EnumSmarkerLevelsExt, 1, "busy"); }, {.policies = {base}},
       true, {{Failed, 4, 3, L"", kUnexpected, L"busy"}},
       [](CServer& t, const char* what) { EXPECT_TRUE(t.settings.State().policySets.empty()) << what; }},
  };
  RunWriteCases(cases);
}

TEST(CfgSyncWriters, MarkersOfObjects) {
  // Objects are told apart by exact name and type together. "vm-new" is on the target only as a
  // hypervisor and "VM-NEW" differs in case, so both count as new machines.
  const std::vector<rarod::partaker_t> source{
      {L"vm-listed", kVm, 2000, 0, 1},
      {L"vm-new", kVm, 3000, 1, 0},
      {L"VM-NEW", kVm, 4000, 0, 0},
      {L"old-user", kUser, 2000, 0, 0},
  };
  const auto seed = [](CServer& t) {
    t.settings.SetPartaker({L"vm-listed", kVm, 5000, 0, 0});
    t.settings.SetPartaker({L"vm-new", partaker_type_t::Hypervisor, 5000, 0, 0});
  };
  std::vector<CWriteCase> cases{
      {"without overwrite: listed machines and old users skipped, new machines written", seed,
       {.partakers = source}, false,
       {{Done, 2, 5, L"vm-new", 0, L""}, {Done, 2, 5, L"VM-NEW", 0, L""}},
       [](CServer& t, const char* what) {
         const auto p = t.settings.State().partakers;
         // Two seeded objects and two new machines make four. "old-user" is missing because a user
         // gets a marker without overwrite only if the same run added the principal.
         ASSERT_EQ(p.size(), 4u) << what;
         EXPECT_EQ(p[0], (rarod::partaker_t{L"vm-listed", kVm, 5000, 0, 0})) << what;
         EXPECT_EQ(p[2], (rarod::partaker_t{L"vm-new", kVm, 3000, 1, 0})) << what;
       }},
      {"with overwrite every object is written", seed, {.partakers = source}, true,
       {{Done, 2, 5, L"vm-listed", 0, L""},
        {Done, 2, 5, L"vm-new", 0, L""},
        {Done, 2, 5, L"VM-NEW", 0, L""},
        {Done, 2, 5, L"old-user", 0, L""}},
       [](CServer& t, const char* what) {
         // The bundle has no categories, so the category map is empty and bitset 1 arrives
         // unchanged. Overwrite also lifts the rule about users, which is why "old-user" has a
         // line here.
         EXPECT_EQ(t.settings.State().partakers[0], (rarod::partaker_t{L"vm-listed", kVm, 2000, 0, 1})) << what;
       }},
      {"on a backup server every object fails",
       [](CServer& t) { t.settings.SetHostRole(rarod::host_role_t::BackupServer); },
       {.partakers = {source[1]}}, false,
       {{Failed, 2, 5, L"vm-new", kFail,
         L"The change is refused: this server is the backup server of a cluster pair. Make it on the master "
         L"server."}},
       [](CServer& t, const char* what) { EXPECT_TRUE(t.settings.State().partakers.empty()) << what; }},
      {"the target's machines cannot be read: one line",
       [](CServer& t) { t.settings.FailCall(CallId::GetObjectsSmarkers, 1, "busy"); }, {.partakers = source}, true,
       {{Failed, 2, 5, L"", kUnexpected, L"busy"}}, nullptr},
  };
  RunWriteCases(cases);
}

// Users get markers only when this run added them; bitsets go through the
// category map, and a marker that would lose a category is not written.
TEST(CfgSyncWriters, MarkersFollowAddedUsersAndTheCategoryMap) {
  CServer target;
  // Present before the run, so the write finds this principal instead of adding it, and its marker
  // is skipped later.
  target.settings.AddPrincipal(User(L"old@R", L"Old", 0x4));
  // With Red and Blue the other way round than in the bundle, the map becomes 1→2 and 2→1.
  target.settings.AddCategoryAt({1, L"Blue", L"", 0xFF});
  target.settings.AddCategoryAt({2, L"Red", L"", 0xFF0000});
  // Red and Blue exist, so the first creation asked for is that of Green. Its failure maps 4 to 0
  // and records the name that the Failed line quotes.
  target.settings.FailCall(CallId::CreateSmarkerCategory, 1, "no room");
  target.Open();
  const CfgSettings bundle{
      .principals = {User(L"old@R", L"Old", 0x4), User(L"new@R", L"New", 0x4)},
      .categories = {{1, L"Red", L"", 0xFF0000}, {2, L"Blue", L"", 0xFF}, {4, L"Green", L"", 0xFF00}},
      .partakers = {{L"old@R", kUser, 2000, 0, 1},
                    {L"new@R", kUser, 2000, 0, 1},
                    {L"vm-both", kVm, 3000, 0, 3},
                    {L"vm-zero", kVm, 1000, 0, 0},
                    {L"vm-green", kVm, 1000, 0, 5}},
  };
  auto log = ob_test::CCaptureLog::Install();
  CfgSync sync(CfgSync::UseOpenConnection{});
  const auto lines = sync.Set(bundle, false);
  // The five objects give four lines: old@R is skipped with nothing but a log record, checked
  // below.
  const std::vector<SyncResult> markerLines(lines.end() - 4, lines.end());
  const std::wstring lost =
      L"Category \"Green\" could not be created on the target; the security marker was not assigned";
  EXPECT_EQ(markerLines, (std::vector<SyncResult>{{Done, 2, 5, L"new@R", 0, L""},
                                                  {Done, 2, 5, L"vm-both", 0, L""},
                                                  {Done, 2, 5, L"vm-zero", 0, L""},
                                                  {Failed, 2, 5, L"vm-green", kFail, lost}}));
  const auto p = target.settings.State().partakers;
  // vm-green is the one left out besides old@R. Its bitset 5 is Red and Green; writing the
  // translated 2 would silently mark the machine with fewer categories than on the source.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (rarod::partaker_t{L"new@R", kUser, 2000, 0, 2}));  // Red is 2 on the target
  EXPECT_EQ(p[1], (rarod::partaker_t{L"vm-both", kVm, 3000, 0, 3}));
  EXPECT_EQ(p[2], (rarod::partaker_t{L"vm-zero", kVm, 1000, 0, 0}));
  // The two are new@R, 1 to 2, and vm-both, 3 to 3. vm-green gives no such line either, so a lost
  // category is noticed before the bitset is translated.
  EXPECT_EQ(log->Count("remapped"), 2) << "bitset 0 is not translated";
  EXPECT_EQ(log->Count("Security marker assigning skipped due to old@R (U) already exists"), 1);
  EXPECT_EQ(log->Count("Security marker level: 2000, category bitset: 2 has been assigned to new@R (U)"), 1);
}

// ---- The facade

CServer& SeededSource(CServer& source) {
  source.settings.AddPrincipal(User(L"ad@R", L"AD", 0x4));
  source.settings.AddPrincipal(User(L"local@R", L"Local", 0x1));
  source.settings.AddCategory(L"Red", L"red", 0xFF0000);
  source.settings.AddCategory(L"Blue", L"blue", 0xFF);
  // ntpd_conf is switched on here on purpose, so that a test can see the reader deliver it
  // switched off.
  const std::int32_t set =
      source.settings.AddPolicySet(L"Base", L"base", {Policy(L"ntpd_conf", true), Policy(L"custom", true)});
  source.settings.AddPolicySet(L"Second", L"", {});
  source.settings.LinkLevel(2000, set);
  source.settings.LinkCategory(2, set);
  source.settings.SetPartaker({L"vm-1", kVm, 2000, 0, 3});
  source.settings.SetPartaker({L"ad@R", kUser, 3000, 0, 2});
  source.settings.SetPartaker({L"host-1", partaker_type_t::Hypervisor, 1000, 0, 0});
  return source;
}

TEST(CfgSyncFacade, GetReadsTheKindsOfTheMask) {
  CServer source;
  SeededSource(source);
  source.Open();
  using C = CallId;
  const std::vector<C> principals{C::EnumPrincipals};
  // GetObjectsSmarkers appears twice, as machines and users are asked for separately. GetPolicies
  // appears twice below because the source has two policy sets.
  const std::vector<C> markers{C::EnumSmarkerCategories, C::EnumSmarkerLevels, C::GetObjectsSmarkers,
                               C::GetObjectsSmarkers};
  const std::vector<C> policies{C::EnumPolicySets, C::GetPolicies, C::GetPolicies, C::EnumSmarkerLevelsExt,
                                C::EnumSmarkerCategoriesExt};
  // The order principals, markers, policy sets is that of the reader; the lists are compared as
  // sequences, so a changed order fails here.
  std::vector<C> all = principals;
  all.insert(all.end(), markers.begin(), markers.end());
  all.insert(all.end(), policies.begin(), policies.end());
  const std::pair<unsigned, std::vector<C>> cases[] = {
      {0, {}}, {1, principals}, {2, markers}, {4, policies}, {7, all}};
  CfgSync sync(CfgSync::UseOpenConnection{});
  for (const auto& [mask, calls] : cases) {
    source.settings.ClearCalls();
    const CfgSettings got = sync.Get(mask);
    EXPECT_EQ(source.settings.Calls(), calls) << "mask " << mask;
    // One of three: the administrator (0x82) and the local principal (0x1) lack the directory bit
    // 0x4.
    EXPECT_EQ(got.principals.size(), (mask & 1) ? 1u : 0u) << "mask " << mask;
    EXPECT_EQ(got.categories.size(), (mask & 2) ? 2u : 0u) << "mask " << mask;
    EXPECT_EQ(got.levels.size(), (mask & 2) ? 5u : 0u) << "mask " << mask;
    // Two of the three seeded objects; the hypervisor's marker is not read.
    EXPECT_EQ(got.partakers.size(), (mask & 2) ? 2u : 0u) << "mask " << mask;
    EXPECT_EQ(got.policies.size(), (mask & 4) ? 2u : 0u) << "mask " << mask;
  }
  const CfgSettings got = sync.Get(7);
  EXPECT_EQ(got.partakers[0].object, L"vm-1") << "machines first";
  EXPECT_FALSE(got.policies[0].policies[0].flag) << "an always-off policy";
  EXPECT_TRUE(got.policies[0].policies[1].flag);
  // Levels come before categories, and a level has colour -1, which later decides whether the link
  // is looked up as a level or as a category.
  EXPECT_EQ(got.policies[0].links,
            (std::vector<MarkerLink>{{2000, L"Restricted", L"", -1}, {2, L"Blue", L"blue", 0xFF}}));
}

// A seeded source read with every kind and written to a target, overwrite off
// then on: the writers' order, their lines, the scope trace, and the source
// left as it was; then a second target starts with nothing learnt on the first.
TEST(CfgSyncFacade, SetWritesInOrderAndTargetsStartEmpty) {
  CServer source;
  SeededSource(source);
  const auto sourceBefore = source.settings.State();
  source.Open();
  CfgSettings bundle;
  {
    // The block ends the CfgSync before the target is opened, because opening replaces the one
    // connection of the process. The bundle is plain data and outlives it.
    CfgSync sync(CfgSync::UseOpenConnection{});
    bundle = sync.Get(AllKinds);
  }

  CServer target;
  target.settings.AddCategoryAt({1, L"Blue", L"", 0xFF});  // Red will be created at 2, Blue maps 2 -> 1
  target.Open();
  auto log = ob_test::CCaptureLog::Install();
  std::vector<SyncResult> lines;
  {
    CfgSync sync(CfgSync::UseOpenConnection{});
    lines = sync.Set(bundle, false);
  }
  std::vector<std::int32_t> scopes;
  for (const auto& l : lines) scopes.push_back(l.scope);
  // One principal, then two categories and five levels (seven times 2), then Base with its two
  // links and the set Second (four times 4), and last the two markers of objects. The markers
  // share scope 2 with the categories but come after the policy sets.
  EXPECT_EQ(scopes, (std::vector<std::int32_t>{1, 2, 2, 2, 2, 2, 2, 2, 4, 4, 4, 4, 2, 2}));
  EXPECT_EQ(lines[0], (SyncResult{Done, 1, 11, L"AD", 0, L""}));
  EXPECT_EQ(lines.back(), (SyncResult{Done, 2, 5, L"ad@R", 0, L""}));
  EXPECT_TRUE(ob_test::LinesInOrder(log->Lines(), {
                                                      "=> [CfgSync::Set]",
                                                      "=> [CfgSrvClient::Impl::SetAdPrincipals]  (not overwrite)",
                                                      "<= [CfgSrvClient::Impl::SetAdPrincipals]  (not overwrite)",
                                                      "=> [CfgSrvClient::Impl::SetCategories]  (not overwrite)",
                                                      "=> [CfgSrvClient::Impl::SetLevels]  (not overwrite)",
                                                      "=> [CfgSrvClient::Impl::SetPolicies]  (not overwrite)",
                                                      "=> [CfgSrvClient::Impl::SetPartakers]  (not overwrite)",
                                                      "<= [CfgSync::Set]",
                                                  }));
  auto after = target.settings.State();
  ASSERT_EQ(after.partakers.size(), 2u);
  // vm-1 had Red (1) and Blue (2) on the source: Red became 2, Blue 1.
  EXPECT_EQ(after.partakers[0], (rarod::partaker_t{L"vm-1", kVm, 2000, 0, 3}));
  // On the source this user has Blue, 2; here Blue is 1. A user gets a marker without overwrite
  // only because this same call added the principal, so this also shows that principals go first.
  EXPECT_EQ(after.partakers[1], (rarod::partaker_t{L"ad@R", kUser, 3000, 0, 1}));
  EXPECT_FALSE(after.policySets[0].policies[0].flag);

  // Overwrite on the same target: everything exists now.
  {
    // A new CfgSync starts with an empty map and learns it again from the categories, which now
    // exist.
    CfgSync sync(CfgSync::UseOpenConnection{});
    lines = sync.Set(bundle, true);
  }
  for (const auto& l : lines) EXPECT_NE(l.outcome, Failed) << ToUtf8(l.object) << " " << ToUtf8(l.error);
  EXPECT_EQ(lines[0], (SyncResult{Existing, 1, 11, L"AD", 2, L""}));

  // A second target: nothing of the first target's map or added users.
  CServer second;
  // The principal exists here before the run and the bundle brings none, so its marker must be
  // skipped. Had the first target's list of added users survived, a second line would appear.
  second.settings.AddPrincipal(User(L"ad@R", L"AD", 0x4));
  second.Open();
  {
    CfgSync sync(CfgSync::UseOpenConnection{});
    lines = sync.Set({.partakers = bundle.partakers}, false);
  }
  EXPECT_EQ(lines, (std::vector<SyncResult>{{Done, 2, 5, L"vm-1", 0, L""}}));
  // No categories were written, so there is no map and bitset 3 passes unchanged.
  EXPECT_EQ(second.settings.State().partakers[0].categories, 3);
  EXPECT_EQ(source.settings.State().principals, sourceBefore.principals);
  EXPECT_EQ(source.settings.State().categories, sourceBefore.categories);
  EXPECT_EQ(source.settings.State().partakers, sourceBefore.partakers);
}

// A writer that cannot read the target's lists ends with its one line; the lines
// before it stay and the writers after it run.
TEST(CfgSyncFacade, AWriterThatCannotReadTheTargetLosesNoOtherLines) {
  CServer target;
  // The level writer and the policy set writer read the levels through different calls, so each
  // needs its own failure. Both lines have kind 3, a level list, and differ in scope: 2 and 4.
  target.settings.FailCall(CallId::EnumSmarkerLevels, 1, "levels busy");
  target.settings.FailCall(CallId::EnumSmarkerLevelsExt, 1, "markers busy");
  target.Open();
  // Designated initialisers must follow the declaration order, so the partakers stand before the
  // policies here, although the policies are written first.
  const CfgSettings bundle{
      .principals = {User(L"ad@R", L"AD", 0x4)},
      .categories = {{1, L"Red", L"", 0xFF0000}},
      .levels = CSettingsModel::FreshState().levels,
      .partakers = {{L"vm-1", kVm, 2000, 0, 1}},
      .policies = {{{3, L"Base", L"", {}}, {Policy(L"custom", true)}, {}}},
  };
  CfgSync sync(CfgSync::UseOpenConnection{});
  EXPECT_EQ(sync.Set(bundle, false), (std::vector<SyncResult>{{Done, 1, 11, L"AD", 0, L""},
                                                               {Done, 2, 2, L"Red", 0, L""},
                                                               {Failed, 2, 3, L"", kUnexpected, L"levels busy"},
                                                               {Failed, 4, 3, L"", kUnexpected, L"markers busy"},
                                                               {Done, 2, 5, L"vm-1", 0, L""}}));
  // The marker is still written: it needs the category map from the writer that succeeded, not the
  // level list that could not be read.
  EXPECT_EQ(target.settings.State().partakers.size(), 1u);
}

// This text goes into the golden file, so a change in the order or the spacing of the fields
// changes the golden too.
std::string DescribeLines(const std::vector<SyncResult>& lines) {
  std::ostringstream out;
  for (const auto& l : lines) {
    out << l.outcome << " " << l.scope << " " << l.kind << " \"" << ToUtf8(l.object) << "\" " << l.detail << " \""
        << ToUtf8(l.error) << "\"\n";
  }
  return out.str();
}

// Compares with the reviewed golden file; OB_UPDATE_GOLDENS=1 writes it instead.
void ExpectGolden(const std::string& text, const std::string& name) {
  const std::string path = std::string(CFGSYNC_GOLDEN_DIR) + "/" + name;
  const char* update = std::getenv("OB_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    // Binary mode here and on reading keeps line ends untranslated, so the comparison is byte for
    // byte on every platform. An update run returns at once and compares nothing.
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT returns from the enclosing function, which is why this helper returns void; the calling
  // test goes on after it.
  ASSERT_TRUE(in) << "no golden " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str()) << "golden " << path;
}

// The whole run: a seeded source read with every kind, written to a target with
// some objects of its own, overwrite off then on. The lines, the target after
// each write and the calls it served match the reviewed golden; the source is
// unchanged and served reads only.
TEST(CfgSyncFacade, FullRunMatchesTheGolden) {
  CServer source;
  SeededSource(source);
  // An option is none of the synchronised kinds; it is part of the source state that must be the
  // same afterwards.
  source.settings.SetOption(L"ForestProxyList", L"srv2;srv3");
  const auto sourceBefore = CSettingsModel::Describe(source.settings.State());
  source.Open();
  CfgSettings bundle;
  {
    CfgSync sync(CfgSync::UseOpenConnection{});
    bundle = sync.Get(AllKinds);
  }
  // Taken straight after the read, so the list holds the calls of Get and of nothing else.
  const auto sourceCalls = CSettingsModel::DescribeCalls(source.settings.Calls());

  CServer target;
  // The seeds overlap the bundle on purpose: the same principal with another shown name, Blue
  // under another identifier, a set named Base with the level linked, and a marker on vm-1.
  // Without overwrite these are kept; with it they are replaced.
  target.settings.AddPrincipal(User(L"ad@R", L"AD (target)", 0x4));
  target.settings.AddCategoryAt({1, L"Blue", L"", 0xFF});
  target.settings.LinkLevel(2000, target.settings.AddPolicySet(L"Base", L"old", {Policy(L"custom", false)}));
  target.settings.SetPartaker({L"vm-1", kVm, 5000, 0, 1});
  target.Open();
  std::string text = "== source calls\n" + sourceCalls;
  // The order matters: the overwrite pass starts from what the first pass left behind, and both
  // states are in the golden.
  for (const bool overwrite : {false, true}) {
    // Keeps the calls of the two passes apart, so that each section of the text lists its own.
    target.settings.ClearCalls();
    std::vector<SyncResult> lines;
    {
      CfgSync sync(CfgSync::UseOpenConnection{});
      lines = sync.Set(bundle, overwrite);
    }
    const std::string run = overwrite ? "overwrite" : "not overwrite";
    text += "== lines, " + run + "\n" + DescribeLines(lines);
    text += "== target, " + run + "\n" + CSettingsModel::Describe(target.settings.State());
    text += "== target calls, " + run + "\n" + CSettingsModel::DescribeCalls(target.settings.Calls());
  }
  ExpectGolden(text, "full-run.txt");
  EXPECT_EQ(CSettingsModel::Describe(source.settings.State()), sourceBefore);
}

// An instance whose authentication service does not run: the constructor leaves
// with the library's error and the connection open before stays in use.
TEST(CfgSyncFacade, AnInstanceNobodyServesLeavesTheConstructor) {
  CServer open;
  open.Open();
  try {
    CfgSync sync(std::wstring(L"7"));
    ADD_FAILURE() << "connected through an instance nobody serves";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 1722) << e.What();
  }
  CfgSync sync(CfgSync::UseOpenConnection{});
  EXPECT_EQ(sync.GetCurrentUserInfo().name, L"admin@R");
}

TEST(CfgSyncFacade, EmptyBundleMakesNoCallAndCurrentUserIsFoundExactly) {
  CServer target;
  // Differs from the current principal admin@R only in case and has other roles. Getting 0x82
  // below, not 0x2, shows which of the two records was taken.
  target.settings.AddPrincipal(User(L"Admin@R", L"Admin@R", 0x2));
  target.Open();
  CfgSync sync(CfgSync::UseOpenConnection{});
  EXPECT_TRUE(sync.Set({}, true).empty());
  // Open cleared the list, so an empty one means that not even the target's lists were read for an
  // empty bundle.
  EXPECT_TRUE(target.settings.Calls().empty());
  EXPECT_EQ(sync.GetCurrentUserInfo().roles, 0x82u);
  // Neither "admin@R" nor "Admin@R" matches this exactly. The lookup must fail instead of settling
  // for the nearest name, because the roles it returns decide how refusals are explained.
  target.settings.SetCurrentPrincipal(L"ADMIN@R");
  try {
    sync.GetCurrentUserInfo();
    ADD_FAILURE() << "found a principal in another case";
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), "Can not find user ADMIN@R");
    EXPECT_EQ(e.Code(), static_cast<std::int32_t>(0x80004005));
  }
}

}  // namespace
}  // namespace cfgsync
