// What the packet path's benchmarks share (root only): the namespaces and the
// machine root a run made, removed on every way out (a stop signal included);
// the driver's settings for the lab's protected network and the run's user; the
// floor beside the host (bench-nfq-floor, an accept-all netfilter-queue program
// started in the workstation's namespace, with the rules that queue the lab's
// packets to it); and the processor time of threads and processes, so that a
// figure can say which side of the path spent it.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "drivers/KelvoNdisDriver/host/host.h"
#include "pktlink/pktlink-records.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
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

// The processor seconds of each of the host's queue threads, by thread id.
inline std::map<int, double> HostQueueThreadSeconds() {
  std::map<int, double> seconds;
  for (int tid : Threads())
    if (ThreadName(tid).rfind("kndis-queue", 0) == 0) seconds[tid] = ThreadCpuSeconds(tid);
  return seconds;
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
