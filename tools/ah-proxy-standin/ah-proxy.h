// CAhProxy: a stand-in of the authentication server's packet side (the proxy
// the packet-signing driver wraps protected traffic to). It runs in the network
// namespace of the thread that makes it and speaks the driver's wire format:
//
// - Signed packets from workstations arrive on a raw protocol-51 socket: outer
//   IPv4, a 48-byte authentication header (SPI, sequence number, AH version 4,
//   flags, 32-byte ICV), the inner IPv4 packet and the 117-byte user digest. The
//   ICV is computed again with the key of the digest's user (GOST R 34.11-94
//   CryptoPro through "gostprov", MD5 or CRC-32; full or short input; the NAT
//   flag leaves the source out) and compared. A checked packet's inner packet
//   goes on to the protected host unchanged; a refused one is dropped and, for
//   TCP, answered with a plain marker reset (result DENY) from the proxy's
//   address, which the driver turns into an event.
// - Replies of the protected hosts to a checked flow are taken off the wire on
//   the interface towards them (a packet socket) and go back wrapped the same
//   way: outer packet from the proxy, the flow's SPI, a sequence number of the
//   proxy's own, the user id in digest bytes 1-4, the ICV under the user's key.
//
// Everything the proxy saw stays readable. Keys come from a callback, so the
// proxy can share an authentication stand-in's session keys.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

struct mmsghdr;  // <sys/socket.h>

namespace ah_proxy {

using Bytes = std::vector<std::uint8_t>;

struct AhProxyOptions {
  std::uint32_t address = 0;          // the proxy's own address (host order)
  std::string hostsInterface;         // the interface towards the protected hosts
  std::uint32_t algo = 1;             // 1 GOST, 2 MD5, 3 CRC-32, other: no digest
  std::array<std::uint8_t, 16> marker{};  // of the reset messages; all zero: none sent
  // The key of a user (up to 32 bytes); empty: unknown user.
  std::function<Bytes(std::uint32_t userId)> keyOf;
  // Sign the replies with CRC-32 and flag 0x10 (the session switch).
  bool crcReplies = false;
  // The MTU of the link towards the workstations: a reply is cut so that it
  // fits once wrapped.
  std::size_t wireMtu = 1500;
  // Threads that check the signed packets and wrap the replies, each way of
  // each flow on one of them in order (CFlowPlaces; a server's proxy is not
  // bound to one processor), each with a sender of its own that sends what it
  // passes on, in order, several packets a call (a send carries the packet
  // through the next namespace's receive, which would otherwise bound a bulk
  // flow's worker); 1: the reading threads do it all themselves.
  unsigned workers = 1;
  // How the threads wait for packets: while the stand-in's packets (either
  // way) come closer together than this, they look again without sleeping up
  // to this long after the last one (CReadOn); 0: they always sleep until a
  // packet comes. A wake-up of a sleeping thread costs tens of microseconds on
  // a machine whose idle processors halt, more than a round trip's own work.
  std::int64_t readOnNanoseconds = 200'000;
  // The GOST digest it checks and signs with (the parts in order, 32 bytes
  // out); empty: its own, through OpenSSL's gostprov provider, an
  // implementation apart from the host's. A benchmark gives the host's, to
  // take the stand-in's slower digest out of what it measures of the host.
  using GostDigest =
      std::function<void(std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts, std::uint8_t out[32])>;
  GostDigest gost;
};

// When the stand-in's threads look for packets again without sleeping, shared
// by all of them: only while its packets come closer together than `window`
// (one soon after the one before it, either way, or a read that found several
// waiting) do they keep looking, up to `window` after the last one; after a
// lone packet they sleep, and when packets stop they sleep `window` later.
class CReadOn {
 public:
  explicit CReadOn(std::int64_t window) : m_window(window) {}
  // A read at `now` (nanoseconds, steady clock) found `packets` packets.
  void Read(std::int64_t now, int packets) {
    if (packets <= 0 || m_window <= 0) return;
    const std::int64_t before = m_last.exchange(now, std::memory_order_relaxed);
    m_flowing.store(packets > 1 || (before != 0 && now - before < m_window), std::memory_order_relaxed);
  }
  // Whether to look again at `now` without sleeping.
  bool Busy(std::int64_t now) const {
    return m_flowing.load(std::memory_order_relaxed) && now - m_last.load(std::memory_order_relaxed) < m_window;
  }

 private:
  std::int64_t m_window;
  std::atomic<std::int64_t> m_last{0};
  std::atomic<bool> m_flowing{false};
};

// Which worker works each way of each flow. A new way whose flow's other way
// is placed goes to a worker that has nothing to work, while there is one (a
// lone bulk flow's data and its acknowledgements are then worked apart: the
// data's worker, whose sends carry each segment into the protected host's
// stack, does not wrap the replies as well), else beside its other way (a
// flow's acknowledgements do not wait behind another flow's data). A way
// whose other way is not placed goes to the worker with the fewest ways its
// way (of those, the fewest in all), so the bulk ways of flows at the same
// time run on different workers. A way stays on its worker until it has been
// quiet for two seconds (its packets long worked by then); where a new one
// goes, only the ways that had a packet in the last 250 ms count.
class CFlowPlaces {
 public:
  explicit CFlowPlaces(std::size_t workers) {
    for (auto& flows : m_flows) flows.assign(std::max<std::size_t>(workers, 1), 0);
  }
  // The worker of one way (`reply`) of a flow at `now`; `flow` and `other`:
  // the mixed keys of this way and of the flow's other way.
  std::size_t Place(std::uint64_t flow, std::uint64_t other, bool reply, std::chrono::steady_clock::time_point now);

 private:
  struct SPlace {
    std::size_t worker = 0;
    bool reply = false;
    std::chrono::steady_clock::time_point last;
  };
  std::mutex m_lock;
  std::unordered_map<std::uint64_t, SPlace> m_places;  // by key, while they have packets
  std::vector<std::size_t> m_flows[2];                 // the flows placed on each worker, each way
  std::chrono::steady_clock::time_point m_swept;
};

// One signed packet as the proxy read it.
struct SeenPacket {
  std::uint32_t userId = 0, pid = 0, spi = 0, sequence = 0;
  std::uint8_t version = 0, flags = 0, protocol = 0;
  std::uint32_t src = 0, dst = 0;  // of the inner packet, host order
  std::uint16_t sport = 0, dport = 0;
  std::uint8_t tcpFlags = 0;  // of an inner TCP segment
  std::size_t outerLength = 0, innerLength = 0;
  bool accepted = false;
  std::string verdict;  // "checked", "bad ICV", "unknown user", "owner unknown", "malformed"
};

// One reply the proxy wrapped and sent back.
struct SentReply {
  std::uint32_t userId = 0, spi = 0, sequence = 0;
  std::uint8_t protocol = 0;
  std::size_t innerLength = 0;
  bool tampered = false;
  bool replayed = false;  // a second copy of the reply before it, the same bytes
  bool crc = false;       // signed with CRC-32 and flagged 0x10
};

// How long the proxy held the packets it passed on: from a packet's arrival
// at its socket (the kernel's time of it) to the end of the send of what it
// passed on (a checked packet's inner packet, a wrapped reply), its wake-up
// and its own work included; the proxy's share of a round trip. Of it, the
// send's own time: the kernel carrying the packet on into the next network
// namespace up to its receiver's wake-up, the work a router's forwarding of
// the packet would have done.
struct SHeld {
  std::uint64_t signedPackets = 0, replies = 0;
  std::uint64_t signedNanoseconds = 0, replyNanoseconds = 0;
  // The times of the last packets (up to kHeldKept each way), oldest first,
  // and of their sends, index for index.
  std::vector<std::uint32_t> lastSigned, lastReplies;
  std::vector<std::uint32_t> lastSignedSends, lastReplySends;
};
inline constexpr std::size_t kHeldKept = 65536;

class CAhProxy {
 public:
  explicit CAhProxy(AhProxyOptions options);
  ~CAhProxy();
  CAhProxy(const CAhProxy&) = delete;
  CAhProxy& operator=(const CAhProxy&) = delete;

  std::vector<SeenPacket> Seen() const;
  std::vector<SentReply> Replies() const;
  // Waits (up to the bound) until the predicate holds over what was seen.
  bool WaitSeen(const std::function<bool(const std::vector<SeenPacket>&)>& done, int seconds = 20) const;
  bool WaitReplies(const std::function<bool(const std::vector<SentReply>&)>& done, int seconds = 20) const;
  // The next reply goes out with one ICV byte changed.
  // Spoils the ICV of the next reply carrying the protocol (IP protocol number; 0
  // for any), so a late reply of another flow does not take the spoiling.
  void TamperNextReply(std::uint8_t protocol = 0) {
    m_tamperProtocol = protocol;
    m_tamper = true;
  }
  // The next reply carrying the protocol goes out twice, byte for byte (a
  // replay of a captured reply).
  void ReplayNextReply(std::uint8_t protocol = 0) {
    m_replayProtocol = protocol;
    m_replay = true;
  }
  // The next reply carrying the protocol is signed with CRC-32 and flagged 0x10
  // (the switch of its session to CRC-32).
  void CrcNextReply(std::uint8_t protocol = 0) {
    m_crcProtocol = protocol;
    m_crc = true;
  }
  std::uint64_t Resets() const { return m_resets; }
  SHeld Held() const;

 private:
  struct Flow {
    std::uint32_t userId = 0, spi = 0, sequence = 1;
    Bytes key;
  };
  using FlowKey = std::tuple<std::uint8_t, std::uint32_t, std::uint32_t, std::uint16_t, std::uint16_t>;

  void SignedLoop();
  void ReplyLoop();
  // Reads up to `count` packets of `fd` in one call as m_readOn says: without
  // sleeping while packets come close together, else waiting for the first
  // (bounded by the socket's receive time-out, so that the stop is seen).
  int ReadSome(int fd, ::mmsghdr* messages, unsigned count);
  // Hands a packet to the worker of its flow (or works it here with one).
  // `arrived`: the packet's arrival at the proxy's socket (real-time clock,
  // nanoseconds; 0: not known).
  void Dispatch(bool reply, const std::uint8_t* p, std::size_t n, std::int64_t arrived);
  struct SWorker;
  struct SOut;
  // The worker the calling thread is, of whichever proxy (none on the reading
  // threads, which send what they pass on themselves).
  static thread_local SWorker* s_thisWorker;
  // Sends what a worker passed on, in order, and counts and records it as a
  // send of it in place would have.
  void SendAll(std::vector<SOut>& outs);
  void OnSigned(const std::uint8_t* p, std::size_t n, std::int64_t arrived);
  void OnReply(const std::uint8_t* p, std::size_t n, std::int64_t arrived);
  // Counts a packet passed on that arrived at `arrived` and whose send began
  // at `sending` (see SHeld; real-time clock, nanoseconds).
  void Passed(bool reply, std::int64_t arrived, std::int64_t sending);
  // The marker reset (empty when no marker is set).
  Bytes ResetPacket(std::uint32_t to, std::uint16_t toPort, std::uint16_t fromPort, std::uint32_t seq,
                    std::uint32_t result, std::uint32_t userId, std::uint32_t pid, std::uint32_t peer) const;
  void SendReset(std::uint32_t to, std::uint16_t toPort, std::uint16_t fromPort, std::uint32_t seq,
                 std::uint32_t result, std::uint32_t userId, std::uint32_t pid, std::uint32_t peer);
  bool Send(const std::uint8_t* packet, std::size_t n);
  bool Send(const Bytes& packet) { return Send(packet.data(), packet.size()); }
  // The ICV over the parts (as Icv), GOST through the options' digest when one is given.
  bool Digest(std::uint32_t algo, std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts,
              std::uint8_t out[32]) const;
  void Record(SeenPacket seen);
  // Records a signed packet passed on to nobody: by its worker's sender where
  // a worker works it, so that it keeps its place among what was sent.
  void RecordSigned(SeenPacket seen);

  AhProxyOptions m_options;
  CReadOn m_readOn;  // of the reading threads, shared by both ways
  int m_ah = -1, m_hosts = -1, m_raw = -1;
  std::atomic<bool> m_stop{false}, m_tamper{false};
  std::atomic<std::uint8_t> m_tamperProtocol{0};
  std::atomic<bool> m_replay{false}, m_crc{false};
  std::atomic<std::uint8_t> m_replayProtocol{0}, m_crcProtocol{0};
  std::atomic<std::uint64_t> m_resets{0};
  std::atomic<std::uint64_t> m_heldSigned{0}, m_heldReplies{0}, m_heldSignedNs{0}, m_heldReplyNs{0};
  // The last held times each way (nanoseconds), by their count modulo kHeldKept.
  std::unique_ptr<std::atomic<std::uint32_t>[]> m_heldLast[2]{
      std::make_unique<std::atomic<std::uint32_t>[]>(kHeldKept),
      std::make_unique<std::atomic<std::uint32_t>[]>(kHeldKept)};
  std::unique_ptr<std::atomic<std::uint32_t>[]> m_sendLast[2]{
      std::make_unique<std::atomic<std::uint32_t>[]>(kHeldKept),
      std::make_unique<std::atomic<std::uint32_t>[]>(kHeldKept)};
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::map<FlowKey, Flow> m_flows;
  std::vector<SeenPacket> m_seen;
  std::vector<SentReply> m_replies;
  std::thread m_signedThread, m_replyThread;
  std::vector<std::unique_ptr<SWorker>> m_workers;
  CFlowPlaces m_places;
};

// The ICV of the driver's wire format over the parts (32 bytes, the digest's
// length filled, the rest zero); false when the digest is not available.
bool Icv(std::uint32_t algo, std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts,
         std::uint8_t out[32]);
std::size_t IcvLength(std::uint32_t algo);

// What an echo host keeps of what it echoed: the first so many datagrams or
// received blocks. It echoes everything; only its record is bounded, so that a
// flood or a long run cannot grow it without end.
inline constexpr std::size_t kEchoedKept = 4096;

// A protected host: echoes every TCP connection's bytes and every UDP datagram
// on `port`, in the namespace of the thread that makes it.
class CEchoHost {
 public:
  explicit CEchoHost(std::uint16_t port);
  ~CEchoHost();
  CEchoHost(const CEchoHost&) = delete;
  CEchoHost& operator=(const CEchoHost&) = delete;
  // What was echoed: the peer's address (host order) and the first bytes (up to
  // 32) of each datagram or received block, the first kEchoedKept of them.
  std::vector<std::pair<std::uint32_t, std::string>> Echoed() const;

 private:
  void Loop();
  int m_tcp = -1, m_udp = -1;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  std::vector<std::pair<std::uint32_t, std::string>> m_echoed;
  std::thread m_thread;
};

}  // namespace ah_proxy
