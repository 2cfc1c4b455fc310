#include "platform/security/caller.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/errors.h"

namespace platform {

std::string SessionSidOf(uid_t uid) { return "S-1-22-1-" + std::to_string(uid); }

std::int64_t TerminalSessionOf(pid_t pid) {
  if (pid <= 0) return -1;
  const pid_t session = ::getsid(pid);
  return session < 0 ? -1 : session;
}

bool IsAdministrator(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool ProcessBelongsTo(pid_t pid, uid_t uid) {
  if (pid <= 0) return false;
  struct stat st {};
  const std::string path = "/proc/" + std::to_string(pid);
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == uid;
}

CallerIdentity IdentityOf(uid_t uid, pid_t pid) {
  CallerIdentity identity;
  identity.uid = uid;
  identity.pid = pid;
  identity.sid = SessionSidOf(uid);
  identity.session = TerminalSessionOf(pid);
  return identity;
}

RPC_STATUS IdentifyRpcClient(CallerIdentity& identity) {
  const RPC_STATUS status = RpcImpersonateClient(nullptr);
  if (status != 0) return status;
  const std::optional<RpcCaller> caller = CurrentImpersonation();
  RpcRevertToSelf();
  if (!caller) return static_cast<RPC_STATUS>(RPC_S_NO_CALL_ACTIVE);
  identity = IdentityOf(caller->uid, caller->pid);
  return 0;
}

std::optional<CallerIdentity> IdentifySocketPeer(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return IdentityOf(peer.uid, peer.pid);
}

}  // namespace platform
