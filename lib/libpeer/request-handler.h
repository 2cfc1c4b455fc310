// The request handler: one per connection of the peer, called directly by the
// peer on the I/O thread (inside the peer's strand). It gives the peer its id on
// the bus, tells the whole service when the connection is lost, and sorts every
// received frame by COOKIE and METHOD to the host's dispatcher. No exception
// leaves OnData: a bad frame is logged and dropped, the connection goes on.
#pragma once

#include <memory>

#include "libpeer/host.h"
#include "rpccs/publisher.h"

class RequestHandler final : public IMessageVisitor {
 public:
  RequestHandler(IPublisher& publisher, RequestDispatcher& dispatcher, const SubscriberIds& ids)
      : m_publisher(publisher), m_dispatcher(dispatcher), m_ids(ids) {}

  void OnPeerConnected(const IMessage& message) override;
  void OnPeerError(const IMessage& message) override;
  void OnData(const IMessage& message) override;
  // Takes a peer off the bus when it goes away while still registered.
  void Forget(ISubscriber& peer) { m_publisher.Unsubscribe(&peer); }

 private:
  IPublisher& m_publisher;
  RequestDispatcher& m_dispatcher;
  const SubscriberIds& m_ids;
};

class RequestHandlerFactory {
 public:
  RequestHandlerFactory(IPublisher& publisher, RequestDispatcher& dispatcher, const SubscriberIds& ids)
      : m_publisher(publisher), m_dispatcher(dispatcher), m_ids(ids) {}
  virtual ~RequestHandlerFactory() = default;
  virtual std::shared_ptr<RequestHandler> Create() const {
    return std::make_shared<RequestHandler>(m_publisher, m_dispatcher, m_ids);
  }

 private:
  IPublisher& m_publisher;
  RequestDispatcher& m_dispatcher;
  const SubscriberIds& m_ids;
};
