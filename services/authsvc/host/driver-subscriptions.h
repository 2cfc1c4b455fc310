// The driver-message subscriptions of the local programs: each runs on the RPC
// thread of its program's open call, receives the batches of driver events from
// the driver publisher and calls the program back with each, until the program
// unsubscribes, the service stops, or a callback fails.
#pragma once

#include <functional>

#include "authsvc/server-routines.h"
#include "rpccs/publisher.h"

namespace authsvc_host {

class CDriverSubscriptions final : public authsvc::IDriverMessageSource {
 public:
  // `stopped` tells whether the configuration has stopped (no new subscription).
  CDriverSubscriptions(IPublisher& driverPublisher, std::function<bool()> stopped)
      : m_publisher(driverPublisher), m_stopped(std::move(stopped)) {}
  void Subscribe(std::int32_t subscriber, std::optional<std::uint32_t> owner, const Deliver& deliver) override;
  void Unsubscribe(std::int32_t subscriber) override;

 private:
  IPublisher& m_publisher;
  std::function<bool()> m_stopped;
};

}  // namespace authsvc_host
