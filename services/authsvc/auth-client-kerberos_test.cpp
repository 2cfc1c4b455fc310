// The authentication client against a real KDC: the credentials, the GSS
// client and the security context are the Kerberos ones, and the server end is
// a GSS acceptor with the service's keytab.
#include <gtest/gtest.h>

#include "authsvc/auth-client.h"
#include "authsvc/testing/manual-io.h"
#include "authsvc/testing/driver-device.h"
#include "authsvc/testing/recording-sink.h"
#include "authsvc/testing/service-link.h"
#include "authsvc/testing/settings-double.h"
#include "kerberos/testing/test_realm.h"
#include "commonlib/stream-ops-bin.h"
#include "rpccs/testing/capture-log.h"

namespace authsvc {
namespace {

// Password credentials for one user, with the renewal delay passed through as the client computed
// it, so nothing here shortens the wait before a renewal.
class CPasswordSource : public ICredentialsSource {
 public:
  CPasswordSource(std::string user, std::string password) : m_user(std::move(user)), m_password(std::move(password)) {}
  std::shared_ptr<CCredentialsBase> Acquire() override {
    return CreateNativeCredentials(m_user, ob_str::shredded_string(m_password.c_str()));
  }
  void Renew(CCredentialsBase& c) override { c.Renew(); }
  std::string GetPrincipal(CCredentialsBase& c) override { return c.PrincipalName(); }
  std::int64_t GetLifeTime(std::int64_t lifeTime) override { return lifeTime; }

 private:
  std::string m_user;
  std::string m_password;
};

// The authentication server's side of a login, in the test's process.
class CGssServer : public IServerCaller {
 public:
  // Answers on the caller's stack: onAnswer runs before Call returns, so no thread or lock guards
  // the fields below. The two unnamed numbers are ignored, and a method outside the three handled
  // gets no answer at all.
  void Call(std::uint32_t method, std::uint32_t, std::uint32_t, const Bytes& data,
            std::function<void(const Bytes& answer)> onAnswer) override {
    Bytes in = data;
    if (method == kAuthenticateMethod) {
      AuthenticateCall request;
      Read(in, request);
      principal = request.principal;
      // Each login starts a new context, which the level and disconnect branches then use to open
      // requests and seal answers. An authenticate call therefore has to come before either of
      // them.
      acceptor = std::make_shared<GssContext>();
      const GssStepResult step = acceptor->Accept(request.token, m_cred);
      Bytes result;
      Write(result, AuthenticationResult{21, 0, 100, {1, 2, {{1, "one", ""}}}});
      Bytes record;
      // The token travels outside the encryption because the client needs it to complete its own
      // context before it can decrypt the result. For the same reason this answer is made without
      // a context, unlike the two below.
      Write(record, AuthenticateResponse{step.token, acceptor->Encrypt(result)});
      onAnswer(MakeAnswer(record, nullptr));
    } else if (method == kNewLevelRequestMethod) {
      Bytes plain = OpenRequest(in, acceptor.get());
      const auto level = static_cast<std::int32_t>(ob_asio::ReadNetInt32(plain));
      Bytes record;
      // The requested level comes back as the current one: a request for 2 yields {2, 2, {}},
      // which the test reads from the sink.
      Write(record, PrincipalLevel{level, 2, {}});
      onAnswer(MakeAnswer(record, acceptor.get()));
    } else if (method == kDisconnectMethod) {
      Bytes plain = OpenRequest(in, acceptor.get());
      ob_asio::OB_READ_STRING(plain, disconnectedAddress);
      Bytes record;
      ob_asio::WriteNetInt32(record, 0);
      onAnswer(MakeAnswer(record, acceptor.get()));
    }
  }
  std::shared_ptr<GssContext> acceptor;
  std::string principal;
  std::string disconnectedAddress;

 private:
  // The default keytab's keys, as the server would take them.
  GssAcceptorCredential m_cred;
};

using authsvc::testing::CForwardingCaller;


using CSink = authsvc::testing::CRecordingSink;
using authsvc::testing::CManualIo;

// Members are destroyed in reverse order, so this reference to the client goes first, while the
// publisher, settings, server and sink it was given by pointer or reference still exist. Keep
// client last when adding members.
struct Login {
  explicit Login(const std::string& password) {
    // The driver double's table is shared by the whole program, so users left by an earlier test
    // would otherwise show up in this one.
    driver_device::Reset();
    AuthClientParts parts;
    parts.publisher = &publisher;
    parts.settings = &settings;
    parts.credentialsSource = std::make_shared<CPasswordSource>("alice", password);
    parts.serverCaller = std::make_unique<CForwardingCaller>(server);
    // The I/O object is a member of this struct, so the shared pointer gets a deleter that does
    // nothing.
    parts.io = std::shared_ptr<IoServiceProvider>(&io, [](IoServiceProvider*) {});
    parts.gss = std::make_shared<CKerberosGssFactory>();
    parts.sink = &sink;
    client = AuthClient::Create({"alice", "S-1-5-21-100-200-300-1001", 2, 77}, std::move(parts));
  }
  // First: the acceptor's keytab must exist before the server end is made.
  ob_test::CKdcRealm& realm = ob_test::TestRealm();
  CPublisher publisher;
  authsvc_test::CSettingsDouble settings{authsvc_test::ClientValues(0, "svc", "127.0.0.1")};
  CGssServer server;
  CManualIo io{200};
  CSink sink;
  std::shared_ptr<AuthClient> client;
};

TEST(AuthClientKerberos, SessionKeyOfBothEndsReachesTheDriver) {
  const auto log = ob_test::CCaptureLog::Install();
  Login login(ob_test::kAlicePassword);
  // The login may need several rounds of queued work. The limit of 10 makes a stuck login fail at
  // the assertion below instead of looping forever.
  for (int i = 0; i < 10 && login.sink.authenticated == 0; ++i) login.io.Drain();
  ASSERT_EQ(login.sink.authenticated, 1) << "errors: " << login.sink.errors.size();
  EXPECT_EQ(login.server.principal, "alice@KELVO.TEST");
  const auto users = driver_device::Users();
  ASSERT_EQ(users.count(21), 1u);
  const Bytes serverKey = login.server.acceptor->SessionKey();
  EXPECT_GE(serverKey.size(), 16u);
  EXPECT_EQ(users.at(21).key, serverKey);
  EXPECT_EQ(users.at(21).record.keyLength, serverKey.size());

  // A sealed level request and its sealed answer.
  auto [completion, waiter] = LevelCompletion::Make();
  login.publisher.Publish(std::make_shared<LevelRequest>(std::make_shared<CNumericId>(21u, 0u), 2, completion));
  completion.reset();
  login.io.Drain();
  // A zero wait suffices only because the Drain above has already carried the request and its
  // answer through.
  EXPECT_EQ(waiter->Wait(std::chrono::seconds(0)).code, 0);
  EXPECT_EQ(login.sink.levels.back().current, 2);

  login.client->Disconnect();
  login.io.Drain();
  EXPECT_EQ(login.server.disconnectedAddress, "127.0.0.1");
  EXPECT_TRUE(driver_device::Users().empty());
  EXPECT_EQ(log->Count("[DISCONNECTED]"), 1);
}

TEST(AuthClientKerberos, WrongPasswordIsRetriedWithoutReachingTheServer) {
  const auto log = ob_test::CCaptureLog::Install();
  Login login("not-the-password");
  login.io.Drain();
  login.io.Drain();
  EXPECT_GE(log->Count("** [ACQUIRE_CREDENTIALS] [ID: n\\a] [ACCOUNT: alice] [PRINCIPAL: ] "), 1);
  // The server stores the principal as soon as it reads an authenticate call, so an empty string
  // shows that none arrived.
  EXPECT_EQ(login.server.principal, "");
  login.client->Disconnect();
  login.io.Drain();
}

}  // namespace
}  // namespace authsvc
