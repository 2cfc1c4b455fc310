#include "drivers/KelvoNdisDriver/host/packet-queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "platform/process/process.h"

namespace kndis {
namespace {

constexpr char kOutChain[] = "KELVO_NDIS_OUT";
constexpr char kInChain[] = "KELVO_NDIS_IN";
// The mangle chain where an earlier host clamped segments (too late for signed
// ones); removed whenever it is found.
constexpr char kMssChain[] = "KELVO_NDIS_MSS";
// A signed packet is 185 bytes longer than its inner packet: TCP segments to a
// protected network are kept small enough that the signed packet fits a
// 1500-byte link.
constexpr int kClampedMss = 1500 - 185 - 40;

// Runs iptables with the arguments as they stand (no shell); its exit code.
int Iptables(const std::vector<std::string>& args) {
  static const std::string program = platform::FindProgramOnPath("iptables");
  platform::CProcess child;
  if (program.empty() ||
      child.Start({.program = program, .arguments = args, .output = platform::ProcessOutput::kDiscard}) != 0) {
    return -1;
  }
  if (!child.Wait(std::chrono::minutes(1))) return -1;  // stopped as the child goes
  return static_cast<int>(child.ExitCode());
}

void Must(const std::vector<std::string>& args) {
  if (Iptables(args) != 0) {
    std::string text = "iptables";
    for (const auto& a : args) text += " " + a;
    throw std::runtime_error("failed: " + text);
  }
}

// Runs iptables-restore over `rules` (without flushing what is there); whether
// it succeeded. The rules go through a file of this process's own.
bool IptablesRestore(const std::string& rules) {
  static const std::string program = platform::FindProgramOnPath("iptables-restore");
  char path[] = "/tmp/kelvo-ndis-rules.XXXXXX";
  const int fd = ::mkstemp(path);
  if (program.empty() || fd < 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  const bool written = ::write(fd, rules.data(), rules.size()) == static_cast<ssize_t>(rules.size());
  ::close(fd);
  platform::CProcess child;
  const bool ran = written &&
                   child.Start({.program = program, .arguments = {"-w", "--noflush", path},
                                .output = platform::ProcessOutput::kDiscard}) == 0 &&
                   child.Wait(std::chrono::minutes(1)) && child.ExitCode() == 0;
  ::unlink(path);
  return ran;
}

// What `iptables args` printed (empty on failure).
std::string IptablesOutput(const std::vector<std::string>& args) {
  static const std::string program = platform::FindProgramOnPath("iptables");
  platform::CProcess child;
  std::string text;
  if (program.empty() ||
      child.Start({.program = program, .arguments = args, .output = platform::ProcessOutput::kCapture}) != 0)
    return text;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (auto got = child.ReadOutput(buffer, sizeof buffer, deadline)) {
    if (*got == 0) break;
    text.append(buffer, *got);
  }
  child.Wait(std::chrono::seconds(5));
  return text;
}

std::string Cidr(std::uint32_t address, std::uint32_t mask) {
  in_addr a{htonl(address & mask)};
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return std::string(text) + "/" + std::to_string(__builtin_popcount(mask));
}

}  // namespace

void ClampMss(std::uint8_t* ip, std::size_t n) {
  if (n < 20 || (ip[0] >> 4) != 4 || ip[9] != 6) return;
  const std::size_t hl = (ip[0] & 0x0Fu) * 4u, total = static_cast<std::size_t>(ip[2] << 8 | ip[3]);
  if (total > n || total < hl + 20 || ((ip[6] << 8 | ip[7]) & 0x3FFF) != 0) return;
  std::uint8_t* tcp = ip + hl;
  const std::size_t tcpLength = total - hl, options = (tcp[12] >> 4) * 4u;
  if (!(tcp[13] & 0x02) || options < 20 || options > tcpLength) return;
  bool changed = false;
  for (std::size_t at = 20; at < options;) {
    const std::uint8_t kind = tcp[at];
    if (kind == 0) break;
    if (kind == 1) {
      ++at;
      continue;
    }
    if (at + 1 >= options || tcp[at + 1] < 2 || at + tcp[at + 1] > options) break;
    if (kind == 2 && tcp[at + 1] == 4 && (tcp[at + 2] << 8 | tcp[at + 3]) > kClampedMss) {
      tcp[at + 2] = static_cast<std::uint8_t>(kClampedMss >> 8);
      tcp[at + 3] = static_cast<std::uint8_t>(kClampedMss & 0xFF);
      changed = true;
    }
    at += tcp[at + 1];
  }
  if (!changed) return;
  std::uint32_t sum = 6 + static_cast<std::uint32_t>(tcpLength);
  for (int i = 12; i < 20; i += 2) sum += static_cast<std::uint32_t>(ip[i] << 8 | ip[i + 1]);
  tcp[16] = tcp[17] = 0;
  for (std::size_t i = 0; i + 1 < tcpLength; i += 2) sum += static_cast<std::uint32_t>(tcp[i] << 8 | tcp[i + 1]);
  if (tcpLength & 1) sum += static_cast<std::uint32_t>(tcp[tcpLength - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  const std::uint16_t value = static_cast<std::uint16_t>(~sum);
  tcp[16] = static_cast<std::uint8_t>(value >> 8);
  tcp[17] = static_cast<std::uint8_t>(value & 0xFF);
}

namespace {

// Several queues: a flow's packets go to the queue its workstation-side port
// picks (the port's bits above the lowest: the system gives connections ports
// of one parity, so the lowest bit alone would leave half the queues idle),
// both ways, and a queue is served by one thread at a time, so every packet of
// a flow is decided in order and the engine's per-session state (sequence
// numbers, replay windows) is never worked on by two threads for one flow; the
// tables themselves are the engine's, under its locks. The system gives a
// program's successive connections ports a few steps apart, so with eight
// queues a thread those of a few connections at once pick queues of their own,
// and the threads share the queues that are busy. Only TCP and UDP packets that
// are no fragment (the port is there to read) are spread; fragments, other
// protocols and the ports that pick 0 go to the first queue, by the rule
// after the spreading rule. The ports are read with the u32 match: outgoing,
// the source port of the packet; incoming, the destination port of the packet
// inside the authentication header (48 bytes after the outer IP header), or of
// a plain reset.
//
// One rule a kind checks that the port is there and jumps to a tree of chains
// that tests the queue's bits one at a time, the lowest first, so a packet
// walks as many rules as the queue number has bits (5 for 32 queues), not a
// rule for every queue.
enum EPortAt { kOutgoingPort, kInnerPort, kResetPort };

// The u32 condition under which a packet of the kind has its port to read.
std::string SpreadCondition(EPortAt where) {
  switch (where) {
    case kOutgoingPort: return "4&0x3FFF=0&&6&0xFF=6,17";
    case kInnerPort: return "4&0x3FFF=0&&0>>22&0x3C@52&0x3FFF=0&&0>>22&0x3C@56>>16&0xFF=6,17";
    case kResetPort: return "4&0x3FFF=0";
  }
  return {};
}

// The u32 condition that bit `bit` of the queue's index (the port's bits from
// the second lowest up) is set.
std::string SpreadBit(EPortAt where, unsigned bit) {
  switch (where) {
    case kOutgoingPort: return "0>>22&0x3C@0>>" + std::to_string(17 + bit) + "&1=1";
    case kInnerPort: return "0>>22&0x3C@48>>22&0x3C@48>>" + std::to_string(1 + bit) + "&1=1";
    case kResetPort: return "0>>22&0x3C@0>>" + std::to_string(1 + bit) + "&1=1";
  }
  return {};
}

constexpr char kTreePrefix[] = "KELVO_NDIS_T";

// The chain of the tree that decides bit `depth` of the index, the bits below
// it being `low`.
std::string TreeChain(EPortAt where, unsigned depth, unsigned low) {
  return std::string(kTreePrefix) + "OIR"[where] + std::to_string(depth) + "_" + std::to_string(low);
}

// The tree of the kind for `count` queues (a power of two, more than one) from
// queue `first`, as iptables-restore's input for the raw table.
std::string SpreadTree(EPortAt where, std::size_t count, std::uint16_t first) {
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < count) ++bits;
  std::string chains, rules;
  for (unsigned depth = 0; depth < bits; ++depth) {
    for (unsigned low = 0; low < (1u << depth); ++low) {
      const std::string chain = TreeChain(where, depth, low);
      chains += ":" + chain + " - [0:0]\n";
      const unsigned set = low | (1u << depth);
      const auto to = [&](unsigned index) {
        return depth + 1 == bits ? "-j NFQUEUE --queue-num " + std::to_string(first + index)
                                 : "-j " + TreeChain(where, depth + 1, index);
      };
      rules += "-A " + chain + " -m u32 --u32 \"" + SpreadBit(where, depth) + "\" " + to(set) + "\n";
      rules += "-A " + chain + " " + to(low) + "\n";
    }
  }
  return chains + rules;
}

}  // namespace

void CVerdictBatch::Put(int type, std::uint32_t id, int verdict, std::span<const std::uint8_t> payload) {
  // Header, queue header, verdict attribute, payload attribute: each 4-byte aligned.
  const std::size_t room = NLMSG_ALIGN(sizeof(nlmsghdr)) + NLMSG_ALIGN(sizeof(nfgenmsg)) +
                           NLMSG_ALIGN(sizeof(nlattr) + sizeof(nfqnl_msg_verdict_hdr)) +
                           (payload.empty() ? 0 : NLMSG_ALIGN(sizeof(nlattr) + payload.size()));
  if (m_buffer.size() < m_used + room) m_buffer.resize(std::max(m_used + room, m_buffer.size() * 2));
  char* at = reinterpret_cast<char*>(m_buffer.data() + m_used);
  nlmsghdr* message = nfq_nlmsg_put(at, type, m_queue);
  nfq_nlmsg_verdict_put(message, static_cast<int>(id), verdict);
  if (!payload.empty()) nfq_nlmsg_verdict_put_pkt(message, payload.data(), static_cast<std::uint32_t>(payload.size()));
  m_used += NLMSG_ALIGN(message->nlmsg_len);
}

void CVerdictBatch::CloseRun() {
  if (m_runCount == 0) return;
  Put(m_runCount == 1 ? NFQNL_MSG_VERDICT : NFQNL_MSG_VERDICT_BATCH, m_runLast, m_runVerdict, {});
  m_runCount = 0;
  m_runVerdict = -1;
}

void CVerdictBatch::Add(std::uint32_t id, int verdict) {
  if (m_runCount != 0 && m_runVerdict != verdict) CloseRun();
  m_runVerdict = verdict;
  m_runLast = id;
  ++m_runCount;
}

void CVerdictBatch::Accept(std::uint32_t id, std::span<const std::uint8_t> payload) {
  if (payload.empty()) return Add(id, NF_ACCEPT);
  CloseRun();
  Put(NFQNL_MSG_VERDICT, id, NF_ACCEPT, payload);
}

void CVerdictBatch::Drop(std::uint32_t id) { Add(id, NF_DROP); }

std::span<const std::uint8_t> CVerdictBatch::Messages() {
  CloseRun();
  return {m_buffer.data(), m_used};
}

void CVerdictBatch::Clear() {
  m_used = 0;
  m_runCount = 0;
  m_runVerdict = -1;
}

namespace {

// Packets read at most in one system call, and the room of each (a packet of
// the loopback device may be 64 KiB).
constexpr unsigned kReadBatch = 64;
constexpr std::size_t kReadSlot = 0x10000 + 4096;
// Verdicts are sent once a batch holds this much, and at the end of every
// read: with the largest packet after it, a send stays within even a send
// buffer the system did not let us enlarge (its default limit is 208 KiB).
constexpr std::size_t kSendAt = 96 * 1024;
// While packets come closer together than this, the queues are read on without
// sleeping this long after the last one: under a steady flow the next packet
// comes sooner than a wake-up would take (CReadPace). Long enough to span a
// request's way to the proxy and its answer's way back (some 100 us, 200 at a
// slow moment), so that a flow of requests and answers finds its thread awake
// for each answer: asleep, the thread is woken on another processor for it,
// which on a machine whose idle processors halt takes 20-30 us and at times
// 200 us, where a program that takes each packet as it is sent is woken on
// the sender's processor.
constexpr std::int64_t kBusyReadNanoseconds = 250'000;
// A queue without a packet this long is let go by its thread.
constexpr std::int64_t kIdleNanoseconds = 1'000'000'000;

}  // namespace

struct CPacketQueue::Impl {
  // One netfilter queue: its own netlink socket and verdicts, served by one
  // thread at a time.
  struct SQueue {
    Impl* owner = nullptr;
    std::uint16_t number = 0;
    nfq_handle* handle = nullptr;
    nfq_q_handle* queue = nullptr;
    int fd = -1;
    CVerdictBatch verdicts{0};
    // Answers to local senders of dropped packets, sent after their verdicts.
    std::vector<Bytes> answers;
    // The thread that serves it, -1 while none does (it waits in the shared
    // set); set by the thread that hands it over, cleared by the one that
    // lets it go.
    std::atomic<int> servedBy{-1};
    // When its thread last read a packet of it (steady clock, nanoseconds).
    std::atomic<std::int64_t> lastPacket{0};
  };
  // One serving thread: the queues it serves in its own epoll set, with the
  // shared set of the queues no thread serves.
  struct SThread {
    int epoll = -1;
    std::atomic<std::size_t> served{0};
    std::thread thread;
  };

  CEngine& engine;
  CLinuxOs& os;
  std::vector<std::unique_ptr<SQueue>> queues;
  std::vector<std::unique_ptr<SThread>> threads;
  // The queues no thread serves, each armed for one wake-up.
  int shared = -1;
  std::mutex claiming;
  std::atomic<bool> stop{false};

  Impl(CEngine& e, CLinuxOs& o) : engine(e), os(o) {}
  ~Impl() {
    if (raw >= 0) ::close(raw);
    for (auto& t : threads)
      if (t->epoll >= 0) ::close(t->epoll);
    if (shared >= 0) ::close(shared);
  }
  std::uint16_t first = 0;
  std::string queueNumber;  // the first queue's, which takes what no spreading rule takes
  // The engine's answers to this computer's own senders (an ICMP error for a
  // dropped packet) go back in through a raw socket, addressed to the sender.
  int raw = -1;

  void Answer(const Bytes& packet) {
    if (raw < 0 || packet.size() < 20) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, packet.data() + 16, 4);
    (void)!::sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // The per-network rules: a connection's SYN clamped, then every packet queued
  // to the engine. The clamp sits before the queue: once signed, the packet
  // goes to the proxy and no later rule for the network sees it.
  void NetworkRules(const std::vector<SNetwork>& networks) {
    Iptables({"-w", "-t", "raw", "-F", kOutChain});
    for (const SNetwork& n : networks) {
      if (n.exclude) continue;
      const std::string cidr = Cidr(n.address, n.mask);
      Iptables({"-w", "-t", "raw", "-A", kOutChain, "-d", cidr, "-p", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j",
                "TCPMSS", "--set-mss", std::to_string(kClampedMss)});
      if (queues.size() > 1)
        Iptables({"-w", "-t", "raw", "-A", kOutChain, "-d", cidr, "-m", "u32", "--u32", SpreadCondition(kOutgoingPort),
                  "-j", TreeChain(kOutgoingPort, 0, 0)});
      Iptables({"-w", "-t", "raw", "-A", kOutChain, "-d", cidr, "-j", "NFQUEUE", "--queue-num", queueNumber});
    }
  }

  static int OnPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* context) {
    auto* q = static_cast<SQueue*>(context);
    Impl* impl = q->owner;
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (!header) return 0;
    const std::uint32_t id = ntohl(header->packet_id);
    unsigned char* payload = nullptr;
    const int length = nfq_get_payload(data, &payload);
    if (length <= 0) {
      q->verdicts.Drop(id);
      return 0;
    }
    Bytes frame(14 + static_cast<std::size_t>(length), 0);
    frame[12] = 0x08;
    std::memcpy(frame.data() + 14, payload, static_cast<std::size_t>(length));
    SVerdict verdict;
    if (header->hook == NF_INET_LOCAL_OUT) {
      SOwner owner;
      std::uint32_t uid = 0;
      // The owner is the socket's account as the kernel reports it; the engine
      // looks the process up for that account's socket once per session.
      if (nfq_get_uid(data, &uid) > 0) owner = SOwner{true, uid, 0};
      verdict = impl->engine.Send(frame, owner);
    } else {
      verdict = impl->engine.Receive(frame);
    }
    // A restored SYN of the other side announces at most the clamped size, so
    // that this side's segments still fit once signed.
    if (verdict.kind == SVerdict::kReplace && header->hook != NF_INET_LOCAL_OUT)
      ClampMss(verdict.frame.data() + 14, verdict.frame.size() - 14);
    switch (verdict.kind) {
      case SVerdict::kReplace:
        q->verdicts.Accept(id, std::span<const std::uint8_t>(verdict.frame).subspan(14));
        break;
      case SVerdict::kDrop:
        q->verdicts.Drop(id);
        if (!verdict.answer.empty()) q->answers.push_back(std::move(verdict.answer));
        break;
      default: q->verdicts.Accept(id); break;
    }
    if (q->verdicts.Size() >= kSendAt) impl->Flush(*q);
    return 0;
  }

  // The verdicts of what was read go to the kernel in one send; should that
  // fail, each message goes on its own, so one the kernel refuses costs no
  // other packet its verdict.
  void Flush(SQueue& q) {
    if (q.verdicts.Empty()) return;
    const std::span<const std::uint8_t> messages = q.verdicts.Messages();
    const int fd = nfq_fd(q.handle);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const auto send = [&](const void* data, std::size_t size) {
      for (;;) {
        const ssize_t n = ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (n >= 0 || errno != EINTR) return n >= 0;
      }
    };
    if (!send(messages.data(), messages.size())) {
      for (std::size_t at = 0; at + sizeof(nlmsghdr) <= messages.size();) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(messages.data() + at);
        if (message->nlmsg_len < sizeof(nlmsghdr) || at + message->nlmsg_len > messages.size()) break;
        send(message, message->nlmsg_len);
        at += NLMSG_ALIGN(message->nlmsg_len);
      }
    }
    q.verdicts.Clear();
    for (const Bytes& answer : q.answers) Answer(answer);
    q.answers.clear();
  }

  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Room for the packets of one read.
  struct SReadRoom {
    std::vector<char> buffers = std::vector<char>(kReadBatch * kReadSlot);
    std::vector<iovec> vectors = std::vector<iovec>(kReadBatch);
    std::vector<mmsghdr> messages = std::vector<mmsghdr>(kReadBatch);
    SReadRoom() {
      for (unsigned i = 0; i < kReadBatch; ++i) {
        vectors[i] = {buffers.data() + i * kReadSlot, kReadSlot};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
    }
  };

  // Reads as many packets as the queue holds (up to a batch) in one call,
  // decides them all, then sends their verdicts together; the packets it read
  // (2 when the socket had overflowed: read on at once). The packets of a read
  // look for address notices once, not once each (CLinuxOs::CBatch).
  int ReadOnce(SQueue& q, SReadRoom& room) {
    const int n = ::recvmmsg(q.fd, room.messages.data(), kReadBatch, MSG_DONTWAIT, nullptr);
    if (n <= 0) return n < 0 && errno == ENOBUFS ? 2 : 0;  // ENOBUFS: read on
    {
      const CLinuxOs::CBatch batch(os);
      for (int i = 0; i < n; ++i)
        nfq_handle_packet(q.handle, static_cast<char*>(room.vectors[i].iov_base),
                          static_cast<int>(room.messages[i].msg_len));
    }
    Flush(q);
    q.lastPacket.store(Now(), std::memory_order_relaxed);
    return n;
  }

  // Takes a queue that no thread serves and has packets waiting, if another
  // thread has not, and hands it to the thread that serves the fewest.
  void Claim() {
    // One claim at a time, so that two queues whose packets start to come at
    // once are not both handed to the thread that served the fewest before.
    std::lock_guard guard(claiming);
    epoll_event ready{};
    if (::epoll_wait(shared, &ready, 1, 0) != 1) return;
    auto* q = static_cast<SQueue*>(ready.data.ptr);
    std::size_t least = 0;
    for (std::size_t t = 1; t < threads.size(); ++t)
      if (threads[t]->served.load() < threads[least]->served.load()) least = t;
    ::epoll_ctl(shared, EPOLL_CTL_DEL, q->fd, nullptr);
    q->lastPacket.store(Now(), std::memory_order_relaxed);
    q->servedBy.store(static_cast<int>(least));
    ++threads[least]->served;
    epoll_event add{};
    add.events = EPOLLIN;
    add.data.ptr = q;
    ::epoll_ctl(threads[least]->epoll, EPOLL_CTL_ADD, q->fd, &add);
  }

  // Lets go the queues of thread `index` that had no packet for a while:
  // their next packet goes to the thread that serves the fewest then. Their
  // verdicts are all sent, so a flow's packets keep their order.
  void LetIdleGo(std::size_t index, std::int64_t now) {
    SThread& self = *threads[index];
    for (auto& q : queues) {
      if (q->servedBy.load() != static_cast<int>(index) ||
          now - q->lastPacket.load(std::memory_order_relaxed) < kIdleNanoseconds)
        continue;
      ::epoll_ctl(self.epoll, EPOLL_CTL_DEL, q->fd, nullptr);
      q->servedBy.store(-1);
      --self.served;
      epoll_event add{};
      add.events = EPOLLIN | EPOLLONESHOT;
      add.data.ptr = q.get();
      ::epoll_ctl(shared, EPOLL_CTL_ADD, q->fd, &add);
    }
  }

  // One serving thread: reads its queues as their packets come and takes
  // queues with waiting packets that no thread serves. While packets come
  // close together it keeps looking without sleeping a short while after the
  // last; after a lone packet it sleeps at once (CReadPace).
  void Run(std::size_t index) {
    SThread& self = *threads[index];
    SReadRoom room;
    epoll_event events[kReadBatch];
    std::int64_t lastLook = Now();
    CReadPace pace(kBusyReadNanoseconds);
    while (!stop.load(std::memory_order_relaxed)) {
      // Looking on gives way to any thread waiting for this processor (the
      // reader a verdict woke is often placed here).
      const bool busy = pace.Busy(Now());
      if (busy) ::sched_yield();
      const int n = ::epoll_wait(self.epoll, events, static_cast<int>(kReadBatch), busy ? 0 : 200);
      int read = 0;
      for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == nullptr) Claim();
        else read += ReadOnce(*static_cast<SQueue*>(events[i].data.ptr), room);
      }
      const std::int64_t now = Now();
      pace.Read(now, read);
      if (now - lastLook >= kIdleNanoseconds / 4) {
        lastLook = now;
        LetIdleGo(index, now);
      }
    }
  }

  // Binds queue `number` on a socket of its own. Throws std::runtime_error.
  void Open(std::uint16_t number) {
    auto q = std::make_unique<SQueue>();
    q->owner = this;
    q->number = number;
    q->verdicts = CVerdictBatch(number);
    q->handle = nfq_open();
    if (!q->handle) throw std::runtime_error("the netfilter queue cannot be opened");
    nfq_bind_pf(q->handle, AF_INET);
    q->queue = nfq_create_queue(q->handle, number, &Impl::OnPacket, q.get());
    if (!q->queue || nfq_set_mode(q->queue, NFQNL_COPY_PACKET, 0xFFFF) < 0) {
      if (q->queue) nfq_destroy_queue(q->queue);
      nfq_close(q->handle);
      throw std::runtime_error("the netfilter queue cannot be bound");
    }
    // The account of each packet's socket; and no fail-open: a full queue drops
    // packets rather than letting them pass unsigned.
    nfq_set_queue_flags(q->queue, NFQA_CFG_F_UID_GID | NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_UID_GID);
    // Room for bursts: a queue of 8,192 packets and a socket buffer that holds
    // them all (a queued packet takes some 2.5 KiB of it), so the queue fills
    // before the socket does; a buffer that overflows all the same drops
    // packets (counted by the kernel) without failing the socket's next
    // receive. The send buffer takes a batch of verdicts with their packets.
    nfq_set_queue_maxlen(q->queue, 8192);
    const int fd = nfq_fd(q->handle);
    q->fd = fd;
    const int receiveBytes = 24 << 20, sendBytes = 1 << 20, on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBytes, sizeof receiveBytes) != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sendBytes, sizeof sendBytes) != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes);
    ::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    queues.push_back(std::move(q));
  }

  void Close() {
    for (auto& q : queues) {
      nfq_destroy_queue(q->queue);
      nfq_close(q->handle);
    }
    queues.clear();
  }
};

void CPacketQueue::RemoveChains() {
  while (Iptables({"-w", "-t", "mangle", "-D", "POSTROUTING", "-j", kMssChain}) == 0) {
  }
  Iptables({"-w", "-t", "mangle", "-F", kMssChain});
  Iptables({"-w", "-t", "mangle", "-X", kMssChain});
  for (const char* hook : {"OUTPUT", "PREROUTING"}) {
    const char* chain = std::strcmp(hook, "OUTPUT") == 0 ? kOutChain : kInChain;
    while (Iptables({"-w", "-t", "raw", "-D", hook, "-j", chain}) == 0) {
    }
    Iptables({"-w", "-t", "raw", "-F", chain});
    Iptables({"-w", "-t", "raw", "-X", chain});
  }
  // The spreading trees (only the host's chains jump to them): all emptied
  // first, then removed, in one go.
  std::vector<std::string> trees;
  const std::string listed = IptablesOutput({"-w", "-t", "raw", "-S"});
  const std::string declared = std::string("-N ") + kTreePrefix;
  for (std::size_t at = 0; (at = listed.find(declared, at)) != std::string::npos;) {
    if (at == 0 || listed[at - 1] == '\n') {
      const std::size_t end = listed.find('\n', at);
      trees.push_back(listed.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3));
    }
    at += declared.size();
  }
  if (trees.empty()) return;
  std::string rules = "*raw\n";
  for (const std::string& chain : trees) rules += "-F " + chain + "\n";
  for (const std::string& chain : trees) rules += "-X " + chain + "\n";
  IptablesRestore(rules + "COMMIT\n");
}

std::size_t CPacketQueue::QueuesFor(std::size_t threads) {
  return threads <= 1 ? 1 : std::min(kMaxQueues, threads * kQueuesAThread);
}

CPacketQueue::CPacketQueue(CEngine& engine, CLinuxOs& os, std::uint16_t number, std::size_t threads)
    : m_impl(std::make_unique<Impl>(engine, os)) {
  const std::size_t count = QueuesFor(threads);
  if (threads == 0 || (threads & (threads - 1)) != 0 || threads > kMaxQueues || number + count > 65536)
    throw std::runtime_error("the number of packet queues must be a power of two up to 64 within the queue numbers");
  RemoveChains();
  Impl& impl = *m_impl;
  try {
    for (std::size_t i = 0; i < count; ++i) impl.Open(static_cast<std::uint16_t>(number + i));
    impl.shared = ::epoll_create1(EPOLL_CLOEXEC);
    if (impl.shared < 0) throw std::runtime_error("the packet queues cannot be waited on");
    for (auto& q : impl.queues) {
      epoll_event add{};
      add.events = EPOLLIN | EPOLLONESHOT;
      add.data.ptr = q.get();
      if (::epoll_ctl(impl.shared, EPOLL_CTL_ADD, q->fd, &add) != 0)
        throw std::runtime_error("the packet queues cannot be waited on");
    }
    for (std::size_t t = 0; t < threads; ++t) {
      auto thread = std::make_unique<Impl::SThread>();
      thread->epoll = ::epoll_create1(EPOLL_CLOEXEC);
      epoll_event add{};
      add.events = EPOLLIN;
      add.data.ptr = nullptr;  // the shared set
      const bool made = thread->epoll >= 0 && ::epoll_ctl(thread->epoll, EPOLL_CTL_ADD, impl.shared, &add) == 0;
      impl.threads.push_back(std::move(thread));
      if (!made) throw std::runtime_error("the packet queues cannot be waited on");
    }
  } catch (...) {
    impl.Close();
    throw;
  }
  // IPPROTO_RAW: the answers carry their own IP header.
  impl.raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  try {
    const std::string queue = std::to_string(number);
    Must({"-w", "-t", "raw", "-N", kOutChain});
    Must({"-w", "-t", "raw", "-N", kInChain});
    if (count > 1) {
      std::string trees = "*raw\n";
      for (EPortAt where : {kOutgoingPort, kInnerPort, kResetPort}) trees += SpreadTree(where, count, number);
      if (!IptablesRestore(trees + "COMMIT\n")) throw std::runtime_error("failed: iptables-restore of the spreading rules");
    }
    impl.first = number;
    impl.queueNumber = queue;
    impl.NetworkRules(engine.Networks());
    if (count > 1)
      Must({"-w", "-t", "raw", "-A", kInChain, "-p", "51", "-m", "u32", "--u32", SpreadCondition(kInnerPort), "-j",
            TreeChain(kInnerPort, 0, 0)});
    Must({"-w", "-t", "raw", "-A", kInChain, "-p", "51", "-j", "NFQUEUE", "--queue-num", queue});
    if (count > 1)
      Must({"-w", "-t", "raw", "-A", kInChain, "-p", "tcp", "--tcp-flags", "RST", "RST", "-m", "u32", "--u32",
            SpreadCondition(kResetPort), "-j", TreeChain(kResetPort, 0, 0)});
    Must({"-w", "-t", "raw", "-A", kInChain, "-p", "tcp", "--tcp-flags", "RST", "RST", "-j", "NFQUEUE", "--queue-num",
          queue});
    Must({"-w", "-t", "raw", "-I", "OUTPUT", "-j", kOutChain});
    Must({"-w", "-t", "raw", "-I", "PREROUTING", "-j", kInChain});
  } catch (...) {
    RemoveChains();
    impl.Close();
    throw;
  }
  engine.networksChanged = [&impl](const std::vector<SNetwork>& networks) { impl.NetworkRules(networks); };
  for (std::size_t t = 0; t < impl.threads.size(); ++t) {
    impl.threads[t]->thread = std::thread([&impl, t] {
      // Named, so that a profile or a benchmark can tell the queue's time apart.
      ::pthread_setname_np(::pthread_self(), "kndis-queue");
      impl.Run(t);
    });
  }
}

std::vector<int> CPacketQueue::Serving() const {
  std::vector<int> serving;
  for (const auto& q : m_impl->queues) serving.push_back(q->servedBy.load());
  return serving;
}

CPacketQueue::~CPacketQueue() {
  m_impl->engine.networksChanged = nullptr;
  RemoveChains();
  m_impl->stop = true;
  for (auto& t : m_impl->threads) t->thread.join();
  m_impl->Close();
}

}  // namespace kndis
