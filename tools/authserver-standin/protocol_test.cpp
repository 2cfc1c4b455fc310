// The user-management calls end to end: the protocol client against the
// stand-in server, with the Kerberos exchange and private messages run against
// the test realm's KDC.
#include "rpccs/protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <future>
#include <thread>

#include <boost/asio/read.hpp>

#include "commonlib/error.h"
#include "kerberos/context.h"
#include "kerberos/testing/test_realm.h"
#include "kerberos/utils.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"
#include "rpccs/testing/capture-log.h"
#include "tools/authserver-standin/umgmt-standin.h"

using authserver_standin::CUmgmtStandin;
using Bytes = std::vector<std::uint8_t>;

namespace {

boost::asio::ip::tcp::endpoint Loopback(std::uint16_t port) {
  return {boost::asio::ip::make_address("127.0.0.1"), port};
}

ob_str::shredded_string Shred(const std::string& s) { return ob_str::shredded_string(s.begin(), s.end()); }

// The password change as a client makes it, with the new password given twice; a wrong `current`
// makes it throw.
void ChangeAlicesPassword(std::uint16_t port, const std::string& current = ob_test::kAlicePassword) {
  ChangePasswordOnServer("alice", CUmgmtClient::Create(Loopback(port), "svc"), Shred(current), Shred("New-Pass2"),
                         Shred("New-Pass2"));
}

// Packed keytab entries of one principal "host/<host>" with one key.
Bytes PackedKeys(const std::string& host, std::uint32_t kvno) {
  Bytes out;
  ob_asio::WriteNetInt32(out, 1);
  ob_asio::WriteNetInt32(out, KV5M_KEYTAB_ENTRY);
  ob_asio::WriteNetInt32(out, KV5M_PRINCIPAL);
  ob_asio::WriteNetInt32(out, KV5M_DATA);
  ob_asio::OB_WRITE_STRING(out, std::string("KELVO.TEST"));
  // The number of name components, which must match the two strings the loop below writes.
  ob_asio::WriteNetInt32(out, 2);
  for (const std::string& c : {std::string("host"), host}) {
    ob_asio::WriteNetInt32(out, KV5M_DATA);
    ob_asio::OB_WRITE_STRING(out, c);
  }
  ob_asio::WriteNetInt32(out, KRB5_NT_PRINCIPAL);
  ob_asio::WriteNetInt32(out, 1700000000);
  ob_asio::WriteNetInt32(out, kvno);
  ob_asio::WriteNetInt32(out, KV5M_KEYBLOCK);
  ob_asio::WriteNetInt32(out, 18);
  // The key is 32 bytes that each hold the version number, so kvno 3 gives 32 bytes of 3, and the
  // versions used here differ in their keys as well.
  ob_asio::OB_WRITE_STRING(out, Bytes(32, static_cast<std::uint8_t>(kvno)));
  return out;
}

std::vector<std::uint32_t> KvnosIn(const CMemoryKeytab& keytab) {
  std::vector<std::uint32_t> kvnos;
  for (const auto& entry : keytab.Entries()) kvnos.push_back(entry.kvno);
  return kvnos;
}

}  // namespace

// The introduction frame byte for byte, and nothing after it before its answer.
TEST(UmgmtProtocol, TheIntroductionFrame) {
  ob_test::CCaptureLog::Install();
  boost::asio::io_context io;
  // Listens from construction on a free port, so the client can connect before the thread reaches
  // accept.
  boost::asio::ip::tcp::acceptor acceptor(io, Loopback(0));
  auto received = std::async(std::launch::async, [&] {
    boost::asio::ip::tcp::socket s(io);
    acceptor.accept(s);
    Bytes all;
    boost::system::error_code error;
    // Reads until the client closes; the end-of-file error is expected and dropped, and `all`
    // holds the bytes sent up to then.
    boost::asio::read(s, boost::asio::dynamic_buffer(all), error);
    return all;
  });
  {
    // The block destroys the client, which closes the connection and lets the read above finish;
    // no answer is sent to it.
    CUmgmtClient client(acceptor.local_endpoint(), "svc");
    client.Introduce(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("192.0.2.10"), 49200), "a@R");
  }
  ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Version 4, call 0, the address as a length of 10 and its characters, the port in two bytes
  // (0xC030 is 49200), then the principal as a length of 3 and "a@R"; the numbers are in network
  // order.
  const Bytes expected = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 10, '1', '9', '2', '.', '0', '.', '2', '.', '1', '0',
                          0xC0, 0x30, 0, 0, 0, 3, 'a', '@', 'R'};
  EXPECT_EQ(received.get(), expected);
}

TEST(UmgmtProtocol, APasswordChangeEndToEnd) {
  ob_test::TestRealm();
  ob_test::CCaptureLog::Install();
  CUmgmtStandin server;
  ChangeAlicesPassword(server.Port());
  const auto seen = server.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->introVersion, 4u);
  EXPECT_EQ(seen->introCall, 0u);
  EXPECT_EQ(seen->introAddress, "127.0.0.1");
  // The client's own port is chosen by the system, so the test can only check that one was sent.
  EXPECT_NE(seen->introPort, 0);
  EXPECT_EQ(seen->introPrincipal, "alice@KELVO.TEST");
  EXPECT_EQ(seen->authenticatedClient, "alice@KELVO.TEST");
  EXPECT_EQ(seen->callVersion, 4u);
  EXPECT_EQ(seen->callId, 1u);
  // The order on the wire: current password, new password, and the new one again.
  EXPECT_EQ(seen->strings, (std::vector<std::string>{ob_test::kAlicePassword, "New-Pass2", "New-Pass2"}));
  EXPECT_TRUE(seen->complete);
}

// A client that connects and sends nothing holds up neither the other clients nor
// the stand-in's end.
TEST(UmgmtProtocol, AnIdleClientBlocksNoOneElse) {
  ob_test::TestRealm();
  ob_test::CCaptureLog::Install();
  CUmgmtStandin server;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket idle(io);
  idle.connect(Loopback(server.Port()));
  // Waits up to about 30 seconds (6000 times 5 ms) for the idle client to be accepted. Otherwise
  // the password change could be accepted first, and the test would not show that an idle client
  // ahead of it does no harm.
  for (int i = 0; i < 6000 && server.Accepted() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.Accepted(), 1u);
  ChangeAlicesPassword(server.Port());
  const auto seen = server.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->complete) << "the first connection to end is the served one";
}

// The server's status and text at each level come back as CObError.
TEST(UmgmtProtocol, TheServersErrorsBecomeCObError) {
  ob_test::TestRealm();
  ob_test::CCaptureLog::Install();
  struct Case {
    CUmgmtStandin::Status introduction, transport, record;
    std::uint32_t code;
    std::string text;
    std::string where;
  };
  // Each row sets an error at one level and leaves the others at their defaults. The introduction
  // and record rows expect the same place in Where(), the transport row another.
  const auto cases = std::to_array<Case>({
      {{5, "introduction refused"}, {}, {}, 5, "introduction refused", "rpccs/protocol:262"},
      {{}, {0x57, "no such call"}, {}, 0x57, "no such call", "rpccs/protocol:285"},
      {{}, {}, {1326, "The new password is too short."}, 1326, "The new password is too short.",
       "rpccs/protocol:262"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new server for each row, so that no status of an earlier row is left over.
    CUmgmtStandin server;
    server.introduction = cases[i].introduction;
    server.transport = cases[i].transport;
    server.record = cases[i].record;
    try {
      ChangeAlicesPassword(server.Port());
      // Reached only when the server's error did not arrive as an exception; it does not stop the
      // loop, so later rows still run.
      ADD_FAILURE() << "row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), cases[i].code) << "row " << i;
      EXPECT_EQ(e.What(), cases[i].text) << "row " << i;
      EXPECT_NE(e.Where().find(cases[i].where), std::string::npos) << "row " << i << ": " << e.Where();
    }
  }
}

TEST(UmgmtProtocol, AWrongPasswordFailsBeforeAnythingIsWritten) {
  ob_test::TestRealm();
  ob_test::CCaptureLog::Install();
  CUmgmtStandin server;
  EXPECT_ANY_THROW(ChangeAlicesPassword(server.Port(), "Wrong-Pass"));
  // The client had connected before it failed, so there is a connection to look at; its
  // introduction fields are still zero and empty, which shows that no introduction was sent.
  const auto seen = server.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->introVersion, 0u);
  EXPECT_TRUE(seen->introPrincipal.empty());
}

// A server that goes silent after the introduction: the Kerberos exchange ends
// at the client's deadline instead of blocking for ever. The short time-out is
// set once the introduction is answered, so that only the exchange meets it.
TEST(UmgmtProtocol, ASilentServerEndsTheExchangeAtTheDeadline) {
  ob_test::TestRealm();
  ob_test::CCaptureLog::Install();
  CUmgmtStandin server;
  server.mode = CUmgmtStandin::Mode::SilentAfterIntroduction;
  // `done` is declared after `server`, and its destructor waits for the thread, so the server
  // outlives the lambda that refers to it.
  auto done = std::async(std::launch::async, [&] {
    auto client = CUmgmtClient::Create(Loopback(server.Port()), "svc");
    auto credentials = CreateNativeCredentials("alice", Shred(ob_test::kAlicePassword), "svc");
    // The steps are called one by one, in the order the protocol needs, to leave room for the
    // time-out change between the introduction's answer and the exchange.
    client->Introduce(client->LocalEndpoint(), GetCredentialsPrincipal(*credentials));
    client->ReadIntroduceAnswer();
    client->SetReadWriteTimeout(1);
    try {
      client->CreateSecuredChannel(*credentials, client->Service());
      ADD_FAILURE() << "no failure";
    } catch (const CObError& e) {
      // The library's receive gave up at the socket's deadline, or the
      // exchange's deadline came first: a time-out either way.
      EXPECT_EQ(e.Code(), static_cast<int>(WSAETIMEDOUT)) << e.What() << e.Where();
      EXPECT_NE(e.Where().find("CreateSecuredChannel"), std::string::npos) << e.Where();
    }
  });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(UmgmtProtocol, ServicePrincipalsLandInMemoryKeytabsFirstOfANameKept) {
  ob_test::TestRealm();
  ob_test::CCaptureLog::Install();
  CUmgmtStandin server;
  // pc1 appears twice, with versions 3 and 4. The result must have two keytabs, and pc1's must
  // hold version 3 alone: the later entry neither replaces the first nor is added to it.
  server.principals = {{"host/pc1.kelvo.test", PackedKeys("pc1.kelvo.test", 3)},
                       {"host/pc2.kelvo.test", PackedKeys("pc2.kelvo.test", 5)},
                       {"host/pc1.kelvo.test", PackedKeys("pc1.kelvo.test", 4)}};
  auto credentials = CreateNativeCredentials("keyuser", true);
  const auto keytabs = GetServicePrincipals(CUmgmtClient::Create(Loopback(server.Port()), "svc"), *credentials,
                                            {"host/pc1.kelvo.test", "host/pc2.kelvo.test"});
  ASSERT_EQ(keytabs->size(), 2u);
  EXPECT_EQ(KvnosIn(*keytabs->at("host/pc1.kelvo.test")), std::vector<std::uint32_t>{3});
  EXPECT_EQ(KvnosIn(*keytabs->at("host/pc2.kelvo.test")), std::vector<std::uint32_t>{5});
  const auto seen = server.WaitForConnection(1);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->callId, 3u);
  EXPECT_EQ(seen->introPrincipal, "keyuser@KELVO.TEST");
  EXPECT_EQ(seen->strings, (std::vector<std::string>{"host/pc1.kelvo.test", "host/pc2.kelvo.test"}));
}

TEST(UmgmtProtocol, AShortAnswerRecordWarnsAndFailsWithEndOfFile) {
  ob_test::TestRealm();
  auto log = ob_test::CCaptureLog::Install();
  CUmgmtStandin server;
  // Four bytes are fewer than a whole answer: the log line expected below reports a read that
  // wanted 0x4 bytes and got 0x0.
  server.rawRecord = Bytes{0, 0, 0, 0};
  auto credentials = CreateNativeCredentials("keyuser", true);
  try {
    GetServicePrincipals(CUmgmtClient::Create(Loopback(server.Port()), "svc"), *credentials, {"x"});
    ADD_FAILURE() << "no failure";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_HANDLE_EOF));
  }
  // The text compared stops at "0x", so the buffer part that follows does not matter; the warning
  // must be counted exactly once.
  EXPECT_EQ(log->Count("** [PROTOCOL] Transfer size mismatch, expected: 0x4, got: 0x0, buffer: 0x"), 1);
}
