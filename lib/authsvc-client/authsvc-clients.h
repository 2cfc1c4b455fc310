// Clients of the authentication service's local interfaces, and the bodies of the
// exports cmidGetRarod, cmidGetDB, cmidIsUserSessionAuthenticated, the narrow
// cmidChangePassword and cmidIsLocalRarod.
//
// One binding cache per interface (CRpcBindingImpl), each a process-wide object
// with its own lock; a binding per instance, made on first use and replaced only
// when a call through it failed with RPC_S_CALL_FAILED (1726), after which the
// call is made once more. Calls run outside the lock, so threads share a binding.
// Who serves an endpoint is checked by the local RPC run time before any byte of a
// call moves (platform/rpc/rpc.h: the endpoint folder and the serving process must
// belong to the machine's service account); a call to an impostor fails with
// ERROR_ACCESS_DENIED, so no password reaches it.
// Every failure throws CObError, except IsUserSessionAuthenticated (false).
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "authsvc-contract/rpc-contract.h"
#include "commonlib/error.h"
#include "commonlib/shredder.h"

namespace cmid_local {

class CRpcBindingImpl {
 public:
  explicit CRpcBindingImpl(std::wstring name) : m_name(std::move(name)) {}
  ~CRpcBindingImpl();
  CRpcBindingImpl(const CRpcBindingImpl&) = delete;
  CRpcBindingImpl& operator=(const CRpcBindingImpl&) = delete;

  // The binding for the instance; failed is null on a first attempt, else the
  // binding whose call just failed with 1726 (rebound unless another thread has
  // done so already).
  RPC_BINDING_HANDLE Handle(const std::string& instance, RPC_BINDING_HANDLE failed);

  // "<name>" or "<name> - instance <instance>".
  std::wstring Endpoint(const std::string& instance) const;

  // Runs the procedure with the binding, the arguments and an error record; on
  // 1726 rebinds once and runs it again.
  // An interface no process serves (1722) names itself and the service that
  // serves it.
  template <class Proc, class... A>
  void Exec(const std::string& instance, A... args) {
    try {
      RPC_BINDING_HANDLE handle = Handle(instance, nullptr);
      try {
        DoRpcExec<Proc>(handle, args...);
      } catch (const CObError& e) {
        if (e.Code() != 1726) throw;
        handle = Handle(instance, handle);
        DoRpcExec<Proc>(handle, args...);
      }
    } catch (const CObError& e) {
      if (e.Code() != 1722) throw;
      throw NotServed(instance, e);
    }
  }

  template <class Proc, class... A>
  static void DoRpcExec(RPC_BINDING_HANDLE handle, A... args) {
    ThrowIfFailed(authsvc_rpc::CallForRecord<Proc>(handle, args...));
  }

 private:
  static void ThrowIfFailed(const authsvc_rpc::SRpcError& error);
  CObError NotServed(const std::string& instance, const CObError& e) const;

  std::mutex m_lock;
  std::map<std::string, RPC_BINDING_HANDLE> m_handles;
  std::wstring m_name;
};

struct SRarodLocation {
  std::wstring server, port, task_port, service_principal;
};

// cmidGetRarod.
SRarodLocation GetRarod(const std::wstring& instance);
// cmidGetDB: each text is copied with its terminating zero into a buffer of the
// size given; a text that does not fit throws CObError ERROR_INSUFFICIENT_BUFFER
// (122) and leaves both buffers unwritten.
void GetDB(const char* instance, char* first, std::size_t first_size, char* second, std::size_t second_size);
// auth::GetSession: whether the calling user's terminal session is authenticated
// on the instance, and its flags; both false and 0 first, a failure of the call
// leaves them so.
void GetSession(const std::string& instance, bool& authenticated, std::int32_t& flags);
// cmidIsUserSessionAuthenticated: false on any failure after the session is known.
bool IsUserSessionAuthenticated(const char* instance);
// cmidChangePassword (narrow): through the endpoint of the instance, the bare
// endpoint for an empty instance. The service calls back once with a section name; the principal and
// the three passwords are written there on this thread.
void ChangePassword(const std::string& instance, const std::string& principal,
                    const ob_str::shredded_string& current, const ob_str::shredded_string& fresh,
                    const ob_str::shredded_string& confirmation);
// cmidIsLocalRarod: whether a service named "rarod" is installed here.
bool IsLocalRarod();

// The process's terminal session as the service sees it: the login session of
// the process.
std::int32_t CurrentSessionId();

}  // namespace cmid_local
