#include "drivers/KelvoNdisDriver/host/packet-queue.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <cstdlib>
#include <cstring>

#include "drivers/KelvoNdisDriver/engine/digest.h"
#include "drivers/KelvoNdisDriver/host/host.h"
#include "pktlink/pktlink-records.h"
#include "platform/base/system.h"
#include "drivers/KelvoNdisDriver/host/testing/host-tests.h"
#include "platform/registry/registry.h"

namespace kndis {
namespace {

constexpr std::uint32_t kProxy = 0xC0A80101;  // 192.168.1.1

using testing::FirewallRules;
using testing::NetworkRecord;
using testing::SetDriverDword;
using testing::SetDriverValue;
using testing::UserRecord;

// The workstation's view of the namespace: the proxy's address on the loopback
// device stands for the proxy's machine, not for one of ours.
class CWorkstationOs : public CLinuxOs {
 public:
  std::vector<std::uint32_t> LocalAddresses() override { return {0xC0A8010A}; }
};

// The engine a queue serves, over the driver's service key and `Os`, its clock
// standing still.
template <class Os = CWorkstationOs>
struct SQueueEngine {
  CRegistryStore store;
  Os os;
  CEngine engine{store, os, [] { return 133000000000000000ull; }, platform::MachineRoot()};
};

const Bytes kUserKey(16, 0x5C);

// A network namespace of this process's own whose loopback device stands for
// both the route to the protected network 10.0.0.0/8 (MD5) and its proxy; the
// route's MTU is `routeMtu`, or the device's own without one.
void ProtectTheLoopback(std::optional<int> routeMtu = 1400) {
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
  std::string route = "ip route add 10.0.0.0/8 dev lo src 192.168.1.10";
  if (routeMtu) route += " mtu " + std::to_string(*routeMtu);
  for (const std::string& command : {std::string("ip link set lo up"), std::string("ip addr add 192.168.1.10/32 dev lo"),
                                     std::string("ip addr add 192.168.1.1/32 dev lo"), route})
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes network = NetworkRecord(0x0A000000, 0xFF000000, kProxy);
  SetDriverValue("ProtectedNetworks", REG_BINARY, network.data(), 16);
  SetDriverDword("ProtectedNetworksCount", 1);
  SetDriverDword("Algo", 2);
}

// In a network namespace of its own: a datagram of an authenticated account to
// a protected network leaves wrapped, signed with MD5 over the outer packet
// (key in the ICV field), to the proxy, where a raw protocol-51 socket gets it;
// closing the queue leaves no rule behind.
TEST(PacketQueue, SignsWhatLeavesForAProtectedNetwork) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace and the queue need root";
  // The route keeps the device's MTU: full-size packets leave signed as 1500.
  ASSERT_NO_FATAL_FAILURE(ProtectTheLoopback(std::nullopt));
  SetDriverDword("Options", kOptDefault);

  SQueueEngine<> on;
  auto& [store, os, engine] = on;
  const std::uint32_t session = os.Process(static_cast<std::uint32_t>(::getpid()))->terminalSession;
  const std::uint32_t userId = 31;
  Bytes user = UserRecord(userId, ::geteuid(), session, kProxy, kUserKey);
  DWORD bytes = 0;
  ASSERT_EQ(engine.Control(pktlink::kAddUser, user, bytes), STATUS_SUCCESS);

  const int proxy = ::socket(AF_INET, SOCK_RAW, IPPROTO_AH);
  ASSERT_GE(proxy, 0);
  {
    CPacketQueue queue(engine, os, 4711);
    const std::string rules = FirewallRules();
    EXPECT_NE(rules.find("-A KELVO_NDIS_OUT -d 10.0.0.0/8 -j NFQUEUE --queue-num 4711"), std::string::npos) << rules;
    // The clamp comes before the queue: a signed SYN meets no later rule of the network.
    EXPECT_LT(rules.find("-A KELVO_NDIS_OUT -d 10.0.0.0/8 -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --set-mss 1275"),
              rules.find("-A KELVO_NDIS_OUT -d 10.0.0.0/8 -j NFQUEUE --queue-num 4711"))
        << rules;
    EXPECT_NE(rules.find("-A KELVO_NDIS_OUT -d 10.0.0.0/8 -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --set-mss 1275"),
              std::string::npos)
        << rules;
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5000);
    to.sin_addr.s_addr = htonl(0x0A020304);
    ASSERT_EQ(::sendto(udp, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);

    pollfd p{proxy, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no signed packet reached the proxy; classified " << engine.Stats().classified << " signed " << engine.Stats().sig << " failed " << engine.Stats().signFailures;
    std::uint8_t packet[2048];
    const ssize_t n = ::recv(proxy, packet, sizeof packet, 0);
    ASSERT_EQ(n, 20 + 48 + 28 + 5 + 117);
    EXPECT_EQ(packet[9], 51);
    EXPECT_EQ(Bytes(packet + 12, packet + 20), (Bytes{192, 168, 1, 10, 192, 168, 1, 1}));
    const std::uint8_t* ah = packet + 20;
    EXPECT_EQ(ah[0], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ah + 48 + 28), 5), "hello");
    std::uint32_t trailerUser;
    std::memcpy(&trailerUser, ah + 48 + 33 + 113, 4);
    EXPECT_EQ(trailerUser, userId);
    // The ICV as the proxy computes it.
    Bytes input(packet, packet + n);
    input[1] = input[6] = input[7] = input[8] = input[10] = input[11] = 0;
    std::memset(input.data() + 36, 0, 32);
    std::memset(input.data() + 36, 0x5C, 16);
    unsigned char md[16];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), md, &length, EVP_md5(), nullptr);
    EXPECT_EQ(Bytes(ah + 16, ah + 32), Bytes(md, md + 16));

    // Full-size packets per digest: 1315 bytes of IP packet leave as 1500.
    for (DWORD algo : {1u, 2u, 3u}) {
      SCOPED_TRACE(algo);
      SetDriverValue("Algo", REG_DWORD, &algo, 4);
      Bytes none;
      ASSERT_EQ(engine.Control(pktlink::kReadRegistry, none, bytes), STATUS_SUCCESS);
      const std::string payload(1315 - 28, static_cast<char>('a' + algo));
      ASSERT_EQ(::sendto(udp, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(payload.size()));
      ASSERT_EQ(::poll(&p, 1, 10000), 1);
      const ssize_t full = ::recv(proxy, packet, sizeof packet, 0);
      ASSERT_EQ(full, 1500);
      Bytes in(packet, packet + full);
      in[1] = in[6] = in[7] = in[8] = in[10] = in[11] = 0;
      std::memset(in.data() + 36, 0, 32);
      std::memset(in.data() + 36, 0x5C, 16);
      std::uint8_t expected[32];
      const std::span<const std::uint8_t> parts[] = {{in.data(), in.size()}};
      ASSERT_TRUE(ComputeIcv(algo, parts, expected));
      EXPECT_EQ(Bytes(ah + 16, ah + 48), Bytes(expected, expected + 32));
    }
    // A datagram one byte too big once signed is dropped ("Packet too big"),
    // and its sender hears of it as from a router: "fragmentation needed" with
    // the size that fits, so the socket's path MTU falls to 1315 and a datagram
    // of that size fails with EMSGSIZE at once.
    {
      const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
      const int discover = IP_PMTUDISC_DO;
      ASSERT_EQ(::setsockopt(sender, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof discover), 0);
      ASSERT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
      const std::string big(1316 - 28, 'B');
      ASSERT_EQ(::send(sender, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
      EXPECT_EQ(::poll(&p, 1, 300), 0) << "the datagram too big left signed";
      ssize_t again = 0;
      for (int i = 0; i < 100; ++i) {
        again = ::send(sender, big.data(), big.size(), 0);
        if (again < 0) break;
        ::usleep(10000);
      }
      EXPECT_LT(again, 0);
      EXPECT_EQ(errno, EMSGSIZE);
      int mtu = 0;
      socklen_t mtuLength = sizeof mtu;
      ASSERT_EQ(::getsockopt(sender, IPPROTO_IP, IP_MTU, &mtu, &mtuLength), 0);
      EXPECT_EQ(mtu, 1315);
      // What fits still goes, signed (once the error the answer left on the
      // socket is taken).
      int pending = 0;
      socklen_t pendingLength = sizeof pending;
      ::getsockopt(sender, SOL_SOCKET, SO_ERROR, &pending, &pendingLength);
      const std::string fits(1315 - 28, 'F');
      ASSERT_EQ(::send(sender, fits.data(), fits.size(), 0), static_cast<ssize_t>(fits.size())) << std::strerror(errno);
      ASSERT_EQ(::poll(&p, 1, 10000), 1);
      EXPECT_EQ(::recv(proxy, packet, sizeof packet, 0), 1500);
      ::close(sender);
    }
    // A re-read with other networks remakes the rules.
    Bytes two = NetworkRecord(0x0A000000, 0xFF000000, kProxy);
    const Bytes other = NetworkRecord(0xAC100000, 0xFFFF0000, kProxy);
    two.insert(two.end(), other.begin(), other.end());
    SetDriverValue("ProtectedNetworks", REG_BINARY, two.data(), 32);
    SetDriverDword("ProtectedNetworksCount", 2);
    SetDriverDword("Algo", 2);
    Bytes none;
    ASSERT_EQ(engine.Control(pktlink::kReadRegistry, none, bytes), STATUS_SUCCESS);
    EXPECT_NE(FirewallRules().find("-A KELVO_NDIS_OUT -d 172.16.0.0/16 -j NFQUEUE --queue-num 4711"), std::string::npos);
    EXPECT_NE(FirewallRules().find("-A KELVO_NDIS_OUT -d 10.0.0.0/8 -j NFQUEUE --queue-num 4711"), std::string::npos);

    // The proxy's signed reply is checked and unwrapped before the socket sees
    // it; a reply with a changed byte never arrives.
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &localLength);
    const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    ASSERT_GE(raw, 0);
    auto reply = [&](const std::string& text, bool tamper) {
      const std::size_t inner = 28 + text.size(), total = 20 + 48 + inner + 117;
      Bytes r(total, 0);
      r[0] = 0x45;
      r[2] = static_cast<std::uint8_t>(total >> 8);
      r[3] = static_cast<std::uint8_t>(total);
      r[4] = 0x77;
      r[9] = 51;
      const std::uint8_t addresses[] = {192, 168, 1, 1, 192, 168, 1, 10};
      std::memcpy(r.data() + 12, addresses, 8);
      std::uint8_t* a = r.data() + 20;
      a[0] = 4;
      a[1] = 10;
      a[7] = 1;
      a[13] = 4;
      std::uint8_t* in = a + 48;
      in[0] = 0x45;
      in[2] = static_cast<std::uint8_t>(inner >> 8);
      in[3] = static_cast<std::uint8_t>(inner);
      in[8] = 64;
      in[9] = 17;
      const std::uint8_t innerAddresses[] = {10, 2, 3, 4, 192, 168, 1, 10};
      std::memcpy(in + 12, innerAddresses, 8);
      in[20] = 0x13;
      in[21] = 0x88;  // from port 5000
      std::memcpy(in + 22, &local.sin_port, 2);
      in[24] = static_cast<std::uint8_t>((8 + text.size()) >> 8);
      in[25] = static_cast<std::uint8_t>(8 + text.size());
      std::memcpy(in + 28, text.data(), text.size());
      std::uint8_t* trailer = in + inner;
      trailer[0] = 4;
      std::memcpy(trailer + 1, &userId, 4);  // the proxy names the user here
      std::memset(a + 16, 0x5C, 16);
      EVP_Digest(r.data(), r.size(), md, &length, EVP_md5(), nullptr);
      std::memset(a + 16, 0, 32);
      std::memcpy(a + 16, md, 16);
      r[8] = 64;
      // The inner header's checksum is recomputed when it is restored.
      if (tamper) in[30] ^= 0x20;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(0xC0A8010A);
      return ::sendto(raw, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
             static_cast<ssize_t>(r.size());
    };
    ASSERT_TRUE(reply("tampered", true));
    ASSERT_TRUE(reply("world", false));
    char got[64];
    pollfd q{udp, POLLIN, 0};
    ASSERT_EQ(::poll(&q, 1, 10000), 1) << "no reply arrived; classified " << engine.Stats().classified;
    const ssize_t m = ::recv(udp, got, sizeof got, 0);
    // The tampered one was sent first: the first to arrive is the sound one.
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(std::max<ssize_t>(m, 0))), "world");
    ::close(raw);
    ::close(udp);
  }
  ::close(proxy);
  EXPECT_EQ(FirewallRules().find("KELVO_NDIS"), std::string::npos);
}


// The verdicts of one read as the kernel gets them: runs of packets going on
// unchanged with one verdict share a batch verdict up to the run's last id; a
// replaced packet gets its own verdict with its payload in its place, so no
// batch ever covers it; messages are aligned one after the other.
// A serving thread looks on without sleeping only while packets come close
// together; after a lone packet (a round trip's: the next one comes back long
// after) it sleeps at once, so that the reader its verdict woke gets the
// processor. Times in microseconds; the window is 50.
TEST(PacketQueue, ReadsLookOnOnlyWhilePacketsComeCloseTogether) {
  struct SRead {
    std::int64_t at;
    int packets;
  };
  struct SCase {
    const char* name;
    std::vector<SRead> reads;
    std::int64_t lookAt;
    bool busy;
  };
  const SCase cases[] = {
      {"nothing read yet", {}, 10, false},
      {"one lone packet, just after", {{1000, 1}}, 1001, false},
      {"lone packets of a round trip 120 us apart", {{1000, 1}, {1120, 1}, {1240, 1}}, 1241, false},
      {"a read that found several waiting", {{1000, 3}}, 1020, true},
      {"the same, once the window has passed", {{1000, 3}}, 1050, false},
      {"packets 20 us apart", {{1000, 1}, {1020, 1}, {1040, 1}}, 1060, true},
      {"a flow that stopped, then a lone packet", {{1000, 1}, {1020, 1}, {5000, 1}}, 5001, false},
      {"a look that found nothing changes nothing", {{1000, 4}, {1010, 0}}, 1040, true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CReadPace pace(50'000);
    for (const SRead& r : c.reads) pace.Read(r.at * 1000, r.packets);
    EXPECT_EQ(pace.Busy(c.lookAt * 1000), c.busy);
  }
}

TEST(PacketQueue, VerdictsOfAReadKeepThePacketsOrder) {
  struct SMessage {
    int type;  // NFQNL_MSG_VERDICT or NFQNL_MSG_VERDICT_BATCH
    std::uint32_t verdict, id;
    std::string payload;
    bool operator==(const SMessage&) const = default;
  };
  struct SStep {
    char what;  // 'a' accept, 'd' drop, 'r' replace with `payload`
    std::uint32_t id;
    std::string payload;
  };
  constexpr int V = NFQNL_MSG_VERDICT, B = NFQNL_MSG_VERDICT_BATCH;
  struct SCase {
    const char* name;
    std::vector<SStep> steps;
    std::vector<SMessage> expected;
  };
  const SCase cases[] = {
      {"a replaced packet between accepted ones",
       {{'a', 1, ""}, {'a', 2, ""}, {'r', 3, "abc"}, {'a', 4, ""}, {'a', 5, ""}},
       {{B, NF_ACCEPT, 2, ""}, {V, NF_ACCEPT, 3, "abc"}, {B, NF_ACCEPT, 5, ""}}},
      {"drops then accepts", {{'d', 5, ""}, {'d', 6, ""}, {'a', 7, ""}, {'a', 8, ""}},
       {{B, NF_DROP, 6, ""}, {B, NF_ACCEPT, 8, ""}}},
      {"replaced packets one after the other", {{'r', 9, "12345"}, {'r', 10, "x"}},
       {{V, NF_ACCEPT, 9, "12345"}, {V, NF_ACCEPT, 10, "x"}}},
      {"alternating verdicts", {{'a', 1, ""}, {'d', 2, ""}, {'a', 3, ""}},
       {{V, NF_ACCEPT, 1, ""}, {V, NF_DROP, 2, ""}, {V, NF_ACCEPT, 3, ""}}},
      {"a drop between replaced packets", {{'r', 1, "p"}, {'d', 2, ""}, {'r', 3, "q"}},
       {{V, NF_ACCEPT, 1, "p"}, {V, NF_DROP, 2, ""}, {V, NF_ACCEPT, 3, "q"}}},
      {"nothing", {}, {}},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    const SCase& c = cases[row];
    SCOPED_TRACE(std::to_string(row) + ": " + c.name);
    CVerdictBatch batch(4711);
    // A batch is reused after Clear: nothing of the read before remains.
    batch.Accept(99);
    batch.Accept(100, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("old"), 3));
    (void)batch.Messages();
    batch.Clear();
    for (const SStep& s : c.steps) {
      if (s.what == 'a') batch.Accept(s.id);
      if (s.what == 'd') batch.Drop(s.id);
      if (s.what == 'r')
        batch.Accept(s.id, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.payload.data()),
                                                         s.payload.size()));
    }
    EXPECT_EQ(batch.Empty(), c.steps.empty());
    const auto bytes = batch.Messages();
    std::vector<SMessage> got;
    for (std::size_t at = 0; at < bytes.size();) {
      ASSERT_EQ(at % 4, 0u);
      ASSERT_GE(bytes.size() - at, sizeof(nlmsghdr) + sizeof(nfgenmsg));
      nlmsghdr header;
      std::memcpy(&header, bytes.data() + at, sizeof header);
      ASSERT_LE(at + header.nlmsg_len, bytes.size());
      EXPECT_EQ(header.nlmsg_type >> 8, NFNL_SUBSYS_QUEUE);
      EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST);
      nfgenmsg queue;
      std::memcpy(&queue, bytes.data() + at + sizeof header, sizeof queue);
      EXPECT_EQ(ntohs(queue.res_id), 4711);
      SMessage m{header.nlmsg_type & 0xFF, 0, 0, ""};
      for (std::size_t a = at + sizeof header + sizeof queue; a + sizeof(nlattr) <= at + header.nlmsg_len;) {
        nlattr attribute;
        std::memcpy(&attribute, bytes.data() + a, sizeof attribute);
        ASSERT_GE(attribute.nla_len, sizeof attribute);
        const std::uint8_t* value = bytes.data() + a + sizeof attribute;
        if (attribute.nla_type == NFQA_VERDICT_HDR) {
          nfqnl_msg_verdict_hdr v;
          std::memcpy(&v, value, sizeof v);
          m.verdict = ntohl(v.verdict);
          m.id = ntohl(v.id);
        } else if (attribute.nla_type == NFQA_PAYLOAD) {
          m.payload.assign(reinterpret_cast<const char*>(value), attribute.nla_len - sizeof attribute);
        }
        a += NLMSG_ALIGN(attribute.nla_len);
      }
      got.push_back(m);
      at += NLMSG_ALIGN(header.nlmsg_len);
    }
    EXPECT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < std::min(got.size(), c.expected.size()); ++i) {
      EXPECT_EQ(got[i].type, c.expected[i].type) << "message " << i;
      EXPECT_EQ(got[i].verdict, c.expected[i].verdict) << "message " << i;
      EXPECT_EQ(got[i].id, c.expected[i].id) << "message " << i;
      EXPECT_EQ(got[i].payload, c.expected[i].payload) << "message " << i;
    }
  }
  // One accepted packet, byte for byte: header (length, type queue/verdict,
  // request), the queue's number, the verdict attribute.
  CVerdictBatch one(4711);
  one.Accept(7);
  const auto bytes = one.Messages();
  const Bytes expected{0x20, 0, 0, 0, 0x01, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0x12, 0x67, 0x0C, 0, 0x02, 0, 0, 0, 0, 1, 0, 0, 0, 7};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
}

// The packets each queue of the namespace was given so far (its last packet id),
// by queue number.
std::map<unsigned, unsigned long long> QueuedPackets() {
  std::map<unsigned, unsigned long long> queued;
  std::ifstream in("/proc/self/net/netfilter/nfnetlink_queue");
  std::string line;
  while (std::getline(in, line)) {
    unsigned number = 0;
    unsigned long long portid, total, mode, range, dropped, userDropped, sequence;
    if (std::sscanf(line.c_str(), "%u %llu %llu %llu %llu %llu %llu %llu", &number, &portid, &total, &mode, &range,
                    &dropped, &userDropped, &sequence) == 8)
      queued[number] = sequence;
  }
  return queued;
}

// The packets of one read look for address notices once between them, not a
// system call each: a burst of datagrams, read several at a time, looks fewer
// times than it has packets, every one of them signed all the same.
TEST(PacketQueue, PacketsOfOneReadLookForAddressNoticesOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace and the queue need root";
  ASSERT_NO_FATAL_FAILURE(ProtectTheLoopback());
  SetDriverDword("Options", kOptDefault);
  // The system's own addresses: the notices are looked for for real.
  SQueueEngine<CLinuxOs> on;
  auto& [store, os, engine] = on;
  const std::uint32_t session = os.Process(static_cast<std::uint32_t>(::getpid()))->terminalSession;
  Bytes user = UserRecord(31, ::geteuid(), session, kProxy, kUserKey);
  DWORD bytes = 0;
  ASSERT_EQ(engine.Control(pktlink::kAddUser, user, bytes), STATUS_SUCCESS);
  EXPECT_FALSE(os.LocalAddresses().empty());  // read once before
  const std::uint64_t looks = os.NoticeLooks(), signedBefore = engine.Stats().sig;
  constexpr std::uint64_t kBurst = 300;
  {
    CPacketQueue queue(engine, os, 4730);
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5000);
    to.sin_addr.s_addr = htonl(0x0A020304);
    for (std::uint64_t i = 0; i < kBurst; ++i)
      ASSERT_EQ(::sendto(udp, "burst", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    ::close(udp);
    for (int wait = 0; wait < 1000 && engine.Stats().sig - signedBefore < kBurst; ++wait) ::usleep(10000);
  }
  ASSERT_EQ(engine.Stats().sig - signedBefore, kBurst);
  const std::uint64_t looked = os.NoticeLooks() - looks;
  EXPECT_GE(looked, 1u);
  EXPECT_LT(looked, kBurst);
}

// Four threads, so 32 queues: each TCP or UDP flow is served by the queue its
// workstation-side port picks (bits 1 to 5: connections get ports of one
// parity), both ways (the source port leaving, the destination port of the
// packet inside a signed reply, or of a reset, coming in), so a flow's packets
// stay in order on one thread; fragments and other protocols go to the first
// queue, which also keeps the one rule a single queue has.
TEST(PacketQueue, FlowsSpreadOverTheQueuesByTheirPort) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace and the queue need root";
  ASSERT_NO_FATAL_FAILURE(ProtectTheLoopback());
  SQueueEngine<> on;
  auto& [store, os, engine] = on;
  CPacketQueue queue(engine, os, 4720, 4);
  ASSERT_EQ(CPacketQueue::QueuesFor(4), 32u);
  EXPECT_NE(FirewallRules().find("-A KELVO_NDIS_OUT -d 10.0.0.0/8 -j NFQUEUE --queue-num 4720"), std::string::npos)
      << FirewallRules();

  const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
  ASSERT_GE(raw, 0);
  // An IPv4 packet from the proxy to this computer: `protocol`, and what follows
  // the header.
  const auto packet = [](bool out, std::uint8_t protocol, const Bytes& body, std::uint16_t fragment = 0) {
    Bytes ip(20 + body.size(), 0);
    ip[0] = 0x45;
    ip[2] = static_cast<std::uint8_t>(ip.size() >> 8);
    ip[3] = static_cast<std::uint8_t>(ip.size());
    ip[6] = static_cast<std::uint8_t>(fragment >> 8);
    ip[7] = static_cast<std::uint8_t>(fragment);
    ip[8] = 64;
    ip[9] = protocol;
    const std::uint8_t in[] = {192, 168, 1, 1, 192, 168, 1, 10}, leaving[] = {192, 168, 1, 10, 10, 2, 3, 4};
    std::memcpy(ip.data() + 12, out ? leaving : in, 8);
    std::copy(body.begin(), body.end(), ip.begin() + 20);
    return ip;
  };
  const auto fromProxy = [&](std::uint8_t protocol, const Bytes& body) { return packet(false, protocol, body); };
  // A signed reply: 48 bytes of header, then the inner packet from a protected
  // host, `protocol` to port `port` here.
  const auto signedReply = [&](std::uint8_t protocol, std::uint16_t port, std::uint16_t innerFragment = 0) {
    Bytes body(48 + 20 + 20, 0);
    body[0] = 4;
    std::uint8_t* inner = body.data() + 48;
    inner[0] = 0x45;
    inner[3] = 40;
    inner[6] = static_cast<std::uint8_t>(innerFragment >> 8);
    inner[7] = static_cast<std::uint8_t>(innerFragment);
    inner[9] = protocol;
    const std::uint8_t addresses[] = {10, 2, 3, 4, 192, 168, 1, 10};
    std::memcpy(inner + 12, addresses, 8);
    inner[20] = 0x1F, inner[21] = 0x90;  // from port 8080
    inner[22] = static_cast<std::uint8_t>(port >> 8);
    inner[23] = static_cast<std::uint8_t>(port);
    return fromProxy(51, body);
  };
  const auto reset = [&](std::uint16_t port) {
    Bytes tcp(20, 0);
    tcp[0] = 0x1F, tcp[1] = 0x90;
    tcp[2] = static_cast<std::uint8_t>(port >> 8);
    tcp[3] = static_cast<std::uint8_t>(port);
    tcp[12] = 0x50;
    tcp[13] = 0x04;
    return fromProxy(6, tcp);
  };
  // A datagram of `bytes` from local port `port` to the protected network (more
  // than the route's 1400 bytes leaves in fragments).
  const auto datagram = [](int type, std::uint16_t port, std::size_t bytes) {
    const int s = ::socket(AF_INET, type, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(port);
    from.sin_addr.s_addr = htonl(0xC0A8010A);
    const int dont = IP_PMTUDISC_DONT;
    ::setsockopt(s, IPPROTO_IP, IP_MTU_DISCOVER, &dont, sizeof dont);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5000);
    to.sin_addr.s_addr = htonl(0x0A020304);
    if (type == SOCK_DGRAM) {
      const std::string payload(bytes, 'd');
      ::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
      const int flags = ::fcntl(s, F_GETFL);
      ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);  // the SYN
    }
    return s;
  };
  struct SCase {
    const char* name;
    std::function<int()> send;  // a socket to close afterwards, or -1
    unsigned queue;             // the one queue that gets the packets
    unsigned long long packets;
  };
  const auto inject = [&](Bytes ip) {
    return [&, ip] {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      std::memcpy(&to.sin_addr.s_addr, ip.data() + 16, 4);
      EXPECT_EQ(::sendto(raw, ip.data(), ip.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(ip.size()));
      return -1;
    };
  };
  // The first fragment of a UDP datagram from port 40002 (more fragments follow).
  Bytes udp(16, 0);
  udp[0] = 0x9C, udp[1] = 0x42, udp[2] = 0x13, udp[3] = 0x88, udp[5] = 16;
  const SCase cases[] = {
      {"UDP leaving from port 40002", [&] { return datagram(SOCK_DGRAM, 40002, 10); }, 4721, 1},
      {"UDP leaving from port 40006", [&] { return datagram(SOCK_DGRAM, 40006, 10); }, 4723, 1},
      {"UDP leaving from port 40008", [&] { return datagram(SOCK_DGRAM, 40008, 10); }, 4724, 1},
      {"UDP leaving from port 40066", [&] { return datagram(SOCK_DGRAM, 40066, 10); }, 4721, 1},
      {"UDP leaving from port 40064", [&] { return datagram(SOCK_DGRAM, 40064, 10); }, 4720, 1},
      {"UDP leaving from port 40062", [&] { return datagram(SOCK_DGRAM, 40062, 10); }, 4751, 1},
      {"UDP leaving from port 40003 (of the other parity)", [&] { return datagram(SOCK_DGRAM, 40003, 10); }, 4721, 1},
      {"a TCP SYN leaving from port 40004", [&] { return datagram(SOCK_STREAM, 40004, 0); }, 4722, 1},
      {"UDP larger than the link leaving whole", [&] { return datagram(SOCK_DGRAM, 40002, 2000); }, 4721, 1},
      {"a fragment leaving", inject(packet(true, 17, udp, 0x2000)), 4720, 1},
      {"a signed UDP reply to port 40002", inject(signedReply(17, 40002)), 4721, 1},
      {"a signed TCP reply to port 40004", inject(signedReply(6, 40004)), 4722, 1},
      {"a signed ICMP reply", inject(signedReply(1, 40006)), 4720, 1},
      {"a signed reply holding a fragment", inject(signedReply(17, 40006, 0x0010)), 4720, 1},
      {"a reset to port 40006", inject(reset(40006)), 4723, 1},
  };
  for (std::size_t row = 0; row < std::size(cases); ++row) {
    const SCase& c = cases[row];
    SCOPED_TRACE(std::to_string(row) + ": " + c.name);
    const auto before = QueuedPackets();
    ASSERT_EQ(before.size(), 32u);
    const int socket = c.send();
    std::map<unsigned, unsigned long long> added;
    for (int wait = 0; wait < 200; ++wait) {
      added.clear();
      unsigned long long total = 0;
      for (const auto& [number, sequence] : QueuedPackets()) {
        if (sequence != before.at(number)) added[number] = sequence - before.at(number);
        total += sequence - before.at(number);
      }
      if (total >= c.packets) break;
      ::usleep(10000);
    }
    ::usleep(20000);  // nothing more comes
    added.clear();
    for (const auto& [number, sequence] : QueuedPackets())
      if (sequence != before.at(number)) added[number] = sequence - before.at(number);
    EXPECT_EQ(added, (std::map<unsigned, unsigned long long>{{c.queue, c.packets}}));
    if (socket >= 0) ::close(socket);
  }
  ::close(raw);
}

// The spreading over 32 queues is a tree of chains that tests the queue's
// bits one at a time: a protected network's outgoing chain holds its clamp,
// one jump into the tree and the rule for the first queue (not a rule a queue),
// and every chain of the tree holds two rules. A tree a crashed host left (its
// chains still there, one jumping to another) is removed when the next host
// starts, and none is left once the queue closes.
TEST(PacketQueue, SpreadingWalksAFewRulesAndLeavesNoneBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace and the queue need root";
  ASSERT_NO_FATAL_FAILURE(ProtectTheLoopback());
  for (const char* command :
       {"iptables -w -t raw -N KELVO_NDIS_TO0_0", "iptables -w -t raw -N KELVO_NDIS_TO1_1",
        "iptables -w -t raw -A KELVO_NDIS_TO0_0 -j KELVO_NDIS_TO1_1",
        "iptables -w -t raw -A KELVO_NDIS_TO1_1 -j NFQUEUE --queue-num 9"})
    ASSERT_EQ(std::system(command), 0) << command;
  const auto lines = [](const std::string& rules, const std::string& start) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = rules.find(start, at)) != std::string::npos; at += start.size())
      count += at == 0 || rules[at - 1] == '\n';
    return count;
  };
  SQueueEngine<> on;
  auto& [store, os, engine] = on;
  {
    CPacketQueue queue(engine, os, 4730, 4);
    const std::string rules = FirewallRules();
    EXPECT_EQ(lines(rules, "-A KELVO_NDIS_OUT "), 3u) << rules;
    // Per kind (outgoing, signed incoming, resets) 1 + 2 + 4 + 8 + 16 chains.
    EXPECT_EQ(lines(rules, "-N KELVO_NDIS_T"), 3u * 31u) << rules;
    EXPECT_EQ(lines(rules, "-A KELVO_NDIS_T"), 3u * 31u * 2u) << rules;
    EXPECT_EQ(rules.find("--queue-num 9\n"), std::string::npos) << rules;
    EXPECT_NE(rules.find("-A KELVO_NDIS_TO4_15 -j NFQUEUE --queue-num 4745\n"), std::string::npos) << rules;
  }
  EXPECT_EQ(FirewallRules().find("KELVO_NDIS"), std::string::npos) << FirewallRules();
}

// Flows at the same time run on different threads, whatever their ports: four
// datagrams from ports whose queues the four threads' queues would share if
// each thread had a fixed share of them (their bits 1 and 2 alike) are each
// served by a thread of their own, each its flow's one; a queue without a
// packet for a second is let go, and its next packet goes to the thread that
// serves the fewest.
TEST(PacketQueue, FlowsAtOnceRunOnThreadsOfTheirOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace and the queue need root";
  ASSERT_NO_FATAL_FAILURE(ProtectTheLoopback());
  SQueueEngine<> on;
  auto& [store, os, engine] = on;
  CPacketQueue queue(engine, os, 4720, 4);
  const auto send = [](std::uint16_t port, int count) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(port);
    from.sin_addr.s_addr = htonl(0xC0A8010A);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5000);
    to.sin_addr.s_addr = htonl(0x0A020304);
    for (int i = 0; i < count; ++i) ::sendto(s, "flow", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
  };
  // The queue of each port (its bits 1 to 5), then the threads serving them.
  const std::uint16_t ports[] = {40002, 40010, 40018, 40026};
  const std::size_t queues[] = {1, 5, 9, 13};
  const auto servers = [&] {
    const std::vector<int> serving = queue.Serving();
    std::vector<int> of;
    for (const std::size_t q : queues) of.push_back(serving.at(q));
    return of;
  };
  const auto waitServed = [&](std::size_t count) {
    for (int wait = 0; wait < 300; ++wait) {
      const auto now = servers();
      if (static_cast<std::size_t>(std::count_if(now.begin(), now.end(), [](int t) { return t >= 0; })) >= count)
        return now;
      ::usleep(10000);
    }
    return servers();
  };
  for (std::size_t i = 0; i < 4; ++i) {
    send(ports[i], 3);
    waitServed(i + 1);
  }
  const auto first = waitServed(4);
  EXPECT_EQ(std::set<int>(first.begin(), first.end()), (std::set<int>{0, 1, 2, 3}))
      << first[0] << " " << first[1] << " " << first[2] << " " << first[3];
  // A flow goes on on its thread while it has packets.
  send(ports[0], 3);
  ::usleep(100000);
  EXPECT_EQ(servers(), first);
  // After a second without packets no thread serves them; the next flow goes
  // to the thread that serves the fewest, the others being held by flows.
  for (int wait = 0; wait < 300 && servers() != std::vector<int>(4, -1); ++wait) ::usleep(10000);
  EXPECT_EQ(servers(), std::vector<int>(4, -1));
  for (std::size_t i = 1; i < 4; ++i) send(ports[i], 1);
  const auto three = waitServed(3);
  send(ports[0], 1);
  const auto four = waitServed(4);
  EXPECT_EQ(std::set<int>(four.begin(), four.end()), (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(std::vector<int>(four.begin() + 1, four.end()), std::vector<int>(three.begin() + 1, three.end()));
}
}  // namespace

// The size a peer's SYN announces, as the host restores it: above 1275 it is
// lowered (wherever the option sits) with a valid checksum; otherwise the
// segment stays as it was.
TEST(PacketQueue, RestoredSynsAnnounceAtMostTheSignedRoom) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::vector<std::uint8_t> options;
    std::uint16_t expected;  // the MSS afterwards, 0: no change at all
  };
  const Case cases[] = {
      {"SYN-ACK 1460", 0x12, {2, 4, 0x05, 0xB4}, 1275},
      {"after a NOP", 0x02, {1, 2, 4, 0x05, 0xB4, 1, 1, 1}, 1275},
      {"small enough", 0x12, {2, 4, 0x04, 0xB0}, 0},
      {"not a SYN", 0x10, {2, 4, 0x05, 0xB4}, 0},
      {"no option", 0x12, {}, 0},
  };
  auto sum = [](const Bytes& ip) {
    const std::size_t tcpLength = ip.size() - 20;
    std::uint32_t s = 6 + static_cast<std::uint32_t>(tcpLength);
    for (int i = 12; i < 20; i += 2) s += static_cast<std::uint32_t>(ip[i] << 8 | ip[i + 1]);
    for (std::size_t i = 20; i + 1 < ip.size(); i += 2) s += static_cast<std::uint32_t>(ip[i] << 8 | ip[i + 1]);
    if (tcpLength & 1) s += static_cast<std::uint32_t>(ip.back()) << 8;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return static_cast<std::uint16_t>(s);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes ip(20 + 20 + c.options.size(), 0);
    ip[0] = 0x45;
    ip[2] = static_cast<std::uint8_t>(ip.size() >> 8);
    ip[3] = static_cast<std::uint8_t>(ip.size());
    ip[9] = 6;
    ip[12] = 10, ip[15] = 2, ip[16] = 192, ip[19] = 7;
    ip[20] = 0x1E, ip[21] = 0x61, ip[22] = 0xC3, ip[23] = 0x50;
    ip[32] = static_cast<std::uint8_t>((20 + c.options.size()) / 4 << 4);
    ip[33] = c.flags;
    std::copy(c.options.begin(), c.options.end(), ip.begin() + 40);
    // A valid checksum to begin with.
    const std::uint16_t first = static_cast<std::uint16_t>(~sum(ip));
    ip[36] = static_cast<std::uint8_t>(first >> 8);
    ip[37] = static_cast<std::uint8_t>(first);
    const Bytes before = ip;
    ClampMss(ip.data(), ip.size());
    if (c.expected == 0) {
      EXPECT_EQ(ip, before);
      continue;
    }
    const std::uint8_t mss[] = {2, 4};
    const auto at = std::search(ip.begin() + 40, ip.end(), std::begin(mss), std::end(mss));
    ASSERT_NE(at, ip.end());
    EXPECT_EQ(at[2] << 8 | at[3], c.expected);
    EXPECT_EQ(sum(ip), 0xFFFF);  // the checksum holds
  }
}

}  // namespace kndis
