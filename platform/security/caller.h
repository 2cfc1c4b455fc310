// Who a local caller is: the one place where the system's answers about a caller
// are made, for the services' RPC routines and the service supervisor alike.
//
// - A caller's session SID is its user's: a local user maps to "S-1-22-1-<uid>".
// - A process's session (the Windows session of its logon) is its login's, not
//   its terminal's: the kernel's audit session that the login set, else the
//   XDG_SESSION_ID it was started with, else one session per user
//   (kUserSessionBase + uid) where the login set neither; -1 once the process has
//   gone. Processes of one login share it whatever POSIX session they run in.
// - An administrator is root or the user the calling process itself runs as (the
//   account of the service or supervisor that asks).
// - A process belongs to a user when it exists and its /proc entry is the user's.
// Every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/security/impersonation.h"

namespace platform {

struct CallerIdentity {
  uid_t uid = 0;
  pid_t pid = 0;
  std::string sid;           // SessionSidOf(uid)
  std::int64_t session = -1;  // SessionIdOf(pid)
};

std::string SessionSidOf(uid_t uid);
inline constexpr std::int64_t kUserSessionBase = 0x40000000;
std::int64_t SessionIdOf(pid_t pid);
bool IsAdministrator(uid_t uid);
bool ProcessBelongsTo(pid_t pid, uid_t uid);

// The identity of the local process `pid` running as `uid`.
CallerIdentity IdentityOf(uid_t uid, pid_t pid);

// The client of the RPC call the calling thread serves, learnt by impersonating it
// for a moment: 0, or the status of RpcImpersonateClient (RPC_S_NO_CALL_ACTIVE when
// the thread serves no call), with `identity` untouched.
RPC_STATUS IdentifyRpcClient(CallerIdentity& identity);

// The user and process at the other end of a connected local socket; nothing when
// the system cannot tell.
std::optional<CallerIdentity> IdentifySocketPeer(int fd);

}  // namespace platform
