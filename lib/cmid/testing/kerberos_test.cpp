// The Kerberos forms of cmidConnectToRarod against a real KDC and the daemon
// stand-in, which runs the daemon's half of the send-authentication exchange with
// the realm's default keytab and records what each opening brought.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "kerberos/testing/test_realm.h"
#include "platform/base/errors.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using rarod::CallId;
using rarod_standin::COpening;
using rarod_standin::CRarodModel;
using rarod_standin::CRarodStandin;
using rarod_standin::CRefusal;

const auto* const kMachine = ob_test::InstallTestMachine("cmid_kerberos_tests");

// The stand-in, with call 198 answered true.
struct CDaemon {
  CRarodModel model;
  CRarodStandin server{model};
  std::wstring host = L"127.0.0.1";
  std::wstring port = std::to_wstring(server.Port());

  CDaemon() { model.SetResult<CallId::IsAnyHypervAgentsOnline>({true}); }
  // The one opening this test's connect made.
  COpening Opening() const {
    EXPECT_TRUE(model.WaitForOpenings(1));
    const auto openings = model.Openings();
    EXPECT_EQ(openings.size(), 1u);
    return openings.empty() ? COpening{} : openings[0];
  }
};

TEST(CmidKerberos, UserAndPasswordConnectionCarriesPlainCalls) {
  auto& realm = ob_test::TestRealm();
  CDaemon daemon;
  // The user name is lower-cased before it reaches the KDC.
  cmidConnectToRarod(daemon.host, daemon.port, L"svc", L"ALICE", ob_str::shredded_wstring(L"Alice-Pass1"), 30);
  EXPECT_TRUE(cmidIsAnyHypervAgentsOnline());
  const COpening opening = daemon.Opening();
  EXPECT_EQ(opening.introduced, "alice@" + realm.Realm());
  EXPECT_EQ(opening.claimed, "alice@" + realm.Realm());
  EXPECT_EQ(opening.authenticated, "alice@" + realm.Realm());
  EXPECT_TRUE(opening.opened);
  EXPECT_EQ(daemon.model.CallCount(198), 1u);
  EXPECT_EQ(daemon.host, L"127.0.0.1");
}

TEST(CmidKerberos, LogonSessionCredentials) {
  auto& realm = ob_test::TestRealm();
  realm.Kinit("alice", ob_test::kAlicePassword, realm.DefaultCache().string());
  CDaemon daemon;
  cmidConnectToRarod(daemon.host, daemon.port, L"svc", 30);
  EXPECT_TRUE(cmidIsAnyHypervAgentsOnline());
  const COpening opening = daemon.Opening();
  EXPECT_EQ(opening.introduced, "alice@" + realm.Realm());
  EXPECT_EQ(opening.authenticated, "alice@" + realm.Realm());
}

// A Kerberos connect that fails ends with CObError and leaves no connection: calls
// fail without sending anything. What reached the daemon shows where it failed.
TEST(CmidKerberos, FailedConnectsLeaveNoConnection) {
  auto& realm = ob_test::TestRealm();
  const std::string alice = "alice@" + realm.Realm();
  struct Case {
    const char* what;
    std::wstring service;
    std::wstring password;
    std::function<void(const std::string&)> check;
    int code;  // the opening status, or 0 for a Kerberos failure of the client
    std::string text;
    std::optional<std::string> introduced;  // what the daemon got, if anything
    std::string authenticated;
  };
  const auto cases = std::to_array<Case>({
      // The password is checked against the KDC before anything is sent.
      {"wrong password", L"svc", L"wrong", nullptr, 0, "", std::nullopt, ""},
      // The credentials are asked for the service itself: an unknown one fails as
      // early.
      {"unknown service", L"nosuch", L"Alice-Pass1", nullptr, 0, "", std::nullopt, ""},
      {"refused by the daemon", L"svc", L"Alice-Pass1",
       [](const std::string&) { throw CRefusal{5, "not an administrator"}; }, 5, "not an administrator", alice,
       alice},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    CDaemon daemon;
    if (c.check) daemon.model.SetKerberosCheck(c.check);
    try {
      cmidConnectToRarod(daemon.host, daemon.port, c.service, L"alice", ob_str::shredded_wstring(c.password), 30);
      ADD_FAILURE() << "row " << i << " " << c.what << ": connected";
    } catch (const CObError& e) {
      if (c.code == 0) {
        EXPECT_NE(e.Code(), 0) << "row " << i << " " << c.what;
      } else {
        EXPECT_EQ(e.Code(), c.code) << "row " << i << " " << c.what << ": " << e.What();
        EXPECT_EQ(e.What(), c.text) << "row " << i << " " << c.what;
      }
    }
    try {
      cmidIsAnyHypervAgentsOnline();
      ADD_FAILURE() << "row " << i << " " << c.what << ": a call went through";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), WSAENOTSOCK) << "row " << i << " " << c.what;
    }
    const COpening opening = daemon.Opening();
    EXPECT_EQ(opening.introduced, c.introduced) << "row " << i << " " << c.what;
    EXPECT_EQ(opening.authenticated, c.authenticated) << "row " << i << " " << c.what;
    EXPECT_FALSE(opening.opened) << "row " << i << " " << c.what;
    EXPECT_EQ(daemon.model.CallCount(198), 0u) << "row " << i << " " << c.what;
  }
}

// A peer that accepts the opening and then trickles its part of the Kerberos
// exchange, each byte within the time-out: the login ends at the time-out, with
// the daemon's address, instead of lasting as long as the peer trickles.
TEST(CmidKerberos, TricklingExchangeEndsAtTheTimeOut) {
  auto& realm = ob_test::TestRealm();
  realm.Kinit("alice", ob_test::kAlicePassword, realm.DefaultCache().string());
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  const std::uint16_t port = acceptor.local_endpoint().port();
  std::atomic<int> trickled{0};
  std::thread peer([&] {
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    acceptor.accept(socket, error);
    if (error) return;
    const int fd = socket.native_handle();
    char buffer[4096];
    const char ok[4] = {0, 0, 0, 0};
    // The introduce call, then the Kerberos authentication call's request.
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0 || ::send(fd, ok, 4, MSG_NOSIGNAL) != 4) return;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    // The exchange's version accepted, then a message of 256 bytes, a byte every
    // 300 ms (77 s in all) against a time-out of 1 s.
    const char accepted = 0;
    if (::send(fd, &accepted, 1, MSG_NOSIGNAL) != 1) return;
    const unsigned char message[4] = {0, 0, 1, 0};
    for (int i = 0; i < 40; ++i) {
      const unsigned char byte = i < 4 ? message[i] : 'x';
      if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
      ++trickled;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  std::wstring host = L"127.0.0.1";
  std::wstring portText = std::to_wstring(port);
  int code = 0;
  std::string text;
  try {
    cmidConnectToRarod(host, portText, L"svc", 1);
  } catch (const CObError& e) {
    code = e.Code();
    text = e.What();
  }
  peer.join();
  EXPECT_EQ(code, WSAETIMEDOUT) << text;
  EXPECT_NE(text.find("(the management daemon at 127.0.0.1:" + std::to_string(port) + ")"), std::string::npos)
      << text;
  EXPECT_LT(trickled.load(), 10);
}

}  // namespace
