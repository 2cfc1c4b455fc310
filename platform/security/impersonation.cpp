#include "platform/security/impersonation.h"

#include <mutex>

#include "platform/base/errors.h"

namespace {

std::mutex g_sourceLock;
std::function<std::optional<platform::RpcCaller>()> g_source;
thread_local std::optional<platform::RpcCaller> t_actingFor;

}  // namespace

RPC_STATUS RpcImpersonateClient(RPC_BINDING_HANDLE binding) {
  if (binding != nullptr) return static_cast<RPC_STATUS>(RPC_S_INVALID_BINDING);
  std::function<std::optional<platform::RpcCaller>()> source;
  {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    source = g_source;
  }
  std::optional<platform::RpcCaller> caller = source ? source() : std::nullopt;
  if (!caller) return static_cast<RPC_STATUS>(RPC_S_NO_CALL_ACTIVE);
  t_actingFor = std::move(caller);
  return 0;
}

RPC_STATUS RpcRevertToSelf() {
  if (!t_actingFor) return static_cast<RPC_STATUS>(RPC_S_NO_CALL_ACTIVE);
  t_actingFor.reset();
  return 0;
}

namespace platform {

void SetRpcCallerSource(std::function<std::optional<RpcCaller>()> source) {
  std::lock_guard<std::mutex> lock(g_sourceLock);
  g_source = std::move(source);
}

std::optional<RpcCaller> CurrentImpersonation() { return t_actingFor; }

std::string DefaultCredentialsCacheOf(uid_t uid) { return "FILE:/tmp/krb5cc_" + std::to_string(uid); }

}  // namespace platform
