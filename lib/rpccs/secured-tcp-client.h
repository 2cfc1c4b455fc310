// CSecuredTcpClient: a CTcpClient whose payloads are protected as Kerberos
// private messages. CreateSecuredChannel runs the Kerberos send-authentication
// exchange on this connection (bounded as a whole by the client's read/write
// time-out and half a second, however the peer paces its bytes; a time-out is
// CObError WSAETIMEDOUT) and
// keeps the resulting channel; a later call replaces it, while whoever still
// holds the earlier one may use it. Used by one thread, like CTcpClient; a failed
// exchange leaves the connection unusable and the caller drops the client.
#pragma once

#include <memory>
#include <string>

#include "kerberos/channel.h"
#include "kerberos/client.h"
#include "rpccs/tcp-client.h"

class CSecuredTcpClient : public CTcpClient {
 public:
  CSecuredTcpClient(const boost::asio::ip::tcp::endpoint& endpoint, std::string service,
                    unsigned timeoutSeconds = kDefaultTimeoutSeconds);
  ~CSecuredTcpClient() override;

  std::shared_ptr<ISecuredChannel> CreateSecuredChannel(CCredentialsBase& credentials, const std::string& service);
  const std::string& Service() const { return m_service; }
  // The channel made last; CObError ERROR_INVALID_STATE (5023) before one exists.
  ISecuredChannel& Channel();

 private:
  std::string m_service;
  std::shared_ptr<ISecuredChannel> m_channel;
};
