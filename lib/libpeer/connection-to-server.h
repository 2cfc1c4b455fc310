// The server connection: keeps the service connected to its authentication
// server. It resolves the configured host (IPv4, first address only), connects
// the peer's socket, sets TCP keep-alive, starts the peer and tells every
// subscriber that the server is reachable. When the connection breaks (a
// ServerStateMessage with connected false, from the request handler) it starts
// over at once, ending any attempt under way (a stale step neither reports nor
// retries; the read that its own reconnect ends is no loss); when a step fails
// it logs the step and retries after the configured recovery interval (never
// with an interval of 0). From the second
// attempt on, the socket is bound again to the local address and port it had.
//
// Every step runs on the connection's strand on the service's I/O thread; Run
// may be called from any thread. Host and port are read again at every attempt;
// with the configuration's stopped flag set an attempt does nothing.
#pragma once

#include <memory>

#include "libpeer/host.h"
#include "libpeer/peer.h"
#include "rpccs/publisher.h"

class ConnectionToServer {
 public:
  ConnectionToServer(IoServiceProvider& io, const IPeerConfig& config, IPublisher& publisher,
                     const PeerFactory& peers, const SubscriberIds& ids);
  // Leaves the bus and cancels the resolver and the retry timer.
  virtual ~ConnectionToServer();
  ConnectionToServer(const ConnectionToServer&) = delete;
  ConnectionToServer& operator=(const ConnectionToServer&) = delete;

  virtual void Run();

 private:
  class Impl;
  IPublisher& m_publisher;
  std::shared_ptr<Impl> m_impl;
};
