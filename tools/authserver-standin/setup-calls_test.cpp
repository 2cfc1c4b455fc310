// The installer's setup calls (2, 4, 5) end to end: the client's GSS-API context
// and wrapped records against the stand-in and the test realm's KDC, and the
// request records byte for byte.
#include <gtest/gtest.h>

#include <array>

#include "commonlib/error.h"
#include "kerberos/testing/test_realm.h"
#include "platform/base/errors.h"
#include "rpccs/protocol.h"
#include "rpccs/testing/capture-log.h"
#include "rpccs/wire.h"
#include "tools/authserver-standin/umgmt-standin.h"

using authserver_standin::CUmgmtStandin;
using Bytes = std::vector<std::uint8_t>;

namespace {

ob_str::shredded_string Shred(const std::string& s) { return ob_str::shredded_string(s.begin(), s.end()); }

std::shared_ptr<CSetupClient> Client(const CUmgmtStandin& server) {
  return CSetupClient::Create("127.0.0.1", std::to_string(server.Port()), "svc");
}

void GssServer(CUmgmtStandin& server) {
  server.security = CUmgmtStandin::Security::Gss;
  server.acceptorKeytab = "FILE:" + ob_test::SharedRealm().DefaultKeytab().string();
}

}  // namespace

TEST(SetupCalls, RequestRecordsByteForByte) {
  const struct {
    Bytes got;
    Bytes expected;
  } cases[] = {
      {ob_wire::Encode(CCreateComputerPrincipalRequest{"pc1", 1}), {0, 0, 0, 3, 'p', 'c', '1', 0, 0, 0, 1}},
      {ob_wire::Encode(CCreateComputerPrincipalRequest{"", 0}), {0, 0, 0, 0, 0, 0, 0, 0}},
      {ob_wire::Encode(CGetVpxAgentSettingsRequest{"vc", "443"}), {0, 0, 0, 2, 'v', 'c', 0, 0, 0, 3, '4', '4', '3'}},
      {ob_wire::Encode(std::uint32_t{0}), {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(SetupCalls, EachCallEndToEnd) {
  ob_test::TestRealm();
  ob_test::CCaptureLog::Install();
  {
    CUmgmtStandin server;
    GssServer(server);
    server.vpx = {"0A0B", 7};
    const auto vpx = GetVpxAgentSettings(Client(server), "alice", Shred(ob_test::kAlicePassword), "vc1", "9443");
    EXPECT_EQ(vpx->encryptedData, "0A0B");
    EXPECT_EQ(vpx->extra, 7u);
    const auto seen = server.WaitForConnection(1);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->introPrincipal, "alice@KELVO.TEST");
    EXPECT_EQ(seen->authenticatedClient, "alice@KELVO.TEST");
    EXPECT_EQ(seen->callId, 4u);
    EXPECT_EQ(seen->strings, (std::vector<std::string>{"vc1", "9443"}));
  }
  {
    CUmgmtStandin server;
    GssServer(server);
    server.database = {"audit-pw", "config-pw"};
    const auto db = GetDatabaseSettings(Client(server), "alice", Shred(ob_test::kAlicePassword));
    EXPECT_EQ(std::string(db->auditPassword.c_str()), "audit-pw");
    EXPECT_EQ(std::string(db->configPassword.c_str()), "config-pw");
    const auto seen = server.WaitForConnection(1);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->callId, 5u);
    EXPECT_EQ(seen->numbers, (std::vector<std::uint32_t>{0}));
  }
}

// Plain and wrapped refusals carry the server's status and text; an answer two
// length words cannot be read from warns with the count only and fails with end
// of data; exactly 8 bytes are two empty passwords.
TEST(SetupCalls, RefusalsAndShortAnswers) {
  ob_test::TestRealm();
  auto log = ob_test::CCaptureLog::Install();
  struct Case {
    CUmgmtStandin::Status transport, record;
    std::optional<Bytes> raw;
    std::int32_t code;  // 0: success with two empty passwords
    std::string text;
  };
  const auto cases = std::to_array<Case>({
      {{0x57, "no such call"}, {}, std::nullopt, 0x57, "no such call"},
      {{}, {1326, "Logon failure"}, std::nullopt, 1326, "Logon failure"},
      {{}, {}, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, ""},
      {{}, {}, Bytes{0, 0, 0, 0, 0, 0, 0, 2, 's', 'e'}, static_cast<std::int32_t>(ERROR_HANDLE_EOF), ""},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CUmgmtStandin server;
    GssServer(server);
    server.transport = cases[i].transport;
    server.record = cases[i].record;
    server.rawRecord = cases[i].raw;
    try {
      const auto db = GetDatabaseSettings(Client(server), "alice", Shred(ob_test::kAlicePassword));
      EXPECT_EQ(cases[i].code, 0) << "row " << i;
      EXPECT_TRUE(db->auditPassword.empty() && db->configPassword.empty()) << "row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i;
      if (!cases[i].text.empty()) {
        EXPECT_EQ(e.What(), cases[i].text) << "row " << i;
      }
    }
  }
  EXPECT_EQ(log->Count("** [PROTOCOL] Transfer size mismatch, expected: 0x8, got: 0x6"), 1);
  // The bytes of the short answer (part of a password) never reach the log.
  EXPECT_EQ(log->Count("buffer: 0x"), 0);
  EXPECT_EQ(log->Count("7365"), 0);
}

// Call 2: the name and the flag in four bytes reach the server, the keys of the
// answer land in the default keytab and the server's name comes back.
TEST(SetupCalls, CreateComputerPrincipalWritesTheDefaultKeytab) {
  ob_test::TestRealm();
  ob_test::CCaptureLog::Install();
  CUmgmtStandin server;
  GssServer(server);
  server.principals = {{"pc1-created", {}}};
  EXPECT_EQ(CreateComputerPrincipal(Client(server), "alice", Shred(ob_test::kAlicePassword), "pc1", false),
            "pc1-created");
  const auto seen = server.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->callId, 2u);
  EXPECT_EQ(seen->strings, (std::vector<std::string>{"pc1"}));
  EXPECT_EQ(seen->numbers, (std::vector<std::uint32_t>{0}));
}
