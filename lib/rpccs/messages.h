// The message bus of the authentication service: the message, visitor and
// subscriber interfaces and the message kinds the transport raises.
//
// Visitor slots are counted from 0; the transport's kinds take slots 10
// (PeerConnectedMessage), 11 (PeerErrorMessage), 13 (DataMessage), 15
// (ServerStateMessage) and 19 (StopMessage). The other slots belong to message
// kinds of the authentication engine and the service host; every slot does
// nothing unless a visitor overrides it.
//
// Messages are immutable once published except for the byte vector of a
// DataMessage, which its one reader consumes from the front. A message is shared
// between the publisher and its subscribers; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "rpccs/endpoint.h"
#include "rpccs/numeric-id.h"

class IMessageVisitor;

class IMessage {
 public:
  virtual ~IMessage() = default;
  // The one subscriber the message is for, or null for every subscriber.
  virtual const CNumericId* DestinationId() const = 0;
  virtual void Accept(IMessageVisitor& visitor) const = 0;
};

using MessagePtr = std::shared_ptr<const IMessage>;

// Twenty slots, one per message kind, in this fixed order.
class IMessageVisitor {
 public:
  virtual ~IMessageVisitor() = default;
  virtual void VisitSlot0(const IMessage&) {}
  virtual void VisitSlot1(const IMessage&) {}
  virtual void VisitSlot2(const IMessage&) {}
  virtual void VisitSlot3(const IMessage&) {}
  virtual void VisitSlot4(const IMessage&) {}
  virtual void VisitSlot5(const IMessage&) {}
  virtual void VisitSlot6(const IMessage&) {}
  virtual void VisitSlot7(const IMessage&) {}
  virtual void VisitSlot8(const IMessage&) {}
  virtual void VisitSlot9(const IMessage&) {}
  virtual void OnPeerConnected(const IMessage&) {}  // slot 10
  virtual void OnPeerError(const IMessage&) {}      // slot 11
  virtual void VisitSlot12(const IMessage&) {}
  virtual void OnData(const IMessage&) {}           // slot 13
  virtual void VisitSlot14(const IMessage&) {}
  virtual void OnServerState(const IMessage&) {}    // slot 15
  virtual void VisitSlot16(const IMessage&) {}
  virtual void VisitSlot17(const IMessage&) {}
  virtual void VisitSlot18(const IMessage&) {}
  virtual void OnStop(const IMessage&) {}           // slot 19
};

// A party on the bus. Deliver is the same for every subscriber of the system: the
// message's Accept with the subscriber's own visitor.
class ISubscriber {
 public:
  virtual ~ISubscriber() = default;
  virtual const CNumericId* Id() const = 0;
  virtual void Deliver(const MessagePtr& message) = 0;
};

// The common Deliver for a class that is both subscriber and visitor.
template <typename Base = ISubscriber>
class TVisitingSubscriber : public Base, public IMessageVisitor {
 public:
  void Deliver(const MessagePtr& message) override { message->Accept(*this); }
};

using NumericIdPtr = std::shared_ptr<const CNumericId>;
using Bytes = std::vector<std::uint8_t>;

// A frame: received (the whole frame as it came, header first) or to send (built
// here from the header words and the payload).
class DataMessage final : public IMessage {
 public:
  // A received frame: the bytes are copied; the endpoint is where they came from.
  DataMessage(NumericIdPtr destination, std::unique_ptr<IEndpointInfo> endpoint, Bytes bytes);
  // A frame to send: version 4, the words given, the payload length, the payload;
  // the endpoint is the default one.
  DataMessage(NumericIdPtr destination, std::uint32_t method, std::uint32_t userId, std::uint32_t cookie,
              const Bytes& payload);

  const CNumericId* DestinationId() const override { return m_destination.get(); }
  void Accept(IMessageVisitor& visitor) const override { visitor.OnData(*this); }

  const IEndpointInfo& Endpoint() const { return *m_endpoint; }
  const Bytes& Data() const { return m_bytes; }
  // The reader's view: reads consume it from the front.
  Bytes& MutableData() const { return m_bytes; }

 private:
  NumericIdPtr m_destination;
  std::unique_ptr<IEndpointInfo> m_endpoint;
  mutable Bytes m_bytes;
};

// Made by a peer on its stack and handed straight to its request handler.
class PeerConnectedMessage final : public IMessage {
 public:
  PeerConnectedMessage(NumericIdPtr& idSlot, ISubscriber& peer, const IEndpointInfo& remote)
      : m_idSlot(idSlot), m_peer(peer), m_remote(remote) {}
  const CNumericId* DestinationId() const override { return m_idSlot.get(); }
  void Accept(IMessageVisitor& visitor) const override { visitor.OnPeerConnected(*this); }

  NumericIdPtr& IdSlot() const { return m_idSlot; }
  ISubscriber& Peer() const { return m_peer; }
  const IEndpointInfo& Remote() const { return m_remote; }

 private:
  NumericIdPtr& m_idSlot;
  ISubscriber& m_peer;
  const IEndpointInfo& m_remote;
};

class PeerErrorMessage final : public IMessage {
 public:
  PeerErrorMessage(NumericIdPtr id, const boost::system::error_code& error) : m_id(std::move(id)), m_error(error) {}
  const CNumericId* DestinationId() const override { return m_id.get(); }
  void Accept(IMessageVisitor& visitor) const override { visitor.OnPeerError(*this); }
  const NumericIdPtr& Id() const { return m_id; }
  const boost::system::error_code& Error() const { return m_error; }

 private:
  NumericIdPtr m_id;
  boost::system::error_code m_error;
};

// To every subscriber: whether the server connection is up, and its local
// address ("address:port") when it is.
class ServerStateMessage final : public IMessage {
 public:
  ServerStateMessage(bool connected, std::string address) : m_connected(connected), m_address(std::move(address)) {}
  const CNumericId* DestinationId() const override { return nullptr; }
  void Accept(IMessageVisitor& visitor) const override { visitor.OnServerState(*this); }
  bool Connected() const { return m_connected; }
  const std::string& Address() const { return m_address; }

 private:
  bool m_connected;
  std::string m_address;
};

class StopMessage final : public IMessage {
 public:
  explicit StopMessage(NumericIdPtr destination) : m_destination(std::move(destination)) {}
  const CNumericId* DestinationId() const override { return m_destination.get(); }
  void Accept(IMessageVisitor& visitor) const override { visitor.OnStop(*this); }

 private:
  NumericIdPtr m_destination;
};
