// The floor of a queued packet path: an accept-all netfilter-queue program. It
// binds one queue, has each packet copied to it whole (as a program that looks
// at its packets must), and gives every packet one verdict of its own, NF_ACCEPT,
// the packet unchanged. Runs until SIGTERM or SIGINT; prints "ready" once the
// queue is bound, and on its end the packets it saw.
//
//   indep-nfq-accept [queue (4700)]
#include <arpa/inet.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "indep.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
unsigned long long g_packets = 0;

void OnStop(int) { g_stop = 1; }

int OnPacket(nfq_q_handle* queue, nfgenmsg*, nfq_data* packet, void*) {
  const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(packet);
  if (header == nullptr) return 0;
  ++g_packets;
  return nfq_set_verdict(queue, ntohl(header->packet_id), NF_ACCEPT, 0, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv,
               "indep-nfq-accept [queue (4700)]\n"
               "  binds the netfilter queue, copies each packet whole and accepts it unchanged, one verdict a\n"
               "  packet; \"ready\" once bound; ends on SIGTERM or SIGINT (root)");
  const long number = indep::Arg(argc, argv, 1, 4700);
  if (number > 65535) {
    std::fprintf(stderr, "bad argument 1: %s\n", argv[1]);
    return 2;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStop;  // no SA_RESTART: the blocking read returns on the signal
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);

  nfq_handle* handle = nfq_open();
  if (handle == nullptr) {
    std::perror("nfq_open");
    return 1;
  }
  nfq_q_handle* queue = nfq_create_queue(handle, static_cast<std::uint16_t>(number), &OnPacket, nullptr);
  if (queue == nullptr || nfq_set_mode(queue, NFQNL_COPY_PACKET, 0xFFFF) < 0) {
    std::perror("nfq_create_queue");
    nfq_close(handle);
    return 1;
  }
  // Room for a burst of a bulk stream: a full queue or socket would drop.
  nfq_set_queue_maxlen(queue, 8192);
  const int fd = nfq_fd(handle);
  nfnl_rcvbufsiz(nfq_nfnlh(handle), 16u << 20);
  const int one = 1;
  ::setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<char> buffer(1 << 17);
  while (!g_stop) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == ENOBUFS) continue;
      std::perror("recv");
      break;
    }
    nfq_handle_packet(handle, buffer.data(), static_cast<int>(n));
  }
  nfq_destroy_queue(queue);
  nfq_close(handle);
  std::printf("packets %llu\n", g_packets);
  return 0;
}
