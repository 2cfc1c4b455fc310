// The mode "policies" run as a process against the daemon stand-in.
#include <gtest/gtest.h>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// An exit status keeps only its low eight bits, so a process that returns -1 is seen here as 0xFF,
// which is 255.
constexpr int kFailed = 255;  // -1

// Scripts two policy sets, 5 and 9, and one group of two policies. The order inside the group
// matters: the checks below take ntpd_conf as policies[0] and vm-files as policies[1].
void ScriptSets(CRarodModel& m) {
  rarod::policy_set_t a, b;
  a.id = 5;
  a.name = L"Default";
  a.description = L"the default";
  b.id = 9;
  // The description stays empty, which is why the expected enum-sets row for 9 ends right after
  // its last bar.
  b.name = L"Strict";
  m.SetResult<CallId::EnumPolicySets>({{a, b}});
  rarod::policy_info_t on, off;
  on.name = L"ntpd_conf";
  on.text_b = L"NTP";
  // This flag decides what "enum" prints: ntpd_conf shows up in the expected output, while
  // vm-files with false must be absent from it.
  on.flag = true;
  // The second member is the key and the third is text_b, the part that "-a" replaces. So k starts
  // as 0 and a as x, and a check can tell a changed value from one left alone.
  on.values = {{1, L"k", L"0", L"", false, L""}, {2, L"a", L"x", L"", false, L""}};
  off.name = L"vm-files";
  off.text_b = L"Files";
  off.flag = false;
  off.values = {{3, L"path", L"/", L"", false, L""}};
  rarod::policy_groups_t groups;
  groups.policies = {on, off};
  m.SetResult<CallId::GetPolicies>({groups});
}

// A set name has to match exactly: "default" does not find "Default", and no removal is sent.
// Failing rows check how far the process got as well as its message, for example that a malformed
// assignment is reported before any connection is opened.
TEST(AdmcliPolicies, Commands) {
  const std::vector<std::string> vc = {"-v", "vc", "-u", "admin", "-w", "pw"};
  // Takes the arguments by value and appends the vCenter options to that copy, so vc can be reused
  // by each row that needs a full account.
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), vc.begin(), vc.end());
    return args;
  };
  // A row holds a name, the arguments, a function that scripts the model, the expected output,
  // error text and status, and a check on the model afterwards. A last string, where present, is
  // fed to the process as its input; nullptr means nothing to script or to check.
  RunCases({
      {"enum-sets", {"policies", "enum-sets"}, ScriptSets,
       " id\t|  name\t|  description\n5\t| Default\t| the default\n9\t| Strict\t| \nDone.\n", "", 0, nullptr},
      {"add-set", {"policies", "add-set", "-m", "New"}, [](CRarodModel& m) { m.SetResult<CallId::CreatePolicySet>({12}); },
       "Done. Created policy set ID is 12\n", "", 0,
       [](const CRarodModel& m) {
         // An omitted description is sent as an empty string and is not treated as a missing
         // argument.
         EXPECT_EQ(m.LastRequest<CallId::CreatePolicySet>(), std::make_tuple(std::wstring(L"New"), std::wstring()));
       }},
      {"del-set by name wins over the id", {"policies", "del-set", "-m", "Strict", "-n", "5"}, ScriptSets, "Done.\n", "",
       0, [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::RemovePolicySet>()), 9u); }},
      {"del-set of a name in another case", {"policies", "del-set", "-m", "default"}, ScriptSets, "",
       "ERROR: cannot find policy set with given name\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(105), 0u); }},
      {"del-set of an unknown id", {"policies", "del-set", "-n", "6"}, ScriptSets, "",
       "ERROR: cannot find policy set with given id\n", kFailed, nullptr},
      {"del-set with neither", {"policies", "del-set"}, ScriptSets, "",
       "ERROR: <setid> required. Try -H flag for this command help\n", kFailed, nullptr},
      {"mod-set refused", {"policies", "mod-set", "-n", "5", "-m", "X"},
       [](CRarodModel& m) { m.SetRefusal(106, 2, "name taken"); }, "", "ERROR: name taken\n", kFailed, nullptr},
      {"enum prints enabled policies", {"policies", "enum", "-n", "5"}, ScriptSets,
       " ntpd_conf\t| NTP\n\tk\t| 0\n\ta\t| x\nDone.\n", "", 0, nullptr},
      {"set keeps a disabled policy disabled", with({"policies", "set", "-n", "5", "-p", "vm-files", "-a", "path=/x=y"}),
       ScriptSets, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // The request carries the vCenter account, the set id and then the policies, in that
         // order.
         const auto request = m.LastRequest<CallId::SetPolicies>();
         EXPECT_EQ(std::get<0>(request).user, L"admin");
         EXPECT_EQ(std::get<1>(request), 5u);
         const auto& policies = std::get<2>(request);
         // Both policies are sent although only vm-files was named, because the set is written
         // back whole. ASSERT stops here on a wrong size, since the next lines index element 1.
         ASSERT_EQ(policies.size(), 2u);
         // Without "-e" the stored flag must survive, so assigning a value does not switch the
         // policy on.
         EXPECT_FALSE(policies[1].flag);
         // The assignment is split at its first equals sign: "path=/x=y" gives the key path and
         // the value "/x=y".
         EXPECT_EQ(policies[1].values[0].text_b, L"/x=y");
       }},
      {"set enables and assigns the last value", with({"policies", "set", "-m", "Default", "-p", "ntpd_conf", "-e",
                                                      "true", "-a", "k=1", "-a", "k=2", "-a", "none=3"}),
       ScriptSets, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         const auto request = m.LastRequest<CallId::SetPolicies>();
         const auto& policies = std::get<2>(request);
         EXPECT_TRUE(policies[0].flag);
         // k is assigned twice, 1 and then 2, and the later one stays. The key in "none=3" matches
         // nothing in the policy, yet the command still ends with "Done.".
         EXPECT_EQ(policies[0].values[0].text_b, L"2");
         // No assignment names this key, so its scripted value has to come back unchanged.
         EXPECT_EQ(policies[0].values[1].text_b, L"x");
       }},
      {"set with a malformed assignment", with({"policies", "set", "-n", "5", "-p", "ntpd_conf", "-a", "abc"}),
       ScriptSets, "", "ERROR: invalid parameter format :\"abc\"\n", kFailed,
       [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"set of a policy the set lacks", with({"policies", "set", "-n", "5", "-p", "nope"}), ScriptSets, "",
       "ERROR: Policy ID \"nope\" is invalid.\n", kFailed, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(113), 0u); }},
      {"set prompts for the vCenter password",
       {"policies", "set", "-n", "5", "-p", "ntpd_conf", "-v", "vc", "-u", "admin"}, ScriptSets,
       "Enter password: \nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // There is no "-w" in this row, so the password is read from the input "typed" and
         // compared without its line end.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetPolicies>()).password, rarod::Password(L"typed"));
       },
       "typed\n"},
      {"assign a level", with({"policies", "assign", "-n", "9", "-l", "3"}), ScriptSets, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         const auto request = m.LastRequest<CallId::SetSmarkerPolset>();
         // "-l 3" fills the first member, and the third stays at -1 because no category was given.
         EXPECT_EQ(std::get<1>(request), (rarod::smarker_t{3, 0, -1}));
         EXPECT_EQ(std::get<2>(request), 9u);
       }},
      {"reset a category", with({"policies", "reset", "-c", "2"}), nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         const auto request = m.LastRequest<CallId::SetSmarkerPolset>();
         // The mirror image of the assign row: "-c 2" fills the third member and the level stays
         // at -1.
         EXPECT_EQ(std::get<1>(request), (rarod::smarker_t{-1, 0, 2}));
         // Reset uses the same call as assign and sends an id with all bits set where assign sends
         // the policy set.
         EXPECT_EQ(std::get<2>(request), 0xFFFFFFFFu);
       }},
      {"assign without a vCenter", {"policies", "assign", "-n", "9"}, nullptr, "",
       "ERROR: <vc> required. Try -H flag for this command help\n", kFailed, nullptr},
  });
}

}  // namespace
