// The publisher: the hub of the authentication service's message bus. Components
// register as subscribers under their identifier (one subscriber per identifier
// value; a second registration of an equal value changes nothing) and publish
// messages to one identifier or to everybody (highest identifier first).
//
// Any thread may call any operation. Deliveries run on the publishing thread
// before Publish returns, but outside the publisher's lock, so a subscriber may
// publish, subscribe or unsubscribe from inside its Deliver. When Unsubscribe or
// UnsubscribeId returns, no delivery to that subscriber is still running on any
// other thread and none will start; called from inside that subscriber's own
// Deliver it does not wait for the delivery it is part of. A subscriber must
// unsubscribe before it is destroyed and keep its identifier while registered.
// An exception thrown by Deliver leaves Publish at once; later subscribers of a
// broadcast do not get the message.
#pragma once

#include <memory>

#include "rpccs/messages.h"

class IPublisher {
 public:
  virtual ~IPublisher() = default;
  virtual void Subscribe(ISubscriber* subscriber) = 0;
  virtual void UnsubscribeId(const CNumericId* id) = 0;
  virtual void Unsubscribe(ISubscriber* subscriber) = 0;
  virtual void Publish(const MessagePtr& message) = 0;
};

class CPublisher final : public IPublisher {
 public:
  CPublisher();
  ~CPublisher() override;
  CPublisher(const CPublisher&) = delete;
  CPublisher& operator=(const CPublisher&) = delete;

  void Subscribe(ISubscriber* subscriber) override;
  void UnsubscribeId(const CNumericId* id) override;
  void Unsubscribe(ISubscriber* subscriber) override;
  void Publish(const MessagePtr& message) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
