#include "rpccs/secured-tcp-client.h"

#include <fcntl.h>
#include <sys/socket.h>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"

namespace {

// The Kerberos library talks on the descriptor with plain blocking calls: for the
// exchange the descriptor is made blocking, with receive and send time-outs as
// its deadline, and put back as the client's own operations expect it.
class CBlockingForExchange {
 public:
  CBlockingForExchange(int fd, unsigned seconds) : m_fd(fd), m_flags(::fcntl(fd, F_GETFL)) {
    if (m_flags != -1) ::fcntl(fd, F_SETFL, m_flags & ~O_NONBLOCK);
    SetTimeouts(seconds);
  }
  ~CBlockingForExchange() {
    SetTimeouts(0);
    if (m_flags != -1) ::fcntl(m_fd, F_SETFL, m_flags);
  }
  CBlockingForExchange(const CBlockingForExchange&) = delete;
  CBlockingForExchange& operator=(const CBlockingForExchange&) = delete;

 private:
  void SetTimeouts(unsigned seconds) {
    timeval tv{static_cast<time_t>(seconds), 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  int m_fd;
  int m_flags;
};

}  // namespace

CSecuredTcpClient::CSecuredTcpClient(const boost::asio::ip::tcp::endpoint& endpoint, std::string service,
                                     unsigned timeoutSeconds)
    : CTcpClient(endpoint, timeoutSeconds), m_service(std::move(service)) {}

CSecuredTcpClient::~CSecuredTcpClient() { m_channel.reset(); }

std::shared_ptr<ISecuredChannel> CSecuredTcpClient::CreateSecuredChannel(CCredentialsBase& credentials,
                                                                         const std::string& service) {
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "=> [AUTHENTICATION]");
  ob_log::CScopeTrace trace(ob_log::VERBOSE_LEVEL, "<= [AUTHENTICATION]");
  const auto remote = Socket().remote_endpoint();
  boost::system::error_code error;
  const std::string address = remote.address().to_string(error);
  if (error) throw CObError(error, " [tcp-client:70 (CSecuredTcpClient::CreateSecuredChannel)]");
  ob_log::DebugFormat("** [AUTHENTICATION] [AUTH_SERVER: %s]", address + ":" + std::to_string(remote.port()));
  std::shared_ptr<ISecuredChannel> channel;
  {
    CBlockingForExchange blocking(Socket().native_handle(), ReadWriteTimeout());
    channel = CreateSecuredClient(Socket().native_handle(), service, credentials);
  }
  m_channel = channel;
  return channel;
}

ISecuredChannel& CSecuredTcpClient::Channel() {
  if (!m_channel) ob::ThrowCode(ERROR_INVALID_STATE, OB_WHERE);
  return *m_channel;
}
