// The service side of a password change, for tests that serve the change-password
// interface themselves: it makes the hand-over section, calls the client back
// with its name and reads the four texts the client wrote into `texts`; and the
// interface served where the program that changes passwords serves it.
#pragma once

#include <string>

#include "authsvc-contract/rpc-contract.h"
#include "platform/rpc/interface.h"
#include "platform/rpc/rpc.h"
#include "rpccs/shared-mem.h"

namespace cmid_test {

inline void ReceivePasswordChange(RPC_BINDING_HANDLE binding, std::string (&texts)[4], authsvc_rpc::SRpcError* e) {
  *e = {};
  CSharedMemory section;
  authsvc_rpc::SRpcError callback;
  authsvc_rpc::ChangePasswordRpc::ChangePasswordCredsCallback::Call(binding, section.Name(), &callback);
  if (callback.code != 0) {
    *e = callback;
    return;
  }
  for (auto& s : texts) section >> s;
}

// Serves the change-password interface with `routine` under the bare endpoint,
// where the program that changes passwords serves it, for the process's life:
// 0, or the status of the step that failed. A process calls it once.
inline RPC_STATUS ServeChangePassword(void (*routine)(RPC_BINDING_HANDLE, authsvc_rpc::SRpcError*)) {
  const RPC_IF_HANDLE changePassword = platform::rpc::ServerInterface<authsvc_rpc::ChangePasswordRpc>(
      {platform::rpc::Serve<authsvc_rpc::ChangePasswordRpc::ChangePassword>(routine)});
  const RPC_STATUS status =
      RpcServerUseProtseqEpW(L"ncalrpc", 10, authsvc_rpc::ChangePasswordRpc::kEndpointBase, nullptr);
  if (status != 0) return status;
  return RpcServerRegisterIfEx(changePassword, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, 1234,
                               nullptr);
}

}  // namespace cmid_test
