// Latency the packet-signing host adds to a round trip: UDP echoes from a
// workstation namespace to a protected host behind a proxy namespace, first
// plainly forwarded by the proxy (no host), then signed by the host and checked
// by the proxy stand-in both ways, per digest (the signed figures hold the
// stand-in's own checking and wrapping too). Prints the median and the 99th
// percentile of each and the difference. Root only.
//   bench-ndis-latency [round trips (2000)] [payload bytes (64)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drivers/KelvoNdisDriver/host/host.h"
#include "drivers/KelvoNdisDriver/host/packet-queue.h"
#include "pktlink/pktlink-records.h"
#include "platform/registry/registry.h"
#include "tools/ah-proxy-standin/ah-proxy.h"
#include "tools/ah-proxy-standin/lab-net.h"

namespace {

using Clock = std::chrono::steady_clock;
using ah_proxy::CLabNet;
constexpr std::uint16_t kPort = 7777;

struct SFigures {
  double median = 0, p99 = 0;
  int lost = 0;
};

SFigures RoundTrips(int count, std::size_t bytes) {
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(ah_proxy::kProtectedHost);
  ::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to);
  const std::string payload(bytes, 'p');
  std::vector<char> back(bytes + 64);
  std::vector<double> micros;
  SFigures f;
  for (int i = 0; i < count + 50; ++i) {  // the first 50 warm the path up
    const auto start = Clock::now();
    ::send(udp, payload.data(), payload.size(), 0);
    pollfd p{udp, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) {
      ++f.lost;
      continue;
    }
    ::recv(udp, back.data(), back.size(), 0);
    if (i >= 50) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::close(udp);
  if (micros.empty()) return f;
  std::sort(micros.begin(), micros.end());
  f.median = micros[micros.size() / 2];
  f.p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  return f;
}

void SetValue(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", 0, nullptr, 0,
                  KEY_WRITE, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

void Print(const char* what, const SFigures& f, const SFigures* plain) {
  std::printf("%-28s median %8.1f us  p99 %8.1f us", what, f.median, f.p99);
  if (plain) std::printf("  (+%.1f us, +%.1f us)", f.median - plain->median, f.p99 - plain->p99);
  if (f.lost) std::printf("  lost %d", f.lost);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "bench-ndis-latency: network namespaces and the packet queue need root\n");
    return 2;
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::size_t bytes = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 64;
  // A machine root of the run's own for the driver's settings and device.
  char root[] = "/tmp/bench-ndis-latency.XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("KELVO_MACHINE_ROOT", root, 1);
  struct SRemove {
    const char* path;
    ~SRemove() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } remove{root};
  CLabNet net("bench" + std::to_string(::getpid()));
  CLabNet::Enter(net.Workstation());
  std::unique_ptr<ah_proxy::CEchoHost> echo;
  CLabNet::RunIn(net.Host(), [&] { echo = std::make_unique<ah_proxy::CEchoHost>(kPort); });
  std::printf("UDP round trips of %zu bytes, %d each\n", bytes, count);

  // The proxy as a plain router.
  CLabNet::Exec(net.Proxy(), {"sysctl", "-qw", "net.ipv4.ip_forward=1"});
  CLabNet::Exec(net.Proxy(), {"iptables", "-w", "-t", "raw", "-F", "PREROUTING"});
  const SFigures plain = RoundTrips(count, bytes);
  Print("no host (forwarded)", plain, nullptr);
  CLabNet::Exec(net.Proxy(), {"sysctl", "-qw", "net.ipv4.ip_forward=0"});
  CLabNet::Exec(net.Proxy(), {"iptables", "-w", "-t", "raw", "-A", "PREROUTING", "-i", "px1", "-j", "DROP"});
  CLabNet::Exec(net.Proxy(), {"iptables", "-w", "-t", "raw", "-A", "PREROUTING", "-i", "px0", "-d", "10.77.2.0/24",
                              "-j", "DROP"});

  std::vector<std::uint8_t> network(16, 0);
  const std::uint32_t address = ah_proxy::kProtectedNet, mask = ah_proxy::kProtectedMask, proxy = ah_proxy::kProxy;
  std::memcpy(network.data(), &address, 4);
  std::memcpy(network.data() + 4, &mask, 4);
  std::memcpy(network.data() + 8, &proxy, 4);
  SetValue("ProtectedNetworks", REG_BINARY, network.data(), 16);
  const DWORD one = 1;
  SetValue("ProtectedNetworksCount", REG_DWORD, &one, 4);
  kndis::CRegistryStore store;
  kndis::CLinuxOs os;
  kndis::CDriverHost host(store, os);
  kndis::CPacketQueue queue(host.Engine(), os, 4711);
  const std::vector<std::uint8_t> key(32, 0x42);
  kndis::Bytes user(90 + key.size(), 0);
  const std::uint32_t userId = 31, session = os.Process(static_cast<std::uint32_t>(::getpid()))->terminalSession;
  std::memcpy(user.data(), &userId, 4);
  std::memcpy(user.data() + 4, &session, 4);
  const kndis::Bytes sid = kndis::UidSid(::geteuid());
  std::memcpy(user.data() + 8, sid.data(), sid.size());
  user[76] = static_cast<std::uint8_t>(key.size());
  std::memcpy(user.data() + 82, &pktlink::kNoProcess, 4);
  std::memcpy(user.data() + 86, &proxy, 4);
  std::memcpy(user.data() + 90, key.data(), key.size());
  DWORD written = 0;
  host.Engine().Control(pktlink::kAddUser, user, written);

  static const char* const kNames[] = {"", "signed, GOST R 34.11-94", "signed, MD5", "signed, CRC-32"};
  for (DWORD algo : {1u, 2u, 3u}) {
    SetValue("Algo", REG_DWORD, &algo, 4);
    kndis::Bytes none;
    host.Engine().Control(pktlink::kReadRegistry, none, written);
    ah_proxy::AhProxyOptions options;
    options.address = proxy;
    options.hostsInterface = "px1";
    options.algo = algo;
    options.keyOf = [&](std::uint32_t id) { return id == userId ? key : std::vector<std::uint8_t>{}; };
    std::unique_ptr<ah_proxy::CAhProxy> stand;
    CLabNet::RunIn(net.Proxy(), [&] { stand = std::make_unique<ah_proxy::CAhProxy>(options); });
    const SFigures signed_ = RoundTrips(count, bytes);
    Print(kNames[algo], signed_, &plain);
  }
  return 0;
}
