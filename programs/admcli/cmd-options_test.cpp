// The mode "options" run as a process against the daemon stand-in.
#include <gtest/gtest.h>

#include <fstream>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// Checks the options commands through one table of cases given to RunCases. Scripts set the
// model's results or refusals, and the checks then read back the last request or count the calls,
// which shows that bad arguments send nothing. The filters file is written before the table runs,
// because one case passes its path on the command line.
constexpr int kFailed = 255;  // -1

TEST(AdmcliOptions, Commands) {
  const std::string filters = (admcli_test::CWorld::Get().Folder() / "filters.txt").string();
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // a command opens the file.
  std::ofstream(filters) << "group=a\nattr b\n";
  RunCases({
      {"get lists what the daemon answers",
       {"options", "get", "--option-name", "A", "--option-name", "B"},
       [](CRarodModel& m) { m.SetResult<CallId::GetOptions>({{{L"A", L"1"}, {L"B", L"\u0436"}}}); },
       "Name \t\tValue\nA\t1\nB\t\xD0\xB6\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // Repeated --option-name arguments arrive as one list, in the order given.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::GetOptions>()), (std::vector<std::wstring>{L"A", L"B"}));
       }},
      {"get refused", {"options", "get"},
       [](CRarodModel& m) { m.SetRefusal(43, 1, "no table"); }, "", "ERROR: no table\n", kFailed, nullptr},
      {"set sends one option", {"options", "set", "-n", "SmcAcctrl", "-v", "1"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // The command sends a list, here with a single name and value pair.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetOptions>()),
                   (std::vector<rarod::option_t>{{L"SmcAcctrl", L"1"}}));
       }},
      {"set without a value", {"options", "set", "-n", "SmcAcctrl"}, nullptr, "",
       "ERROR: <option-value> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(44), 0u); }},
      {"del refused", {"options", "del", "-n", "X"}, [](CRarodModel& m) { m.SetRefusal(47, 3, "in use"); }, "",
       "ERROR: in use\n", kFailed, nullptr},
      {"get-mode", {"options", "get-mode"},
       [](CRarodModel& m) { m.SetResult<CallId::GetKelvoMode>({static_cast<rarod::KelvoMode>(1)}); },
       "Soft mode\n", "", 0, nullptr},
      {"get-mode of a number no mode has", {"options", "get-mode"},
       [](CRarodModel& m) { m.SetResult<CallId::GetKelvoMode>({static_cast<rarod::KelvoMode>(7)}); }, "",
       "ERROR: Unknown mode number 7\n", kFailed, nullptr},
      {"set-mode with host errors", {"options", "set-mode", "-m", "Disaster"},
       [](CRarodModel& m) {
         // Each entry holds a host, a number and a message. The numbers 5 and 6 are missing from
         // the expected output, since the command prints only host and message.
         m.SetResult<CallId::SetKelvoMode>({{{L"esx1", 5, L"unreachable"}, {L"esx2", 6, L"refused"}}});
       },
       "Turning Disaster mode on\nError, server\tesx1\tunreachable\nError, server\tesx2\trefused\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         const auto request = m.LastRequest<CallId::SetKelvoMode>();
         // "Disaster" is found by its D, which SetMode maps to 2.
         EXPECT_EQ(std::get<1>(request), static_cast<rarod::KelvoMode>(2));
         // No --vc was given, so its empty default is what reaches the daemon.
         EXPECT_EQ(std::get<0>(request).host, L"");
       }},
      {"set-mode of an unknown mode", {"options", "set-mode", "-m", "normal"}, nullptr, "",
       "ERROR: Unknown mode - normal\n", kFailed, [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(197), 0u); }},
      {"set-trust-load-filters sends the file", {"options", "set-trust-load-filters", "-g", filters}, nullptr,
       "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // The text must arrive unchanged, with both line ends, after its conversion from bytes to
         // wide characters.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::SetTrustLoadingConfFilters>()), L"group=a\nattr b\n");
       }},
      {"set-trust-load-filters of a missing file", {"options", "set-trust-load-filters", "-g", "/nonexistent/f"},
       nullptr, "", "ERROR: No such file or directory\n", kFailed, nullptr},
  });
}

}  // namespace
