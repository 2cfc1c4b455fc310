// The objects the authentication service host builds at start-up and hands to
// the transport: the I/O service provider, the source of bus identifiers, the
// dispatcher of frames from the server, the view of the configuration, and the
// maker of data messages. Each lives as long as the service; the transport keeps
// plain references to them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "rpccs/messages.h"
#include "rpccs/request-header.h"

// The holder of the one I/O service of the process.
class IoServiceProvider {
 public:
  virtual ~IoServiceProvider() = default;
  virtual boost::asio::io_context& IoService() = 0;
};

// Owns the I/O service and its one working thread. An exception that escapes a
// completion handler is logged ("** [WORKING_THREAD] 0x%x %s") and the thread
// goes on running the service, so one faulty handler cannot end the service's
// I/O. Start once; Stop releases the work guard and waits for the run to end
// once the operations still pending have completed (or stops the service at once
// when `now` is true). The destructor stops at once.
class CIoServiceProvider final : public IoServiceProvider {
 public:
  CIoServiceProvider();
  ~CIoServiceProvider() override;
  boost::asio::io_context& IoService() override { return m_io; }
  void Start();
  void Stop(bool now = false);
  // Handler exceptions caught so far.
  int CaughtExceptions() const { return m_caught; }

 private:
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::thread m_thread;
  std::atomic<int> m_caught{0};
};

// The source of identifiers on the bus. Each call returns a new shared value;
// equal values are the same party.
class SubscriberIds {
 public:
  // Every peer is the server's peer: the endpoint is not looked at.
  NumericIdPtr PeerId(const IEndpointInfo& remote) const;
  NumericIdPtr ServerPeerId() const;            // low -1, high -1
  NumericIdPtr FromValue(std::uint32_t v) const;  // low 0, high v
  NumericIdPtr ServerConnectionId() const;      // low -4, high -1
};

// The host's handling of frames from the server, called by the request handler
// on the I/O thread with the decoded header and the payload after it.
class RequestDispatcher {
 public:
  virtual ~RequestDispatcher() = default;
  virtual void OnNotification(const RequestHeader& header, Bytes& payload) = 0;
  virtual void OnRequest(const RequestHeader& header, const DataMessage& message, Bytes& payload) = 0;
  virtual void OnResponse(const RequestHeader& header, const DataMessage& message, Bytes& payload) = 0;
};

// The host's view of its configuration for the server connection; each call
// reads the current value.
class IPeerConfig {
 public:
  virtual ~IPeerConfig() = default;
  virtual std::string Host() const = 0;
  virtual std::string Port() const = 0;
  virtual int RecoveryInterval() const = 0;   // seconds
  virtual int KeepAliveTime() const = 0;      // seconds
  virtual int KeepAliveInterval() const = 0;  // seconds
  virtual bool Stopped() const = 0;
};

// Data messages for received frames and for answers passed on.
std::shared_ptr<DataMessage> MakeDataMessage(NumericIdPtr destination, const IEndpointInfo& endpoint,
                                             const Bytes& bytes);
