/*
 * Writes the source's settings to each target of a list and turns the outcomes into a report and a
 * code. DoSilentSync picks one of two routes: by host name with an account on the authentication
 * server, through registered instances on a workstation. Both open a CfgSync per target and end in
 * WriteTarget. An exception from one target is caught in its loop and counted in the shared
 * report, so the next is still tried; one from outside the loops stops the run. The header and the
 * saving come last, once the route has set the source's name.
 */
#include "KelvoForest/silent-sync.h"

#include <cwctype>

#include "KelvoForest/cfg.h"
#include "KelvoForest/connection.h"
#include "KelvoForest/creds-storage.h"
#include "KelvoForest/forest-text.h"
#include "KelvoForest/proxy-list.h"
#include "KelvoForest/report.h"
#include "cfgsync/cfg-sync.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "ctrl/authsvc-instance.h"

namespace forest {

namespace {

// `where` is the caller's trace location (OB_WHERE at its call).
[[noreturn]] void FailTarget(const std::wstring& message, const std::string& where) {
  ob::ThrowError(E_FAIL, ToUtf8(message), where);
}

// Whole names are compared without regard to case, so tgt-a equals TGT-A. Two empty names are
// equal too, so the caller must rule out an empty target itself.
bool SameServerName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

// The rights are checked before Set, so an account without them changes nothing on the target.
// reportName may differ from what was typed: on a workstation it is the registered name, TGT-A for
// tgt-a.
void WriteTarget(cfgsync::CfgSync& sync, const std::wstring& reportName, const CSilentParams& params,
                 CSilentContext& context) {
  const rarod::user_info_t current = sync.GetCurrentUserInfo();
  if (!HasSyncRights(current)) FailTarget(UiFormat(1020, current.text_b), OB_WHERE);
  const auto results = sync.Set(context.connection.GetSettings(params.mask), params.overwrite);
  context.report.AddTargetResult(reportName, results, params.mask);
}

// Called from a target's catch block, after which the loop goes on; m_errors is the count that
// turns the exit status into 1.
void RecordFailure(CSilentContext& context, const std::wstring& target, const std::exception& e) {
  context.report.AddTargetError(target, FromUtf8(ob::GetExceptionText(e)));
  ++context.report.m_errors;
  ob_log::ErrorFormat("DoSilentSync error '%s' occurred while synchronizing server '%s'.",
                      std::string(ob::GetExceptionText(e)), ToUtf8(target));
}

// On the authentication server: each target by its name, with its stored
// account (replaced first when the command line gives one).
void SyncFromServer(const std::vector<std::wstring>& targets, const CSilentParams& params, CSilentContext& context) {
  context.report.m_source = CReportHelperImpl::GetComputerNameW();
  const CCredsStorageImpl store;
  for (const std::wstring& target : targets) {
    ob_log::InfoFormat("Synchronization of target '%s' server started", ToUtf8(target));
    try {
      if (target.empty()) FailTarget(L"The target server has no name", OB_WHERE);
      // An empty user means the logon session; this value is used as it stands only when the
      // account given on the command line is empty.
      rarod::creds_t creds{target, L"", {}};
      if (params.proxiesUser && !params.proxiesUser->empty()) {
        store.Save(target, rarod::creds_t{target, *params.proxiesUser, params.proxiesPassword});
        if (!store.Load(target, creds)) FailTarget(UiFormat(1026, target), OB_WHERE);
      } else if (!params.proxiesUser) {
        // No account given: the one stored for the target, and without one the
        // target fails (an empty user given on purpose keeps the logon session).
        rarod::creds_t stored;
        if (!store.Load(target, stored)) FailTarget(UiFormat(1026, target), OB_WHERE);
        creds = std::move(stored);
      }
      // Whatever host the stored record holds, the connection must go to the target asked for.
      creds.host = target;
      cfgsync::CfgSync sync(creds);
      WriteTarget(sync, target, params, context);
    } catch (const std::exception& e) {
      RecordFailure(context, target, e);
    }
    ob_log::InfoFormat("Synchronization of '%s' server completed", ToUtf8(target));
  }
}

// On a workstation: each target through the instance registered for it.
void SyncFromWorkstation(const std::vector<std::wstring>& targets, const CSilentParams& params,
                         CSilentContext& context) {
  const auto instances = authsvc::EnumInstances();
  const std::wstring& own = context.connection.InstanceId();
  for (const auto& registration : instances) {
    if (FromUtf8(registration.name) == own) context.report.m_source = FromUtf8(registration.server);
  }
  for (const std::wstring& target : targets) {
    try {
      const authsvc::ProxyInstance* match = nullptr;
      bool isSource = false;
      for (const auto& registration : instances) {
        if (FromUtf8(registration.name) == own) {
          // The run's own instance is noted but never chosen, and the scan goes on: another
          // instance registered for the same server would still be the match. For src with only
          // instance 1 serving SRC, match stays null and isSource skips the target without an
          // error.
          isSource = isSource || SameServerName(FromUtf8(registration.server), target);
          continue;
        }
        if (!target.empty() && SameServerName(FromUtf8(registration.server), target)) {
          match = &registration;
          break;
        }
      }
      if (match == nullptr && isSource) {
        ob_log::InfoFormat("Skipping server '%s': it is the source", ToUtf8(target));
        continue;
      }
      if (match == nullptr) {
        // A name no registration serves never reaches a default daemon.
        FailTarget(FillPlaceholder(L"no registration for server '%s'", target), OB_WHERE);
      }
      const std::wstring server = FromUtf8(match->server);
      ob_log::InfoFormat("Synchronizing '%s' server", match->server);
      // Checked before CfgSync is made, so no synchronisation is opened through an instance
      // without a session; the target counts as failed.
      if (!cmidIsUserSessionAuthenticated(match->name.c_str())) {
        FailTarget(FillPlaceholder(L"Skipping server '%s' as not authenticated", server), OB_WHERE);
      }
      cfgsync::CfgSync sync(FromUtf8(match->name));
      WriteTarget(sync, server, params, context);
      ob_log::InfoFormat("Synchronization of '%s' server completed", match->server);
    } catch (const std::exception& e) {
      RecordFailure(context, target, e);
    }
  }
}

}  // namespace

std::int32_t DoSilentSync(const CSilentParams& params, CSilentContext& context) {
  try {
    const auto targets = SplitTargets(params.targets);
    if (context.cfg.IsLocalOnProxy()) {
      SyncFromServer(targets, params, context);
    } else {
      SyncFromWorkstation(targets, params, context);
    }
    context.report.AddHeader(params.mask, params.overwrite);
    // A report that could not be written is not a finished run.
    if (!context.report.SaveReport(params.reportFile)) return static_cast<std::int32_t>(E_FAIL);
    return 0;
  } catch (const std::exception& e) {
    const std::int32_t code = ob::GetExceptionCode(e);
    ob_log::ErrorFormat("DoSilentSync [%d] %s", code, std::string(ob::GetExceptionText(e)));
    // An exception with code 0 must not pass for success, so it becomes E_FAIL.
    return code == 0 ? static_cast<std::int32_t>(E_FAIL) : code;
  }
}

// A code that stopped the routine wins over the count; code 0 with three failed targets gives 1,
// not 3.
std::int32_t SilentExitStatus(std::int32_t code, int failedTargets) {
  if (code != 0) return code;
  return failedTargets == 0 ? 0 : 1;
}

}  // namespace forest
