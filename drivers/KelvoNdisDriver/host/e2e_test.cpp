// The packet path end to end in three network namespaces: this process is the
// workstation (the host with its queue, and the users' sockets), the proxy
// stand-in checks and forwards, the protected host echoes. Root only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "drivers/KelvoNdisDriver/host/host.h"
#include "drivers/KelvoNdisDriver/host/packet-queue.h"
#include "pktlink/pktlink.h"
#include "pktlink/pktlink-records.h"
#include "platform/base/system.h"
#include "platform/memory/heap.h"
#include "drivers/KelvoNdisDriver/host/testing/host-tests.h"
#include "platform/registry/registry.h"
#include "tools/ah-proxy-standin/ah-proxy.h"
#include "tools/ah-proxy-standin/lab-net.h"
#include "platform/security/caller.h"

namespace kndis {
namespace {

using ah_proxy::CLabNet;

constexpr std::uint16_t kEchoPort = 7777;
constexpr std::uint32_t kUserId = 31, kStrangerId = 32;
constexpr uid_t kNobody = 65534;
const std::array<std::uint8_t, 16> kMarker{'K', 'e', 'l', 'v', 'o', '-', 'l', 'a', 'b', '-', 'm', 'a', 'r', 'k', 'e', 'r'};

using testing::SetDriverValue;
using testing::FirewallRules;

sockaddr_in Echo() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kEchoPort);
  to.sin_addr.s_addr = htonl(ah_proxy::kProtectedHost);
  return to;
}

bool Readable(int fd, int seconds = 20) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, seconds * 1000) == 1;
}

// A datagram to the echo host and the first datagram that comes back.
std::string UdpRoundTrip(int udp, const std::string& payload) {
  const sockaddr_in to = Echo();
  if (::sendto(udp, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
      static_cast<ssize_t>(payload.size()))
    return "(not sent)";
  if (!Readable(udp)) return "(no answer)";
  std::string back(70000, '\0');
  const ssize_t n = ::recv(udp, back.data(), back.size(), 0);
  back.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return back;
}

// A TCP connection that sends the bytes and reads them all back; `localPort`
// gets the connection's own port.
std::string TcpRoundTrip(const std::string& payload, std::uint16_t* localPort = nullptr) {
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = Echo();
  if (::connect(tcp, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(tcp);
    return "(no connection)";
  }
  if (localPort) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    *localPort = ::getsockname(tcp, reinterpret_cast<sockaddr*>(&local), &size) == 0 ? ntohs(local.sin_port) : 0;
  }
  std::string back;
  std::size_t sent = 0;
  while (sent < payload.size()) {
    const ssize_t n = ::send(tcp, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char buffer[8192];
  while (back.size() < payload.size() && Readable(tcp)) {
    const ssize_t n = ::recv(tcp, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    back.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(tcp);
  return back;
}

// What the proxy stand-in's threads (its readers and workers, not the echo
// host's) have used so far: their times asleep and their processor time.
struct SStandInThreads {
  long long sleeps = 0;        // voluntary context switches of its readers and workers
  long long senderSleeps = 0;  // of its workers' senders
  double processorSeconds = 0;
};
SStandInThreads StandInThreads() {
  SStandInThreads all;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream commFile(task.path() / "comm");
    std::string comm;
    std::getline(commFile, comm);
    if (!comm.starts_with("ahpx-") || comm == "ahpx-echo") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:"))
        (comm == "ahpx-sender" ? all.senderSleeps : all.sleeps) += std::stoll(line.substr(24));
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long onProcessor = 0;
    schedstat >> onProcessor;
    all.processorSeconds += static_cast<double>(onProcessor) / 1e9;
  }
  return all;
}

Bytes UserBlock(std::uint32_t userId, uid_t uid, std::uint32_t session, const Bytes& key) {
  return testing::UserRecord(userId, uid, session, ah_proxy::kProxy, key);
}

// The driver's log, when the run traces (E2E_TRACE set).
std::string Trace() {
  if (!std::getenv("E2E_TRACE")) return {};
  FlushLog();
  std::ifstream in(platform::MachineRoot() / "drive" / "C" / "KelvoNdisDriver.log");
  return "\n" + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Protects the proxy's network for the driver, signed with the digest.
void ProtectTheNetwork(DWORD algo) {
  const Bytes network = testing::NetworkRecord(ah_proxy::kProtectedNet, ah_proxy::kProtectedMask, ah_proxy::kProxy);
  SetDriverValue("ProtectedNetworks", REG_BINARY, network.data(), 16);
  testing::SetDriverDword("ProtectedNetworksCount", 1);
  testing::SetDriverDword("Algo", algo);
}

// Sends the bytes on one thread while reading the echo on this one, so neither
// side's buffers fill; what came back within the bound (a stalled direction
// ends the stream at the bound rather than trickling on).
// `localPort` (0: any) is the connection's own port.
std::string TcpStream(const std::string& payload, std::chrono::seconds bound = std::chrono::seconds(90),
                      std::uint16_t localPort = 0) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (localPort) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    if (::bind(tcp, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      ::close(tcp);
      return "(port taken)";
    }
  }
  const sockaddr_in to = Echo();
  if (::connect(tcp, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(tcp);
    return "(no connection)";
  }
  std::thread sender([&] {
    std::size_t sent = 0;
    while (sent < payload.size()) {
      const ssize_t n = ::send(tcp, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  });
  std::string back;
  back.reserve(payload.size());
  std::vector<char> buffer(1 << 16);
  while (back.size() < payload.size() && std::chrono::steady_clock::now() < deadline && Readable(tcp)) {
    const ssize_t n = ::recv(tcp, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    back.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::shutdown(tcp, SHUT_RDWR);
  sender.join();
  ::close(tcp);
  return back;
}

class ThreeNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces and the queue need root";
    m_net = std::make_unique<CLabNet>("e2e" + std::to_string(::getpid()));
    CLabNet::Enter(m_net->Workstation());
    CLabNet::RunIn(m_net->Host(), [this] { m_echo = std::make_unique<ah_proxy::CEchoHost>(kEchoPort); });
    std::mt19937 random(std::random_device{}());
    m_key.resize(32);
    for (auto& b : m_key) b = static_cast<std::uint8_t>(random());
  }
  void TearDown() override {
    m_proxy.reset();
    m_echo.reset();
    m_net.reset();
  }
  void StartProxy(std::uint32_t algo, unsigned workers = 1, std::int64_t readOnNanoseconds = -1) {
    m_proxy.reset();
    ah_proxy::AhProxyOptions options;
    options.workers = workers;
    if (readOnNanoseconds >= 0) options.readOnNanoseconds = readOnNanoseconds;
    options.address = ah_proxy::kProxy;
    options.hostsInterface = "px1";
    options.algo = algo;
    options.marker = kMarker;
    options.keyOf = [this](std::uint32_t userId) { return userId == kUserId ? m_key : Bytes{}; };
    CLabNet::RunIn(m_net->Proxy(), [&] { m_proxy = std::make_unique<ah_proxy::CAhProxy>(options); });
  }

  // The user of this process's login with the test's key, added to the engine;
  // the session it was given.
  std::uint32_t AddTheUser(CDriverHost& host, CLinuxOs& os) {
    const std::uint32_t session = os.Process(static_cast<std::uint32_t>(::getpid()))->terminalSession;
    DWORD bytes = 0;
    Bytes user = UserBlock(kUserId, ::geteuid(), session, m_key);
    EXPECT_EQ(host.Engine().Control(pktlink::kAddUser, user, bytes), STATUS_SUCCESS);
    return session;
  }

  std::unique_ptr<CLabNet> m_net;
  std::unique_ptr<ah_proxy::CEchoHost> m_echo;
  std::unique_ptr<ah_proxy::CAhProxy> m_proxy;
  Bytes m_key;
};

// Per digest: the user's TCP (full-size segments) and UDP (a 1315-byte packet,
// 1500 once signed) reach the protected host through the proxy, checked with
// the user's key, and the signed replies come back; a tampered reply is dropped;
// another account's traffic never reaches the host; a user the proxy does not
// know is refused, and the refusal becomes an event read through pktlink.
// Stopping the queue leaves no rule behind.
TEST_F(ThreeNamespaces, SignedTrafficReachesTheProtectedHostPerDigest) {
  ProtectTheNetwork(1);
  SetDriverValue("ResetMarker", REG_BINARY, kMarker.data(), 16);
  if (std::getenv("E2E_TRACE")) {
    const DWORD all = 0xFFFFFFFF;
    SetDriverValue("EnableLogging", REG_DWORD, &all, 4);
    SetDriverValue("EnableLogging2", REG_DWORD, &all, 4);
  }

  CRegistryStore store;
  CLinuxOs os;
  {
    CDriverHost host(store, os);
    CPacketQueue queue(host.Engine(), os, 4711);
    const std::uint32_t session = AddTheUser(host, os);
    DWORD bytes = 0;
    // Another account, with a key the proxy does not hold, in the session its
    // process will have: this login's, or its own account's where the login
    // has none (no audit session, no XDG_SESSION_ID).
    const auto ownFallback = static_cast<std::uint32_t>(platform::kUserSessionBase + ::geteuid());
    const std::uint32_t strangerSession =
        session == ownFallback ? static_cast<std::uint32_t>(platform::kUserSessionBase + kNobody) : session;
    Bytes stranger = UserBlock(kStrangerId, kNobody, strangerSession, Bytes(16, 0x77));
    ASSERT_EQ(host.Engine().Control(pktlink::kAddUser, stranger, bytes), STATUS_SUCCESS);

    for (DWORD algo : {1u, 2u, 3u}) {
      SCOPED_TRACE("Algo " + std::to_string(algo));
      SetDriverValue("Algo", REG_DWORD, &algo, 4);
      ASSERT_EQ(ReadRegistry(), 0u);
      StartProxy(algo);

      const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const std::string datagram(1315 - 28, static_cast<char>('a' + algo));
      const auto stats = [&] {
        const SStats s = host.Engine().Stats();
        return "proxy saw " + std::to_string(m_proxy->Seen().size()) + ", replied " +
               std::to_string(m_proxy->Replies().size()) + "; engine classified " + std::to_string(s.classified) +
               ", signed " + std::to_string(s.sig) + ", failed " + std::to_string(s.signFailures);
      };
      ASSERT_TRUE(UdpRoundTrip(udp, datagram) == datagram) << stats() << Trace();
      std::string stream;
      for (int i = 0; i < 6000; ++i) stream += static_cast<char>('A' + (i * 7 + algo) % 26);
      std::uint16_t port = 0;
      ASSERT_TRUE(TcpRoundTrip(stream, &port) == stream) << stats() << Trace();
      // The echo can be back before the proxy has recorded the last segment (it
      // records a packet after forwarding it), and the FIN leaves only after the
      // close. The proxy checks packets in order on one thread: once the FIN is
      // recorded, so is every packet before it.
      ASSERT_TRUE(m_proxy->WaitSeen([&](const auto& seen) {
        return std::any_of(seen.begin(), seen.end(), [&](const ah_proxy::SeenPacket& s) {
          return s.protocol == IPPROTO_TCP && s.sport == port && (s.tcpFlags & 0x01) != 0;
        });
      })) << stats() << Trace();

      const auto seen = m_proxy->Seen();
      std::size_t checked = 0, fullSize = 0;
      for (const auto& s : seen) {
        EXPECT_TRUE(s.accepted) << s.verdict;
        EXPECT_EQ(s.userId, kUserId);
        checked += s.accepted;
        fullSize += s.outerLength == 1500;
      }
      EXPECT_GE(checked, 8u);   // the datagram, the handshake, the segments, the end
      EXPECT_GE(fullSize, 2u);  // the datagram and at least one full TCP segment
      EXPECT_GE(m_proxy->Replies().size(), 4u);
      // Every packet the proxy passed on is counted with the time it held it
      // (from its arrival at the proxy's socket to the end of its send), the
      // benchmarks' split of a round trip: the checked ones and the replies
      // (counted as they are sent, before they are recorded), each a time of
      // its own above zero.
      const std::size_t replied = m_proxy->Replies().size();
      const ah_proxy::SHeld held = m_proxy->Held();
      EXPECT_GE(held.signedPackets, checked);
      EXPECT_GE(held.replies, replied);
      EXPECT_EQ(held.lastSigned.size(), held.signedPackets);
      EXPECT_EQ(held.lastReplies.size(), held.replies);
      EXPECT_TRUE(std::all_of(held.lastSigned.begin(), held.lastSigned.end(), [](std::uint32_t ns) { return ns > 0; }));
      EXPECT_TRUE(std::all_of(held.lastReplies.begin(), held.lastReplies.end(), [](std::uint32_t ns) { return ns > 0; }));
      EXPECT_GE(held.signedNanoseconds, held.signedPackets);
      // Each with its send's own time, within the time it was held.
      ASSERT_EQ(held.lastSignedSends.size(), held.lastSigned.size());
      ASSERT_EQ(held.lastReplySends.size(), held.lastReplies.size());
      for (std::size_t i = 0; i < held.lastSigned.size(); ++i) EXPECT_LE(held.lastSignedSends[i], held.lastSigned[i]);
      for (std::size_t i = 0; i < held.lastReplies.size(); ++i) EXPECT_LE(held.lastReplySends[i], held.lastReplies[i]);
      EXPECT_TRUE(std::any_of(held.lastSignedSends.begin(), held.lastSignedSends.end(), [](std::uint32_t ns) { return ns > 0; }));

      // A tampered reply never reaches the socket: the next datagram's echo is
      // the first thing read.
      m_proxy->TamperNextReply(IPPROTO_UDP);
      const sockaddr_in to = Echo();
      ASSERT_EQ(::sendto(udp, "tampered", 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 8);
      ASSERT_TRUE(m_proxy->WaitReplies([](const auto& replies) {
        return std::any_of(replies.begin(), replies.end(), [](const ah_proxy::SentReply& r) { return r.tampered; });
      }));
      EXPECT_EQ(UdpRoundTrip(udp, "after"), "after") << stats();
      ::close(udp);
    }

    // Another account's datagram and connection, from a process of its own.
    const std::size_t before = m_proxy->Seen().size();
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(release[1]);
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
      const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
      const sockaddr_in to = Echo();
      ::sendto(udp, "stranger", 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(tcp, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      // The sockets stay until the test has seen what became of them.
      char c;
      (void)::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(release[0]);
    ASSERT_TRUE(m_proxy->WaitSeen([&](const auto& seen) {
      return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(),
                         [](const ah_proxy::SeenPacket& s) { return s.protocol == 6 && s.userId == kStrangerId; });
    }));
    ::close(release[1]);
    ::waitpid(child, nullptr, 0);
    const auto seen = m_proxy->Seen();
    // A late packet of the earlier connections (a retransmission, the end of a
    // close) may still arrive from the user's own account and is checked as before.
    for (std::size_t i = before; i < seen.size(); ++i) {
      if (seen[i].userId == kUserId) {
        EXPECT_TRUE(seen[i].accepted) << seen[i].verdict;
        continue;
      }
      EXPECT_FALSE(seen[i].accepted) << "user " << seen[i].userId;
      EXPECT_EQ(seen[i].verdict, "unknown user");
    }
    EXPECT_GE(m_proxy->Resets(), 1u);
    // The refusal, as the service reads it.
    BYTE* events = nullptr;
    DWORD count = 0;
    bool refused = false;
    for (int i = 0; i < 400 && !refused; ++i) {
      ASSERT_EQ(ProxyQueryBuffer(&events, &count), 0u);
      std::size_t at = 0;
      for (DWORD k = 0; k < count; ++k) {
        std::uint32_t userId, verdict, textLength;
        std::memcpy(&userId, events + at + 14, 4);
        std::memcpy(&verdict, events + at + 22, 4);
        std::memcpy(&textLength, events + at + 40, 4);
        refused = refused || (verdict == 2 && userId == kStrangerId);
        at += 52 + textLength;
      }
      if (events) HeapFree(GetProcessHeap(), 0, events);
      events = nullptr;
      if (!refused) ::usleep(50000);
    }
    EXPECT_TRUE(refused);
    for (const auto& [peer, text] : m_echo->Echoed()) EXPECT_NE(text, "stranger");
    EXPECT_NE(FirewallRules().find("KELVO_NDIS_OUT"), std::string::npos);
  }
  EXPECT_EQ(FirewallRules().find("KELVO_NDIS"), std::string::npos) << FirewallRules();
}

// A program that closes its connection first: its FIN and the last ACK leave
// after the socket is closed (no account on them, the socket no longer in
// /proc), and still every segment of the connection reaches the protected host
// signed and checked; the connection ends on both sides without retransmissions
// of an unsigned FIN.
TEST_F(ThreeNamespaces, ClosedConnectionEndsSigned) {
  const DWORD gost = 1;
  ProtectTheNetwork(gost);
  CRegistryStore store;
  CLinuxOs os;
  CDriverHost host(store, os);
  CPacketQueue queue(host.Engine(), os, 4712);
  AddTheUser(host, os);
  StartProxy(gost);

  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = Echo();
  ASSERT_EQ(::connect(tcp, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ASSERT_EQ(::getsockname(tcp, reinterpret_cast<sockaddr*>(&local), &size), 0);
  const std::uint16_t port = ntohs(local.sin_port);
  ASSERT_EQ(::send(tcp, "bye", 3, MSG_NOSIGNAL), 3);
  ASSERT_TRUE(Readable(tcp));
  char back[8];
  ASSERT_EQ(::recv(tcp, back, sizeof back, 0), 3);
  ::close(tcp);

  // The FIN, then the ACK of the protected host's FIN.
  const auto ofConnection = [port](const ah_proxy::SeenPacket& s) { return s.protocol == 6 && s.sport == port; };
  ASSERT_TRUE(m_proxy->WaitSeen([&](const auto& seen) {
    auto fin = std::find_if(seen.begin(), seen.end(),
                            [&](const auto& s) { return ofConnection(s) && (s.tcpFlags & 0x01) && s.accepted; });
    return fin != seen.end() && std::any_of(fin + 1, seen.end(), [&](const auto& s) {
             return ofConnection(s) && s.tcpFlags == 0x10 && s.accepted;
           });
  })) << Trace();
  std::size_t segments = 0, fins = 0;
  for (const auto& s : m_proxy->Seen()) {
    if (!ofConnection(s)) continue;
    ++segments;
    fins += (s.tcpFlags & 0x01) != 0;
    EXPECT_TRUE(s.accepted) << s.verdict;
    EXPECT_EQ(s.userId, kUserId);
  }
  EXPECT_GE(segments, 5u);  // SYN, ACK, data, FIN, last ACK
  EXPECT_EQ(fins, 1u);      // never sent again
}

// The proxy stand-in's reading and working threads wait for packets by looking
// again without sleeping while its packets come close together, and sleep once
// they stop: over a run of echoes they hardly sleep where sleeping ones sleep at
// least once a packet, on the reading threads alone and with workers; the
// workers' senders sleep until their worker hands them something (one reading
// on beside each worker would take a processor several streams need); every
// echo comes back; and once the echoes have stopped they take almost no
// processor.
TEST_F(ThreeNamespaces, StandInReadsOnWhilePacketsComeAndSleepsWhenIdle) {
  const DWORD md5 = 2;
  ProtectTheNetwork(md5);
  CRegistryStore store;
  CLinuxOs os;
  CDriverHost host(store, os);
  CPacketQueue queue(host.Engine(), os, 4714);
  AddTheUser(host, os);
  struct SCase {
    const char* name;
    unsigned workers;
    std::int64_t readOnNanoseconds;  // wide, so that a loaded machine's round trips count as close
    bool readsOn;
  };
  const SCase cases[] = {
      {"reading on, the reading threads working", 1, 50'000'000, true},
      {"reading on, on workers", 4, 50'000'000, true},
      {"always asleep", 1, 0, false},
      {"always asleep, on workers", 4, 0, false},
  };
  constexpr int kEchoes = 200;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartProxy(md5, c.workers, c.readOnNanoseconds);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(UdpRoundTrip(udp, "warm"), "warm");
    const SStandInThreads before = StandInThreads();
    for (int i = 0; i < kEchoes; ++i) {
      const std::string datagram = "echo " + std::to_string(i);
      ASSERT_EQ(UdpRoundTrip(udp, datagram), datagram);
    }
    const SStandInThreads after = StandInThreads();
    const long long sleeps = after.sleeps - before.sleeps;
    ::close(udp);
    if (c.workers > 1)
      EXPECT_GE(after.senderSleeps - before.senderSleeps, kEchoes) << "the senders slept that often";
    else
      EXPECT_EQ(after.senderSleeps, 0) << "no sender without workers";
    if (c.readsOn)
      EXPECT_LT(sleeps, kEchoes / 4) << sleeps << " times asleep";
    else
      EXPECT_GE(sleeps, kEchoes) << sleeps << " times asleep";  // the signed packet's reader and the reply's, each once an echo
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the window
    const SStandInThreads idle = StandInThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(StandInThreads().processorSeconds - idle.processorSeconds, 0.05);
    const auto seen = m_proxy->Seen();
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.accepted; }), kEchoes + 1);
    EXPECT_EQ(m_proxy->Replies().size(), static_cast<std::size_t>(kEchoes + 1));
  }
}

// While its packets come close together (one soon after the one before it,
// either way, or several in one read) the stand-in looks again without
// sleeping, up to the window after the last one; after a lone packet it
// sleeps; a window of 0 always sleeps.
TEST(AhProxyStandIn, ReadsOnOnlyWhilePacketsComeCloseTogether) {
  struct SRead {
    std::int64_t at;  // us
    int packets;
  };
  struct SCase {
    const char* name;
    std::int64_t window;  // us
    std::vector<SRead> reads;
    std::int64_t lookAt;
    bool busy;
  };
  const SCase cases[] = {
      {"nothing read yet", 200, {}, 10, false},
      {"one lone packet, just after", 200, {{1000, 1}}, 1001, false},
      {"a signed packet and its reply 40 us later", 200, {{1000, 1}, {1040, 1}}, 1150, true},
      {"a round trip's packets 150 us apart", 200, {{1000, 1}, {1150, 1}, {1300, 1}}, 1490, true},
      {"the same, once the window has passed", 200, {{1000, 1}, {1150, 1}}, 1350, false},
      {"packets further apart than the window", 200, {{1000, 1}, {1300, 1}, {1600, 1}}, 1601, false},
      {"a read that found several waiting", 200, {{1000, 3}}, 1100, true},
      {"a flow that stopped, then a lone packet", 200, {{1000, 1}, {1020, 1}, {5000, 1}}, 5001, false},
      {"a look that found nothing changes nothing", 200, {{1000, 4}, {1010, 0}}, 1150, true},
      {"a window of 0", 0, {{1000, 4}, {1001, 1}}, 1001, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    ah_proxy::CReadOn readOn(c.window * 1000);
    for (const SRead& r : c.reads) readOn.Read(r.at * 1000, r.packets);
    EXPECT_EQ(readOn.Busy(c.lookAt * 1000), c.busy);
  }
}

// The stand-in's workers: the two ways of a lone bulk flow go to two workers,
// the first ways of several flows each to a worker of its own (one worker
// checking the data of two halves what they move), a reply beside its flow's
// data once no worker is free, and a way keeps its worker until it has been
// quiet, when its place goes to the next new way.
TEST(AhProxyStandIn, PlacesEachWayOfEachFlowOnTheLeastBusyWorker) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  // The keys of flow f's signed way and its replies.
  const auto signedKey = [](std::uint64_t f) { return 2 * f + 10; };
  const auto replyKey = [](std::uint64_t f) { return 2 * f + 11; };
  struct SCase {
    const char* name;
    std::size_t workers;
    std::vector<std::size_t> signedOn, repliesOn;  // by flow, each flow's signed packet then its reply
  };
  const SCase cases[] = {
      {"one flow, four workers", 4, {0}, {1}},
      {"four flows, four workers", 4, {0, 2, 1, 3}, {1, 3, 1, 3}},
      {"two flows, two workers", 2, {0, 1}, {1, 1}},
      {"three flows, one worker", 1, {0, 0, 0}, {0, 0, 0}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    ah_proxy::CFlowPlaces places(c.workers);
    for (std::uint64_t f = 0; f < c.signedOn.size(); ++f) {
      EXPECT_EQ(places.Place(signedKey(f), replyKey(f), false, t0), c.signedOn[f]) << "flow " << f << " signed";
      EXPECT_EQ(places.Place(replyKey(f), signedKey(f), true, t0), c.repliesOn[f]) << "flow " << f << " reply";
    }
    // Seen again, a way stays where it is.
    EXPECT_EQ(places.Place(signedKey(0), replyKey(0), false, t0 + 1s), c.signedOn[0]);
    EXPECT_EQ(places.Place(replyKey(0), signedKey(0), true, t0 + 1s), c.repliesOn[0]);
  }
  // A flow that ended a second ago still has its places (for its last
  // packets), but its workers look free to the next flow, whose two ways
  // are again worked apart (as when a warm-up stream comes before a measured one).
  {
    ah_proxy::CFlowPlaces lingering(2);
    lingering.Place(1, 2, false, t0);
    lingering.Place(2, 1, true, t0);
    const std::size_t data = lingering.Place(3, 4, false, t0 + 1s);
    EXPECT_NE(lingering.Place(4, 3, true, t0 + 1s), data);
  }
  // Once every way but one has been quiet two seconds, a new flow takes a
  // worker that way is not on.
  ah_proxy::CFlowPlaces places(2);
  const std::size_t first = places.Place(1, 2, false, t0);
  places.Place(3, 4, false, t0);
  places.Place(1, 2, false, t0 + 1900ms);
  EXPECT_EQ(places.Place(1, 2, false, t0 + 2600ms), first);
  EXPECT_NE(places.Place(5, 6, false, t0 + 2600ms), first);
}

// Ten megabytes each way on one connection, per digest. The protected host
// hands its interface segments of many packets at once (segmentation offload);
// each reply the proxy signs must still fit the wire, so downloads run as
// uploads do instead of stalling on sends that are too big.
TEST_F(ThreeNamespaces, BulkTransfersRunBothWaysPerDigest) {
  ProtectTheNetwork(1);
  CRegistryStore store;
  CLinuxOs os;
  CDriverHost host(store, os);
  CPacketQueue queue(host.Engine(), os, 4713);
  AddTheUser(host, os);
  std::string payload(10u << 20, '\0');
  std::mt19937 random(7);
  for (auto& c : payload) c = static_cast<char>(random());
  for (DWORD algo : {1u, 2u, 3u}) {
    SCOPED_TRACE("Algo " + std::to_string(algo));
    SetDriverValue("Algo", REG_DWORD, &algo, 4);
    ASSERT_EQ(ReadRegistry(), 0u);
    StartProxy(algo);
    const std::string back = TcpStream(payload);
    EXPECT_EQ(back.size(), payload.size());
    EXPECT_TRUE(back == payload);
    std::size_t biggest = 0;
    for (const auto& r : m_proxy->Replies()) biggest = std::max(biggest, r.innerLength);
    EXPECT_LE(biggest, 1315u);  // 1500 once wrapped
    EXPECT_GE(m_proxy->Replies().size(), payload.size() / 1315);
  }
}


// Four connections at once on four threads (their ports, of one parity as the
// system gives them, pick a queue each, and each queue goes to a thread of its
// own), the proxy stand-in on four threads too: every byte comes back in order,
// and each connection's signed packets reach the proxy in the order they were
// signed (their sequence numbers rise), so no flow was signed on two threads at
// once.
TEST_F(ThreeNamespaces, ParallelConnectionsOnSeveralQueuesStayInOrder) {
  const DWORD md5 = 2;
  ProtectTheNetwork(md5);
  CRegistryStore store;
  CLinuxOs os;
  CDriverHost host(store, os);
  CPacketQueue queue(host.Engine(), os, 4720, 4);
  AddTheUser(host, os);
  StartProxy(md5, 4);  // the proxy's side on as many threads, a flow on each
  constexpr std::uint16_t kFirstPort = 41000;
  std::vector<std::string> payloads(4), back(4);
  std::mt19937 random(11);
  for (auto& p : payloads) {
    p.resize(3u << 20);
    for (auto& c : p) c = static_cast<char>(random());
  }
  std::vector<std::thread> streams;
  std::atomic<int> done{0};
  for (std::size_t i = 0; i < 4; ++i)
    streams.emplace_back([&, i] {
      back[i] = TcpStream(payloads[i], std::chrono::seconds(90), static_cast<std::uint16_t>(kFirstPort + 2 * i));
      ++done;
    });
  // Queues 20 to 23 (the ports' bits 1 to 5), each served by a thread of its
  // own while the four run (looked at until they end).
  std::set<int> mostThreads;
  for (int look = 0; look < 9000 && done < 4; ++look) {
    const std::vector<int> serving = queue.Serving();
    const std::set<int> threads(serving.begin() + 20, serving.begin() + 24);
    if (!threads.contains(-1) && threads.size() > mostThreads.size()) mostThreads = threads;
    ::usleep(10000);
  }
  for (auto& t : streams) t.join();
  EXPECT_EQ(mostThreads, (std::set<int>{0, 1, 2, 3}));
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    EXPECT_EQ(back[i].size(), payloads[i].size());
    EXPECT_TRUE(back[i] == payloads[i]);
  }
  std::map<std::uint16_t, std::uint32_t> lastSequence;
  std::map<std::uint16_t, std::size_t> packets;
  for (const auto& s : m_proxy->Seen()) {
    if (s.protocol != IPPROTO_TCP || s.sport < kFirstPort || s.sport >= kFirstPort + 8) continue;
    EXPECT_TRUE(s.accepted) << s.verdict;
    EXPECT_GT(s.sequence, lastSequence[s.sport]) << "port " << s.sport;
    lastSequence[s.sport] = s.sequence;
    ++packets[s.sport];
  }
  EXPECT_EQ(packets.size(), 4u);
  for (const auto& [port, count] : packets) EXPECT_GE(count, (3u << 20) / 1275) << "port " << port;
  EXPECT_EQ(host.Engine().Stats().signFailures, 0u);
}

}  // namespace
}  // namespace kndis
