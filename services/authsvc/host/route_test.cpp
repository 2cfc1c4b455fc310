// The routes to the protected networks and the route-change watcher, in
// network namespaces the test makes (see platform/net/testing/netns.h).
#include "authsvc/host/route.h"

#include <arpa/inet.h>

#include <future>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "authsvc/host/route-notifier.h"
#include "authsvc/testing/driver-device.h"
#include "platform/net/testing/netns.h"
#include "platform/service/testing/service_fixture.h"
#include "rpccs/testing/capture-log.h"

namespace {

using authsvc_host::CRouteNetwork;
using platform::net::testing::Output;
using platform::svc::testing::WaitFor;

constexpr std::uint32_t kServer = 0x0AC90002;  // 10.201.0.2, the peer end
constexpr std::uint32_t kHost = 0x0AC90001;

class HostRoutes : public platform::net::testing::CNetNamespace {};

TEST_F(HostRoutes, RoutesThroughTheServerOnItsSubnetAndOnlyTheirRemoval) {
  auto log = ob_test::CCaptureLog::Install();
  ASSERT_EQ(std::system("ip route add 192.168.10.0/24 via 10.201.0.2 metric 5"), 0);
  const std::vector<CRouteNetwork> networks{{0xC0A80A00, 0xFFFFFF00}, {0xC0A80A00, 0xFFFFFF00}, {0xAC100000, 0xFFFF0000}};
  {
    authsvc_host::ProtectedNetworkRoute routes(kServer, networks, {{kHost, 0xFFFFFF00}});
    EXPECT_EQ(routes.Added(), 2u);
    EXPECT_EQ(log->Count("** [CHECK_NETWORK] [ADD_ROUTE] [NETWORK:"), 2);  // neighbouring duplicate dropped
    const std::string table = Output("ip route show");
    EXPECT_NE(table.find("192.168.10.0/24 via 10.201.0.2 dev kv0 proto static metric 20"), std::string::npos) << table;
    EXPECT_NE(table.find("172.16.0.0/16 via 10.201.0.2 dev kv0 proto static metric 20"), std::string::npos) << table;
  }
  const std::string after = Output("ip route show");
  EXPECT_NE(after.find("192.168.10.0/24 via 10.201.0.2 dev kv0 metric 5"), std::string::npos) << after;
  EXPECT_EQ(after.find("metric 20"), std::string::npos) << after;

  {
    authsvc_host::ProtectedNetworkRoute elsewhere(kServer, networks, {{0x0A010005, 0xFFFFFF00}});
    EXPECT_EQ(elsewhere.Added(), 0u);
    EXPECT_EQ(log->Count("** [CHECK_NETWORK] [NOT_SAME_NETWORK] [SKIPPED]"), 1);
  }
}

class HostWatcher : public platform::net::testing::CNetNamespace {
 protected:
  void SetUp() override {
    CNetNamespace::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    driver_device::Reset();
    m_io->Start();
  }
  void TearDown() override {
    if (m_notifier) {
      // The watcher belongs to the working thread.
      std::promise<void> done;
      boost::asio::post(m_io->IoService(), [&] {
        m_notifier.reset();
        done.set_value();
      });
      done.get_future().wait();
    }
    m_io->Stop(true);
    CNetNamespace::TearDown();
  }
  void StartWatching(std::uint32_t server) {
    m_server = server;
    boost::asio::post(m_io->IoService(), [this] {
      m_notifier = std::make_unique<authsvc_host::CRouteChangeNotifier>(
          *m_io, [this] { return m_server.load(); }, std::chrono::milliseconds(100));
      m_notifier->Start();
    });
  }
  // One entry per proxy record handed to the driver; the last one is what the
  // driver holds, as "SetProxyMAC 0x<server> 0x<gateway> <mac>".
  std::vector<std::string> ProxyCalls() {
    const int n = m_log->Count("=> [CALL_DRIVER] [SetProxyMAC]");
    DrvProxyMacRecord r{};
    r.serverAddress = m_server;  // the driver answers for the server asked about
    if (n == 0 || GetProxyMAC(&r) != 0) return {};
    char text[96];
    std::snprintf(text, sizeof(text), "SetProxyMAC 0x%x 0x%x %02x:%02x:%02x:%02x:%02x:%02x", r.serverAddress,
                  r.gatewayAddress, r.mac[0], r.mac[1], r.mac[2], r.mac[3], r.mac[4], r.mac[5]);
    return std::vector<std::string>(static_cast<std::size_t>(n), text);
  }
  std::shared_ptr<ob_test::CCaptureLog> m_log = ob_test::CCaptureLog::Install();

  std::shared_ptr<CIoServiceProvider> m_io = std::make_shared<CIoServiceProvider>();
  std::unique_ptr<authsvc_host::CRouteChangeNotifier> m_notifier;
  std::atomic<std::uint32_t> m_server{0};
};

TEST_F(HostWatcher, DirectThenRoutedThenKickedPasses) {
  // A pass hands the record to the driver and then asks to be told of the next
  // change; each change below is made only once that request stands.
  const auto armed = [&](int passes) { return m_log->WaitFor("** [NOTIFY_ROUTE_CHANGE] [WAITING]", passes); };
  StartWatching(kServer);
  ASSERT_TRUE(WaitFor([&] { return ProxyCalls().size() == 1; }));
  EXPECT_EQ(ProxyCalls()[0], "SetProxyMAC 0xac90002 0x0 " + PeerMac());
  ASSERT_TRUE(armed(1));

  // A route change: the server is now reached through a router on the link.
  ASSERT_EQ(std::system("ip route add 10.77.0.0/16 via 10.201.0.2"), 0);
  ASSERT_TRUE(WaitFor([&] { return ProxyCalls().size() == 2; }));
  ASSERT_TRUE(armed(2));
  m_server = 0x0A4D0009;  // 10.77.0.9, behind 10.201.0.2
  ASSERT_EQ(std::system("ip route add 10.78.0.0/16 via 10.201.0.2"), 0);
  ASSERT_TRUE(WaitFor([&] { return ProxyCalls().size() == 3; }));
  ASSERT_TRUE(armed(3));
  EXPECT_EQ(ProxyCalls()[2], "SetProxyMAC 0xa4d0009 0xac90002 " + PeerMac());

  // The protected networks step ends the wait: exactly one more pass.
  boost::asio::post(m_io->IoService(), [this] { m_notifier->Kick(); });
  ASSERT_TRUE(WaitFor([&] { return ProxyCalls().size() == 4; }));
}

TEST_F(HostWatcher, PassingFailureIsTriedAgain) {
  auto& log = m_log;
  StartWatching(0x0A630001);  // 10.99.0.1: no route yet
  ASSERT_TRUE(WaitFor([&] { return log->Count("** [NOTIFY_ROUTE_CHANGE]") >= 2; }));
  EXPECT_TRUE(ProxyCalls().empty());
  ASSERT_EQ(std::system("ip route add 10.99.0.0/16 via 10.201.0.2"), 0);
  ASSERT_TRUE(WaitFor([&] { return ProxyCalls().size() >= 1; }));
  EXPECT_EQ(ProxyCalls()[0], "SetProxyMAC 0xa630001 0xac90002 " + PeerMac());
}

}  // namespace
