// Independent check of the signed packet path: a workstation, a proxy and a
// protected host in three network namespaces of the run's own (their names
// carry the driver's process id). On the workstation the packet-signing
// driver's host (the KelvoNdisDriver program, started as the lab starts it, its
// user added through pktlink) signs; on the proxy the proxy stand-in checks and
// passes the packets on as the lab runs it; on the protected host a UDP echo of
// the driver's own and an iperf3 server. Beside it in each round: the proxy
// forwarding plainly, and the floor, the proxy forwarding plainly and an
// accept-all netfilter-queue program (indep-nfq-accept: one verdict a packet,
// NF_ACCEPT unchanged) taking the workstation's packets both ways. Per round
// the five paths (plain, floor, MD5, CRC-32, GOST) in an order that turns:
//   - UDP round trips of a payload to the echo, each timed alone (an echo
//     waited for 500 ms): median and p99 a run; signed, also each round trip
//     less the stand-in's own time in it (its `Held` times of the datagram and
//     of its echo, each less its send), median and p99 a run;
//   - one TCP stream of iperf3 to the protected host: Mbit/s, retransmitted
//     segments, the queues' drops, the processor a GB of the queue's program.
// Glibc's allocator as it comes. Root.
//
//   indep-ndis-path [round trips (10000)] [payload bytes (64)] [seconds a bulk run (5)] [rounds (5)]
//                   [host threads (4)]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "indep.h"
#include "pktlink/pktlink-records.h"
#include "pktlink/pktlink.h"
#include "platform/registry/registry.h"
#include "platform/security/accounts.h"
#include "tools/ah-proxy-standin/ah-proxy.h"
#include "tools/ah-proxy-standin/lab-net.h"

namespace {

namespace fs = std::filesystem;
using ah_proxy::CLabNet;

constexpr std::uint16_t kEchoPort = 7777, kIperfPort = 5201, kFloorQueue = 4700, kHostQueue = 4711;
constexpr std::uint32_t kUserId = 31;
constexpr const char* kHostAddress = "10.77.2.2";

// --- what must go on every exit: the children, the namespaces, the root ---

std::mutex g_lock;  // the namespaces
std::vector<std::string> g_namespaces;
std::string g_hostNamespace;  // the protected host's, where each iperf3 server runs

void Quiet(const std::vector<std::string>& command) { ah_proxy::RunQuietly(command); }

void Must(const std::vector<std::string>& command) {
  if (ah_proxy::RunQuietly(command) != 0) {
    std::string text;
    for (const auto& w : command) text += " " + w;
    throw std::runtime_error("failed:" + text);
  }
}

// Stops a child: SIGTERM, then SIGKILL after `seconds`; false when it had to be killed.
bool Stop(pid_t pid, int seconds = 2) {
  if (pid <= 0) return true;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < seconds * 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      indep::DropChild(pid);
      return true;
    }
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  indep::DropChild(pid);
  return false;
}

// The run's own step on its end, after its children are stopped: the
// namespaces (with the rules and queues inside them) removed.
void RemoveNamespaces() {
  std::vector<std::string> namespaces;
  {
    std::lock_guard guard(g_lock);
    namespaces.swap(g_namespaces);
  }
  for (const auto& ns : namespaces) Quiet({"ip", "netns", "del", ns});
}

// A child process in the namespace of the calling thread, its output read
// through `out` when asked for.
pid_t Spawn(const std::vector<std::string>& command, int* out = nullptr) {
  int pipeFds[2] = {-1, -1};
  if (out != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> args;  // made before the fork: the child allocates nothing
  for (const auto& word : command) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  const pid_t pid = indep::StartChild([&] {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
      indep::ChildSignals();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(out != nullptr ? pipeFds[1] : null, 1);
      ::dup2(null, 2);
      ::dup2(null, 0);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return child;
  });
  if (pid < 0) {
    if (out != nullptr) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
    throw std::runtime_error("stopping");
  }
  if (out != nullptr) {
    ::close(pipeFds[1]);
    *out = pipeFds[0];
  }
  return pid;
}

// Reads the child's output until a line holding `text` (true) or the bound;
// what was read goes to `all`.
bool WaitLine(int fd, const std::string& text, int seconds, std::string* all = nullptr) {
  std::string read;
  const double end = indep::Seconds() + seconds;
  while (indep::Seconds() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    read.append(buffer, static_cast<std::size_t>(n));
    if (read.find(text) != std::string::npos) {
      if (all) *all = read;
      return true;
    }
  }
  if (all) *all = read;
  return false;
}

// Everything the child writes until it ends, and its exit status.
int Collect(pid_t pid, int fd, std::string& all) {
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  indep::DropChild(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The processor seconds a process has used (user and system).
double ProcessorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The workstation's netfilter queues: dropped in the kernel (queue full) and
// for the program (its socket full), summed over the queues.
std::pair<unsigned long long, unsigned long long> QueueDrops() {
  std::ifstream in("/proc/net/netfilter/nfnetlink_queue");
  unsigned long long queueDropped = 0, userDropped = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    unsigned long long number, portid, total, mode, range, qd = 0, ud = 0;
    if (fields >> number >> portid >> total >> mode >> range >> qd >> ud) {
      queueDropped += qd;
      userDropped += ud;
    }
  }
  return {queueDropped, userDropped};
}

// --- the three namespaces ---

class CNamespaces {
 public:
  explicit CNamespaces(const std::string& tag)
      : m_ws("kelvo-" + tag + "-ws"), m_px("kelvo-" + tag + "-px"), m_sv("kelvo-" + tag + "-sv") {
    for (const auto* ns : {&m_ws, &m_px, &m_sv}) {
      Quiet({"ip", "netns", "del", *ns});
      Must({"ip", "netns", "add", *ns});
      {
        std::lock_guard guard(g_lock);
        g_namespaces.push_back(*ns);
      }
      Must({"ip", "-n", *ns, "link", "set", "lo", "up"});
    }
    Must({"ip", "-n", m_ws, "link", "add", "ws0", "type", "veth", "peer", "name", "px0", "netns", m_px});
    Must({"ip", "-n", m_sv, "link", "add", "sv0", "type", "veth", "peer", "name", "px1", "netns", m_px});
    Must({"ip", "-n", m_ws, "addr", "add", "10.77.1.2/24", "dev", "ws0"});
    Must({"ip", "-n", m_px, "addr", "add", "10.77.1.1/24", "dev", "px0"});
    Must({"ip", "-n", m_px, "addr", "add", "10.77.2.1/24", "dev", "px1"});
    Must({"ip", "-n", m_sv, "addr", "add", "10.77.2.2/24", "dev", "sv0"});
    for (const auto& [ns, link] : {std::pair{m_ws, "ws0"}, {m_px, "px0"}, {m_px, "px1"}, {m_sv, "sv0"}})
      Must({"ip", "-n", ns, "link", "set", link, "up"});
    Must({"ip", "-n", m_ws, "route", "add", "10.77.2.0/24", "via", "10.77.1.1"});
    Must({"ip", "-n", m_sv, "route", "add", "default", "via", "10.77.2.1"});
  }
  ~CNamespaces() {
    for (const auto* ns : {&m_ws, &m_px, &m_sv}) Quiet({"ip", "netns", "del", *ns});
    std::lock_guard guard(g_lock);
    g_namespaces.clear();
  }
  const std::string& Ws() const { return m_ws; }
  const std::string& Px() const { return m_px; }
  const std::string& Sv() const { return m_sv; }

  // The proxy as a router, or (signed) as the stand-in's host: nothing crosses
  // it then but what the stand-in sends itself.
  void Forward(bool plainly) {
    Must({"ip", "netns", "exec", m_px, "sysctl", "-qw", std::string("net.ipv4.ip_forward=") + (plainly ? "1" : "0")});
    for (const auto& [in, to] : {std::pair{"px1", "10.77.1.0/24"}, {"px0", "10.77.2.0/24"}}) {
      std::vector<std::string> rule{"ip", "netns", "exec", m_px, "iptables", "-w", "-t", "raw", "-D",
                                    "PREROUTING", "-i", in, "-d", to, "-j", "DROP"};
      while (ah_proxy::RunQuietly(rule) == 0) {
      }  // one signed path after another added it once each
      rule[8] = "-A";
      if (!plainly) Must(rule);
    }
  }

  // The workstation's packets to and from the protected network through one
  // netfilter queue (the floor), or not.
  void Queue(bool on) {
    for (const auto& [chain, side] : {std::pair{"OUTPUT", "-d"}, {"PREROUTING", "-s"}}) {
      std::vector<std::string> rule{"ip", "netns", "exec", m_ws, "iptables", "-w", "-t", "raw", on ? "-A" : "-D",
                                    chain, side, "10.77.2.0/24", "-j", "NFQUEUE", "--queue-num",
                                    std::to_string(kFloorQueue)};
      if (on)
        Must(rule);
      else
        Quiet(rule);
    }
  }

 private:
  std::string m_ws, m_px, m_sv;
};

// The protected host's UDP echo, on a thread in its namespace.
class CUdpEcho {
 public:
  explicit CUdpEcho(const std::string& ns) {
    CLabNet::RunIn(ns, [this] {
      m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(kEchoPort);
      at.sin_addr.s_addr = htonl(ah_proxy::kProtectedHost);
      if (::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) throw std::runtime_error("echo bind");
    });
    m_thread = std::thread([this] {
      char buffer[2048];
      while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n > 0) ::sendto(m_fd, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
      }
    });
  }
  ~CUdpEcho() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }

 private:
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// --- the paths ---

enum class Path { kPlain, kFloor, kMd5, kCrc32, kGost };
constexpr Path kPaths[] = {Path::kPlain, Path::kFloor, Path::kMd5, Path::kCrc32, Path::kGost};

const char* Name(Path p) {
  switch (p) {
    case Path::kPlain: return "forwarded plainly";
    case Path::kFloor: return "the floor (accept-all queue)";
    case Path::kMd5: return "signed MD5";
    case Path::kCrc32: return "signed CRC-32";
    case Path::kGost: return "signed GOST";
  }
  return "";
}

DWORD AlgoOf(Path p) { return p == Path::kGost ? 1 : p == Path::kMd5 ? 2 : 3; }
bool Signed(Path p) { return p != Path::kPlain && p != Path::kFloor; }

void SetDriver(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", 0, nullptr, 0,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS ||
      RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) != ERROR_SUCCESS)
    throw std::runtime_error(std::string("cannot write the driver's value ") + name);
  RegCloseKey(key);
}

struct SSettings {
  long trips = 10000, payload = 64, seconds = 5, rounds = 5, threads = 4;
};

// A path made ready and taken down again: the proxy's mode, the queue's
// program (the floor's or the host) and, signed, the proxy stand-in.
class CPathUp {
 public:
  CPathUp(CNamespaces& net, Path path, const SSettings& s, const fs::path& programs, const ah_proxy::Bytes& key)
      : m_net(net), m_path(path), m_key(key), m_threads(static_cast<unsigned>(s.threads)) {
    net.Forward(!Signed(path));
    if (path == Path::kFloor) {
      net.Queue(true);
      int out = -1;
      m_program = Spawn({(programs / "indep-nfq-accept").string(), std::to_string(kFloorQueue)}, &out);
      m_out = out;
      if (!WaitLine(out, "ready", 10)) throw std::runtime_error("the floor's program did not start");
    } else if (Signed(path)) {
      const DWORD algo = AlgoOf(path);
      SetDriver("Algo", REG_DWORD, &algo, 4);
      int out = -1;
      m_program = Spawn({(programs / "KelvoNdisDriver").string(), "--queue", std::to_string(kHostQueue), "--queues",
                         std::to_string(s.threads)},
                        &out);
      m_out = out;
      if (!WaitLine(out, "KelvoNdisDriver started", 30)) throw std::runtime_error("the host did not start");
      DrvUserRecord user{};
      user.userId = kUserId;
      DWORD session = 0;
      if (!ProcessIdToSessionId(static_cast<DWORD>(::getpid()), &session)) throw std::runtime_error("no session");
      user.terminalSessionId = session;
      const ah_proxy::Bytes sid = kndis::UidSid(::geteuid());
      std::memcpy(user.sid, sid.data(), std::min(sid.size(), sizeof user.sid));
      user.keyLength = static_cast<std::uint16_t>(key.size());
      user.processId = pktlink::kNoProcess;
      user.serverAddress = ah_proxy::kProxy;
      if (const DWORD e = ClientAddUser(&user, key.data(), static_cast<DWORD>(key.size())); e != 0)
        throw std::runtime_error("ClientAddUser: " + std::to_string(e));
      Proxy(1);
    }
  }
  ~CPathUp() {
    m_proxy.reset();
    // The host removes its chains as it stops; a host that had to be killed
    // would leave them, and its queues (no bypass) would drop the next path's
    // packets.
    if (m_program > 0 && !Stop(m_program, 30))
      std::printf("(the queue's program did not stop within 30 s and was killed)\n");
    if (m_out >= 0) ::close(m_out);
    if (m_path == Path::kFloor) m_net.Queue(false);
    std::string rules;
    if (FILE* p = ::popen("iptables -w -t raw -S 2>/dev/null", "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p)) rules += line;
      ::pclose(p);
    }
    if (rules.find("NFQUEUE") != std::string::npos || rules.find("KELVO") != std::string::npos) {
      std::printf("(queue rules left on the workstation after %s, removed:\n%s)\n", Name(m_path), rules.c_str());
      Quiet({"iptables", "-w", "-t", "raw", "-F"});
      Quiet({"iptables", "-w", "-t", "raw", "-X"});
    }
  }
  // The proxy stand-in again, its packets checked on `workers` threads.
  void Proxy(unsigned workers) {
    if (!Signed(m_path)) return;
    m_proxy.reset();
    ah_proxy::AhProxyOptions options;
    options.address = ah_proxy::kProxy;
    options.hostsInterface = "px1";
    options.algo = AlgoOf(m_path);
    options.workers = workers;
    options.keyOf = [this](std::uint32_t userId) { return userId == kUserId ? m_key : ah_proxy::Bytes{}; };
    CLabNet::RunIn(m_net.Px(), [&] { m_proxy = std::make_unique<ah_proxy::CAhProxy>(options); });
  }
  unsigned Threads() const { return m_threads; }
  pid_t Program() const { return m_program; }
  // The stand-in's times of the packets it passed on, once it has recorded
  // every packet it was passing on: a packet's echo can reach the workstation
  // before the stand-in, its send returned, records it, so the counts are
  // read again until they have stood still for a few milliseconds (empty
  // when the path has no stand-in).
  ah_proxy::SHeld Held() const {
    if (!m_proxy) return {};
    ah_proxy::SHeld held = m_proxy->Held();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ah_proxy::SHeld again = m_proxy->Held();
      const bool still = again.signedPackets == held.signedPackets && again.replies == held.replies;
      held = std::move(again);
      if (still) break;
    }
    return held;
  }

 private:
  CNamespaces& m_net;
  Path m_path;
  ah_proxy::Bytes m_key;
  unsigned m_threads;
  pid_t m_program = -1;
  int m_out = -1;
  std::unique_ptr<ah_proxy::CAhProxy> m_proxy;
};

struct SRoundTrips {
  double median = 0, p99 = 0;
  long lost = 0;
  // Each datagram's round trip (us) in the order sent, NAN for a lost one.
  std::vector<double> each;
};

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())) - 1));
  return v[at];
}

// `count` UDP round trips of `payload` bytes, each waited for 500 ms; a run
// ends after 20 lost in a row.
SRoundTrips RoundTrips(long count, long payload, long warm) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kEchoPort);
  to.sin_addr.s_addr = htonl(ah_proxy::kProtectedHost);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
  std::vector<char> out(static_cast<std::size_t>(payload), 'k'), back(2048);
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  SRoundTrips result;
  long inARow = 0;
  for (long i = 0; i < warm + count && inARow < 20; ++i) {
    std::memcpy(out.data(), &i, std::min<std::size_t>(sizeof i, out.size()));
    const auto start = std::chrono::steady_clock::now();
    if (::send(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) throw std::runtime_error("send");
    bool answered = false;
    while (true) {
      const auto waited = std::chrono::steady_clock::now() - start;
      const int left = 500 - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) != 1) break;
      const ssize_t n = ::recv(fd, back.data(), back.size(), 0);
      if (n == static_cast<ssize_t>(out.size()) && std::memcmp(back.data(), out.data(), out.size()) == 0) {
        answered = true;
        break;
      }  // a late echo of an earlier datagram: read on
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (i >= warm) result.each.push_back(answered ? us : NAN);
    if (!answered) {
      ++inARow;
      if (i >= warm) ++result.lost;
      continue;
    }
    inARow = 0;
    if (i >= warm) times.push_back(us);
  }
  ::close(fd);
  result.median = Quantile(times, 0.5);
  result.p99 = Quantile(times, 0.99);
  if (times.size() < static_cast<std::size_t>(count) / 2) result.median = result.p99 = NAN;
  return result;
}

// A signed run's round trips less the stand-in's own time in each.
struct SLessStandIn {
  bool matched = false;
  std::string why;  // when not matched
  double median = NAN, p99 = NAN;
};

// Matches a run's datagrams with the stand-in's times, `before` and `after`
// read on either side of the run. The stand-in times each packet it passes on
// as its send ends, one way after another in the order passed on (one worker:
// each way on one thread), so the run's datagrams are its last ones each way
// when it timed exactly as many each way as the run sent, each answered, and
// it still keeps them all. Each round trip less (signed held - its send) and
// (reply held - its send): what is left is the host's share and the paths'.
SLessStandIn LessStandIn(const SRoundTrips& trips, long count, const ah_proxy::SHeld& before,
                         const ah_proxy::SHeld& after) {
  SLessStandIn less;
  const std::uint64_t n = trips.each.size();
  const std::uint64_t signedTimed = after.signedPackets - before.signedPackets, repliesTimed = after.replies - before.replies;
  char why[160];
  if (n != static_cast<std::uint64_t>(count) || trips.lost > 0) {
    std::snprintf(why, sizeof why, "%ld of %ld datagrams answered", static_cast<long>(n) - trips.lost, count);
  } else if (signedTimed != n || repliesTimed != n) {
    std::snprintf(why, sizeof why, "the stand-in timed %llu signed packets and %llu replies for %llu datagrams",
                  static_cast<unsigned long long>(signedTimed), static_cast<unsigned long long>(repliesTimed),
                  static_cast<unsigned long long>(n));
  } else if (after.lastSigned.size() < n || after.lastReplies.size() < n) {
    std::snprintf(why, sizeof why, "the stand-in keeps the last %zu, the run had %llu", ah_proxy::kHeldKept,
                  static_cast<unsigned long long>(n));
  } else {
    const std::size_t s0 = after.lastSigned.size() - n, r0 = after.lastReplies.size() - n;
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double own = static_cast<double>(after.lastSigned[s0 + i] - after.lastSignedSends[s0 + i]) +
                         static_cast<double>(after.lastReplies[r0 + i] - after.lastReplySends[r0 + i]);
      values[i] = trips.each[i] - own / 1000.0;
    }
    less.matched = true;
    less.median = Quantile(values, 0.5);
    less.p99 = Quantile(values, 0.99);
    return less;
  }
  less.why = why;
  return less;
}

struct SBulk {
  double mbits = NAN, bytes = 0, processorPerGb = NAN;
  long retransmits = -1;
  unsigned long long queueDropped = 0, userDropped = 0;
};

double NumberAfter(const std::string& text, std::size_t from, const std::string& key) {
  const auto at = text.find("\"" + key + "\"", from);
  if (at == std::string::npos) return NAN;
  const auto colon = text.find(':', at);
  return std::strtod(text.c_str() + colon + 1, nullptr);
}

// One TCP stream of iperf3 to the protected host for `seconds`; tried again
// (up to three times) when iperf3 reports an error, such as its server still
// busy with the run before.
SBulk BulkOnce(long seconds, pid_t program, std::string& error);
SBulk Bulk(long seconds, pid_t program) {
  SBulk bulk;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string error;
    bulk = BulkOnce(seconds, program, error);
    if (error.empty() && !std::isnan(bulk.mbits)) break;
    std::printf("(iperf3: %s)\n", error.empty() ? "no figure" : error.c_str());
    ::sleep(1);
  }
  return bulk;
}

SBulk BulkOnce(long seconds, pid_t program, std::string& error) {
  // A server of the run's own on the protected host: one left busy by a
  // stream whose end it has not yet seen cannot refuse it.
  static std::uint16_t port = kIperfPort;
  ++port;
  int serverOut = -1;
  pid_t server = -1;
  CLabNet::RunIn(g_hostNamespace, [&] {
    server = Spawn({"iperf3", "-s", "-1", "--forceflush", "-B", kHostAddress, "-p", std::to_string(port)}, &serverOut);
  });
  if (!WaitLine(serverOut, "Server listening", 10)) throw std::runtime_error("iperf3 -s did not start");
  const double before = program > 0 ? ProcessorSeconds(program) : 0;
  int out = -1;
  const pid_t client =
      Spawn({"iperf3", "-c", kHostAddress, "-p", std::to_string(port), "-t", std::to_string(seconds), "-J",
             "--connect-timeout", "3000"}, &out);
  std::string json;
  Collect(client, out, json);
  Stop(server);
  ::close(serverOut);
  SBulk bulk;
  const double used = program > 0 ? ProcessorSeconds(program) - before : 0;
  if (const auto at = json.find("\"error\""); at != std::string::npos) {
    const auto open = json.find('"', json.find(':', at) + 1), close = json.find('"', open + 1);
    error = open == std::string::npos || close == std::string::npos ? "error" : json.substr(open + 1, close - open - 1);
  }
  const auto end = json.find("\"end\"");
  if (end != std::string::npos) {
    const auto sent = json.find("\"sum_sent\"", end), received = json.find("\"sum_received\"", end);
    if (sent != std::string::npos) bulk.retransmits = static_cast<long>(NumberAfter(json, sent, "retransmits"));
    if (received != std::string::npos) {
      bulk.mbits = NumberAfter(json, received, "bits_per_second") / 1e6;
      bulk.bytes = NumberAfter(json, received, "bytes");
    }
  }
  if (program > 0 && bulk.bytes > 0) bulk.processorPerGb = used / (bulk.bytes / 1e9);
  std::tie(bulk.queueDropped, bulk.userDropped) = QueueDrops();
  return bulk;
}

void Line(const char* what, const std::vector<double>& v, const char* unit) {
  const indep::Spread s = indep::Of(v);
  std::printf("  %-34s %10.1f %s (%.1f, %.1f), %zu runs\n", what, s.median, unit, s.min, s.max, v.size());
}

int Run(const SSettings& s) {
  const fs::path programs = fs::read_symlink("/proc/self/exe").parent_path();
  indep::CMachineRoot root;
  CNamespaces net("indep" + std::to_string(::getpid()));
  CLabNet::Enter(net.Ws());
  std::printf("namespaces %s, %s, %s; machine root %s\n", net.Ws().c_str(), net.Px().c_str(), net.Sv().c_str(),
              root.Path().c_str());
  // The protected network, its proxy the stand-in: address, mask and proxy as
  // 32-bit numbers, then four bytes left zero.
  ah_proxy::Bytes network(16, 0);
  const std::uint32_t address = ah_proxy::kProtectedNet, mask = ah_proxy::kProtectedMask, proxy = ah_proxy::kProxy;
  std::memcpy(network.data(), &address, 4);
  std::memcpy(network.data() + 4, &mask, 4);
  std::memcpy(network.data() + 8, &proxy, 4);
  SetDriver("ProtectedNetworks", REG_BINARY, network.data(), 16);
  const DWORD one = 1;
  SetDriver("ProtectedNetworksCount", REG_DWORD, &one, 4);
  ah_proxy::Bytes key(32);
  std::mt19937 random(std::random_device{}());
  for (auto& b : key) b = static_cast<std::uint8_t>(random());

  CUdpEcho echo(net.Sv());
  g_hostNamespace = net.Sv();

  std::map<Path, std::vector<double>> medians, p99s, mbits, perGb;
  std::map<Path, long> lost, retransmits;
  std::map<Path, unsigned long long> queueDropped, userDropped;
  // Each round's signed figure against that round's floor.
  std::map<Path, std::vector<double>> overFloor, p99OverFloor, ofFloor;
  // Signed round trips less the stand-in's own time: each run's median and
  // p99, those against that round's floor, and the runs not matched.
  std::map<Path, std::vector<double>> lessMedians, lessP99s, lessOverFloor, lessP99OverFloor;
  std::map<Path, long> unmatched;
  for (long round = 0; round < s.rounds; ++round) {
    std::map<Path, SRoundTrips> trips;
    std::map<Path, SLessStandIn> less;
    std::map<Path, SBulk> bulks;
    for (std::size_t k = 0; k < std::size(kPaths); ++k) {
      const Path path = kPaths[(k + static_cast<std::size_t>(round)) % std::size(kPaths)];
      CPathUp up(net, path, s, programs, key);
      if (s.trips > 0) {
        RoundTrips(200, s.payload, 0);  // the path warmed: the socket's owner found, the threads awake
        const ah_proxy::SHeld before = up.Held();
        trips[path] = RoundTrips(s.trips, s.payload, 0);
        medians[path].push_back(trips[path].median);
        p99s[path].push_back(trips[path].p99);
        lost[path] += trips[path].lost;
        if (Signed(path)) {
          less[path] = LessStandIn(trips[path], s.trips, before, up.Held());
          if (less[path].matched) {
            lessMedians[path].push_back(less[path].median);
            lessP99s[path].push_back(less[path].p99);
          } else {
            ++unmatched[path];
          }
        }
      }
      if (s.seconds > 0) {
        up.Proxy(up.Threads());  // the stand-in checks a bulk run on as many workers as the host has threads
        Bulk(1, up.Program());   // warm
        bulks[path] = Bulk(s.seconds, up.Program());
        mbits[path].push_back(bulks[path].mbits);
        if (!std::isnan(bulks[path].processorPerGb)) perGb[path].push_back(bulks[path].processorPerGb);
        retransmits[path] += bulks[path].retransmits;
        queueDropped[path] += bulks[path].queueDropped;
        userDropped[path] += bulks[path].userDropped;
      }
      std::printf("round %ld %-30s", round + 1, Name(path));
      if (s.trips > 0)
        std::printf(" median %7.1f us, p99 %8.1f us, lost %ld;", trips[path].median, trips[path].p99, trips[path].lost);
      if (s.trips > 0 && Signed(path)) {
        if (less[path].matched)
          std::printf(" less the stand-in median %7.1f us, p99 %8.1f us;", less[path].median, less[path].p99);
        else
          std::printf(" less the stand-in: not matched (%s), left out;", less[path].why.c_str());
      }
      if (s.seconds > 0)
        std::printf(" %8.0f Mbit/s, retransmitted %ld, dropped %llu/%llu", bulks[path].mbits, bulks[path].retransmits,
                    bulks[path].queueDropped, bulks[path].userDropped);
      std::printf("\n");
      std::fflush(stdout);
    }
    for (Path p : {Path::kMd5, Path::kCrc32, Path::kGost}) {
      if (s.trips > 0) {
        overFloor[p].push_back(trips[p].median - trips[Path::kFloor].median);
        p99OverFloor[p].push_back(trips[p].p99 - trips[Path::kFloor].p99);
        if (less[p].matched) {
          lessOverFloor[p].push_back(less[p].median - trips[Path::kFloor].median);
          lessP99OverFloor[p].push_back(less[p].p99 - trips[Path::kFloor].p99);
        }
      }
      if (s.seconds > 0) ofFloor[p].push_back(100.0 * bulks[p].mbits / bulks[Path::kFloor].mbits);
    }
  }

  if (s.trips > 0) {
    std::printf("UDP round trips of %ld bytes, %ld a run: the median (min, max) over the runs\n", s.payload, s.trips);
    for (Path p : kPaths) {
      Line((std::string(Name(p)) + ", median").c_str(), medians[p], "us");
      Line((std::string(Name(p)) + ", p99").c_str(), p99s[p], "us");
      if (lost[p] > 0) std::printf("  %s: %ld lost\n", Name(p), lost[p]);
    }
    const double floorMedian = indep::Of(medians[Path::kFloor]).median, floorP99 = indep::Of(p99s[Path::kFloor]).median;
    for (Path p : {Path::kMd5, Path::kCrc32, Path::kGost}) {
      const double over = indep::Of(medians[p]).median - floorMedian, p99 = indep::Of(p99s[p]).median - floorP99;
      const indep::Spread r = indep::Of(overFloor[p]), q = indep::Of(p99OverFloor[p]);
      std::printf("  %s over the floor: median %+.1f us (round by round %+.1f: %+.1f to %+.1f) %s; p99 %+.1f us "
                  "(round by round %+.1f: %+.1f to %+.1f) %s\n",
                  Name(p), over, r.median, r.min, r.max, over <= 30 ? "met (<= +30 us)" : "missed (> +30 us)", p99,
                  q.median, q.min, q.max, p99 <= 200 ? "met (<= +200 us)" : "missed (> +200 us)");
    }
    std::printf("the host's share: each signed round trip less the stand-in's own time in it (held less its send, "
                "the datagram's and its echo's)\n");
    for (Path p : {Path::kMd5, Path::kCrc32, Path::kGost}) {
      if (lessMedians[p].empty()) {
        std::printf("  %s: not matched in any run\n", Name(p));
        continue;
      }
      Line((std::string(Name(p)) + " less the stand-in, median").c_str(), lessMedians[p], "us");
      Line((std::string(Name(p)) + " less the stand-in, p99").c_str(), lessP99s[p], "us");
      const indep::Spread r = indep::Of(lessOverFloor[p]), q = indep::Of(lessP99OverFloor[p]);
      std::printf("  %s less the stand-in over the floor, the median of the rounds: median %+.1f us (%+.1f to "
                  "%+.1f) %s; p99 %+.1f us (%+.1f to %+.1f) %s; %zu runs",
                  Name(p), r.median, r.min, r.max, r.median <= 30 ? "met (<= +30 us)" : "missed (> +30 us)", q.median,
                  q.min, q.max, q.median <= 200 ? "met (<= +200 us)" : "missed (> +200 us)", lessOverFloor[p].size());
      if (unmatched[p] > 0) std::printf(", %ld not matched and left out", unmatched[p]);
      std::printf("\n");
    }
  }
  if (s.seconds > 0) {
    std::printf("one TCP stream of iperf3, %ld s a run: Mbit/s median (min, max) over the runs\n", s.seconds);
    for (Path p : kPaths) {
      Line(Name(p), mbits[p], "Mbit/s");
      std::printf("    retransmitted %ld, queue_dropped %llu, user_dropped %llu", retransmits[p], queueDropped[p],
                  userDropped[p]);
      if (!perGb[p].empty())
        std::printf(", its program %.2f s of processor a GB", indep::Of(perGb[p]).median);
      std::printf("\n");
    }
    const double floor = indep::Of(mbits[Path::kFloor]).median;
    for (Path p : {Path::kMd5, Path::kCrc32, Path::kGost}) {
      const double ratio = 100.0 * indep::Of(mbits[p]).median / floor;
      const indep::Spread r = indep::Of(ofFloor[p]);
      std::printf("  %s / the floor: %.0f %% (round by round %.0f %%: %.0f to %.0f)%s\n", Name(p), ratio, r.median,
                  r.min, r.max, p == Path::kGost ? "" : ratio >= 80 ? ", met (>= 80 %)" : ", missed (< 80 %)");
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv,
               "indep-ndis-path [round trips (10000)] [payload bytes (64)] [seconds a bulk run (5)] [rounds (5)] "
               "[host threads (4)]\n"
               "  root. A workstation, a proxy and a protected host in network namespaces of the run's own; per\n"
               "  round, in an order that turns: the proxy forwarding plainly; the floor (indep-nfq-accept taking the\n"
               "  workstation's packets both ways, one NF_ACCEPT verdict a packet, the proxy forwarding); and the\n"
               "  KelvoNdisDriver host (its threads as given) signing with MD5, CRC-32 and GOST, checked by the proxy\n"
               "  stand-in. Each: UDP round trips to an echo (median, p99; signed, also less the stand-in's own time in\n"
               "  each, matched datagram by datagram with its held times; 0 round trips: none) and one TCP stream of\n"
               "  iperf3 (Mbit/s, retransmitted segments, the queues' drops, processor a GB of the queue's program;\n"
               "  0 seconds: none). Printed: each path's median (min, max) over the rounds, signed over the floor,\n"
               "  and the host's share (signed less the stand-in) over each round's floor.");
  SSettings s;
  s.trips = indep::Arg(argc, argv, 1, nullptr, 10000, 0, 10'000'000);
  s.payload = indep::Arg(argc, argv, 2, nullptr, 64, 8, 1287);  // signed, a larger one would pass the 1500-byte link
  s.seconds = indep::Arg(argc, argv, 3, nullptr, 5, 0, 3600);
  s.rounds = indep::Arg(argc, argv, 4, nullptr, 5, 1, 1000);
  s.threads = indep::Arg(argc, argv, 5, nullptr, 4, 1, 64);
  if (argc > 6) {
    std::fprintf(stderr, "bad argument 6: %s\n", argv[6]);
    return 2;
  }
  if ((s.threads & (s.threads - 1)) != 0) {
    std::fprintf(stderr, "bad argument 5: %s (a power of two)\n", argv[5]);
    return 2;
  }
  std::printf("allocator: glibc's defaults\n");
  std::fflush(stdout);
  if (::geteuid() != 0) {
    std::fprintf(stderr, "indep-ndis-path: network namespaces and netfilter queues need root\n");
    return 1;
  }
  // The stop signals go to one thread of their own, which takes everything
  // down: each child given two seconds to stop, then the namespaces, the root.
  indep::StopOnSignals({.signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT}, .grace = 2, .steps = RemoveNamespaces});
  ::signal(SIGPIPE, SIG_IGN);
  int status = 1;
  try {
    status = Run(s);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "indep-ndis-path: %s\n", e.what());
  }
  indep::End(status);
}
