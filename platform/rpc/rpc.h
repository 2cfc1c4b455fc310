// Local RPC: the run time behind the local interfaces of the services, with the
// Windows names and statuses the callers rely on.
//
// Endpoints are Unix domain sockets in the folder "RPC" under the machine root,
// one socket per endpoint name, with a lock file beside it that the holding
// process keeps locked until it ends (a second process asking for the same name
// gets RPC_S_DUPLICATE_ENDPOINT; the name is free again once the holder is gone,
// also when it was killed). Squatting is prevented by ownership, not by names:
//   - the endpoint folder must belong to the account that owns the machine root
//     (root on a real machine) and be writable by that account only (0755); a
//     server running as that account creates it when missing, and a server finds
//     it otherwise refuses to take endpoints there (RPC_S_CANT_CREATE_ENDPOINT);
//   - a client checks the folder the same way and, once connected, the user of
//     the serving process (SO_PEERCRED) against that account before it sends a
//     single byte; a mismatch fails the call with ERROR_ACCESS_DENIED.
// Sockets are reachable by every local user: the services serve every local
// user, and every caller is local (RPC_IF_ALLOW_LOCAL_ONLY holds by construction).
//
// Calls. Each call from a client binding opens its own connection, so calls on
// one binding from many threads run concurrently, up to the interface's maximum
// (RPC_S_SERVER_TOO_BUSY beyond it). A server keeps at most 4096 connections,
// and at most 256 of one user (RPC_S_SERVER_TOO_BUSY beyond them), and closes a
// connection that keeps it waiting for a request, or for the rest of a message,
// longer than its idle time-out (a minute). The server runs each connection on a thread
// of its own; the routine learns its caller (uid, pid from the socket) through
// RpcImpersonateClient. While a routine runs it may call back into the calling
// client on the same connection (platform/rpc/interface.h); the client runs the
// callback on the thread that waits for the call, and a call the client makes on
// the same binding from inside that callback travels on the same connection and
// runs on the thread of the open call, as the services expect. Such a nested call
// counts against the interface's maximum like any other, and calls nest at most
// 32 deep (RPC_S_SERVER_TOO_BUSY below that).
//
// Failures of a call reach the client as a CRpcException carrying the status
// (the exception the run time raises on Windows): RPC_S_SERVER_UNAVAILABLE when no
// server listens, RPC_S_CALL_FAILED when the connection breaks during the call,
// RPC_S_UNKNOWN_IF, RPC_S_PROCNUM_OUT_OF_RANGE, RPC_X_BAD_STUB_DATA, and whatever
// status a routine raised with RpcRaiseException. A malformed or truncated
// message ends its connection only; the server goes on serving.
//
// All functions may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/base/types.h"
#include "platform/security/impersonation.h"

namespace platform::rpc {
struct SInterfaceSpec;
}

using RPC_WSTR = wchar_t*;
using RPC_IF_HANDLE = const platform::rpc::SInterfaceSpec*;
using RPC_MGR_EPV = void;
using RPC_IF_CALLBACK_FN = RPC_STATUS(void* interface, void* context);

inline constexpr unsigned RPC_IF_AUTOLISTEN = 0x0001;
inline constexpr unsigned RPC_IF_ALLOW_LOCAL_ONLY = 0x0020;
inline constexpr unsigned RPC_C_PROTSEQ_MAX_REQS_DEFAULT = 10;
inline constexpr unsigned RPC_C_LISTEN_MAX_CALLS_DEFAULT = 1234;

namespace platform::rpc {

// What the run time raises in a client (and what RpcRaiseException raises in a
// routine, to reach its client as the call's failure status).
class CRpcException : public std::exception {
 public:
  explicit CRpcException(RPC_STATUS status) : m_status(status) {}
  RPC_STATUS Status() const noexcept { return m_status; }
  const char* what() const noexcept override { return "RPC exception"; }

 private:
  RPC_STATUS m_status;
};

// The server's idle time-out (a minute unless set); for tests.
void SetServerIdleTimeout(std::chrono::milliseconds timeout);

// The endpoint name the call of a server binding came in on; empty for a client
// binding or a handle that is not a binding. Lets one process serve an interface
// under several endpoints as several services would (the tests' world fixture).
std::wstring ServerEndpoint(RPC_BINDING_HANDLE binding);

}  // namespace platform::rpc

[[noreturn]] void RpcRaiseException(RPC_STATUS status);

// Only "ncalrpc" (RPC_S_PROTSEQ_NOT_SUPPORTED otherwise). maxCalls is the listen
// backlog; the security descriptor must be null (none is the default here too).
RPC_STATUS RpcServerUseProtseqEpW(const wchar_t* protseq, unsigned maxCalls, const wchar_t* endpoint,
                                  void* securityDescriptor);
// Interfaces are listened on as soon as they are registered (auto-listen); the
// manager type and vector must be null, as must the security callback.
RPC_STATUS RpcServerRegisterIfEx(RPC_IF_HANDLE interface, void* managerType, RPC_MGR_EPV* managerVector, unsigned flags,
                                 unsigned maxCalls, RPC_IF_CALLBACK_FN* securityCallback);
// New calls of the interface fail with RPC_S_UNKNOWN_IF at once; with
// waitForCallsToComplete the function returns when the running ones have ended.
// A null interface unregisters all of them.
RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE interface, void* managerType, unsigned waitForCallsToComplete);

// "ncalrpc:[endpoint]"; the object UUID, network address and options must be
// null or empty. The string is freed with RpcStringFreeW.
RPC_STATUS RpcStringBindingComposeW(const wchar_t* objectUuid, const wchar_t* protseq, const wchar_t* networkAddress,
                                    const wchar_t* endpoint, const wchar_t* options, RPC_WSTR* stringBinding);
RPC_STATUS RpcStringFreeW(RPC_WSTR* string);
// Makes a client binding; nothing is connected until a call is made.
RPC_STATUS RpcBindingFromStringBindingW(const wchar_t* stringBinding, RPC_BINDING_HANDLE* binding);
RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding);
