// The deployment page (dialog 173): ESX hosts, vCenter servers and web client
// servers on three tabs, each list with its agents' states and the progress of
// their running tasks, a literal filter, and the commands that deploy, update
// and remove agents. Loads on its loader thread and refreshes on a job of its
// own; both only fetch, and the rows are swapped in on the window thread.
// Credentials are asked on the window thread before any work starts.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cmid/local/task-status.h"
#include "console-pages/console-page.h"
#include "controls/skin-control.h"
#include "console-pages/data-loader.h"
#include "console-pages/page-calls.h"
#include "console-pages/general-page.h"
#include "console-pages/obtained-creds.h"
#include "deploy-core.h"
#include "deploy-tabs.h"
#include "panels/store-node.h"
#include "platform/ui/atl/atlgdi.h"
#include "progress-cell.h"
#include "refresh-job.h"
#include "ui-console/filter-box.h"
#include "vpx-rules.h"

namespace kelvo_deploy {

inline constexpr UINT kTaskStatusMessage = WM_USER + 13;   // 1037, wParam task id
inline constexpr UINT kUpdateControlsMessage = WM_USER + 20;  // 1044
inline constexpr UINT kLoadedMessage = WM_USER + 21;       // the loader's rows are ready
inline constexpr UINT kRefreshedMessage = WM_USER + 22;    // the refresh job has ended

// The page's own strings beyond its Parts' ids: the question naming the
// stand-alone hosts (with the list as its details) and the caption of a row's
// error details.
inline constexpr unsigned kStandAloneQuestion = 17304, kStandAloneDetails = 17305, kErrorDetailsCaption = 17306,
                          kRulesNotRemovedText = 17307;

// What the page asks the administrator for (window thread). Empty: declined.
struct DeploymentPrompts {
  // The stored vCenter credentials; the news of ones just asked is made on
  // the worker of the call that follows, before it.
  std::function<std::optional<console::SObtainedCreds>()> vcenterCredentials;
  std::function<std::optional<rarod::creds_t>(const std::wstring& host)> hostCredentials;
  // A system-1 vCenter server's deployment: its credentials and whether the
  // network driver goes with the agent (`driver` in: the proposal, out: the
  // choice; `fixed`: it cannot be changed). When empty, hostCredentials is
  // asked and the proposal holds.
  std::function<std::optional<rarod::creds_t>(const std::wstring& host, bool& driver, bool fixed)>
      vcenterDeployCredentials;
  // The same under a heading of its own (string 1413 for a deployment, 1417 for
  // a removal); when empty, hostCredentials is asked.
  std::function<std::optional<rarod::creds_t>(const std::wstring& host, unsigned heading)> hostCredentialsFor;
  // The virtualisation host's credentials, asked under the given caption.
  std::function<std::optional<rarod::creds_t>(const std::wstring& caption)> virtualisationHost;
  // A yes/no question in the console's message box: text, details (empty:
  // none) and the string ids of the two buttons (0: Yes and No). Empty: yes.
  std::function<bool(HWND over, const std::wstring& text, const std::wstring& details, unsigned yes, unsigned no)>
      confirm;
  // A message: text, caption, message-box type. Empty: the window layer's box.
  std::function<void(HWND over, const std::wstring& text, const std::wstring& caption, UINT type)> message;
  // The driver rule dialog: a change of `old` on the one target, or a new rule
  // for the targets; the rule sent, or nothing when cancelled. Empty: this
  // area's dialog with message boxes.
  std::function<std::optional<rarod::vpx_drv_net_rule_t>(HWND over, const std::optional<rarod::vpx_drv_net_rule_t>& old,
                                                         const std::vector<std::wstring>& targets)>
      ruleDialog;
};

class CDeploymentPage;

// The driver rules list: built-in rules in grey, whether selected or not.
class CVpxRulesListCtrl : public ob_console::CSkinListViewCtrl {
 public:
  std::vector<std::shared_ptr<VpxRuleItem>>& Items() { return m_items; }
  const VpxRuleItem* ItemAt(int item) const;

 protected:
  bool DrawSubItemText(HDC dc, int item, int subItem, const RECT& rect) override;

 private:
  std::vector<std::shared_ptr<VpxRuleItem>> m_items;  // the rows' items; each row's data points to one
};

class CDeploymentPage : public console::CConsolePageImpl<CDeploymentPage>,
                        public IDeploymentTabsObserver,
                        public ob_console::IChildDlgOwner,
                        public CTaskStatusRecipient {
 public:
  static constexpr int IDD = 173;
  explicit CDeploymentPage(HINSTANCE resources, DeploymentPrompts prompts);
  ~CDeploymentPage() override;

  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_loadedFlag; }
  // Code 0: the infrastructure changed; the lists are read again now when the
  // page is shown, else when it is shown next.
  bool Receive(const console::ConsoleMessage& message);
  // Reads the three lists again (vCenter servers, ESX hosts as the daemon last
  // saw them, web clients) on the refresh job, one after the other, when a
  // change was announced.
  void ReloadIfStale();
  void OnLoaderQuestion() { m_loader.RunQuestions(); }

  // Loader thread: fetches the three tabs as the daemon last saw them (nothing
  // is asked) and posts them to the window, with the daemon's role.
  void Load(const console::CLoadContext& context);
  // Listener thread.
  void OnTaskStatus(const rarod::task_status_t& status) override;
  // Tabs.
  void OnTabChanged(int tab) override;
  // The filter box's text, trimmed: ignored until the first load is in.
  void OnTextChanged(std::wstring text) override;
  // The console's filter box over placeholder 1188 (its window id).
  static constexpr int kFilterBox = 11000;

  // For tests and the error link: what the page holds.
  CDeploymentCore& Core() { return m_core; }
  CDeploymentTabs& Tabs() { return m_tabs; }
  HWND ListWindow(int tab) const;
  // The skinned control made over a template item, or null.
  ob_ctl::ISkinControl* GetControl(HWND window) const;
  int CurrentTab() const { return m_tabs.CurrentTab(); }
  // Commands, as the buttons run them.
  void OnDeployEsx(bool remove);
  void OnDeployVCenter();
  void OnDeployWebClient(bool remove);
  // The host agent's deployment or removal on `rows` on the page's worker;
  // `then` after its answer is applied.
  void RunEsxAgents(const rarod::creds_t& creds, const std::vector<TargetRow>& rows, bool remove,
                    std::function<void()> then);
  void RunEsxGroup(const std::shared_ptr<const EsxGroups>& groups, EsxGroups::const_iterator group, bool remove);
  // The VPX agent's install or removal task on the page's worker (failureText:
  // the refusal box's text).
  template <typename Settings>
  void RunVCenterTask(const TargetRow& row, Settings settings, unsigned failureText);
  void VCenterTaskAnswered(const TargetRow& row, const std::exception_ptr& error, bool created, unsigned failureText);
  void OnRemoveVCenter();
  void OnCheckPolicies();
  void OnStartPause();
  void OnShowErrorDetails();
  // Adds a rule to the selected vCenter servers (the focused one when none is
  // selected) through the rule dialog; changes the focused added rule.
  void OnAddVpxRule();
  void EditVpxRule();
  // The daemon's role: false on the backup server, where nothing is deployed.
  bool IsMaster() const { return m_master.load(); }
  // Removes the selected added rules of the focused vCenter (built-in ones never).
  void RemoveSelectedVpxRules();
  void OnRefresh(int commandId);
  bool RefreshRunning() const { return m_job.Running(); }
  HWND RulesWindow() const { return m_rules.m_hWnd; }
  const std::wstring& FocusedVCenter() const { return m_focusedVCenter; }
  // Reads the focused vCenter's rules (added, then built in) into the rules
  // list: the list empties at once, the rules are read on the page's worker and
  // listed when they answer; `then` runs after that on the window thread.
  void LoadVpxDrvRules(bool refresh, std::function<void()> then = {});
  // A daemon call of a command is out (queued, running or not yet applied).
  bool CallsOut() const { return m_calls.Busy(); }
  // Told, on the window thread, of each posted status once its cell has been
  // repainted (benchmarks measure the way from the publisher to the screen).
  void SetPostObserver(std::function<void(const rarod::task_status_t&)> observer) {
    m_postObserver = std::move(observer);
  }
  // Statuses the listener has handed to the page (for tests waiting on them).
  int StatusesHeard() const { return m_heard.load(); }

  BEGIN_MSG_MAP(CDeploymentPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(kLoadedMessage, OnLoaded)
    MESSAGE_HANDLER(kRefreshedMessage, OnRefreshed)
    MESSAGE_HANDLER(WM_USER + 2, OnShown)
    MESSAGE_HANDLER(kTaskStatusMessage, OnPostOnDeploy)
    MESSAGE_HANDLER(kUpdateControlsMessage, OnUpdateControlsMessage)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    CHAIN_MSG_MAP(console::CConsolePageImpl<CDeploymentPage>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLoaded(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRefreshed(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&);
  void StartReload(int tab);
  LRESULT OnPostOnDeploy(UINT, WPARAM, LPARAM, BOOL&);
  // The row of a task's news drawn again, and the tests' observer told.
  void ShowPosted(std::uint32_t taskId, const CDeploymentCore::PostResult& result);
  LRESULT OnUpdateControlsMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);

  std::wstring Text(unsigned id) const;
  // Makes the template's statics into the title, the links and their pictures.
  void CreateControls();
  void Keep(HWND item, ob_ctl::ISkinControl* made);
  // A command's or error link's caption (its label and its window text).
  void SetCommandText(int id, const std::wstring& text);
  void SetUpList(CTaskListCtrl& list, int id, int tab);
  void FillList(int tab);
  void FillLists();
  void ShowTabControls(int tab);
  void UpdateControls();
  std::vector<int> SelectedItems(int tab) const;
  void SetStatusLine();
  void OnVCenterItemChanged();
  bool CanManageVpxRules() const;
  std::optional<rarod::creds_t> AskHost(const std::wstring& host, bool removal);
  // The vCenter credentials, the news of ones just asked queued first on m_calls.
  std::optional<rarod::creds_t> VCenterCredentials();
  std::optional<rarod::creds_t> AskVirtualisationHost();
  // The selected rows of a tab; nothing (the error shown) when a row is unknown.
  std::optional<std::vector<TargetRow>> SelectedRows(int tab);
  bool Confirm(const std::wstring& text, const std::wstring& details = {}, unsigned yes = 0, unsigned no = 0);
  void ShowMessage(const std::wstring& text, const std::wstring& caption, UINT type);
  void ShowFailure(unsigned textId, const std::wstring& details);
  void UpdateErrorLink(int tab, const std::vector<TargetRow>& selected);
  void UpdateStartPauseButton(const std::vector<TargetRow>& selected);
  std::vector<const VpxRuleItem*> SelectedRules() const;
  void SelectRule(const rarod::vpx_drv_net_rule_t& rule);
  std::optional<rarod::vpx_drv_net_rule_t> RunRuleDialog(const std::optional<rarod::vpx_drv_net_rule_t>& old,
                                                         const std::vector<std::wstring>& targets);

  HINSTANCE m_resources;
  DeploymentPrompts m_prompts;
  CDeploymentCore m_core;
  std::array<CTaskListCtrl, kTabCount> m_lists;
  CVpxRulesListCtrl m_rules;
  std::array<std::vector<std::wstring>, kTabCount> m_lastListed;  // what each list shows, in order
  std::wstring m_focusedVCenter;
  CDeploymentTabs m_tabs;
  ob_console::CResizableChildDlg m_filterBox{this};
  std::wstring m_filterText;
  CRefreshJob m_job;
  std::atomic<HWND> m_window{nullptr};
  std::atomic<bool> m_loadedFlag{false};
  std::atomic<bool> m_master{true};
  bool m_reloadNeeded = false;
  std::vector<int> m_reloadQueue;  // the tabs a reload has still to read
  // The skinned controls made over the template's statics, by window: the
  // title's font, the commands' and errors' links and their pictures.
  std::map<HWND, std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
  std::vector<CBitmap> m_pictures;  // the pictures those controls show
  CImageList m_images;  // bitmap 121, the rows' pictures of the four lists
  std::atomic<int> m_heard{0};
  std::mutex m_loadLock;
  std::optional<std::array<Rows, kTabCount>> m_fetched;  // the loader's rows, until swapped in
  std::string m_loadError;
  bool m_filling = false;
  std::function<void(const rarod::task_status_t&)> m_postObserver;
  console::CPageCalls m_calls;  // the commands' daemon calls
  console::CDataLoader<CDeploymentPage> m_loader;  // last: joined before the members it touches go
};

}  // namespace kelvo_deploy
