/*
 * Wraps the service's local procedures in plain functions. Each wrapper passes its instance and
 * arguments to Exec on one of three process-wide bindings; Exec takes a handle from Handle, makes
 * the call and lets ThrowIfFailed turn the error record into an exception, so out-parameters are
 * read only after success. ChangePassword carries no secrets as arguments: it parks pointers in a
 * thread-local slot, and the callback that arrives during the call writes them into shared memory.
 * IsLocalRarod uses no RPC and asks the service control manager.
 */
#include "authsvc-client/authsvc-clients.h"

#include <unistd.h>

#include <cstring>

#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/security/caller.h"
#include "platform/service/service.h"
#include "rpccs/shared-mem.h"

namespace cmid_local {

namespace {

using authsvc_rpc::OptText;

// A function-local static is built on first use, exactly once even when threads race, so callers
// need no start-up order. The two accessors below work the same way.
CRpcBindingImpl& TopologyBinding() {
  static CRpcBindingImpl binding(authsvc_rpc::TopologyRpc::kEndpointBase);
  return binding;
}
CRpcBindingImpl& SessionBinding() {
  static CRpcBindingImpl binding(authsvc_rpc::SessionRpc::kEndpointBase);
  return binding;
}
CRpcBindingImpl& ChangePasswordBinding() {
  static CRpcBindingImpl binding(authsvc_rpc::ChangePasswordRpc::kEndpointBase);
  return binding;
}

std::string HandleText(RPC_BINDING_HANDLE h) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)));
  return text;
}

// What the change-password callback writes, per thread: the call's own arguments.
struct SChangeRequest {
  // Borrowed pointers, not copies, so no further copy of a password is made here. They hold only
  // while the ChangePassword call that filled them is on the stack.
  const std::string* principal;
  const ob_str::shredded_string* current;
  const ob_str::shredded_string* fresh;
  const ob_str::shredded_string* confirmation;
};
// Null except while ChangePassword runs on this thread. Being thread-local, it keeps concurrent
// password changes apart without a lock.
thread_local const SChangeRequest* t_changeRequest = nullptr;

// Catches standard exceptions and reports them in the record, which is how a callback's failure
// reaches the service.
void OnChangePasswordCreds(RPC_BINDING_HANDLE, const std::string& section, authsvc_rpc::SRpcError* error) {
  *error = {};
  try {
    if (t_changeRequest == nullptr) ob::ThrowCode(ERROR_INVALID_STATE, OB_WHERE);
    // Only the section the service made: never a new one that would keep the
    // passwords where the service does not look.
    CSharedMemory memory = CSharedMemory::OpenExisting(section);
    // The order is the format: the receiver extracts four texts one after another by position, so
    // a swap here would pass unnoticed as a wrong password.
    memory << *t_changeRequest->principal << *t_changeRequest->current << *t_changeRequest->fresh
           << *t_changeRequest->confirmation;
  } catch (const CObError& e) {
    // Code 0 in the record means success, so an exception without a code must travel as E_FAIL.
    error->code = e.Code() ? e.Code() : static_cast<std::int32_t>(E_FAIL);
    error->message = e.What();
  } catch (const std::exception& e) {
    error->code = static_cast<std::int32_t>(E_UNEXPECTED);
    error->message = e.what();
  }
}

}  // namespace

CRpcBindingImpl::~CRpcBindingImpl() {
  std::lock_guard guard(m_lock);
  for (auto& [instance, handle] : m_handles) RpcBindingFree(&handle);
}

// Must yield the same spelling as EndpointName in the contract, or the client looks for an
// endpoint nobody registered: "4" on the topology binding gives "Kelvo Topology - instance 4".
std::wstring CRpcBindingImpl::Endpoint(const std::string& instance) const {
  return instance.empty() ? m_name : m_name + L" - instance " + FromUtf8(instance);
}

// Holds the lock from lookup to store, so two threads asking for the same new instance end up with
// one binding.
RPC_BINDING_HANDLE CRpcBindingImpl::Handle(const std::string& instance, RPC_BINDING_HANDLE failed) {
  std::lock_guard guard(m_lock);
  auto it = m_handles.find(instance);
  // On a first attempt failed is null and a cached handle is returned. After a failure, suppose
  // two threads both failed on A: the first replaces it with B, the second still passes A, finds B
  // and takes it without freeing A twice.
  if (it != m_handles.end() && it->second != failed) return it->second;

  const std::wstring endpoint = Endpoint(instance);
  RPC_WSTR text = nullptr;
  RPC_STATUS status = RpcStringBindingComposeW(nullptr, L"ncalrpc", nullptr, endpoint.c_str(), nullptr, &text);
  if (status != 0)
    ob::ThrowCode(status,
                  ob::FormatWhere("endpoint", "39", "CRpcBindingImpl::Handle"));
  // Copied for the log lines below, because the composed string is released before they are
  // printed.
  const std::string binding_text = ToUtf8(text);
  RPC_BINDING_HANDLE fresh = nullptr;
  status = RpcBindingFromStringBindingW(text, &fresh);
  RpcStringFreeW(&text);
  if (status != 0)
    ob::ThrowCode(status,
                  ob::FormatWhere("endpoint", "43", "CRpcBindingImpl::Handle"));
  if (failed != nullptr) {
    ob_log::Print(ob_log::DEBUG_LEVEL, "** [RPC_EXEC] Rebinding handle: %s => %s, instance: %s, endpoint: %s",
                  HandleText(failed).c_str(), HandleText(fresh).c_str(), instance.c_str(), binding_text.c_str());
    RPC_BINDING_HANDLE old = failed;
    status = RpcBindingFree(&old);
    if (status != 0) {
      // Nothing refers to the new binding yet, so it has to be freed here before the throw.
      RpcBindingFree(&fresh);
      ob::ThrowCode(status,
                    ob::FormatWhere("endpoint", "50", "CRpcBindingImpl::Handle"));
    }
  } else {
    ob_log::Print(ob_log::DEBUG_LEVEL, "** [RPC_EXEC] New binding handle: %s, instance: %s, endpoint: %s",
                  HandleText(fresh).c_str(), instance.c_str(), binding_text.c_str());
  }
  m_handles[instance] = fresh;
  return fresh;
}

// Changes only the text; code 1722 and the place are kept for callers that test them. Without an
// instance the service is shown as "authsvc<N>".
CObError CRpcBindingImpl::NotServed(const std::string& instance, const CObError& e) const {
  const std::string service = "authsvc" + (instance.empty() ? std::string("<N>") : instance);
  return CObError(e.Code(),
                  "The RPC server is unavailable: the local interface \"" + ToUtf8(Endpoint(instance)) +
                      "\" is not served (is the service " + service + " running? sc query " + service + ")",
                  e.Where());
}

// Receives both the service's own failures and failures of the call itself, which CallForRecord
// stores as a code without text. The 1726 that Exec catches to rebind is therefore thrown from the
// last line here.
void CRpcBindingImpl::ThrowIfFailed(const authsvc_rpc::SRpcError& error) {
  if (error.code == 0) return;
  if (error.message)
    ob::ThrowError(error.code, *error.message, ob::FormatWhere("rpccs/endpoint", "138", "CRpcBindingImpl::DoRpcExec"));
  ob::ThrowCode(error.code, ob::FormatWhere("rpccs/endpoint", "139", "CRpcBindingImpl::DoRpcExec"));
}

// Texts travel as UTF-8 and are widened here; one the service left out becomes an empty string,
// not an error.
SRarodLocation GetRarod(const std::wstring& instance) {
  OptText server, port, task_port, principal;
  TopologyBinding().Exec<authsvc_rpc::TopologyRpc::GetRarod>(ToUtf8(instance), &server, &port, &task_port, &principal);
  return {FromUtf8(server.value_or("")), FromUtf8(port.value_or("")), FromUtf8(task_port.value_or("")),
          FromUtf8(principal.value_or(""))};
}

void GetDB(const char* instance, char* first, std::size_t first_size, char* second, std::size_t second_size) {
  OptText a, b;
  TopologyBinding().Exec<authsvc_rpc::TopologyRpc::GetBD>(instance ? instance : "", &a, &b);
  const std::string x = a.value_or(""), y = b.value_or("");
  // Both sizes are checked before either copy. The comparison is >= because the terminating zero
  // needs room too: "db-host" has 7 characters and needs 8 bytes.
  if (first == nullptr || second == nullptr || x.size() >= first_size || y.size() >= second_size)
    ob::ThrowCode(ERROR_INSUFFICIENT_BUFFER, OB_WHERE);
  std::memcpy(first, x.c_str(), x.size() + 1);
  std::memcpy(second, y.c_str(), y.size() + 1);
}

std::int32_t CurrentSessionId() { return static_cast<std::int32_t>(platform::SessionIdOf(::getpid())); }

void GetSession(const std::string& instance, bool& authenticated, std::int32_t& flags) {
  authenticated = false;
  flags = 0;
  const std::int32_t session = CurrentSessionId();
  try {
    // Filled in place of the caller's references, so these change only after the whole call has
    // succeeded.
    std::int32_t answer = 0, given = 0;
    SessionBinding().Exec<authsvc_rpc::SessionRpc::GetSession>(instance, session, &answer, &given);
    authenticated = answer != 0;
    flags = given;
  } catch (const std::exception&) {
  }
}

bool IsUserSessionAuthenticated(const char* instance) {
  // Looked up outside the try block, so a failure here reaches the caller instead of reading as
  // "not authenticated".
  const std::int32_t session = CurrentSessionId();
  try {
    std::int32_t authenticated = 0, flags = 0;
    SessionBinding().Exec<authsvc_rpc::SessionRpc::GetSession>(instance ? instance : "", session, &authenticated,
                                                              &flags);
    return authenticated != 0;
  } catch (...) {
    return false;
  }
}

void ChangePassword(const std::string& instance, const std::string& principal, const ob_str::shredded_string& current,
                    const ob_str::shredded_string& fresh, const ob_str::shredded_string& confirmation) {
  // The callback must be installed before the call that triggers it. The static runs this once per
  // process, and if it throws, the next call tries again.
  static const bool installed = [] {
    platform::rpc::ClientCallbacks<authsvc_rpc::ChangePasswordRpc>(
        {platform::rpc::Serve<authsvc_rpc::ChangePasswordRpc::ChangePasswordCredsCallback>(&OnChangePasswordCreds)});
    return true;
  }();
  (void)installed;
  const SChangeRequest request{&principal, &current, &fresh, &confirmation};
  // Clears the slot even when Exec throws, so a later callback on this thread meets null rather
  // than a dangling pointer. It stays set through a retry inside Exec, which can then be answered
  // from the same request.
  struct CSlot {
    explicit CSlot(const SChangeRequest* r) { t_changeRequest = r; }
    ~CSlot() { t_changeRequest = nullptr; }
  } slot(&request);
  ChangePasswordBinding().Exec<authsvc_rpc::ChangePasswordRpc::ChangePassword>(instance);
}

bool IsLocalRarod() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, L"ServicesActive", SC_MANAGER_ENUMERATE_SERVICE);
  if (manager == nullptr) ob::ThrowCode(GetLastError(), OB_WHERE);
  SC_HANDLE service = OpenServiceW(manager, L"rarod", GENERIC_READ);
  // Read before the handles are closed, since those calls may overwrite the thread's last error.
  const DWORD error = service == nullptr ? GetLastError() : 0;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (service != nullptr) return true;
  // Only this error means "not installed". Others, such as a denied access, throw, so they are not
  // mistaken for an absent service.
  if (error == ERROR_SERVICE_DOES_NOT_EXIST) return false;
  ob::ThrowCode(error, OB_WHERE);
}

}  // namespace cmid_local
