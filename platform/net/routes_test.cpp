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

namespace {

DWORD Ip(const char* text) { return ::inet_addr(text); }

std::string Output(const std::string& command) {
  std::string text;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), p)) text += buffer;
    ::pclose(p);
  }
  return text;
}

class NetNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    struct stat before {};
    ::stat("/proc/self/ns/net", &before);
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    struct stat after {};
    ::stat("/proc/self/ns/net", &after);
    ASSERT_NE(before.st_ino, after.st_ino) << "still in the machine's namespace";
    m_peer = "kelvo-rt-" + std::to_string(::getpid());
    const std::string in = "ip netns exec " + m_peer + " ";
    for (const std::string& c : std::vector<std::string>{"ip link set lo up", "ip netns add " + m_peer,
                                 std::string("ip link add kv0 type veth peer name kv1"),
                                 "ip link set kv1 netns " + m_peer, std::string("ip addr add 10.201.0.1/24 dev kv0"),
                                 std::string("ip link set kv0 up"), in + "ip addr add 10.201.0.2/24 dev kv1",
                                 in + "ip link set kv1 up", in + "ip link set lo up"}) {
      ASSERT_EQ(std::system((c + " 2>&1").c_str()), 0) << c;
    }
    m_made = true;
  }
  void TearDown() override {
    if (m_made) std::system(("ip netns del " + m_peer).c_str());
  }
  std::string PeerMac() {
    std::string mac = Output("ip netns exec " + m_peer + " cat /sys/class/net/kv1/address");
    while (!mac.empty() && (mac.back() == '\n')) mac.pop_back();
    return mac;
  }
  static MIB_IPFORWARDROW Row(const char* dest, const char* mask, const char* hop, DWORD metric) {
    MIB_IPFORWARDROW row{};
    row.dwForwardDest = Ip(dest);
    row.dwForwardMask = Ip(mask);
    row.dwForwardNextHop = Ip(hop);
    row.dwForwardType = MIB_IPROUTE_TYPE_INDIRECT;
    row.dwForwardProto = MIB_IPPROTO_NETMGMT;
    row.dwForwardMetric1 = metric;
    row.dwForwardMetric2 = row.dwForwardMetric3 = row.dwForwardMetric4 = row.dwForwardMetric5 = 0xFFFFFFFF;
    EXPECT_EQ(GetBestInterface(row.dwForwardNextHop, &row.dwForwardIfIndex), ERROR_SUCCESS);
    return row;
  }

  std::string m_peer;
  bool m_made = false;
};

TEST_F(NetNamespace, DirectAndRoutedBestRoutesAndTheNeighboursAddress) {
  const DWORD kv0 = ::if_nametoindex("kv0");
  MIB_IPFORWARDROW best{};
  ASSERT_EQ(GetBestRoute(Ip("10.201.0.2"), 0, &best), ERROR_SUCCESS);
  EXPECT_EQ(best.dwForwardType, MIB_IPROUTE_TYPE_DIRECT);
  EXPECT_EQ(best.dwForwardIfIndex, kv0);
  EXPECT_EQ(best.dwForwardNextHop, Ip("10.201.0.2"));

  unsigned char mac[6] = {};
  ULONG length = 6;
  ASSERT_EQ(SendARP(Ip("10.201.0.2"), 0, mac, &length), ERROR_SUCCESS);
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  EXPECT_EQ(text, PeerMac());

  MIB_IPFORWARDROW row = Row("10.50.0.0", "255.255.0.0", "10.201.0.2", 20);
  ASSERT_EQ(CreateIpForwardEntry(&row), ERROR_SUCCESS);
  EXPECT_EQ(CreateIpForwardEntry(&row), ERROR_OBJECT_ALREADY_EXISTS);
  ASSERT_EQ(GetBestRoute(Ip("10.50.3.7"), 0, &best), ERROR_SUCCESS);
  EXPECT_EQ(best.dwForwardType, MIB_IPROUTE_TYPE_INDIRECT);
  EXPECT_EQ(best.dwForwardNextHop, Ip("10.201.0.2"));
  EXPECT_NE(Output("ip route show 10.50.0.0/16").find("metric 20"), std::string::npos);

  EXPECT_EQ(GetBestRoute(Ip("192.0.2.1"), 0, &best), ERROR_NETWORK_UNREACHABLE);
  // Nobody answers for this address on the link; a routed one is refused.
  EXPECT_EQ(SendARP(Ip("10.201.0.77"), 0, mac, &length), ERROR_BAD_NET_NAME);
  EXPECT_EQ(SendARP(Ip("10.50.3.7"), 0, mac, &length), ERROR_INVALID_PARAMETER);
  ULONG small = 4;
  EXPECT_EQ(SendARP(Ip("10.201.0.2"), 0, mac, &small), ERROR_INVALID_PARAMETER);
  MIB_IPFORWARDROW holes = Row("10.51.0.0", "255.0.255.0", "10.201.0.2", 20);
  EXPECT_EQ(CreateIpForwardEntry(&holes), ERROR_INVALID_PARAMETER);
}

TEST_F(NetNamespace, DeleteRemovesTheRowAddedNotAnotherToTheSameNetwork) {
  ASSERT_EQ(std::system("ip route add 10.60.0.0/16 via 10.201.0.2 metric 5"), 0);
  MIB_IPFORWARDROW row = Row("10.60.0.0", "255.255.0.0", "10.201.0.2", 20);
  ASSERT_EQ(CreateIpForwardEntry(&row), ERROR_SUCCESS);
  ASSERT_EQ(DeleteIpForwardEntry(&row), ERROR_SUCCESS);
  const std::string routes = Output("ip route show 10.60.0.0/16");
  EXPECT_NE(routes.find("metric 5"), std::string::npos) << routes;
  EXPECT_EQ(routes.find("metric 20"), std::string::npos) << routes;
  EXPECT_EQ(DeleteIpForwardEntry(&row), ERROR_NOT_FOUND);
}

TEST_F(NetNamespace, RouteChangeAndCancelSignalTheEventOnce) {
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

  ResetEvent(event);
  ASSERT_EQ(NotifyRouteChange(&handle, &overlapped), ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIPChangeNotify(&overlapped));
  EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(NotifyRouteChange(&handle, nullptr), ERROR_NOT_SUPPORTED);
  CloseHandle(event);
}

}  // namespace
