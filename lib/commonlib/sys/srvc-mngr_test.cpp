/*
 * Runs the service manager against services installed through the fixture and checks three things:
 * the state of the services, the exceptions, and the log lines in their order. A log writer owned
 * by the logger stores each line in the fixture, where the tests compare it as level and text. In
 * these texts 3 marks progress lines and 2 marks the warnings written when an exception passes.
 * Several tests build on the state left by their earlier steps, so the order of statements inside
 * them matters.
 */
#include "commonlib/sys/srvc-mngr.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commonlib/testing/log-lines.h"

#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "platform/base/system.h"
#include "platform/service/testing/service_fixture.h"

namespace {

using platform::svc::testing::WaitFor;

// Captures the lines the service manager logs (level, text), in order.
class SrvcMngr : public platform::svc::testing::CServiceFixture {
 protected:
  // Keeps every line the logger is given, as "<level> <text>".
  class CCapture : public ob_log::ILogWriter {
   public:
    explicit CCapture(SrvcMngr& owner) : m_owner(owner) {}
    void Write(int level, const char* format, va_list args) override {
      char text[2048];
      // Text longer than 2047 characters is cut off here.
      std::vsnprintf(text, sizeof(text), format, args);
      // Lines() takes the same mutex and returns a copy, so a comparison never reads the vector
      // while a line is being added.
      std::lock_guard lock(m_owner.m_mutex);
      m_owner.m_lines.push_back(std::to_string(level) + " " + text);
    }
    void Reload() override {}

   private:
    SrvcMngr& m_owner;
  };
  void SetUp() override {
    CServiceFixture::SetUp();
    ob_log::SetLogWriter(std::make_shared<CCapture>(*this));
  }
  void TearDown() override {
    // The writer refers back to this fixture, so it is detached before the base class tears down.
    ob_log::SetLogWriter(nullptr);
    CServiceFixture::TearDown();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // The lines appear in this order, others between them allowed.
  ::testing::AssertionResult InOrder(const std::vector<std::string>& expected) {
    return ob_test::LinesInOrder(Lines(), expected);
  }
  // The second item of each pair is the dependency list, and one behaviour applies to all services
  // of the call. A failed ASSERT leaves only this helper, not the test that called it.
  void InstallAll(const std::vector<std::pair<std::wstring, const wchar_t*>>& services, const std::wstring& behaviour = L"") {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(scm);
    for (const auto& [name, deps] : services) {
      SC_HANDLE s = Install(scm, name, behaviour, deps);
      ASSERT_TRUE(s) << GetLastError();
      CloseServiceHandle(s);
    }
    CloseServiceHandle(scm);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

TEST(SrvcMngrText, StateTextsAndPollIntervals) {
  const auto states = std::to_array<std::pair<DWORD, const char*>>({
      {SERVICE_STOPPED, "The service is not running"},
      {SERVICE_START_PENDING, "The service is starting"},
      {SERVICE_STOP_PENDING, "The service is stopping"},
      {SERVICE_RUNNING, "The service is running"},
      {SERVICE_CONTINUE_PENDING, "The service continue is pending"},
      {SERVICE_PAUSE_PENDING, "The service pause is pending"},
      {SERVICE_PAUSED, "The service is paused"},
      {0, "Unhandled service state"},
      {8, "Unhandled service state"},
  });
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(ob::ServiceStateText(states[i].first), states[i].second) << "row " << i;
  }
  // The pairs sit on the edges of the range: 1000 gives 100, the smallest tenth accepted, and
  // 10000 gives 1000, the largest. 999 and 10010 fall just outside and get the fallback of 1000.
  const auto hints = std::to_array<std::pair<DWORD, DWORD>>({
      {3000, 300}, {0, 1000}, {500, 1000}, {999, 1000}, {1000, 100}, {10000, 1000}, {10010, 1000}, {30000, 1000},
  });
  for (std::size_t i = 0; i < hints.size(); ++i) {
    EXPECT_EQ(ob::CSrvcMngr::StopPollInterval(hints[i].first), hints[i].second) << "row " << i;
  }
}

TEST_F(SrvcMngr, ServiceThatIsNotInstalledIsPassedOver) {
  struct Case {
    std::function<void()> call;
    std::string first;
  };
  const auto cases = std::to_array<Case>({
      {[] { ob::StopService(L"nosuch", 1000); }, "3 Stopping 'nosuch' service"},
      {[] { ob::StartServiceW(L"nosuch", true); }, "3 Starting 'nosuch' service"},
      {[] { ob::NotifyService(L"nosuch", 200); }, "3 Notifying 'nosuch' service"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    m_lines.clear();
    EXPECT_NO_THROW(cases[i].call()) << "row " << i;
    // Full equality, unlike InOrder, also proves that no warning and no further step followed.
    EXPECT_EQ(Lines(), (std::vector<std::string>{cases[i].first, "3 Service is installed: No"})) << "row " << i;
  }
  ob::CSrvcMngr manager(SC_MANAGER_CONNECT);
  EXPECT_FALSE(manager.IsInstalled(L"nosuch"));
  try {
    manager.QueryState(L"nosuch");
    ADD_FAILURE() << "no exception";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST));
    // The error comes from the handle holder that Open constructs, so the location names that and
    // not the service manager.
    EXPECT_NE(e.Where().find("commonlib/handle:60"), std::string::npos) << e.Where();
  }
}

TEST_F(SrvcMngr, StoppingWalksTheDependentsFirstAndStartingStartsThem) {
  // A dependency list ends with two null characters: the one written out and the one the literal
  // adds. The chain is alpha on bravo on delta.
  InstallAll({{L"delta", nullptr}, {L"bravo", L"delta\0"}, {L"alpha", L"bravo\0"}});
  ob::CSrvcMngr manager(SC_MANAGER_ALL_ACCESS);
  // Indirect dependents are listed too: alpha names only bravo, yet it appears for delta, and
  // ahead of bravo because it must stop first.
  EXPECT_EQ(manager.EnumDepends(L"delta"), (std::vector<std::wstring>{L"alpha", L"bravo"}));
  EXPECT_EQ(manager.EnumDepends(L"alpha"), std::vector<std::wstring>{});

  // Starting delta with its dependents starts alpha, which brings bravo and delta.
  ob::StartServiceW(L"delta", true, 30000);
  for (const wchar_t* name : {L"alpha", L"bravo", L"delta"}) {
    EXPECT_EQ(manager.QueryState(name), SERVICE_RUNNING) << "service " << ob_str::ToNarrow(std::wstring(name), CP_UTF8);
  }
  // No start request for delta itself is expected. Its state is read after alpha was started, and
  // by then it is already running.
  EXPECT_TRUE(InOrder({"3 Starting 'delta' service", "3 First starting depended service 'alpha'",
                       "3 Starting 'alpha' service", "3 Service state is 'The service is not running'",
                       "3 Service 'alpha' started", "3 Service state is 'The service is running'",
                       "3 Service 'delta' started"}));

  m_lines.clear();
  ob::StopService(L"delta", 30000);
  for (const wchar_t* name : {L"alpha", L"bravo", L"delta"}) {
    EXPECT_EQ(manager.QueryState(name), SERVICE_STOPPED) << "service " << ob_str::ToNarrow(std::wstring(name), CP_UTF8);
  }
  // Bravo's own list holds alpha again, but alpha is stopped by then and is skipped. Delta comes
  // last because a service with running dependents cannot be stopped.
  EXPECT_TRUE(InOrder({"3 Stopping 'delta' service", "3 Service is installed: Yes",
                       "3 First stopping depended service 'alpha'", "3 Stopping 'alpha' service",
                       "3 Service state is 'The service is running'", "3 Service 'alpha' stopped",
                       "3 First stopping depended service 'bravo'", "3 Service 'bravo' stopped",
                       "3 Service state is 'The service is running'", "3 Service 'delta' stopped"}));

  // Already stopped: no control is sent, the lines still say so.
  m_lines.clear();
  EXPECT_TRUE(manager.Stop(L"delta", 1000));
  ob::StopService(L"delta", 1000);
  EXPECT_TRUE(InOrder({"3 Service state is 'The service is not running'", "3 Service 'delta' stopped"}));
}

TEST_F(SrvcMngr, CallerThatWaitsLearnsTheRealOutcome) {
  InstallAll({{L"failing", nullptr}}, L"fail-init");
  ob::CSrvcMngr manager(SC_MANAGER_ALL_ACCESS);
  // Without waiting the accepted start is reported as before.
  EXPECT_NO_THROW(ob::StartServiceW(L"failing", false));
  EXPECT_TRUE(InOrder({"3 Service 'failing' started"}));
  // The next start must find the service stopped. If it were still pending, StartServiceW would
  // only wait for it and send no new request.
  ASSERT_TRUE(WaitFor([&] { return manager.QueryState(L"failing") == SERVICE_STOPPED; }));
  // Asked to wait, the caller hears that it never ran.
  m_lines.clear();
  try {
    ob::StartServiceW(L"failing", false, 30000);
    ADD_FAILURE() << "no exception";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(E_FAIL));
    EXPECT_EQ(e.What(), "Failed to start service 'failing'");
    EXPECT_NE(e.Where().find("commonlib/sys/srvc-mngr:109"), std::string::npos) << e.Where();
  }
  EXPECT_TRUE(InOrder({"2 Failed to start service 'failing'"}));
  // InOrder tolerates extra lines, so the absence of the success line needs its own check.
  for (const auto& line : Lines()) EXPECT_NE(line, "3 Service 'failing' started");
}

TEST_F(SrvcMngr, StopThatTakesLongerThanTheTimeOutFails) {
  InstallAll({{L"slow", nullptr}}, L"slow-stop");
  ob::CSrvcMngr manager(SC_MANAGER_ALL_ACCESS);
  ob::StartServiceW(L"slow", false, 30000);
  // The steps below need a running service, because a stop control sent to a stopped one would
  // leave nothing pending.
  ASSERT_EQ(manager.QueryState(L"slow"), SERVICE_RUNNING);

  // Time-out 0: the control is sent and nobody waits.
  EXPECT_TRUE(manager.Stop(L"slow", 0));
  // The service stays in this state until the release file is written further down.
  EXPECT_EQ(manager.QueryState(L"slow"), SERVICE_STOP_PENDING);
  // Stop-pending: no second control, only the wait, which runs out.
  try {
    // The first poll comes after 500 ms, which is already past the 300 ms limit, so one look at
    // the pending state decides the failure.
    ob::StopService(L"slow", 300);
    ADD_FAILURE() << "no exception";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(E_FAIL));
    EXPECT_EQ(e.What(), "Failed to stop service 'slow'");
    EXPECT_NE(e.Where().find("commonlib/sys/srvc-mngr:65"), std::string::npos) << e.Where();
  }
  EXPECT_TRUE(InOrder({"3 Service state is 'The service is stopping'", "2 Failed to stop service 'slow'"}));
  // The service writes each control it receives to its log, so two in a row would mean that the
  // second stop had sent the control again.
  EXPECT_EQ(ServiceLog("slow").find("control 1\ncontrol 1"), std::string::npos) << ServiceLog("slow");

  // A start that waits sees the stop through, then starts the service anew.
  std::ofstream(m_root / "slow.release") << "go";
  // The call first sits out the pending stop, then reads stopped and sends a new start request.
  ob::StartServiceW(L"slow", false, 30000);
  EXPECT_EQ(manager.QueryState(L"slow"), SERVICE_RUNNING);
  // Two starts with the one stop control between them.
  EXPECT_EQ(ServiceLog("slow"), "args slow slow \ncontrol 1\nargs slow slow \n");
}

TEST_F(SrvcMngr, RefusedControlLeavesWithTheWindowsCode) {
  InstallAll({{L"notified", nullptr}});
  // Waiting for the running state matters here: a service that is not yet running would refuse the
  // control with a different code.
  ob::StartServiceW(L"notified", false, 30000);
  try {
    ob::NotifyService(L"notified", SERVICE_CONTROL_PARAMCHANGE);  // not accepted by the service
    ADD_FAILURE() << "no exception";
  } catch (const CObError& e) {
    // The Windows code is kept as it is, unlike failed starts and stops, which report E_FAIL.
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_NE(e.Where().find("commonlib/sys/srvc-mngr:266"), std::string::npos) << e.Where();
  }
  EXPECT_TRUE(InOrder({"3 Notifying 'notified' service", "3 Service is installed: Yes",
                       "2 The requested control is not valid for this service"}));
  // The stop is awaited for up to 30 seconds, the start is not. The log therefore says started
  // once the request is accepted, and the running state has to be polled for below.
  ob::RestartService(L"notified", false, 30000);
  EXPECT_TRUE(InOrder({"3 Restarting 'notified' service", "3 Service 'notified' stopped", "3 Service 'notified' started"}));
  ob::CSrvcMngr manager(SC_MANAGER_ALL_ACCESS);
  EXPECT_TRUE(WaitFor([&] { return manager.QueryState(L"notified") == SERVICE_RUNNING; }));
}

}  // namespace
