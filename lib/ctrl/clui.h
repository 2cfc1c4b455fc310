// CCluiImpl: a session's link to the local authentication service instance of its
// server. Authenticate makes the service's login call (ClientAuthenticationRpc
// procedure 0) on a worker thread of its own and returns once the service has
// polled the client for the first time (the login succeeded) or the call ended;
// the call then stays open for as long as the session lasts. While it is open the
// service calls back on that worker: the login and password (through the
// credentials section the service made), the levels, its server's state, the
// principal it authenticates, and the still-online polls through which the client
// ends the session (answer 0) and sends level changes (RequestNewLevel from
// inside a poll, so that the service knows whose level it is).
//
// Each Authenticate makes a new AuthenticationContext; its worker keeps its own
// reference, so a later login never makes an old worker act on the new context,
// and the client may be destroyed while a worker still runs (the worker then
// reaches its session no more). The session is held weakly.
//
// Every wait is bounded (Bounds): the first poll, a level change's turn, the end
// of the call. When a login call ends, the level changes still queued are
// cancelled, and so is any queued later: no caller waits for a poll that will not
// come. Failures throw CObError; the client's and the contexts' locks are never
// held while a task runs or the session is called.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "commonlib/shredder.h"
#include "ctrl/rpc-task.h"
#include "ctrl/security-levels.h"
#include "libprincipal/credentials.h"

namespace ctrl {

// What the client asks of its session and tells it; the session implements it.
// Calls arrive on the login's worker thread.
class CCluiBase {
 public:
  virtual ~CCluiBase() = default;
  virtual std::shared_ptr<CCredentials> GetCredentials() = 0;
  // count entries at levels, valid during the call only.
  virtual void OnLevels(std::int32_t current, std::int32_t maximum, std::uint32_t count,
                        const SLevelRecord* levels) = 0;
  virtual void OnServerState(bool online) = 0;
  // The login call ended after its caller had been released.
  virtual void OnAuthenticationEnded() = 0;
  virtual std::int32_t GetProcessId() = 0;
  virtual bool UseCurrentSession() = 0;
  virtual void OnPrincipalCreated(const std::string& name) = 0;
  virtual const std::string& GetInstanceId() = 0;
  // A text the authentication server sent the user.
  virtual void OnServerTextMessage(const std::string&) {}
};

struct AuthenticationContext {
  std::weak_ptr<CCluiBase> sink;
  std::string userName;
  std::string instanceId;
  bool useCurrentSession = false;
  std::int32_t processId = 0;
  std::uint32_t terminalSessionId = 0;

  std::mutex lock;
  std::condition_variable changed;
  // 0 authenticating, 1 online (polled at least once), 2 stopped or ended.
  std::int32_t state = 0;
  std::int32_t errorCode = 0;
  std::string errorText;
  // The caller of Authenticate waits, and whether it has been released.
  bool waiting = false;
  bool released = false;
  bool finished = false;
  std::thread::id worker;
  CTaskQueue tasks;
};

class CCluiImpl {
 public:
  struct SBounds {
    std::chrono::milliseconds firstPoll{std::chrono::seconds(120)};
    std::chrono::milliseconds levelChange{std::chrono::seconds(60)};
    std::chrono::milliseconds end{std::chrono::seconds(30)};
  };

  CCluiImpl() = default;
  ~CCluiImpl();
  CCluiImpl(const CCluiImpl&) = delete;
  CCluiImpl& operator=(const CCluiImpl&) = delete;

  void SetBounds(const SBounds& bounds);

  // Returns when the service has authenticated the user. The service's failure
  // throws its code and text; no first poll within the bound stops the login
  // and throws ERROR_TIMEOUT.
  void Authenticate(const std::shared_ptr<CCluiBase>& session);
  // The next poll is answered 0.
  void RequestStop();
  // Waits (bounded) for the current login call to end, then lets its context
  // go; true when it ended. From the worker itself it only lets go.
  bool WaitForEnd();
  // Sent at the next poll; returns once sent, or when the call ended first.
  void ChangeLevel(std::int32_t level);
  // Through ChangePasswordRpc, for the user of the current context.
  void ChangePassword(const ob_str::shredded_string& current, const ob_str::shredded_string& fresh,
                      const ob_str::shredded_string& confirmation);

  // The current context (tests look at its state).
  std::shared_ptr<AuthenticationContext> Context() const;

 private:
  mutable std::mutex m_lock;
  std::shared_ptr<AuthenticationContext> m_context;
  SBounds m_bounds;
};

// RequestNewLevel on the instance, through the process-wide binding; only from
// inside a still-online poll of that instance's open login.
void RequestNewLevel(const std::string& instance, std::int32_t level);

// SubscribeToDriverMessages for this process: returns when the service ends the
// subscription; the driver's events arrive meanwhile at the driver-message sink.
// Failures throw CObError.
void SubscribeToDriverMessages(const std::string& instance);
void UnsubscribeFromDriverMessages(const std::string& instance);

// One event of the packet-signing driver as the subscription delivers it.
struct SDriverMessage {
  std::int32_t sourceAddress = 0;
  std::int32_t destinationAddress = 0;
  std::int32_t protocol = 0;
  std::int32_t sourcePort = 0;
  std::int32_t destinationPort = 0;
  std::string userName;
  std::int32_t processId = 0;
  std::int32_t result = 0;
  bool isSigned = false;
  std::int64_t timeStamp = 0;
  std::int32_t session = 0;
};
// Where the subscription's driver events go (called on the subscription's RPC
// thread); an empty function drops them.
void SetDriverMessageSink(std::function<void(const SDriverMessage&)> sink);
// Where a server's text goes that arrives outside a login (on the
// subscription); an empty function drops it.
void SetServerMessageSink(std::function<void(const std::string&)> sink);

}  // namespace ctrl
