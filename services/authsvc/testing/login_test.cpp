// Logins end to end: the client program (authsvc-login-client) runs as a process
// of its own and calls the service's local interfaces; this process hosts the
// service side: the settings double, the network publisher, the working thread,
// the driver double, the RPC servers, the test realm's KDC, the service's link to
// the authentication server stand-in, and the user-management stand-in.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "authsvc/server-caller.h"
#include "authsvc/server-routines.h"
#include "authsvc/testing/driver-device.h"
#include "authsvc/testing/engine-host.h"
#include "authsvc/testing/service-link.h"
#include "authsvc/testing/settings-double.h"
#include "authsvc/user-auth-service.h"
#include "commonlib/registry.h"
#include "commonlib/winres.h"
#include "kerberos/testing/test_realm.h"
#include "libpeer/host.h"
#include "libpeer/testing/link-fixture.h"
#include "platform/kernel/kernel.h"
#include "platform/rpc/testing/child.h"
#include "platform/security/caller.h"
#include "platform/base/system.h"
#include "platform/base/testing/machine-root.h"
#include "rpccs/testing/capture-log.h"
#include "tools/authserver-standin/auth-standin.h"
#include "tools/authserver-standin/umgmt-standin.h"

extern char** environ;

namespace authsvc {
namespace {

using namespace std::chrono_literals;

// ---- the client program ----

class CClientProgram {
 public:
  explicit CClientProgram(std::vector<std::string> args) : m_child(WithProgram(std::move(args))) {}
  pid_t Pid() const { return m_child.Pid(); }

  void Send(const std::string& line) {
    ASSERT_TRUE(m_child.Write(line + "\n"));
  }

  // The first line (from the start) that begins with `prefix`, waiting for the
  // program's output up to the bound.
  std::optional<std::string> WaitFor(const std::string& prefix, std::chrono::seconds bound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      for (const auto& line : m_lines)
        if (line.rfind(prefix, 0) == 0) return line;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) return std::nullopt;
    }
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& line : m_lines) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  std::string AllLines() const {
    std::string all;
    for (const auto& line : m_lines) all += line + "\n";
    return all;
  }
  // The callback lines so far, in order.
  std::vector<std::string> Callbacks() const {
    std::vector<std::string> out;
    for (const auto& line : m_lines)
      if (line.rfind("CALLBACK ", 0) == 0) out.push_back(line);
    return out;
  }
  // Waits for the program to end; its exit code, or -1.
  int Wait() { return m_child.Wait(); }

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), {LOGIN_CLIENT, "1"});
    return args;
  }

  bool ReadMore(int timeoutMs) {
    pollfd p{m_child.OutputFd(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(m_child.OutputFd(), buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        m_lines.push_back(m_partial);
        m_partial.clear();
      } else {
        m_partial += buffer[i];
      }
    }
    return true;
  }

  rpc_test::CChild m_child;
  std::string m_partial;
  std::vector<std::string> m_lines;
};

// ---- the service's link to its authentication server ----

using authsvc::testing::CServiceDispatcher;

using ob_test::WaitUntil;

constexpr const char* kEventPrefix = "Global\\Kelvo-Authsvc-Server-Added-06DA32CE-ADB1-42BF-9E45-0A8C0DF36FC0_";

// ---- the service side ----

// The engine as the host of every login test builds it: one level, no instance
// key, no user-management endpoint unless a test sets one.
using ServiceSide = CEngineHost;

// The password as the program takes it: "@FILE", a file only this user may read
// (never the password itself, which would show in the process list).
std::string PasswordFile(const std::string& password) {
  static int counter = 0;
  const std::string path = (platform::MachineRoot() / ("login-password-" + std::to_string(counter++))).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  EXPECT_GE(fd, 0) << path;
  const std::string line = password + "\n";
  EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
  return "@" + path;
}

std::vector<std::string> LoginArgs(const std::string& password = ob_test::kAlicePassword) {
  return {"--authenticate", "--login", "alice", "--password", PasswordFile(password)};
}

std::string Code(std::int32_t code) { return std::to_string(code); }

// The password never stands in the program's command line, where every local user
// reads it: given as the password itself it is refused before anything is done;
// from a file of the user's alone, or standard input, the login goes through and
// the command line shows neither.
TEST(UserLogin, ThePasswordNeverStandsInTheCommandLine) {
  ::unsetenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE");
  CClientProgram refused({"--authenticate", "--login", "alice", "--password", ob_test::kAlicePassword});
  EXPECT_EQ(refused.Wait(), 2);

  ServiceSide side;
  for (const bool fromInput : {false, true}) {
    CClientProgram client(fromInput ? std::vector<std::string>{"--authenticate", "--login", "alice", "--password", "-"}
                                    : LoginArgs());
    if (fromInput) client.Send(ob_test::kAlicePassword);
    ASSERT_TRUE(client.WaitFor("CALLBACK Online")) << fromInput << side.Log();
    std::ifstream cmdline("/proc/" + std::to_string(client.Pid()) + "/cmdline", std::ios::binary);
    const std::string words((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_NE(words.find("alice"), std::string::npos) << fromInput;
    EXPECT_EQ(words.find(ob_test::kAlicePassword), std::string::npos) << fromInput;
    // The login ends as every login test ends it.
    client.Send("end");
    ASSERT_TRUE(client.WaitFor("RESULT Authenticate ")) << side.Log();
    EXPECT_TRUE(WaitUntil([] { return driver_device::Users().empty(); }));
    client.Send("quit");
    EXPECT_TRUE(client.WaitFor("EXIT"));
  }
}

TEST(UserLogin, CallbacksNestedLevelPasswordChangeAndEnd) {
  ServiceSide side;
  authserver_standin::CUmgmtStandin umgmt;
  side.settings.Change([&](auto& v) {
    v.umgmtServerEndpoint = {boost::asio::ip::make_address("127.0.0.1"), umgmt.Port()};
  });
  CClientProgram client(LoginArgs());

  ASSERT_TRUE(client.WaitFor("CALLBACK Levels 1 2 1 1:one")) << side.Log();
  ASSERT_TRUE(client.WaitFor("CALLBACK Online"));
  const auto callbacks = client.Callbacks();
  ASSERT_GE(callbacks.size(), 3u);
  EXPECT_EQ(callbacks[0].rfind("CALLBACK SendCreds Global\\", 0), 0u) << callbacks[0];
  EXPECT_EQ(callbacks[1], "CALLBACK Principal alice@KELVO.TEST");
  // The service cleared the section once it had read the login and password.
  EXPECT_TRUE(client.WaitFor("SECTION-AFTER ''"));
  const auto users = driver_device::Users();
  ASSERT_EQ(users.count(21), 1u);
  // The record is packed: its field is copied out before it is compared.
  const auto processId = users.at(21).record.processId;
  EXPECT_EQ(processId, client.Pid());
  // The key the driver holds is the session key the server read from its side.
  const auto firstKey = users.at(21).key;
  EXPECT_FALSE(firstKey.empty());
  EXPECT_EQ(firstKey, side.standin->SessionKey(21));
  EXPECT_EQ(side.service->OpenCalls(), 1u);

  // A later start time on the server renews the login: new credentials, a new
  // context made on the call's thread, a second login under the same user ID,
  // and the driver takes the new key.
  side.publisher.Publish(std::make_shared<StartTimeChangedEvent>(2));
  ASSERT_TRUE(side.standin->WaitForCalls(kAuthenticateMethod, 2)) << side.Log();
  ASSERT_TRUE(WaitUntil([&] {
    const auto now = driver_device::Users();
    return now.count(21) == 1 && now.at(21).key != firstKey;
  })) << side.Log();
  EXPECT_EQ(driver_device::Users().at(21).key, side.standin->SessionKey(21));

  // A nested level request from inside the still-online question.
  client.Send("level 2");
  ASSERT_TRUE(client.WaitFor("NESTED ")) << side.Log();
  EXPECT_EQ(*client.WaitFor("NESTED "), "NESTED 0 -");
  EXPECT_TRUE(client.WaitFor("CALLBACK Levels 2 2 1 1:one"));
  ASSERT_TRUE(side.standin->WaitForCalls(kNewLevelRequestMethod, 1));

  // The server's message and the network state reach the program. The message
  // is read before the state goes: the link made again would not carry it.
  side.standin->NotifyMessage(21, "hello");
  EXPECT_TRUE(client.WaitFor("CALLBACK Message 1 hello")) << side.Log();
  side.publisher.Publish(std::make_shared<ServerStateMessage>(false, std::string()));
  EXPECT_TRUE(client.WaitFor("CALLBACK State 0"));
  // The service took the lost state for a broken link and makes it again; the
  // program hears of that too, and the link stays.
  EXPECT_TRUE(client.WaitFor("CALLBACK State 1")) << side.Log();

  // Its own session is authenticated.
  client.Send("session " + std::to_string(platform::SessionIdOf(client.Pid())));
  ASSERT_TRUE(client.WaitFor("RESULT GetSession "));
  EXPECT_EQ(*client.WaitFor("RESULT GetSession "), "RESULT GetSession 0 - 1 0");

  // A password change from another thread of the program while the login is open.
  client.Send(std::string("chpw alice ") + ob_test::kAlicePassword + " New-Pass2 New-Pass2");
  ASSERT_TRUE(client.WaitFor("RESULT ChangePassword "));
  EXPECT_EQ(*client.WaitFor("RESULT ChangePassword "), "RESULT ChangePassword 0 -") << side.Log();
  const auto seen = umgmt.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->strings, (std::vector<std::string>{ob_test::kAlicePassword, "New-Pass2", "New-Pass2"}));

  // The program ends its login.
  client.Send("end");
  ASSERT_TRUE(client.WaitFor("RESULT Authenticate "));
  EXPECT_EQ(*client.WaitFor("RESULT Authenticate "), "RESULT Authenticate 0 -");
  EXPECT_TRUE(WaitUntil([] { return driver_device::Users().empty(); }));
  EXPECT_TRUE(WaitUntil([&] { return side.Disconnects() == 1; })) << side.Log();
  EXPECT_EQ(side.service->OpenCalls(), 0u);
  if (std::getenv("KELVO_TEST_DUMP_LOG")) std::cerr << side.Log();
  client.Send("quit");
  EXPECT_TRUE(client.WaitFor("EXIT"));

  // The log holds the login and never a password.
  EXPECT_GE(side.log->Count("** [USER_CREDENTIALS] [USERNAME: alice]"), 1);
  EXPECT_EQ(side.log->Count(ob_test::kAlicePassword), 0);
  EXPECT_EQ(side.log->Count("New-Pass2"), 0);
}

// The caller's own logon session: no section, the principal of the caller's
// tickets. Root runs the program as a user of its own, whose ticket cache this
// test makes (and removes).
TEST(UserLogin, CurrentUserLoginTakesTheCallersOwnTickets) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a user with a cache of its own";
  ServiceSide side;
  const uid_t uid = 70000 + static_cast<uid_t>(::getpid() % 20000);
  const std::string cache = "/tmp/krb5cc_" + std::to_string(uid);
  struct CRemove {
    std::string path;
    ~CRemove() { ::unlink(path.c_str()); }
  } remove{cache};
  side.realm.Kinit("alice", ob_test::kAlicePassword, "FILE:" + cache);
  ASSERT_EQ(::chown(cache.c_str(), uid, uid), 0);

  CClientProgram client({"--authenticate", "--uid", std::to_string(uid)});
  ASSERT_TRUE(client.WaitFor("CALLBACK Online")) << side.Log();
  const auto callbacks = client.Callbacks();
  ASSERT_FALSE(callbacks.empty());
  EXPECT_EQ(callbacks[0], "CALLBACK Principal alice@KELVO.TEST");
  EXPECT_EQ(client.Count("CALLBACK SendCreds"), 0);
  EXPECT_EQ(driver_device::Users().count(21), 1u);
  EXPECT_GE(side.log->Count("** [USER_CREDENTIALS] [USING_WINDOWS_SESSION] [PRINCIPAL: alice@KELVO.TEST]"), 1);
  EXPECT_GE(side.log->Count("[WINDOWS_SESSION_SID: S-1-22-1-" + std::to_string(uid) + "]"), 1);
  client.Send("end");
  EXPECT_TRUE(client.WaitFor("RESULT Authenticate 0 -"));
}

// Two logins of one user are two independent calls; the service's stop ends
// every open call with success.
// A program that never returns from a callback holds its login's thread. A
// renewal then needs that thread for its GSS context: the working thread gives
// up after its bound instead of hanging with it, and goes on serving others
// (a session query answers meanwhile); once the program lets go, its login ends
// with the time-out and the user leaves the driver.
TEST(UserLogin, AProgramHoldingItsCallbackDoesNotHoldTheService) {
  ServiceSide side;
  CClientProgram client(LoginArgs());
  ASSERT_TRUE(client.WaitFor("CALLBACK Levels 1 2 1 1:one")) << side.Log();
  client.Send("hang");
  ASSERT_TRUE(client.WaitFor("HANGING")) << side.Log();

  side.publisher.Publish(std::make_shared<StartTimeChangedEvent>(2));
  EXPECT_TRUE(side.log->WaitFor("the login's program did not let its call run the work in time", 1, 30s))
      << side.Log();
  client.Send("session " + std::to_string(platform::SessionIdOf(client.Pid())));
  ASSERT_TRUE(client.WaitFor("RESULT GetSession "));
  EXPECT_EQ(client.WaitFor("RESULT GetSession ")->rfind("RESULT GetSession 0 - ", 0), 0u);

  client.Send("release");
  ASSERT_TRUE(client.WaitFor("RESULT Authenticate ")) << side.Log();
  EXPECT_EQ(client.WaitFor("RESULT Authenticate ")->rfind("RESULT Authenticate " + Code(WAIT_TIMEOUT) + " ", 0), 0u)
      << *client.WaitFor("RESULT Authenticate ");
  EXPECT_TRUE(WaitUntil([] { return driver_device::Users().empty(); }));
  // The dropped work never ran: the server saw one login only.
  std::size_t logins = 0;
  for (const auto& call : side.standin->Calls()) logins += call.method == kAuthenticateMethod;
  EXPECT_EQ(logins, 1u);
}

TEST(UserLogin, StopEndsEveryOpenLogin) {
  ServiceSide side;
  CClientProgram first(LoginArgs());
  CClientProgram second(LoginArgs());
  ASSERT_TRUE(first.WaitFor("CALLBACK Levels 1 2 1 1:one")) << side.Log();
  ASSERT_TRUE(second.WaitFor("CALLBACK Levels 1 2 1 1:one")) << side.Log();
  EXPECT_EQ(side.service->OpenCalls(), 2u);
  EXPECT_NE(*first.WaitFor("CALLBACK SendCreds "), *second.WaitFor("CALLBACK SendCreds "));

  side.service->StopIoServices();
  EXPECT_TRUE(first.WaitFor("RESULT Authenticate 0 -"));
  EXPECT_TRUE(second.WaitFor("RESULT Authenticate 0 -"));
  EXPECT_TRUE(WaitUntil([&] { return side.service->OpenCalls() == 0; }));

  // The clients outlive their calls. A renewal (a later start time) needs the
  // call's thread for its GSS context: the sink refuses at once rather than
  // holding the working thread, and each client stops and leaves the driver.
  side.publisher.Publish(std::make_shared<StartTimeChangedEvent>(2));
  EXPECT_TRUE(side.log->WaitFor("the login call has ended", 2)) << side.Log();
  EXPECT_TRUE(WaitUntil([] { return driver_device::Users().empty(); }));
}

TEST(UserLogin, FailuresBeforeTheLoginIsBuiltReachTheProgram) {
  ServiceSide side;
  struct Case {
    std::vector<std::string> args;
    std::int32_t code;
    bool principalSent;
  };
  const pid_t self = ::getpid();
  const auto cases = std::to_array<Case>({
      // A wrong password: the Kerberos error, and no principal is announced.
      {LoginArgs("not-the-password"), -1765328353, false},
      // Nothing written into the section.
      {{"--authenticate", "--login", "alice", "--password", PasswordFile("x"), "--no-write"},
       static_cast<std::int32_t>(E_INVALIDARG), false},
      // A terminal session that is not the caller's.
      {{"--authenticate", "--login", "alice", "--password", PasswordFile("x"), "--session", "999999"}, 5, false},
      // A process of the caller's (the test process, same user) is accepted.
      {{"--authenticate", "--login", "alice", "--password", PasswordFile("not-the-password"), "--pid",
        std::to_string(self)},
       -1765328353, false},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CClientProgram client(cases[i].args);
    const auto result = client.WaitFor("RESULT Authenticate ");
    ASSERT_TRUE(result) << "row " << i;
    EXPECT_EQ(result->rfind("RESULT Authenticate " + Code(cases[i].code) + " ", 0), 0u) << "row " << i << ": " << *result;
    EXPECT_EQ(client.Count("CALLBACK Principal"), cases[i].principalSent ? 1 : 0) << "row " << i;
    EXPECT_EQ(side.service->OpenCalls(), 0u) << "row " << i;
  }
  EXPECT_EQ(side.log->Count("not-the-password"), 0);
  EXPECT_TRUE(driver_device::Users().empty());
}

TEST(UserLogin, ProcessIdOfAnotherUserIsRefused) {
  ServiceSide side;
  // Process 1 belongs to root: refused to any other user. A root test runs the
  // program as "nobody" for that.
  std::vector<std::string> args = LoginArgs();
  args.insert(args.end(), {"--pid", "1"});
  if (::geteuid() == 0) args.insert(args.end(), {"--uid", "65534"});
  CClientProgram client(args);
  const auto result = client.WaitFor("RESULT Authenticate ");
  ASSERT_TRUE(result) << side.Log();
  EXPECT_EQ(result->rfind("RESULT Authenticate 5 ", 0), 0u) << *result;
  EXPECT_EQ(client.Count("CALLBACK SendCreds"), 0);
}

TEST(UserLogin, SilentServerEndsTheLoginWithTheTimeOut) {
  ServiceSide side;
  side.SetLogin(authserver_standin::AuthModel::Login::Silent);
  CClientProgram client(LoginArgs());
  const auto result = client.WaitFor("RESULT Authenticate ");
  ASSERT_TRUE(result) << side.Log();
  EXPECT_EQ(result->rfind("RESULT Authenticate 258 ", 0), 0u) << *result;
  EXPECT_EQ(client.Count("CALLBACK Online"), 0);
  EXPECT_EQ(side.service->OpenCalls(), 0u);
}

// Once authenticated, the program is asked once a second whether it is still
// there: a program that has gone, or disaster mode, disconnects the user.
void LoginEndsWithoutTheProgramsAnswer(bool disaster) {
  ServiceSide side;
  CClientProgram client(LoginArgs());
  ASSERT_TRUE(client.WaitFor("CALLBACK Online")) << side.Log();
  ASSERT_EQ(driver_device::Users().size(), 1u);
  if (disaster) {
    side.settings.Change([](auto& v) { v.disasterMode = true; });
    const auto result = client.WaitFor("RESULT Authenticate ");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "RESULT Authenticate 0 -");
  } else {
    client.Send("die");
    EXPECT_EQ(client.Wait(), 3);
  }
  EXPECT_TRUE(WaitUntil([] { return driver_device::Users().empty(); }));
  EXPECT_TRUE(WaitUntil([&] { return side.Disconnects() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return side.service->OpenCalls() == 0; }));
  EXPECT_GE(side.log->Count("** [CLIENT_ONLINE] 0x"), disaster ? 0 : 1);
}

TEST(UserLogin, ProgramGoneDisconnectsTheUser) { LoginEndsWithoutTheProgramsAnswer(false); }
TEST(UserLogin, DisasterModeDisconnectsTheUser) { LoginEndsWithoutTheProgramsAnswer(true); }

TEST(UserLogin, OfflineConfigurationWaitsOnlyWhenTheServerWasAdded) {
  ServiceSide side;
  side.settings.Change([](auto& v) {
    v.online = false;
    v.oskelServer = "auth.offline";
  });
  {
    CClientProgram client(LoginArgs());
    const auto result = client.WaitFor("RESULT Authenticate ");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "RESULT Authenticate " + Code(static_cast<std::int32_t>(E_FAIL)) + " " +
                           ob_res::LoadStringUtf8(10195));
    EXPECT_EQ(side.log->Count("waiting for config"), 0);
  }
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, (std::string(kEventPrefix) + "auth.offline").c_str());
  ASSERT_NE(event, nullptr);
  CClientProgram client(LoginArgs());
  ASSERT_TRUE(side.log->WaitFor("waiting for config from authorization server"));
  EXPECT_EQ(client.Count("CALLBACK"), 0);
  side.settings.Change([](auto& v) { v.online = true; });
  EXPECT_TRUE(client.WaitFor("CALLBACK Online")) << side.Log();
  client.Send("end");
  EXPECT_TRUE(client.WaitFor("RESULT Authenticate 0 -")) << client.AllLines() << side.Log();
  CloseHandle(event);
}

TEST(UserLogin, ShortCallsAndTheirAccessChecks) {
  ServiceSide side;
  const bool root = ::geteuid() == 0;
  {
    CClientProgram client({});
    client.Send("reserved3");
    client.Send("bd");
    client.Send("subscribe");
    client.Send("session " + std::to_string(platform::SessionIdOf(::getpid()) + 1000));
    ASSERT_TRUE(client.WaitFor("RESULT GetSession "));
    // Procedure 3 answers zeros and no error.
    EXPECT_EQ(*client.WaitFor("RESULT Reserved3 "), "RESULT Reserved3 0 - 0 0");
    // The program runs as the service's user (or root): an administrator, whom
    // the null host parts refuse clearly.
    EXPECT_EQ(client.WaitFor("RESULT GetBD ")->rfind("RESULT GetBD 120 ", 0), 0u);
    EXPECT_EQ(client.WaitFor("RESULT Subscribe ")->rfind("RESULT Subscribe 120 ", 0), 0u);
    // An administrator may ask about any session (no login there).
    EXPECT_EQ(*client.WaitFor("RESULT GetSession "), "RESULT GetSession 0 - 0 0");
  }
  if (root) {
    CClientProgram client({"--uid", "65534"});
    client.Send("bd");
    // Another program's subscription number is refused; its own passes the
    // check (and finds no subscriptions served by this host).
    client.Send("subscribe 1");
    client.Send("session " + std::to_string(platform::SessionIdOf(::getpid()) + 1000));
    ASSERT_TRUE(client.WaitFor("RESULT GetSession ")) << side.Log();
    EXPECT_EQ(client.WaitFor("RESULT GetBD ")->rfind("RESULT GetBD 5 ", 0), 0u);
    EXPECT_EQ(client.WaitFor("RESULT Subscribe ")->rfind("RESULT Subscribe 5 ", 0), 0u);
    client.Send("subscribe");
    ASSERT_TRUE(client.WaitFor("RESULT Subscribe 120 ")) << side.Log();
    EXPECT_EQ(client.WaitFor("RESULT GetSession ")->rfind("RESULT GetSession 5 ", 0), 0u);
  }
  // GetRarod while offline: null texts, the error, and two error lines.
  side.settings.Change([](auto& v) { v.online = false; });
  CClientProgram client({});
  client.Send("rarod");
  const auto result = client.WaitFor("RESULT GetRarod ");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rfind("RESULT GetRarod 10060 ", 0), 0u) << *result;
  EXPECT_EQ(result->substr(result->size() - 4), " - -");
  EXPECT_EQ(side.log->Count("** [RPC_GET_RAROD] [CODE: 0x274c]"), 1);
}

}  // namespace
}  // namespace authsvc
