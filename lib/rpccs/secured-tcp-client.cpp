#include "rpccs/secured-tcp-client.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "platform/net/sockets.h"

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
    platform::net::SetSocketTimeouts(m_fd, seconds * 1000, seconds * 1000);
  }
  int m_fd;
  int m_flags;
};

// The time-outs above bound each transfer of the Kerberos library, so a peer
// that trickles its part could stretch the exchange without end. Its deadline is
// the time-out and half a second more (a silent peer normally meets the
// library's own receive time-out first); then the socket is shut down, which
// ends any transfer at once, and Finish() tells the failure is the deadline's.
// One thread for the exchange, not per transfer.
class CExchangeDeadline {
 public:
  static constexpr std::chrono::milliseconds kGrace{500};

  CExchangeDeadline(int fd, unsigned seconds)
      : m_thread([this, fd, seconds] {
          std::unique_lock<std::mutex> guard(m_lock);
          const auto deadline = std::chrono::seconds(seconds) + kGrace;
          if (m_changed.wait_for(guard, deadline, [this] { return m_done; })) return;
          m_expired = true;
          platform::net::ShutdownSocket(fd);
        }) {}
  ~CExchangeDeadline() { Finish(); }
  CExchangeDeadline(const CExchangeDeadline&) = delete;
  CExchangeDeadline& operator=(const CExchangeDeadline&) = delete;

  // Ends the watch; true when the deadline had passed.
  bool Finish() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_done = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return m_expired;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_done = false;
  bool m_expired = false;
  std::thread m_thread;  // last: it starts once the members above are made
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
  if (error) ob::ThrowErrorCode(error, " [tcp-client:70 (CSecuredTcpClient::CreateSecuredChannel)]");
  ob_log::DebugFormat("** [AUTHENTICATION] [AUTH_SERVER: %s]", address + ":" + std::to_string(remote.port()));
  std::shared_ptr<ISecuredChannel> channel;
  {
    CBlockingForExchange blocking(Socket().native_handle(), ReadWriteTimeout());
    CExchangeDeadline deadline(Socket().native_handle(), ReadWriteTimeout());
    try {
      channel = CreateSecuredClient(Socket().native_handle(), service, credentials);
    } catch (const CObError& e) {
      // A time-out is WSAETIMEDOUT whichever bound ended the exchange: the
      // library's transfer (its errno, EAGAIN, is no Windows code) or the
      // deadline, which a loaded machine may reach first for a silent peer too.
      if (deadline.Finish() || e.Code() == EAGAIN || e.Code() == EWOULDBLOCK) ob::ThrowCode(WSAETIMEDOUT, OB_WHERE);
      throw;
    } catch (...) {
      if (deadline.Finish()) ob::ThrowCode(WSAETIMEDOUT, OB_WHERE);
      throw;
    }
    if (deadline.Finish()) ob::ThrowCode(WSAETIMEDOUT, OB_WHERE);
  }
  m_channel = channel;
  return channel;
}

ISecuredChannel& CSecuredTcpClient::Channel() {
  if (!m_channel) ob::ThrowCode(ERROR_INVALID_STATE, OB_WHERE);
  return *m_channel;
}
