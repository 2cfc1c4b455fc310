// The one management connection of the process and the channel every management
// call of the exports runs on.
//
// CConnectionImpl::Instance() is made on first use (creation is serialised) and
// destroyed at process exit; a use after that throws std::logic_error "Dead
// Reference Detected". It holds the current connection and the call lock:
// - Connect (three forms) takes the call lock, so it never replaces the connection
//   under a call running on another thread; it drops the current connection first,
//   so a failed Connect leaves none.
// - Channel() is an ICallChannel whose every exchange holds the call lock for the
//   whole request and response. With no connection it throws CObError WSAENOTSOCK
//   and sends nothing. A stream failure inside a call (socket error, time-out, short
//   or malformed answer) closes the connection at once, so no later call can read
//   the failed call's late bytes; later calls throw CObError WSAENOTCONN until the
//   next Connect. A daemon's refusal (non-zero status) leaves it open.
// - Failures to reach or open the daemon, and those that break the connection,
//   keep the system's text and add the daemon's host and port; a peer that did
//   not answer the opening as the daemon does is said not to be one.
// - For tests: with OB_CMID_FAIL_ON_WINDOW_THREAD set, a call or a Connect made
//   on a thread that pumps windows (platform::IsWindowThread) is named on
//   standard error and the process aborts ("log": named only).
// Any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/shredder.h"
#include "rarod/call-channel.h"

namespace rarod {

class IConnection {
 public:
  virtual ~IConnection() = default;
  // The connected socket's descriptor.
  virtual int GetSocket() = 0;
  virtual ICallChannel& Channel() = 0;
  virtual bool IsBroken() const = 0;
};

// A connection that has passed the plain opening exchange.
std::shared_ptr<IConnection> CreateInsecuredConnection(const std::wstring& host, const std::wstring& port,
                                                       unsigned int timeout);
// Kerberos with the credentials of the current logon session.
std::shared_ptr<IConnection> CreateSecuredConnection(const std::wstring& host, const std::wstring& port,
                                                     const std::wstring& servicePrincipal, unsigned int timeout);
// Kerberos with credentials obtained for a user and password.
std::shared_ptr<IConnection> CreateSecuredConnection(const std::wstring& host, const std::wstring& port,
                                                     const std::wstring& servicePrincipal,
                                                     const std::wstring& userPrincipal,
                                                     const ob_str::shredded_wstring& password, unsigned int timeout);

class CConnectionImpl {
 public:
  static CConnectionImpl& Instance();

  void Connect(const std::wstring& host, const std::wstring& port, unsigned int timeout);
  void Connect(const std::wstring& host, const std::wstring& port, const std::wstring& servicePrincipal,
               unsigned int timeout);
  void Connect(const std::wstring& host, const std::wstring& port, const std::wstring& servicePrincipal,
               const std::wstring& userPrincipal, const ob_str::shredded_wstring& password, unsigned int timeout);

  ICallChannel& Channel() { return m_channel; }
  // The current connection's socket; throws as a call would without a connection.
  int GetSocket();

  CConnectionImpl();
  ~CConnectionImpl();

 private:
  class CLockedChannel final : public ICallChannel {
   public:
    explicit CLockedChannel(CConnectionImpl& owner) : m_owner(owner) {}
    void Exchange(std::int32_t callId, const std::function<void(CWireWriter&)>& writeRequest,
                  const std::function<void(CWireReader&)>& readResponse) override;

   private:
    CConnectionImpl& m_owner;
  };

  template <typename Factory>
  void Replace(const std::wstring& host, const std::wstring& port, Factory&& factory);
  IConnection& Current();

  std::mutex m_lock;
  std::shared_ptr<IConnection> m_connection;
  bool m_lost = false;
  std::string m_target;  // "host:port" of the last Connect, for error texts
  // The socket a call is being made on (-1: none), and the clean-up begun: the
  // destructor ends a call another thread still makes before the connection goes.
  std::atomic<int> m_callSocket{-1};
  std::atomic<bool> m_closing{false};
  CLockedChannel m_channel{*this};
};

}  // namespace rarod
