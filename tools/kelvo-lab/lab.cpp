// kelvo-lab: the workstation's road from a login to a signed connection, on a
// throw-away machine root and three throw-away network namespaces (root only).
//
//   workstation (ws)   the packet-signing driver's host, the authentication
//                      service "authsvc1" under the platform's supervisor, a
//                      login client, and this program's own sockets
//   proxy (px)         the authentication server's stand-ins: its Kerberos
//                      realm (krb5kdc), its configuration and authentication
//                      link, and its packet side, which checks signed packets
//                      with the session keys of its logins
//   host (sv)          a protected host that echoes TCP and UDP
//
// After the signed packets the replies are tried twice: under the default
// settings (a replayed reply and a reply flagged for CRC-32 are taken), and
// with the hardening values on (RefuseCrc32, ReplayWindow), where both are
// dropped and counted in the driver's log.
//
// Each step prints one line "[lab] <step>: ..." and the run ends with "[lab] ok"
// (exit 0), or with "[lab] FAILED at <step>: <why>" (exit 1). Everything made is
// removed at the end. Options: --algo 1|2|3 (GOST R 34.11-94, MD5, CRC-32;
// default 1), --keep (leave the machine root for a look), --squat (a second local
// user plants what it can under the machine root's names beside every step).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "authproto/cfg-records.h"
#include "commonlib/registry.h"
#include "commonlib/sys/srvc-mngr.h"
#include "commonlib/utf8.h"
#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "kerberos/testing/kdc_fixture.h"
#include "pktlink/pktlink.h"
#include "platform/base/program-info.h"
#include "platform/base/testing/test-user.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/secret-values.h"
#include "platform/memory/heap.h"
#include "tools/ah-proxy-standin/ah-proxy.h"
#include "tools/ah-proxy-standin/lab-net.h"
#include "tools/authserver-standin/auth-standin.h"
#include "tools/authserver-standin/kdc-relay.h"
#include "tools/authserver-standin/settings-standin.h"
#include "tools/authserver-standin/umgmt-standin.h"
#include "tools/kelvo-lab/lab-world.h"
#include "tools/rarod-standin/standin-model.h"
#include "tools/rarod-standin/standin-server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ah_proxy::CLabNet;

constexpr char kRealm[] = "KELVO.TEST";
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "Lab-Alice-Pass1";
// The administrator who registers the lab's server by hand (client -n).
constexpr char kAdmin[] = "admin";
constexpr char kAdminPassword[] = "Lab-Admin-Pass1";
constexpr std::uint16_t kEchoPort = 7777;
// The server's side listens on its default ports in the proxy's namespace,
// where nothing else runs: the link and the configuration answer on 3800 (TCP
// and UDP), as a workstation registered on a real network expects them.
constexpr std::uint16_t kServerPort = 3800;
const std::array<std::uint8_t, 16> kMarker{'K', 'e', 'l', 'v', 'o', '-', 'l', 'a', 'b', '-', 'm', 'a', 'r', 'k', 'e', 'r'};

// Set by SIGINT and SIGTERM: the waits end, the step fails and the lab cleans up.
volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

struct StepFailed : std::runtime_error {
  StepFailed(const std::string& step, const std::string& why) : std::runtime_error(why), step(step) {}
  std::string step;
};

void Say(const std::string& line) {
  std::printf("[lab] %s\n", line.c_str());
  std::fflush(stdout);
}

std::string Dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
         std::to_string(a & 255);
}

std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds bound = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (g_interrupted || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

fs::path ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// A child process with pipes on its standard input and output, read by lines.
class CProcess {
 public:
  explicit CProcess(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
      // The child ends with the lab, however the lab ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    const int error = m_pid < 0 ? errno : 0;
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~CProcess() {
    if (m_in >= 0) ::close(m_in);
    Stop(SIGKILL);
    ::close(m_out);
  }
  pid_t Pid() const { return m_pid; }
  void Write(const std::string& line) {
    if (m_in < 0 || ::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("cannot write to the child");
  }
  // The first line (from the start) that begins with `prefix`.
  std::optional<std::string> WaitLine(const std::string& prefix, std::chrono::seconds bound = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      for (const auto& line : m_lines)
        if (line.rfind(prefix, 0) == 0) return line;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{m_out, POLLIN, 0};
      if (g_interrupted || left <= 0 || ::poll(&p, 1, static_cast<int>(std::min<long>(left, 200))) < 0)
        return std::nullopt;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(m_out, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
          m_lines.push_back(m_partial);
          m_partial.clear();
        } else {
          m_partial += buffer[i];
        }
      }
    }
  }
  std::string Lines() const {
    std::string all;
    for (const auto& line : m_lines) all += "  | " + line + "\n";
    return all;
  }
  // Signals the child and reaps it; its exit status (-1 when killed).
  int Stop(int signal) {
    if (m_pid <= 0) return m_status;
    ::kill(m_pid, signal);
    return Wait();
  }
  int Wait() {
    if (m_pid <= 0) return m_status;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1, m_status = -1;
  std::string m_partial;
  std::vector<std::string> m_lines;
};

// The program's exit status; its output into `output` when asked for.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr) {
  std::string captured;
  const int status = ob_test::RunProgram(argv, "", &captured);
  if (output != nullptr) *output = std::move(captured);
  return status;
}

// Copies a program (or a library beside it) into the machine root. The copy is
// written by a process of its own: a writable descriptor of it in this process
// is inherited by every child another thread forks meanwhile (the squat starts
// one every few milliseconds), and until that child execs or ends, starting the
// copied program fails with "Text file busy".
void CopyProgramFile(const fs::path& from, const fs::path& to) {
  std::string output;
  if (RunProgram({"/bin/cp", "--", from.string(), to.string()}, &output) != 0)
    throw std::runtime_error("cannot copy " + from.string() + " to " + to.string() + ": " + output);
}

std::string Rules() {
  std::string text;
  if (FILE* p = ::popen("iptables -w -t raw -S 2>/dev/null", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) text += line;
    ::pclose(p);
  }
  return text;
}

// Ten megabytes to the protected host and its echo back on one connection, the
// sending on a thread of its own so both directions run at once; false with
// the reason when the echo is not whole within the bound.
bool BulkRoundTrip(std::size_t size, double& seconds, std::string& why) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kEchoPort);
  to.sin_addr.s_addr = htonl(ah_proxy::kProtectedHost);
  std::string payload(size, '\0');
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>((i * 2654435761u) >> 13);
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval bound{20, 0};
  ::setsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(tcp, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  const auto start = std::chrono::steady_clock::now();
  if (::connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    why = std::string("TCP connection: ") + std::strerror(errno);
    ::close(tcp);
    return false;
  }
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < payload.size();) {
      const ssize_t n = ::send(tcp, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  });
  const auto deadline = start + std::chrono::seconds(60);
  std::string back;
  back.reserve(size);
  std::vector<char> buffer(1 << 16);
  while (back.size() < size && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::recv(tcp, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    back.append(buffer.data(), static_cast<std::size_t>(n));
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::shutdown(tcp, SHUT_RDWR);
  sender.join();
  ::close(tcp);
  if (back.size() != size) why = "the echo stopped after " + std::to_string(back.size()) + " of " + std::to_string(size) + " bytes";
  else if (back != payload) why = "the echo came back changed";
  return why.empty();
}

// A round trip to the protected host over TCP and UDP from this process.
bool EchoRoundTrips(std::string& why) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kEchoPort);
  to.sin_addr.s_addr = htonl(ah_proxy::kProtectedHost);
  const std::string text = "hello through the proxy";
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval bound{20, 0};
  ::setsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(tcp, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  std::string back(text.size(), '\0');
  std::size_t got = 0;
  if (::connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    why = std::string("TCP connection: ") + std::strerror(errno);
  } else if (::send(tcp, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    why = "TCP send";
  } else {
    while (got < text.size()) {
      const ssize_t n = ::recv(tcp, back.data() + got, back.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (back != text) why = "no TCP echo";
  }
  ::close(tcp);
  if (!why.empty()) return false;
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const std::string datagram(1315 - 28, 'u');  // a full-size packet once signed
  std::string echo(2000, '\0');
  ssize_t n = -1;
  if (::sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
    n = ::recv(udp, echo.data(), echo.size(), 0);
  ::close(udp);
  if (n != static_cast<ssize_t>(datagram.size())) why = "no UDP echo";
  return why.empty();
}

// A UDP socket bound to the protected host's echo, its reads bounded.
int UdpToEcho() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kEchoPort);
  to.sin_addr.s_addr = htonl(ah_proxy::kProtectedHost);
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval bound{20, 0};
  ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  if (udp < 0 || ::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    throw std::runtime_error("no UDP socket to the protected host");
  return udp;
}

// The next datagram read (empty: none within the bound).
// A wait cut short by a signal (the squatting user's process ending, for one)
// goes on; the socket's receive bound ends it.
std::string NextDatagram(int udp) {
  std::string back(2000, '\0');
  ssize_t n;
  do {
    n = ::recv(udp, back.data(), back.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int error = errno;
    return "(no datagram: " + std::string(std::strerror(error)) + ")";
  }
  back.resize(static_cast<std::size_t>(n));
  return back;
}

// Sends the text and returns the first datagram read after it.
std::string Echo(int udp, const std::string& text) {
  if (::send(udp, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return "(not sent)";
  return NextDatagram(udp);
}

authproto::CServiceAndPrincipalSettings Settings(std::uint16_t kdcPort, std::uint16_t serverPort) {
  authproto::CServiceAndPrincipalSettings s;
  s.networks.entries = {{ah_proxy::kProtectedNet, ah_proxy::kProtectedMask, 0}};
  s.networks.addRoute = 0;
  s.krb5.realm = kRealm;
  s.krb5.realms[kRealm] = {{Dotted(ah_proxy::kProxy), std::to_string(kdcPort)}};
  s.realm = kRealm;
  s.authServicePrincipal = "svc";
  s.rarodServicePrincipal = "rarod";
  s.startStamp = 1;
  const auto proxy = boost::asio::ip::make_address(Dotted(ah_proxy::kProxy));
  s.authEndpoint = {proxy, serverPort};
  s.umgmtEndpoint = {proxy, serverPort};
  s.rarodEndpoint = {proxy, 3804};
  s.dbPort = "5432";
  s.seenAddress = ah_proxy::kWorkstation;
  s.workingMode = 0;
  s.seenEndpoint = {boost::asio::ip::make_address(Dotted(ah_proxy::kWorkstation)), 40000};
  return s;
}

// A second local user who, beside the lab, plants over and over what it can under
// the names of the lab's machine root (the authentication service's among them):
// files where an earlier release kept named objects, entries in the machine
// accounts' folder, the machine root's link. None may land, and the lab must
// end as it does alone.
class CSquat {
 public:
  explicit CSquat(fs::path root) : m_root(std::move(root)) {
    if (!m_user.Available()) throw std::runtime_error("cannot make a second local user");
    m_thread = std::thread([this] { Loop(); });
  }
  ~CSquat() { Stop(); }
  CSquat(const CSquat&) = delete;
  CSquat& operator=(const CSquat&) = delete;

  const std::string& User() const { return m_user.Name(); }
  // Stops the squat; its passes, and what landed (empty: nothing).
  std::pair<int, std::string> Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    // What it planted goes with it.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == m_user.Uid()) fs::remove_all(entry.path(), ec);
    }
    return {m_passes, m_landed};
  }

 private:
  void Loop() {
    while (!m_stop && !g_interrupted) {
      CProcess squat({(ProgramFolder() / "kernel_test_helper").string(), "--uid", m_user.UidText(), "squat",
                      m_root.string(), "{122F6C4A-23BA-4048-8C67-14847EFB6361}", "KelvoNdisDriverBufferReady",
                      "KelvoNdisDriverStarted", "Kelvo-Authsvc-Server-Added-06DA32CE-ADB1-42BF-9E45-0A8C0DF36FC0_" +
                      Dotted(ah_proxy::kProxy)});
      const auto line = squat.WaitLine("planted", 10s);
      ++m_passes;
      if (!line || *line != "planted 0") m_landed = line.value_or("no answer from the squatter");
      std::this_thread::sleep_for(20ms);
    }
  }

  fs::path m_root;
  ob_test::CTestUser m_user;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  int m_passes = 0;
  std::string m_landed;
};

class CLab {
 public:
  CLab(std::uint32_t algo, bool keep, bool squat, std::size_t bulkMegabytes)
      : m_algo(algo), m_keep(keep), m_squat(squat), m_bulkMegabytes(bulkMegabytes) {}
  ~CLab() {
    try {
      Cleanup();
    } catch (const std::exception& e) {
      Say(std::string("cleanup: ") + e.what());
    }
  }

  void Run() {
    Step("machine root", [&] {
      char pattern[] = "/tmp/kelvo-lab.XXXXXX";
      if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
      m_root = pattern;
      ::setenv("KELVO_MACHINE_ROOT", m_root.c_str(), 1);
      Say("machine root: " + m_root.string());
    });
    if (m_squat) {
      Step("squat", [&] {
        m_squatter = std::make_unique<CSquat>(m_root);
        Say("squat: user " + m_squatter->User() + " plants what it can under the machine root's names, beside every step");
      });
    }
    Step("namespaces", [&] {
      m_net = std::make_unique<CLabNet>("lab" + std::to_string(::getpid()));
      CLabNet::Enter(m_net->Workstation());
      Say("namespaces: workstation " + m_net->Workstation() + " (" + Dotted(ah_proxy::kWorkstation) + "), proxy " +
          m_net->Proxy() + " (" + Dotted(ah_proxy::kProxy) + "), protected host " + m_net->Host() + " (" +
          Dotted(ah_proxy::kProtectedHost) + ")");
    });
    Step("authentication server", [&] { StartServer(); });
    Step("protected host", [&] {
      CLabNet::RunIn(m_net->Host(), [&] { m_echo = std::make_unique<ah_proxy::CEchoHost>(kEchoPort); });
      Say("protected host: echo on " + Dotted(ah_proxy::kProtectedHost) + ":" + std::to_string(kEchoPort) +
          " (TCP, UDP)");
    });
    Step("driver", [&] { StartDriver(); });
    Step("authsvc", [&] { StartService(); });
    Step("login", [&] { Login(); });
    Step("driver entry", [&] { CheckDriverEntry(); });
    Step("signed packets", [&] { SignedPackets(); });
    if (m_bulkMegabytes > 0) Step("bulk TCP", [&] { BulkTransfer(); });
    Step("replies, default settings", [&] { DefaultReplies(); });
    Step("hardened driver", [&] { HardenedReplies(); });
    Step("logout", [&] { Logout(); });
    if (m_squatter) {
      Step("squat", [&] {
        const auto [passes, landed] = m_squatter->Stop();
        if (!landed.empty()) throw std::runtime_error("the second user planted something: " + landed);
        if (passes == 0) throw std::runtime_error("the squat never ran");
        Say("squat: " + std::to_string(passes) + " passes, nothing planted; every step went on beside it");
        m_squatter.reset();
      });
    }
    if (!m_state.empty()) Step("ready", [&] { Serve(); });
    Step("cleanup", [&] { Cleanup(); });
    Say("ok");
  }

  // Keeps the lab's world up (kept from the steps above) until SIGTERM or
  // SIGINT: the state file names what was made, so "lab.sh down" can stop it
  // and check that nothing stays behind.
  void SetStateFile(const fs::path& file) { m_state = file; }

 private:
  void Step(const std::string& name, const std::function<void()>& work) {
    try {
      work();
      if (g_interrupted) throw std::runtime_error("interrupted");
    } catch (const StepFailed&) {
      throw;
    } catch (const std::exception& e) {
      throw StepFailed(name, e.what());
    }
  }
  [[noreturn]] void Fail(const std::string& why) { throw std::runtime_error(why); }

  // The authentication server lives on a thread of its own in the proxy
  // namespace for the whole run: its KDC is a child that dies with the thread
  // that started it.
  void StartServer() {
    std::promise<void> started;
    auto ready = started.get_future();
    m_serverThread = std::thread([this, &started] {
      try {
        CLabNet::Enter(m_net->Proxy());
        MakeServer();
        started.set_value();
      } catch (...) {
        started.set_exception(std::current_exception());
        return;
      }
      std::unique_lock guard(m_serverLock);
      m_serverEnd.wait(guard, [this] { return m_serverDone; });
      m_registration.reset();
      m_relay.reset();
      m_umgmt.reset();
      m_rarod.reset();
      m_proxy.reset();
      m_server.reset();
      m_realm.reset();
    });
    ready.get();
    Say("authentication server: realm " + std::string(kRealm) + " (krb5kdc on " + Dotted(ah_proxy::kProxy) + ":" +
        std::to_string(m_realm->Port()) + "), link on " + Dotted(ah_proxy::kProxy) + ":" +
        std::to_string(m_server->Port()) + ", packet side on " + Dotted(ah_proxy::kProxy) + " (protocol 51)");
  }

  void StopServer() {
    if (!m_serverThread.joinable()) return;
    {
      std::lock_guard guard(m_serverLock);
      m_serverDone = true;
    }
    m_serverEnd.notify_all();
    m_serverThread.join();
  }

  void MakeServer() {
    {
      // The realm's KDC, the configuration and authentication link and the
      // packet side listen on the proxy's loopback; its own address leads there.
      for (const char* proto : {"tcp", "udp"}) {
        if (CLabNet::Exec(m_net->Proxy(), {"iptables", "-w", "-t", "nat", "-A", "PREROUTING", "-i", "px0", "-d",
                                            Dotted(ah_proxy::kProxy), "-p", proto, "-j", "DNAT", "--to-destination",
                                            "127.0.0.1"}) != 0)
          Fail("the proxy's address cannot lead to its loopback");
      }
      CLabNet::Exec(m_net->Proxy(), {"sysctl", "-qw", "net.ipv4.conf.px0.route_localnet=1"});
      m_realm = std::make_unique<ob_test::CKdcRealm>(kRealm);
      m_realm->AddPrincipal(kUser, kPassword);
      m_realm->AddRandomKeyPrincipal(std::string("svc/") + kRealm);
      m_realm->ExportKeytab(std::string("svc/") + kRealm, m_realm->DefaultKeytab());
      authserver_standin::AuthStandinOptions options;
      options.servicePrincipal = std::string("svc/") + kRealm + "@" + kRealm;
      options.keytab = m_realm->DefaultKeytab().string();
      options.firstUserId = 21;
      options.port = kServerPort;
      options.otherMethods = [this](const authserver_standin::Frame& request) {
        authserver_standin::Decision decision;
        if (request.header.method == authproto::kSettingsMethod) {
          decision.payload = authproto::MakeAnswer(m_settings);
        } else if (request.header.method == authproto::kNetworksRequestMethod) {
          decision.payload = authproto::MakeAnswer(m_settings.networks);
        } else {
          decision.kind = authserver_standin::Decision::Kind::Silent;
        }
        return decision;
      };
      m_server = std::make_unique<authserver_standin::CAuthStandin>(options);
      m_settings = Settings(m_realm->Port(), m_server->Port());
      authserver_standin::AuthModel model;
      model.level = {1, 1, {{1, "lab", ""}}};
      m_server->SetModel(model);
      ah_proxy::AhProxyOptions proxy;
      proxy.address = ah_proxy::kProxy;
      proxy.hostsInterface = "px1";
      proxy.algo = m_algo;
      proxy.marker = kMarker;
      proxy.keyOf = [this](std::uint32_t userId) { return m_server->SessionKey(userId); };
      m_proxy = std::make_unique<ah_proxy::CAhProxy>(proxy);
      // The management daemon's stand-in where the server's settings place it
      // (the proxy's address, port 3804), with a seeded world for the console.
      m_rarodModel.SetResult<rarod::CallId::GetKelvoMode>({static_cast<rarod::KelvoMode>(0)});
      const std::string host = Dotted(ah_proxy::kProtectedHost);
      m_world = std::make_unique<kelvo_lab::CLabWorld>(m_rarodModel, L"KELVO.TEST", std::wstring(host.begin(), host.end()));
      m_rarod = std::make_unique<rarod_standin::CRarodStandin>(m_rarodModel, 3804);
      MakeRegistrationSide();
    }
  }

  // What "client -n" asks of a server: the configuration answer over UDP, the
  // user-management service that makes the computer's principal, and the KDC
  // on port 88 of the server's address (all on the proxy's loopback, reached
  // through its address).
  void MakeRegistrationSide() {
    m_realm->AddPrincipal(kAdmin, kAdminPassword);
    m_umgmt = std::make_unique<authserver_standin::CUmgmtStandin>("127.0.0.1");
    m_umgmt->security = authserver_standin::CUmgmtStandin::Security::Gss;
    m_umgmt->acceptorKeytab = "FILE:" + m_realm->DefaultKeytab().string();
    m_umgmt->makeComputerPrincipal = [this](const std::string& name, bool) {
      const std::string principal = name + "$";
      try {
        m_realm->Kadmin("getprinc " + principal);  // an existing account is reused
      } catch (const std::exception&) {
        m_realm->AddRandomKeyPrincipal(principal);
      }
      const fs::path keytab = m_realm->Folder() / ("made-" + name + ".keytab");
      fs::remove(keytab);
      m_realm->ExportKeytab(principal, keytab);
      return std::make_pair(principal + "@" + kRealm,
                            authserver_standin::CUmgmtStandin::PackKeytab("FILE:" + keytab.string()));
    };
    m_relay = std::make_unique<authserver_standin::CKdcRelay>("127.0.0.1", m_realm->Port());
    authproto::SettingsPrefix answer = m_settings;
    answer.krb5.realms[kRealm] = {{Dotted(ah_proxy::kProxy), "88"}};
    answer.umgmtEndpoint = {boost::asio::ip::make_address(Dotted(ah_proxy::kProxy)), m_umgmt->Port()};
    answer.rarodServicePrincipal = "svc";  // the user-management service's principal, svc/<realm>
    m_registration = std::make_unique<authserver_standin::CSettingsStandin>("127.0.0.1", kServerPort);
    m_registration->SetScript({{authserver_standin::CSettingsStandin::Answer(answer), false}});
  }

  void StartDriver() {
    CRegistryKey driver("SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS,
                        true);
    driver.SetValue(std::string("Algo"), DWORD{m_algo});
    driver.SetValue(std::wstring(platform::registry::kResetMarkerValue), std::vector<BYTE>(kMarker.begin(), kMarker.end()));
    m_driver = std::make_unique<CProcess>(std::vector<std::string>{(ProgramFolder() / "KelvoNdisDriver").string()});
    if (!m_driver->WaitLine("KelvoNdisDriver started", 30s)) Fail("the host did not start");
    DrvStateRecord state{};
    if (const DWORD e = Query(&state); e != 0) Fail("Query through pktlink: " + Hex32(e));
    static const char* const kDigests[] = {"none", "GOST R 34.11-94", "MD5", "CRC-32"};
    Say("driver: KelvoNdisDriver " + std::to_string(state.version[0]) + "." + std::to_string(state.version[1]) + "." +
        std::to_string(state.version[2]) + " running (pid " + std::to_string(m_driver->Pid()) + "), options 0x" +
        Hex32(state.options) + ", digest " + kDigests[m_algo < 4 ? m_algo : 0]);
  }

  void StartService() {
    const fs::path bin = m_root / "bin";
    fs::create_directories(bin);
    m_program = bin / "authsvc";
    CopyProgramFile(ProgramFolder() / "authsvc", m_program);
    if (fs::exists(ProgramFolder() / "kelvo-res.so")) CopyProgramFile(ProgramFolder() / "kelvo-res.so", bin / "kelvo-res.so");
    CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    // What "client -n" and "client -d" need: the installation folder (the
    // service's program), the computer's name and the event log service the
    // instances depend on; the server's ports are the default ones.
    product.SetValue(std::wstring(L"InstallDir"), FromUtf8(bin.string()));
    fs::create_directories(m_root / "security");
    std::ofstream(m_root / "security" / "computer-name") << "WS01\n";
    CopyProgramFile(ProgramFolder() / "server-service-standin", bin / "server-service-standin");
    if (RunProgram({(ProgramFolder() / "sc").string(), "create", "Eventlog", "binPath=",
                    (bin / "server-service-standin").string(), "start=", "demand"}) != 0)
      Fail("sc create Eventlog failed");
    CRegistryKey logging("SOFTWARE\\Orbeline\\Kelvo\\Logging\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    logging.SetValue(std::string("LoggingLevel"), DWORD{4});
    CRegistryKey instance("SOFTWARE\\Orbeline\\Kelvo\\authsvc\\1", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    instance.SetValue(std::string("AuthsvcInfoServer"), Dotted(ah_proxy::kProxy));
    instance.SetValue(std::string("AuthsvcRecoveryInterval"), DWORD{1});
    std::string installOutput;
    if (const int status = RunProgram({m_program.string(), "-i", "1"}, &installOutput); status != 0)
      Fail("authsvc -i 1 failed (status " + std::to_string(status) + ")\n" + installOutput);
    m_installed = true;
    // Started as a person starts it: "sc start authsvc1".
    if (RunProgram({(ProgramFolder() / "sc").string(), "start", "authsvc1"}) != 0) Fail("sc start authsvc1 failed");
    ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
    if (!scm.WaitForRunning(L"authsvc1", 60000)) Fail("authsvc1 did not start\n" + Log());
    if (!WaitFor([&] { return Log().find("** [CONFIG] Online: 1") != std::string::npos; }, 60s))
      Fail("authsvc1 did not take the server's settings\n" + Log());
    // The service put the server's protected network into the driver.
    if (!WaitFor([&] { return Rules().find("10.77.2.0/24") != std::string::npos; }))
      Fail("the driver has no rule for the protected network\n" + Rules());
    Say("authsvc: installed as authsvc1 by \"authsvc -i 1\", started by \"sc start authsvc1\", running; settings from the server applied "
        "(realm " + std::string(kRealm) + ", protected network 10.77.2.0/24 through " + Dotted(ah_proxy::kProxy) + ")");
  }

  void Login() {
    // The password goes on standard input: a command line is every local user's to read.
    m_client = std::make_unique<CProcess>(std::vector<std::string>{(ProgramFolder() / "authsvc-login-client").string(),
                                                                  "1", "--authenticate", "--login", kUser, "--password",
                                                                  "-"});
    m_client->Write(std::string(kPassword) + "\n");
    if (!m_client->WaitLine("CALLBACK Online", 90s)) Fail("no login\n" + m_client->Lines() + Log());
    const auto users = m_server->Users();
    if (users.empty()) Fail("the server holds no session");
    m_userId = users.back();
    const auto principal = m_client->WaitLine("CALLBACK Principal", 1s);
    Say("login: " + (principal ? principal->substr(19) : std::string(kUser)) + " by authsvc-login-client (pid " +
        std::to_string(m_client->Pid()) + ") through authsvc1; the server's user id " + std::to_string(m_userId));
    m_key = m_server->SessionKey(m_userId);
    if (m_key.empty()) Fail("the server has no session key");
    Say("session key: " + std::to_string(m_key.size()) + " bytes, check value " +
        Hex32(kndis::KeyCheck({m_key.data(), m_key.size()})) + " (from the server's accepted context)");
  }

  void CheckDriverEntry() {
    DrvUserRecord* users = nullptr;
    DWORD count = 0;
    std::optional<DrvUserRecord> entry;
    WaitFor([&] {
      if (ClientQuery(&users, &count) != 0) return false;
      for (DWORD i = 0; i < count; ++i)
        if (users[i].userId == m_userId) entry = users[i];
      HeapFree(GetProcessHeap(), 0, users);
      return entry.has_value();
    });
    if (!entry) Fail("the driver holds no entry for user " + std::to_string(m_userId));
    const std::uint32_t expected = kndis::KeyCheck({m_key.data(), m_key.size()});
    Say("driver entry: user " + std::to_string(entry->userId) + ", process " + std::to_string(entry->processId) +
        ", session " + std::to_string(entry->terminalSessionId) + ", server " + Dotted(entry->serverAddress) +
        ", key " + std::to_string(entry->keyLength) + " bytes, check value " + Hex32(entry->keyFingerprint));
    if (entry->keyLength != m_key.size() || entry->keyFingerprint != expected)
      Fail("the driver's key is not the session key (" + Hex32(entry->keyFingerprint) + " != " + Hex32(expected) + ")");
    Say("driver entry key check: " + Hex32(entry->keyFingerprint) + " = " + Hex32(expected) +
        ": the driver signs with the ticket's session key");
  }

  void SignedPackets() {
    std::string why;
    if (!EchoRoundTrips(why)) Fail(why + " (proxy saw " + std::to_string(m_proxy->Seen().size()) + " packets)");
    std::size_t checked = 0, refused = 0, full = 0;
    for (const auto& s : m_proxy->Seen()) {
      if (s.accepted && s.userId == m_userId) ++checked;
      else ++refused;
      full += s.accepted && s.outerLength == 1500;
    }
    const std::size_t replies = m_proxy->Replies().size();
    Say("signed packets: the proxy checked " + std::to_string(checked) + " packets of user " +
        std::to_string(m_userId) + " (" + std::to_string(full) + " of 1500 bytes), refused " + std::to_string(refused) +
        ", signed " + std::to_string(replies) + " replies; TCP and UDP echo from " + Dotted(ah_proxy::kProtectedHost) +
        " received");
    if (checked == 0 || refused != 0 || replies == 0) Fail("the packets were not all signed and checked");
  }

  void BulkTransfer() {
    const std::size_t kSize = m_bulkMegabytes << 20;
    std::string why;
    double seconds = 0;
    if (!BulkRoundTrip(kSize, seconds, why)) Fail(why);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", kSize * 8 / seconds / 1e6);
    Say("bulk TCP: " + std::to_string(m_bulkMegabytes) + " MB to " + Dotted(ah_proxy::kProtectedHost) + " and back signed in " +
        std::to_string(static_cast<int>(seconds * 1000)) + " ms (" + rate + " Mbit/s each way)");
  }

  // As the proxy speaks today: neither a replay nor the switch to CRC-32 is refused.
  void DefaultReplies() {
    const int udp = UdpToEcho();
    struct SClose {
      int fd;
      ~SClose() { ::close(fd); }
    } closeUdp{udp};
    if (Echo(udp, "default") != "default") Fail("no UDP echo");
    m_proxy->ReplayNextReply(IPPROTO_UDP);
    if (const std::string back = Echo(udp, "replayed"); back != "replayed")
      Fail("no UDP echo of the replayed reply: " + back);
    if (NextDatagram(udp) != "replayed") Fail("the replayed copy did not reach the socket");
    m_proxy->CrcNextReply(IPPROTO_UDP);
    if (Echo(udp, "crc-32") != "crc-32") Fail("the reply flagged for CRC-32 did not reach the socket");
    Say("replies, default settings: a replayed reply reached the socket twice, a reply flagged for CRC-32 was "
        "taken (its session turns to CRC-32)");
  }

  std::size_t DriverLogLines(const std::string& text) const {
    FlushLog();
    std::ifstream in(m_root / "drive" / "C" / "KelvoNdisDriver.log");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  // The hardening values on: the replayed copy and the reply flagged for CRC-32
  // are dropped (the echo sent after each is the first thing read) and counted.
  void HardenedReplies() {
    CRegistryKey driver("SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", HKEY_LOCAL_MACHINE,
                        KEY_ALL_ACCESS, true);
    const DWORD window = 32;
    driver.SetValue(std::string("RefuseCrc32"), DWORD{1});
    driver.SetValue(std::string("ReplayWindow"), window);
    if (const DWORD e = ReadRegistry(); e != 0) Fail("ReadRegistry through pktlink: " + Hex32(e));
    const std::size_t replaysBefore = DriverLogLines("Replayed reply dropped");
    const std::size_t crcBefore = DriverLogLines("CRC-32 session refused");
    const int udp = UdpToEcho();
    struct SClose {
      int fd;
      ~SClose() { ::close(fd); }
    } closeUdp{udp};
    if (Echo(udp, "hardened") != "hardened") Fail("no UDP echo with the hardening values on");
    m_proxy->ReplayNextReply(IPPROTO_UDP);
    if (Echo(udp, "replayed") != "replayed") Fail("no UDP echo of the replayed reply");
    if (!m_proxy->WaitReplies([](const auto& r) {
          return std::any_of(r.begin(), r.end(), [](const ah_proxy::SentReply& s) { return s.replayed; });
        }))
      Fail("the proxy sent no replayed copy");
    if (const std::string next = Echo(udp, "after the replay"); next != "after the replay")
      Fail("the replayed copy reached the socket (read \"" + next + "\")");
    m_proxy->CrcNextReply(IPPROTO_UDP);
    const std::size_t sent = m_proxy->Replies().size();
    if (::send(udp, "crc-32", 6, 0) != 6) Fail("UDP send");
    if (!m_proxy->WaitReplies([sent](const auto& r) {
          return std::any_of(r.begin() + static_cast<std::ptrdiff_t>(sent), r.end(),
                             [](const ah_proxy::SentReply& s) { return s.crc; });
        }))
      Fail("the proxy sent no reply flagged for CRC-32");
    if (const std::string next = Echo(udp, "after crc-32"); next != "after crc-32")
      Fail("the reply flagged for CRC-32 reached the socket (read \"" + next + "\")");
    const std::size_t replays = DriverLogLines("Replayed reply dropped") - replaysBefore;
    const std::size_t crc = DriverLogLines("CRC-32 session refused") - crcBefore;
    Say("hardened driver: RefuseCrc32 1, ReplayWindow " + std::to_string(window) +
        " read by the driver; the replayed reply and the reply flagged for CRC-32 dropped (the echoes after them "
        "came first), counted in the driver's log: " + std::to_string(replays) + " \"Replayed reply dropped\", " +
        std::to_string(crc) + " \"CRC-32 session refused\"");
    if (replays != 1 || crc != 1) Fail("the driver's log does not count one drop of each");
    driver.SetValue(std::string("RefuseCrc32"), DWORD{0});
    driver.SetValue(std::string("ReplayWindow"), DWORD{0});
    if (const DWORD e = ReadRegistry(); e != 0) Fail("ReadRegistry through pktlink: " + Hex32(e));
  }

  void Logout() {
    m_client->Write("end\nquit\n");
    m_client->Wait();
    const bool gone = WaitFor([&] {
      DrvUserRecord* users = nullptr;
      DWORD count = 0;
      if (ClientQuery(&users, &count) != 0) return false;
      bool found = false;
      for (DWORD i = 0; i < count; ++i) found = found || users[i].userId == m_userId;
      HeapFree(GetProcessHeap(), 0, users);
      return !found;
    });
    Say(std::string("logout: the client ended; the driver's entry ") + (gone ? "is gone" : "is still there"));
    if (!gone) Fail("the user stayed in the driver");
  }

  // The management daemon stand-in's ordered call log, one call a line as the
  // tests print it ("#2 EnumPrincipals(...)"), beside the state file: what a
  // console started on the lab asked.
  fs::path Calls() const { return m_state.parent_path() / "daemon-calls.log"; }
  std::size_t WriteCalls(std::size_t written) {
    const std::size_t count = m_rarodModel.LoggedCallCount();
    if (count == written) return written;
    std::ostringstream text;
    for (const auto& call : m_rarodModel.CallLog()) text << call << "\n";
    const fs::path next = Calls().string() + ".new";
    {
      std::ofstream out(next, std::ios::trunc);
      out << text.str();
    }
    std::error_code ignored;
    fs::rename(next, Calls(), ignored);
    return count;
  }

  void Serve() {
    const fs::path bin = ProgramFolder();
    const std::string root = m_root.string();
    // The machine's named objects live in the folder its root links to.
    std::error_code noLink;
    const fs::path objects = fs::read_symlink(m_root / "objects.shm", noLink);
    {
      std::ofstream state(m_state, std::ios::trunc);
      state << "pid=" << ::getpid() << "\nroot=" << root << "\nworkstation=" << m_net->Workstation()
            << "\nproxy=" << m_net->Proxy() << "\nhost=" << m_net->Host() << "\nshm=" << objects.string()
            << "\nbin=" << bin.string() << "\ncalls=" << Calls().string() << "\nuser=" << kUser
            << "\npassword=" << kPassword << "\n";
      if (!state) Fail("cannot write " + m_state.string());
    }
    Say("ready: the lab stays up until \"bash scripts/lab.sh down\"");
    std::printf(
        "\n  machine root  %s\n  namespaces    workstation %s (%s), proxy %s (%s), protected host %s (%s)\n"
        "  realm         %s, user %s, password %s; administrator %s, password %s\n\n"
        "Type, as root:\n"
        "  export KELVO_MACHINE_ROOT=%s PATH=%s:$PATH\n"
        "  sc query authsvc1                            # the authentication service, running\n"
        "  drvctl I                                     # the driver's state and tables\n"
        "  reg query 'HKLM\\SOFTWARE\\Orbeline\\Kelvo' /s    # the settings authsvc1 reads\n"
        "  ip netns exec %s admcli users enum -k %s   # the daemon's users (password prompted)\n"
        "  ip netns exec %s client -d %s           # removes the server's registration (authsvc1)\n"
        "  ip netns exec %s client -n %s --admin --username %s --pswd -\n"
        "                                               # registers it again (password %s)\n"
        "  ip netns exec %s authsvc-login-client 1 --authenticate --login %s --password -\n"
        "                                               # a login through authsvc1: its password (%s) on the\n"
        "                                               # first line, then \"end\", \"quit\" end it\n\n",
        root.c_str(), m_net->Workstation().c_str(), Dotted(ah_proxy::kWorkstation).c_str(), m_net->Proxy().c_str(),
        Dotted(ah_proxy::kProxy).c_str(), m_net->Host().c_str(), Dotted(ah_proxy::kProtectedHost).c_str(), kRealm,
        kUser, kPassword, kAdmin, kAdminPassword, root.c_str(), bin.c_str(), m_net->Workstation().c_str(), kUser,
        m_net->Workstation().c_str(), Dotted(ah_proxy::kProxy).c_str(), m_net->Workstation().c_str(),
        Dotted(ah_proxy::kProxy).c_str(), kAdmin, kAdminPassword, m_net->Workstation().c_str(), kUser, kPassword);
    std::fflush(stdout);
    std::size_t written = 0;
    while (!g_interrupted) {
      std::this_thread::sleep_for(200ms);
      written = WriteCalls(written);
    }
    g_interrupted = 0;
    std::error_code ignored;
    fs::remove(Calls(), ignored);
    fs::remove(m_state, ignored);
  }

  // Every service still running under the machine root (an instance a person
  // registered by hand while the lab was up included), before the server goes.
  static void StopServices() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (scm == nullptr) return;
    std::vector<ENUM_SERVICE_STATUSW> buffer(64);
    DWORD needed = 0, count = 0, resume = 0;
    std::vector<std::wstring> names;
    if (EnumServicesStatusW(scm, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
                            static_cast<DWORD>(buffer.size() * sizeof(ENUM_SERVICE_STATUSW)), &needed, &count,
                            &resume)) {
      for (DWORD i = 0; i < count; ++i) names.emplace_back(buffer[i].lpServiceName);
    }
    for (const std::wstring& name : names) {
      SC_HANDLE service = OpenServiceW(scm, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS);
      if (service == nullptr) continue;
      SERVICE_STATUS status{};
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      WaitFor([&] { return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED; }, 30s);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(scm);
  }

  std::string Log() const {
    std::ifstream in(m_root / "bin" / "Logs" / "authsvc.1.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  void Cleanup() {
    if (m_cleaned) return;
    m_cleaned = true;
    m_client.reset();
    if (m_installed) {
      try {
        ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
        scm.Stop(L"authsvc1", 30000);
      } catch (const std::exception&) {
        // Removed by hand meanwhile ("client -d" in a lab kept up).
      }
      RunProgram({m_program.string(), "-u", "1"});
      m_installed = false;
    }
    if (!m_root.empty()) StopServices();
    bool rulesLeft = false;
    if (m_driver) {
      m_driver->Stop(SIGTERM);
      rulesLeft = Rules().find("KELVO_NDIS") != std::string::npos;
      m_driver.reset();
    }
    m_echo.reset();
    StopServer();
    m_net.reset();
    if (!m_root.empty() && !m_keep) {
      std::error_code ignored;
      platform::kernel::RemoveNamedObjectFolders(m_root);
      fs::remove_all(m_root, ignored);  // the supervisor and the registry broker end with it
    }
    if (rulesLeft) throw std::runtime_error("the driver left rules behind");
    if (!m_root.empty())
      Say(std::string("cleanup: service stopped and uninstalled, driver stopped (no rule left), namespaces ") +
          (m_keep ? "removed, machine root kept" : "and machine root removed"));
  }

  std::uint32_t m_algo;
  bool m_keep;
  fs::path m_state;
  bool m_squat = false;
  std::size_t m_bulkMegabytes = 10;
  std::unique_ptr<CSquat> m_squatter;
  bool m_cleaned = false, m_installed = false;
  fs::path m_root, m_program;
  std::unique_ptr<CLabNet> m_net;
  std::thread m_serverThread;
  std::mutex m_serverLock;
  std::condition_variable m_serverEnd;
  bool m_serverDone = false;
  std::unique_ptr<ob_test::CKdcRealm> m_realm;
  authproto::CServiceAndPrincipalSettings m_settings;
  std::unique_ptr<authserver_standin::CAuthStandin> m_server;
  std::unique_ptr<ah_proxy::CAhProxy> m_proxy;
  rarod_standin::CRarodModel m_rarodModel;
  std::unique_ptr<kelvo_lab::CLabWorld> m_world;
  std::unique_ptr<rarod_standin::CRarodStandin> m_rarod;
  std::unique_ptr<authserver_standin::CUmgmtStandin> m_umgmt;
  std::unique_ptr<authserver_standin::CKdcRelay> m_relay;
  std::unique_ptr<authserver_standin::CSettingsStandin> m_registration;
  std::unique_ptr<ah_proxy::CEchoHost> m_echo;
  std::unique_ptr<CProcess> m_driver, m_client;
  std::uint32_t m_userId = 0;
  authsvc::Bytes m_key;
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "kelvo-lab",
          "usage: kelvo-lab [--algo 1|2|3] [--keep] [--squat] [--bulk MB] [--serve STATE-FILE]\n"
          "Runs the whole lab once (as root): realm, stand-ins, driver host, authsvc, a login and\n"
          "signed traffic to the protected host; ends with [lab] ok or [lab] FAILED at <step>.\n"
          "--algo 2 or 3 signs with MD5 or CRC-32; --keep keeps the machine root; --bulk MB moves MB megabytes\n"
          "each way over TCP (default 10, 0 leaves the step out); --serve keeps the lab up\n"
          "after its checks (state in STATE-FILE) until SIGTERM or SIGINT, then removes everything.\n")) {
    return *status;
  }
  std::uint32_t algo = 1;
  bool keep = false;
  std::string state;
  bool squat = false;
  std::size_t bulk = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--algo" && i + 1 < argc && std::strlen(argv[i + 1]) == 1 && argv[i + 1][0] >= '1' &&
        argv[i + 1][0] <= '3') {
      algo = static_cast<std::uint32_t>(argv[++i][0] - '0');
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--serve" && i + 1 < argc) {
      state = argv[++i];
    } else if (a == "--squat") {
      squat = true;
    } else if (a == "--bulk" && i + 1 < argc && std::strspn(argv[i + 1], "0123456789") == std::strlen(argv[i + 1]) &&
               std::strlen(argv[i + 1]) > 0 && std::strlen(argv[i + 1]) <= 4) {
      bulk = std::stoul(argv[++i]);
    } else {
      std::fprintf(stderr, "kelvo-lab: unknown option '%s'\nusage: kelvo-lab [--algo 1|2|3] [--keep] [--squat] [--bulk MB] [--serve STATE-FILE]\n", a.c_str());
      return 2;
    }
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "kelvo-lab: network namespaces and the packet queue need root\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction interrupt {};
  interrupt.sa_handler = OnInterrupt;
  ::sigaction(SIGINT, &interrupt, nullptr);
  ::sigaction(SIGTERM, &interrupt, nullptr);
  try {
    CLab lab(algo, keep, squat, bulk);
    if (!state.empty()) lab.SetStateFile(state);
    lab.Run();
    return 0;
  } catch (const StepFailed& e) {
    Say("FAILED at " + e.step + ": " + e.what());
  } catch (const std::exception& e) {
    Say(std::string("FAILED: ") + e.what());
  }
  return 1;
}
