// Latency the packet-signing host adds to a round trip: UDP echoes from a
// workstation namespace to a protected host behind a proxy namespace, first
// plainly forwarded by the proxy (no host), then signed by the host and checked
// by the proxy stand-in both ways, per digest (the signed figures hold the
// stand-in's own checking and wrapping too). Prints the median and the 99th
// percentile of each beside the plain ones. Root only.
//   bench-ndis-latency [round trips (10000)] [payload bytes (64, at most 1287)]
//
// Every wait is bounded (an echo 500 ms, 20 lost in a row or 120 s a pass end
// it), and the namespaces and the machine root it made are removed on every
// exit, a stop by SIGINT, SIGTERM, SIGHUP or SIGQUIT included.
#include <arpa/inet.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "drivers/KelvoNdisDriver/engine/engine.h"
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
  std::string stopped;  // why the pass ended early; empty: it ran through
};

constexpr int kEchoWaitMs = 500, kLostInARow = 20;
constexpr auto kPassLimit = std::chrono::seconds(120);

// The largest payload whose signed datagram fits a 1500-byte link: 20 bytes of
// IP and 8 of UDP, and the signing's own.
constexpr std::size_t kMaxPayload = 1500 - 28 - kndis::kOverhead;

SFigures RoundTrips(int count, std::size_t bytes) {
  SFigures f;
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  to.sin_addr.s_addr = htonl(ah_proxy::kProtectedHost);
  if (udp < 0 || ::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    f.stopped = "no socket to the protected host";
    if (udp >= 0) ::close(udp);
    return f;
  }
  // Each datagram carries its number: a late echo of a lost one is not taken
  // for the answer of the next.
  std::string payload(std::max<std::size_t>(bytes, sizeof(std::uint32_t)), 'p');
  payload.resize(bytes);
  std::vector<char> back(bytes + 64);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  const auto passEnd = Clock::now() + kPassLimit;
  int inARow = 0;
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(count) + 50; ++i) {  // the first 50 warm the path up
    if (Clock::now() > passEnd) {
      f.stopped = "the pass took more than " + std::to_string(kPassLimit.count()) + " s";
      break;
    }
    if (bytes >= sizeof i) std::memcpy(payload.data(), &i, sizeof i);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(kEchoWaitMs);
    if (::send(udp, payload.data(), payload.size(), 0) != static_cast<ssize_t>(payload.size())) {
      f.stopped = std::string("send: ") + std::strerror(errno);
      break;
    }
    bool answered = false;
    while (!answered) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{udp, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) break;
      const ssize_t n = ::recv(udp, back.data(), back.size(), 0);
      if (n < 0) break;
      std::uint32_t number = i;
      if (bytes >= sizeof number && static_cast<std::size_t>(n) >= sizeof number) std::memcpy(&number, back.data(), sizeof number);
      answered = number == i;
    }
    if (!answered) {
      ++f.lost;
      if (++inARow >= kLostInARow) {
        f.stopped = std::to_string(kLostInARow) + " echoes lost in a row";
        break;
      }
      continue;
    }
    inARow = 0;
    if (i >= 50) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::close(udp);
  if (micros.empty()) return f;
  std::sort(micros.begin(), micros.end());
  f.median = micros[micros.size() / 2];
  f.p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  return f;
}

// What the run made, removed on every way out: a normal end runs the
// destructors; a stop by signal runs Remove on the signal thread and ends.
class CMade {
 public:
  void Namespaces(std::vector<std::string> names) {
    std::lock_guard guard(m_lock);
    m_namespaces = std::move(names);
  }
  void Root(std::string path) {
    std::lock_guard guard(m_lock);
    m_root = std::move(path);
  }
  void Remove() {
    std::lock_guard guard(m_lock);
    for (const auto& ns : m_namespaces) ah_proxy::RunQuietly({"ip", "netns", "del", ns});
    m_namespaces.clear();
    if (!m_root.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_root, ignored);
      m_root.clear();
    }
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_namespaces;
  std::string m_root;
};

CMade g_made;

// The stop signals are blocked in every thread and taken by one of their own.
void WatchSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, s);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    int taken = 0;
    if (::sigwait(&stops, &taken) != 0) return;
    std::fprintf(stderr, "bench-ndis-latency: stopped by signal %d; removing its namespaces\n", taken);
    g_made.Remove();
    ::_exit(128 + taken);
  }).detach();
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
  if (plain) std::printf("  (plain %6.1f / %6.1f us: +%.1f us, +%.1f us)", plain->median, plain->p99,
                         f.median - plain->median, f.p99 - plain->p99);
  if (f.lost) std::printf("  lost %d", f.lost);
  if (!f.stopped.empty()) std::printf("  STOPPED: %s", f.stopped.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

// The floor of a queued path: every packet of the round trip, leaving the
// workstation and coming back, taken through a netfilter queue by a thread that
// accepts each unchanged (read as the host reads, one verdict a packet). Made in
// the workstation's namespace, where the host's queue runs; its rules go with it.
class CAcceptAllQueue {
 public:
  CAcceptAllQueue(std::string ns, std::uint16_t number) : m_ns(std::move(ns)), m_number(std::to_string(number)) {
    m_handle = nfq_open();
    if (!m_handle) throw std::runtime_error("the accept-all queue cannot be opened");
    nfq_bind_pf(m_handle, AF_INET);
    m_queue = nfq_create_queue(m_handle, number, &Accept, nullptr);
    if (!m_queue || nfq_set_mode(m_queue, NFQNL_COPY_PACKET, 0xFFFF) < 0) {
      if (m_queue) nfq_destroy_queue(m_queue);
      nfq_close(m_handle);
      throw std::runtime_error("the accept-all queue cannot be bound");
    }
    m_thread = std::thread([this] { Run(); });
    Rules("-I");
  }
  ~CAcceptAllQueue() {
    Rules("-D");
    m_stop = true;
    m_thread.join();
    nfq_destroy_queue(m_queue);
    nfq_close(m_handle);
  }
  CAcceptAllQueue(const CAcceptAllQueue&) = delete;
  CAcceptAllQueue& operator=(const CAcceptAllQueue&) = delete;

 private:
  static int Accept(nfq_q_handle* queue, nfgenmsg*, nfq_data* data, void*) {
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    return header ? nfq_set_verdict(queue, ntohl(header->packet_id), NF_ACCEPT, 0, nullptr) : 0;
  }
  void Rules(const char* action) {
    CLabNet::Exec(m_ns, {"iptables", "-w", "-t", "raw", action, "OUTPUT", "-d", "10.77.2.0/24", "-j", "NFQUEUE",
                         "--queue-num", m_number});
    CLabNet::Exec(m_ns, {"iptables", "-w", "-t", "raw", action, "PREROUTING", "-s", "10.77.2.0/24", "-j", "NFQUEUE",
                         "--queue-num", m_number});
  }
  void Run() {
    const int fd = nfq_fd(m_handle);
    std::vector<char> buffer(0x20000);
    while (!m_stop) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        nfq_handle_packet(m_handle, buffer.data(), static_cast<int>(n));
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 200);
    }
  }

  std::string m_ns;
  std::string m_number;
  nfq_handle* m_handle = nullptr;
  nfq_q_handle* m_queue = nullptr;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

int Run(int count, std::size_t bytes);

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "Latency the packet-signing host adds to a round trip: UDP echoes from a workstation namespace to a protected host behind a proxy namespace, first plainly forwarded by the proxy (no host), then signed by the host and checked by the proxy stand-in both ways, per digest (the signed figures hold the stand-in's own checking and wrapping too). Prints the median and the 99th percentile of each beside the plain ones. Root only. bench-ndis-latency [round trips (10000)] [payload bytes (64, at most 1287)]  Every wait is bounded (an echo 500 ms, 20 lost in a row or 120 s a pass end it), and the ...", {{"round trips", 10000, 1, 1000000}, {"payload bytes", 64, 0, 1287}}, {.makeRoot = false});
  const int count = benchRun.Int(0);
  const long long bytes = static_cast<long long>(benchRun[1]);
  if (count <= 0 || count > 1000000) {
    std::fprintf(stderr, "bench-ndis-latency: round trips must be 1 to 1000000, not \"%s\"\n", argv[1]);
    return 1;
  }
  if (bytes <= 0 || static_cast<unsigned long long>(bytes) > kMaxPayload) {
    std::fprintf(stderr,
                 "bench-ndis-latency: a %lld-byte payload cannot be carried signed: a UDP datagram of it is %lld "
                 "bytes, and with the %zu bytes of signing more than the 1500 bytes the link carries; at most %zu "
                 "bytes of payload\n",
                 bytes, bytes + 28, kndis::kOverhead, kMaxPayload);
    return 1;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "bench-ndis-latency: network namespaces and the packet queue need root\n");
    return 2;
  }
  WatchSignals();
  int result = 1;
  try {
    result = Run(count, static_cast<std::size_t>(bytes));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-ndis-latency: %s\n", e.what());
  }
  g_made.Remove();
  return result;
}

int Run(int count, std::size_t bytes) {
  // A machine root of the run's own for the driver's settings and device.
  char root[] = "/tmp/bench-ndis-latency.XXXXXX";
  if (!::mkdtemp(root)) return 1;
  g_made.Root(root);
  ::setenv("KELVO_MACHINE_ROOT", root, 1);
  const std::string tag = "bench" + std::to_string(::getpid());
  g_made.Namespaces({"kelvo-" + tag + "-ws", "kelvo-" + tag + "-px", "kelvo-" + tag + "-sv"});
  CLabNet net(tag);
  CLabNet::Enter(net.Workstation());
  std::unique_ptr<ah_proxy::CEchoHost> echo;
  CLabNet::RunIn(net.Host(), [&] { echo = std::make_unique<ah_proxy::CEchoHost>(kPort); });
  std::printf("UDP round trips of %zu bytes, %d each\n", bytes, count);

  // The proxy as a plain router.
  CLabNet::Exec(net.Proxy(), {"sysctl", "-qw", "net.ipv4.ip_forward=1"});
  CLabNet::Exec(net.Proxy(), {"iptables", "-w", "-t", "raw", "-F", "PREROUTING"});
  const SFigures plain = RoundTrips(count, bytes);
  Print("no host (forwarded)", plain, nullptr);
  bool complete = plain.stopped.empty();
  {
    CAcceptAllQueue floor(net.Workstation(), 4712);
    const SFigures queued = RoundTrips(count, bytes);
    Print("accept-all queue (the floor)", queued, &plain);
    complete = complete && queued.stopped.empty();
  }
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
    complete = complete && signed_.stopped.empty();
  }
  return complete ? 0 : 1;
}
