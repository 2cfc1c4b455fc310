// KelvoNdisDriver: the packet-signing driver's host. Runs in the foreground until
// it is told to stop (SIGTERM or SIGINT), serving the control device and, unless
// "--no-packets" is given, the packets of the netfilter queues ("--queue N",
// 4711 by default, and the ones after it) on "--queues K" threads (a power of
// two, by default one a processor up to 8).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <thread>
#include <system_error>

#include "drivers/KelvoNdisDriver/host/host.h"
#include "drivers/KelvoNdisDriver/host/packet-queue.h"
#include "drivers/KelvoNdisDriver/host/process-watch.h"
#include "platform/base/program-info.h"

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "KelvoNdisDriver",
          "usage: KelvoNdisDriver [--no-packets] [--queue N] [--queues K]\n"
          "The packet-signing driver's host: serves the control device under the machine root and,\n"
          "unless --no-packets is given, the packets of netfilter queues from N (4711 by default) on K\n"
          "threads (a power of two up to 64, by default one a processor up to 8; one thread serves queue N,\n"
          "more serve 8 queues a thread, up to 64), until SIGTERM or SIGINT.\n")) {
    return *status;
  }
  bool packets = true;
  unsigned long queue = 4711;
  // One serving thread a processor (a power of two, at most 8): the flows spread over them.
  unsigned long queues = 1;
  while (queues * 2 <= std::min(8u, std::max(1u, std::thread::hardware_concurrency()))) queues *= 2;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-packets") == 0) {
      packets = false;
    } else if (std::strcmp(argv[i], "--queue") == 0 && i + 1 < argc) {
      char* end = nullptr;
      queue = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || queue > 65535) {
        std::fprintf(stderr, "KelvoNdisDriver: bad queue number\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--queues") == 0 && i + 1 < argc) {
      char* end = nullptr;
      queues = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || queues == 0 || queues > kndis::CPacketQueue::kMaxQueues || (queues & (queues - 1)) != 0) {
        std::fprintf(stderr, "KelvoNdisDriver: the number of queues must be a power of two from 1 to 64\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: KelvoNdisDriver [--no-packets] [--queue N] [--queues K]\n");
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    kndis::CRegistryStore store;
    kndis::CLinuxOs os;
    kndis::CDriverHost host(store, os);
    kndis::CProcessWatch watch(host.Engine());
    std::unique_ptr<kndis::CPacketQueue> path;
    if (packets)
      path = std::make_unique<kndis::CPacketQueue>(host.Engine(), os, static_cast<std::uint16_t>(queue), queues);
    std::fprintf(stdout, "KelvoNdisDriver started\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "KelvoNdisDriver: %s\n", e.what());
    return 1;
  }
}
