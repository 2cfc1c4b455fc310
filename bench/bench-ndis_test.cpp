// The packet benchmarks' cleanup: a stop by signal ends the run's child
// processes too, which removing their namespaces' names would leave running.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench-ndis.h"
#include "nfq-floor.h"
#include "tools/ah-proxy-standin/ah-proxy.h"
#include "tools/ah-proxy-standin/lab-net.h"
#include "platform/process/process.h"

namespace {

// Children the run names are stopped with their groups by Remove; one that has
// left (stopped by its owner, or whose owner saw it end) is not signalled.
TEST(BenchNdisMade, RemoveStopsTheChildrenOfTheRunStillNamed) {
  platform::CProcess named, left;
  for (platform::CProcess* child : {&named, &left})
    ASSERT_EQ(child->Start({.program = platform::FindProgramOnPath("sleep"), .arguments = {"60"},
                            .output = platform::ProcessOutput::kDiscard}),
              0u);
  bench::ndis::Made().Child(named.Pid());
  bench::ndis::Made().Child(left.Pid());
  bench::ndis::Made().Left(left.Pid());
  bench::ndis::Made().Remove();
  EXPECT_TRUE(named.Wait(std::chrono::seconds(10)));
  EXPECT_FALSE(left.Wait(std::chrono::milliseconds(300)));
  left.Stop();
  // Once removed, a second removal signals nothing.
  bench::ndis::Made().Remove();
}

// An IPv4 packet of `total` bytes (20 of header) carrying `protocol`, the
// header's checksum made, its payload counting up from 1.
std::vector<std::uint8_t> Packet(std::size_t total, std::uint8_t protocol, std::uint16_t fragment = 0) {
  std::vector<std::uint8_t> p(total + bench::nfq::kGrowth, 0xEE);
  std::memset(p.data(), 0, 20);
  p[0] = 0x45;
  p[2] = static_cast<std::uint8_t>(total >> 8);
  p[3] = static_cast<std::uint8_t>(total);
  p[6] = static_cast<std::uint8_t>(fragment >> 8);
  p[7] = static_cast<std::uint8_t>(fragment);
  p[8] = 64;
  p[9] = protocol;
  const std::uint8_t addresses[8] = {10, 77, 1, 2, 10, 77, 2, 2};
  std::memcpy(p.data() + 12, addresses, 8);
  for (std::size_t i = 20; i < total; ++i) p[i] = static_cast<std::uint8_t>(i);
  if (protocol == 17) {
    p[24] = static_cast<std::uint8_t>((total - 20) >> 8);
    p[25] = static_cast<std::uint8_t>(total - 20);
  }
  return p;
}

// The ones' complement sum of the IP header: 0xFFFF when its checksum holds.
unsigned HeaderSum(const std::vector<std::uint8_t>& p) {
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

// The floor's "grown" verdict makes an outgoing UDP datagram as much longer as
// a signed packet is, still one its receiver takes (lengths and the header's
// checksum made anew, the UDP checksum left out, the payload kept in front);
// any other packet, or one that would pass a 1500-byte link, stays as it was.
TEST(BenchNfqFloor, GrowsOnlyUdpDatagramsThatStillFitTheLink) {
  struct SCase {
    const char* what;
    std::size_t total;
    std::uint8_t protocol;
    std::uint16_t fragment;
    bool grows;
  } cases[] = {
      {"a 64-byte datagram", 92, 17, 0, true},
      {"the largest that fits once grown", 1500 - bench::nfq::kGrowth, 17, 0, true},
      {"one byte more", 1501 - bench::nfq::kGrowth, 17, 0, false},
      {"a TCP segment", 92, 6, 0, false},
      {"a datagram's first fragment", 92, 17, 0x2000, false},
      {"a later fragment", 92, 17, 0x0010, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> p = Packet(c.total, c.protocol, c.fragment);
    const std::vector<std::uint8_t> before = p;
    const std::size_t n = bench::nfq::Grow(p.data(), c.total);
    if (!c.grows) {
      EXPECT_EQ(n, c.total);
      EXPECT_EQ(p, before);
      continue;
    }
    const std::size_t grown = c.total + bench::nfq::kGrowth;
    ASSERT_EQ(n, grown);
    EXPECT_EQ(static_cast<std::size_t>(p[2] << 8 | p[3]), grown);
    EXPECT_EQ(static_cast<std::size_t>(p[24] << 8 | p[25]), grown - 20);
    EXPECT_EQ(p[26], 0);
    EXPECT_EQ(p[27], 0);
    EXPECT_EQ(HeaderSum(p), 0xFFFFu);
    EXPECT_TRUE(std::equal(p.begin() + 28, p.begin() + static_cast<std::ptrdiff_t>(c.total), before.begin() + 28));
    EXPECT_TRUE(std::all_of(p.begin() + static_cast<std::ptrdiff_t>(c.total), p.end(), [](std::uint8_t b) { return b == 0; }));
  }
  // A packet whose header says another length than it has is left alone.
  std::vector<std::uint8_t> p = Packet(92, 17);
  EXPECT_EQ(bench::nfq::Grow(p.data(), 90), 90u);
}

// The trivial relay carries datagrams across the proxy, which does not
// forward, both ways: the protected host echoes what the workstation sent (its
// checksum, which the workstation's link left to be finished, finished on the
// way), asleep in its reads and reading on; without it nothing comes back.
TEST(BenchNdisRelay, CarriesDatagramsBothWaysAcrossTheProxy) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  using ah_proxy::CLabNet;
  CLabNet net("relay" + std::to_string(::getpid()));
  std::unique_ptr<ah_proxy::CEchoHost> echo;
  CLabNet::RunIn(net.Host(), [&] { echo = std::make_unique<ah_proxy::CEchoHost>(7777); });
  const auto roundTrip = [&](const std::string& text) {
    std::string back;
    CLabNet::RunIn(net.Workstation(), [&] {
      const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(7777);
      to.sin_addr.s_addr = htonl(ah_proxy::kProtectedHost);
      ASSERT_EQ(::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
      ASSERT_EQ(::send(udp, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
      pollfd p{udp, POLLIN, 0};
      if (::poll(&p, 1, 1000) == 1) {
        char buffer[256];
        const ssize_t n = ::recv(udp, buffer, sizeof buffer, 0);
        if (n > 0) back.assign(buffer, static_cast<std::size_t>(n));
      }
      ::close(udp);
    });
    return back;
  };
  EXPECT_EQ(roundTrip("not relayed"), "");
  for (const bool readOn : {false, true}) {
    SCOPED_TRACE(readOn ? "reading on" : "asleep in its reads");
    std::unique_ptr<bench::ndis::CRelay> relay;
    CLabNet::RunIn(net.Proxy(), [&] { relay = std::make_unique<bench::ndis::CRelay>(readOn); });
    const std::string text = readOn ? "relayed, reading on" : "relayed";
    EXPECT_EQ(roundTrip(text), text);
    EXPECT_GT(relay->HeldMedian(), 0.0);
  }
}

}  // namespace
