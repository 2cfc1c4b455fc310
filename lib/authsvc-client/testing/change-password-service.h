// The service side of a password change, for tests that serve the change-password
// interface themselves: it makes the hand-over section, calls the client back
// with its name and reads the four texts the client wrote into `texts`.
#pragma once

#include <string>

#include "authsvc-contract/rpc-contract.h"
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

}  // namespace cmid_test
