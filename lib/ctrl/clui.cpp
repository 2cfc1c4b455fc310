/*
 * Runs a login as one long RPC call on a detached worker thread and serves the callbacks the
 * service makes during it. CCluiImpl::Authenticate fills a shared context, starts the worker and
 * blocks until the first online poll or the end of the call. Callbacks find their context through
 * a thread-local pointer and reach the session through a weak one. Each poll also carries out one
 * queued task and answers whether to go on; state 2 makes that answer 0. Driver and server
 * messages outside a login go to process-wide sinks instead.
 */
#include "ctrl/clui.h"

#include <vector>

#include "authsvc-contract/rpc-contract.h"
#include "authsvc-contract/rpc-error.h"
#include "authsvc-client/authsvc-clients.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "rpccs/shared-mem.h"

namespace ctrl {

namespace {

using authsvc_rpc::ClientAuthenticationRpc;
using authsvc_rpc::SRpcError;

// One binding for the whole process, built on first use and shared by logins, level requests and
// subscriptions.
cmid_local::CRpcBindingImpl& AuthenticationBinding() {
  static cmid_local::CRpcBindingImpl binding(ClientAuthenticationRpc::kEndpointBase);
  return binding;
}

// The context of the login call this thread is making; callbacks run on it.
thread_local AuthenticationContext* t_current = nullptr;

// Reads only fields that Authenticate fills before the worker starts, so callers need not hold the
// context's lock.
std::string Head(const AuthenticationContext& c) {
  return ob_str::Format("[PRINCIPAL: %s] [TSID: %d] [PID: %d] [USE_CURRENT_SESSION: %d] [INSTANCE_ID: %s]",
                        c.userName, c.terminalSessionId, c.processId, c.useCurrentSession ? 1 : 0, c.instanceId);
}

// Null outside a login call or once the session is gone. The returned pointer keeps the session
// alive while a callback uses it.
std::shared_ptr<CCluiBase> Sink() { return t_current ? t_current->sink.lock() : nullptr; }

// The service names its section in full ("Global\{GUID}"); a bare name is
// completed.
std::string SectionName(const std::string& name) {
  // The prefix counts only at position 0: "{A}" becomes "Global\{A}", while "Global\{A}" is
  // returned as it is.
  static const std::string kPrefix = "Global\\";
  return name.rfind(kPrefix, 0) == 0 ? name : kPrefix + name;
}

// Hands the user name and password to the service through the shared section it names. The inner
// catch logs with the login's details and rethrows; the outer one turns any failure into the RPC
// error, including a missing context, which has no details to log.
void OnSendCreds(RPC_BINDING_HANDLE, const std::string& section, SRpcError* error) {
  *error = {};
  const ob_log::CTextTrace trace("[SEND_CREDS_CALLBACK]");
  try {
    if (t_current == nullptr) ob::ThrowCode(ERROR_INVALID_STATE, OB_WHERE);
    const AuthenticationContext& c = *t_current;
    try {
      ob_log::Print(ob_log::DEBUG_LEVEL, "** [AUTHENTICATION] [PRINCIPAL: %s] [TSID: %d] [PID: %d] [OPEN_SHARED_MEM: %s]",
                    c.userName.c_str(), static_cast<int>(c.terminalSessionId), c.processId, section.c_str());
      // Opened before the credentials are asked for: if the section cannot be opened, no password
      // is deciphered.
      CSharedMemory memory = CSharedMemory::OpenExisting(SectionName(section));
      ob_log::Print(ob_log::DEBUG_LEVEL, "** [AUTHENTICATION] [PRINCIPAL: %s] [TSID: %d] [PID: %d]", c.userName.c_str(),
                    static_cast<int>(c.terminalSessionId), c.processId);
      const auto sink = Sink();
      if (!sink) ob::ThrowCode(ERROR_INVALID_STATE, OB_WHERE);
      const auto credentials = sink->GetCredentials();
      if (!credentials) ob::ThrowCode(ERROR_INVALID_STATE, OB_WHERE);
      const auto password = credentials->DecipherTokenPassword();
      // The name goes first, then the password. With no password an empty string is still written,
      // so the second field is there either way.
      memory << c.userName << (password ? *password : ob_str::shredded_string());
    } catch (const std::exception& e) {
      ob_log::Print(ob_log::ERROR_LEVEL, "** [SEND_CREDS_CALLBACK] [PRINCIPAL: %s] [TSID: %d] [PID: %d] %s",
                    c.userName.c_str(), static_cast<int>(c.terminalSessionId), c.processId,
                    ob::GetExceptionText(e));
      throw;
    }
  } catch (const std::exception& e) {
    authsvc_rpc::FillRpcError(e, *error);
  }
}

// A session that is already gone is no error here, unlike in OnSendCreds: the notice is dropped.
void OnPrincipalCreated(RPC_BINDING_HANDLE, const std::string& name, SRpcError* error) {
  *error = {};
  const ob_log::CTextTrace trace(ob_str::Format("[ON_PRINCIPAL_CREATED] [%s]", name));
  try {
    if (const auto sink = Sink()) sink->OnPrincipalCreated(name);
  } catch (const std::exception& e) {
    authsvc_rpc::FillRpcError(e, *error);
  }
}

// The answer to a still-online poll: one queued task first, then 1 while the
// session goes on.
std::int32_t IsOnline(AuthenticationContext& c) {
  // Skips cancelled tasks within the same poll but runs at most one live one. With a cancelled
  // task, A and B queued, this poll runs A and B waits for the next. The context's lock is not yet
  // held, so a slow task does not block RequestStop.
  for (;;) {
    const auto task = c.tasks.Get();
    if (!task) break;
    // A task its caller gave up on is not sent.
    if (task->IsCancelled()) continue;
    task->Execute();
    break;
  }
  std::lock_guard guard(c.lock);
  // The first poll moves state from 0 to 1 and wakes Authenticate. After a timeout or RequestStop
  // the state is already 2, so this is passed over and the answer is 0, which ends the session.
  if (c.state == 0) {
    c.state = 1;
    if (c.waiting && !c.released) {
      c.released = true;
      c.changed.notify_all();
    }
  }
  return c.state != 2 ? 1 : 0;
}

void OnClientOnline(RPC_BINDING_HANDLE, std::int32_t* online, SRpcError* error) {
  *error = {};
  *online = t_current ? IsOnline(*t_current) : 0;
}

void OnLevels(RPC_BINDING_HANDLE, const authsvc_rpc::SLevelTable& table, SRpcError* error) {
  *error = {};
  const ob_log::CTextTrace trace(ob_str::Format("[LEVELS] [CURRENT: %d] [MAXIMUM: %d]", table.current, table.maximum));
  try {
    std::vector<SLevelRecord> records;
    // The records borrow their name pointers from the table, and a level without a name gets null.
    // Both the array and the names are good only during the OnLevels call, so a sink must copy
    // what it keeps.
    for (const auto& entry : table.entries)
      records.push_back({entry.level, entry.name ? entry.name->c_str() : nullptr});
    if (const auto sink = Sink())
      sink->OnLevels(table.current, table.maximum, static_cast<std::uint32_t>(records.size()), records.data());
  } catch (const std::exception& e) {
    authsvc_rpc::FillRpcError(e, *error);
  }
}

void OnServerState(RPC_BINDING_HANDLE, std::int32_t online, SRpcError* error) {
  *error = {};
  const ob_log::CTextTrace trace(ob_str::Format("[SERVER_STATE] [%s]", online ? "ONLINE" : "OFFLINE"));
  try {
    if (const auto sink = Sink()) sink->OnServerState(online != 0);
  } catch (const std::exception& e) {
    authsvc_rpc::FillRpcError(e, *error);
  }
}

// Guards both process-wide sinks, this one and g_serverMessageSink below.
std::mutex g_driverSinkLock;
std::function<void(const SDriverMessage&)> g_driverSink;

// The batch's count is not trusted: the record that came is the one delivered.
void OnDriverMessage(RPC_BINDING_HANDLE, std::int32_t, const authsvc_rpc::SDriverEvent& event, SRpcError* error) {
  *error = {};
  // A failure in the sink is only logged; the error stays cleared, so the service is not told of
  // it.
  try {
    // Copied under the lock and called without it, so a sink may itself call SetDriverMessageSink
    // without a deadlock. A sink being replaced can therefore still receive a message already
    // under way.
    std::function<void(const SDriverMessage&)> sink;
    {
      std::lock_guard guard(g_driverSinkLock);
      sink = g_driverSink;
    }
    if (!sink) return;
    SDriverMessage m;
    m.sourceAddress = event.sourceAddress;
    m.destinationAddress = event.destinationAddress;
    // The casts on protocol and ports keep just the low 8 or 16 bits: a port that arrives as a
    // signed -1 becomes 65535.
    m.protocol = static_cast<std::uint8_t>(event.protocol);
    m.sourcePort = static_cast<std::uint16_t>(event.sourcePort);
    m.destinationPort = static_cast<std::uint16_t>(event.destinationPort);
    m.userName = event.userName.value_or("");
    m.processId = event.processId;
    m.result = event.result;
    m.isSigned = event.isSigned != 0;
    m.timeStamp = event.timeStamp;
    m.session = event.session;
    sink(m);
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: OnDriverMessage [Description: %1%]", ob::GetExceptionText(e));
  }
}

std::function<void(const std::string&)> g_serverMessageSink;

// One text travels, whatever the count says; a count of 0 carries nothing. A
// message during a login goes to its session; otherwise (the driver-message
// subscription) to the process's server-message sink.
void OnServerMessage(RPC_BINDING_HANDLE, std::int32_t count, const authsvc_rpc::OptText& text, SRpcError* error) {
  *error = {};
  if (count <= 0) return;
  try {
    ob_log::Print(ob_log::DEBUG_LEVEL, "** [SERVER_MESSAGE] %s", text.value_or("").c_str());
    if (const auto sink = Sink()) {
      sink->OnServerTextMessage(text.value_or(""));
      return;
    }
    std::function<void(const std::string&)> sink;
    {
      std::lock_guard guard(g_driverSinkLock);
      sink = g_serverMessageSink;
    }
    if (sink) sink(text.value_or(""));
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: OnServerMessage [Description: %1%]", ob::GetExceptionText(e));
  }
}

void InstallCallbacks() {
  // The static's initializer registers the table once, even when several threads arrive together.
  // If it throws, the next caller tries again.
  static const bool installed = [] {
    using platform::rpc::Serve;
    platform::rpc::ClientCallbacks<ClientAuthenticationRpc>({
        Serve<ClientAuthenticationRpc::SendCredsCallback>(&OnSendCreds),
        Serve<ClientAuthenticationRpc::PrincipalCreatedCallback>(&OnPrincipalCreated),
        Serve<ClientAuthenticationRpc::ClientOnlineCallback>(&OnClientOnline),
        Serve<ClientAuthenticationRpc::LevelsCallback>(&OnLevels),
        Serve<ClientAuthenticationRpc::ServerStateCallback>(&OnServerState),
        Serve<ClientAuthenticationRpc::DriverMessageCallback>(&OnDriverMessage),
        Serve<ClientAuthenticationRpc::ServerMessageCallback>(&OnServerMessage),
    });
    return true;
  }();
  (void)installed;
}

// The worker's body. The lambda that calls it owns a reference to the context, so the context
// outlives the session if need be.
void Run(const std::shared_ptr<AuthenticationContext>& context) {
  AuthenticationContext& c = *context;
  ob_log::Print(ob_log::VERBOSE_LEVEL, "=> [AUTHENTICATION] %s", Head(c).c_str());
  // Must be set before the call and cleared after it: the callbacks have no other way to find
  // their login.
  t_current = &c;
  try {
    AuthenticationBinding().Exec<ClientAuthenticationRpc::Authenticate>(
        c.instanceId, static_cast<std::int32_t>(c.terminalSessionId), c.processId,
        static_cast<std::int32_t>(c.useCurrentSession ? 1 : 0));
  } catch (const std::exception& e) {
    // Kept for Authenticate, which may be waiting. A code of 0 is replaced by E_UNEXPECTED so that
    // a caught exception can never look like success.
    std::lock_guard guard(c.lock);
    c.errorCode = ob::GetExceptionCode(e);
    if (c.errorCode == 0) c.errorCode = static_cast<std::int32_t>(E_UNEXPECTED);
    c.errorText = ob::GetExceptionText(e);
  }
  t_current = nullptr;
  {
    std::lock_guard guard(c.lock);
    ob_log::Print(ob_log::DEBUG_LEVEL, "** [AUTHENTICATION] %s 0x%x %s", Head(c).c_str(),
                  static_cast<unsigned>(c.errorCode), c.errorText.c_str());
  }
  // No poll will come any more: level changes still waiting for one are let go.
  c.tasks.Close();
  bool ended = false;
  {
    std::lock_guard guard(c.lock);
    // Decides who learns of the end. If Authenticate still waits and no poll has come, it is woken
    // and reports any stored error itself. Otherwise, after a first poll or a timeout, the session
    // is told through OnAuthenticationEnded.
    if (c.waiting && !c.released) {
      c.released = true;
      c.changed.notify_all();
    } else {
      c.state = 2;
      ended = true;
    }
  }
  if (ended) {
    // Called without the context's lock, because the handler may call RequestStop or WaitForEnd,
    // which take it.
    if (const auto sink = c.sink.lock()) {
      try {
        sink->OnAuthenticationEnded();
      } catch (const std::exception& e) {
        ob_log::Print(ob_log::ERROR_LEVEL, "** [AUTHENTICATION] %s %s", Head(c).c_str(), ob::GetExceptionText(e));
      }
    }
  }
  ob_log::Print(ob_log::VERBOSE_LEVEL, "<= [AUTHENTICATION] %s", Head(c).c_str());
  std::lock_guard guard(c.lock);
  // Set last, after the end handler has returned, so a WaitForEnd on another thread that sees it
  // knows the handler is done.
  c.finished = true;
  c.changed.notify_all();
}

}  // namespace

CCluiImpl::~CCluiImpl() {
  // The worker keeps its own context and reaches the session only weakly; it
  // ends with the service's next poll.
  RequestStop();
}

// Each operation copies its bound when it starts, so a wait already in progress keeps the old one.
void CCluiImpl::SetBounds(const SBounds& bounds) {
  std::lock_guard guard(m_lock);
  m_bounds = bounds;
}

// Returns a shared copy, so the caller can go on using the context after WaitForEnd or a new login
// drops it from m_context.
std::shared_ptr<AuthenticationContext> CCluiImpl::Context() const {
  std::lock_guard guard(m_lock);
  return m_context;
}

// Returns once the service has polled for the first time, with the worker still running the call;
// throws on a timeout or when the call has failed.
void CCluiImpl::Authenticate(const std::shared_ptr<CCluiBase>& session) {
  InstallCallbacks();
  auto context = std::make_shared<AuthenticationContext>();
  context->sink = session;
  const auto credentials = session->GetCredentials();
  if (credentials) context->userName = credentials->Name();
  context->instanceId = session->GetInstanceId();
  context->useCurrentSession = session->UseCurrentSession();
  context->processId = session->GetProcessId();
  context->terminalSessionId = static_cast<std::uint32_t>(cmid_local::CurrentSessionId());
  // Set before the thread starts: a call that ended at once would otherwise find nobody waiting
  // and leave this thread to time out.
  context->waiting = true;
  SBounds bounds;
  {
    std::lock_guard guard(m_lock);
    // Published before the worker runs, so RequestStop and ChangeLevel can reach the login from
    // its first moment. An earlier login's context is replaced here, though its worker keeps its
    // own reference.
    m_context = context;
    bounds = m_bounds;
  }
  std::thread worker([context] { Run(context); });
  {
    // WaitForEnd compares this id to recognise a call from the worker itself.
    std::lock_guard guard(context->lock);
    context->worker = worker.get_id();
  }
  worker.detach();

  std::unique_lock lock(context->lock);
  // The predicate is tested before waiting, so a release that came earlier is not missed, and a
  // spurious wake-up does not count as one.
  const bool released = context->changed.wait_for(lock, bounds.firstPoll, [&] { return context->released; });
  // Changed under the same lock that Run takes for its decision: from here on the end of the call
  // goes to the session's handler.
  context->waiting = false;
  const auto where = ob::FormatWhere("clui", "123", "CCluiImpl::Authenticate");
  if (!released) {
    // The login goes no further: the next poll, if any, ends it.
    context->state = 2;
    ob::ThrowError(ERROR_TIMEOUT, "The authentication service did not answer in time", where);
  }
  // Also catches a call that failed after its first poll but before this thread woke up. In that
  // case the session's end handler is called as well.
  if (context->errorCode != 0 || !context->errorText.empty()) {
    const std::int32_t code = context->errorCode != 0 ? context->errorCode : static_cast<std::int32_t>(E_FAIL);
    if (context->errorText.empty()) ob::ThrowCode(code, where);
    ob::ThrowError(code, context->errorText, where);
  }
}

// Only marks the login as ended and does not wait: the RPC call goes on until the service polls
// again and gets 0. Use WaitForEnd to wait for that.
void CCluiImpl::RequestStop() {
  const auto context = Context();
  if (!context) return;
  std::lock_guard guard(context->lock);
  context->state = 2;
}

// True when there is no login, when the worker has finished, or when the worker itself asks. On a
// timeout it returns false and keeps the context, so the wait can be repeated.
bool CCluiImpl::WaitForEnd() {
  std::shared_ptr<AuthenticationContext> context;
  std::chrono::milliseconds bound;
  {
    std::lock_guard guard(m_lock);
    context = m_context;
    bound = m_bounds.end;
  }
  if (!context) return true;
  bool ended = true;
  {
    std::unique_lock lock(context->lock);
    // The worker itself (its session's end handler) cannot wait for its own end.
    if (context->worker != std::this_thread::get_id())
      ended = context->changed.wait_for(lock, bound, [&] { return context->finished; });
  }
  if (!ended) {
    ob_log::Print(ob_log::ERROR_LEVEL, "** [AUTHENTICATION] %s The call did not end in time", Head(*context).c_str());
    return false;
  }
  std::lock_guard guard(m_lock);
  // Another thread may have started a new login during the wait; its context must stay.
  if (m_context == context) m_context.reset();
  return true;
}

// Sends nothing itself: the task is queued, the worker runs it at the service's next poll, and
// this thread waits for it up to the levelChange bound. Do not call it from a login callback,
// since the poll that would run the task comes on that same thread.
void CCluiImpl::ChangeLevel(std::int32_t level) {
  const ob_log::CTextTrace trace(ob_str::Format("[CHANGE_LEVEL] [NEW_LEVEL: %d]", level));
  std::shared_ptr<AuthenticationContext> context;
  std::chrono::milliseconds bound;
  {
    std::lock_guard guard(m_lock);
    context = m_context;
    bound = m_bounds.levelChange;
  }
  if (!context) ob::ThrowCode(ERROR_INVALID_STATE, OB_WHERE);
  auto task = std::make_shared<CChangeLevelTask>(context->instanceId, level);
  context->tasks.Add(task);
  task->WaitForComplete(bound);
}

// Needs a login context, even one that has ended but was not yet dropped, because the instance and
// user name come from it. The request does not go through the task queue and so waits for no poll.
void CCluiImpl::ChangePassword(const ob_str::shredded_string& current, const ob_str::shredded_string& fresh,
                               const ob_str::shredded_string& confirmation) {
  const auto context = Context();
  if (!context) ob::ThrowCode(ERROR_INVALID_STATE, OB_WHERE);
  const ob_log::CTextTrace trace(ob_str::Format("[CHANGE_PASSWORD] [PRINCIPAL: %s] [INSTANCE_ID: %s]",
                                                context->userName, context->instanceId));
  cmid_local::ChangePassword(context->instanceId, context->userName, current, fresh, confirmation);
}

// Goes straight over the binding, with no session or queue involved, unlike
// CCluiImpl::ChangeLevel.
void RequestNewLevel(const std::string& instance, std::int32_t level) {
  AuthenticationBinding().Exec<ClientAuthenticationRpc::RequestNewLevel>(instance, level);
}

void SubscribeToDriverMessages(const std::string& instance) {
  // The messages arrive as callbacks, so the handlers must be in place before the service learns
  // of this process.
  InstallCallbacks();
  AuthenticationBinding().Exec<ClientAuthenticationRpc::SubscribeToDriverMessages>(
      instance, static_cast<std::int32_t>(GetCurrentProcessId()));
}

// Ends the subscription under the same instance and process id. The sinks stay set.
void UnsubscribeFromDriverMessages(const std::string& instance) {
  InstallCallbacks();
  AuthenticationBinding().Exec<ClientAuthenticationRpc::UnsubscribeFromDriverMessages>(
      instance, static_cast<std::int32_t>(GetCurrentProcessId()));
}

// Replaces the previous sink; an empty function turns delivery off, and messages are then dropped.
void SetDriverMessageSink(std::function<void(const SDriverMessage&)> sink) {
  std::lock_guard guard(g_driverSinkLock);
  g_driverSink = std::move(sink);
}

// This sink gets only the messages that arrive outside a login; during one, OnServerMessage
// prefers the session.
void SetServerMessageSink(std::function<void(const std::string&)> sink) {
  std::lock_guard guard(g_driverSinkLock);
  g_serverMessageSink = std::move(sink);
}

}  // namespace ctrl
