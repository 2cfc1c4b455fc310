// The authentication client end to end: password credentials from the test
// realm's KDC, real GSS contexts, the service's link to its authentication
// server (server connection, peer, asynchronous calls) over loopback, and the
// stand-in server answering with the service keytab. The driver is the double.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include "authsvc/auth-client.h"
#include "authsvc/server-caller.h"
#include "authsvc/testing/driver-device.h"
#include "authsvc/testing/service-link.h"
#include "authsvc/testing/settings-double.h"
#include "kerberos/testing/test_realm.h"
#include "libpeer/testing/link-fixture.h"
#include "tools/authserver-standin/auth-standin.h"

namespace authsvc {
namespace {

using authserver_standin::AuthModel;
using authserver_standin::CAuthStandin;
using authserver_standin::Refusal;
using ob_test::WaitUntil;

constexpr char kSid[] = "S-1-5-21-100-200-300-1001";
constexpr char kAlice[] = "alice@KELVO.TEST";
constexpr char kDescription[] = "[TSID: 2] [PID: 77] [WINDOWS_SESSION_SID: S-1-5-21-100-200-300-1001]";
constexpr char kRealAddress[] = "10.0.0.5";
constexpr std::uint32_t kFirstUser = 21;

// Password credentials of the realm. The renewal delays are taken in order, the
// last one for every later login.
class CPasswordSource : public ICredentialsSource {
 public:
  CPasswordSource(std::string password, std::vector<std::int64_t> lifeTimes)
      : m_password(std::move(password)), m_lifeTimes(std::move(lifeTimes)) {}
  std::shared_ptr<CCredentialsBase> Acquire() override {
    return CreateNativeCredentials("alice", ob_str::shredded_string(m_password.c_str()));
  }
  void Renew(CCredentialsBase& c) override { c.Renew(); }
  std::string GetPrincipal(CCredentialsBase& c) override { return c.PrincipalName(); }
  std::int64_t GetLifeTime(std::int64_t) override {
    return m_lifeTimes[std::min(m_next++, m_lifeTimes.size() - 1)];
  }

 private:
  std::string m_password;
  std::vector<std::int64_t> m_lifeTimes;
  std::size_t m_next = 0;  // working thread only
};

// The owner's side of a user's login. Work runs where it is asked to (the
// working thread); what reached the sink is read under its lock.
class CSink : public IAuthClientSink {
 public:
  struct Error {
    std::int32_t code;
    std::string text;
  };

  void NotifyAuthenticated() override {
    // The driver's table as this login left it: a later renewal replaces it.
    const auto users = driver_device::Users();
    Change([&] { driverAtLogin.push_back(users); });
  }
  bool ReportError(const std::exception& e) override {
    Change([&] { errors.push_back({ob::GetExceptionCode(e), ob::GetExceptionText(e)}); });
    if (onError) onError();
    return endOnError;
  }
  void Execute(const std::function<void()>& work) override { work(); }
  void NotifyLevel(const PrincipalLevel& level) override { Change([&] { levels.push_back(level); }); }
  void NotifyMessage(const std::string& text) override { Change([&] { messages.push_back(text); }); }
  void NotifyNetworkState(bool) override {}
  bool IsClientOnline() override { return true; }

  // Waits (up to 30 s) until `done` holds under the lock.
  template <typename F>
  bool Wait(F done) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), done);
  }
  template <typename F>
  auto Read(F read) {
    std::lock_guard guard(lock);
    return read();
  }

  std::atomic<bool> endOnError{true};
  std::function<void()> onError;  // set before the client starts

  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::map<std::uint32_t, driver_device::Entry>> driverAtLogin;
  std::vector<Error> errors;
  std::vector<PrincipalLevel> levels;
  std::vector<std::string> messages;

 private:
  template <typename F>
  void Change(F change) {
    std::lock_guard guard(lock);
    change();
    changed.notify_all();
  }
};

using authsvc::testing::CServiceDispatcher;

PrincipalLevel LoginLevel() { return {1, 5, {{1, "public", ""}, {3, "internal", ""}, {5, "secret", ""}}}; }

// The service's objects around one client, declared so that everything a
// handler may still touch outlives the I/O service.
class AuthLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = ob_test::CCaptureLog::Install();
    driver_device::Reset();
    settings.Change([](authsvc_test::SettingsValues& v) {
      v.recoveryInterval = 1;
      v.serverPrincipal = "svc";
      v.realAddress = kRealAddress;
    });
    authserver_standin::AuthStandinOptions options;
    options.servicePrincipal = AcceptingPrincipal();
    options.keytab = realm.DefaultKeytab().string();
    options.firstUserId = kFirstUser;
    standin = std::make_unique<CAuthStandin>(options);
    AuthModel model;
    model.flags = 0x5;
    model.startTime = 0x0000000100000002;
    model.level = LoginLevel();
    standin->SetModel(model);

    publisher.Subscribe(&states);
    io.Start();
    config.Set("127.0.0.1", standin->Port());
    connection.emplace(io, config, publisher, peers, ids);
    connection->Run();
    ASSERT_TRUE(WaitUntil([&] { return states.Connected() >= 1; }));
  }

  // The service principal whose key the stand-in accepts tokens with.
  virtual std::string AcceptingPrincipal() const { return "svc/" + realm.Realm() + "@" + realm.Realm(); }

  void TearDown() override {
    if (client) End();
    if (HasFailure() || std::getenv("KELVO_TEST_DUMP_LOG")) {
      for (const auto& line : log->Lines()) std::cerr << line << "\n";
    }
    connection.reset();
    io.Stop(true);
    publisher.Unsubscribe(&states);
  }

  void Start(const std::string& password, std::vector<std::int64_t> lifeTimes = {3600}) {
    AuthClientParts parts;
    parts.publisher = &publisher;
    parts.settings = &settings;
    parts.credentialsSource = std::make_shared<CPasswordSource>(password, std::move(lifeTimes));
    parts.serverCaller = std::make_unique<CAsyncServerCaller>(calls);
    parts.io = std::shared_ptr<IoServiceProvider>(&io, [](IoServiceProvider*) {});
    parts.gss = std::make_shared<CKerberosGssFactory>();
    parts.sink = &sink;
    client = AuthClient::Create({"alice", kSid, 2, 77}, std::move(parts));
  }

  // Disconnects the client and waits until the last reference to it is gone.
  void End() {
    std::weak_ptr<AuthClient> weak = client;
    client->Disconnect();
    client.reset();
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); })) << "the client outlived its disconnect";
  }

  // Waits until n logins have run their whole last step.
  bool Authenticated(std::size_t n) {
    return sink.Wait([&] { return sink.driverAtLogin.size() >= n; }) &&
           log->WaitFor("<= [PROCESS_AUTH_RESPONSE]", static_cast<int>(n));
  }

  // First: the realm's keytab must exist before the stand-in is made.
  ob_test::CKdcRealm& realm = ob_test::TestRealm();
  std::shared_ptr<ob_test::CCaptureLog> log;
  CPublisher publisher;
  SubscriberIds ids;
  ob_test::CMemoryPeerConfig config;
  CServiceDispatcher dispatcher{publisher, ids};
  RequestHandlerFactory handlers{publisher, dispatcher, ids};
  ob_test::CStateRecorder states;
  authsvc_test::CSettingsDouble settings;
  CSink sink;
  CIoServiceProvider io;
  PeerFactory peers{io, handlers};
  AsyncCallFactory calls{io, publisher, ids};
  std::unique_ptr<CAuthStandin> standin;
  std::optional<ConnectionToServer> connection;
  std::shared_ptr<AuthClient> client;
};

TEST_F(AuthLinkTest, ALoginRegistersTheServersSessionKeyAndADisconnectRemovesIt) {
  Start(ob_test::kAlicePassword);
  ASSERT_TRUE(Authenticated(1));

  // What the server read: the user's first call, with user ID 0.
  ASSERT_TRUE(standin->WaitForCalls(kAuthenticateMethod, 1));
  const auto login = standin->Calls().at(0);
  EXPECT_EQ(login.method, kAuthenticateMethod);
  EXPECT_EQ(login.userId, 0u);
  EXPECT_EQ(login.login.principal, kAlice);
  EXPECT_EQ(login.login.windowsSid, kSid);
  EXPECT_EQ(login.login.realAddress, kRealAddress);
  EXPECT_FALSE(login.login.token.empty());
  EXPECT_EQ(standin->Principals(), std::vector<std::string>{kAlice});

  // The driver knows the user under the server's ID with the key the server's
  // own context holds.
  const Bytes key = standin->SessionKey(kFirstUser);
  EXPECT_GE(key.size(), 16u);
  const auto users = driver_device::Users();
  ASSERT_EQ(users.count(kFirstUser), 1u);
  const DrvUserRecord& record = users.at(kFirstUser).record;
  EXPECT_EQ(users.at(kFirstUser).key, key);
  EXPECT_EQ(std::uint32_t{record.userId}, kFirstUser);
  EXPECT_EQ(std::size_t{record.keyLength}, key.size());
  EXPECT_EQ(static_cast<std::int32_t>(record.processId), 77);
  EXPECT_EQ(std::uint32_t{record.terminalSessionId}, 2u);
  EXPECT_EQ(std::uint32_t{record.serverAddress}, 0x7F000001u);
  EXPECT_EQ(client->UserId(), kFirstUser);
  EXPECT_EQ(client->StartTime(), 0x0000000100000002);
  EXPECT_EQ(sink.Read([&] { return sink.levels; }), std::vector<PrincipalLevel>{LoginLevel()});
  EXPECT_EQ(log->Count(std::string("** [PROCESS_AUTH_RESPONSE] [NEW_ID] [ID: n\\a] [PRINCIPAL: ") + kAlice + "] " +
                       kDescription + " got ID: 21"),
            1);
  EXPECT_EQ(log->Count(std::string("** [PROCESS_AUTH_RESPONSE] [ID: 21] [PRINCIPAL: ") + kAlice + "] " +
                       kDescription + " [FLAGS: 0x5]"),
            1);

  std::weak_ptr<AuthClient> weak = client;
  End();
  ASSERT_TRUE(standin->WaitForCalls(kDisconnectMethod, 1));
  const auto disconnect = standin->Calls().back();
  EXPECT_EQ(disconnect.method, kDisconnectMethod);
  EXPECT_EQ(disconnect.userId, kFirstUser);
  EXPECT_EQ(disconnect.realAddress, kRealAddress);  // opened with the server's context
  EXPECT_TRUE(standin->Users().empty());
  EXPECT_TRUE(driver_device::Users().empty());
  EXPECT_EQ(log->Count(std::string("** [DISCONNECT_CALL] [ID: 21] [PRINCIPAL: ") + kAlice + "] " + kDescription +
                       " [DISCONNECTED]"),
            1);
  EXPECT_TRUE(weak.expired());
}

// The renewal timer (the source's lifetime) renews the ticket with the KDC and
// logs in again with a new context: same user ID, the new key, no removal.
TEST_F(AuthLinkTest, RenewalLogsInAgainUnderTheSameUserIdWithTheNewKey) {
  Start(ob_test::kAlicePassword, {1, 3600});
  ASSERT_TRUE(Authenticated(2));

  ASSERT_TRUE(standin->WaitForCalls(kAuthenticateMethod, 2));
  const auto logins = standin->Calls();
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].userId, 0u);
  EXPECT_EQ(logins[1].userId, kFirstUser);
  EXPECT_EQ(standin->Principals(), (std::vector<std::string>{kAlice, kAlice}));

  const auto [first, second] = sink.Read([&] { return std::pair(sink.driverAtLogin[0], sink.driverAtLogin[1]); });
  ASSERT_EQ(first.count(kFirstUser), 1u);
  ASSERT_EQ(second.count(kFirstUser), 1u);
  EXPECT_NE(first.at(kFirstUser).key, second.at(kFirstUser).key);
  EXPECT_EQ(second.at(kFirstUser).key, standin->SessionKey(kFirstUser));
  EXPECT_EQ(driver_device::AddCalls(), 2);
  EXPECT_EQ(driver_device::DelCalls(), 0);
  EXPECT_EQ(log->Count(std::string("[RENEW_CREDENTIALS] [ID: 21] [PRINCIPAL: ") + kAlice + "]"), 2);  // => and <=
  EXPECT_EQ(log->Count("** [PROCESS_AUTH_RESPONSE] [RENEWED_ID] [ID: 21]"), 1);
  EXPECT_EQ(log->Count("[LIFE_TIME: 1s]"), 1);
  EXPECT_EQ(log->Count("[LIFE_TIME: 3600s]"), 1);
}

TEST_F(AuthLinkTest, ALevelRequestIsAnsweredOrRefusedUnderTheUsersContext) {
  Start(ob_test::kAlicePassword);
  ASSERT_TRUE(Authenticated(1));
  struct Case {
    std::optional<Refusal> refusal;
    std::int32_t code;
    std::string text;
  };
  const auto cases = std::to_array<Case>({
      {std::nullopt, 0, ""},
      {Refusal{ERROR_ACCESS_DENIED, "level 3 is not granted"}, static_cast<std::int32_t>(ERROR_ACCESS_DENIED),
       "level 3 is not granted"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    AuthModel model = standin->Model();
    model.levelRefusal = cases[i].refusal;
    standin->SetModel(model);
    const std::size_t levelsBefore = sink.Read([&] { return sink.levels.size(); });

    auto [completion, waiter] = LevelCompletion::Make();
    publisher.Publish(std::make_shared<LevelRequest>(std::make_shared<CNumericId>(kFirstUser, 0u), 3, completion));
    completion.reset();
    const LevelCompletion::Result result = waiter->Wait(std::chrono::milliseconds(30000));
    EXPECT_EQ(result.code, cases[i].code) << "row " << i;
    EXPECT_EQ(result.text, cases[i].text) << "row " << i;

    ASSERT_TRUE(standin->WaitForCalls(kNewLevelRequestMethod, i + 1)) << "row " << i;
    const auto call = standin->Calls().back();
    EXPECT_EQ(call.userId, kFirstUser) << "row " << i;
    EXPECT_EQ(call.level, 3) << "row " << i;  // opened with the server's context
    const auto levels = sink.Read([&] { return sink.levels; });
    if (cases[i].code == 0) {
      ASSERT_EQ(levels.size(), levelsBefore + 1) << "row " << i;
      EXPECT_EQ(levels.back(), (PrincipalLevel{3, 5, LoginLevel().levels})) << "row " << i;
    } else {
      EXPECT_EQ(levels.size(), levelsBefore) << "row " << i;
      EXPECT_EQ(log->Count(std::string("** [NEW_LEVEL_REQUEST_CALL]  [ID: 21] [PRINCIPAL: ") + kAlice + "] " +
                           kDescription + " 0x5 level 3 is not granted"),
                1)
          << "row " << i;
    }
  }
}

// The server's per-user notifications reach the user's sink; method 11 is
// taken and ignored.
TEST_F(AuthLinkTest, TheServersNotificationsReachTheSink) {
  Start(ob_test::kAlicePassword);
  ASSERT_TRUE(Authenticated(1));

  standin->Notify(kUserNotificationMethod, kFirstUser, Bytes{0, 0, 0, 7});
  const PrincipalLevel changed{3, 3, {{3, "internal", ""}}};
  standin->NotifyLevel(kFirstUser, changed);
  standin->NotifyMessage(kFirstUser, "The server restarts at noon");

  ASSERT_TRUE(sink.Wait([&] { return sink.levels.size() == 2 && sink.messages.size() == 1; }));
  EXPECT_EQ(sink.Read([&] { return sink.levels.back(); }), changed);
  EXPECT_EQ(sink.Read([&] { return sink.messages; }), std::vector<std::string>{"The server restarts at noon"});
  EXPECT_EQ(log->Count(std::string("** [SESSION_LEVEL_CHANGED_EVENT] [ID: 21] [PRINCIPAL: ") + kAlice + "] " +
                       kDescription + " [CURRENT: 3] [MAXIMUM: 3]"),
            1);
  EXPECT_EQ(log->Count("** [SERVER_MESSAGE_EVENT] [ID: 21]"), 0);  // no failure line
}

// A login the server refuses, never answers, or drops after reading: the sink
// learns the server's status (or the time-out) and the driver learns nothing.
TEST_F(AuthLinkTest, AFailedLoginEndsTheClientWithTheServersCode) {
  struct Case {
    AuthModel::Login login;
    std::int32_t code;
    std::string text;
    int connections;  // after the login
  };
  const auto cases = std::to_array<Case>({
      {AuthModel::Login::Refuse, static_cast<std::int32_t>(ERROR_LOGON_FAILURE), "account locked", 1},
      {AuthModel::Login::Silent, WAIT_TIMEOUT, "The wait operation timed out", 1},
      {AuthModel::Login::DropAfterRequest, WAIT_TIMEOUT, "The wait operation timed out", 2},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    AuthModel model = standin->Model();
    model.login = cases[i].login;
    model.loginRefusal = {ERROR_LOGON_FAILURE, "account locked"};
    standin->SetModel(model);
    const std::string report = ob_str::Format("** [SEND_AUTH_REQUEST] [ID: n\\a] [ACCOUNT: alice] [PRINCIPAL: %s] %s "
                                              "0x%08x %s",
                                              kAlice, kDescription, cases[i].code, cases[i].text);
    const int reportsBefore = log->Count(report);
    Start(ob_test::kAlicePassword);

    ASSERT_TRUE(sink.Wait([&] { return sink.errors.size() == i + 1; })) << "row " << i;
    const CSink::Error error = sink.Read([&] { return sink.errors.back(); });
    EXPECT_EQ(error.code, cases[i].code) << "row " << i;
    EXPECT_EQ(error.text, cases[i].text) << "row " << i;
    EXPECT_EQ(log->Count(report), reportsBefore + 1) << "row " << i;
    EXPECT_EQ(standin->Calls().back().method, kAuthenticateMethod) << "row " << i;
    EXPECT_TRUE(standin->Principals().empty()) << "row " << i;
    EXPECT_TRUE(driver_device::Users().empty()) << "row " << i;
    EXPECT_EQ(driver_device::AddCalls(), 0) << "row " << i;
    EXPECT_EQ(sink.Read([&] { return sink.driverAtLogin.size(); }), 0u) << "row " << i;
    // The link is up again before the next login.
    ASSERT_TRUE(standin->Link().WaitForConnections(cases[i].connections)) << "row " << i;
    ASSERT_TRUE(WaitUntil([&] { return states.Connected() >= static_cast<std::size_t>(cases[i].connections); }))
        << "row " << i;
    End();
  }
}

// A server that holds the key of another service cannot accept the user's
// token: it refuses the login, and the client ends with its status.
class AuthLinkOtherServiceTest : public AuthLinkTest {
 protected:
  std::string AcceptingPrincipal() const override { return "keyuser@" + realm.Realm(); }
};

TEST_F(AuthLinkOtherServiceTest, ATokenForAnotherServiceIsRefused) {
  Start(ob_test::kAlicePassword);
  ASSERT_TRUE(sink.Wait([&] { return !sink.errors.empty(); }));
  EXPECT_EQ(sink.Read([&] { return sink.errors.front().code; }), static_cast<std::int32_t>(ERROR_LOGON_FAILURE));
  EXPECT_EQ(log->Count(std::string("** [SEND_AUTH_REQUEST] [ID: n\\a] [ACCOUNT: alice] [PRINCIPAL: ") + kAlice +
                       "] " + kDescription + " 0x0000052e {\"GSS\":"),
            1);
  EXPECT_TRUE(standin->Principals().empty());
  EXPECT_TRUE(driver_device::Users().empty());
}

// The user logs off while the server's answer to the login is on its way: the
// answer that comes after the disconnect registers nobody and files nothing.
TEST_F(AuthLinkTest, ALoginAnswerAfterTheDisconnectIsDropped) {
  AuthModel model = standin->Model();
  model.login = AuthModel::Login::AcceptLate;
  standin->SetModel(model);
  Start(ob_test::kAlicePassword);
  ASSERT_TRUE(standin->WaitForCalls(kAuthenticateMethod, 1));

  std::weak_ptr<AuthClient> weak = client;
  client->Disconnect();
  client.reset();
  ASSERT_TRUE(log->WaitFor("<= [DISCONNECT_CALL]"));
  standin->Link().ReleaseHeld();
  // The pending login call holds the client until its answer has been handled.
  ASSERT_TRUE(WaitUntil([&] { return weak.expired(); }));

  EXPECT_TRUE(driver_device::Users().empty());
  EXPECT_EQ(driver_device::AddCalls(), 0);
  EXPECT_EQ(sink.Read([&] { return sink.driverAtLogin.size(); }), 0u);
  EXPECT_EQ(log->Count("[PUBLISHER] [ADD: 21]"), 0);
  // Nobody stale is filed: a message to everyone reaches only the living.
  publisher.Publish(std::make_shared<ServerStateMessage>(true, std::string()));
}

// A computer account's sink lets the client go on: after the dropped login it
// logs in over the new connection once the recovery interval has passed.
TEST_F(AuthLinkTest, AfterADroppedLoginTheRetryLogsInOverTheNewConnection) {
  AuthModel model = standin->Model();
  model.login = AuthModel::Login::DropAfterRequest;
  standin->SetModel(model);
  sink.endOnError = false;
  // The retry is armed after the report: the server is back by then.
  sink.onError = [&] {
    AuthModel accept = standin->Model();
    accept.login = AuthModel::Login::Accept;
    standin->SetModel(accept);
  };
  Start(ob_test::kAlicePassword);

  ASSERT_TRUE(Authenticated(1));
  EXPECT_EQ(sink.Read([&] { return sink.errors.size(); }), 1u);
  EXPECT_EQ(log->Count("** [SEND_AUTH_REQUEST] [ID: n\\a] [ACCOUNT: alice] [PRINCIPAL: alice@KELVO.TEST] " +
                       std::string(kDescription) + " [RETRY_AFTER: 1s]"),
            1);
  EXPECT_EQ(standin->Link().Connections(), 2);
  EXPECT_EQ(standin->Principals(), std::vector<std::string>{kAlice});
  const auto users = driver_device::Users();
  ASSERT_EQ(users.count(kFirstUser), 1u);
  EXPECT_EQ(users.at(kFirstUser).key, standin->SessionKey(kFirstUser));
}

// Credentials that cannot be had never reach the server: the step is retried
// every recovery interval, the sink is not asked, and a disconnect ends it.
TEST_F(AuthLinkTest, AWrongPasswordIsRetriedWithoutReachingTheServer) {
  Start("not-the-password");
  const std::string retry =
      std::string("** [ACQUIRE_CREDENTIALS] [ID: n\\a] [ACCOUNT: alice] [PRINCIPAL: ] ") + kDescription +
      " [RETRY_AFTER: 1s]";
  ASSERT_TRUE(log->WaitFor(retry, 2));
  EXPECT_GE(log->Count("[0x96c73a1f] The password is incorrect."), 2);  // the KDC's answer, not opened
  EXPECT_TRUE(standin->Calls().empty());
  EXPECT_TRUE(sink.Read([&] { return sink.errors.empty(); }));
  End();
  EXPECT_EQ(driver_device::AddCalls(), 0);
}

// With the KDC down the client keeps retrying; once the KDC is back it logs in.
TEST_F(AuthLinkTest, WhileTheKdcIsDownTheClientRetriesAndLogsInWhenItIsBack) {
  realm.Stop();
  // The realm outlives this test in the same program: its KDC comes back.
  struct CRestart {
    ob_test::CKdcRealm& realm;
    ~CRestart() { realm.Restart(); }
  } restart{realm};
  Start(ob_test::kAlicePassword);
  ASSERT_TRUE(log->WaitFor(std::string("** [ACQUIRE_CREDENTIALS] [ID: n\\a] [ACCOUNT: alice] [PRINCIPAL: ] ") +
                               kDescription + " [RETRY_AFTER: 1s]",
                           2));
  EXPECT_GE(log->Count("[0x96c73a9c]"), 1);  // KRB5_KDC_UNREACH
  EXPECT_TRUE(standin->Calls().empty());
  realm.Restart();
  ASSERT_TRUE(Authenticated(1));
  EXPECT_EQ(standin->Principals(), std::vector<std::string>{kAlice});
  EXPECT_TRUE(sink.Read([&] { return sink.errors.empty(); }));
}

}  // namespace
}  // namespace authsvc
