/*
 * Keeps, for each thread, the RPC client it acts for and whether its file system ids are switched
 * to that client. Impersonating asks the installed source for the current caller, switches file
 * rights where that applies, and only then records the caller. Reverting undoes both. The source
 * is shared by the whole process under a lock; the rest is thread-local.
 */
#include "platform/security/impersonation.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <mutex>

#include "platform/base/errors.h"

namespace {

std::mutex g_sourceLock;
std::function<std::optional<platform::RpcCaller>()> g_source;
thread_local std::optional<platform::RpcCaller> t_actingFor;
thread_local bool t_filesAsCaller = false;

// The file system ids are per thread: only the calling thread changes.
void FilesAsSelf() {
  if (!t_filesAsCaller) return;
  ::setfsuid(::geteuid());
  ::setfsgid(::getegid());
  t_filesAsCaller = false;
}

bool FilesAsCaller(const platform::RpcCaller& caller) {
  FilesAsSelf();
  // Nothing to switch counts as success: the caller did not ask for it, this process is not root,
  // or the caller is root.
  if (!caller.accessAsCaller || ::geteuid() != 0 || caller.uid == 0) return true;
  ::setfsgid(caller.gid);
  ::setfsuid(caller.uid);
  // Set before the check below, because FilesAsSelf does nothing while the flag is false.
  t_filesAsCaller = true;
  // setfsuid reports the previous id; asking again with an invalid id tells the
  // one in force.
  if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != caller.uid) {
    FilesAsSelf();
    return false;
  }
  return true;
}

}  // namespace

RPC_STATUS RpcImpersonateClient(RPC_BINDING_HANDLE binding) {
  if (binding != nullptr) return static_cast<RPC_STATUS>(RPC_S_INVALID_BINDING);
  std::function<std::optional<platform::RpcCaller>()> source;
  {
    // Copied under the lock and called outside it, so a slow source does not hold up
    // SetRpcCallerSource.
    std::lock_guard<std::mutex> lock(g_sourceLock);
    source = g_source;
  }
  std::optional<platform::RpcCaller> caller = source ? source() : std::nullopt;
  if (!caller) return static_cast<RPC_STATUS>(RPC_S_NO_CALL_ACTIVE);
  if (!FilesAsCaller(*caller)) return static_cast<RPC_STATUS>(ERROR_ACCESS_DENIED);
  t_actingFor = std::move(caller);
  return 0;
}

RPC_STATUS RpcRevertToSelf() {
  if (!t_actingFor) return static_cast<RPC_STATUS>(RPC_S_NO_CALL_ACTIVE);
  FilesAsSelf();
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
