// The Kerberos forms of cmidConnectToRarod against a real KDC: a small daemon on
// loopback answers the opening calls, runs the server side of the send-
// authentication exchange between the request and the answer of the secured
// authentication call, and then serves one plain management call.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "kerberos/testing/krb_test_util.h"
#include "kerberos/testing/test_realm.h"
#include "platform/base/errors.h"

namespace {

using boost::asio::ip::tcp;

const auto* const kMachine = ob_test::InstallTestMachine("cmid_kerberos_tests");

// One connection: the opening exchange with Kerberos, then call 198 answered true.
class CKerberosDaemon {
 public:
  CKerberosDaemon() : m_acceptor(m_io, {boost::asio::ip::address_v4::loopback(), 0}) {
    m_thread = std::thread([this] { Serve(); });
  }
  ~CKerberosDaemon() {
    boost::system::error_code ignored;
    ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
    m_acceptor.close(ignored);
    m_thread.join();
  }
  std::wstring Port() const { return std::to_wstring(m_acceptor.local_endpoint().port()); }

  std::string introduced, authenticated, accepted;
  std::int32_t callId = -1;

 private:
  static bool ReadAll(int fd, void* data, std::size_t size) {
    return ::recv(fd, data, size, MSG_WAITALL) == static_cast<ssize_t>(size);
  }
  static std::int32_t ReadInt(int fd) {
    std::uint32_t v = 0;
    if (!ReadAll(fd, &v, 4)) throw std::runtime_error("short read");
    return static_cast<std::int32_t>(ntohl(v));
  }
  static std::string ReadStr(int fd) {
    std::string s(static_cast<std::size_t>(ReadInt(fd)), '\0');
    if (!s.empty() && !ReadAll(fd, s.data(), s.size())) throw std::runtime_error("short read");
    return s;
  }
  static void WriteInt(int fd, std::int32_t value) {
    const std::uint32_t v = htonl(static_cast<std::uint32_t>(value));
    ::send(fd, &v, 4, MSG_NOSIGNAL);
  }
  void Serve() {
    boost::system::error_code error;
    tcp::socket socket(m_io);
    m_acceptor.accept(socket, error);
    if (error) return;
    const int fd = socket.native_handle();
    try {
      if (ReadInt(fd) != 4 || ReadInt(fd) != 0) return;
      introduced = ReadStr(fd);
      WriteInt(fd, 0);
      if (ReadInt(fd) != 4 || ReadInt(fd) != 2) return;
      authenticated = ReadStr(fd);
      ob_test::CRecvAuthPeer peer;
      if (peer.Accept(fd) != 0) {
        WriteInt(fd, 5);
        WriteInt(fd, 0);
        return;
      }
      accepted = peer.ClientName();
      WriteInt(fd, 0);
      if (ReadInt(fd) != 4) return;
      callId = ReadInt(fd);
      WriteInt(fd, 0);
      WriteInt(fd, 1);
    } catch (const std::exception&) {
    }
  }

  boost::asio::io_context m_io;
  tcp::acceptor m_acceptor;
  std::thread m_thread;
};

TEST(CmidKerberos, UserAndPasswordConnectionCarriesPlainCalls) {
  auto& realm = ob_test::TestRealm();
  CKerberosDaemon daemon;
  std::wstring host = L"127.0.0.1";
  std::wstring port = daemon.Port();
  // The user name is lower-cased before it reaches the KDC.
  cmidConnectToRarod(host, port, L"svc", L"ALICE", ob_str::shredded_wstring(L"Alice-Pass1"), 30);
  EXPECT_TRUE(cmidIsAnyHypervAgentsOnline());
  EXPECT_EQ(daemon.introduced, "alice@" + realm.Realm());
  EXPECT_EQ(daemon.authenticated, "alice@" + realm.Realm());
  EXPECT_EQ(daemon.accepted, "alice@" + realm.Realm());
  EXPECT_EQ(daemon.callId, 198);
}

TEST(CmidKerberos, LogonSessionCredentials) {
  auto& realm = ob_test::TestRealm();
  realm.Kinit("alice", ob_test::kAlicePassword, realm.DefaultCache().string());
  CKerberosDaemon daemon;
  std::wstring host = L"127.0.0.1";
  std::wstring port = daemon.Port();
  cmidConnectToRarod(host, port, L"svc", 30);
  EXPECT_TRUE(cmidIsAnyHypervAgentsOnline());
  EXPECT_EQ(daemon.introduced, "alice@" + realm.Realm());
  EXPECT_EQ(daemon.accepted, "alice@" + realm.Realm());
}

// Credentials that cannot be had end the connect with CObError; no connection is left.
TEST(CmidKerberos, WrongPasswordLeavesNoConnection) {
  ob_test::TestRealm();
  CKerberosDaemon daemon;
  std::wstring host = L"127.0.0.1";
  std::wstring port = daemon.Port();
  EXPECT_THROW(cmidConnectToRarod(host, port, L"svc", L"alice", ob_str::shredded_wstring(L"wrong"), 30), CObError);
  try {
    cmidIsAnyHypervAgentsOnline();
    ADD_FAILURE() << "a call went through";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), WSAENOTSOCK);
  }
}

}  // namespace
