#include "drivers/KelvoNdisDriver/host/packet-queue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kndis {
namespace {

constexpr char kOutChain[] = "KELVO_NDIS_OUT";
constexpr char kInChain[] = "KELVO_NDIS_IN";
constexpr char kMssChain[] = "KELVO_NDIS_MSS";
// A signed packet is 185 bytes longer than its inner packet: TCP segments to a
// protected network are kept small enough that the signed packet fits a
// 1500-byte link.
constexpr int kClampedMss = 1500 - 185 - 40;

// Runs iptables with the arguments as they stand (no shell); its exit code.
int Iptables(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = "iptables";
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp("iptables", argv.data());
    ::_exit(127);
  }
  if (child < 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

struct CPacketQueue::Impl {
  CEngine& engine;
  CLinuxOs& os;
  nfq_handle* handle = nullptr;
  nfq_q_handle* queue = nullptr;
  std::atomic<bool> stop{false};
  std::thread thread;

  Impl(CEngine& e, CLinuxOs& o) : engine(e), os(o) {}
  std::string queueNumber;

  // The per-network rules: queued to the engine, and TCP segments clamped.
  void NetworkRules(const std::vector<SNetwork>& networks) {
    Iptables({"-w", "-t", "raw", "-F", kOutChain});
    Iptables({"-w", "-t", "mangle", "-F", kMssChain});
    for (const SNetwork& n : networks) {
      if (n.exclude) continue;
      Iptables({"-w", "-t", "raw", "-A", kOutChain, "-d", Cidr(n.address, n.mask), "-j", "NFQUEUE", "--queue-num",
                queueNumber});
      Iptables({"-w", "-t", "mangle", "-A", kMssChain, "-d", Cidr(n.address, n.mask), "-p", "tcp", "--tcp-flags",
                "SYN,RST", "SYN", "-j", "TCPMSS", "--set-mss", std::to_string(kClampedMss)});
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
      // The owner is the socket's account as the kernel reports it; the process
      // is looked up for that account's socket only.
      if (nfq_get_uid(data, &uid) > 0) {
        owner = SOwner{true, uid, 0};
        const std::size_t headerLength = (payload[0] & 0x0Fu) * 4u;
        const std::uint8_t protocol = length >= 20 ? payload[9] : 0;
        const bool first = length >= 20 && (((payload[6] << 8) | payload[7]) & 0x1FFF) == 0;
        if (first && (protocol == 6 || protocol == 17) && static_cast<std::size_t>(length) >= headerLength + 4) {
          const std::uint16_t port = static_cast<std::uint16_t>(payload[headerLength] << 8 | payload[headerLength + 1]);
          owner.pid = impl->os.SocketProcess(protocol, port, uid);
        }
      }
      verdict = impl->engine.Send(frame, owner);
    } else {
      verdict = impl->engine.Receive(frame);
    }
    switch (verdict.kind) {
      case SVerdict::kReplace:
        return nfq_set_verdict(q, id, NF_ACCEPT, static_cast<std::uint32_t>(verdict.frame.size() - 14),
                               verdict.frame.data() + 14);
      case SVerdict::kDrop: return nfq_set_verdict(q, id, NF_DROP, 0, nullptr);
      default: return nfq_set_verdict(q, id, NF_ACCEPT, 0, nullptr);
    }
  }

  void Run() {
    const int fd = nfq_fd(handle);
    std::vector<char> buffer(0x20000);
    while (!stop.load()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n > 0) nfq_handle_packet(handle, buffer.data(), static_cast<int>(n));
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
  try {
    const std::string queue = std::to_string(number);
    Must({"-w", "-t", "raw", "-N", kOutChain});
    Must({"-w", "-t", "raw", "-N", kInChain});
    Must({"-w", "-t", "mangle", "-N", kMssChain});
    impl.queueNumber = queue;
    impl.NetworkRules(engine.Networks());
    Must({"-w", "-t", "raw", "-A", kInChain, "-p", "51", "-j", "NFQUEUE", "--queue-num", queue});
    Must({"-w", "-t", "raw", "-A", kInChain, "-p", "tcp", "--tcp-flags", "RST", "RST", "-j", "NFQUEUE", "--queue-num",
          queue});
    Must({"-w", "-t", "raw", "-I", "OUTPUT", "-j", kOutChain});
    Must({"-w", "-t", "raw", "-I", "PREROUTING", "-j", kInChain});
    Must({"-w", "-t", "mangle", "-I", "POSTROUTING", "-j", kMssChain});
  } catch (...) {
    RemoveChains();
    nfq_destroy_queue(impl.queue);
    nfq_close(impl.handle);
    throw;
  }
  engine.networksChanged = [&impl](const std::vector<SNetwork>& networks) { impl.NetworkRules(networks); };
  impl.thread = std::thread([&impl] { impl.Run(); });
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
