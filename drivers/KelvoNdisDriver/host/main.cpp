// KelvoNdisDriver: the packet-signing driver's host. Runs in the foreground until
// it is told to stop (SIGTERM or SIGINT), serving the control device.
#include <csignal>
#include <cstdio>
#include <system_error>

#include "drivers/KelvoNdisDriver/host/host.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    kndis::CRegistryStore store;
    kndis::CLinuxOs os;
    kndis::CDriverHost host(store, os);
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
