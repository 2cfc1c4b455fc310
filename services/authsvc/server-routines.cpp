/*
 * Serves the local RPC procedures by passing each one to the user authentication service or to a
 * part of the host. The run time calls plain functions, so they find their targets through one
 * process-wide pointer, which AuthsvcRpcServers sets before it registers the interfaces and clears
 * after it has stopped them. Most routines run inside a common frame that turns a thrown exception
 * into the error record. Access checks happen inside that frame, so a refusal reaches the caller
 * as a record too.
 */
#include "authsvc/server-routines.h"

#include <atomic>
#include <optional>

#include "authsvc/rpc-stuff.h"
#include "authsvc/trace.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/sys/crash-dump.h"
#include "platform/base/errors.h"

namespace authsvc {

namespace {

using namespace authsvc_rpc;
using platform::rpc::Serve;

// Points into the live AuthsvcRpcServers, which owns the parts; null when there is none. It also
// serves as the claim that keeps a second one from being made.
std::atomic<AuthsvcRpcParts*> g_parts{nullptr};

AuthsvcRpcParts& Parts() {
  // Loaded once, so the pointer tested is the one returned even if Stop clears it in between.
  AuthsvcRpcParts* parts = g_parts.load();
  if (parts == nullptr || parts->service == nullptr)
    ob::ThrowCode(ERROR_SERVICE_NOT_ACTIVE, OB_WHERE);
  return *parts;
}

// Must run on the thread that serves the call, because the caller is taken from that call.
void RequireAdministrator() {
  const RpcCallerInfo caller = IdentifyRpcCaller(OB_WHERE);
  if (!IsServiceAdministrator(caller))
    ob::ThrowError(ERROR_ACCESS_DENIED, "Access is denied: administrators only", OB_WHERE);
}

// Returns the error instead of throwing it, so the throw stands visibly in the routine that
// refuses.
CObError NotServed(const char* what) {
  return CObError(static_cast<int>(ERROR_CALL_NOT_IMPLEMENTED),
                  ob_str::Format("%s are not served by this service host", what), OB_WHERE);
}

// The common frame of a routine: traces (when given), the thread's exception
// translation, and every std::exception into the error record (logged with the
// failure prefix, when given).
template <class F>
void Routine(const std::string& trace, const char* failurePrefix, SRpcError* error, F&& operation) {
  // Held in an optional so that the trace spans the whole operation and its failure handling, yet
  // is not made for an empty text.
  std::optional<ob_log::CTextTrace> traced;
  if (!trace.empty()) traced.emplace(trace);
  *error = {};
  ob::InstallSeTranslator();
  try {
    operation();
  } catch (const std::exception& e) {
    FillRpcError(e, *error);
    if (failurePrefix != nullptr) TraceException(failurePrefix, e);
  }
}

// ---- ClientAuthenticationRpc ----

void RpcAuthenticate(RPC_BINDING_HANDLE binding, std::int32_t session, std::int32_t pid, std::int32_t asCurrentUser,
                     SRpcError* error) {
  // Without a trace text and prefix the frame logs nothing here; a failure shows only in the
  // record.
  Routine({}, nullptr, error, [&] { Parts().service->Authenticate(binding, session, pid, asCurrentUser != 0); });
}

// A subscription's number is its program's process id: an administrator may
// name any, every other caller only its own process.
std::optional<std::uint32_t> SubscriptionOwner(std::int32_t subscriber) {
  // The result is a filter: no value means events of every user, a user ID limits them to that
  // user's processes. A plain caller with process 4100 that names 4200 is refused.
  const RpcCallerInfo caller = IdentifyRpcCaller(OB_WHERE);
  if (IsServiceAdministrator(caller)) return std::nullopt;
  if (subscriber != caller.pid) {
    ob::ThrowError(ERROR_ACCESS_DENIED, "Access is denied: not the caller's subscription", OB_WHERE);
  }
  return caller.uid;
}

void RpcSubscribeToDriverMessages(RPC_BINDING_HANDLE binding, std::int32_t subscriber, SRpcError* error) {
  Routine("[RPC_SUBSCRIBE_TO_DRIVER_MESSAGES]", "** [RPC_SUBSCRIBE_TO_DRIVER_MESSAGES]", error, [&] {
    AuthsvcRpcParts& parts = Parts();
    // Checked before the source is looked at, so a caller without the right is denied whether or
    // not the host serves driver messages.
    const std::optional<std::uint32_t> owner = SubscriptionOwner(subscriber);
    if (parts.driverMessages == nullptr) throw NotServed("driver messages");
    // Subscribe keeps this thread until the subscription ends, so the call stays open and its
    // binding can carry the callbacks. A failed callback throws out of the deliver function into
    // the source.
    parts.driverMessages->Subscribe(subscriber, owner, [binding](std::int32_t count, const SDriverEvent& first) {
      RpcExec<ClientAuthenticationRpc::DriverMessageCallback>(binding, count, first);
    });
  });
}

void RpcUnsubscribeFromDriverMessages(RPC_BINDING_HANDLE, std::int32_t subscriber, SRpcError* error) {
  Routine("[RPC_UNSUBSCRIBE_FROM_DRIVER_MESSAGES]", "** [RPC_UNSUBSCRIBE_FROM_DRIVER_MESSAGES]", error, [&] {
    AuthsvcRpcParts& parts = Parts();
    // Called for its check alone; the owner it returns is not needed to end a subscription.
    SubscriptionOwner(subscriber);
    if (parts.driverMessages == nullptr) throw NotServed("driver messages");
    parts.driverMessages->Unsubscribe(subscriber);
  });
}

// Answers zeros and success without touching the parts, so it works even while no service is
// active.
void RpcReserved3(RPC_BINDING_HANDLE, std::int32_t* first, std::int32_t* second, SRpcError* error) {
  *first = 0;
  *second = 0;
  *error = {};
}

void RpcRequestNewLevel(RPC_BINDING_HANDLE, std::int32_t level, SRpcError* error) {
  Routine(ob_str::Format("[RPC_REQUEST_NEW_LEVEL] [LEVEL: %d]", level), "** [RPC_REQUEST_NEW_LEVEL]", error,
          [&] { Parts().service->RequestNewLevel(level); });
}

// ---- ChangePasswordRpc ----

void RpcChangePassword(RPC_BINDING_HANDLE binding, SRpcError* error) {
  Routine("[RPC_CHANGE_PASSWORD]", "** [RPC_CHANGE_PASSWORD]", error,
          [&] { Parts().service->ChangePassword(binding); });
}

// ---- SessionRpc ----

void RpcGetSession(RPC_BINDING_HANDLE, std::int32_t session, std::int32_t* authenticated, std::int32_t* flags,
                   SRpcError* error) {
  *authenticated = 0;
  *flags = 0;
  // The results are zeroed before the frame starts, so a failed lookup answers "not authenticated"
  // with no flags beside its error.
  Routine(ob_str::Format("[RPC_GET_SESSION] [SESSION: %d]", session), "** [RPC_GET_SESSION]", error, [&] {
    const auto [found, bits] = Parts().service->GetSession(session);
    *authenticated = found ? 1 : 0;
    *flags = static_cast<std::int32_t>(bits);
    ob_log::InfoFormat("** [RPC_GET_SESSION] [AUTHENTICATED: %s] [FLAGS: 0x%x]", found ? "YES" : "NO", bits);
  });
}

// ---- TopologyRpc ----

void RpcGetRarod(RPC_BINDING_HANDLE, OptText* server, OptText* port, OptText* taskPort, OptText* principal,
                 SRpcError* error) {
  Routine("[RPC_GET_RAROD]", "** [RPC_GET_RAROD]", error, [&] {
    // The location is fetched whole before the first text is assigned, so a failing lookup leaves
    // all four as they came in.
    const RarodLocation location = Parts().service->GetRarod();
    *server = DupRpcString(location.server);
    *port = DupRpcString(location.port);
    *taskPort = DupRpcString(location.taskPort);
    *principal = DupRpcString(location.servicePrincipal);
  });
}

void RpcGetBD(RPC_BINDING_HANDLE, OptText* first, OptText* second, SRpcError* error) {
  Routine("[RPC_GET_BD]", "** [RPC_GET_BD]", error, [&] {
    AuthsvcRpcParts& parts = Parts();
    // Comes before the test for the database part, so other callers learn nothing about whether
    // the host serves it.
    RequireAdministrator();
    if (parts.database == nullptr) throw NotServed("database parameters");
    const auto [a, b] = parts.database->GetBD();
    *first = DupRpcString(a);
    *second = DupRpcString(b);
  });
}

}  // namespace

RPC_IF_HANDLE ClientAuthenticationInterface() {
  // Built on the first call and kept for the life of the process, so servers made after a stop
  // register the same handle again.
  static const RPC_IF_HANDLE handle = platform::rpc::ServerInterface<ClientAuthenticationRpc>({
      Serve<ClientAuthenticationRpc::Authenticate>(&RpcAuthenticate),
      Serve<ClientAuthenticationRpc::SubscribeToDriverMessages>(&RpcSubscribeToDriverMessages),
      Serve<ClientAuthenticationRpc::UnsubscribeFromDriverMessages>(&RpcUnsubscribeFromDriverMessages),
      Serve<ClientAuthenticationRpc::Reserved3>(&RpcReserved3),
      Serve<ClientAuthenticationRpc::RequestNewLevel>(&RpcRequestNewLevel),
  });
  return handle;
}

RPC_IF_HANDLE ChangePasswordInterface() {
  static const RPC_IF_HANDLE handle = platform::rpc::ServerInterface<ChangePasswordRpc>({
      Serve<ChangePasswordRpc::ChangePassword>(&RpcChangePassword),
  });
  return handle;
}

RPC_IF_HANDLE SessionInterface() {
  static const RPC_IF_HANDLE handle = platform::rpc::ServerInterface<SessionRpc>({
      Serve<SessionRpc::GetSession>(&RpcGetSession),
  });
  return handle;
}

RPC_IF_HANDLE TopologyInterface() {
  static const RPC_IF_HANDLE handle = platform::rpc::ServerInterface<TopologyRpc>({
      Serve<TopologyRpc::GetRarod>(&RpcGetRarod),
      Serve<TopologyRpc::GetBD>(&RpcGetBD),
  });
  return handle;
}

AuthsvcRpcServers::AuthsvcRpcServers(const std::wstring& instance, AuthsvcRpcParts parts)
    : m_parts(std::make_unique<AuthsvcRpcParts>(parts)) {
  AuthsvcRpcParts* expected = nullptr;
  // Claims the process-wide pointer only if it is null. A second object fails here, outside the
  // try block, so Stop does not run and the first one's pointer stays in place.
  if (!g_parts.compare_exchange_strong(expected, m_parts.get()))
    ob::ThrowCode(ERROR_ALREADY_EXISTS, OB_WHERE);
  try {
    // Room for all four up front, so adding one never moves a server that is already registered.
    m_servers.reserve(4);
    m_servers.emplace_back(ClientAuthenticationInterface(),
                           EndpointName(ClientAuthenticationRpc::kEndpointBase, instance));
    m_servers.emplace_back(ChangePasswordInterface(), EndpointName(ChangePasswordRpc::kEndpointBase, instance));
    m_servers.emplace_back(SessionInterface(), EndpointName(SessionRpc::kEndpointBase, instance));
    m_servers.emplace_back(TopologyInterface(), EndpointName(TopologyRpc::kEndpointBase, instance));
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the servers registered so far
    // and the pointer are released here.
    Stop();
    throw;
  }
}

AuthsvcRpcServers::~AuthsvcRpcServers() { Stop(); }

void AuthsvcRpcServers::Stop() noexcept {
  if (m_stopped) return;
  m_stopped = true;
  // The servers go first: calls still in progress may need the parts until their server has
  // stopped, and only then is the pointer cleared.
  for (RpcServer& server : m_servers) server.Stop();
  g_parts.store(nullptr);
}

}  // namespace authsvc
