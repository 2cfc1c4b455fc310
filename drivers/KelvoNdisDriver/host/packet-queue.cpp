#include "drivers/KelvoNdisDriver/host/packet-queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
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

struct CPacketQueue::Impl {
  CEngine& engine;
  CLinuxOs& os;
  nfq_handle* handle = nullptr;
  nfq_q_handle* queue = nullptr;
  std::atomic<bool> stop{false};
  std::thread thread;

  Impl(CEngine& e, CLinuxOs& o) : engine(e), os(o) {}
  ~Impl() {
    if (raw >= 0) ::close(raw);
  }
  std::string queueNumber;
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
      Iptables({"-w", "-t", "raw", "-A", kOutChain, "-d", Cidr(n.address, n.mask), "-p", "tcp", "--tcp-flags",
                "SYN,RST", "SYN", "-j", "TCPMSS", "--set-mss", std::to_string(kClampedMss)});
      Iptables({"-w", "-t", "raw", "-A", kOutChain, "-d", Cidr(n.address, n.mask), "-j", "NFQUEUE", "--queue-num",
                queueNumber});
    }
  }

  static int OnPacket(nfq_q_handle* q, nfgenmsg*, nfq_data* data, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (!header) return 0;
    const std::uint32_t id = ntohl(header->packet_id);
    unsigned char* payload = nullptr;
    const int length = nfq_get_payload(data, &payload);
    if (length <= 0) return nfq_set_verdict(q, id, NF_DROP, 0, nullptr);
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
      case SVerdict::kReplace: {
        // The library copies the payload in whole 4-byte words (its attribute
        // alignment), up to 3 bytes past the given length: the frame gets that
        // room, zeroed, and the kernel is told the payload's own length.
        const std::size_t payloadLength = verdict.frame.size() - 14;
        verdict.frame.resize(14 + ((payloadLength + 3) & ~std::size_t{3}), 0);
        return nfq_set_verdict(q, id, NF_ACCEPT, static_cast<std::uint32_t>(payloadLength), verdict.frame.data() + 14);
      }
      case SVerdict::kDrop: {
        const int done = nfq_set_verdict(q, id, NF_DROP, 0, nullptr);
        impl->Answer(verdict.answer);
        return done;
      }
      default: return nfq_set_verdict(q, id, NF_ACCEPT, 0, nullptr);
    }
  }

  // Takes the packets as long as any are queued, and waits on the socket only
  // when none is: under load a packet costs its receive and its verdict.
  void Run() {
    const int fd = nfq_fd(handle);
    std::vector<char> buffer(0x20000);
    while (!stop.load()) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        nfq_handle_packet(handle, buffer.data(), static_cast<int>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) continue;  // ENOBUFS: read on
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 200);
    }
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
}

CPacketQueue::CPacketQueue(CEngine& engine, CLinuxOs& os, std::uint16_t number)
    : m_impl(std::make_unique<Impl>(engine, os)) {
  RemoveChains();
  Impl& impl = *m_impl;
  impl.handle = nfq_open();
  if (!impl.handle) throw std::runtime_error("the netfilter queue cannot be opened");
  nfq_bind_pf(impl.handle, AF_INET);
  impl.queue = nfq_create_queue(impl.handle, number, &Impl::OnPacket, &impl);
  if (!impl.queue || nfq_set_mode(impl.queue, NFQNL_COPY_PACKET, 0xFFFF) < 0) {
    if (impl.queue) nfq_destroy_queue(impl.queue);
    nfq_close(impl.handle);
    throw std::runtime_error("the netfilter queue cannot be bound");
  }
  nfq_set_queue_flags(impl.queue, NFQA_CFG_F_UID_GID, NFQA_CFG_F_UID_GID);
  // Room for bursts: a queue of 8,192 packets and 8 MiB of socket buffer, and a
  // buffer that overflows all the same drops packets (counted by the kernel)
  // without failing the socket's next receive.
  nfq_set_queue_maxlen(impl.queue, 8192);
  const int fd = nfq_fd(impl.handle);
  const int bufferBytes = 8 << 20, on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  ::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
  // IPPROTO_RAW: the answers carry their own IP header.
  impl.raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  try {
    const std::string queue = std::to_string(number);
    Must({"-w", "-t", "raw", "-N", kOutChain});
    Must({"-w", "-t", "raw", "-N", kInChain});
    impl.queueNumber = queue;
    impl.NetworkRules(engine.Networks());
    Must({"-w", "-t", "raw", "-A", kInChain, "-p", "51", "-j", "NFQUEUE", "--queue-num", queue});
    Must({"-w", "-t", "raw", "-A", kInChain, "-p", "tcp", "--tcp-flags", "RST", "RST", "-j", "NFQUEUE", "--queue-num",
          queue});
    Must({"-w", "-t", "raw", "-I", "OUTPUT", "-j", kOutChain});
    Must({"-w", "-t", "raw", "-I", "PREROUTING", "-j", kInChain});
  } catch (...) {
    RemoveChains();
    nfq_destroy_queue(impl.queue);
    nfq_close(impl.handle);
    throw;
  }
  engine.networksChanged = [&impl](const std::vector<SNetwork>& networks) { impl.NetworkRules(networks); };
  impl.thread = std::thread([&impl] {
    // Named, so that a profile or a benchmark can tell the queue's time apart.
    ::pthread_setname_np(::pthread_self(), "kndis-queue");
    impl.Run();
  });
}

CPacketQueue::~CPacketQueue() {
  m_impl->engine.networksChanged = nullptr;
  RemoveChains();
  m_impl->stop = true;
  m_impl->thread.join();
  nfq_destroy_queue(m_impl->queue);
  nfq_close(m_impl->handle);
}

}  // namespace kndis
