/*
 * Keeps one row per server for each tab, with the names its list shows, and matches the rows to
 * what the management daemon answers. The fetches build fresh rows from daemon calls, and Fill
 * derives a tab's list from its rows and the filter text. Commands come in two halves: static
 * functions that call the daemon and hand back or throw a refusal, and "Answered" members that
 * write the outcome through UpdateRow. A posted task id goes through PlanPost, the plan's read and
 * ApplyPost, in that order. Status -1 marks a row in error throughout.
 */
#include "deploy-core.h"

#include <algorithm>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"

namespace kelvo_deploy {

namespace {
// A failure's own text: the library's errors carry it in What(), a refusal of
// the daemon comes as a plain exception.
std::string ErrorText(const std::exception& error) {
  // The pointer form of the cast gives null for other exception types instead of throwing, so
  // those fall through to what().
  if (const auto* ob = dynamic_cast<const CObError*>(&error)) return ob->What();
  return error.what();
}

// The daemon's servers of one kind as rows (name, port, type, and the system
// when asked), with the "host:port" keys their agents are asked by.
Rows ServerRows(unsigned int kind, bool withSystem, std::vector<std::wstring>& keys) {
  // Rows are keyed by the bare name, while a key carries the port too: "vc1" on port 443 gives row
  // "vc1" and key "vc1:443". If two targets share a name, the later one replaces the row, but both
  // keys are kept.
  std::vector<rarod::target_t> targets;
  cmidEnumTargets(kind, &targets);
  Rows rows;
  for (const auto& t : targets) {
    TargetRow row;
    row.name = t.name;
    row.port = static_cast<int>(t.ssl_port);
    if (withSystem) row.system = static_cast<int>(t.number_d);
    row.server_type = static_cast<int>(t.type);
    rows[row.name] = row;
    keys.push_back(t.name + L":" + std::to_wstring(t.ssl_port));
  }
  return rows;
}

}  // namespace

// The lambda captures this, so it holds good only while the object stays at its address. m_listed
// is declared before m_pool and therefore exists before the pool is built.
CDeploymentCore::CDeploymentCore(std::function<std::wstring(unsigned)> text)
    : m_text(std::move(text)), m_pool([this](int tab, int row) {
        // Window thread (drawing): the name the list shows in that row.
        const auto& listed = m_listed.at(static_cast<std::size_t>(tab));
        // A row number outside the list, for instance one from before a filter shortened it, gives
        // an empty text instead of reading past the end.
        return row >= 0 && row < static_cast<int>(listed.size()) ? listed[static_cast<std::size_t>(row)]
                                                                 : std::wstring();
      }) {}

std::wstring CDeploymentCore::StatusText(int tab, const TargetRow& row) const {
  return m_text(StatusTextId(tab, row.status));
}

// The list is rebuilt from nothing, so item numbers taken before a Fill may point at other servers
// after it. Only names are stored; the data is looked up in m_rows when needed.
void CDeploymentCore::Fill(int tab) {
  const ob_console::CLiteralMatcher filter(m_filter);
  auto& listed = m_listed.at(static_cast<std::size_t>(tab));
  listed.clear();
  for (const auto& [name, row] : m_rows.at(static_cast<std::size_t>(tab)))
    if (MatchesFilter(filter, tab, row, m_text)) listed.push_back(name);
}

void CDeploymentCore::FillAll() {
  for (int tab = 0; tab < kTabCount; ++tab) Fill(tab);
}

void CDeploymentCore::SetFilter(const std::wstring& typed) {
  // SetLoaded has to come before a filter can take hold: text passed earlier is dropped and does
  // not reach m_filter.
  if (!m_loaded) return;  // the first load fills with whatever is typed by then
  m_filter = typed;
  FillAll();
}

// Item numbers outside the list are skipped, so the result can be shorter than `items`. A listed
// name that has since gone from m_rows makes GetTargetByName throw, so replace rows and refill the
// list together. The rows returned are copies and do not follow later updates.
std::vector<TargetRow> CDeploymentCore::RowsAt(int tab, const std::vector<int>& items) const {
  std::vector<TargetRow> rows;
  const auto& listed = m_listed.at(static_cast<std::size_t>(tab));
  for (int item : items)
    if (item >= 0 && item < static_cast<int>(listed.size())) rows.push_back(GetTargetByName(tab, listed[item]));
  return rows;
}

TargetRow CDeploymentCore::GetTargetByName(int tab, const std::wstring& name) const {
  const auto& rows = m_rows.at(static_cast<std::size_t>(tab));
  auto found = rows.find(name);
  if (found == rows.end())
    ob::ThrowError(E_FAIL, "Unknown target " + ToUtf8(name) + ", " + std::to_string(tab), OB_WHERE);
  return found->second;
}

// Changes m_rows only. The list holds names, so item numbers stay good, and whether the row still
// matches the filter is settled at the next Fill.
bool CDeploymentCore::UpdateRow(int tab, const std::wstring& name, int status, int driverStatus,
                                const std::wstring& statusText, const std::optional<std::wstring>& version) {
  ob_log::DebugFormat("Target: '%1%', status: '%2%' ('%3%'), drv status: '%4%', version: '%5%'.", ToUtf8(name),
                      ToUtf8(statusText), status, driverStatus, ToUtf8(version.value_or(L"")));
  auto& rows = m_rows.at(static_cast<std::size_t>(tab));
  auto found = rows.find(name);
  if (found == rows.end()) return false;
  TargetRow& row = found->second;
  row.status = status;
  // Other statuses leave error_text alone, so it may still hold an earlier failure's text while
  // the row's status is no longer -1.
  if (status == -1) row.error_text = statusText;
  // No version and an empty version come to the same: the row's former version is cleared, not
  // kept.
  row.version = version.value_or(L"");
  // For other server types the argument is ignored, which is why their callers simply pass 0.
  if (row.server_type == rarod::TARGET_VCENTER) row.driver_status = driverStatus;
  return true;
}

CDeploymentCore::PostResult CDeploymentCore::OnPostOnDeploy(
    std::uint32_t task_id, const std::function<std::optional<rarod::creds_t>()>& vcenterCreds) {
  PostPlan plan = PlanPost(task_id, vcenterCreds);
  std::optional<PostRead> read;
  // Starts with the task's own failure. A read that throws replaces it and leaves `read` empty; a
  // read that succeeds leaves it standing, so ApplyPost gets both.
  std::string error = plan.failure;
  if (plan.read) {
    try {
      read = plan.read();
    } catch (const std::exception& e) {
      error = ErrorText(e);
    }
  }
  ApplyPost(plan, read, error);
  return plan.result;
}

// Each early return leaves a plan ApplyPost can take as it is: without a read, a failure or the
// undeployed mark, it changes no row.
CDeploymentCore::PostPlan CDeploymentCore::PlanPost(
    std::uint32_t task_id, const std::function<std::optional<rarod::creds_t>()>& vcenterCreds) {
  PostPlan plan;
  PostResult& result = plan.result;
  CTaskStatusPool::Taken taken;
  try {
    // When the pool throws for the id, the result keeps tab -1, and ApplyPost stops at that.
    taken = m_pool.TakeTask(task_id);
  } catch (const CObError& error) {
    ob_log::Warning(error.What());
    result.action = PostAction::kUnknownKind;
    return plan;
  }
  const rarod::task_status_t& status = taken.status;
  result.action = DecidePostAction(status, taken.apply_final);
  const auto tab = TabOfTaskType(status.task_type);
  if (!tab) {
    ob_log::WarningFormat("Unknown command type, '%1%'.", status.task_type);
    return plan;
  }
  result.tab = *tab;
  const auto& listed = m_listed.at(static_cast<std::size_t>(*tab));
  auto item = std::find(listed.begin(), listed.end(), status.target);
  // -1 means the target is not in the list now, for instance because the filter hides it. Its row
  // can still be updated, since UpdateRow goes by name. With a, b, c listed, target c gives item
  // 2.
  result.item = item == listed.end() ? -1 : static_cast<int>(item - listed.begin());
  if (result.action == PostAction::kRepaintOnly) return plan;

  const std::wstring& name = status.target;
  plan.name = name;
  // A task's failure becomes the row's error, as the error's own text.
  std::string failure;
  // State 1 is a failed task. Its message is thrown and caught on the spot so that its text is
  // made by the same route as a daemon call's error.
  if (status.state == 1) {
    try {
      ob::ThrowError(E_FAIL, ToUtf8(status.message), OB_WHERE);
    } catch (const std::exception& error) {
      failure = ErrorText(error);
    }
  }
  switch (*tab) {
    case kTabEsx: {
      // A failed host task needs no read, so the user is not asked for credentials here.
      if (!failure.empty()) {
        plan.failure = failure;
        return plan;
      }
      // A missing callback means empty credentials and the work goes on; a callback that returns
      // nothing means declined, and the plan then leaves the row unchanged.
      const auto creds = vcenterCreds ? vcenterCreds() : std::optional<rarod::creds_t>(rarod::creds_t{});
      if (!creds) return plan;
      if (status.task_type == kUndeployEsx) {
        plan.undeployed = true;
        return plan;
      }
      // The closure may run on another thread after this function has returned, so it captures
      // values. `name` is a reference here, but capturing it by value copies the string itself.
      plan.read = [creds = *creds, name] {
        std::vector<rarod::agent_info_t> agents;
        cmidGetEsxAgentsStatus(creds, {name}, &agents);
        // An empty answer is turned into an error, so the row shows a failure and agents[0] is not
        // read from an empty vector.
        if (agents.empty()) ob::ThrowError(E_FAIL, "No agent information", OB_WHERE);
        return PostRead{agents[0].state, 0, agents[0].version};
      };
      break;
    }
    case kTabVCenters: {
      // The vCenter's agents are read even after a failure, which follows them.
      plan.failure = failure;
      // NormalizePort looks at m_rows, so the key is worked out now, on the window thread, and the
      // closure carries only the finished text.
      plan.read = [key = NormalizePort(m_rows[kTabVCenters], name)] {
        rarod::vpx_agent_info_composite_response_t answer;
        cmidGetVpxAgentsInfo({key}, &answer);
        rarod::vpx_agent_entry_t last;
        // Unlike the ESX read, an empty answer is no error here: the default-constructed entry
        // supplies the values. With several agents the last one counts.
        if (!answer.agents.empty()) last = answer.agents.back();
        return PostRead{last.number_a, last.number_b, last.version};
      };
      break;
    }
    // The web clients. As with ESX, and unlike the vCenters, a failed task ends the plan without a
    // read.
    default: {
      if (!failure.empty()) {
        plan.failure = failure;
        return plan;
      }
      plan.read = [key = NormalizePort(m_rows[kTabWebClients], name)] {
        rarod::web_client_agent_info_composite_response_t answer;
        cmidGetWebClientAgentsInfo({key}, &answer);
        rarod::agent_host_entry_t last;
        if (!answer.hosts.empty()) last = answer.hosts.back();
        return PostRead{last.number, 0, last.text_b};
      };
      break;
    }
  }
  return plan;
}

std::string CDeploymentCore::PostErrorText(const std::exception& error) { return ErrorText(error); }

void CDeploymentCore::ApplyPost(const PostPlan& plan, const std::optional<PostRead>& read, const std::string& error) {
  const int tab = plan.result.tab;
  // The tab is -1 when the task could not be taken or its type belongs to no tab.
  if (tab < 0) return;
  if (plan.undeployed) {
    // A removed host goes to status 0 with no version, without a daemon call.
    UpdateRow(kTabEsx, plan.name, 0, 0, m_text(StatusTextId(kTabEsx, 0)), std::wstring());
    return;
  }
  // The read is written first and the error last, so the error wins. If a vCenter read gives
  // status 3 and version 2.1 but the task failed, the row ends with status -1, driver status 0, no
  // version and the failure's text.
  if (read) UpdateRow(tab, plan.name, read->status, read->driverStatus, m_text(StatusTextId(tab, read->status)),
                      read->version);
  if (!error.empty()) {
    ob_log::InfoFormat("An error '%1%' occured while getting agent information from '%2%' server.", error,
                       ToUtf8(plan.name));
    UpdateRow(tab, plan.name, -1, 0, FromUtf8(error), std::wstring());
  }
}

std::vector<std::wstring> CDeploymentCore::DeployEsx(
    const std::vector<TargetRow>& selected, bool remove,
    const std::function<std::optional<rarod::creds_t>()>& vcenterCreds,
    const std::function<std::optional<rarod::creds_t>(const std::wstring&)>& askHost,
    const std::function<bool(const EsxGroups&)>& confirmOthers) {
  std::vector<std::wstring> started;
  // One host per call, so a host's row shows its new state before the next host is tried, and a
  // refusal does not stop the rest.
  const auto act = [&](const rarod::creds_t& creds, const TargetRow& row) {
    for (auto& name : EsxAgentsAnswered({row}, CallEsxAgents(creds, {row}, remove), remove))
      started.push_back(std::move(name));
  };
  // The vCenter credentials first: declined, nothing goes.
  const std::optional<rarod::creds_t> vcenter = vcenterCreds ? vcenterCreds() : std::nullopt;
  if (!vcenter) return started;
  // The hosts a vCenter manages go at once, in list order; the others wait.
  std::vector<TargetRow> others;
  for (const auto& row : selected) {
    // A row whose vCenter field is empty or repeats its own name counts as unmanaged. Host esx1
    // under vc1 goes at once; esx1 under esx1 waits for the question.
    if (!row.vcenter.empty() && row.vcenter != row.name) act(*vcenter, row);
    else others.push_back(row);
  }
  if (others.empty()) return started;
  // The others by group, after one question, each group with the credentials
  // asked for it; a cancelled dialog ends the step.
  const EsxGroups groups = GroupEsxRows(others);
  // Declining stops only the waiting hosts. Those already sent stay in the result.
  if (confirmOthers && !confirmOthers(groups)) return started;
  for (const auto& [key, rows] : groups) {
    // askHost is called without a test, so the caller must supply it whenever unmanaged rows can
    // be selected.
    const std::optional<rarod::creds_t> creds = askHost(key);
    if (!creds) break;
    for (const auto& row : rows) act(*creds, row);
  }
  return started;
}

// The settings type picks the matching overloads of VCenterNeedsHost and CreateVCenterTask, so
// install and removal share one course. The settings are taken by value because creds_c may be
// filled in below.
template <typename Settings>
bool CDeploymentCore::RunVCenterTask(const TargetRow& row, Settings settings,
                                     const std::function<std::optional<rarod::creds_t>()>& askHost) {
  try {
    if (VCenterNeedsHost(row, settings)) {
      const auto host = askHost ? askHost() : std::nullopt;
      // A cancelled dialog returns false like a refusal, but leaves the row untouched.
      if (!host) return false;
      settings.creds_c = *host;
    }
    CreateVCenterTask(settings);
  } catch (...) {
    // The handler covers the dialog callback as well as both daemon calls, so a standard exception
    // from any of them ends up as the row's error.
    return VCenterTaskAnswered(row, std::current_exception(), false);
  }
  return VCenterTaskAnswered(row, nullptr, true);
}

std::vector<std::string> CDeploymentCore::CallEsxAgents(const rarod::creds_t& creds, const std::vector<TargetRow>& rows,
                                                        bool remove) {
  // Entry i belongs to rows[i], which EsxAgentsAnswered relies on. Both paths of the loop must
  // therefore add exactly one entry: an empty text for success, the error's text otherwise.
  std::vector<std::string> refusals;
  for (const auto& row : rows) {
    try {
      if (remove) {
        cmidUndeployEsxAgent(creds, row.name);
        ob_log::InfoFormat("Removing agent from '%1%' ESX server.", ToUtf8(row.name));
      } else {
        cmidDeployEsxAgent(creds, row.name);
        ob_log::InfoFormat("Deploing agent to '%1%' ESX server.", ToUtf8(row.name));
      }
      refusals.emplace_back();
    } catch (const std::exception& error) {
      ob_log::Error(ErrorText(error));
      refusals.push_back(ErrorText(error));
    }
  }
  return refusals;
}

std::vector<std::wstring> CDeploymentCore::EsxAgentsAnswered(const std::vector<TargetRow>& rows,
                                                             const std::vector<std::string>& refusals, bool remove) {
  std::vector<std::wstring> started;
  // 6 is the status shown while an agent is being removed, 5 while it is being deployed.
  const int status = remove ? 6 : 5;
  // Stops at the shorter of the two vectors; rows without an answer keep their state.
  for (std::size_t i = 0; i < rows.size() && i < refusals.size(); ++i) {
    if (refusals[i].empty()) {
      UpdateRow(kTabEsx, rows[i].name, status, 0, m_text(StatusTextId(kTabEsx, status)), std::wstring());
      started.push_back(rows[i].name);
    } else {
      UpdateRow(kTabEsx, rows[i].name, -1, 0, FromUtf8(refusals[i]), std::wstring());
    }
  }
  return started;
}

bool CDeploymentCore::DeployVCenter(const TargetRow& row, const rarod::creds_t& target, const rarod::creds_t& vcenter,
                                    bool driverBox, const std::function<std::optional<rarod::creds_t>()>& askHost) {
  // Empty host credentials go in here, and RunVCenterTask fills them once the daemon has shown
  // they are needed. A system other than 1 or 2 gives no settings, so the result is false with no
  // daemon call and no change to the row.
  const auto settings = BuildVpxDeploySettings(row, target, vcenter, rarod::creds_t{}, driverBox);
  return settings && RunVCenterTask(row, *settings, askHost);
}

bool CDeploymentCore::RemoveVCenter(const TargetRow& row, const rarod::creds_t& target, const rarod::creds_t& vcenter,
                                    const std::function<std::optional<rarod::creds_t>()>& askHost) {
  return RunVCenterTask(row, BuildVpxUninstallSettings(row, target, vcenter), askHost);
}

bool CDeploymentCore::VCenterNeedsHost(const TargetRow& row, const rarod::vpx_agent_deploy_settings_t& settings) {
  // The system is tested first, so the daemon is asked only for system 2.
  return row.system == 2 && !cmidCheckVMOnVCSA(settings);
}

bool CDeploymentCore::VCenterNeedsHost(const TargetRow& row, const rarod::vpx_agent_uninstall_settings_t& settings) {
  return row.system == 2 && !cmidCheckVMOnVCSA(settings);
}

void CDeploymentCore::CreateVCenterTask(const rarod::vpx_agent_deploy_settings_t& settings) {
  // Logged before the call, so a refused attempt leaves its line too.
  ob_log::Info(ToUtf8(VpxDeployLogLine(settings)));  // the server's name only: the record holds passwords
  cmidVpxAgentCreateInstallTask(settings);
}

void CDeploymentCore::CreateVCenterTask(const rarod::vpx_agent_uninstall_settings_t& settings) {
  ob_log::InfoFormat("Removing agent from  '%1%' vCenter server, user: '%2%'.", ToUtf8(settings.creds_a.host),
                     ToUtf8(settings.creds_a.user));
  cmidVpxAgentCreateUninstallTask(settings);
}

// Serves both answers of the two-step course. No error with `created` false is the answer of the
// host check: it returns true and leaves the row alone, as the task is still to come.
bool CDeploymentCore::VCenterTaskAnswered(const TargetRow& row, const std::exception_ptr& error, bool created) {
  try {
    // An exception_ptr cannot be inspected directly; rethrowing it lets the handler below read its
    // text. An exception not derived from std::exception passes on to the caller.
    if (error) std::rethrow_exception(error);
    // The known driver status is passed back in, because UpdateRow overwrites that field on
    // vCenter rows and a 0 would wipe it.
    if (created)
      UpdateRow(kTabVCenters, row.name, 2, row.driver_status, m_text(StatusTextId(kTabVCenters, 2)), std::wstring());
    return true;
  } catch (const std::exception& refusal) {
    UpdateRow(kTabVCenters, row.name, -1, row.driver_status, FromUtf8(ErrorText(refusal)), std::wstring());
    return false;
  }
}

void CDeploymentCore::CreateWebClientTask(const TargetRow& row, const rarod::creds_t& target, bool remove) {
  // The server comes from the row; only the user and password are taken from `target`.
  const rarod::creds_t creds(row.name, target.user, target.password);
  if (remove) {
    ob_log::InfoFormat("Undeploing client to '%1%' server.", ToUtf8(row.name));
    cmidWebClientAgentCreateUninstallTask(creds);
  } else {
    rarod::web_client_agent_settings_t settings;
    settings.creds = creds;
    // The port travels as text, 9443 as "9443", and only with an installation.
    settings.text = std::to_wstring(row.port);
    ob_log::InfoFormat("Deploing client to '%1%' server.", ToUtf8(row.name));
    cmidWebClientAgentCreateInstallTask(settings);
  }
}

// One daemon call makes the task, so unlike VCenterTaskAnswered a missing error always means it
// was created.
bool CDeploymentCore::WebClientTaskAnswered(const std::wstring& name, const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
    UpdateRow(kTabWebClients, name, 2, 0, m_text(StatusTextId(kTabWebClients, 2)), std::wstring());
    return true;
  } catch (const std::exception& refusal) {
    UpdateRow(kTabWebClients, name, -1, 0, FromUtf8(ErrorText(refusal)), std::wstring());
    return false;
  }
}

Rows CDeploymentCore::FetchEsxRows(const rarod::creds_t& vcenterCreds, bool refresh) {
  ob_log::Info("Enumerating agents on esx servers.");
  std::vector<rarod::target_info_t> infos;
  // Status and version come with the enumeration itself, so this fetch needs no second call for
  // the agents.
  cmidEnumEsxesInfo(&infos, refresh, vcenterCreds);
  Rows rows;
  for (const auto& info : infos) {
    TargetRow row;
    row.name = info.target.name;
    row.vcenter = info.target.vcenter_host;
    row.port = static_cast<int>(info.target.ssl_port);
    row.server_type = static_cast<int>(info.target.type);
    row.version = info.version;
    row.status = static_cast<int>(info.status);
    rows[row.name] = row;
  }
  return rows;
}

Rows CDeploymentCore::FetchVCenterRows() {
  ob_log::Info("Enumerating vCenter servers.");
  std::vector<std::wstring> keys;
  Rows rows = ServerRows(rarod::TARGET_VCENTER, true, keys);
  // Without servers there is nothing to ask about, so the second daemon call is left out.
  if (keys.empty()) return rows;
  rarod::vpx_agent_info_composite_response_t answer;
  cmidGetVpxAgentsInfo(keys, &answer);
  for (const auto& agent : answer.agents) {
    // Looked up by the bare server name, the key of the rows. Agents of unknown hosts are skipped,
    // and servers missing from the answer keep the status a new row starts with.
    auto found = rows.find(agent.host);
    if (found == rows.end()) continue;
    found->second.status = agent.number_a;
    found->second.version = agent.version;
    found->second.driver_status = agent.number_b;
  }
  return rows;
}

Rows CDeploymentCore::FetchWebClientRows() {
  ob_log::Info("Enumerating vSphere Web Client servers.");
  std::vector<std::wstring> keys;
  Rows rows = ServerRows(rarod::TARGET_WEB_CLIENT, false, keys);
  if (keys.empty()) return rows;
  rarod::web_client_agent_info_composite_response_t answer;
  cmidUpdateWebClientAgentsInfo(keys, &answer);
  for (const auto& host : answer.hosts) {
    for (auto& [name, row] : rows) {
      // Here the answer names a server with its port, so "web1:9443" fits only row web1 on port
      // 9443. The rows are keyed by name alone, hence the walk through all of them.
      if (name + L":" + std::to_wstring(row.port) != host.host) continue;
      row.status = host.number;
      row.version = host.text_b;
    }
  }
  return rows;
}

// The change is not atomic: between the removal and the addition the server has neither rule.
// `changed` is true only when the new rule was taken, and stays false after a successful restore.
RuleChange ChangeVpxRule(const std::wstring& serverKey, const rarod::vpx_drv_net_rule_t& old,
                         const rarod::vpx_drv_net_rule_t& changed) {
  RuleChange result;
  try {
    cmidVpxAgentDrvRemoveRule(serverKey, old);
  } catch (const std::exception& error) {
    // Stopping here matters: adding the new rule while the old one is still there would leave
    // both.
    result.removeError = ErrorText(error);
    return result;
  }
  try {
    cmidVpxAgentDrvAddRule(serverKey, changed);
    result.changed = true;
    return result;
  } catch (const std::exception& error) {
    result.addError = ErrorText(error);
  }
  try {
    // Reached only after the new rule was refused, so addError is already set. A restoreError
    // beside it means the server now has neither rule.
    cmidVpxAgentDrvAddRule(serverKey, old);
  } catch (const std::exception& error) {
    result.restoreError = ErrorText(error);
  }
  return result;
}

std::vector<std::pair<std::wstring, std::string>> CRuleAddition::AddTo(const std::vector<std::wstring>& serverKeys,
                                                                       const rarod::vpx_drv_net_rule_t& rule) {
  std::vector<std::pair<std::wstring, std::string>> failures;
  for (const auto& key : serverKeys) {
    // Servers are remembered by key alone, not by rule, so one object serves one rule: with a
    // different rule, the servers already done would be passed over.
    if (std::find(m_done.begin(), m_done.end(), key) != m_done.end()) continue;
    try {
      cmidVpxAgentDrvAddRule(key, rule);
      // Marked only after the call returns, so a refusing server stays open. With A and B, where B
      // refuses, the result names B and the next call sends to B alone.
      m_done.push_back(key);
    } catch (const std::exception& error) {
      failures.emplace_back(key, ErrorText(error));
    }
  }
  return failures;
}

std::optional<rarod::vpx_agent_deploy_settings_t> BuildVpxDeploySettings(const TargetRow& row,
                                                                          const rarod::creds_t& target,
                                                                          const rarod::creds_t& vcenter,
                                                                          const rarod::creds_t& host, bool driverBox) {
  if (row.system != 1 && row.system != 2) {
    ob_log::ErrorFormat("Unknown system: %1%", row.system);
    return std::nullopt;
  }
  rarod::vpx_agent_deploy_settings_t settings;
  settings.creds_a = rarod::creds_t(row.name, target.user, target.password);
  settings.creds_b = vcenter;
  settings.text = std::to_wstring(row.port);
  if (row.system == 2) settings.creds_c = host;
  // System 1 with the driver box gives 1 | 2 = 3; without it, 1. System 2 gives 1 even when the
  // box is ticked.
  settings.features = 1 | (row.system == 1 && driverBox ? 2 : 0);
  return settings;
}

rarod::vpx_agent_uninstall_settings_t BuildVpxUninstallSettings(const TargetRow& row, const rarod::creds_t& target,
                                                                const rarod::creds_t& vcenter) {
  // Unlike the installation there is no check of the system and no feature set. creds_c stays
  // empty unless RunVCenterTask has to ask for the host.
  rarod::vpx_agent_uninstall_settings_t settings;
  settings.creds_a = rarod::creds_t(row.name, target.user, target.password);
  settings.creds_b = vcenter;
  settings.text = std::to_wstring(row.port);
  return settings;
}

std::wstring VpxDeployLogLine(const rarod::vpx_agent_deploy_settings_t& settings) {
  return L"Deploing agent to '" + settings.creds_a.host + L"' vCenter server.";
}

}  // namespace kelvo_deploy
