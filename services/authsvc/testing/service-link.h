// Test pieces of the service's side of its link to the authentication server:
// the host's dispatcher as far as the clients need it (answers go to their call
// by cookie, per-user notifications to the client filed under the user's ID),
// and a server caller that forwards to one the test keeps, so the calls outlive
// the client that owns the forwarder.
#pragma once

#include "authsvc/auth-events.h"
#include "authproto/auth-protocol.h"
#include "commonlib/error.h"
#include "libpeer/host.h"
#include "platform/base/errors.h"
#include "rpccs/publisher.h"
#include "rpccs/request-header.h"

namespace authsvc::testing {

class CServiceDispatcher : public RequestDispatcher {
 public:
  CServiceDispatcher(IPublisher& publisher, const SubscriberIds& ids) : m_publisher(publisher), m_ids(ids) {}
  void OnNotification(const RequestHeader& header, Bytes& payload) override {
    CheckVersion(header);
    if (auto message = UserNotification::FromServer(header.method, header.userId, payload)) {
      m_publisher.Publish(message);
    }
  }
  void OnRequest(const RequestHeader&, const DataMessage&, Bytes&) override {}
  void OnResponse(const RequestHeader& header, const DataMessage& message, Bytes& payload) override {
    CheckVersion(header);
    m_publisher.Publish(MakeDataMessage(m_ids.FromValue(header.cookie), message.Endpoint(), payload));
  }

 private:
  static void CheckVersion(const RequestHeader& header) {
    if (header.version != kProtocolVersion) {
      ob::ThrowError(E_FAIL, "protocol version mismatch", OB_WHERE);
    }
  }
  IPublisher& m_publisher;
  const SubscriberIds& m_ids;
};

class CForwardingCaller : public IServerCaller {
 public:
  explicit CForwardingCaller(IServerCaller& target) : m_target(target) {}
  void Call(std::uint32_t method, std::uint32_t userId, std::uint32_t timeoutSeconds, const Bytes& data,
            std::function<void(const Bytes& answer)> onAnswer) override {
    m_target.Call(method, userId, timeoutSeconds, data, std::move(onAnswer));
  }

 private:
  IServerCaller& m_target;
};

}  // namespace authsvc::testing
