// The error mapping of the service's local RPC routines and the one way the
// service calls back into a calling program.
//
// FillRpcError turns a caught exception into the error record a procedure
// answers with; RpcExec makes one callback of the open call and turns its
// failure (the program's own error record, or the run time's status when the
// program failed or is gone) into CObError. RpcExec runs on the thread of the
// open call the binding belongs to; the other helpers on any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "authproto/auth-protocol.h"
#include "authsvc-contract/rpc-contract.h"
#include "authsvc-contract/rpc-error.h"
#include "platform/rpc/rpc.h"

namespace authsvc {

// The error record of a caught exception, as both ends fill it.
using authsvc_rpc::FillRpcError;

// The text as an [out] text of a procedure.
authsvc_rpc::OptText DupRpcString(const std::string& text);

// Throws the callback failure the record holds: nothing for code 0; with a text,
// CObError(code, text) at "authsvc\../rpccs/rpc-stuff" line 70; without, the
// code's system text at line 71.
void ThrowCallbackError(const authsvc_rpc::SRpcError& record);

// Makes the callback Cb on the open call's binding with the arguments and an
// error record.
template <class Cb, class... A>
void RpcExec(RPC_BINDING_HANDLE binding, const A&... args) {
  ThrowCallbackError(authsvc_rpc::CallForRecord<Cb>(binding, args...));
}


// The level table a program receives: the first kMaxLevelEntries levels, in the
// server's order (a warning tells of the others).
authsvc_rpc::SLevelTable LevelTableOf(const PrincipalLevel& level);

// The caller of the RPC call the calling thread serves, as the run time knows it
// from the connection, with the platform's answers about it (platform/security/
// caller.h). Throws CObError with the RPC status (at `where`) when the thread
// serves no call.
struct RpcCallerInfo {
  std::uint32_t uid = 0;
  std::int32_t pid = 0;
  // The string SID of the caller's user: a local Unix user maps to "S-1-22-1-<uid>".
  std::string sid;
  // The caller's session: its login's (platform::SessionIdOf), whatever
  // terminal it runs in; -1 when the process has gone.
  std::int64_t session = -1;
};
RpcCallerInfo IdentifyRpcCaller(const std::string& where);

// Root, or the account the service itself runs as (platform::IsAdministrator).
bool IsServiceAdministrator(const RpcCallerInfo& caller);

// Whether the process exists and runs as the user (platform::ProcessBelongsTo).
bool ProcessBelongsTo(std::int32_t pid, std::uint32_t uid);

}  // namespace authsvc
