// The supervisor as the system starts it at boot ("kelvo-scm --boot", the unit
// kelvo-scm.service): it starts the services set to start automatically and
// leaves the others stopped, and SIGTERM ends it with its services.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/service/service.h"
#include "platform/service/testing/service_fixture.h"

namespace {

using platform::svc::testing::CServiceFixture;
using platform::svc::testing::ProgramFolder;
using platform::svc::testing::WaitFor;

class SupervisorAtBoot : public CServiceFixture {
 protected:
  DWORD State(const std::wstring& name) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return 0;
    DWORD state = 0;
    if (SC_HANDLE s = OpenServiceW(scm, name.c_str(), SERVICE_QUERY_STATUS)) {
      SERVICE_STATUS st{};
      if (QueryServiceStatus(s, &st)) state = st.dwCurrentState;
      CloseServiceHandle(s);
    }
    CloseServiceHandle(scm);
    return state;
  }
};

TEST_F(SupervisorAtBoot, StartsTheAutomaticServicesAndEndsOnSigterm) {
  {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE automatic = Install(scm, L"atboot");
    SC_HANDLE demand = Install(scm, L"ondemand");
    ASSERT_NE(automatic, nullptr);
    ASSERT_NE(demand, nullptr);
    ASSERT_TRUE(ChangeServiceConfigW(automatic, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    CloseServiceHandle(automatic);
    CloseServiceHandle(demand);
    CloseServiceHandle(scm);
  }
  // The supervisor started on demand ends once idle; then the system's starts.
  ASSERT_TRUE(SupervisorEnds());
  const std::string program = (ProgramFolder() / "kelvo-scm").string();
  const pid_t boot = ::fork();
  ASSERT_GE(boot, 0);
  if (boot == 0) {
    ::execl(program.c_str(), program.c_str(), "--boot", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Asked only once the system's supervisor holds the machine's lock: a caller
  // that found no supervisor before would start one on demand, which serves
  // until idle before the system's takes over.
  const auto lock = m_root / "services/scm.lock";
  EXPECT_TRUE(WaitFor([&] {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    return held;
  }));
  EXPECT_TRUE(WaitFor([&] { return State(L"atboot") == SERVICE_RUNNING; }));
  EXPECT_EQ(State(L"ondemand"), static_cast<DWORD>(SERVICE_STOPPED));
  ASSERT_EQ(::kill(boot, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(boot, &status, 0), boot);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Its services went with it; a later request meets a supervisor started on
  // demand, where the service is stopped.
  EXPECT_TRUE(WaitFor([&] { return State(L"atboot") == SERVICE_STOPPED; }));
}

// A start that fails keeps its exit code after the supervisor that saw it has
// ended: a later query still says why the service stopped; the next start
// clears it.
TEST_F(SupervisorAtBoot, AFailedStartKeepsItsExitCode) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE s = Install(scm, L"failing", L"fail-init");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(StartServiceW(s, 0, nullptr));
  SERVICE_STATUS st{};
  ASSERT_TRUE(WaitFor([&] { return QueryServiceStatus(s, &st) && st.dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_EQ(st.dwWin32ExitCode, 0x80004004u);
  CloseServiceHandle(s);
  CloseServiceHandle(scm);
  ASSERT_TRUE(SupervisorEnds());
  scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  s = OpenServiceW(scm, L"failing", SERVICE_ALL_ACCESS);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(QueryServiceStatus(s, &st));
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(st.dwWin32ExitCode, 0x80004004u);
  // Started again as a service that runs: the old code is gone.
  ASSERT_TRUE(ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                   (L"\"" + (ProgramFolder() / "kelvo-test-service").wstring() + L"\"").c_str(), nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(StartServiceW(s, 0, nullptr));
  ASSERT_TRUE(WaitFor([&] { return QueryServiceStatus(s, &st) && st.dwCurrentState == SERVICE_RUNNING; }));
  EXPECT_EQ(st.dwWin32ExitCode, 0u);
  CloseServiceHandle(s);
  CloseServiceHandle(scm);
}

}  // namespace
