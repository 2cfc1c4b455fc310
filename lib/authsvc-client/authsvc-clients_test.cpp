/*
 * Runs the client functions against service routines hosted in the test process itself. A test
 * names its endpoints through Serve, sets the global switches that make the routines fail, calls
 * the client, then checks the result, the calls counted and the captured log lines. The switches
 * and the client's bindings outlive a test, so tests put back what they set, and log counts depend
 * on which instances were used before.
 */
#include "authsvc-client/authsvc-clients.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "platform/rpc/rpc.h"
#include "platform/base/testing/machine-root.h"
#include "authsvc-client/testing/change-password-service.h"
#include "rpccs/shared-mem.h"
#include "rpccs/testing/capture-log.h"

namespace {

using namespace authsvc_rpc;

// The test service: answers from these, set by each test.
std::atomic<int> g_failCalls{0};       // calls still to fail with g_failStatus
// Raised as an RPC status, so the call itself fails; g_errorCode below instead lets the call
// succeed and reports through the record.
std::atomic<int> g_failStatus{1726};
// Counts failing calls too, which is how a retry becomes visible.
std::atomic<int> g_calls{0};
std::atomic<int> g_errorCode{0};       // a failure reported in the error record
std::atomic<std::int32_t> g_session{-1};
std::string g_changed[4];

// fetch_sub returns the value before the subtraction: with g_failCalls at 1 the first call sees 1
// and raises, the second sees 0 and goes on. The counter keeps falling below zero, so tests assign
// it rather than add to it. The result tells whether an error record is wanted.
bool Raise() {
  ++g_calls;
  if (g_failCalls.fetch_sub(1) > 0) RpcRaiseException(g_failStatus);
  return g_errorCode != 0;
}

void ServeGetRarod(RPC_BINDING_HANDLE, OptText* a, OptText* b, OptText* c, OptText* d, SRpcError* e) {
  // Code 5 goes out without a text, so the client has to supply the system's wording; other codes
  // carry their own.
  if (Raise()) {
    *e = {g_errorCode, g_errorCode == 5 ? std::nullopt : std::optional<std::string>("service says no")};
    return;
  }
  *a = "rarod.example";
  *b = "3802";
  *c = "3803";
  *d = "rarod/host\xD0\xB6";
  *e = {};
}

void ServeGetBD(RPC_BINDING_HANDLE, OptText* a, OptText* b, SRpcError* e) {
  // The result is ignored: this routine obeys g_failCalls but not g_errorCode. The session routine
  // below does the same.
  Raise();
  *a = "db-host";
  *b = "db-name";
  *e = {};
}

void ServeGetSession(RPC_BINDING_HANDLE, std::int32_t session, std::int32_t* authenticated, std::int32_t* flags,
                     SRpcError* e) {
  Raise();
  g_session = session;
  *authenticated = 1;
  *flags = 0;
  *e = {};
}

// The helper calls the client back while this call is still open and reads the texts in order:
// principal, current, new, confirmation.
void ServeChangePassword(RPC_BINDING_HANDLE binding, SRpcError* e) {
  cmid_test::ReceivePasswordChange(binding, g_changed, e);
}

class AuthsvcClients : public ::testing::Test {
 protected:
  // The interface handles are static, made once and registered anew by each test through Serve.
  static void SetUpTestSuite() {
    static const RPC_IF_HANDLE topology = platform::rpc::ServerInterface<TopologyRpc>(
        {platform::rpc::Serve<TopologyRpc::GetRarod>(&ServeGetRarod),
         platform::rpc::Serve<TopologyRpc::GetBD>(&ServeGetBD)});
    static const RPC_IF_HANDLE session =
        platform::rpc::ServerInterface<SessionRpc>({platform::rpc::Serve<SessionRpc::GetSession>(&ServeGetSession)});
    static const RPC_IF_HANDLE change = platform::rpc::ServerInterface<ChangePasswordRpc>(
        {platform::rpc::Serve<ChangePasswordRpc::ChangePassword>(&ServeChangePassword)});
    s_interfaces = {topology, session, change};
  }
  // Registers all three interfaces whatever the endpoints, so a test chooses only the names under
  // which the client can find them.
  void Serve(std::initializer_list<const wchar_t*> endpoints) {
    for (const wchar_t* endpoint : endpoints) ASSERT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, endpoint, nullptr), 0);
    for (RPC_IF_HANDLE i : s_interfaces)
      ASSERT_EQ(RpcServerRegisterIfEx(i, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, 1234, nullptr), 0);
  }
  void TearDown() override {
    // Undoes the registration so that the next test can call Serve again.
    for (RPC_IF_HANDLE i : s_interfaces) RpcServerUnregisterIf(i, nullptr, 1);
  }

  static inline std::array<RPC_IF_HANDLE, 3> s_interfaces{};
  ob_test::CMachineRoot m_root{{.prefix = "rpc", .reachable = true}};
  std::shared_ptr<ob_test::CCaptureLog> m_log = ob_test::CCaptureLog::Install();
};

// Bindings are the process's, kept from test to test: this test counts the
// ones it makes, so it asks for an instance no other test here asks for.
TEST_F(AuthsvcClients, TopologyOfAnInstanceAndOfTheBareEndpoint) {
  Serve({L"Kelvo Topology - instance 4", L"Kelvo Topology"});
  // "4" comes twice to show reuse, and the empty instance goes to the bare endpoint, so three
  // calls should log two new bindings.
  for (const std::wstring instance : {L"4", L"4", L""}) {
    const auto where = cmid_local::GetRarod(instance);
    EXPECT_EQ(where.server, L"rarod.example");
    EXPECT_EQ(where.port, L"3802");
    EXPECT_EQ(where.task_port, L"3803");
    // The service sent the bytes D0 B6, the UTF-8 form of U+0436, so this also checks the widening
    // in GetRarod.
    EXPECT_EQ(where.service_principal, L"rarod/host\u0436");
  }
  EXPECT_EQ(m_log->Count("New binding handle"), 2) << "one binding per instance, reused";
  EXPECT_EQ(m_log->Count("endpoint: ncalrpc:[Kelvo Topology - instance 4]"), 1);

  char a[8], b[8];
  cmid_local::GetDB("4", a, sizeof a, b, sizeof b);
  EXPECT_STREQ(a, "db-host");
  EXPECT_STREQ(b, "db-name");
  // One byte short: "db-host" would fit without its terminating zero but not with it. The second
  // buffer is large enough, yet the call must still fail as a whole.
  char small[7] = "keep";
  try {
    cmid_local::GetDB("4", small, sizeof small, b, sizeof b);
    ADD_FAILURE() << "copied past the buffer";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 122);
  }
  EXPECT_STREQ(small, "keep");
}

TEST_F(AuthsvcClients, CallFailedIsRetriedOnceAfterRebinding) {
  Serve({L"Kelvo Topology - instance 2"});
  struct Case {
    int failures;
    int status;
    int calls;      // calls that reached the service
    int rebinds;    // rebinding lines
    int thrown;     // 0: success
  };
  // Row 0 fails once, rebinds and succeeds on the second call. Row 1 fails twice, so the second
  // 1726 reaches the caller with no third call. Row 2 uses another status, which is neither
  // retried nor rebound.
  const auto cases = std::to_array<Case>({
      {1, 1726, 2, 1, 0},
      {2, 1726, 2, 1, 1726},
      {1, 1783, 1, 0, 1783},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The log keeps growing from row to row, so each row compares against the count at its start.
    const int lines = m_log->Count("Rebinding handle");
    g_calls = 0;
    g_failStatus = cases[i].status;
    g_failCalls = cases[i].failures;
    int thrown = 0;
    try {
      cmid_local::GetRarod(L"2");
    } catch (const CObError& e) {
      thrown = e.Code();
      // This place is set by ThrowIfFailed for a record without a text, which is what a failure of
      // the call itself leaves.
      EXPECT_NE(e.Where().find("rpccs/endpoint:139"), std::string::npos) << "row " << i;
    }
    g_failCalls = 0;
    EXPECT_EQ(thrown, cases[i].thrown) << "row " << i;
    EXPECT_EQ(g_calls, cases[i].calls) << "row " << i;
    EXPECT_EQ(m_log->Count("Rebinding handle") - lines, cases[i].rebinds) << "row " << i;
  }
}

TEST_F(AuthsvcClients, ServiceFailuresAndAMissingService) {
  Serve({L"Kelvo Topology - instance 2"});
  struct Case {
    int code;
    const char* text;
  };
  // The first row's text comes from the service; the second has none in the record and must show
  // the system's text for code 5.
  const auto cases = std::to_array<Case>({{1326, "service says no"}, {5, "Access is denied"}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    g_errorCode = cases[i].code;
    try {
      cmid_local::GetRarod(L"2");
      ADD_FAILURE() << "row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i;
      EXPECT_EQ(e.What(), cases[i].text) << "row " << i;
    }
  }
  // Cleared so that the next failure can come only from the missing endpoint.
  g_errorCode = 0;
  g_calls = 0;
  try {
    // No endpoint was opened for instance 9, so the call ends with 1722, and NotServed supplies
    // the text.
    cmid_local::GetRarod(L"9");
    ADD_FAILURE() << "no service";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 1722);
    // The error names the interface nobody serves and the service that would.
    EXPECT_EQ(e.What(), "The RPC server is unavailable: the local interface \"Kelvo Topology - instance 9\" is not "
                        "served (is the service authsvc9 running? sc query authsvc9)");
  }
  EXPECT_EQ(m_log->Count("Rebinding handle"), 0) << "1722 is not retried";
}

TEST_F(AuthsvcClients, SessionQueryPassesTheSessionAndSwallowsFailures) {
  Serve({L"Kelvo Session - instance 2"});
  EXPECT_TRUE(cmid_local::IsUserSessionAuthenticated("2"));
  // The routine stored the number it was sent, which proves that the client passes its own
  // session.
  EXPECT_EQ(g_session, cmid_local::CurrentSessionId());
  EXPECT_FALSE(cmid_local::IsUserSessionAuthenticated("7")) << "no service for instance 7";
  // Here the service is reachable but the call raises, the second way to get false.
  g_failStatus = 1783;
  g_failCalls = 1;
  EXPECT_FALSE(cmid_local::IsUserSessionAuthenticated("2"));
  g_failCalls = 0;
}

TEST_F(AuthsvcClients, ChangePasswordWritesTheFourStringsIntoTheNamedSection) {
  Serve({L"Kelvo Change Password - instance 3"});
  // All four texts differ, the confirmation included, so a swapped order would show. The client
  // does not compare the new password with its confirmation.
  cmid_local::ChangePassword("3", "alice@REALM", "old pw", "new pw", "new pw!");
  EXPECT_EQ(g_changed[0], "alice@REALM");
  EXPECT_EQ(g_changed[1], "old pw");
  EXPECT_EQ(g_changed[2], "new pw");
  EXPECT_EQ(g_changed[3], "new pw!");
  // Nothing serves the bare endpoint here; the client never goes there.
  EXPECT_EQ(m_log->Count("ncalrpc:[Kelvo Change Password]"), 0);
}

// False comes only from the "does not exist" error; another failure to open the service would
// throw and fail the test.
TEST_F(AuthsvcClients, LocalRarodMissing) { EXPECT_FALSE(cmid_local::IsLocalRarod()); }

}  // namespace
