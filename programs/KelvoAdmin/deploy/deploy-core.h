// The deployment page without its windows: the rows of the three tabs and what
// each list shows of them (filtered by the literal matcher), the task status
// pool, the work a posted task status asks of the window thread, the commands
// that create tasks, and the fetches the refresh job runs. Calls go to the
// management daemon through cmid.
//
// Threads: OnTaskStatus on the subscriber's listener thread (it touches the
// pool only); the Fetch* functions on the refresh job's thread (they touch no
// member); everything else on the window thread.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "deploy-model.h"
#include "rarod/records-agents.h"
#include "rarod/records-inventory.h"
#include "refresh-job.h"
#include "task-status-pool.h"

namespace kelvo_deploy {

class CDeploymentCore {
 public:
  // `text` turns a string id of the resource module into its text.
  explicit CDeploymentCore(std::function<std::wstring(unsigned)> text);

  // ---- rows and lists (window thread) ----
  std::array<Rows, kTabCount>& AllRows() { return m_rows; }
  const Rows& RowsOf(int tab) const { return m_rows.at(tab); }
  // Fills what tab's list shows: its rows in name order that match the filter.
  void Fill(int tab);
  void FillAll();
  const std::vector<std::wstring>& Listed(int tab) const { return m_listed.at(tab); }
  // The text the list shows in the status column of a row.
  std::wstring StatusText(int tab, const TargetRow& row) const;
  // A new filter text: every list is filled again. Nothing before the first load.
  void SetFilter(const std::wstring& typed);
  const std::wstring& Filter() const { return m_filter; }
  bool Loaded() const { return m_loaded; }
  void SetLoaded() { m_loaded = true; }
  // The rows of the listed items `items` of a tab.
  std::vector<TargetRow> RowsAt(int tab, const std::vector<int>& items) const;
  // Throws CObError "Unknown target %s, %d" for a name the tab does not have.
  TargetRow GetTargetByName(int tab, const std::wstring& name) const;

  CTaskStatusPool& Pool() { return m_pool; }

  // ---- task statuses ----
  // Listener thread: true when the caller is to post the task id to the window.
  bool OnTaskStatus(const rarod::task_status_t& status) { return m_pool.Update(status); }
  // Window thread, for a posted task id: the row whose status cell is to be
  // repainted (tab, listed item), and, for a task's end, the row brought up to
  // date through the daemon (errors become the row's error, never a box).
  struct PostResult {
    int tab = -1;
    int item = -1;
    PostAction action = PostAction::kRepaintOnly;
  };
  // `vcenterCreds` is asked before the daemon is read for an ESX host; empty =
  // declined (the row then stays as it is).
  PostResult OnPostOnDeploy(std::uint32_t task_id,
                            const std::function<std::optional<rarod::creds_t>()>& vcenterCreds);
  // The same in its three parts, for a page whose daemon reads go to its
  // worker: PlanPost on the window thread (the task taken, the credentials
  // asked); the plan's `read`, when it has one, anywhere (it holds copies
  // only); ApplyPost on the window thread with what the read gave or threw.
  struct PostRead {
    int status = 0;
    int driverStatus = 0;
    std::wstring version;
  };
  struct PostPlan {
    PostResult result;
    std::wstring name;
    bool undeployed = false;  // a host agent's removal: the row without asking the daemon
    std::string failure;      // the task's failure: the row's error (after the read, when there is one)
    std::function<PostRead()> read;  // empty: nothing to read
  };
  PostPlan PlanPost(std::uint32_t task_id, const std::function<std::optional<rarod::creds_t>()>& vcenterCreds);
  // The row's text of what a read threw.
  static std::string PostErrorText(const std::exception& error);
  // `error`: what the read threw, else the plan's failure (empty: none).
  void ApplyPost(const PostPlan& plan, const std::optional<PostRead>& read, const std::string& error);
  // Writes a server's new agent state into its row; false when the tab has no
  // row of that name.
  bool UpdateRow(int tab, const std::wstring& name, int status, int driverStatus, const std::wstring& statusText,
                 const std::optional<std::wstring>& version);

  // ---- commands (window thread; credentials are asked before any call) ----
  // Deploys (or removes) the host agent on the selected ESX rows. The vCenter
  // credentials are asked first (declined: nothing goes); the hosts a vCenter
  // manages go at once with them, in list order. The other rows, grouped by
  // their vCenter or their own name, follow once `confirmOthers` agrees (none:
  // agreed), each group with the credentials `askHost` gets for its key (empty:
  // cancelled, the remaining groups are not asked). The rows become
  // "deploying"/"removing". Returns the hosts whose task was created.
  std::vector<std::wstring> DeployEsx(const std::vector<TargetRow>& selected, bool remove,
                                      const std::function<std::optional<rarod::creds_t>()>& vcenterCreds,
                                      const std::function<std::optional<rarod::creds_t>(const std::wstring&)>& askHost,
                                      const std::function<bool(const EsxGroups&)>& confirmOthers = {});

  // The host agent deployed to (or removed from) `rows` with `creds`, one
  // after the other: the daemon calls, made on the page's worker (no member is
  // touched). Each row's refusal text, empty where its task was created.
  static std::vector<std::string> CallEsxAgents(const rarod::creds_t& creds, const std::vector<TargetRow>& rows,
                                                bool remove);
  // Their answer, on the window thread: the rows become "deploying"/"removing"
  // or show their refusal. Returns the hosts whose task was created.
  std::vector<std::wstring> EsxAgentsAnswered(const std::vector<TargetRow>& rows,
                                              const std::vector<std::string>& refusals, bool remove);

  // Installs the VPX agent on a vCenter row (the steps below in one go, on the
  // calling thread): settings from the row, its own credentials and the stored
  // vCenter ones; for system 2, when the daemon does not find the appliance's
  // machine, the virtualisation host's credentials (`askHost`, empty:
  // cancelled, nothing is sent). The row becomes "task running"; a refusal
  // becomes the row's error. True when the task was created.
  bool DeployVCenter(const TargetRow& row, const rarod::creds_t& target, const rarod::creds_t& vcenter, bool driverBox,
                     const std::function<std::optional<rarod::creds_t>()>& askHost);
  // Removes the VPX agent from a vCenter row, as DeployVCenter installs it.
  bool RemoveVCenter(const TargetRow& row, const rarod::creds_t& target, const rarod::creds_t& vcenter,
                     const std::function<std::optional<rarod::creds_t>()>& askHost);

  // The VPX agent installed on (settings from BuildVpxDeploySettings) or
  // removed from (BuildVpxUninstallSettings) a vCenter row in two daemon calls
  // made on the page's worker (no member is touched; a refusal is thrown):
  // first, for system 2, whether the daemon misses the appliance's machine, so
  // that the virtualisation host's credentials must be asked (into creds_c) on
  // the window thread; then the task.
  static bool VCenterNeedsHost(const TargetRow& row, const rarod::vpx_agent_deploy_settings_t& settings);
  static bool VCenterNeedsHost(const TargetRow& row, const rarod::vpx_agent_uninstall_settings_t& settings);
  static void CreateVCenterTask(const rarod::vpx_agent_deploy_settings_t& settings);
  static void CreateVCenterTask(const rarod::vpx_agent_uninstall_settings_t& settings);
  // An answer of either call, on the window thread: a refusal (`error`)
  // becomes the row's error; the task's answer without one makes the row
  // "task running" (`created`). False on a refusal.
  bool VCenterTaskAnswered(const TargetRow& row, const std::exception_ptr& error, bool created);

  // Installs or removes the web client agent on a row with the server's own
  // credentials (name and port from the row): the daemon call, made on the
  // page's worker (no member is touched); a refusal is thrown.
  static void CreateWebClientTask(const TargetRow& row, const rarod::creds_t& target, bool remove);
  // Its answer, on the window thread: the row becomes "task running", or a
  // refusal (`error`) becomes its error. True when the task was created.
  bool WebClientTaskAnswered(const std::wstring& name, const std::exception_ptr& error);

  // ---- fetches (the refresh job's thread; no member is touched) ----
  // The ESX hosts: refreshed from the infrastructure with the vCenter
  // credentials, or (refresh false, empty credentials) as the daemon last saw them.
  static Rows FetchEsxRows(const rarod::creds_t& vcenterCreds, bool refresh = true);
  static Rows FetchVCenterRows();
  static Rows FetchWebClientRows();

 private:
  template <typename Settings>
  bool RunVCenterTask(const TargetRow& row, Settings settings,
                      const std::function<std::optional<rarod::creds_t>()>& askHost);
  std::function<std::wstring(unsigned)> m_text;
  std::array<Rows, kTabCount> m_rows;
  std::array<std::vector<std::wstring>, kTabCount> m_listed;
  std::wstring m_filter;
  bool m_loaded = false;
  CTaskStatusPool m_pool;
};

// A driver rule changed as the daemon allows it: the old rule removed, then the
// new one added. When the addition fails the old rule is put back; the result
// tells both failures (empty texts: that step went well).
struct RuleChange {
  bool changed = false;
  std::string addError;      // why the new rule was refused
  std::string restoreError;  // why the old rule could not be put back (it is lost then)
  std::string removeError;   // why the old rule could not be removed (nothing changed)
};
RuleChange ChangeVpxRule(const std::wstring& serverKey, const rarod::vpx_drv_net_rule_t& old,
                         const rarod::vpx_drv_net_rule_t& changed);

// One rule added to several vCenter servers from one dialog: the servers that
// took it are remembered, so a second OK after a partial failure sends the rule
// only to those that did not.
class CRuleAddition {
 public:
  // The servers that refused, with why; those that took it are not asked again.
  std::vector<std::pair<std::wstring, std::string>> AddTo(const std::vector<std::wstring>& serverKeys,
                                                          const rarod::vpx_drv_net_rule_t& rule);
  const std::vector<std::wstring>& Done() const { return m_done; }

 private:
  std::vector<std::wstring> m_done;
};

// The settings of a VPX agent installation: the vCenter row's own credentials,
// the stored vCenter credentials, the port, the virtualisation host's (system 2
// when asked) and the features: 1, plus 2 for the driver box when it applies
// (system 1 only). Empty for a system other than 1 or 2.
std::optional<rarod::vpx_agent_deploy_settings_t> BuildVpxDeploySettings(const TargetRow& row,
                                                                          const rarod::creds_t& target,
                                                                          const rarod::creds_t& vcenter,
                                                                          const rarod::creds_t& host, bool driverBox);
// The log line of a VPX agent installation: the server's name only (the record
// carries passwords).
// The VPX agent's removal: the row's own credentials, the stored vCenter ones, the port.
rarod::vpx_agent_uninstall_settings_t BuildVpxUninstallSettings(const TargetRow& row, const rarod::creds_t& target,
                                                                const rarod::creds_t& vcenter);
std::wstring VpxDeployLogLine(const rarod::vpx_agent_deploy_settings_t& settings);

}  // namespace kelvo_deploy
