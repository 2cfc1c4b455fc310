// The access rules page (template and page id 174): the protected servers
// (name, type, product, sockets, marker level, categories, friendship,
// annotation), searched literally through the search panel, and the rules of
// the focused server: its own (explicit) and those it inherits from its
// vCenter server (implicit, grey). Rules are added through the add-rule wizard
// to one or several servers, changed in the rule properties dialog, enabled,
// disabled and deleted; servers are added, changed, removed, marked and their
// events shown; both lists are exported. The quick start wizard is offered the
// first time the page is shown.
//
// The page's loader only gathers (servers, principals, networking mode,
// markers) on its own thread and posts the result; the window thread applies
// it. Enabling, deleting and changing rules call the daemon on the page's
// worker (console::CPageCalls) and apply the answer when it is posted back;
// the principals the rule wizard and the rule dialog offer are read there too,
// and the wizard or dialog opens with their answer; a
// command given while a call is out runs after its answer, as it would have
// had the window thread waited. What the shell owns comes in through
// SRulesPageSeams. Window thread only, but Load.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/console-page.h"
#include "console-pages/data-loader.h"
#include "console-pages/obtained-creds.h"
#include "console-pages/general-page.h"
#include "console-pages/page-calls.h"
#include "console-pages/smarkers-cache.h"
#include "platform/ui/atl/atlgdi.h"
#include "protected-servers.h"
#include "rule-wizard.h"
#include "rules-core.h"
#include "rules-ops.h"
#include "ui-console/filter-box.h"
#include "ui-console/settings-store.h"
#include "ui-console/skin-list-ctrl.h"

namespace kelvo_rules {

// Posted to the page when its loader has gathered.
inline constexpr UINT kRulesLoadedMessage = WM_APP + 0x3B8;

// The row images of the console's small images (bitmap 121) and the rule
// states (bitmap 548) the rule list shows.
inline constexpr int kRuleImage = 4;
inline constexpr int kInheritedRuleImage = 7;
inline constexpr int kRuleEnabledImage = 1;
inline constexpr int kRuleDisabledImage = 0;

// The rule list: the console's skinned list, with the rule's state image before
// the state's text (column 1) and the rows of inherited rules in grey. Each
// row's item data is its rule record.
class CRuleListCtrl : public ob_console::CSkinListViewCtrl {
 public:
  CRuleListCtrl() = default;
  ~CRuleListCtrl() override;
  BOOL SubclassWindowKeepStyles(HWND list);
  // The state image a row shows; -1 for a row without a rule.
  int StateImage(int item) const;

 protected:
  bool DrawItemImage(HDC dc, int item, int subItem, RECT& icon, RECT& label) override;
  bool DrawSubItemText(HDC dc, int item, int subItem, const RECT& rect) override;

 private:
  const rarod::rule_t* RuleAt(int item) const;
  CImageList m_states;
};

struct SRulesPageSeams {
  // A message to another page (page id, type, text).
  std::function<void(int page, int type, const std::wstring& text)> sendToPage;
  // The stored vCenter credentials (asking on the window thread when none are
  // held); none: declined. The news of credentials just asked goes before the
  // page's next call, on its worker or its loader.
  std::function<std::optional<console::SObtainedCreds>(HWND parent)> credentials;
  // The stored credentials name a host.
  std::function<bool()> credentialsHaveHost;
  // The export dialog: path, selected rows only, file type index; none: cancelled.
  std::function<std::optional<std::tuple<std::wstring, bool, unsigned>>(HWND page)> chooseExportFile;
  // Runs the quick start wizard over the page; true when it was completed.
  std::function<bool(HWND page)> quickStart;
  // After a failed call: true when the connection was lost and is back.
  std::function<bool(HWND parent, const std::exception& error)> reconnect;
  // The principal chooser of the wizard and the rule dialog.
  PrincipalChooser chooser;
  // The servers' and rules' address check (the system resolver by default).
  std::function<bool(const std::wstring& host, const std::wstring& address)> hostHasAddress;
};

class CRulesPage : public console::CConsolePageImpl<CRulesPage>,
                   public ob_console::IChildDlgOwner,
                   public ob_console::ISmarkerColumnSource {
 public:
  static constexpr int IDD = 174;

  explicit CRulesPage(HINSTANCE resources = nullptr, SRulesPageSeams seams = {});
  ~CRulesPage() override;

  void SetSettings(ob_console::CCfgImpl* settings) { m_settings = settings; }
  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_loaded; }
  void Load(const console::CLoadContext& context);
  bool Receive(const console::ConsoleMessage& message);
  void OnLoaderQuestion() { m_loader.RunQuestions(); }
  bool PreTranslateMessage(MSG* message);
  void OnTextChanged(std::wstring text) override;

  // The server list's marker columns: the category colours and level id of a row.
  std::vector<COLORREF> GetCategoryColors(HWND list, int row) override;
  int GetLevelId(HWND list, int row) override;

  // The commands (the buttons run them; tests call them too).
  void RefreshAll();
  void DoAddRules();
  void DoChangeRule();
  void EnableSelectedRules(bool enable);
  void DoDeleteRules();
  void OnAddServer();
  void DoEditServer();
  void OnRemoveServers();
  void OnAddInfrastructureServers();
  void DoSetMarkers();
  void OnShowAudit();
  void DoExportTargets();
  void DoExportRules();
  void OnPageShown();

  // Tests' view.
  // A daemon call of a command is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }
  HWND TargetsList() const { return m_targets; }
  HWND RulesList() const { return m_rules; }
  const std::wstring& CurrentServer() const { return m_current; }
  const PrincipalChoices& Principals() const { return m_principals; }
  std::vector<std::vector<std::wstring>> TargetRows() const;
  std::vector<std::vector<std::wstring>> RuleRows() const;
  std::wstring Text(int id) const;
  void SelectTargets(const std::vector<int>& rows);
  void SelectRules(const std::vector<int>& rows);
  kelvo_users::CTargetsModel& Model() { return m_model; }
  // The row image and, for the rule list, the state image of a row.
  int TargetImage(int row) const;
  int RuleImage(int row) const;
  int RuleStateImage(int row) const { return m_ruleList.StateImage(row); }
  // Sorts the rule list by a column, as a click on its header does.
  bool SortRules(int column, bool descending) { return m_ruleList.DoSortItems(column, descending); }
  // Sorts the server list by a column (its texts); the selection and focus stay
  // with their servers. A click on a header sorts by it, again: the other way.
  void SortTargets(int column, bool descending);

  BEGIN_MSG_MAP(CRulesPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(kRulesLoadedMessage, OnLoaded)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_USER + 2, OnShown)
    MESSAGE_HANDLER(WM_COMMAND, OnCommandMessage)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotifyMessage)
    CHAIN_MSG_MAP(console::CConsolePageImpl<CRulesPage>)
  END_MSG_MAP()

 private:
  struct SGathered {
    std::vector<rarod::target_t> targets;
    std::vector<rarod::user_info_t> principals;
    std::uint32_t networkingMode = 0;
    std::shared_ptr<console::CSmarkersCache> cache;
    bool principalsRead = false;
    std::string error;
    unsigned errorText = 157;
  };
  // With credentials the servers are read with them (their details brought up
  // to date); `servers` false: the servers and markers are not read at all.
  static SGathered Gather(const std::function<bool()>& stopping, const rarod::creds_t* credentials, bool servers);

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLoaded(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  // The command of a WM_COMMAND or a rule list notification, run now or, while
  // a call is out, after its answer.
  void RunCommand(WPARAM wp);
  // On the window thread, at the loader's request: the servers, markers and
  // principals read, the rows made and the first server's rules read.
  void ApplyGathered(SGathered gathered);
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommandMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotifyMessage(UINT, WPARAM, LPARAM, BOOL&);

  void InitLists();
  void ApplyTargets(std::vector<rarod::target_t> targets, std::shared_ptr<console::CSmarkersCache> cache);
  // Reads the servers (with the credentials asked first, when wanted) and the
  // principals on the page's worker; `then` runs when they are held (also when
  // the credentials were declined or the read failed).
  void EnumTargets(bool withCredentials, std::function<void()> then);
  // Reads the principals on the page's worker under the wait cursor, and with
  // a query the choices a rule dialog offers; `then` gets them on the window
  // thread. A read that fails for a lost connection is made once more after a
  // reconnection (mayReconnect); other failures show their box (172 for the
  // principals, errorText for the choices) and run `failed`.
  void ReadRuleChoices(bool mayReconnect, std::optional<PrincipalQuery> query, unsigned errorText,
                       std::function<void(PrincipalChoices, std::wstring)> then, std::function<void()> failed);
  // The add-rule wizard and the rule dialog, opened once the choices are read,
  // and the calls that follow their OK.
  void OpenAddRuleWizard(PrincipalChoices choices, const std::wstring& defaultText);
  void SendRules(AddRulesRequest request);
  void OpenRuleDialog(const std::shared_ptr<rarod::rule_t>& old, PrincipalChoices choices);
  void SendRuleChange(const std::shared_ptr<rarod::rule_t>& old, const rarod::rule_t& edited);
  void FillTargets();
  void NarrowTargets();
  // The server list holds no rows of its own (owner data): m_rows are what it shows.
  struct STargetRow {
    rarod::target_t* record = nullptr;
    std::vector<std::wstring> cells;
    int image = 0;
  };
  STargetRow MakeTargetRow(rarod::target_t* record) const;
  void SetTargetRow(int row, const rarod::target_t& target);
  void ShowTargetRows(std::vector<STargetRow> rows, const std::map<int, UINT>& states);
  // The rows in the server list's sort order (none chosen: as they are).
  void OrderTargetRows(std::vector<STargetRow>& rows) const;
  void OnGetDispInfo(NMLVDISPINFOW* info) const;
  void OnTargetsItemChanged(const NMLISTVIEW& change);
  void ReloadRules();
  int AddRuleRow(const std::shared_ptr<rarod::rule_t>& rule);
  void SetRuleRow(int row, const rarod::rule_t& rule);
  using EnableSteps = std::vector<std::pair<int, std::shared_ptr<rarod::rule_t>>>;
  void EnableStep(const std::shared_ptr<EnableSteps>& steps, std::size_t next, bool enable);
  // The shared record of a row's rule (none when the page no longer holds it).
  std::shared_ptr<rarod::rule_t> RecordOf(const rarod::rule_t* rule) const;
  void UpdateTargetControls();
  void UpdateRuleControls();
  void UpdateAddServerControls();
  void ApplyControls(const ControlsState& state);
  void SaveSelections();
  void NotifyTargetsChanged();
  void RunQuickStartWizard();
  void ExportFocusedList();
  void WriteExport(const std::vector<console::ExportRow>& rows, const std::wstring& path, unsigned filterIndex);

  std::vector<int> Selected(HWND list) const;
  rarod::target_t* TargetOf(int row) const;
  rarod::rule_t* RuleOf(int row) const;
  int RowOfRule(const rarod::rule_t* rule) const;
  // The held record of a listed server (none when the page no longer holds it)
  // and the row that shows it (-1: none).
  std::shared_ptr<rarod::target_t> HeldTarget(const rarod::target_t* target);
  int RowOfTarget(const rarod::target_t* target) const;
  std::uint32_t TargetType(const std::wstring& name) const;
  PrincipalQuery Query() const;
  std::wstring Ui(unsigned id) const { return console::LoadUiText(m_resources, id); }
  void ShowError(unsigned textId, const std::exception& error, bool shown = true);
  bool Ask(unsigned textId);
  void SelectOnly(HWND list, int row);

  HINSTANCE m_resources;
  SRulesPageSeams m_seams;
  ob_console::CCfgImpl* m_settings = nullptr;
  HWND m_targets = nullptr;
  HWND m_rules = nullptr;
  ob_console::CSmarkerListViewCtrl m_targetList;
  CRuleListCtrl m_ruleList;
  CImageList m_images;
  ob_console::CResizableChildDlg m_search{this};
  kelvo_users::CTargetsModel m_model;
  std::vector<STargetRow> m_rows;
  int m_targetSortColumn = -1;
  bool m_targetSortDescending = false;
  mutable std::map<std::uint32_t, std::wstring> m_typeNames;
  std::wstring m_friendsYes, m_friendsNo;
  std::vector<std::shared_ptr<rarod::rule_t>> m_ruleRecords;
  std::wstring m_current;
  std::wstring m_searchText;
  std::vector<rarod::user_info_t> m_principalRecords;
  PrincipalChoices m_principals;
  SpecialTexts m_specials;
  std::map<std::wstring, UINT> m_savedTargets;
  std::map<std::uint32_t, UINT> m_savedRules;
  std::uint32_t m_networkingMode = 0;
  bool m_dirty = false;
  bool m_quickStartOffered = false;
  bool m_updateOnStart = false;  // the first load reads the servers with the stored credentials
  bool m_fillingRules = false;
  unsigned m_rulesRead = 0;  // the rule list's reads: only the last one's answer is listed
  bool m_fillingTargets = false;
  SIZE m_initialSize{};
  std::map<int, RECT> m_initialRects;
  std::atomic<bool> m_loaded{false};
  std::mutex m_pendingLock;
  std::optional<SGathered> m_pending;
  console::CPageCalls m_calls;
  console::CDataLoader<CRulesPage> m_loader;  // after every member the load touches
};

}  // namespace kelvo_rules
