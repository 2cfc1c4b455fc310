// The handling of the calls the authentication server makes over the service's
// link: after the protocol version check, the configuration notifications
// (networks changed, working mode, Kerberos configuration) go to the
// configuration, the per-user notices (9, 10, 11) to the user's subscriber, and
// answers to the asynchronous call that waits under their cookie. Runs on the
// working thread, one call at a time.
#pragma once

#include <string>

#include "authsvc/host/cfg.h"
#include "libpeer/host.h"
#include "rpccs/publisher.h"

namespace authsvc_host {

// "4.0.0.0" for 4: the four bytes of the word in decimal, least significant first.
std::string VersionText(std::uint32_t version);

// Returns for version 4; otherwise logs the version warning, replaces the body
// with the error answer (E_FAIL and the message text) and throws CObError E_FAIL.
void CheckVersion(std::uint32_t version, Bytes& body);

class CRequestDispatcher final : public RequestDispatcher {
 public:
  CRequestDispatcher(IPublisher& publisher, CCfgImpl& cfg, const SubscriberIds& ids)
      : m_publisher(publisher), m_cfg(cfg), m_ids(ids) {}
  void OnNotification(const RequestHeader& header, Bytes& payload) override;
  void OnRequest(const RequestHeader& header, const DataMessage& message, Bytes& payload) override;
  void OnResponse(const RequestHeader& header, const DataMessage& message, Bytes& payload) override;

 private:
  IPublisher& m_publisher;
  CCfgImpl& m_cfg;
  const SubscriberIds& m_ids;
};

}  // namespace authsvc_host
