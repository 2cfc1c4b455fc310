// The users page (template and page id 171): the principals of the
// authentication server with the level and categories of their security
// markers, and the commands on them: add from the directory, new principal,
// remove, properties, password reset, security marker, export, account
// policies, refresh, events.
//
// The page's loader gathers on its own thread (the principals and the marker
// cache, read into a result of its own) and posts it to the page; the window
// thread applies it to the list and the page's members. The commands' daemon
// calls (the domains read when the page is shown, the refresh, the removal,
// the additions from the directory, the default rules of new principals, the
// read after a password reset) go
// through the page's worker (console::CPageCalls) under the wait cursor, each
// answer applied on the window thread.
//
// The shell's entry point: MakeUsersPage (or construct CUsersPage, set its
// hooks and Create it under the page host), then RegisterUsersPage for the
// dialog host.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/console-page.h"
#include "console-pages/data-loader.h"
#include "console-pages/general-page.h"
#include "console-pages/page-calls.h"
#include "console-pages/smarkers-cache.h"
#include "ui-console/dialog-host.h"
#include "ui-console/settings-store.h"
#include "ui-console/skin-list-view.h"
#include "users-common.h"
#include "users-dialogs.h"

namespace kelvo_users {

// Posted to the page when its loader has gathered.
inline constexpr UINT kUsersLoadedMessage = WM_APP + 0x3B2;

struct ExportChoice {
  std::wstring path;
  bool selectedOnly = false;
  unsigned filterIndex = 1;
};

class CUsersPage : public console::CConsolePageImpl<CUsersPage> {
 public:
  static constexpr int IDD = 171;
  // Sends a message to another page (page id, message).
  using SendToPage = std::function<void(int, const console::ConsoleMessage&)>;
  using ExportChooser = std::function<std::optional<ExportChoice>(HWND)>;
  // The token providers of a password reset: (iButton, PKCS#11), either empty.
  using TokenProviders = std::function<std::pair<std::shared_ptr<IProvider>, std::shared_ptr<IProvider>>()>;

  explicit CUsersPage(HINSTANCE resources = nullptr);
  ~CUsersPage() override;

  void SetSendToPage(SendToPage send) { m_send = std::move(send); }
  void SetDirectory(IDirectoryBrowser* directory) { m_directory = directory; }
  IDirectoryBrowser* Directory() const;
  void SetExportChooser(ExportChooser chooser) { m_export = std::move(chooser); }
  void SetTokenProviders(TokenProviders providers) { m_providers = std::move(providers); }
  // The console's settings: the list's column layout "PincList" is applied when
  // the list is made and stored when the page goes. None: the default widths,
  // nothing stored.
  void SetSettings(ob_console::CCfgImpl* settings) { m_settings = settings; }

  // The page deletes itself when its window is gone (pages made by the
  // registration below).
  void DeleteWithWindow() { m_deleteWithWindow = true; }
  void OnFinalMessage(HWND) override {
    if (m_deleteWithWindow) delete this;
  }

  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_loaded; }
  // Loader thread: gathers, then posts kUsersLoadedMessage.
  void Load(const console::CLoadContext& context);
  bool Receive(const console::ConsoleMessage& message);
  void OnLoaderQuestion() { m_loader.RunQuestions(); }
  bool PreTranslateMessage(MSG* message);

  // The commands, as their links run them (tests call them too).
  void Refresh();
  void OnAddFromDirectory();
  void OnNewPrincipal();
  void OnRemove();
  // With `retry`, a call that failed because the connection was lost runs once
  // more after a successful reconnection (the configuration page is told).
  void DoModifyPassword(bool retry = true);
  void ShowProperties();
  void SetSecurityMarker();
  void ExportList();
  void OnAccountPolicies();
  void ShowPrincipalEvents();
  // Shows or hides the directory command, moving the commands below it.
  void ArrangeDirectoryCommands(bool show);
  void OnPageShown();
  // A daemon call of the page is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  // What the list shows: per row (name, level, categories); the selected rows.
  std::vector<std::vector<std::wstring>> Rows() const;
  std::vector<int> SelectedRows() const;
  void SelectRows(const std::vector<int>& rows);
  std::wstring StatusText() const;
  HWND List() const { return m_list; }
  std::size_t Principals() const { return m_common.Principals().size(); }

  BEGIN_MSG_MAP(CUsersPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_COMMAND, OnCommandMessage)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotifyMessage)
    MESSAGE_HANDLER(kUsersLoadedMessage, OnLoaded)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_USER + 2, OnShown)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(console::CConsolePageImpl<CUsersPage>)
  END_MSG_MAP()

 private:
  struct SGathered {
    std::vector<rarod::user_info_t> principals;
    std::shared_ptr<console::CSmarkersCache> cache;
    std::exception_ptr error;
  };
  // The principals, then the marker cache; `stopping` (when given) is asked
  // between the management calls, and a stop leaves the rest unread.
  static SGathered Gather(bool force, const std::function<bool()>& stopping = {});
  void ReloadPrincipals(bool force, bool retry = true);
  void DoRemove(bool retry, bool confirm);
  // After a reconnection: the configuration page hears that its data changed.
  void TellReconnected();
  void Apply(SGathered gathered);
  void InitList();
  // The list holds no rows of its own (owner data): it asks for the visible
  // ones while it paints.
  struct SRow {
    std::shared_ptr<rarod::user_info_t> record;
    std::wstring level, categories;
  };
  SRow MakeRow(const std::shared_ptr<rarod::user_info_t>& record) const;
  void SetRowCount();
  void SetMarkerColumns(int row);
  void OnGetDispInfo(NMLVDISPINFOW* info);
  void SaveSelection();
  void UpdateControls();
  std::vector<std::shared_ptr<rarod::user_info_t>> SelectedRecords() const;
  rarod::user_info_t* RecordOf(int row) const;
  int RowOf(const rarod::user_info_t* record) const;
  void ShowError(unsigned textId, const std::exception& error);
  std::wstring Ui(unsigned id) const { return UsersText(m_resources, id); }
  // The page's worker under the wait cursor, as the rules' runner.
  RulesRunner Runner() {
    return [this](auto call, auto apply) { m_calls.Run(std::move(call), std::move(apply), true); };
  }
  void AppendAdded(const std::vector<std::shared_ptr<rarod::user_info_t>>& added);

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled);
  LRESULT OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled);
  LRESULT OnLoaded(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&);
  // The page follows its frame: the list grows, the status line goes down and
  // the commands go right; never below the template's own size.
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled);

  HINSTANCE m_resources;
  bool m_deleteWithWindow = false;
  HWND m_list = nullptr;
  // The list 1000 subclassed: the console's skinned header and rows, its keys
  // as commands (Delete 1040, F5 1042) and proportional column widths.
  ob_console::CSkinListViewCtrl m_skinList;
  CImageList m_images;
  SIZE m_minSize{};   // the template's client size
  SIZE m_laidOut{};   // the size the controls are laid out for
  std::vector<SRow> m_rows;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_skinned;
  CUsersCommon m_common;
  console::CSmarkersCache m_cache;
  SavedSelection m_saved;
  bool m_dirty = false;
  std::atomic<bool> m_loaded{false};
  SendToPage m_send;
  IDirectoryBrowser* m_directory = nullptr;
  ob_console::CCfgImpl* m_settings = nullptr;
  ExportChooser m_export;
  TokenProviders m_providers;
  std::mutex m_pendingLock;
  std::optional<SGathered> m_pending;
  console::CPageCalls m_calls;
  console::CDataLoader<CUsersPage> m_loader;  // after every member the load touches
};

// The directory of every users page that was given none (the program sets the
// console's one; none: the directory command says no directory is set up).
void SetDefaultDirectory(IDirectoryBrowser* directory);

// The console's entries for other areas' commands: the trusted domains (the
// configuration page's) over the default directory, with the account a removal
// needs asked by the asker the program set (none: removals are refused as
// declined); the own password change of command 3 of the login dialog.
void SetDomainCredentialsAsker(CDomainsDlg::CredentialsAsker ask);
INT_PTR ShowTrustedDomains(HWND parent, HINSTANCE resources);
INT_PTR ShowOwnPasswordChange(HWND parent, const std::wstring& host, const std::wstring& principal,
                              HINSTANCE resources);

// Registers the page ("users") and its dialogs ("account-policies",
// "trusted-domains", "choose-principal") with the console's dialog host. The page is made under the host window and loads at once.
// Its column layout lives in `settings` when given (the console passes
// CCfgImpl::Instance()).
void RegisterUsersPage(ob_console::CDialogHost& host, HINSTANCE resources, IDirectoryBrowser* directory,
                       ob_console::CCfgImpl* settings = nullptr);

}  // namespace kelvo_users
