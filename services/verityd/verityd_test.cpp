#include "verityd/verityd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/service/testing/service_fixture.h"

namespace {

using namespace std::chrono;
using platform::svc::testing::WaitFor;

TEST(CheckCycle, NextDelayMakesUpForTheLag) {
  const system_clock::time_point expiry = system_clock::time_point(seconds(1000000));
  struct Case {
    std::uint32_t interval;
    microseconds late;  // now - expiry
    microseconds delay;
  };
  // Lags of 600 and 700 s are not below the interval and give all of it. At -300 ms now is cut to
  // the second before the expiry, a lag of -1 s, so the whole interval again; 3700 ms is cut to 3
  // s.
  const Case cases[] = {
      {600, seconds(3), seconds(597)},
      {600, seconds(0), seconds(600)},
      {600, seconds(700), seconds(600)},
      {600, seconds(600), seconds(600)},
      {600, milliseconds(-300), seconds(600)},        // read before the expiry's second is over
      {600, milliseconds(3700), seconds(597)},        // whole seconds of now
      {60, seconds(59), seconds(1)},
      {2147483647u, seconds(5), seconds(2147483642)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(verityd::NextDelay(cases[i].interval, expiry + cases[i].late, expiry), cases[i].delay) << i;
  // An expiry with a fraction of a second leaves a fraction in the delay.
  EXPECT_EQ(verityd::NextDelay(600, expiry + seconds(3), expiry + milliseconds(500)), milliseconds(597500));
  EXPECT_EQ(verityd::DelayText(seconds(597)), "00:09:57");
  EXPECT_EQ(verityd::DelayText(milliseconds(597500)), "00:09:57.500000");
  EXPECT_EQ(verityd::DelayText(seconds(36000)), "10:00:00");
}

TEST(CheckCycle, FreeSpaceTurns) {
  struct Case {
    std::uint32_t frequency;
    std::vector<bool> due;
  };
  const Case cases[] = {
      {0, {true, true, true}},
      {1, {true, true, true}},
      {3, {true, false, false, true, false, false, true}},
  };
  for (const Case& c : cases) {
    verityd::CFreeSpaceCounter counter;
    std::vector<bool> due;
    for (std::size_t i = 0; i < c.due.size(); ++i) {
      // Due is asked before Advance, the order CheckFreeSpace uses, so the first cycle is always a
      // due one.
      due.push_back(counter.Due());
      counter.Advance(c.frequency);
    }
    EXPECT_EQ(due, c.due) << c.frequency;
  }
  verityd::CFreeSpaceCounter sixty;
  int checks = 0;
  // One cycle more than two full rounds, so that the third check just falls inside.
  for (int cycle = 0; cycle < 121; ++cycle) {
    checks += sixty.Due();
    sixty.Advance(60);
  }
  EXPECT_EQ(checks, 3);  // cycles 0, 60 and 120
}

TEST(CheckCycle, AuthsvcInstanceNames) {
  // The names refused have a letter where digits belong, a capital in the prefix, text before it,
  // or are shorter than it.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"authsvc", true},        {L"authsvc2", true},     {L"authsvc12-north", true}, {L"authsvc-north", true},
      {L"authsvcX", false},      {L"authsvc2x", false},   {L"Authsvc2", false},       {L"myauthsvc", false},
      {L"authsvc2x-north", false}, {L"auth", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(verityd::IsAuthsvcInstance(name), expected) << name;
}

class StopOrder : public platform::svc::testing::CServiceFixture {
 protected:
  // Returns void because the ASSERT macros need it; a failed one leaves this helper only, not the
  // test that called it.
  void InstallStandin(const std::wstring& name, const std::wstring& behaviour, bool start) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    // The quotes keep a program path with spaces in one piece, apart from the behaviour argument
    // after it.
    std::wstring path = L"\"" + std::filesystem::path(STANDIN_PROGRAM).wstring() + L"\"";
    if (!behaviour.empty()) path += L" " + behaviour;
    SC_HANDLE s = CreateServiceW(scm, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(s, nullptr) << GetLastError();
    m_installed.push_back(name);
    if (start) {
      ASSERT_TRUE(StartServiceW(s, 0, nullptr));
      // StopServerServices passes over a service that is not yet running, so the start must be
      // complete first.
      ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
    }
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
  }
  // Gives an empty text while the log does not exist yet, so it can be polled.
  std::string Stops() {
    std::ifstream in(m_root / "stops.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// Oskel refuses the stop; the services after it are stopped all the same, and
// the refusal is the one failure returned.
TEST_F(StopOrder, EveryServiceIsTriedInOrder) {
  // Installed in another order than the stops expected. authsvcX runs but its name does not match,
  // and authsvc3 matches but is not started, so neither may appear in the log.
  InstallStandin(L"authsvc2", L"", true);
  InstallStandin(L"Oskel", L"refuse-stop", true);
  InstallStandin(L"authsvcX", L"", true);
  InstallStandin(L"Lumeth", L"", true);
  InstallStandin(L"authsvc-north", L"", true);
  InstallStandin(L"authsvc3", L"", false);
  InstallStandin(L"Corvane", L"", true);

  const std::vector<std::string> failures = verityd::StopServerServices();
  std::ofstream(m_root / "Oskel.release") << "go";
  ASSERT_EQ(failures.size(), 1u);
  // Searching back from position 0 tests for a prefix; the error text after it is left open.
  EXPECT_EQ(failures[0].rfind("Oskel: ", 0), 0u) << failures[0];
  // Polled because most stops are only sent, not waited for.
  EXPECT_TRUE(WaitFor([&] { return Stops() == "Lumeth\nCorvane\nauthsvc-north\nauthsvc2\n"; })) << Stops();
}

}  // namespace
