// The routing calls in network namespaces the test makes: this test process
// moves into a namespace of its own, and a second namespace holds the other end
// of a veth pair, so nothing touches the machine's own routing table.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/net/iphlp-routes.h"
#include "platform/net/testing/netns.h"

namespace {

// inet_addr gives network byte order, the order the row fields hold, so addresses are compared
// below without any conversion.
DWORD Ip(const char* text) { return ::inet_addr(text); }

using platform::net::testing::Output;

class NetNamespace : public platform::net::testing::CNetNamespace {
 protected:
  // Builds a row for a route through a gateway. The interface is looked up from the hop instead of
  // being passed in, so the hop must already be reachable when this is called.
  static MIB_IPFORWARDROW Row(const char* dest, const char* mask, const char* hop, DWORD metric) {
    MIB_IPFORWARDROW row{};
    row.dwForwardDest = Ip(dest);
    row.dwForwardMask = Ip(mask);
    row.dwForwardNextHop = Ip(hop);
    row.dwForwardType = MIB_IPROUTE_TYPE_INDIRECT;
    row.dwForwardProto = MIB_IPPROTO_NETMGMT;
    row.dwForwardMetric1 = metric;
    row.dwForwardMetric2 = row.dwForwardMetric3 = row.dwForwardMetric4 = row.dwForwardMetric5 = 0xFFFFFFFF;
    // An ASSERT would not compile here, since it returns void; a failed lookup is therefore
    // recorded and the row still returned.
    EXPECT_EQ(GetBestInterface(row.dwForwardNextHop, &row.dwForwardIfIndex), ERROR_SUCCESS);
    return row;
  }
};

TEST_F(NetNamespace, DirectAndRoutedBestRoutesAndTheNeighboursAddress) {
  const DWORD kv0 = ::if_nametoindex("kv0");
  MIB_IPFORWARDROW best{};
  // The peer is on the link itself, so the route is direct and its next hop is the destination.
  ASSERT_EQ(GetBestRoute(Ip("10.201.0.2"), 0, &best), ERROR_SUCCESS);
  EXPECT_EQ(best.dwForwardType, MIB_IPROUTE_TYPE_DIRECT);
  EXPECT_EQ(best.dwForwardIfIndex, kv0);
  EXPECT_EQ(best.dwForwardNextHop, Ip("10.201.0.2"));

  unsigned char mac[6] = {};
  ULONG length = 6;
  ASSERT_EQ(SendARP(Ip("10.201.0.2"), 0, mac, &length), ERROR_SUCCESS);
  // Six pairs of hex digits, five colons and the terminating NUL make 18.
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  EXPECT_EQ(text, PeerMac());

  MIB_IPFORWARDROW row = Row("10.50.0.0", "255.255.0.0", "10.201.0.2", 20);
  ASSERT_EQ(CreateIpForwardEntry(&row), ERROR_SUCCESS);
  // Adding the same row again must be refused, not quietly replace the first.
  EXPECT_EQ(CreateIpForwardEntry(&row), ERROR_OBJECT_ALREADY_EXISTS);
  ASSERT_EQ(GetBestRoute(Ip("10.50.3.7"), 0, &best), ERROR_SUCCESS);
  EXPECT_EQ(best.dwForwardType, MIB_IPROUTE_TYPE_INDIRECT);
  EXPECT_EQ(best.dwForwardNextHop, Ip("10.201.0.2"));
  EXPECT_NE(Output("ip route show 10.50.0.0/16").find("metric 20"), std::string::npos);

  EXPECT_EQ(GetBestRoute(Ip("192.0.2.1"), 0, &best), ERROR_NETWORK_UNREACHABLE);
  // Nobody answers for this address on the link; a routed one is refused.
  EXPECT_EQ(SendARP(Ip("10.201.0.77"), 0, mac, &length), ERROR_BAD_NET_NAME);
  EXPECT_EQ(SendARP(Ip("10.50.3.7"), 0, mac, &length), ERROR_INVALID_PARAMETER);
  // The length goes in as the buffer's capacity, and four bytes cannot hold a six-byte hardware
  // address.
  ULONG small = 4;
  EXPECT_EQ(SendARP(Ip("10.201.0.2"), 0, mac, &small), ERROR_INVALID_PARAMETER);
  MIB_IPFORWARDROW holes = Row("10.51.0.0", "255.0.255.0", "10.201.0.2", 20);
  EXPECT_EQ(CreateIpForwardEntry(&holes), ERROR_INVALID_PARAMETER);
}

TEST_F(NetNamespace, DeleteRemovesTheRowAddedNotAnotherToTheSameNetwork) {
  // This route has the same network and gateway as the row below and differs in its metric, 5
  // against 20, so a delete that ignored the metric could remove the wrong one.
  ASSERT_EQ(std::system("ip route add 10.60.0.0/16 via 10.201.0.2 metric 5"), 0);
  MIB_IPFORWARDROW row = Row("10.60.0.0", "255.255.0.0", "10.201.0.2", 20);
  ASSERT_EQ(CreateIpForwardEntry(&row), ERROR_SUCCESS);
  ASSERT_EQ(DeleteIpForwardEntry(&row), ERROR_SUCCESS);
  const std::string routes = Output("ip route show 10.60.0.0/16");
  EXPECT_NE(routes.find("metric 5"), std::string::npos) << routes;
  EXPECT_EQ(routes.find("metric 20"), std::string::npos) << routes;
  // The metric 5 route is still there, so this also shows that a near match is not taken.
  EXPECT_EQ(DeleteIpForwardEntry(&row), ERROR_NOT_FOUND);
}

TEST_F(NetNamespace, RouteChangeAndCancelSignalTheEventOnce) {
  // A manual-reset event that starts unsignalled; once set, it stays set through any number of
  // waits.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  HANDLE handle = nullptr;
  ASSERT_EQ(NotifyRouteChange(&handle, &overlapped), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_EQ(std::system("ip route add 10.70.0.0/16 via 10.201.0.2"), 0);
  EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);

  // The request has completed: nothing is left to cancel.
  SetLastError(0);
  EXPECT_FALSE(CancelIPChangeNotify(&overlapped));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  // The event is still set from the route change. Without this reset the last wait would succeed
  // even if the cancel signalled nothing.
  ResetEvent(event);
  ASSERT_EQ(NotifyRouteChange(&handle, &overlapped), ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIPChangeNotify(&overlapped));
  EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(NotifyRouteChange(&handle, nullptr), ERROR_NOT_SUPPORTED);
  CloseHandle(event);
}

}  // namespace
