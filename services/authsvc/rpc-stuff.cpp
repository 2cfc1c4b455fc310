/*
 * Turns the outcome of callbacks and caller lookups into errors, and the server's level data into
 * the contract's records. A callback's record goes through ThrowCallbackError, which returns on
 * success and throws otherwise. IdentifyRpcCaller fills the identity that the administrator check
 * takes its user ID from.
 */
#include "authsvc/rpc-stuff.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "platform/security/caller.h"

namespace authsvc {

namespace {
constexpr const char* kRpcExecFile = "authsvc\\../rpccs/rpc-stuff";
}

authsvc_rpc::OptText DupRpcString(const std::string& text) { return text; }

void ThrowCallbackError(const authsvc_rpc::SRpcError& record) {
  // The code alone decides: a record with code 0 passes even when it carries a text.
  if (record.code == 0) return;
  // A present but empty text still takes this branch and is not replaced by the system's text.
  if (record.message) ob::ThrowError(record.code, *record.message, ob::FormatWhere(kRpcExecFile, "70", "RpcExec"));
  ob::ThrowCode(record.code, ob::FormatWhere(kRpcExecFile, "71", "RpcExec"));
}


RpcCallerInfo IdentifyRpcCaller(const std::string& where) {
  platform::CallerIdentity caller;
  if (const RPC_STATUS status = platform::IdentifyRpcClient(caller); status != 0) {
    ob::ThrowCode(status, where);
  }
  RpcCallerInfo info;
  info.uid = caller.uid;
  info.pid = caller.pid;
  info.sid = caller.sid;
  info.session = caller.session;
  return info;
}

bool IsServiceAdministrator(const RpcCallerInfo& caller) { return platform::IsAdministrator(caller.uid); }

bool ProcessBelongsTo(std::int32_t pid, std::uint32_t uid) { return platform::ProcessBelongsTo(pid, uid); }

authsvc_rpc::SLevelTable LevelTableOf(const PrincipalLevel& level) {
  authsvc_rpc::SLevelTable table;
  table.current = level.current;
  table.maximum = level.maximum;
  for (const LevelEntry& entry : level.levels) {
    // Tested before the push, so a table that fits exactly is sent without a warning; with a limit
    // of five, seven levels stop at the sixth.
    if (table.entries.size() == authsvc_rpc::kMaxLevelEntries) {
      ob_log::WarningFormat("** [PRINCIPAL_LEVEL_RECIEVED] [LEVELS: %d] only the first %d are sent",
                            static_cast<int>(level.levels.size()), static_cast<int>(authsvc_rpc::kMaxLevelEntries));
      break;
    }
    table.entries.push_back({entry.level, entry.name});
  }
  return table;
}

}  // namespace authsvc
