// Caller impersonation for local RPC calls: RpcImpersonateClient makes the calling
// thread act for the client of the RPC call it serves, RpcRevertToSelf ends that.
//
// Here a thread "acts for" a caller by carrying the caller's identity (a Unix user
// and the credentials cache of that user's logon session); code that reads the
// logon session's tickets asks CurrentImpersonation() whose cache to open. For a
// caller that is a local user (the callers of the local RPC server), a thread of
// a process running as root also opens files as that user while it acts for them
// (file system user and group of the thread), so the caller's cache is read with
// the caller's rights and a caller cannot have the service read what only the
// service may; root's own privileges over files return with RpcRevertToSelf (a
// thread started while acting for a caller starts with those file rights: start
// threads before impersonating or after reverting). The
// local RPC server fills in the caller of each call through SetRpcCallerSource;
// with no source installed, or outside a call, impersonation fails with
// RPC_S_NO_CALL_ACTIVE as on a thread that serves no call. State is per thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/base/types.h"

using RPC_STATUS = LONG;
using RPC_BINDING_HANDLE = void*;

// binding null: the client of the call the calling thread serves.
RPC_STATUS RpcImpersonateClient(RPC_BINDING_HANDLE binding);
// Ends the calling thread's impersonation; RPC_S_NO_CALL_ACTIVE when none.
RPC_STATUS RpcRevertToSelf();

namespace platform {

struct RpcCaller {
  uid_t uid = 0;
  pid_t pid = 0;
  // The credentials cache of the caller's logon session, as the Kerberos library
  // names caches ("FILE:/tmp/krb5cc_1000", "KCM:1000"...).
  std::string credentialsCache;
  // A local user whose file access rights the acting thread takes (see above),
  // with that user's group.
  bool accessAsCaller = false;
  gid_t gid = 0;
};

// The source of the current call's caller on the calling thread: the RPC server
// installs one; it answers nothing when the thread serves no call. Process-wide;
// null removes it.
void SetRpcCallerSource(std::function<std::optional<RpcCaller>()> source);

// The caller the calling thread acts for, or nothing when it acts for itself.
std::optional<RpcCaller> CurrentImpersonation();

// The cache the Kerberos library uses by default for a user's logon session when
// nothing else names one.
std::string DefaultCredentialsCacheOf(uid_t uid);

}  // namespace platform
