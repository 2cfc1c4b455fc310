/*
 * Drives AuthClient against doubles for GSS, the driver, the server link and the I/O queue, so a
 * login advances when a test drains the queue or answers a recorded call. Harness owns the doubles
 * and outlives the clients; Answer plays the server and drains what follows. The tests follow a
 * whole session, failures that end the client, retries for credentials, bus events and a rejected
 * session SID. Weak pointers check that a finished client is really released.
 */
#include "authsvc/auth-client.h"

#include <gtest/gtest.h>

#include <array>

#include "authsvc/testing/fake-gss.h"
#include "authsvc/testing/driver-device.h"
#include "authsvc/testing/manual-io.h"
#include "authsvc/testing/recording-sink.h"
#include "authsvc/testing/service-link.h"
#include "authsvc/testing/settings-double.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"
#include "rpccs/testing/capture-log.h"

namespace authsvc {
namespace {

using testing::CFakeCipher;
using testing::CFakeGssFactory;
using testing::CFakeSource;
using testing::CRecordingCaller;


using CSink = testing::CRecordingSink;
using testing::CManualIo;

// The server's answers, sealed as the fake context seals.
Bytes AuthenticateAnswer(std::uint32_t userId, const PrincipalLevel& level) {
  CFakeCipher cipher;
  Bytes result;
  // The start time of 1000 is the value the start time tests compare against.
  Write(result, AuthenticationResult{userId, 0, 1000, level});
  Bytes record;
  Write(record, AuthenticateResponse{{0x70}, cipher.Encrypt(result)});
  // The record as a whole gets no cipher, since the client opens the result inside it by itself
  // with its context.
  return MakeAnswer(record, nullptr);
}

using authsvc::testing::CForwardingCaller;

struct Harness {
  Harness() {
    // The driver double is reached through free functions and shared by the tests, so users and
    // failures left by an earlier one are cleared.
    driver_device::Reset();
    log = ob_test::CCaptureLog::Install();
  }
  std::shared_ptr<AuthClient> Start(const std::string& sid = "S-1-5-21-1-2-3") {
    AuthClientParts parts;
    parts.publisher = &publisher;
    parts.settings = &settings;
    parts.credentialsSource = source;
    // The client owns its caller, so it gets a forwarder and the recorder stays with the harness,
    // where tests can inspect it.
    parts.serverCaller = std::make_unique<CForwardingCaller>(*caller);
    // The client holds the only counted reference: its destruction is the last.
    parts.io = std::shared_ptr<IoServiceProvider>(&io, [](IoServiceProvider*) {});
    parts.gss = gss;
    parts.sink = &sink;
    return AuthClient::Create({"alice", sid, 4, 1234}, std::move(parts));
  }
  // Answers the oldest unanswered call with the given method.
  void Answer(std::uint32_t method, const Bytes& answer) {
    for (auto& sent : caller->sent) {
      if (sent.method == method && sent.onAnswer) {
        // The continuation is taken out before it runs, which marks the call as answered. Running
        // it may send further calls and change the list, so the loop returns without touching it
        // again.
        auto onAnswer = std::move(sent.onAnswer);
        sent.onAnswer = nullptr;
        onAnswer(answer);
        io.Drain();
        return;
      }
    }
    ADD_FAILURE() << "no call with method " << method;
  }
  int Sent(std::uint32_t method) const {
    int n = 0;
    for (const auto& s : caller->sent) n += s.method == method;
    return n;
  }

  std::shared_ptr<ob_test::CCaptureLog> log;
  CPublisher publisher;
  // The recovery interval is 0 seconds, so retry timers are due at once and no test has to wait.
  authsvc_test::CSettingsDouble settings{authsvc_test::ClientValues(0, "authsrv@EXAMPLE.TEST", "10.9.8.7")};
  std::shared_ptr<CFakeSource> source = std::make_shared<CFakeSource>();
  std::shared_ptr<CFakeGssFactory> gss = std::make_shared<CFakeGssFactory>();
  CManualIo io;
  CSink sink;
  // Declared after the publisher, settings and sink, so it is destroyed before them: a client
  // still held by a recorded call goes while the objects it refers to exist.
  CRecordingCaller recorder;
  CRecordingCaller* caller = &recorder;
};

TEST(AuthClient, LoginNotificationsLevelRequestAndDisconnect) {
  Harness h;
  std::weak_ptr<AuthClient> watch;
  {
    auto client = h.Start();
    watch = client;
    // Before login the client has a provisional ID with high part 1; the ID built from the
    // server's answer passes 0 there.
    EXPECT_EQ(client->Id()->High(), 1u);
    // One drain carries the login from the first step to the sent request; nothing has run before
    // it.
    h.io.Drain();
    ASSERT_EQ(h.Sent(kAuthenticateMethod), 1);
    const auto& call = h.caller->sent[0];
    EXPECT_EQ(call.userId, 0u);
    Bytes data = call.data;
    AuthenticateCall request;
    Read(data, request);
    EXPECT_EQ(request, (AuthenticateCall{"alice@EXAMPLE.TEST", "S-1-5-21-1-2-3", {0x60, 0x01}, "10.9.8.7"}));
    EXPECT_EQ(h.gss->services, std::vector<std::string>{"authsrv@EXAMPLE.TEST"});
    EXPECT_EQ(h.log->Count("=> [AUTH] [ID: n\\a] [ACCOUNT: alice] [TSID: 4] [PID: 1234] "
                           "[WINDOWS_SESSION_SID: S-1-5-21-1-2-3]"),
              1);

    const PrincipalLevel level{1, 3, {{1, "one", ""}, {3, "three", ""}}};
    h.Answer(kAuthenticateMethod, AuthenticateAnswer(7, level));
    EXPECT_EQ(client->UserId(), 7u);
    EXPECT_EQ(client->Id()->Value(), 7u);
    EXPECT_EQ(client->StartTime(), 1000);
    EXPECT_EQ(h.sink.authenticated, 1);
    ASSERT_EQ(h.sink.levels.size(), 1u);
    EXPECT_EQ(h.sink.levels[0], level);
    ASSERT_EQ(driver_device::Users().count(7), 1u);
    EXPECT_EQ(driver_device::Users().at(7).key, (Bytes{0x5E, 0x55, 0x10, 0x4E}));
    // The record is packed: its field is copied out before it is compared.
    const auto processId = driver_device::Users().at(7).record.processId;
    EXPECT_EQ(processId, 1234u);
    // The line is written before the driver record takes the new ID, so it shows "n\a" next to
    // "got ID: 7".
    EXPECT_EQ(h.log->Count("** [PROCESS_AUTH_RESPONSE] [NEW_ID] [ID: n\\a] [PRINCIPAL: alice@EXAMPLE.TEST] "
                           "[TSID: 4] [PID: 1234] [WINDOWS_SESSION_SID: S-1-5-21-1-2-3] got ID: 7"),
              1);

    // The server's per-user notifications reach the client filed under (7, 0).
    CFakeCipher cipher;
    Bytes levelRecord;
    Write(levelRecord, PrincipalLevel{2, 3, {}});
    h.publisher.Publish(UserNotification::FromServer(9, 7, MakeNotification(levelRecord, cipher)));
    Bytes text;
    Write(text, ServerMessage{"hello"});
    h.publisher.Publish(UserNotification::FromServer(10, 7, MakeNotification(text, cipher)));
    // Addressed to user 8, so it must not reach this client: "hello" is expected once.
    h.publisher.Publish(UserNotification::FromServer(10, 8, MakeNotification(text, cipher)));
    ASSERT_EQ(h.sink.levels.size(), 2u);
    EXPECT_EQ(h.sink.levels[1].current, 2);
    EXPECT_EQ(h.sink.messages, std::vector<std::string>{"hello"});

    // A level request: sealed call, answer to the sink before the waiter wakes.
    auto [completion, waiter] = LevelCompletion::Make();
    h.publisher.Publish(std::make_shared<LevelRequest>(std::make_shared<CNumericId>(7u, 0u), 3, completion));
    // Drops the test's own reference, leaving the completion to the request and the client.
    completion.reset();
    h.io.Drain();
    ASSERT_EQ(h.Sent(kNewLevelRequestMethod), 1);
    Bytes answerLevel;
    Write(answerLevel, PrincipalLevel{3, 3, {}});
    h.Answer(kNewLevelRequestMethod, MakeAnswer(answerLevel, &cipher));
    // A wait of zero seconds passes only if the answer had already completed the request.
    EXPECT_EQ(waiter->Wait(std::chrono::seconds(0)).code, 0);
    EXPECT_EQ(h.sink.levels.back().current, 3);

    // Principal queries: user ID 0 matches nobody.
    const auto byId = std::make_shared<PrincipalQuery>(7);
    const auto byZero = std::make_shared<PrincipalQuery>(0);
    h.publisher.Publish(byId);
    h.publisher.Publish(byZero);
    EXPECT_EQ(byId->principal, "alice@EXAMPLE.TEST");
    EXPECT_EQ(byZero->principal, "");

    h.publisher.Publish(std::make_shared<DisconnectEvent>());
    h.io.Drain();
    ASSERT_EQ(h.Sent(kDisconnectMethod), 1);
    // The user leaves the driver before the server has answered the disconnect call.
    EXPECT_TRUE(driver_device::Users().empty());
  }
  EXPECT_FALSE(watch.expired()) << "the disconnect call holds the client";
  Bytes answer;
  ob_asio::WriteNetInt32(answer, 0);
  CFakeCipher cipher;
  h.Answer(kDisconnectMethod, MakeAnswer(answer, &cipher));
  EXPECT_EQ(h.log->Count("[DISCONNECTED]"), 1);
  // Recorded calls are dropped first, because a continuation kept in one would hold the client.
  h.caller->sent.clear();
  EXPECT_TRUE(watch.expired());
  // The constructor logs 1 for its own reference, so 0 can come just from the destructor of the
  // last holder.
  EXPECT_EQ(h.log->Count("** [AUTH] [WORK: 0]"), 1);
}

TEST(AuthClient, FailuresReachTheSinkAndEndTheClient) {
  struct Case {
    std::function<void(Harness&)> arrange;
    std::function<void(Harness&)> answer;
    int code;
    const char* step;
    int driverDeletes;  // how often the user is removed from the driver
  };
  const auto cases = std::to_array<Case>({
      // The server refuses the login.
      {[](Harness&) {}, [](Harness& h) { h.Answer(kAuthenticateMethod, MakeErrorAnswer(1326, "bad password")); },
       1326, "SEND_AUTH_REQUEST", 1},
      // The server stays silent: the transport's time-out answer.
      {[](Harness&) {},
       [](Harness& h) { h.Answer(kAuthenticateMethod, MakeErrorAnswer(258, "The wait operation timed out")); }, 258,
       "SEND_AUTH_REQUEST", 1},
      // The call cannot even be handed over: still reported, not lost.
      {[](Harness& h) {
         h.caller->failWith = std::make_exception_ptr(CObError(8, "", ob::SystemCategory()));
       },
       [](Harness&) {}, 8, "SEND_AUTH_REQUEST", 1},
      // The driver cannot take the user: removed once, and the server told.
      {[](Harness&) { driver_device::SetFailures({0, 2}); },
       [](Harness& h) { h.Answer(kAuthenticateMethod, AuthenticateAnswer(7, {})); }, 2, "PROCESS_AUTH_RESPONSE", 1},
  });
  // A new harness for each row, so counts and recorded errors start from zero.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Harness h;
    std::weak_ptr<AuthClient> watch;
    {
      auto client = h.Start();
      watch = client;
      cases[i].arrange(h);
      h.io.Drain();
      cases[i].answer(h);
      h.io.Drain();
    }
    // One entry shows that the sink ended the client at the first failure: a retry would have
    // failed or sent again. In the first row 1326 goes through ReportStepError to StopStep.
    EXPECT_EQ(h.sink.errors, std::vector<int>{cases[i].code}) << "row " << i;
    EXPECT_EQ(h.log->Count(ob_str::Format("** [%s] [ID: ", cases[i].step)), 1) << "row " << i;
    driver_device::SetFailures({});
    // In the driver row both StopStep and DisconnectCall run, yet the count stays 1, because the
    // second sees m_deletedOnStop.
    EXPECT_EQ(driver_device::DelCalls(), cases[i].driverDeletes) << "row " << i;
    // Whatever is still open ends: a pending disconnect call is answered.
    if (h.caller->failWith == nullptr && h.Sent(kDisconnectMethod) == 1) {
      h.Answer(kDisconnectMethod, MakeErrorAnswer(258, "timed out"));
    }
    // Clears what the recorded calls may still hold, so the check below tests the client's own
    // release.
    h.caller->sent.clear();
    EXPECT_TRUE(watch.expired()) << "row " << i;
    EXPECT_TRUE(driver_device::Users().empty()) << "row " << i;
  }
}

TEST(AuthClient, CredentialsAreAcquiredAgainAfterTheRecoveryInterval) {
  Harness h;
  h.source->acquireFailures = 2;
  auto client = h.Start();
  // Bounded at ten rounds, so a client that stops retrying fails the checks below instead of
  // hanging the test.
  for (int i = 0; i < 10 && h.Sent(kAuthenticateMethod) == 0; ++i) h.io.Drain();
  // Two failed attempts and the one that succeeds. The sink stays without errors, as acquisition
  // failures are not reported to it.
  EXPECT_EQ(h.source->acquired, 3);
  EXPECT_EQ(h.log->Count("** [ACQUIRE_CREDENTIALS] [ID: n\\a] [ACCOUNT: alice] [PRINCIPAL: ] "), 2);
  EXPECT_EQ(h.log->Count("[RETRY_AFTER: 0s]"), 2);
  EXPECT_TRUE(h.sink.errors.empty());
  client->Disconnect();
  h.io.Drain();
  h.Answer(kDisconnectMethod, MakeErrorAnswer(258, "timed out"));
  // Code 258 is 0x102, padded to eight digits by the format.
  EXPECT_EQ(h.log->Count("[DISCONNECT_FAILED] 0x00000102"), 1);
}

TEST(AuthClient, QueriesAndStartTimeEvents) {
  Harness h;
  auto client = h.Start();
  h.io.Drain();
  // Before the first answer the start time is 0: no renewal.
  h.publisher.Publish(std::make_shared<StartTimeChangedEvent>(5000));
  EXPECT_EQ(h.log->Count("[RENEW_REQUIRED: NO]"), 1);
  h.Answer(kAuthenticateMethod, AuthenticateAnswer(7, {}));
  // Terminal session 4 is the one Harness::Start gives the client.
  const auto session = std::make_shared<SessionQuery>(4);
  h.publisher.Publish(session);
  EXPECT_TRUE(session->found);
  h.publisher.Publish(std::make_shared<StartTimeChangedEvent>(1000));  // equal
  h.publisher.Publish(std::make_shared<StartTimeChangedEvent>(-1));    // signed: earlier
  h.publisher.Publish(std::make_shared<StartTimeChangedEvent>(1001));
  // The three are 5000 before login, when the client's own start time was still 0, then 1000 and
  // -1 against 1000.
  EXPECT_EQ(h.log->Count("[RENEW_REQUIRED: NO]"), 3);
  EXPECT_EQ(h.log->Count("[RENEW_REQUIRED: YES]"), 1);
  h.io.Drain();
  h.io.Drain();
  // One renewal, from the event of 1001. It skips acquisition and sends a second request, which
  // now carries ID 7 where the first carried 0.
  EXPECT_EQ(h.source->renewed, 1);
  EXPECT_EQ(h.Sent(kAuthenticateMethod), 2);
  EXPECT_EQ(h.caller->sent.back().userId, 7u);
  h.publisher.Publish(std::make_shared<ServerStateMessage>(false, std::string()));
  EXPECT_EQ(h.sink.states, std::vector<bool>{false});
  client->Disconnect();
  h.io.Drain();
  h.Answer(kDisconnectMethod, MakeErrorAnswer(258, "timed out"));
}

TEST(AuthClient, BadSessionSidFailsConstruction) {
  Harness h;
  try {
    h.Start("not a sid");
    ADD_FAILURE() << "made";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 1337);
  }
  // Construction threw before the first step was queued, so draining must not lead to an
  // acquisition.
  h.io.Drain();
  EXPECT_EQ(h.source->acquired, 0);
}

}  // namespace
}  // namespace authsvc
