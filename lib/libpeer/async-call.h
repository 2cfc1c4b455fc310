// Asynchronous calls to the authentication server. Each request is carried by
// one AsyncCall::Response: it takes a cookie, registers on the bus under the id
// made from it, publishes the request frame to the server peer and calls the
// caller's callback exactly once: with the answer (the endpoint it came from and
// its payload after the 20-byte header), or, when none arrives within the
// time-out, with a made-up answer of status WAIT_TIMEOUT (0x102) and its text
// (null endpoint). An answer that arrives after the time-out reaches nobody.
//
// Cookies come from the system's random source, lie in 1..536,887,296 and are
// never given to two responses alive at once. The caller may drop its reference
// right after Execute: the pending time-out keeps the response alive. Execute
// may be called from any thread, once; the callback runs on the I/O thread (or
// on the thread that delivers the answer). An exception out of the callback
// during the time-out is logged; during an answer it goes to the deliverer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "libpeer/host.h"
#include "rpccs/publisher.h"

class AsyncCall {
 public:
  using Callback = std::function<void(const IEndpointInfo* endpoint, const Bytes& answer)>;
  class Response;

  AsyncCall(IoServiceProvider& io, IPublisher& publisher, const SubscriberIds& ids)
      : m_io(io), m_publisher(publisher), m_ids(ids) {}

  // A new response, already registered on the bus.
  std::shared_ptr<Response> MakeResponse(Callback callback) const;

 private:
  IoServiceProvider& m_io;
  IPublisher& m_publisher;
  const SubscriberIds& m_ids;
};

class AsyncCall::Response : public TVisitingSubscriber<>, public std::enable_shared_from_this<Response> {
 public:
  Response(IoServiceProvider& io, IPublisher& publisher, const SubscriberIds& ids, Callback callback);
  ~Response() override;

  virtual void Execute(std::uint32_t method, std::uint32_t userId, std::uint32_t timeoutSeconds, const Bytes& payload);

  const CNumericId* Id() const override { return m_id.get(); }
  std::uint32_t Cookie() const { return m_cookie; }
  void OnData(const IMessage& message) override;

 private:
  void OnTimer();

  IoServiceProvider& m_io;
  IPublisher& m_publisher;
  std::uint32_t m_cookie;
  NumericIdPtr m_id;
  NumericIdPtr m_destination;
  Callback m_callback;
  boost::asio::steady_timer m_timer;
  std::atomic<bool> m_done{false};
};

class AsyncCallFactory {
 public:
  AsyncCallFactory(IoServiceProvider& io, IPublisher& publisher, const SubscriberIds& ids)
      : m_io(io), m_publisher(publisher), m_ids(ids) {}
  AsyncCall Create() const { return AsyncCall(m_io, m_publisher, m_ids); }

 private:
  IoServiceProvider& m_io;
  IPublisher& m_publisher;
  const SubscriberIds& m_ids;
};

// The largest cookie a call takes.
inline constexpr std::uint32_t kMaxCookie = 536887296u;
