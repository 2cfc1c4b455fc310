#include "platform/security/caller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>


#include "platform/base/errors.h"
#include "platform/base/testing/test-user.h"
#include "platform/security/accounts.h"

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

// A caller's session SID, session and ownership, for this process, a process in
// another POSIX session of the same login, one that has gone and ids that name
// none. The session is the login's: a new terminal session changes nothing.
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
      {::getpid(), platform::SessionIdOf(::getpid()), true},
      {child.Pid(), platform::SessionIdOf(::getpid()), true},
      {0, -1, false},
      {-5, -1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::SessionIdOf(c.pid), c.session) << c.pid;
    EXPECT_EQ(platform::ProcessBelongsTo(c.pid, ::geteuid()), c.ours) << c.pid;
    EXPECT_FALSE(platform::ProcessBelongsTo(c.pid, OtherUid())) << c.pid;
    const platform::CallerIdentity identity = platform::IdentityOf(::geteuid(), c.pid);
    EXPECT_EQ(identity.sid, platform::SessionSidOf(::geteuid()));
    EXPECT_EQ(identity.session, c.session);
  }
  child.End();
  EXPECT_EQ(platform::SessionIdOf(gone), -1);
  EXPECT_FALSE(platform::ProcessBelongsTo(gone, ::geteuid()));
}

// Runs `work` in a child that waits for its pipe to close; its pid while the
// object lives.
class CChildDoing {
 public:
  explicit CChildDoing(const std::function<void()>& work) {
    int fds[2], ready[2];
    if (::pipe(fds) != 0 || ::pipe(ready) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[1]);
      ::close(ready[0]);
      work();
      // exec makes the changed environment the process's own, as a login's
      // programs have it; the shell reaches the pipes as descriptors 3 and 4.
      ::dup2(ready[1], 3);
      ::dup2(fds[0], 4);
      ::execl("/bin/sh", "sh", "-c", "echo >&3; read x <&4", nullptr);
      ::_exit(1);
    }
    ::close(fds[0]);
    ::close(ready[1]);
    m_release = fds[1];
    char c;
    [[maybe_unused]] const auto n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  ~CChildDoing() {
    if (m_release >= 0) ::close(m_release);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_release = -1;
};

// A Windows session is the login's: a program in a new terminal session of the
// same login is in the same session; the login manager's XDG_SESSION_ID counts
// where the kernel keeps no audit session; a user whose login set neither has a
// session of that user's, apart from any other user's.
TEST(CallerIdentity, TheSessionIsTheLoginsNotTheTerminals) {
  const std::int64_t mine = platform::SessionIdOf(::getpid());
  ASSERT_GE(mine, 0);
  {
    CChildDoing newTerminal([] { ::setsid(); });
    ASSERT_NE(::getsid(newTerminal.Pid()), ::getsid(0));
    EXPECT_EQ(platform::SessionIdOf(newTerminal.Pid()), mine);
  }
  std::ifstream audit("/proc/self/sessionid");
  std::string auditId;
  audit >> auditId;
  if (auditId == "4294967295") {
    CChildDoing login([] { ::setenv("XDG_SESSION_ID", "c7", 1); });
    EXPECT_EQ(platform::SessionIdOf(login.Pid()), 7);
    CChildDoing none([] { ::unsetenv("XDG_SESSION_ID"); });
    EXPECT_EQ(platform::SessionIdOf(none.Pid()), platform::kUserSessionBase + ::geteuid());
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(none.Pid()), &session));
    EXPECT_EQ(session, static_cast<DWORD>(platform::kUserSessionBase + ::geteuid()));
  }
  ob_test::CTestUser other;
  if (!other.Available()) GTEST_SKIP() << "needs root to make a second user";
  const uid_t uid = other.Uid();
  CChildDoing theirs([uid] {
    ::unsetenv("XDG_SESSION_ID");
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
  });
  if (auditId == "4294967295") {
    EXPECT_EQ(platform::SessionIdOf(theirs.Pid()), platform::kUserSessionBase + uid);
  }
  EXPECT_NE(platform::SessionIdOf(theirs.Pid()), mine);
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
  EXPECT_EQ(identity.session, platform::SessionIdOf(::getpid())) << "the login's, not the terminal's";
  platform::SetRpcCallerSource(nullptr);

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto peer = platform::IdentifySocketPeer(fds[0]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->session, platform::SessionIdOf(::getpid()));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(platform::IdentifySocketPeer(-1));
}
