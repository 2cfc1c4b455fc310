// The service manager's client when its supervisor is lost midway through a
// request: a supervisor stand-in on the supervisor's socket takes a request and
// closes the connection unanswered, as a supervisor killed before it answers.
// A request that changes the table is not sent again (its outcome is unknown);
// a query is.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/base/testing/machine-root.h"
#include "platform/service/protocol.h"
#include "platform/service/service.h"

namespace {

using platform::svc::Op;

// Answers hellos and opens; takes every other request, counts it and drops the
// connection without an answer.
class CDroppingSupervisor {
 public:
  // Binds and listens before starting the thread, so a client that connects before Serve reaches
  // accept4 waits in the backlog instead of being refused.
  CDroppingSupervisor() {
    std::filesystem::create_directories(platform::svc::SupervisorFolder());
    const std::string path = platform::svc::SupervisorSocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0) {
      throw std::runtime_error("cannot listen on the supervisor's socket");
    }
    m_thread = std::thread([this] { Serve(); });
  }
  ~CDroppingSupervisor() {
    // The flag is set first, then shutdown wakes a thread blocked in accept4, which fails and ends
    // Serve. The descriptor is closed only after the join, so the thread cannot use a number that
    // has been reused.
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
  }
  // An operation that was never taken gives 0, because the map inserts a zero count on lookup.
  unsigned Taken(Op op) {
    std::lock_guard guard(m_lock);
    return m_taken[op];
  }

 private:
  // Serves one connection at a time; a second client waits in the backlog until the current
  // connection ends.
  void Serve() {
    while (!m_stop) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string frame;
      while (platform::svc::ReceiveFrame(fd, frame)) {
        platform::svc::CWireReader r(frame);
        DWORD raw = 0;
        // The operation code leads the frame; the arguments after it are left unread.
        r(raw);
        const Op op = static_cast<Op>(raw);
        if (op == Op::Hello || op == Op::OpenService) {
          platform::svc::CWireWriter w;
          w(platform::svc::CReply{});
          platform::svc::SendFrame(fd, w.Bytes());
          continue;
        }
        // Counted before the connection closes, so the count is already there when the client sees
        // the loss and the test calls Taken.
        std::lock_guard guard(m_lock);
        ++m_taken[op];
        break;
      }
      ::close(fd);
    }
  }

  int m_listen = -1;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::map<Op, unsigned> m_taken;
  std::thread m_thread;
};

TEST(ScmClientLostSupervisor, ChangesAreNotSentTwiceAndQueriesAre) {
  // Declared before the supervisor, so the root is in place when the socket path is computed and
  // outlives the serving thread.
  ob_test::CMachineRoot root({.prefix = "scmlost"});
  CDroppingSupervisor supervisor;
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr) << GetLastError();
  SC_HANDLE service = OpenServiceW(scm, L"one", SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr) << GetLastError();

  struct Case {
    const char* what;
    Op op;
    std::function<bool()> call;
    DWORD error;
    unsigned taken;
  };
  // A change is taken once and its loss reported. The query is taken, dropped, sent again and
  // dropped again, hence 2 and a different error. Counts add up over the whole test, so each row
  // needs an operation of its own.
  const auto cases = std::to_array<Case>({
      {"create", Op::CreateService,
       [&] {
         return CreateServiceW(scm, L"two", L"two", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                               SERVICE_ERROR_NORMAL, L"/bin/true", nullptr, nullptr, nullptr, nullptr,
                               nullptr) != nullptr;
       },
       RPC_S_CALL_FAILED, 1},
      {"delete", Op::DeleteService, [&] { return DeleteService(service) != FALSE; }, RPC_S_CALL_FAILED, 1},
      {"start", Op::StartService, [&] { return StartServiceW(service, 0, nullptr) != FALSE; }, RPC_S_CALL_FAILED, 1},
      {"query, sent again", Op::QueryStatus,
       [&] {
         SERVICE_STATUS status{};
         return QueryServiceStatus(service, &status) != FALSE;
       },
       RPC_S_SERVER_UNAVAILABLE, 2},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The first three rows expect the same code, so one left by an earlier row could otherwise
    // pass for this call's error.
    SetLastError(0);
    EXPECT_FALSE(cases[i].call()) << "row " << i << ": " << cases[i].what;
    EXPECT_EQ(GetLastError(), cases[i].error) << "row " << i << ": " << cases[i].what;
    EXPECT_EQ(supervisor.Taken(cases[i].op), cases[i].taken) << "row " << i << ": " << cases[i].what;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
}

}  // namespace
