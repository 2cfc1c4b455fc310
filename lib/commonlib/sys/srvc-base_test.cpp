/*
 * Tests the status rules directly, and the host by running a probe program as an installed
 * service. An argument in the command line picks the probe's behaviour, and the probe notes its
 * steps in a log file that the tests compare with the reported status. The probe is a separate
 * process, so the tests poll with WaitFor before they check a result. A test that uninstalls the
 * service also clears m_installed, which lists what it installed.
 */
#include "commonlib/sys/srvc-base.h"

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commonlib/sys/srvc-mngr.h"
#include "platform/eventlog/eventlog.h"
#include "commonlib/registry.h"
#include "platform/service/testing/service_fixture.h"

namespace {

using platform::svc::testing::ProgramFolder;
using platform::svc::testing::WaitFor;

TEST(SrvcBaseStatus, ControlsAndCheckPointsFollowTheState) {
  struct Case {
    DWORD state;
    DWORD counter;
    DWORD accepted;
    DWORD checkPoint;
    DWORD next;
  };
  // The first four rows follow one run: starting uses check point 1, running leaves the counter at
  // 2, stopping uses 2 and stopped leaves 3. The accepted value 5 is the mask passed in below,
  // which becomes 0 while a start or stop is pending.
  const auto cases = std::to_array<Case>({
      {SERVICE_START_PENDING, 1, 0, 1, 2},
      {SERVICE_RUNNING, 2, 5, 0, 2},
      {SERVICE_STOP_PENDING, 2, 0, 2, 3},
      {SERVICE_STOPPED, 3, 5, 0, 3},
      {SERVICE_PAUSED, 7, 5, 7, 8},
  });
  for (const Case& c : cases) {
    const ob::CSrvcStatusStep step = ob::NextSrvcStatus(c.state, 5, c.counter);
    EXPECT_EQ(step.controlsAccepted, c.accepted) << c.state;
    EXPECT_EQ(step.checkPoint, c.checkPoint) << c.state;
    EXPECT_EQ(step.nextCounter, c.next) << c.state;
  }
}

class SrvcBase : public platform::svc::testing::CServiceFixture {
 protected:
  std::wstring ProbePath() { return (ProgramFolder() / "srvc-base-probe").wstring(); }

  // Installs the probe with a behaviour through the service manager and starts it.
  void InstallAndStart(const std::wstring& behaviour) {
    ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
    // The quotes keep a program path with spaces in one piece, apart from the behaviour argument.
    scm.Install(L"probe", L"probe", L"\"" + ProbePath() + L"\" " + behaviour);
    m_installed.push_back(L"probe");
    // A failed assertion leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(scm.Start(L"probe"));
  }
  SERVICE_STATUS Status() {
    ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
    ob::TServiceHandle s(OpenServiceW(scm.Get(), L"probe", SERVICE_ALL_ACCESS));
    // Zeroed so that a failed query gives state 0, which equals no service state, and a waiting
    // test simply asks again.
    SERVICE_STATUS st{};
    QueryServiceStatus(s.Get(), &st);
    return st;
  }
  std::string Notes() {
    // A log that does not exist yet reads as an empty text, so it can be polled from the start.
    std::ifstream in(m_root / "srvc-base-probe.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(SrvcBase, StopRunsDoStopOnceAndReportsStopped) {
  InstallAndStart(L"run");
  ASSERT_TRUE(WaitFor([&] { return Status().dwCurrentState == SERVICE_RUNNING; }));
  EXPECT_EQ(Status().dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  SERVICE_STATUS interrogated{};
  {
    ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
    ob::TServiceHandle s(OpenServiceW(scm.Get(), L"probe", SERVICE_ALL_ACCESS));
    // This control takes the default branch of CSrvcBase::Control, which reports the current state
    // once more without calling the body.
    ASSERT_TRUE(ControlService(s.Get(), SERVICE_CONTROL_INTERROGATE, &interrogated));
    EXPECT_EQ(interrogated.dwCurrentState, SERVICE_RUNNING);
    SERVICE_STATUS stopped{};
    ASSERT_TRUE(ControlService(s.Get(), SERVICE_CONTROL_STOP, &stopped));
  }
  ASSERT_TRUE(WaitFor([&] { return Status().dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_EQ(Status().dwWin32ExitCode, 0u);
  // The stopped status is sent by the control handler and may be seen while DoMain is still
  // ending, so the end of Start needs its own wait.
  ASSERT_TRUE(WaitFor([&] { return Notes().find("Start returned") != std::string::npos; }));
  // Start returns only once the service thread has left its main routine.
  EXPECT_EQ(Notes(), "Init\nDoMain\nDoStop\nDoMain ends\nStart returned\n");
}

// In both cases the exception ends in Main, which reports the service stopped. Start then returns
// normally, so both logs end with its line, and only the second one has DoMain.
TEST_F(SrvcBase, FailedInitOrDoMainIsReportedStoppedAborted) {
  for (const std::wstring behaviour : {L"init-throws", L"main-throws"}) {
    SCOPED_TRACE(std::string(behaviour.begin(), behaviour.end()));
    // The previous round's log already holds "Start returned" and would end the wait below too
    // early.
    std::filesystem::remove(m_root / "srvc-base-probe.log");
    InstallAndStart(behaviour);
    ASSERT_TRUE(WaitFor([&] { return Notes().find("Start returned") != std::string::npos; }));
    ASSERT_TRUE(WaitFor([&] { return Status().dwCurrentState == SERVICE_STOPPED; }));
    EXPECT_EQ(Status().dwWin32ExitCode, ob::SERVICE_ABORTED_EXIT_CODE);
    EXPECT_EQ(Notes(), behaviour == L"init-throws" ? "Init\nStart returned\n" : "Init\nDoMain\nStart returned\n");
    ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
    scm.Uninstall(L"probe");
    m_installed.clear();
    // The next round installs the same name, so it has to be gone first.
    ASSERT_TRUE(WaitFor([&] { return !scm.IsInstalled(L"probe"); }));
  }
}

// Run without the service control manager, the dispatcher cannot start, so Start writes the event
// log entry and throws.
TEST_F(SrvcBase, StartedFromAConsoleLogsAnErrorEntryAndFails) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string path = (ProgramFolder() / "srvc-base-probe").string();
    ::execl(path.c_str(), path.c_str(), "run", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child ends with 127 if the probe cannot be executed, so 255 also shows that the probe
  // itself ran.
  EXPECT_EQ(WEXITSTATUS(status), 255);
  // ReportError writes under the display name the probe gives itself, not under an installed
  // service name.
  const auto records = platform::ReadEventLog(L"srvc-base-probe");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
  ASSERT_EQ(records[0].strings.size(), 1u);
  EXPECT_FALSE(records[0].strings[0].empty());
}

TEST_F(SrvcBase, InstallSetsCommandLineAndRecoveryUninstallRemoves) {
  ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
  scm.Install(L"probe", L"probe", L"\"" + ProbePath() + L"\" run");
  m_installed.push_back(L"probe");
  // The delays are in milliseconds: 1200000 is 20 minutes.
  scm.SetRecoveryActions(L"probe", {{SC_ACTION_RESTART, 1200000}, {SC_ACTION_RESTART, 1200000}}, 0);
  std::wstring path;
  // Reads the command line from the service's registry key, so the check does not rely on the
  // class that wrote it.
  ASSERT_TRUE(CRegistryKey(L"SYSTEM\\CurrentControlSet\\Services\\probe", HKEY_LOCAL_MACHINE, KEY_READ, false)
                  .GetValue(std::wstring(L"ImagePath"), path));
  EXPECT_EQ(path, L"\"" + ProbePath() + L"\" run");
  EXPECT_THROW(scm.Install(L"probe", L"probe", L"x"), CObError);
  scm.Uninstall(L"probe");
  m_installed.clear();
  EXPECT_FALSE(scm.IsInstalled(L"probe"));
  try {
    scm.Uninstall(L"probe");
    // Records the failure and returns without throwing, so the handler below cannot hide it.
    FAIL() << "uninstalling a missing service succeeded";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<DWORD>(e.Code()), ERROR_SERVICE_DOES_NOT_EXIST);
  }
}

}  // namespace
