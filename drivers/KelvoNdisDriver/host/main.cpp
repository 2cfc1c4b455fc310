// KelvoNdisDriver: the packet-signing driver's host. Runs in the foreground until
// it is told to stop (SIGTERM or SIGINT), serving the control device and, unless
// "--no-packets" is given, the packets of the netfilter queue ("--queue N",
// 4711 by default).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "drivers/KelvoNdisDriver/host/host.h"
#include "drivers/KelvoNdisDriver/host/packet-queue.h"
#include "drivers/KelvoNdisDriver/host/process-watch.h"
#include "platform/base/program-info.h"

int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(
          argc, argv, "KelvoNdisDriver",
          "usage: KelvoNdisDriver [--no-packets] [--queue N]\n"
          "The packet-signing driver's host: serves the control device under the machine root and,\n"
          "unless --no-packets is given, the packets of netfilter queue N (4711 by default), until\n"
          "SIGTERM or SIGINT.\n")) {
    return *status;
  }
  bool packets = true;
  unsigned long queue = 4711;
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
    } else {
      std::fprintf(stderr, "usage: KelvoNdisDriver [--no-packets] [--queue N]\n");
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
    if (packets) path = std::make_unique<kndis::CPacketQueue>(host.Engine(), os, static_cast<std::uint16_t>(queue));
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
