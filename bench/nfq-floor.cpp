// The floor of a queued packet path: a netfilter-queue program that accepts
// every packet unchanged, as plainly as such a program is written (one thread a
// queue, a blocking read, one verdict a packet), with the same room for bursts
// as the driver's host (a queue of 8,192 packets, 8 MiB of socket buffer, no
// error on an overflow). It binds queues FIRST..FIRST+COUNT-1 of the network
// namespace it starts in and makes no rule: the benchmark that starts it queues
// the packets to it. Prints "ready" once the queues are bound and runs until
// SIGTERM or SIGINT. Root only.
//   bench-nfq-floor FIRST [COUNT (1)] [VERDICT (accept)]
//
// VERDICT says what each verdict carries, so that the kernel's share of a
// path that changes its packets can be told apart from a queue's own:
//   accept  nothing but the verdict (the kernel sends the queued packet on)
//   same    the packet's bytes unchanged (the kernel copies them into it)
//   grown   outgoing UDP datagrams (the local output hook) 185 bytes longer,
//           as long as a signed packet grows (zero bytes appended to the
//           payload, the lengths and the IP checksum made anew, the UDP
//           checksum left out); every other packet its bytes unchanged
#include <arpa/inet.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netlink.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "nfq-floor.h"

namespace {

enum EVerdict { kAcceptOnly, kSameBytes, kGrown };
EVerdict g_verdict = kAcceptOnly;

int Accept(nfq_q_handle* queue, nfgenmsg*, nfq_data* data, void*) {
  const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
  if (!header) return 0;
  const std::uint32_t id = ntohl(header->packet_id);
  unsigned char* payload = nullptr;
  const int length = g_verdict == kAcceptOnly ? 0 : nfq_get_payload(data, &payload);
  if (length <= 0) return nfq_set_verdict(queue, id, NF_ACCEPT, 0, nullptr);
  if (g_verdict == kSameBytes || header->hook != NF_INET_LOCAL_OUT)
    return nfq_set_verdict(queue, id, NF_ACCEPT, static_cast<std::uint32_t>(length), payload);
  thread_local std::vector<unsigned char> room(0x10000 + bench::nfq::kGrowth);
  std::memcpy(room.data(), payload, static_cast<std::size_t>(length));
  const std::size_t grown = bench::nfq::Grow(room.data(), static_cast<std::size_t>(length));
  return nfq_set_verdict(queue, id, NF_ACCEPT, static_cast<std::uint32_t>(grown), room.data());
}

// One queue on a netlink socket of its own; serves it until the process ends.
void Serve(nfq_handle* handle) {
  std::vector<char> buffer(0x20000);
  const int fd = nfq_fd(handle);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0) nfq_handle_packet(handle, buffer.data(), static_cast<int>(n));
  }
}

bool Number(const char* text, unsigned long max, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: bench-nfq-floor FIRST [COUNT (1)] [VERDICT (accept)]\n"
      "Accepts every packet of netfilter queues FIRST..FIRST+COUNT-1, one verdict a packet, until SIGTERM\n"
      "or SIGINT; prints \"ready\" once they are bound. Makes no rule. Root only. VERDICT: accept (the\n"
      "verdict alone), same (it carries the packet's bytes unchanged), grown (outgoing UDP datagrams 185\n"
      "bytes longer, zero bytes appended; the other packets' bytes unchanged).\n";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  unsigned long first = 0, count = 1;
  if (argc == 4) {
    const std::string_view verdict = argv[3];
    if (verdict == "same") g_verdict = kSameBytes;
    else if (verdict == "grown") g_verdict = kGrown;
    else if (verdict != "accept") {
      std::fprintf(stderr, "bench-nfq-floor: VERDICT must be accept, same or grown, not \"%s\"\n", argv[3]);
      return 2;
    }
  }
  if (argc < 2 || argc > 4 || !Number(argv[1], 65535, first) || (argc >= 3 && !Number(argv[2], 64, count)) ||
      count == 0 || first + count > 65536) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::vector<nfq_handle*> handles;
  for (unsigned long q = first; q < first + count; ++q) {
    nfq_handle* handle = nfq_open();
    nfq_q_handle* queue = handle ? nfq_create_queue(handle, static_cast<std::uint16_t>(q), &Accept, nullptr) : nullptr;
    if (!queue || nfq_set_mode(queue, NFQNL_COPY_PACKET, 0xFFFF) < 0) {
      std::fprintf(stderr, "bench-nfq-floor: queue %lu cannot be bound\n", q);
      return 1;
    }
    nfq_set_queue_maxlen(queue, 8192);
    const int fd = nfq_fd(handle), bytes = 8 << 20, on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &on, sizeof on);
    handles.push_back(handle);
  }
  for (nfq_handle* handle : handles) std::thread([handle] { Serve(handle); }).detach();
  std::printf("ready\n");
  std::fflush(stdout);
  int taken = 0;
  ::sigwait(&stops, &taken);
  // The queues are unbound as their sockets close with the process.
  std::_Exit(0);
}
