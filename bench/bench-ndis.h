// What the packet path's benchmarks share (root only): the namespaces and the
// machine root a run made, removed on every way out (a stop signal included);
// the driver's settings for the lab's protected network and the run's user; the
// floor beside the host (bench-nfq-floor, an accept-all netfilter-queue program
// started in the workstation's namespace, with the rules that queue the lab's
// packets to it); a trivial relay for the proxy's namespace (the floor of a
// user-space hop); and the processor time of threads and processes, so that a
// figure can say which side of the path spent it.
#pragma once

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "drivers/KelvoNdisDriver/engine/gost-hash.h"
#include "drivers/KelvoNdisDriver/host/host.h"
#include "pktlink/pktlink-records.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "tools/ah-proxy-standin/ah-proxy.h"
#include "tools/ah-proxy-standin/lab-net.h"

namespace bench::ndis {

// What the run made, removed on every way out: a normal end runs Remove; a
// stop by signal runs it on the signal thread and ends. Its child processes
// (iperf3, the floor) are stopped there too: a process keeps the namespace it
// runs in, so removing the namespace's name does not end it.
class CMade {
 public:
  // A child process of the run (the leader of a process group of its own), to
  // be stopped with its group by Remove until it has Left (ended, or been
  // stopped by its owner).
  void Child(int pid) {
    std::lock_guard guard(m_lock);
    if (pid > 0) m_children.insert(pid);
  }
  void Left(int pid) {
    std::lock_guard guard(m_lock);
    m_children.erase(pid);
  }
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
    for (const int pid : m_children) {
      ::kill(-pid, SIGTERM);
      ::kill(pid, SIGTERM);
    }
    m_children.clear();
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
  std::set<int> m_children;
  std::vector<std::string> m_namespaces;
  std::string m_root;
};

inline CMade& Made() {
  static CMade made;
  return made;
}

// The stop signals are blocked in every thread and taken by one of their own.
// Call before any other thread starts. A child started later (the floor,
// iperf3) is in a process group of its own and is stopped by its owner or, on
// a signal, by Made().Remove() (its owner names it with Made().Child).
inline void WatchSignals(const char* program) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, s);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops, program] {
    int taken = 0;
    if (::sigwait(&stops, &taken) != 0) return;
    std::fprintf(stderr, "%s: stopped by signal %d; removing its namespaces\n", program, taken);
    Made().Remove();
    ::_exit(128 + taken);
  }).detach();
}

// A machine root of the run's own for the driver's settings and device, and the
// three namespaces' names, both removed on every exit.
inline std::string MakeRoot(const std::string& program, const std::string& tag) {
  std::string root = "/tmp/" + program + ".XXXXXX";
  if (!::mkdtemp(root.data())) throw std::runtime_error("cannot make a temporary folder");
  Made().Root(root);
  ::setenv("KELVO_MACHINE_ROOT", root.c_str(), 1);
  Made().Namespaces({"kelvo-" + tag + "-ws", "kelvo-" + tag + "-px", "kelvo-" + tag + "-sv"});
  return root;
}

inline void SetValue(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", 0, nullptr, 0,
                  KEY_WRITE, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

inline void ProtectTheLabNetwork() {
  std::vector<std::uint8_t> network(16, 0);
  const std::uint32_t address = ah_proxy::kProtectedNet, mask = ah_proxy::kProtectedMask, proxy = ah_proxy::kProxy;
  std::memcpy(network.data(), &address, 4);
  std::memcpy(network.data() + 4, &mask, 4);
  std::memcpy(network.data() + 8, &proxy, 4);
  SetValue("ProtectedNetworks", REG_BINARY, network.data(), 16);
  const DWORD one = 1;
  SetValue("ProtectedNetworksCount", REG_DWORD, &one, 4);
}

// The run's own account in this login's session, with the key, as user `userId`.
inline void AddTheUser(kndis::CDriverHost& host, kndis::CLinuxOs& os, std::uint32_t userId,
                       const std::vector<std::uint8_t>& key) {
  kndis::Bytes user(90 + key.size(), 0);
  const std::uint32_t session = os.Process(static_cast<std::uint32_t>(::getpid()))->terminalSession;
  const std::uint32_t proxy = ah_proxy::kProxy;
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
}

// The digest the driver signs with from now on.
inline void UseDigest(kndis::CDriverHost& host, DWORD algo) {
  SetValue("Algo", REG_DWORD, &algo, 4);
  kndis::Bytes none;
  DWORD written = 0;
  host.Engine().Control(pktlink::kReadRegistry, none, written);
}

// The host's own GOST hash as the stand-in's GOST digest: a peer as quick at
// GOST as the host, so that what a run shows of GOST is the host's side.
inline ah_proxy::AhProxyOptions::GostDigest HostsGost() {
  return [](std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts, std::uint8_t out[32]) {
    kndis::CGostHash hash;
    for (const auto& [p, n] : parts) hash.Update({p, n});
    hash.Final(out);
  };
}

// The proxy as a plain router (the floor's and the plain figures' set-up), or
// as the lab has it: nothing crosses it but what the stand-in sends itself.
inline void ProxyForwards(const ah_proxy::CLabNet& net, bool forwards) {
  using ah_proxy::CLabNet;
  CLabNet::Exec(net.Proxy(), {"iptables", "-w", "-t", "raw", "-F", "PREROUTING"});
  CLabNet::Exec(net.Proxy(), {"sysctl", "-qw", forwards ? "net.ipv4.ip_forward=1" : "net.ipv4.ip_forward=0"});
  if (forwards) return;
  CLabNet::Exec(net.Proxy(), {"iptables", "-w", "-t", "raw", "-A", "PREROUTING", "-i", "px1", "-j", "DROP"});
  CLabNet::Exec(net.Proxy(), {"iptables", "-w", "-t", "raw", "-A", "PREROUTING", "-i", "px0", "-d", "10.77.2.0/24",
                              "-j", "DROP"});
}

// Processor time (ns) of a thread of this process, of a whole process.
inline double ThreadCpuSeconds(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1e9;
}

inline std::set<int> Threads(const std::string& process = "self") {
  std::set<int> tids;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + process + "/task", error))
    tids.insert(std::atoi(e.path().filename().c_str()));
  return tids;
}

inline std::string ThreadName(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

inline double ProcessCpuSeconds(int pid) {
  double seconds = 0;
  for (int tid : Threads(std::to_string(pid))) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    seconds += static_cast<double>(ns) / 1e9;
  }
  return seconds;
}

// The host's queue threads (named "kndis-queue" by the host).
inline double HostQueueSeconds() {
  double seconds = 0;
  for (int tid : Threads())
    if (ThreadName(tid).rfind("kndis-queue", 0) == 0) seconds += ThreadCpuSeconds(tid);
  return seconds;
}

// The machine's processor time so far, all processors together (the first
// line of /proc/stat, in its ticks): what its programs and the kernel ran, and
// what the machine it runs on took back (a virtual machine's steal), which no
// thread's own time shows.
struct SMachineTicks {
  unsigned long long total = 0, steal = 0;
};
inline SMachineTicks MachineTicks() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  unsigned long long v[8] = {};
  in >> cpu >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7];
  SMachineTicks t;
  for (unsigned long long x : v) t.total += x;
  t.steal = v[7];
  return t;
}
// The share of the processors' time taken back between two readings.
inline double StealShare(const SMachineTicks& before, const SMachineTicks& after) {
  const unsigned long long total = after.total - before.total;
  return total ? static_cast<double>(after.steal - before.steal) / static_cast<double>(total) : 0.0;
}

// The processor seconds of each of this process's threads whose name starts
// with `prefix`, of `among` (every thread when empty), by thread id.
inline std::map<int, double> NamedThreadSeconds(const std::string& prefix, const std::set<int>& among = {}) {
  std::map<int, double> seconds;
  for (int tid : among.empty() ? Threads() : among)
    if (ThreadName(tid).rfind(prefix, 0) == 0) seconds[tid] = ThreadCpuSeconds(tid);
  return seconds;
}

// The processor seconds of each of the host's queue threads, by thread id.
inline std::map<int, double> HostQueueThreadSeconds() { return NamedThreadSeconds("kndis-queue"); }

// The most processor time one of the threads took between the two readings.
inline double BusiestThreadSeconds(const std::map<int, double>& before, const std::map<int, double>& after) {
  double most = 0;
  for (const auto& [tid, s] : after) most = std::max(most, s - (before.count(tid) ? before.at(tid) : 0));
  return most;
}

// Of the threads, those that took a tenth of the processor time they all took
// between the two readings, or more.
inline int BusyThreads(const std::map<int, double>& before, const std::map<int, double>& after) {
  double total = 0;
  for (const auto& [tid, s] : after) total += s - (before.count(tid) ? before.at(tid) : 0);
  int busy = 0;
  for (const auto& [tid, s] : after) busy += total > 0 && (s - (before.count(tid) ? before.at(tid) : 0)) * 10 >= total;
  return busy;
}

inline double ThreadsSeconds(const std::set<int>& tids) {
  double seconds = 0;
  for (int tid : tids) seconds += ThreadCpuSeconds(tid);
  return seconds;
}

// The threads that started while `start` ran (a stand-in's own).
template <typename F>
std::set<int> NewThreads(F&& start) {
  const std::set<int> before = Threads();
  start();
  std::set<int> added;
  for (int tid : Threads())
    if (!before.count(tid)) added.insert(tid);
  return added;
}

// The floor: bench-nfq-floor beside this benchmark's program, started in the
// calling thread's namespace (the workstation's), the lab's packets both ways
// queued to it; the rules and the program go with it. `verdict`: what its
// verdicts carry (bench-nfq-floor's VERDICT: accept, same, grown).
class CFloor {
 public:
  explicit CFloor(std::uint16_t queue, const std::string& verdict = "accept") : m_queue(std::to_string(queue)) {
    const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench-nfq-floor").native();
    if (m_child.Start({.program = program, .arguments = {m_queue, "1", verdict}, .output = platform::ProcessOutput::kCapture}) != 0)
      throw std::runtime_error("cannot start " + program);
    std::string said;
    char buffer[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (said.find("ready\n") == std::string::npos) {
      const auto got = m_child.ReadOutput(buffer, sizeof buffer, deadline);
      if (!got || *got == 0) throw std::runtime_error("bench-nfq-floor did not start: " + said);
      said.append(buffer, *got);
    }
    Made().Child(m_child.Pid());
    Rules("-I");
  }
  ~CFloor() {
    Rules("-D");
    Made().Left(m_child.Pid());
    m_child.Stop();
  }
  CFloor(const CFloor&) = delete;
  CFloor& operator=(const CFloor&) = delete;
  int Pid() const { return m_child.Pid(); }

 private:
  void Rules(const char* action) {
    ah_proxy::RunQuietly({"iptables", "-w", "-t", "raw", action, "OUTPUT", "-d", "10.77.2.0/24", "-j", "NFQUEUE",
                          "--queue-num", m_queue});
    ah_proxy::RunQuietly({"iptables", "-w", "-t", "raw", action, "PREROUTING", "-s", "10.77.2.0/24", "-j", "NFQUEUE",
                          "--queue-num", m_queue});
  }
  std::string m_queue;
  platform::CProcess m_child;
};

// The floor of a user-space hop on the proxy: a trivial relay, as plainly as
// one is written, made in the calling thread's namespace (the proxy's, not
// forwarding): a thread for each way takes the packets arriving on its link
// (a packet socket) for the other side's network and sends them on unchanged
// through a raw socket, the kernel routing them. A datagram whose checksum the
// sender's link left to be finished (a veth passes that on) gets it finished.
// `readOn`: its threads look again without sleeping (as the stand-in does
// while its packets come close together) instead of sleeping in each read.
class CRelay {
 public:
  explicit CRelay(bool readOn) : m_readOn(readOn) {
    m_raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    const int towardsHost = Link("px0"), towardsWorkstation = Link("px1");
    if (m_raw < 0 || towardsHost < 0 || towardsWorkstation < 0) {
      for (int fd : {m_raw, towardsHost, towardsWorkstation})
        if (fd >= 0) ::close(fd);
      throw std::runtime_error("the relay's sockets cannot be made");
    }
    m_links = {towardsHost, towardsWorkstation};
    m_threads.emplace_back([this, towardsHost] { Loop(towardsHost, ah_proxy::kProtectedNet); });
    m_threads.emplace_back([this, towardsWorkstation] { Loop(towardsWorkstation, ah_proxy::kWorkstation & 0xFFFFFF00u); });
  }
  ~CRelay() {
    m_stop = true;
    for (auto& t : m_threads) t.join();
    for (int fd : m_links) ::close(fd);
    ::close(m_raw);
  }
  CRelay(const CRelay&) = delete;
  CRelay& operator=(const CRelay&) = delete;

 private:
  static int Link(const char* name) {
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0) return -1;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = static_cast<int>(::if_nametoindex(name));
    const int one = 1;
    timeval wait{0, 100'000};  // so that the stop is seen
    ::setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (at.sll_ifindex == 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Finishes the UDP checksum of the datagram `ip` (`n` bytes).
  static void FinishUdpChecksum(std::uint8_t* ip, std::size_t n) {
    const std::size_t header = (ip[0] & 0x0Fu) * 4u;
    if (n < header + 8 || ip[9] != IPPROTO_UDP) return;
    std::uint8_t* udp = ip + header;
    const std::size_t length = n - header;
    std::uint32_t sum = IPPROTO_UDP + static_cast<std::uint32_t>(length);
    for (int i = 12; i < 20; i += 2) sum += static_cast<std::uint32_t>(ip[i] << 8 | ip[i + 1]);
    udp[6] = udp[7] = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(udp[i] << 8 | udp[i + 1]);
    if (length & 1) sum += static_cast<std::uint32_t>(udp[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const std::uint16_t value = static_cast<std::uint16_t>(~sum) ? static_cast<std::uint16_t>(~sum) : 0xFFFF;
    udp[6] = static_cast<std::uint8_t>(value >> 8);
    udp[7] = static_cast<std::uint8_t>(value & 0xFF);
  }

  // Passes on what `fd` receives for the network `to` (/24, host order).
  void Loop(int fd, std::uint32_t to) {
    std::vector<std::uint8_t> packet(0x10000);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata)) + CMSG_SPACE(sizeof(timespec))];
    while (!m_stop.load(std::memory_order_relaxed)) {
      sockaddr_ll from{};
      iovec v{packet.data(), packet.size()};
      msghdr m{};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &v;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd, &m, m_readOn ? MSG_DONTWAIT : 0);
      if (n < 20) {
        if (m_readOn) ::sched_yield();
        continue;
      }
      if (from.sll_pkttype == PACKET_OUTGOING || (packet[0] >> 4) != 4) continue;
      std::uint32_t daddr = 0;
      std::memcpy(&daddr, packet.data() + 16, 4);
      if ((ntohl(daddr) & 0xFFFFFF00u) != to) continue;
      std::int64_t arrived = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec at;
          std::memcpy(&at, CMSG_DATA(c), sizeof at);
          arrived = at.tv_sec * 1'000'000'000LL + at.tv_nsec;
        }
        if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA) continue;
        tpacket_auxdata aux;
        std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
        if (aux.tp_status & TP_STATUS_CSUMNOTREADY) FinishUdpChecksum(packet.data(), static_cast<std::size_t>(n));
      }
      sockaddr_in dest{};
      dest.sin_family = AF_INET;
      dest.sin_addr.s_addr = daddr;
      (void)!::sendto(m_raw, packet.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&dest),
                      sizeof dest);
      if (arrived == 0) continue;
      timespec now;
      ::clock_gettime(CLOCK_REALTIME, &now);
      std::lock_guard guard(m_heldLock);
      m_held.push_back(static_cast<double>(now.tv_sec * 1'000'000'000LL + now.tv_nsec - arrived) / 1e3);
    }
  }

 public:
  // The median (us) of how long the relay held a packet it passed on: from
  // the kernel's time of its arrival at the relay's socket to the end of its
  // send, as the stand-in counts its own.
  double HeldMedian() {
    std::lock_guard guard(m_heldLock);
    if (m_held.empty()) return 0;
    std::vector<double> sorted = m_held;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }

 private:
  std::mutex m_heldLock;
  std::vector<double> m_held;

  bool m_readOn;
  int m_raw = -1;
  std::vector<int> m_links;
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

// The counters of a namespace's netfilter queues (the calling thread's
// namespace): packets the kernel dropped because the queue was full, and
// because the socket's buffer was.
struct SQueueDrops {
  unsigned long long queueDropped = 0, userDropped = 0;
  std::map<unsigned, unsigned long long> packets;  // by queue: the last packet id, so far
};
// The queues that took at least a tenth of the packets between two readings.
inline int BusyQueues(const SQueueDrops& before, const SQueueDrops& after) {
  unsigned long long total = 0;
  for (const auto& [queue, last] : after.packets) total += last - (before.packets.count(queue) ? before.packets.at(queue) : 0);
  int busy = 0;
  for (const auto& [queue, last] : after.packets)
    busy += (last - (before.packets.count(queue) ? before.packets.at(queue) : 0)) * 10 >= total && total > 0;
  return busy;
}
inline SQueueDrops QueueDrops() {
  SQueueDrops d;
  std::ifstream in("/proc/thread-self/net/netfilter/nfnetlink_queue");
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long number, portid, total, mode, range, queueDropped, userDropped, last = 0;
    if (std::sscanf(line.c_str(), "%llu %llu %llu %llu %llu %llu %llu %llu", &number, &portid, &total, &mode, &range,
                    &queueDropped, &userDropped, &last) >= 7) {
      d.queueDropped += queueDropped;
      d.userDropped += userDropped;
      d.packets[static_cast<unsigned>(number)] = last;
    }
  }
  return d;
}

}  // namespace bench::ndis
