#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <future>
#include <thread>

#include "kerberos/client.h"
#include "kerberos/replay.h"
#include "kerberos/testing/krb_test_util.h"
#include "kerberos/testing/test_realm.h"
#include "platform/security/impersonation.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

std::shared_ptr<CCredentialsBase> Alice() {
  return CreateNativeCredentials("alice", ob_str::shredded_string(ob_test::kAlicePassword));
}

// Copies bytes both ways between two sockets until told to stop, keeping what the
// client sent.
class CRecordingRelay {
 public:
  CRecordingRelay(int client, int server) : m_thread([this, client, server] { Run(client, server); }) {}
  ~CRecordingRelay() { Stop(); }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  std::vector<std::uint8_t> FromClient() const { return m_fromClient; }

 private:
  void Run(int client, int server) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[4096];
    while (!m_stop) {
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        if (i == 0) m_fromClient.insert(m_fromClient.end(), buf, buf + n);
        if (::write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) return;
      }
    }
  }
  std::atomic<bool> m_stop{false};
  std::vector<std::uint8_t> m_fromClient;
  std::thread m_thread;
};

}  // namespace

// The exchange over loopback TCP: the server learns the client, both ends hold one
// key, private messages go both ways, and a message opened once is refused the
// second time (the process's replay cache).
TEST(SecuredClient, SendAuthThenPrivateMessagesBothWays) {
  ob_test::TestRealm();
  auto creds = Alice();
  ob_test::CTcpPair pair;
  ob_test::CRecvAuthPeer server;
  auto accepted = std::async(std::launch::async, [&] { return server.Accept(pair.Server()); });
  ob_test::CLogCapture log;
  std::shared_ptr<ISecuredChannel> channel = CreateSecuredClient(pair.Client(), "svc", *creds);
  ASSERT_EQ(accepted.get(), 0);
  EXPECT_EQ(server.ClientName(), "alice@KELVO.TEST");
  EXPECT_EQ(log.Find(5, "** [PRINCIPALS] [CLIENT: alice@KELVO.TEST] [SERVICE: svc/KELVO.TEST@KELVO.TEST]").size(), 1u);
  EXPECT_EQ(log.Find(5, "** [SEND_AUTH] OK").size(), 1u);
  EXPECT_EQ(*channel->SessionKey(), server.Key());

  const auto payloads = std::to_array<std::string>({"change password", std::string(3000, 'p'), std::string()});
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    std::vector<std::uint8_t> plain;
    ASSERT_EQ(server.Open(channel->Encrypt(Bytes(payloads[i])), &plain), 0) << "row " << i;
    EXPECT_EQ(plain, Bytes(payloads[i])) << "row " << i;
    const auto answer = server.Seal(Bytes("answer " + payloads[i]));
    EXPECT_EQ(channel->Decrypt(answer), Bytes("answer " + payloads[i])) << "row " << i;
    try {
      channel->Decrypt(answer);
      ADD_FAILURE() << "row " << i << ": replayed message opened";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<std::int32_t>(KRB5KRB_AP_ERR_REPEAT)) << "row " << i;
      EXPECT_NE(e.Where().find("kerberos/channel:58"), std::string::npos) << "row " << i;
    }
  }

  // A second secured client shares the replay cache; dropping the first leaves
  // the second working.
  ob_test::CTcpPair pair2;
  ob_test::CRecvAuthPeer server2;
  auto accepted2 = std::async(std::launch::async, [&] { return server2.Accept(pair2.Server()); });
  auto channel2 = CreateSecuredClient(pair2.Client(), "svc", *creds);
  ASSERT_EQ(accepted2.get(), 0);
  channel.reset();
  EXPECT_EQ(channel2->Decrypt(server2.Seal(Bytes("still here"))), Bytes("still here"));
  const std::string name = InitReplayCache().name;
  EXPECT_EQ(name.size(), 32u);
  for (char c : name) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << name;
}

// A server that cannot accept the client (no key for the service) makes the
// constructor fail at the exchange, with the thread no longer impersonating.
TEST(SecuredClient, RefusedExchangeFailsAndRevertsImpersonation) {
  auto& realm = ob_test::TestRealm();
  realm.Kinit("alice", ob_test::kAlicePassword, "FILE:" + realm.DefaultCache().string());
  platform::SetRpcCallerSource([&] {
    return std::optional<platform::RpcCaller>(
        platform::RpcCaller{4321, 77, "FILE:" + realm.DefaultCache().string()});
  });
  auto creds = CreateWindowsCredentials(true);
  ob_test::CTcpPair pair;
  ob_test::CRecvAuthPeer server;
  auto accepted = std::async(std::launch::async, [&] { return server.Accept(pair.Server(), "MEMORY:empty"); });
  try {
    CreateSecuredClient(pair.Client(), "svc", *creds);
    ADD_FAILURE() << "no throw";
  } catch (const CObError& e) {
    EXPECT_NE(e.Where().find("kerberos/client:351"), std::string::npos) << e.Where();
  }
  EXPECT_NE(accepted.get(), 0);
  EXPECT_FALSE(platform::CurrentImpersonation());
  platform::SetRpcCallerSource(nullptr);
}

// An authenticator recorded on one connection and sent again on another is
// refused by the server's replay cache.
TEST(SecuredClient, ReplayedAuthenticatorIsRejected) {
  ob_test::TestRealm();
  auto creds = Alice();
  ob_test::CTcpPair toRelay, toServer;
  ob_test::CRecvAuthPeer server;
  CRecordingRelay relay(toRelay.Server(), toServer.Client());
  auto accepted = std::async(std::launch::async, [&] { return server.Accept(toServer.Server()); });
  auto channel = CreateSecuredClient(toRelay.Client(), "svc", *creds);
  ASSERT_EQ(accepted.get(), 0);
  relay.Stop();
  const auto recorded = relay.FromClient();
  ASSERT_FALSE(recorded.empty());

  ob_test::CTcpPair attacker;
  ob_test::CRecvAuthPeer victim;
  auto replayed = std::async(std::launch::async, [&] { return victim.Accept(attacker.Server()); });
  ASSERT_EQ(::write(attacker.Client(), recorded.data(), recorded.size()), static_cast<ssize_t>(recorded.size()));
  EXPECT_EQ(replayed.get(), KRB5KRB_AP_ERR_REPEAT);
}
