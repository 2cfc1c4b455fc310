// The peer: the service's end of its TCP connection to the authentication
// server. It cuts the incoming bytes into frames (a 20-byte header and DATA_SIZE
// payload bytes, at most kMaxFrameDataSize; a larger announced size is treated
// as a failed read with ERROR_INVALID_DATA), hands each frame to the connection's
// request handler, writes the frames addressed to it on the bus one after the
// other in the order they were published, and reports a failed read. It does
// not connect: the server connection connects its socket and calls Start, again
// on the same object after every reconnect.
//
// Reading, frame handling, the write queue and the stop action run on the peer's
// strand on the service's I/O thread; Start is called on the I/O thread;
// DataMessage and StopMessage deliveries may come from any thread. Bytes of a
// half-received frame from an earlier connection are discarded at Start, and
// frames still queued for it are dropped; a read of an earlier connection that
// ends after Start or Detach is not reported. An exception out of the handler is
// logged and the connection goes on.
#pragma once

#include <memory>

#include "libpeer/host.h"
#include "libpeer/request-handler.h"
#include "rpccs/tcp-client.h"

class Peer {
 public:
  Peer(IoServiceProvider& io, const RequestHandlerFactory& handlers);
  // The connection lives on while an operation holds it; a StopMessage ends it.
  virtual ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  virtual void Start();
  // The connection is about to close the socket to connect it again: the
  // outcome of a read still pending on it concerns nobody and is not reported
  // (it would report the loss of a link that is being remade already).
  virtual void Detach();
  virtual IAsyncSocket& Socket();

 private:
  class Impl;
  std::shared_ptr<Impl> m_impl;
};

class PeerFactory {
 public:
  PeerFactory(IoServiceProvider& io, const RequestHandlerFactory& handlers) : m_io(io), m_handlers(handlers) {}
  virtual ~PeerFactory() = default;
  virtual std::shared_ptr<Peer> Create() const { return std::make_shared<Peer>(m_io, m_handlers); }

 private:
  IoServiceProvider& m_io;
  const RequestHandlerFactory& m_handlers;
};
