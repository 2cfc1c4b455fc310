#include "authsvc/user-auth-service.h"

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "authsvc/rpc-stuff.h"
#include "authsvc/trace.h"
#include "authsvc/user-credentials.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/winres.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "rpccs/protocol.h"
#include "rpccs/shared-mem.h"

namespace authsvc {

using authsvc_rpc::ChangePasswordRpc;
using authsvc_rpc::ClientAuthenticationRpc;

constexpr UINT kConfigurationMissingText = 10195;
constexpr UINT kDisasterModeText = 10153;
constexpr char kServerAddedEvent[] = "Global\\Kelvo-Authsvc-Server-Added-06DA32CE-ADB1-42BF-9E45-0A8C0DF36FC0_";

// ---- CallIoServiceHolder ----

// The private I/O service of one login call. It runs only on the call's RPC
// thread; other threads queue work through Post, which refuses once the call
// has ended (Close), so nothing reaches a destroyed service. Close destroys the
// service and with it every job still queued: a waiter on such a job is woken
// by its broken promise.
class CallIoServiceHolder {
 public:
  CallIoServiceHolder() : m_io(std::make_unique<boost::asio::io_context>(1)) {}

  boost::asio::io_context& GetIoService() { return *m_io; }

  bool Post(std::function<void()> job) {
    std::lock_guard guard(m_lock);
    if (m_closed) return false;
    boost::asio::post(*m_io, std::move(job));
    return true;
  }

  // Runs until the service has no more work or is stopped; an exception out of a
  // job passes on.
  void Run() { m_io->run(); }

  void Stop() {
    std::lock_guard guard(m_lock);
    if (!m_closed) m_io->stop();
  }

  // After Run, on the call's thread: refuses further work and drops what is
  // queued. Objects made on the service (timers) must be gone by now.
  void Close() {
    std::unique_ptr<boost::asio::io_context> dying;
    {
      std::lock_guard guard(m_lock);
      m_closed = true;
      dying = std::move(m_io);
    }
  }

 private:
  std::mutex m_lock;
  bool m_closed = false;
  std::unique_ptr<boost::asio::io_context> m_io;
};

// ---- RpcCallSink ----

// The sink of one login's AuthClient. Its notifications become callbacks queued
// on the call's I/O service; once the call has ended they are dropped, and
// Execute fails at once. Execute waits a bounded time for the call's thread to
// start the work; work that has started is waited for to its end (it uses the
// client), work that has not is dropped and never runs.
class RpcCallSink final : public IAuthClientSink, public std::enable_shared_from_this<RpcCallSink> {
 public:
  RpcCallSink(std::shared_ptr<CallIoServiceHolder> io, RPC_BINDING_HANDLE call, std::chrono::milliseconds executeWait)
      : m_io(std::move(io)), m_call(call), m_executeWait(executeWait) {}

  void NotifyAuthenticated() override {
    m_io->Post([self = shared_from_this()] {
      self->m_authenticated = true;
      self->IsClientOnline();
    });
  }

  bool IsClientOnline() override {
    if (!m_authenticated) return true;
    try {
      std::int32_t answer = 0;
      RpcExec<ClientAuthenticationRpc::ClientOnlineCallback>(m_call, &answer);
      return answer != 0;
    } catch (const std::exception& e) {
      ob_log::InfoFormat("** [CLIENT_ONLINE] 0x%x %s", CodeOf(e), ob::GetExceptionText(e));
      return false;
    }
  }

  bool ReportError(const std::exception& error) override {
    const CObError failure(ob::GetExceptionCode(error), ob::GetExceptionText(error), "");
    m_io->Post([failure] { throw failure; });
    return true;
  }

  void Execute(const std::function<void()>& work) override {
    enum Phase { kQueued, kRunning, kDropped };
    auto done = std::make_shared<std::promise<void>>();
    auto phase = std::make_shared<std::atomic<int>>(kQueued);
    std::future<void> result = done->get_future();
    const bool queued = m_io->Post([done, phase, work] {
      int expected = kQueued;
      if (!phase->compare_exchange_strong(expected, kRunning)) return;  // the waiter gave up
      try {
        work();
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    if (!queued) ob::ThrowError(ERROR_OPERATION_ABORTED, "the login call has ended", OB_WHERE);
    if (result.wait_for(m_executeWait) != std::future_status::ready) {
      int expected = kQueued;
      if (phase->compare_exchange_strong(expected, kDropped)) {
        ob::ThrowError(WAIT_TIMEOUT, "the login's program did not let its call run the work in time",
                       OB_WHERE);
      }
    }
    try {
      result.get();
    } catch (const std::future_error&) {
      ob::ThrowError(ERROR_OPERATION_ABORTED, "the login call has ended", OB_WHERE);
    } catch (const std::exception& e) {
      ob::ThrowError(ob::GetExceptionCode(e), ob::GetExceptionText(e), OB_WHERE);
    }
  }

  void NotifyLevel(const PrincipalLevel& level) override {
    m_io->Post([self = shared_from_this(), table = LevelTableOf(level)] {
      try {
        RpcExec<ClientAuthenticationRpc::LevelsCallback>(self->m_call, table);
      } catch (const std::exception& e) {
        ob_log::WarningFormat("** [PRINCIPAL_LEVEL_RECIEVED] 0x%x %s", CodeOf(e), ob::GetExceptionText(e));
      }
    });
  }

  void NotifyMessage(const std::string& text) override {
    m_io->Post([self = shared_from_this(), text = authsvc_rpc::OptText(text)] {
      try {
        RpcExec<ClientAuthenticationRpc::ServerMessageCallback>(self->m_call, std::int32_t{1}, text);
      } catch (const std::exception& e) {
        ob_log::WarningFormat("** [SERVER_MESSAGE_RECIEVED] 0x%x %s", CodeOf(e), ob::GetExceptionText(e));
      }
    });
  }

  void NotifyNetworkState(bool online) override {
    m_io->Post([self = shared_from_this(), online] {
      try {
        RpcExec<ClientAuthenticationRpc::ServerStateCallback>(self->m_call, std::int32_t{online ? 1 : 0});
      } catch (const std::exception& e) {
        ob_log::WarningFormat("** [NETWORK_STATE_CHANGED] 0x%x %s", CodeOf(e), ob::GetExceptionText(e));
      }
    });
  }

 private:
  std::shared_ptr<CallIoServiceHolder> m_io;
  RPC_BINDING_HANDLE m_call;
  const std::chrono::milliseconds m_executeWait;
  bool m_authenticated = false;  // the call's thread only
};

// ---- UserAuthService ----

namespace {

// The login whose call the calling thread runs.
thread_local AuthClient* t_currentAuthClient = nullptr;

using CTrace = ob_log::CTextTrace;

std::string Where(const char* file, int line, const char* function) {
  return ob::FormatWhere(file, std::to_string(line).c_str(), function);
}

CObError AccessDenied(const std::string& why, const std::string& where) {
  return CObError(static_cast<int>(ERROR_ACCESS_DENIED), "Access is denied: " + why, where);
}

// Asks the program whether it is still there once a second after the first
// run; when it is not (or disaster mode began, or the wait failed) it
// disconnects the login the thread runs and stops asking.
class LivenessPoll : public std::enable_shared_from_this<LivenessPoll> {
 public:
  LivenessPoll(const IServiceSettings& settings, boost::asio::steady_timer& timer, std::shared_ptr<RpcCallSink> sink)
      : m_settings(settings), m_timer(timer), m_sink(std::move(sink)) {}

  void Run(const boost::system::error_code& error) {
    if (!error && m_sink->IsClientOnline() && !m_settings.DisasterMode()) {
      m_timer.expires_after(std::chrono::seconds(1));
      m_timer.async_wait([self = shared_from_this()](const boost::system::error_code& e) { self->Run(e); });
      return;
    }
    if (t_currentAuthClient != nullptr) t_currentAuthClient->Disconnect();
  }

 private:
  const IServiceSettings& m_settings;
  boost::asio::steady_timer& m_timer;
  std::shared_ptr<RpcCallSink> m_sink;
};

}  // namespace

UserAuthService::UserAuthService(UserAuthServiceParts parts) : m_parts(std::move(parts)), m_settings(*m_parts.settings) {}

UserAuthService::~UserAuthService() = default;

std::size_t UserAuthService::OpenCalls() const {
  std::lock_guard guard(m_lock);
  return m_calls.size();
}

void UserAuthService::WaitForConfiguration() {
  const std::string server = m_settings.OskelServer();
  const std::string name = kServerAddedEvent + server;
  ob_log::DebugFormat("[UserAuthService::Authenticate] config is offline, looking for event %s", name);
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (event == nullptr) {
    ob::ThrowError(E_FAIL, ob_res::LoadStringUtf8(kConfigurationMissingText),
                   Where("user-auth-service", 86, "UserAuthService::Authenticate"));
  }
  struct CClose {
    HANDLE h;
    ~CClose() { CloseHandle(h); }
  } close{event};
  ob_log::DebugFormat("[UserAuthService::Authenticate] Found event from client for '%s' server", server);
  int counter = m_parts.onlinePolls;
  do {
    ob_log::Debug("[UserAuthService::Authenticate] waiting for config from authorization server...");
    std::this_thread::sleep_for(m_parts.onlinePollInterval);
    if (counter == 0) {
      ob::ThrowError(E_FAIL, ob_res::LoadStringUtf8(kConfigurationMissingText),
                     Where("user-auth-service", 80, "UserAuthService::Authenticate"));
    }
    --counter;
  } while (!m_settings.Online());
}

void UserAuthService::Authenticate(RPC_BINDING_HANDLE call, std::int32_t terminalSessionId, std::int32_t processId,
                                   bool asCurrentUser) {
  CTrace trace(ob_str::Format("[AUTHENTICATE] [AS_CURRENT_USER: %s]", asCurrentUser ? "YES" : "NO"));
  if (!m_settings.Online()) WaitForConfiguration();
  if (m_settings.DisasterMode()) {
    ob::ThrowError(E_FAIL, ob_res::LoadStringUtf8(kDisasterModeText),
                   Where("user-auth-service", 89, "UserAuthService::Authenticate"));
  }

  // The caller as the connection shows it. The terminal session it names must be
  // its own, and the process it names (which goes into the driver's record of the
  // user) must be itself or another process of its own user.
  const RpcCallerInfo caller = IdentifyRpcCaller(Where("user-auth-service", 94, "UserAuthService::Authenticate"));
  if (caller.session < 0 || caller.session != terminalSessionId) {
    throw AccessDenied(ob_str::Format("terminal session %d is not the caller's", terminalSessionId), OB_WHERE);
  }
  if (processId != caller.pid && !ProcessBelongsTo(processId, caller.uid)) {
    throw AccessDenied(ob_str::Format("process %d is not the caller's", processId), OB_WHERE);
  }
  ob_log::DebugFormat("** [USER] [ID: N\\A] [PRINCIPAL: N\\A] [TSID: %d] [PID: %d] [WINDOWS_SESSION_SID: %s]",
                      terminalSessionId, processId, caller.sid);

  auto source = std::make_shared<UserCredentialsSource>(call, asCurrentUser);
  const std::shared_ptr<CCredentialsBase> credentials = source->Acquire();
  const UserIdentity identity{source->GetPrincipal(*credentials), caller.sid,
                              static_cast<std::uint32_t>(terminalSessionId), processId};

  auto holder = std::make_shared<CallIoServiceHolder>();
  auto sink = std::make_shared<RpcCallSink>(holder, call, m_parts.executeWait);
  auto timer = std::make_unique<boost::asio::steady_timer>(holder->GetIoService());
  std::shared_ptr<AuthClient> client;
  std::list<std::shared_ptr<CallIoServiceHolder>>::iterator element;
  {
    std::lock_guard guard(m_lock);
    element = m_calls.insert(m_calls.end(), holder);
  }
  // Every way out: the thread's current login is restored (a login call made
  // from a callback of another one nests), the timer goes before the service it
  // lives on, the service drops its queued jobs, the list element goes, and the
  // sink stays for as long as the client may still use it.
  struct CCallEnd {
    UserAuthService& service;
    std::list<std::shared_ptr<CallIoServiceHolder>>::iterator element;
    std::shared_ptr<CallIoServiceHolder>& holder;
    std::shared_ptr<RpcCallSink>& sink;
    std::shared_ptr<AuthClient>& client;
    std::unique_ptr<boost::asio::steady_timer>& timer;
    AuthClient* outer;
    ~CCallEnd() {
      t_currentAuthClient = outer;
      timer.reset();
      holder->Close();
      std::lock_guard guard(service.m_lock);
      service.m_calls.erase(element);
      std::erase_if(service.m_retired, [](const auto& kept) { return kept.first.expired(); });
      if (client) service.m_retired.emplace_back(client, sink);
    }
  } end{*this, element, holder, sink, client, timer, t_currentAuthClient};

  auto poll = std::make_shared<LivenessPoll>(m_settings, *timer, sink);
  poll->Run({});

  AuthClientParts parts;
  parts.publisher = m_parts.publisher;
  parts.settings = &m_settings;
  parts.credentialsSource = source;
  parts.serverCaller = m_parts.serverCallers();
  parts.io = m_parts.io;
  parts.gss = m_parts.gss;
  parts.sink = sink.get();
  client = AuthClient::Create(identity, std::move(parts));
  poll.reset();
  t_currentAuthClient = client.get();
  holder->Run();
}

void UserAuthService::RequestNewLevel(std::int32_t level) {
  AuthClient* client = t_currentAuthClient;
  if (client == nullptr) {
    throw AccessDenied("no login of the caller runs on this call's thread", OB_WHERE);
  }
  auto [completion, waiter] = LevelCompletion::Make();
  client->VisitSlot6(LevelRequest(nullptr, level, completion));
  completion.reset();
  const LevelCompletion::Result result = waiter->Wait(m_parts.replyWait);
  if (result.code != 0) {
    ob::ThrowError(result.code, result.text, OB_WHERE);
  }
}

std::pair<bool, std::uint32_t> UserAuthService::GetSession(std::int32_t terminalSessionId) {
  const RpcCallerInfo caller = IdentifyRpcCaller(OB_WHERE);
  if (!IsServiceAdministrator(caller) && caller.session != terminalSessionId) {
    throw AccessDenied(ob_str::Format("terminal session %d is not the caller's", terminalSessionId), OB_WHERE);
  }
  if (m_settings.Stopped()) return {false, 0};
  auto answer = std::make_shared<std::promise<std::pair<bool, std::uint32_t>>>();
  std::future<std::pair<bool, std::uint32_t>> result = answer->get_future();
  boost::asio::post(m_parts.io->IoService(), [answer, terminalSessionId, publisher = m_parts.publisher] {
    const auto query = std::make_shared<SessionQuery>(static_cast<std::uint32_t>(terminalSessionId));
    publisher->Publish(query);
    answer->set_value({query->found, query->flags});
  });
  // A working thread that has stopped never runs the query.
  if (result.wait_for(m_parts.replyWait) != std::future_status::ready)
    ob::ThrowCode(WAIT_TIMEOUT, OB_WHERE);
  return result.get();
}

void UserAuthService::ChangePassword(RPC_BINDING_HANDLE call) {
  CTrace trace("[CHANGE_PASSWORD]");
  if (!m_settings.Online()) {
    ob::ThrowCode(WSAETIMEDOUT,
                  Where("password", 24, "UserAuthService::ChangePassword"));
  }
  try {
    std::string login;
    ob_str::shredded_string current, fresh, confirmation;
    {
      CSharedMemory section;
      RpcExec<ChangePasswordRpc::ChangePasswordCredsCallback>(call, section.Name());
      section >> login >> current >> fresh >> confirmation;
    }
    // The change asks for the user's initial credentials first.
    ChangePasswordOnServer(login,
                           CUmgmtClient::Create(m_settings.UmgmtServerEndpoint(), m_settings.RarodServicePrincipal()),
                           current, fresh, confirmation);
  } catch (const std::exception& e) {
    TraceException("** [CHANGE_PASSWORD]", e);
    throw;
  }
}

RarodLocation UserAuthService::GetRarod() {
  CTrace trace("[GET_RAROD]");
  if (!m_settings.Online()) {
    ob::ThrowCode(WSAETIMEDOUT,
                  Where("topology", 22, "UserAuthService::GetRarod"));
  }
  try {
    const boost::asio::ip::tcp::endpoint endpoint = m_settings.RarodServerEndpoint();
    RarodLocation location{endpoint.address().to_string(), std::to_string(endpoint.port()),
                           m_settings.AsyncTaskPort(), m_settings.RarodServicePrincipal()};
    ob_log::InfoFormat("** [GET_RAROD] [SERVER: %s] [PORT: %s] [TASKPORT: %s] [SERVICE_PRINCIPAL: %s] [LOCAL: NO]",
                       location.server, location.port, location.taskPort, location.servicePrincipal);
    return location;
  } catch (const std::exception& e) {
    TraceException("** [GET_RAROD]", e);
    throw;
  }
}

void UserAuthService::StopIoServices() {
  CTrace trace("[USER_AUTH_SERVICE] [STOP_IO_SERVICES]");
  std::lock_guard guard(m_lock);
  for (const auto& call : m_calls) {
    try {
      call->Stop();
    } catch (const std::exception& e) {
      ob_log::LogException(ob_log::WARNING_LEVEL, e, "[USER_AUTH_SERVICE] [STOP_IO_SERVICES]");
    }
  }
}

}  // namespace authsvc
