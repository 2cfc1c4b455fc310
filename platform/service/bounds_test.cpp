// The supervisor's socket against a second, unprivileged local user who holds
// thousands of connections that ask nothing, or stops in the middle of a request:
// root's service control still answers at once, and the supervisor still ends
// when it has no work.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/testing/test-user.h"
#include "platform/rpc/testing/child.h"
#include "platform/service/service.h"
#include "platform/service/testing/service_fixture.h"

namespace {

using platform::svc::testing::CServiceFixture;
using Clock = std::chrono::steady_clock;

class SupervisorBounds : public CServiceFixture {
 protected:
  ob_test::CTestUser m_user;
};

TEST_F(SupervisorBounds, SilentConnectionsOfAnotherUserPinNothing) {
  if (!m_user.Available()) GTEST_SKIP() << "needs root to make a second user";
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr) << GetLastError();
  SC_HANDLE service = Install(scm, L"BoundsProbe");
  ASSERT_NE(service, nullptr) << GetLastError();
  const std::string socket = (m_root / "services/scm.sock").native();

  rpc_test::CChild holder({KERNEL_TEST_HELPER, "--uid", m_user.UidText(), "hold-connections", socket, "2000"});
  const std::string held = holder.ReadLine();
  ASSERT_EQ(held.rfind("connected ", 0), 0u) << held;
  EXPECT_GT(std::stoi(held.substr(10)), 0) << held;

  // Root's manager opens and queries within a second, several times over.
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    SC_HANDLE again = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(again, nullptr) << GetLastError();
    SC_HANDLE probe = OpenServiceW(again, L"BoundsProbe", SERVICE_QUERY_STATUS);
    ASSERT_NE(probe, nullptr) << GetLastError();
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(probe, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "round " << i;
    CloseServiceHandle(probe);
    CloseServiceHandle(again);
  }

  // A request that stops in its middle is dropped: the connection is closed.
  const int partial = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(partial, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(partial, "\x10\x00", 2, MSG_NOSIGNAL), 2);
  pollfd p{partial, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "closed within its bound";
  char byte = 0;
  EXPECT_EQ(::recv(partial, &byte, 1, 0), 0);
  ::close(partial);

  // With the table as it was, the supervisor ends once idle, whatever the user holds.
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  m_installed.clear();
  EXPECT_TRUE(SupervisorEnds()) << "silent connections kept the supervisor up";
  holder.CloseInput();
  holder.Wait();
}

}  // namespace
