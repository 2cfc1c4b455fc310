/*
 * Brings a local RPC interface up in two steps: the endpoint is taken first, with retries while
 * the name is in use, and then the interface is registered. Either step reports failure by an
 * exception, which the constructor logs and passes on. Stop undoes only the registration.
 */
#include "rpccs/rpc-server.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "platform/base/errors.h"

namespace {

constexpr unsigned kProtseqMaxCalls = RPC_C_PROTSEQ_MAX_REQS_DEFAULT;
// With RPC_IF_AUTOLISTEN the interface accepts calls as soon as it is registered, so there is no
// separate call to start listening.
constexpr unsigned kInterfaceFlags = RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY;
constexpr unsigned kInterfaceMaxCalls = 1234;
constexpr int kAttempts = 10;
constexpr std::chrono::seconds kPause(5);

}  // namespace

// The narrow copy of the endpoint serves the log lines; the RPC call gets the wide original.
RpcServer::RpcServer(RPC_IF_HANDLE interface, const std::wstring& endpoint)
    : m_interface(interface), m_endpoint(ob_str::ToNarrow(endpoint, CP_UTF8)) {
  try {
    ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "** [RpcServer::RpcServer] endpoint = '%1%'", m_endpoint);
    DWORD lastError = 0;
    for (int attempt = 1;; ++attempt) {
      if (UseProtseqEp(endpoint, lastError)) break;
      // Checked before the pause, so the last failure is reported at once: ten attempts have nine
      // pauses between them, 45 seconds in all.
      if (attempt == kAttempts) {
        throw std::runtime_error(ob_str::Format("Error RpcServerUseProtseqEp err='%1%'", lastError));
      }
      std::this_thread::sleep_for(kPause);
    }
    ob_log::Debug("** [RpcServer::RpcServer] RpcServerUseProtseqEp ok");
    const RPC_STATUS status =
        RpcServerRegisterIfEx(m_interface, nullptr, nullptr, kInterfaceFlags, kInterfaceMaxCalls, nullptr);
    if (status != 0) {
      lastError = ::GetLastError();
      throw std::runtime_error(
          ob_str::Format("Error RpcServerRegisterIfEx rpc_status='%1%' err='%2%'", status, lastError));
    }
    ob_log::Debug("** [RpcServer::RpcServer] RpcServerRegisterIfEx ok");
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("!! [RpcServer::RpcServer] what = '%1%'", e.what());
    throw;
  }
}

bool RpcServer::UseProtseqEp(const std::wstring& endpoint, DWORD& lastError) {
  const RPC_STATUS status = RpcServerUseProtseqEpW(L"ncalrpc", kProtseqMaxCalls, endpoint.c_str(), nullptr);
  lastError = ::GetLastError();
  // A duplicate endpoint is the one failure worth waiting out, so it comes back as false; any
  // other status would not change with time and ends the constructor at the first attempt.
  if (status != 0 && status != static_cast<RPC_STATUS>(RPC_S_DUPLICATE_ENDPOINT)) {
    throw std::runtime_error(
        ob_str::Format("Error RpcServerUseProtseqEp rpc_status='%1%' err='%2%'", status, lastError));
  }
  ob_log::DebugFormat("** [RpcServer::UseProtseqEp] RpcServerUseProtseqEp rpc_status='%1%'", status);
  return status == 0;
}

void RpcServer::Stop() noexcept {
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "** [RpcServer::Stop] endpoint = '%1%'", m_endpoint);
  // The last argument, 1, makes the call wait until the calls in progress have completed.
  const RPC_STATUS status = RpcServerUnregisterIf(m_interface, nullptr, 1);
  ob_log::WriteFormat(status != 0 ? ob_log::ERROR_LEVEL : ob_log::DEBUG_LEVEL,
                      "** [RpcServer::Stop] RpcServerUnregisterIf rpc_status='%1%'", status);
}
