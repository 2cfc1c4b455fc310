// "users get-pwd-pol" and "users set-pwd-pol" (and their deprecated switches) as a
// process against the daemon stand-in.
#include <gtest/gtest.h>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

constexpr int kFailed = 255;  // -1

// In member order: the leading word 7, then life 90, length 6, classes 3, history 5, differences
// 2, inactivity -1 and failed logons 4. The 7 has no option, so every successful set must return
// it, and -1 exercises the signed to unsigned conversion.
const rarod::pwd_policies_t kCurrent{7, 90, 6, 3, 5, 2, -1, 4};

void Current(CRarodModel& m) { m.SetResult<CallId::GetPwdPolicies>({kCurrent}); }

// Takes the record out of the latest set request, so a row can compare it as a whole.
rarod::pwd_policies_t Sent(const CRarodModel& m) { return std::get<0>(m.LastRequest<CallId::SetPwdPolicies>()); }

// Two rows guard the order of work: a value that is no number is rejected before any connection
// opens, and a refused read (call 61) must keep the write (call 62) from being sent.
TEST(AdmcliPwdPolicy, Commands) {
  // Shared by the subcommand and the deprecated switch, which must print exactly the same. The
  // stored -1 appears as 4294967295, and the leading 7 does not appear.
  const std::string shown =
      "\nMax life time: 90\nMin length: 6\nMin symbol class count: 3\nHistory num: 5\nMin difference: 2\n"
      "Inactivity disable age: 4294967295\nMax fail logon count: 4\nDone.\n";
  RunCases({
      {"get", {"users", "get-pwd-pol"}, Current, shown, "", 0, nullptr},
      {"get through the deprecated switch", {"--get-pwd-pol"}, Current, shown, "", 0, nullptr},
      {"get refused", {"users", "get-pwd-pol"}, [](CRarodModel& m) { m.SetRefusal(61, 5, "access denied"); }, "",
       "ERROR: access denied\n", kFailed, nullptr},
      {"set without options writes back what it read", {"users", "set-pwd-pol"}, Current, "", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(Sent(m), kCurrent); }},
      {"set one field", {"users", "set-pwd-pol", "-e", "8"}, Current, "", "", 0,
       [](const CRarodModel& m) {
         // Starting from a copy of the stored record makes the comparison prove that the other
         // fields were left alone too.
         auto expected = kCurrent;
         expected.min_length = 8;
         EXPECT_EQ(Sent(m), expected);
       }},
      {"set every field through the deprecated switch",
       {"--set-pwd-pol", "--max-life", "0", "-e", "12", "-c", "4", "-n", "10", "-d", "3", "-a", "4294967295", "-b",
        "0"},
       Current, "", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(Sent(m), (rarod::pwd_policies_t{7, 0, 12, 4, 10, 3, -1, 0})); }},
      {"set with a value that is no number", {"users", "set-pwd-pol", "-e", "eight"}, Current, "",
       "ERROR: the argument ('eight') for option '--min-len' is invalid\n", kFailed,
       [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"set when reading failed", {"users", "set-pwd-pol", "-e", "8"},
       [](CRarodModel& m) { m.SetRefusal(61, 5, "access denied"); }, "", "ERROR: access denied\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(62), 0u); }},
  });
}

}  // namespace
