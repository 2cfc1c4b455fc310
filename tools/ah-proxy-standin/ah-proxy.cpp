#include "tools/ah-proxy-standin/ah-proxy.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <linux/if_packet.h>
#include <linux/if_ether.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace ah_proxy {
namespace {

constexpr std::size_t kAh = 48, kDigest = 117;

// The offload header a packet socket puts before each packet when asked
// (PACKET_VNET_HDR), in the machine's byte order; the kernel's own header of
// it cannot be included from C++.
struct SOffloadHeader {
  std::uint8_t flags = 0, gsoType = 0;
  std::uint16_t headerLength = 0, gsoSize = 0, checksumStart = 0, checksumOffset = 0;
};
static_assert(sizeof(SOffloadHeader) == 10);
constexpr std::uint8_t kGsoTcpV4 = 1, kGsoEcn = 0x80;

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void PutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// Integers of the user digest are in the workstation's (little-endian) order.
std::uint32_t Le32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutLe32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

std::uint16_t Checksum(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += Be16(p + i);
  if (n & 1) sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void Ports(const std::uint8_t* ip, std::size_t n, std::uint16_t& sport, std::uint16_t& dport) {
  sport = dport = 0;
  const std::size_t hl = (ip[0] & 0x0Fu) * 4u;
  const bool later = (Be16(ip + 6) & 0x1FFF) != 0;
  if (later || (ip[9] != 6 && ip[9] != 17) || n < hl + 4) return;
  sport = Be16(ip + hl);
  dport = Be16(ip + hl + 2);
}

// Computes the TCP or UDP checksum of a whole IPv4 packet afresh.
void CompleteChecksum(std::uint8_t* ip, std::size_t n) {
  if (n < 20) return;
  const std::size_t hl = (ip[0] & 0x0Fu) * 4u, total = Be16(ip + 2);
  if (total > n || total < hl || (Be16(ip + 6) & 0x3FFF) != 0) return;
  const std::uint8_t protocol = ip[9];
  const std::size_t at = protocol == 6 ? 16 : protocol == 17 ? 6 : 0;
  if (!at || total < hl + at + 2) return;
  std::uint8_t* l4 = ip + hl;
  const std::size_t length = total - hl;
  l4[at] = l4[at + 1] = 0;
  std::uint32_t sum = Be16(ip + 12) + Be16(ip + 14) + Be16(ip + 16) + Be16(ip + 18) + protocol +
                      static_cast<std::uint32_t>(length);
  std::uint16_t value = Checksum(l4, length, sum);
  if (protocol == 17 && value == 0) value = 0xFFFF;
  PutBe16(l4 + at, value);
}

// Cuts a TCP segment of many (what segmentation offload hands an interface)
// into segments of at most `mss` payload bytes each, as the interface would
// have put them on a wire: the sequence numbers moved on, FIN and PSH on the
// last, CWR on the first, identifications counted up, checksums whole.
std::vector<Bytes> SegmentTcp(const std::uint8_t* ip, std::size_t total, std::size_t mss) {
  std::vector<Bytes> segments;
  const std::size_t hl = (ip[0] & 0x0Fu) * 4u;
  if (ip[9] != 6 || total < hl + 20) return segments;
  const std::size_t thl = (ip[hl + 12] >> 4) * 4u;
  if (thl < 20 || total < hl + thl || mss == 0) return segments;
  const std::size_t headers = hl + thl, payload = total - headers;
  const std::uint32_t sequence = Be32(ip + hl + 4);
  const std::uint16_t id = Be16(ip + 4);
  const std::uint8_t flags = ip[hl + 13];
  for (std::size_t at = 0, i = 0; at < payload; at += mss, ++i) {
    const std::size_t chunk = std::min(mss, payload - at);
    const bool first = at == 0, last = at + chunk == payload;
    Bytes segment(headers + chunk);
    std::memcpy(segment.data(), ip, headers);
    std::memcpy(segment.data() + headers, ip + headers + at, chunk);
    std::uint8_t* p = segment.data();
    PutBe16(p + 2, static_cast<std::uint16_t>(segment.size()));
    PutBe16(p + 4, static_cast<std::uint16_t>(id + i));
    PutBe32(p + hl + 4, sequence + static_cast<std::uint32_t>(at));
    p[hl + 13] = static_cast<std::uint8_t>(flags & ~((last ? 0 : 0x09) | (first ? 0 : 0x80)));
    p[10] = p[11] = 0;
    PutBe16(p + 10, Checksum(p, hl));
    CompleteChecksum(p, segment.size());
    segments.push_back(std::move(segment));
  }
  return segments;
}

// The kernel's time of a packet's arrival (real-time clock, nanoseconds) from
// its read's control messages; 0 without one.
std::int64_t Arrival(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec at;
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
      return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
    }
  }
  return 0;
}

std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Packets a reading thread takes in one call at most, and the room of each (a
// segment of many from the hosts' side may be 64 KiB).
constexpr unsigned kReadBatch = 32;
constexpr std::size_t kReadSlot = 70000;
// Buffers of worked packets a worker keeps for the next ones it is handed.
constexpr std::size_t kSpareKept = 256;

std::int64_t RealTimeNow() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int MustSocket(int domain, int type, int protocol) {
  const int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "proxy socket");
  return fd;
}

struct SGost {
  OSSL_LIB_CTX* libctx = nullptr;
  EVP_MD* md = nullptr;
};
const SGost& Gost() {
  static SGost gost = [] {
    SGost g;
    g.libctx = OSSL_LIB_CTX_new();
    if (g.libctx && OSSL_PROVIDER_load(g.libctx, "gostprov") && OSSL_PROVIDER_load(g.libctx, "default"))
      g.md = EVP_MD_fetch(g.libctx, "md_gost94", nullptr);
    return g;
  }();
  return gost;
}

}  // namespace

std::size_t IcvLength(std::uint32_t algo) { return algo == 1 ? 32 : algo == 2 ? 16 : algo == 3 ? 4 : 0; }

bool Icv(std::uint32_t algo, std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts,
         std::uint8_t out[32]) {
  std::memset(out, 0, 32);
  if (algo == 3) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const auto& [p, n] : parts) crc = crc32(crc, p, static_cast<uInt>(n));
    const std::uint32_t value = static_cast<std::uint32_t>(crc);
    std::memcpy(out, &value, 4);
    return true;
  }
  if (algo != 1 && algo != 2) return true;
  const EVP_MD* md = algo == 1 ? Gost().md : EVP_md5();
  if (!md) return false;
  // Contexts kept per thread: the one a digest is made in, and for GOST one
  // started once and copied into it (the GOST method builds its tables when a
  // context starts); MD5 starts afresh in the kept one.
  using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  thread_local Ctx startedGost(nullptr, EVP_MD_CTX_free), work(nullptr, EVP_MD_CTX_free);
  if (algo == 1 && !startedGost) {
    Ctx fresh(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (fresh && EVP_DigestInit_ex(fresh.get(), md, nullptr) == 1) startedGost = std::move(fresh);
  }
  if (!work) work.reset(EVP_MD_CTX_new());
  EVP_MD_CTX* ctx = work.get();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx) return false;
  const bool copied = algo == 1 && startedGost && EVP_MD_CTX_copy_ex(ctx, startedGost.get()) == 1;
  if (!copied && EVP_DigestInit_ex2(ctx, md, nullptr) != 1) return false;
  for (const auto& [p, n] : parts)
    if (EVP_DigestUpdate(ctx, p, n) != 1) return false;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) return false;
  std::memcpy(out, digest, std::min<unsigned>(length, 32));
  OPENSSL_cleanse(digest, sizeof digest);
  return true;
}

bool CAhProxy::Digest(std::uint32_t algo, std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts,
                      std::uint8_t out[32]) const {
  if (algo != 1 || !m_options.gost) return Icv(algo, parts, out);
  std::memset(out, 0, 32);
  m_options.gost(parts, out);
  return true;
}

// What a worker passes on, for its sender: the packet to send (none for a
// signed packet passed on to nobody) and what is counted and recorded of it
// once sent, as the worker would have done had it sent it itself.
struct CAhProxy::SOut {
  enum Kind : std::uint8_t { kRecordOnly, kInner, kReset, kReply } kind = kRecordOnly;
  Bytes bytes;
  std::int64_t arrived = 0;
  SeenPacket seen;    // of a signed packet: recorded after the send
  SentReply reply;    // of a reply
  bool replay = false;  // the reply goes out twice
};

// One worker: the packets of its flows in arrival order, at most kBacklog
// waiting (more are dropped, as a full socket buffer would drop them), and
// its sender: what the worker passed on, in the same order, at most kBacklog
// waiting (the worker waits for room beyond that, so its own packets back up
// and drop as before).
struct CAhProxy::SWorker {
  static constexpr std::size_t kBacklog = 8192;
  std::mutex lock;
  std::condition_variable ready;
  struct SPacket {
    bool reply = false;
    Bytes bytes;
    std::int64_t arrived = 0;
  };
  std::deque<SPacket> packets;
  std::vector<Bytes> spare;  // buffers of packets worked on, for the next ones
  bool stop = false;
  std::thread thread;
  // Whether it looks for its next packets without sleeping (its own flows'
  // pace: the other workers sleep), and how many wait, read without the lock.
  CReadOn readOn;
  std::atomic<std::size_t> waiting{0};

  std::mutex outLock;
  std::condition_variable outReady;
  std::vector<SOut> outs;
  std::vector<Bytes> outSpare;  // buffers of packets sent, for the next ones
  bool stopSender = false;
  std::thread sender;
  std::atomic<std::size_t> outWaiting{0};

  explicit SWorker(std::int64_t window) : readOn(window) {}

  // Hands what the worker passes on to its sender; `bytes` of `n` (or none)
  // go into a buffer of a packet sent before.
  void Hand(SOut&& out, const std::uint8_t* bytes, std::size_t n) {
    while (outWaiting.load(std::memory_order_acquire) >= kBacklog) ::sched_yield();
    bool wasEmpty;
    {
      std::lock_guard guard(outLock);
      if (n > 0) {
        if (!outSpare.empty()) {
          out.bytes = std::move(outSpare.back());
          outSpare.pop_back();
        }
        out.bytes.assign(bytes, bytes + n);
      }
      wasEmpty = outs.empty();
      outs.push_back(std::move(out));
      outWaiting.store(outs.size(), std::memory_order_release);
    }
    if (wasEmpty) outReady.notify_one();
  }
};

thread_local CAhProxy::SWorker* CAhProxy::s_thisWorker = nullptr;

std::size_t CFlowPlaces::Place(std::uint64_t flow, std::uint64_t other, bool reply,
                              std::chrono::steady_clock::time_point now) {
  // Looked over for quiet ways every quarter of a quiet time, not at every packet.
  constexpr auto kQuiet = std::chrono::milliseconds(2000);
  constexpr std::size_t kMostFlows = 65536;
  std::lock_guard guard(m_lock);
  if (now - m_swept > kQuiet / 4) {
    m_swept = now;
    for (auto it = m_places.begin(); it != m_places.end();) {
      if (now - it->second.last < kQuiet) {
        ++it;
        continue;
      }
      --m_flows[it->second.reply][it->second.worker];
      it = m_places.erase(it);
    }
  }
  const auto found = m_places.find(flow);
  if (found != m_places.end()) {
    found->second.last = now;
    return found->second.worker;
  }
  if (m_places.size() >= kMostFlows) return (flow >> 32) % m_flows[0].size();
  // The ways that count where a new one goes: while there are few, only those
  // that had a packet lately (a flow that has just ended keeps its place for
  // its last packets, but does not keep a worker from looking free); with
  // many, all of them (counted as they come and go, no look over them all).
  constexpr auto kActive = std::chrono::milliseconds(250);
  constexpr std::size_t kFewPlaces = 256;
  std::vector<std::size_t> active[2];
  if (m_places.size() <= kFewPlaces) {
    for (auto& counts : active) counts.assign(m_flows[0].size(), 0);
    for (const auto& [key, place] : m_places)
      if (now - place.last < kActive) ++active[place.reply][place.worker];
  }
  const std::vector<std::size_t>& same = active[reply].empty() ? m_flows[reply] : active[reply];
  const std::vector<std::size_t>& opposite = active[!reply].empty() ? m_flows[!reply] : active[!reply];
  std::size_t least = 0;
  if (const auto partner = m_places.find(other); partner != m_places.end()) {
    least = partner->second.worker;
    for (std::size_t i = 0; i < same.size(); ++i)
      if (same[i] == 0 && opposite[i] == 0) {
        least = i;
        break;
      }
  } else {
    for (std::size_t i = 1; i < same.size(); ++i)
      if (same[i] < same[least] || (same[i] == same[least] && same[i] + opposite[i] < same[least] + opposite[least]))
        least = i;
  }
  ++m_flows[reply][least];
  m_places.emplace(flow, SPlace{least, reply, now});
  return least;
}

void CAhProxy::Dispatch(bool reply, const std::uint8_t* p, std::size_t n, std::int64_t arrived) {
  if (m_workers.empty()) return reply ? OnReply(p, n, arrived) : OnSigned(p, n, arrived);
  // The flow of a signed packet is the one inside it; a reply's is its own,
  // the other way round.
  std::uint32_t a = 0, b = 0;
  std::uint16_t sport = 0, dport = 0;
  const std::size_t hl = n >= 20 ? (p[0] & 0x0Fu) * 4u : 0;
  if (reply && n >= 20) {
    a = Be32(p + 12), b = Be32(p + 16);
    Ports(p, n, sport, dport);
  } else if (!reply && hl >= 20 && n >= hl + kAh + 20) {
    const std::uint8_t* inner = p + hl + kAh;
    a = Be32(inner + 16), b = Be32(inner + 12);
    Ports(inner, n - hl - kAh, dport, sport);
  }
  // Mixed so that every bit of the ports counts (a system's connections have
  // ports of one parity). Each way of a flow is placed on its own
  // (CFlowPlaces).
  const std::uint64_t flow = (std::uint64_t{a} << 32 | b) ^ (std::uint64_t{sport} << 16 | dport);
  const std::uint64_t key = (flow ^ (reply ? 1 : 0)) * 0x9E3779B97F4A7C15ull;
  const std::uint64_t otherKey = (flow ^ (reply ? 0 : 1)) * 0x9E3779B97F4A7C15ull;
  SWorker& w = *m_workers[m_places.Place(key, otherKey, reply, std::chrono::steady_clock::now())];
  bool wasEmpty = false;
  {
    std::lock_guard guard(w.lock);
    if (w.packets.size() >= SWorker::kBacklog) return;
    wasEmpty = w.packets.empty();
    // The bytes go into a buffer of a packet worked on before, so a packet
    // handed over costs a copy and no allocation.
    Bytes bytes;
    if (!w.spare.empty()) {
      bytes = std::move(w.spare.back());
      w.spare.pop_back();
    }
    bytes.assign(p, p + n);
    w.packets.push_back({reply, std::move(bytes), arrived});
    w.waiting.store(w.packets.size(), std::memory_order_release);
  }
  // A worker waits only for an empty queue: one that holds packets is worked
  // on already.
  if (wasEmpty) w.ready.notify_one();
}

CAhProxy::CAhProxy(AhProxyOptions options)
    : m_options(std::move(options)), m_readOn(m_options.readOnNanoseconds), m_places(m_options.workers) {
  m_ah = MustSocket(AF_INET, SOCK_RAW, IPPROTO_AH);
  m_raw = MustSocket(AF_INET, SOCK_RAW, IPPROTO_RAW);
  // Whole frames, each after its offload header: a segment of many says the
  // size it was to be cut into.
  m_hosts = MustSocket(AF_PACKET, SOCK_RAW, htons(ETH_P_IP));
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(::if_nametoindex(m_options.hostsInterface.c_str()));
  // Room for the bursts of a bulk flow while the reading thread waits for a
  // processor: a raw socket's default buffer (some 200 KiB) overflows then,
  // and each packet it drops is a segment sent again.
  for (const int fd : {m_ah, m_hosts}) {
    const int bytes = 16 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  // The reading threads block in their reads; this long at most, so that they
  // see the stop.
  const timeval stopLook{0, 100'000};
  for (const int fd : {m_ah, m_hosts}) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stopLook, sizeof stopLook);
    // Each packet's arrival time, for the time the proxy held it (Held).
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  }
  const int one = 1;
  ::setsockopt(m_hosts, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
  if (::setsockopt(m_hosts, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) != 0) {
    const int error = errno;
    ::close(m_ah);
    ::close(m_raw);
    ::close(m_hosts);
    throw std::system_error(error, std::generic_category(), "proxy: offload headers");
  }
  if (at.sll_ifindex == 0 || ::bind(m_hosts, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(m_ah);
    ::close(m_raw);
    ::close(m_hosts);
    throw std::runtime_error("proxy: no interface " + m_options.hostsInterface);
  }
  for (unsigned i = 0; m_options.workers > 1 && i < m_options.workers; ++i) {
    auto w = std::make_unique<SWorker>(m_options.readOnNanoseconds);
    SWorker* worker = w.get();
    w->thread = std::thread([this, worker] {
      ::pthread_setname_np(::pthread_self(), "ahpx-worker");
      s_thisWorker = worker;
      std::unique_lock guard(worker->lock, std::defer_lock);
      std::deque<SWorker::SPacket> taken;
      for (;;) {
        // While its packets come close together it looks again without
        // sleeping (and without its lock, which the reading threads take to
        // hand it packets), giving way to any thread waiting for the processor.
        while (!m_stop && worker->waiting.load(std::memory_order_acquire) == 0 &&
               worker->readOn.Busy(SteadyNow()))
          ::sched_yield();
        guard.lock();
        for (auto& packet : taken)
          if (worker->spare.size() < kSpareKept) worker->spare.push_back(std::move(packet.bytes));
        taken.clear();
        worker->ready.wait(guard, [&] { return worker->stop || !worker->packets.empty(); });
        if (worker->stop) return;
        worker->readOn.Read(SteadyNow(), static_cast<int>(worker->packets.size()));
        // Every packet waiting at once, in order: one hand-over for a burst.
        taken.swap(worker->packets);
        worker->waiting.store(0, std::memory_order_relaxed);
        guard.unlock();
        for (auto& [reply, packet, arrived] : taken) {
          if (reply)
            OnReply(packet.data(), packet.size(), arrived);
          else
            OnSigned(packet.data(), packet.size(), arrived);
        }
      }
    });
    w->sender = std::thread([this, worker] {
      ::pthread_setname_np(::pthread_self(), "ahpx-sender");
      std::unique_lock guard(worker->outLock, std::defer_lock);
      std::vector<SOut> sending;
      // The sender sleeps until its worker hands it something: one reading on
      // as well would keep a processor busy beside each worker, and several
      // streams need those processors for their own work.
      for (;;) {
        guard.lock();
        for (SOut& out : sending)
          if (worker->outSpare.size() < kSpareKept && out.bytes.capacity() > 0)
            worker->outSpare.push_back(std::move(out.bytes));
        sending.clear();
        worker->outReady.wait(guard, [&] { return worker->stopSender || !worker->outs.empty(); });
        if (worker->outs.empty()) return;  // stopped, everything sent
        sending.swap(worker->outs);
        worker->outWaiting.store(0, std::memory_order_release);
        guard.unlock();
        SendAll(sending);
      }
    });
    m_workers.push_back(std::move(w));
  }
  // Named, so that a profile tells the stand-in's time apart from its host's.
  m_signedThread = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "ahpx-signed");
    SignedLoop();
  });
  m_replyThread = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "ahpx-reply");
    ReplyLoop();
  });
}

CAhProxy::~CAhProxy() {
  m_stop = true;
  m_signedThread.join();
  m_replyThread.join();
  for (auto& w : m_workers) {
    {
      std::lock_guard guard(w->lock);
      w->stop = true;
    }
    w->ready.notify_one();
    w->thread.join();
    {
      std::lock_guard guard(w->outLock);
      w->stopSender = true;
    }
    w->outReady.notify_one();
    w->sender.join();
  }
  ::close(m_ah);
  ::close(m_raw);
  ::close(m_hosts);
  for (auto& [key, flow] : m_flows) OPENSSL_cleanse(flow.key.data(), flow.key.size());
}

std::vector<SeenPacket> CAhProxy::Seen() const {
  std::lock_guard guard(m_lock);
  return m_seen;
}

std::vector<SentReply> CAhProxy::Replies() const {
  std::lock_guard guard(m_lock);
  return m_replies;
}

bool CAhProxy::WaitSeen(const std::function<bool(const std::vector<SeenPacket>&)>& done, int seconds) const {
  std::unique_lock guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return done(m_seen); });
}

bool CAhProxy::WaitReplies(const std::function<bool(const std::vector<SentReply>&)>& done, int seconds) const {
  std::unique_lock guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return done(m_replies); });
}

void CAhProxy::Record(SeenPacket seen) {
  {
    std::lock_guard guard(m_lock);
    m_seen.push_back(std::move(seen));
  }
  m_changed.notify_all();
}

void CAhProxy::Passed(bool reply, std::int64_t arrived, std::int64_t sending) {
  if (arrived == 0) return;
  const std::int64_t now = RealTimeNow();
  const std::int64_t held = std::clamp<std::int64_t>(now - arrived, 0, UINT32_MAX);
  const std::int64_t send = std::clamp<std::int64_t>(now - sending, 0, held);
  const std::uint64_t index = (reply ? m_heldReplies : m_heldSigned).fetch_add(1, std::memory_order_relaxed);
  m_heldLast[reply][index % kHeldKept].store(static_cast<std::uint32_t>(held), std::memory_order_relaxed);
  m_sendLast[reply][index % kHeldKept].store(static_cast<std::uint32_t>(send), std::memory_order_relaxed);
  (reply ? m_heldReplyNs : m_heldSignedNs).fetch_add(static_cast<std::uint64_t>(held), std::memory_order_relaxed);
}

SHeld CAhProxy::Held() const {
  SHeld held{m_heldSigned, m_heldReplies, m_heldSignedNs, m_heldReplyNs, {}, {}, {}, {}};
  for (const bool reply : {false, true}) {
    const std::uint64_t count = reply ? held.replies : held.signedPackets;
    std::vector<std::uint32_t>& last = reply ? held.lastReplies : held.lastSigned;
    std::vector<std::uint32_t>& sends = reply ? held.lastReplySends : held.lastSignedSends;
    for (std::uint64_t i = count > kHeldKept ? count - kHeldKept : 0; i < count; ++i) {
      last.push_back(m_heldLast[reply][i % kHeldKept].load(std::memory_order_relaxed));
      sends.push_back(m_sendLast[reply][i % kHeldKept].load(std::memory_order_relaxed));
    }
  }
  return held;
}

bool CAhProxy::Send(const std::uint8_t* packet, std::size_t n) {
  if (n < 20) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr, packet + 16, 4);
  return ::sendto(m_raw, packet, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(n);
}

void CAhProxy::SendAll(std::vector<SOut>& outs) {
  // Every packet (a replayed reply twice) in as few calls as the kernel takes;
  // a packet it refuses is counted unsent and the rest go on.
  constexpr std::size_t kMostACall = 64;
  thread_local std::vector<mmsghdr> messages;
  thread_local std::vector<iovec> io;
  thread_local std::vector<sockaddr_in> to;
  thread_local std::vector<std::uint8_t> sent;  // sends of each out: bit 0 the first, bit 1 the replay
  thread_local std::vector<std::pair<std::size_t, std::uint8_t>> whose;  // of each message
  messages.clear();
  whose.clear();
  sent.assign(outs.size(), 0);
  for (std::size_t i = 0; i < outs.size(); ++i) {
    const SOut& out = outs[i];
    if (out.bytes.size() < 20 || out.kind == SOut::kRecordOnly) continue;
    whose.emplace_back(i, 1);
    if (out.kind == SOut::kReply && out.replay) whose.emplace_back(i, 2);
  }
  io.resize(whose.size());
  to.resize(whose.size());
  messages.resize(whose.size());
  for (std::size_t m = 0; m < whose.size(); ++m) {
    const Bytes& bytes = outs[whose[m].first].bytes;
    io[m] = {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    to[m] = {};
    to[m].sin_family = AF_INET;
    std::memcpy(&to[m].sin_addr, bytes.data() + 16, 4);
    messages[m] = {};
    messages[m].msg_hdr.msg_name = &to[m];
    messages[m].msg_hdr.msg_namelen = sizeof to[m];
    messages[m].msg_hdr.msg_iov = &io[m];
    messages[m].msg_hdr.msg_iovlen = 1;
  }
  const std::int64_t sending = RealTimeNow();
  for (std::size_t m = 0; m < messages.size();) {
    const unsigned count = static_cast<unsigned>(std::min(kMostACall, messages.size() - m));
    const int done = ::sendmmsg(m_raw, messages.data() + m, count, 0);
    if (done <= 0) {
      ++m;  // this one refused
      continue;
    }
    for (int k = 0; k < done; ++k, ++m)
      if (messages[m].msg_len == io[m].iov_len) sent[whose[m].first] |= whose[m].second;
  }
  bool recorded = false;
  {
    std::lock_guard guard(m_lock);
    for (std::size_t i = 0; i < outs.size(); ++i) {
      SOut& out = outs[i];
      switch (out.kind) {
        case SOut::kInner:
          if (sent[i] & 1) Passed(false, out.arrived, sending);
          [[fallthrough]];
        case SOut::kRecordOnly:
          m_seen.push_back(std::move(out.seen));
          recorded = true;
          break;
        case SOut::kReset:
          if (sent[i] & 1) ++m_resets;
          m_seen.push_back(std::move(out.seen));
          recorded = true;
          break;
        case SOut::kReply:
          if (!(sent[i] & 1)) break;
          Passed(true, out.arrived, sending);
          m_replies.push_back(out.reply);
          if (out.replay && (sent[i] & 2)) {
            out.reply.replayed = true;
            m_replies.push_back(out.reply);
          }
          recorded = true;
          break;
      }
    }
  }
  if (recorded) m_changed.notify_all();
}

int CAhProxy::ReadSome(int fd, mmsghdr* messages, unsigned count) {
  const bool busy = m_readOn.Busy(SteadyNow());
  // Looking on gives way to any thread waiting for this processor (the
  // receiver a send has just woken may have been placed here).
  if (busy) ::sched_yield();
  const int n = ::recvmmsg(fd, messages, count, busy ? MSG_DONTWAIT : MSG_WAITFORONE, nullptr);
  if (n > 0) m_readOn.Read(SteadyNow(), n);
  return n;
}

void CAhProxy::SignedLoop() {
  // Up to a batch of packets a call, each with its arrival time.
  struct SControl {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(timespec))];
  };
  std::vector<std::uint8_t> buffers(kReadBatch * kReadSlot);
  std::vector<SControl> controls(kReadBatch);
  std::vector<iovec> io(kReadBatch);
  std::vector<mmsghdr> messages(kReadBatch);
  while (!m_stop) {
    for (unsigned i = 0; i < kReadBatch; ++i) {
      io[i] = {buffers.data() + i * kReadSlot, kReadSlot};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &io[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = controls[i].bytes;
      messages[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
    }
    const int n = ReadSome(m_ah, messages.data(), kReadBatch);
    for (int i = 0; i < n; ++i)
      if (messages[i].msg_len > 0)
        Dispatch(false, buffers.data() + i * kReadSlot, messages[i].msg_len, Arrival(messages[i].msg_hdr));
  }
}

void CAhProxy::RecordSigned(SeenPacket seen) {
  if (SWorker* worker = s_thisWorker) {
    // After what the worker passed on before it, in order.
    SOut out;
    out.seen = std::move(seen);
    return worker->Hand(std::move(out), nullptr, 0);
  }
  Record(std::move(seen));
}

void CAhProxy::OnSigned(const std::uint8_t* p, std::size_t n, std::int64_t arrived) {
  SeenPacket seen;
  seen.outerLength = n;
  const std::size_t hl = n >= 20 ? (p[0] & 0x0Fu) * 4u : 0;
  const std::size_t total = n >= 20 ? Be16(p + 2) : 0;
  if (hl < 20 || total != n || total < hl + kAh + 20 + kDigest) {
    seen.verdict = "malformed";
    return RecordSigned(std::move(seen));
  }
  const std::uint8_t* ah = p + hl;
  const std::uint8_t* inner = ah + kAh;
  const std::size_t innerRoom = total - hl - kAh - kDigest;
  const std::size_t innerHl = (inner[0] & 0x0Fu) * 4u;
  const std::size_t innerTotal = Be16(inner + 2);
  seen.spi = Be32(ah + 4);
  seen.sequence = Be32(ah + 8);
  seen.version = ah[13];
  seen.flags = ah[14];
  const std::uint8_t* digest = p + total - kDigest;
  seen.pid = Le32(digest + 1);
  seen.userId = Le32(digest + 113);
  if (ah[0] != 4 || seen.version != 4 || innerHl < 20 || innerTotal != innerRoom) {
    seen.verdict = "malformed";
    return RecordSigned(std::move(seen));
  }
  seen.protocol = inner[9];
  seen.src = Be32(inner + 12);
  seen.dst = Be32(inner + 16);
  seen.innerLength = innerTotal;
  Ports(inner, innerTotal, seen.sport, seen.dport);
  if (seen.protocol == 6 && innerTotal >= innerHl + 14) seen.tcpFlags = inner[innerHl + 13];

  Bytes key;
  if (seen.pid == 0xFFFFFFFFu) {
    seen.verdict = "owner unknown";
  } else if (key = m_options.keyOf ? m_options.keyOf(seen.userId) : Bytes{}; key.empty()) {
    seen.verdict = "unknown user";
  } else {
    std::uint8_t padded[32] = {};
    std::memcpy(padded, key.data(), std::min<std::size_t>(key.size(), 32));
    const std::uint32_t algo = (seen.flags & 0x10) ? 3 : m_options.algo;
    std::uint8_t computed[32];
    bool ok;
    if (seen.flags & 0x01) {
      ok = Digest(algo, {{inner, innerHl}, {digest, kDigest}, {padded, 32}}, computed);
    } else {
      // The packet with its mutable fields and ICV zeroed and the key in the
      // ICV's place: only its outer headers are copied to be changed, the rest
      // is digested where it lies.
      std::uint8_t headers[60 + kAh];
      std::memcpy(headers, p, hl + kAh);
      headers[1] = headers[6] = headers[7] = headers[8] = headers[10] = headers[11] = 0;
      if (seen.flags & 0x02) std::memset(headers + 12, 0, 4);
      std::memcpy(headers + hl + 16, padded, 32);
      ok = Digest(algo, {{headers, hl + kAh}, {inner, total - hl - kAh}}, computed);
      OPENSSL_cleanse(headers, sizeof headers);
    }
    const std::size_t length = IcvLength(algo);
    seen.accepted = ok && std::memcmp(computed, ah + 16, length) == 0 &&
                    std::all_of(ah + 16 + length, ah + 48, [](std::uint8_t b) { return b == 0; });
    seen.verdict = seen.accepted ? "checked" : "bad ICV";
    OPENSSL_cleanse(padded, sizeof padded);
  }
  if (seen.accepted) {
    {
      std::lock_guard guard(m_lock);
      Flow& flow = m_flows[FlowKey{seen.protocol, seen.src, seen.dst, seen.sport, seen.dport}];
      flow.userId = seen.userId;
      flow.spi = seen.spi;
      if (flow.key != key) OPENSSL_cleanse(flow.key.data(), flow.key.size());
      flow.key = key;
    }
  }
  if (SWorker* worker = s_thisWorker) {
    // The sender sends the inner packet (or the reset) and records the packet.
    SOut out;
    out.arrived = arrived;
    if (seen.accepted) {
      out.kind = SOut::kInner;
      out.seen = std::move(seen);
      worker->Hand(std::move(out), inner, innerTotal);
    } else if (seen.protocol == 6 && seen.verdict != "malformed") {
      const std::uint32_t ack = innerTotal >= innerHl + 8 ? Be32(inner + innerHl + 4) : 0;
      const Bytes reset =
          ResetPacket(seen.src, seen.sport, seen.dport, ack, 2 /* DENY */, seen.userId, seen.pid, seen.dst);
      out.kind = reset.empty() ? SOut::kRecordOnly : SOut::kReset;
      out.seen = std::move(seen);
      worker->Hand(std::move(out), reset.data(), reset.size());
    } else {
      out.seen = std::move(seen);
      worker->Hand(std::move(out), nullptr, 0);
    }
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
    return;
  }
  if (seen.accepted) {
    const std::int64_t sending = RealTimeNow();
    if (Send(inner, innerTotal)) Passed(false, arrived, sending);
  } else if (seen.protocol == 6 && seen.verdict != "malformed") {
    const std::size_t tcp = innerHl;
    const std::uint32_t ack = innerTotal >= tcp + 8 ? Be32(inner + tcp + 4) : 0;
    SendReset(seen.src, seen.sport, seen.dport, ack, 2 /* DENY */, seen.userId, seen.pid, seen.dst);
  }
  if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
  Record(seen);
}

void CAhProxy::SendReset(std::uint32_t to, std::uint16_t toPort, std::uint16_t fromPort, std::uint32_t seq,
                         std::uint32_t result, std::uint32_t userId, std::uint32_t pid, std::uint32_t peer) {
  const Bytes packet = ResetPacket(to, toPort, fromPort, seq, result, userId, pid, peer);
  if (!packet.empty() && Send(packet)) ++m_resets;
}

Bytes CAhProxy::ResetPacket(std::uint32_t to, std::uint16_t toPort, std::uint16_t fromPort, std::uint32_t seq,
                            std::uint32_t result, std::uint32_t userId, std::uint32_t pid, std::uint32_t peer) const {
  if (std::all_of(m_options.marker.begin(), m_options.marker.end(), [](std::uint8_t b) { return b == 0; })) return {};
  Bytes packet(20 + 20 + 45, 0);
  std::uint8_t* ip = packet.data();
  ip[0] = 0x45;
  PutBe16(ip + 2, static_cast<std::uint16_t>(packet.size()));
  ip[8] = 64;
  ip[9] = 6;
  PutBe32(ip + 12, m_options.address);
  PutBe32(ip + 16, to);
  PutBe16(ip + 10, Checksum(ip, 20));
  std::uint8_t* tcp = ip + 20;
  PutBe16(tcp, fromPort);
  PutBe16(tcp + 2, toPort);
  PutBe32(tcp + 4, seq);
  tcp[12] = 5 << 4;
  tcp[13] = 0x04;  // RST
  std::uint8_t* msg = tcp + 20;
  std::memcpy(msg, m_options.marker.data(), 16);
  const std::uint64_t stamp = static_cast<std::uint64_t>(std::time(nullptr)) * 10000000ull + 116444736000000000ull;
  std::memcpy(msg + 16, &stamp, 8);
  PutLe32(msg + 24, result);
  PutLe32(msg + 28, userId);
  PutLe32(msg + 32, pid);
  msg[40] = 0;
  PutBe32(msg + 41, peer);
  std::uint8_t pseudo[12];
  std::memcpy(pseudo, ip + 12, 8);
  pseudo[8] = 0;
  pseudo[9] = 6;
  PutBe16(pseudo + 10, 20 + 45);
  std::uint32_t sum = 0;
  for (int i = 0; i < 12; i += 2) sum += Be16(pseudo + i);
  PutBe16(tcp + 16, Checksum(tcp, 20 + 45, sum));
  return packet;
}

void CAhProxy::ReplyLoop() {
  // The frame's Ethernet header (the links towards the hosts are Ethernet)
  // lands apart, so the IPv4 packet starts its slot; up to a batch of frames a
  // call.
  constexpr std::size_t kLink = 14;
  struct SFrame {
    SOffloadHeader offload;
    std::uint8_t link[kLink];
    sockaddr_ll from;
    iovec io[3];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata)) + CMSG_SPACE(sizeof(timespec))];
  };
  std::vector<std::uint8_t> buffers(kReadBatch * kReadSlot);
  std::vector<SFrame> frames(kReadBatch);
  std::vector<mmsghdr> messages(kReadBatch);
  while (!m_stop) {
    for (unsigned i = 0; i < kReadBatch; ++i) {
      SFrame& f = frames[i];
      f.offload = {};
      f.from = {};
      f.io[0] = {&f.offload, sizeof f.offload};
      f.io[1] = {f.link, kLink};
      f.io[2] = {buffers.data() + i * kReadSlot, kReadSlot};
      messages[i] = {};
      msghdr& message = messages[i].msg_hdr;
      message.msg_name = &f.from;
      message.msg_namelen = sizeof f.from;
      message.msg_iov = f.io;
      message.msg_iovlen = 3;
      message.msg_control = f.control;
      message.msg_controllen = sizeof f.control;
    }
    const int read = ReadSome(m_hosts, messages.data(), kReadBatch);
    for (int i = 0; i < read; ++i) {
      SFrame& f = frames[static_cast<unsigned>(i)];
      msghdr& message = messages[i].msg_hdr;
      const ssize_t got = messages[i].msg_len;
      if (got <= static_cast<ssize_t>(sizeof f.offload + kLink) || f.from.sll_pkttype == PACKET_OUTGOING) continue;
      const ssize_t n = got - static_cast<ssize_t>(sizeof f.offload + kLink);
      if (Be16(f.link + 12) != ETH_P_IP) continue;
      // A packet that never left a real interface may carry a TCP or UDP
      // checksum still to be completed; on a wire it would be complete.
      bool unfinished = false;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
          tpacket_auxdata aux;
          std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
          unfinished = (aux.tp_status & TP_STATUS_CSUMNOTREADY) != 0;
        }
      }
      std::uint8_t* ip = buffers.data() + static_cast<std::size_t>(i) * kReadSlot;
      const std::size_t length = static_cast<std::size_t>(n);
      const std::size_t total = length >= 20 ? Be16(ip + 2) : 0;
      // A reply must fit the wire once wrapped. A TCP segment of many is cut as
      // its sender asked (never larger than fits); an oversized one without the
      // offload's size is cut to what fits.
      const std::size_t fits =
          m_options.wireMtu > 20 + kAh + kDigest ? m_options.wireMtu - 20 - kAh - kDigest : 0;
      if (total <= length && total > fits && length >= 20 && ip[9] == 6) {
        const std::size_t hl = (ip[0] & 0x0Fu) * 4u;
        const std::size_t headers = hl + (total >= hl + 20 ? (ip[hl + 12] >> 4) * 4u : 0u);
        std::size_t mss = fits > headers ? fits - headers : 0;
        if ((f.offload.gsoType & ~kGsoEcn) == kGsoTcpV4 && f.offload.gsoSize > 0)
          mss = std::min<std::size_t>(mss, f.offload.gsoSize);
        const std::int64_t arrived = Arrival(message);
        for (const Bytes& segment : SegmentTcp(ip, total, mss))
          Dispatch(true, segment.data(), segment.size(), arrived);
        continue;
      }
      if (unfinished) CompleteChecksum(ip, length);
      Dispatch(true, ip, length, Arrival(message));
    }
  }
}

void CAhProxy::OnReply(const std::uint8_t* p, std::size_t n, std::int64_t arrived) {
  if (n < 20 || (p[0] >> 4) != 4) return;
  const std::size_t total = Be16(p + 2);
  if (total > n || total < 20) return;
  std::uint16_t sport, dport;
  Ports(p, total, sport, dport);
  Flow flow;
  {
    std::lock_guard guard(m_lock);
    const auto it = m_flows.find(FlowKey{p[9], Be32(p + 16), Be32(p + 12), dport, sport});
    if (it == m_flows.end()) return;
    it->second.sequence++;
    flow = it->second;
  }
  // Wrapped in a buffer the thread keeps.
  thread_local Bytes out;
  out.assign(20 + kAh + total + kDigest, 0);
  std::uint8_t* o = out.data();
  o[0] = 0x45;
  PutBe16(o + 2, static_cast<std::uint16_t>(out.size()));
  // The inner identification; the kernel would put one of its own into an
  // outer header that had 0 there, after the ICV covered it.
  std::memcpy(o + 4, p + 4, 2);
  if (o[4] == 0 && o[5] == 0) PutBe16(o + 4, static_cast<std::uint16_t>(flow.sequence | 0x8000));
  o[9] = 51;
  PutBe32(o + 12, m_options.address);
  std::memcpy(o + 16, p + 16, 4);
  std::uint8_t* ah = o + 20;
  ah[0] = 4;
  ah[1] = 10;
  PutBe32(ah + 4, flow.spi);
  PutBe32(ah + 8, flow.sequence - 1);
  ah[13] = 4;
  const auto wants = [&](const std::atomic<std::uint8_t>& protocol) { return protocol == 0 || protocol == p[9]; };
  bool crc = m_options.crcReplies;
  if (!crc && wants(m_crcProtocol)) crc = m_crc.exchange(false);
  ah[14] = crc ? 0x10 : 0;
  std::memcpy(ah + kAh, p, total);
  std::uint8_t* digest = ah + kAh + total;
  digest[0] = 4;
  PutLe32(digest + 1, flow.userId);
  PutLe32(digest + 113, flow.userId);
  std::uint8_t padded[32] = {};
  std::memcpy(padded, flow.key.data(), std::min<std::size_t>(flow.key.size(), 32));
  std::memcpy(ah + 16, padded, 32);
  std::uint8_t icv[32];
  const bool ok = Digest(crc ? 3 : m_options.algo, {{o, out.size()}}, icv);
  std::memcpy(ah + 16, icv, 32);
  OPENSSL_cleanse(padded, sizeof padded);
  OPENSSL_cleanse(flow.key.data(), flow.key.size());
  if (!ok) return;
  const std::uint8_t wanted = m_tamperProtocol;
  bool tamper = false;
  if (wanted == 0 || wanted == p[9]) tamper = m_tamper.exchange(false);
  if (tamper) ah[16] ^= 0x01;
  // Whether this reply goes out twice is taken before it goes out once: a test
  // that asks for a replay as soon as it has read the reply before must get the
  // next reply replayed, not the one it has just read.
  const bool replay = wants(m_replayProtocol) && m_replay.exchange(false);
  o[8] = 64;
  o[1] = p[1];
  PutBe16(o + 10, Checksum(o, 20));
  if (SWorker* worker = s_thisWorker) {
    SOut handed;
    handed.kind = SOut::kReply;
    handed.arrived = arrived;
    handed.reply = SentReply{flow.userId, flow.spi, flow.sequence - 1, p[9], total, tamper, false, crc};
    handed.replay = replay;
    worker->Hand(std::move(handed), out.data(), out.size());
    return;
  }
  const std::int64_t sending = RealTimeNow();
  if (!Send(out)) return;
  Passed(true, arrived, sending);
  SentReply reply{flow.userId, flow.spi, flow.sequence - 1, p[9], total, tamper, false, crc};
  {
    std::lock_guard guard(m_lock);
    m_replies.push_back(reply);
  }
  if (replay && Send(out)) {
    reply.replayed = true;
    std::lock_guard guard(m_lock);
    m_replies.push_back(reply);
  }
  m_changed.notify_all();
}

// ---------------------------------------------------------------- the protected host

CEchoHost::CEchoHost(std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  m_tcp = MustSocket(AF_INET, SOCK_STREAM, 0);
  m_udp = MustSocket(AF_INET, SOCK_DGRAM, 0);
  const int one = 1;
  ::setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(m_tcp, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(m_tcp, 16) != 0 ||
      ::bind(m_udp, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(m_tcp);
    ::close(m_udp);
    throw std::system_error(errno, std::generic_category(), "echo host");
  }
  m_thread = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "ahpx-echo");
    Loop();
  });
}

CEchoHost::~CEchoHost() {
  m_stop = true;
  m_thread.join();
  ::close(m_tcp);
  ::close(m_udp);
}

std::vector<std::pair<std::uint32_t, std::string>> CEchoHost::Echoed() const {
  std::lock_guard guard(m_lock);
  return m_echoed;
}

void CEchoHost::Loop() {
  std::vector<pollfd> fds{{m_tcp, POLLIN, 0}, {m_udp, POLLIN, 0}};
  std::vector<std::uint8_t> buffer(70000);
  auto note = [&](const sockaddr_in& from, ssize_t n) {
    std::lock_guard guard(m_lock);
    if (m_echoed.size() >= kEchoedKept) return;
    m_echoed.emplace_back(ntohl(from.sin_addr.s_addr),
                          std::string(reinterpret_cast<const char*>(buffer.data()), std::min<std::size_t>(n, 32)));
  };
  while (!m_stop) {
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (fds[i].fd == m_tcp) {
        const int c = ::accept4(m_tcp, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) fds.push_back({c, POLLIN, 0});
      } else if (fds[i].fd == m_udp) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(m_udp, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n > 0) {
          note(from, n);
          ::sendto(m_udp, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
      } else {
        const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          continue;
        }
        sockaddr_in from{};
        socklen_t size = sizeof from;
        ::getpeername(fds[i].fd, reinterpret_cast<sockaddr*>(&from), &size);
        note(from, n);
        ::send(fds[i].fd, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
    }
    std::erase_if(fds, [](const pollfd& f) { return f.fd < 0; });
  }
  for (std::size_t i = 2; i < fds.size(); ++i) ::close(fds[i].fd);
}

}  // namespace ah_proxy
