#include "platform/security/caller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>


#include "platform/base/errors.h"

namespace {

// A child in a session of its own that waits until its pipe closes.
class CSessionChild {
 public:
  CSessionChild() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[1]);
      ::setsid();
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    m_release = fds[1];
    // The child is in its own session once getsid says so.
    while (::getsid(m_pid) != m_pid) ::usleep(1000);
  }
  ~CSessionChild() { End(); }
  pid_t Pid() const { return m_pid; }
  void End() {
    if (m_release >= 0) ::close(m_release);
    m_release = -1;
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
  int m_release = -1;
};

uid_t OtherUid() { return ::geteuid() == 0 ? 4242 : 0; }

}  // namespace

// A caller's session SID, terminal session and ownership, for this process, a
// process in another session, one that has gone and ids that name none.
TEST(CallerIdentity, ProcessesAnswerForTheirSessionAndOwner) {
  EXPECT_EQ(platform::SessionSidOf(1000), "S-1-22-1-1000");
  EXPECT_EQ(platform::SessionSidOf(0), "S-1-22-1-0");

  CSessionChild child;
  ASSERT_GT(child.Pid(), 0);
  const pid_t gone = child.Pid();
  struct Case {
    pid_t pid;
    std::int64_t session;
    bool ours;
  };
  const Case cases[] = {
      {::getpid(), ::getsid(0), true},
      {child.Pid(), child.Pid(), true},
      {0, -1, false},
      {-5, -1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::TerminalSessionOf(c.pid), c.session) << c.pid;
    EXPECT_EQ(platform::ProcessBelongsTo(c.pid, ::geteuid()), c.ours) << c.pid;
    EXPECT_FALSE(platform::ProcessBelongsTo(c.pid, OtherUid())) << c.pid;
    const platform::CallerIdentity identity = platform::IdentityOf(::geteuid(), c.pid);
    EXPECT_EQ(identity.sid, platform::SessionSidOf(::geteuid()));
    EXPECT_EQ(identity.session, c.session);
  }
  child.End();
  EXPECT_EQ(platform::TerminalSessionOf(gone), -1);
  EXPECT_FALSE(platform::ProcessBelongsTo(gone, ::geteuid()));
}

TEST(CallerIdentity, AdministratorsAreRootAndTheProcessOwnUser) {
  EXPECT_TRUE(platform::IsAdministrator(0));
  EXPECT_TRUE(platform::IsAdministrator(::geteuid()));
  EXPECT_FALSE(platform::IsAdministrator(::geteuid() == 0 ? 4242 : ::geteuid() + 1));
}

// The RPC caller comes from the call the thread serves (and the thread acts for
// itself again afterwards); a socket peer from the connection.
TEST(CallerIdentity, RpcClientAndSocketPeerAreIdentified) {
  platform::CallerIdentity identity;
  identity.uid = 77;
  platform::SetRpcCallerSource(nullptr);
  EXPECT_EQ(platform::IdentifyRpcClient(identity), static_cast<RPC_STATUS>(RPC_S_NO_CALL_ACTIVE));
  EXPECT_EQ(identity.uid, 77u);

  CSessionChild child;
  const pid_t pid = child.Pid();
  platform::SetRpcCallerSource([pid] {
    return std::optional<platform::RpcCaller>(platform::RpcCaller{::geteuid(), pid, "FILE:/tmp/caller.cc"});
  });
  ASSERT_EQ(platform::IdentifyRpcClient(identity), 0);
  EXPECT_FALSE(platform::CurrentImpersonation());
  EXPECT_EQ(identity.uid, ::geteuid());
  EXPECT_EQ(identity.pid, pid);
  EXPECT_EQ(identity.sid, platform::SessionSidOf(::geteuid()));
  EXPECT_EQ(identity.session, pid);
  platform::SetRpcCallerSource(nullptr);

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto peer = platform::IdentifySocketPeer(fds[0]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->session, ::getsid(0));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(platform::IdentifySocketPeer(-1));
}
