// The proxy stand-in over real sockets in the lab's three namespaces, fed
// signed packets made here: it treats them alike whether its reading threads
// work them or its workers and their senders do. And the protected host's
// echo under a flood: it answers everything and keeps a bounded record.
#include "tools/ah-proxy-standin/ah-proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/ah-proxy-standin/lab-net.h"

namespace {

using ah_proxy::Bytes;
using ah_proxy::CAhProxy;
using ah_proxy::CLabNet;

constexpr std::uint32_t kWorkstation = 0x0A4D0102;  // 10.77.1.2
constexpr std::uint32_t kHost = 0x0A4D0202;         // 10.77.2.2
constexpr std::uint16_t kEchoPort = 7311, kOwnPort = 40111;
constexpr std::uint32_t kUser = 17, kStranger = 18, kGost = 1, kMd5 = 2;

void PutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// An inner IPv4 packet from the workstation to the protected host: a UDP
// datagram or a TCP SYN of the same ports.
Bytes Inner(std::uint8_t protocol, const std::string& payload) {
  const std::size_t l4 = protocol == 17 ? 8 : 20;
  Bytes ip(20 + l4 + payload.size(), 0);
  ip[0] = 0x45;
  PutBe16(&ip[2], static_cast<std::uint16_t>(ip.size()));
  PutBe16(&ip[4], 0x1234);
  ip[8] = 64;
  ip[9] = protocol;
  PutBe32(&ip[12], kWorkstation);
  PutBe32(&ip[16], kHost);
  PutBe16(&ip[20], kOwnPort);
  PutBe16(&ip[22], kEchoPort);
  if (protocol == 17) {
    PutBe16(&ip[24], static_cast<std::uint16_t>(8 + payload.size()));
  } else {
    PutBe32(&ip[24], 1000);
    ip[32] = 5 << 4;
    ip[33] = 0x02;  // SYN
    PutBe16(&ip[34], 65535);
  }
  std::memcpy(ip.data() + 20 + l4, payload.data(), payload.size());
  // Checksums left 0: UDP's "none"; the TCP segment is refused unread.
  return ip;
}

// The inner packet wrapped as the workstation's driver wraps it: outer IPv4 to
// the proxy, the authentication header and the user digest, the ICV an MD5
// under `key` (or one byte of it spoiled), or of the digest `algo`.
Bytes Signed(const Bytes& inner, std::uint32_t userId, const Bytes& key, bool spoiled, std::uint32_t sequence,
             std::uint32_t algo = kMd5) {
  constexpr std::size_t kAh = 48, kDigest = 117;
  Bytes p(20 + kAh + inner.size() + kDigest, 0);
  p[0] = 0x45;
  PutBe16(&p[2], static_cast<std::uint16_t>(p.size()));
  PutBe16(&p[4], static_cast<std::uint16_t>(0x4000 + sequence));
  p[8] = 64;
  p[9] = 51;
  PutBe32(&p[12], kWorkstation);
  PutBe32(&p[16], ah_proxy::kProxy);
  std::uint8_t* ah = &p[20];
  ah[0] = 4;
  ah[1] = 10;
  PutBe32(ah + 4, 0x5151);
  PutBe32(ah + 8, sequence);
  ah[13] = 4;
  std::memcpy(ah + kAh, inner.data(), inner.size());
  std::uint8_t* digest = ah + kAh + inner.size();
  digest[0] = 4;
  const std::uint32_t pid = 4242;
  std::memcpy(digest + 1, &pid, 4);
  std::memcpy(digest + 113, &userId, 4);
  // The ICV covers the packet with its mutable fields zeroed and the key in
  // the ICV's place.
  Bytes covered = p;
  covered[1] = covered[6] = covered[7] = covered[8] = covered[10] = covered[11] = 0;
  std::memcpy(&covered[20 + 16], key.data(), key.size());
  std::uint8_t icv[32];
  EXPECT_TRUE(ah_proxy::Icv(algo, {{covered.data(), covered.size()}}, icv));
  std::memcpy(ah + 16, icv, ah_proxy::IcvLength(algo));
  if (spoiled) ah[16] ^= 0x01;
  return p;
}

// What one run of the stand-in made of the same signed packets.
struct SOutcome {
  std::vector<std::string> verdicts;  // in the order seen
  std::uint64_t resets = 0;
  std::vector<std::string> echoed;     // what reached the protected host
  std::vector<bool> repliesReplayed;   // of each reply sent
  std::vector<Bytes> wrappedBack;      // the wrapped replies as the workstation got them
};

class StandInOnItsSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    m_net = std::make_unique<CLabNet>("pxt" + std::to_string(::getpid()));
    CLabNet::Enter(m_net->Workstation());
  }
  void TearDown() override { m_net.reset(); }

  SOutcome Run(unsigned workers) {
    SOutcome outcome;
    std::unique_ptr<ah_proxy::CEchoHost> echo;
    CLabNet::RunIn(m_net->Host(), [&] { echo = std::make_unique<ah_proxy::CEchoHost>(kEchoPort); });
    const Bytes key(32, 0x5A);
    ah_proxy::AhProxyOptions options;
    options.address = ah_proxy::kProxy;
    options.hostsInterface = "px1";
    options.algo = kMd5;
    options.marker.fill(0x77);
    options.workers = workers;
    options.keyOf = [&](std::uint32_t id) { return id == kUser ? key : Bytes{}; };
    std::unique_ptr<CAhProxy> proxy;
    CLabNet::RunIn(m_net->Proxy(), [&] { proxy = std::make_unique<CAhProxy>(options); });
    proxy->ReplayNextReply(IPPROTO_UDP);

    const int wrapped = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_AH);
    const int out = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    EXPECT_GE(wrapped, 0);
    EXPECT_GE(out, 0);
    // One flow's packets (the same addresses and ports): one worker's, in order.
    Bytes malformed = Signed(Inner(17, "long"), kUser, key, false, 5);
    PutBe16(&malformed[20 + 48 + 2], static_cast<std::uint16_t>(20 + 8 + 4 + 2));  // says more than it holds
    const std::vector<Bytes> packets = {
        Signed(Inner(17, "one"), kUser, key, false, 1),     Signed(Inner(17, "spoiled"), kUser, key, true, 2),
        Signed(Inner(6, ""), kUser, key, true, 3),          Signed(Inner(17, "stranger"), kStranger, key, false, 4),
        malformed,                                          Signed(Inner(17, "two"), kUser, key, false, 6),
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ah_proxy::kProxy);
    for (const Bytes& p : packets) {
      EXPECT_EQ(::sendto(out, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(p.size()));
      // The echo of "one" is wrapped before "two" is sent, so the replies come in order.
      if (p == packets[0]) {
        EXPECT_TRUE(proxy->WaitReplies([](const auto& r) { return r.size() >= 2; }));
      }
    }
    EXPECT_TRUE(proxy->WaitSeen([&](const auto& seen) { return seen.size() == packets.size(); }));
    EXPECT_TRUE(proxy->WaitReplies([](const auto& r) { return r.size() == 3; }));
    for (const auto& s : proxy->Seen()) outcome.verdicts.push_back(s.verdict);
    for (const auto& r : proxy->Replies()) outcome.repliesReplayed.push_back(r.replayed);
    outcome.resets = proxy->Resets();
    for (const auto& [peer, bytes] : echo->Echoed()) outcome.echoed.push_back(bytes);
    std::uint8_t buffer[2048];
    pollfd ready{wrapped, POLLIN, 0};
    while (outcome.wrappedBack.size() < 3 && ::poll(&ready, 1, 2000) > 0) {
      const ssize_t n = ::recv(wrapped, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      outcome.wrappedBack.emplace_back(buffer, buffer + n);
    }
    ::close(out);
    ::close(wrapped);
    proxy.reset();
    echo.reset();
    return outcome;
  }

  // One GOST-signed datagram (its ICV's first byte flipped when `flipped`)
  // through a stand-in that digests GOST with `gost`: its verdict, and the
  // wrapped echo as the workstation got it (empty when none came).
  std::pair<std::string, Bytes> RunGost(const ah_proxy::AhProxyOptions::GostDigest& gost, bool flipped) {
    std::unique_ptr<ah_proxy::CEchoHost> echo;
    CLabNet::RunIn(m_net->Host(), [&] { echo = std::make_unique<ah_proxy::CEchoHost>(kEchoPort); });
    ah_proxy::AhProxyOptions options;
    options.address = ah_proxy::kProxy;
    options.hostsInterface = "px1";
    options.algo = kGost;
    options.gost = gost;
    options.keyOf = [&](std::uint32_t id) { return id == kUser ? m_key : Bytes{}; };
    std::unique_ptr<CAhProxy> proxy;
    CLabNet::RunIn(m_net->Proxy(), [&] { proxy = std::make_unique<CAhProxy>(options); });
    const int wrapped = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_AH);
    const int out = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    EXPECT_GE(wrapped, 0);
    EXPECT_GE(out, 0);
    Bytes p = Signed(Inner(17, "one"), kUser, m_key, false, 1, kGost);
    if (flipped) p[20 + 16] ^= 0x01;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ah_proxy::kProxy);
    EXPECT_EQ(::sendto(out, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(p.size()));
    EXPECT_TRUE(proxy->WaitSeen([](const auto& seen) { return !seen.empty(); }));
    const std::string verdict = proxy->Seen().empty() ? "" : proxy->Seen()[0].verdict;
    Bytes back;
    std::uint8_t buffer[2048];
    pollfd ready{wrapped, POLLIN, 0};
    if (verdict == "checked" && ::poll(&ready, 1, 2000) > 0) {
      const ssize_t n = ::recv(wrapped, buffer, sizeof buffer, 0);
      if (n > 0) back.assign(buffer, buffer + n);
    }
    ::close(out);
    ::close(wrapped);
    proxy.reset();
    echo.reset();
    return {verdict, back};
  }

  // The provider's ICV of a wrapped reply: its mutable fields zeroed and the
  // key in the ICV's place, as the workstation's driver checks it.
  Bytes ProvidersIcv(const Bytes& reply) const {
    Bytes covered = reply;
    covered[1] = covered[6] = covered[7] = covered[8] = covered[10] = covered[11] = 0;
    std::memcpy(&covered[20 + 16], m_key.data(), 32);
    std::uint8_t icv[32];
    EXPECT_TRUE(ah_proxy::Icv(kGost, {{covered.data(), covered.size()}}, icv));
    return Bytes(icv, icv + 32);
  }

  const Bytes m_key = Bytes(32, 0x5A);
  std::unique_ptr<CLabNet> m_net;
};

// Checked, refused (a marker reset for TCP alone), unknown and malformed
// packets of one flow are recorded in the order they came, what was checked
// reaches the protected host, and its echoes go back wrapped, one twice when
// asked, byte for byte: the same on the reading threads as on workers.
TEST_F(StandInOnItsSockets, WorksAPacketAlikeOnTheReadingThreadsAndOnWorkers) {
  const std::vector<std::string> verdicts = {"checked",      "bad ICV",   "bad ICV",
                                             "unknown user", "malformed", "checked"};
  for (const unsigned workers : {1u, 4u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    const SOutcome o = Run(workers);
    EXPECT_EQ(o.verdicts, verdicts);
    EXPECT_EQ(o.resets, 1u);
    EXPECT_EQ(o.echoed, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(o.repliesReplayed, (std::vector<bool>{false, true, false}));
    ASSERT_EQ(o.wrappedBack.size(), 3u);
    EXPECT_EQ(o.wrappedBack[0], o.wrappedBack[1]);
    EXPECT_NE(o.wrappedBack[1], o.wrappedBack[2]);
    for (const Bytes& w : o.wrappedBack) {
      ASSERT_GE(w.size(), 20u + 48u + 20u + 8u);
      EXPECT_EQ(w[9], 51);
      const std::uint8_t* payload = w.data() + 20 + 48 + 20 + 8;
      const std::string text(reinterpret_cast<const char*>(payload), 3);
      EXPECT_TRUE(text == "one" || text == "two") << text;
    }
  }
}

// A GOST digest given to the stand-in is the one it checks the signed packets
// and signs the replies with: through the provider's own it checks and signs
// as without one; through one that differs (the provider's with its first byte
// flipped) it refuses what the provider's signed, takes what that one signed,
// and signs the echo so that only that one checks it.
TEST_F(StandInOnItsSockets, ChecksAndSignsGostWithTheDigestItIsGiven) {
  int calls = 0;
  const auto providers = [&](std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts,
                             std::uint8_t out[32]) {
    ++calls;
    EXPECT_TRUE(ah_proxy::Icv(kGost, parts, out));
  };
  const auto flipping = [](std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts,
                           std::uint8_t out[32]) {
    EXPECT_TRUE(ah_proxy::Icv(kGost, parts, out));
    out[0] ^= 0x01;
  };
  const auto icvOf = [](const Bytes& reply) { return Bytes(reply.begin() + 20 + 16, reply.begin() + 20 + 48); };
  constexpr std::size_t kEchoed = 20 + 48 + 20 + 8;

  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "the provider's, given" : "none given");
    calls = 0;
    const auto [verdict, back] = RunGost(given ? ah_proxy::AhProxyOptions::GostDigest(providers) : nullptr, false);
    EXPECT_EQ(verdict, "checked");
    ASSERT_GE(back.size(), kEchoed + 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data() + kEchoed), 3), "one");
    EXPECT_EQ(icvOf(back), ProvidersIcv(back));
    EXPECT_EQ(calls, given ? 2 : 0);  // the check and the echo's signing
  }

  EXPECT_EQ(RunGost(flipping, false).first, "bad ICV");
  const auto [verdict, back] = RunGost(flipping, true);
  EXPECT_EQ(verdict, "checked");
  ASSERT_GE(back.size(), kEchoed + 3);
  Bytes expected = ProvidersIcv(back);
  expected[0] ^= 0x01;
  EXPECT_EQ(icvOf(back), expected);
}

// A flood of datagrams past what the echo host keeps: every one is still
// echoed, and its record holds the first kEchoedKept, in order.
TEST_F(StandInOnItsSockets, EchoHostEchoesAFloodAndKeepsABoundedRecord) {
  constexpr std::size_t kSent = ah_proxy::kEchoedKept + 500;
  std::size_t answered = 0;
  std::vector<std::pair<std::uint32_t, std::string>> echoed;
  CLabNet::RunIn(m_net->Host(), [&] {
    ah_proxy::CEchoHost echo(kEchoPort);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kEchoPort);
    to.sin_addr.s_addr = htonl(kHost);
    ASSERT_EQ(::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    char back[64];
    for (std::size_t i = 0; i < kSent; ++i) {
      const std::string text = "n=" + std::to_string(i);
      ASSERT_EQ(::send(udp, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
      pollfd ready{udp, POLLIN, 0};
      if (::poll(&ready, 1, 2000) != 1) break;
      const ssize_t n = ::recv(udp, back, sizeof back, 0);
      answered += n > 0 && std::string(back, static_cast<std::size_t>(n)) == text;
    }
    ::close(udp);
    echoed = echo.Echoed();
  });
  EXPECT_EQ(answered, kSent);
  ASSERT_EQ(echoed.size(), ah_proxy::kEchoedKept);
  EXPECT_EQ(echoed.front().first, kHost);
  EXPECT_EQ(echoed.front().second, "n=0");
  EXPECT_EQ(echoed.back().second, "n=" + std::to_string(ah_proxy::kEchoedKept - 1));
}

}  // namespace
