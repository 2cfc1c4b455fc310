// Keeps the driver told of the hardware address through which frames for the
// authentication server leave: the server's own when the best route to it is
// direct, else the next hop's. A pass finds the best route, resolves the
// address, hands the proxy record to the driver and waits for the next change
// of the routing table; the passes run on the working thread. A failed pass is
// logged and tried again after a delay, so a passing failure (no route yet, no
// answer to ARP) does not end the watching.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "libpeer/host.h"

namespace authsvc_host {

class CRouteChangeNotifier {
 public:
  // `gateway` gives the server's address (host order) at each pass.
  CRouteChangeNotifier(IoServiceProvider& io, std::function<std::uint32_t()> gateway,
                       std::chrono::milliseconds retryDelay = std::chrono::seconds(10));
  ~CRouteChangeNotifier();
  CRouteChangeNotifier(const CRouteChangeNotifier&) = delete;
  CRouteChangeNotifier& operator=(const CRouteChangeNotifier&) = delete;

  // Runs the first pass now, on the calling thread (the working thread).
  void Start();
  // Ends the pending wait for a route change, so one more pass runs at once.
  void Kick();

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace authsvc_host
