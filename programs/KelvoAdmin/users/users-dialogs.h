// The users area's dialogs: the password reset (typed: template 5006; typed or
// onto a token: 5007), the own password change (434), the account policy
// (444), the trusted domains (552) and the domain addition (551), and the
// principal chooser (547). Each binds its model of users-models.h or
// password-reset.h to a dialog of the console's resource module; message boxes
// go through the console's message box (ob_ctl::ShowWzdMessage), which tests
// and the console replace. The dialogs' daemon calls run on the dialog's worker
// (console::CPageCalls) under the wait cursor: a first read fills the dialog
// when it answers, OK's calls end the dialog or show their box with the answer;
// a button given while a call is out runs after its answer, but Cancel, which
// closes a dialog at once while only a read is out. Window thread only.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commonlib/shredder.h"
#include "console-pages/page-calls.h"
#include "controls/skin-control.h"
#include "password-reset.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/commctrl.h"
#include "rarod/records.h"
#include "users-common.h"
#include "users-models.h"

namespace kelvo_users {

// Posted to a password dialog when the token watch saw a change.
inline constexpr UINT kTokensChangedMessage = WM_APP + 0x3B1;

// A string of the resource module (null: the program).
std::wstring UsersText(HINSTANCE resources, unsigned id);

// The base of the area's dialogs: a CDialogImpl whose message map does what
// they share (the daemon calls' answers and wait cursor, the white background,
// the skinned buttons and links, Cancel, the deferral of a button while a call
// is out) and hands the rest to the dialog's own handlers below. A handler's
// exception is logged and shown in a box; the dialog goes on.
class CUsersDialog : public CDialogImpl<CUsersDialog> {
 public:
  // With `iniLayout` the dialog's controls are skinned from the INI layout of
  // its template id in `resources`; without, push buttons become blue buttons
  // and notifying statics links.
  CUsersDialog(int idd, HINSTANCE resources, bool iniLayout = false)
      : IDD(idd), m_resources(resources), m_iniLayout(iniLayout) {}
  ~CUsersDialog() override = default;
  CUsersDialog(const CUsersDialog&) = delete;
  CUsersDialog& operator=(const CUsersDialog&) = delete;

  // The template, chosen per dialog, from `resources`.
  const int IDD;

  INT_PTR DoModal(HWND parent = nullptr);
  HWND Hwnd() const { return m_hWnd; }
  int Idd() const { return IDD; }
  // A daemon call of the dialog is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  BEGIN_MSG_MAP(CUsersDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialogMessage)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnsweredMessage)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursorMessage)
    MESSAGE_HANDLER(WM_COMMAND, OnCommandMessage)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotifyMessage)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColorMessage)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorMessage)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColorMessage)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyMessage)
    MESSAGE_RANGE_HANDLER(WM_APP, 0xBFFF, OnAppMessage)
  END_MSG_MAP()

 protected:
  // The dialog's own handlers, called by the message map.
  virtual void OnInit() {}
  // True when handled.
  virtual bool OnCommand(int id, int code) { return false; }
  virtual bool OnNotify(NMHDR* header, LRESULT& result) { return false; }
  // A message of the program's range (WM_APP and up) posted to the dialog.
  virtual bool OnOther(UINT message, WPARAM wp, LPARAM lp, INT_PTR& result) { return false; }
  virtual void OnDestroy() {}

  void End(INT_PTR code);
  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  std::wstring GetText(int id) const;
  ob_str::shredded_wstring GetSecret(int id) const;
  void SetText(int id, const std::wstring& text);
  void Enable(int id, bool on);
  bool Checked(int id) const;
  void Check(int id, bool on);
  std::wstring Ui(unsigned id) const { return UsersText(m_resources, id); }
  // The console's message box with the dialog's caption (or the console's
  // title); details follow the text after a blank line.
  int Message(const std::wstring& text, UINT type, const std::wstring& details = {}, bool appCaption = false);
  void CentreOnOwner();
  HINSTANCE Resources() const { return m_resources; }
  // A read on the dialog's worker under the wait cursor; `apply` gets its
  // answer on the window thread. Cancel closes the dialog meanwhile (the
  // answer is dropped then).
  template <typename Call, typename Apply>
  void RunRead(Call call, Apply apply) {
    m_calls.Run(std::move(call), std::move(apply), true);
  }
  // A change on the dialog's worker under the wait cursor; every button,
  // Cancel too, waits for its answer.
  template <typename Call, typename Apply>
  void RunChange(Call call, Apply apply) {
    ++m_changesOut;
    m_calls.Run(std::move(call),
                [this, apply = std::move(apply)](const auto& answer) mutable {
                  --m_changesOut;
                  apply(answer);
                },
                true);
  }

 private:
  LRESULT OnInitDialogMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnsweredMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursorMessage(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled);
  LRESULT OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled);
  LRESULT OnCtlColorMessage(UINT, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnDestroyMessage(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnAppMessage(UINT message, WPARAM wp, LPARAM lp, BOOL& handled);
  // Runs a handler of the dialog's own: its exception is logged and shown.
  template <typename Handler>
  void Guarded(Handler handler);
  void Command(int id, int code, BOOL& handled);
  void SkinControls();

  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_skinned;
  HINSTANCE m_resources;
  bool m_iniLayout;
  // The templates' module before DoModal chose this dialog's: given back once
  // the dialog is made.
  std::optional<HINSTANCE> m_templatesBefore;
  CBrush m_brush;
  bool m_ended = false;  // End given: a button that waited for an answer does nothing
  int m_changesOut = 0;
  console::CPageCalls m_calls;  // the dialog's daemon calls, off its thread
};

// ---- Password reset (5006 without tokens, 5007 with the token watch)
// OK's writes (the token, then the daemon) run on the dialog's worker under the
// wait cursor; the box and the end, or the failure's box, come with the answer.
// The call holds the sink, the token and the reset's state it shares with the
// dialog, never the dialog.
class CResetPasswordDlg : public CUsersDialog {
 public:
  // A null watch makes the dialog without tokens (5006).
  CResetPasswordDlg(std::shared_ptr<IPasswordSink> sink, std::string principal, CTokenWatch* watch,
                    HINSTANCE resources);
  bool TokenMode() const;
  // TokenMode, in the OK's trace of the mode query.
  bool TargetIsToken() const;
  // Read only while no call is out.
  const CTokenPasswordReset& Reset() const { return *m_reset; }

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnOther(UINT message, WPARAM wp, LPARAM lp, INT_PTR& result) override;
  void OnDestroy() override;

 private:
  void RefreshTokens();
  void UpdateTokenControls();
  void StandardRuleNow();
  void OnOk();
  std::shared_ptr<ITokenRecord> Selected() const;

  std::shared_ptr<IPasswordSink> m_sink;
  std::string m_principal;
  CTokenWatch* m_watch;
  int m_subscription = 0;
  std::vector<std::shared_ptr<ITokenRecord>> m_entries;
  // A failed run for the same token goes on with the password it made: the
  // state outlives each call, which holds it too.
  std::shared_ptr<CTokenPasswordReset> m_reset = std::make_shared<CTokenPasswordReset>();
};

// ---- The own password change (434)
class CPrincipalPasswordDlg : public CUsersDialog {
 public:
  CPrincipalPasswordDlg(std::wstring host, std::wstring principal, HINSTANCE resources);
  static constexpr int kOk = 5012;

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;

 private:
  std::wstring m_host, m_principal;
};

// ---- The account policy (444)
class CAccountPoliciesDlg : public CUsersDialog {
 public:
  explicit CAccountPoliciesDlg(HINSTANCE resources);
  const CAccountPolicies& Model() const { return m_model; }

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnNotify(NMHDR* header, LRESULT& result) override;

 private:
  void OnOk();
  CAccountPolicies m_model;
  bool m_filling = false;
};

// The directory behind the domain and container browsers and the object
// picker (an LDAP directory here; see ldap-directory.h).
class IDirectoryBrowser {
 public:
  virtual ~IDirectoryBrowser() = default;
  // A domain chosen over the parent; none when cancelled.
  virtual std::optional<std::wstring> BrowseDomain(HWND parent) = 0;
  // A container ("LDAP://server/dn") chosen under the domain; none when
  // cancelled; throws when the directory cannot be browsed.
  virtual std::optional<std::wstring> BrowseContainer(HWND parent, const std::wstring& domain) = 0;
  // Users and computers picked over the parent; none when cancelled.
  virtual std::optional<std::vector<DirectoryObject>> PickObjects(HWND parent) = 0;
};

// ---- Trusted domains (552) and the addition of one (551)
class CAddDomainDlg : public CUsersDialog {
 public:
  CAddDomainDlg(IDirectoryBrowser* browser, HINSTANCE resources);

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;

 private:
  void UpdateControls();
  void AddDomain();
  IDirectoryBrowser* m_browser;
};

class CDomainsDlg : public CUsersDialog {
 public:
  // The account that may remove a domain: (account, password), none when
  // declined. The console asks in its connection dialog.
  using CredentialsAsker =
      std::function<std::optional<std::pair<std::wstring, ob_str::shredded_wstring>>(HWND, const std::wstring& domain)>;
  CDomainsDlg(IDirectoryBrowser* browser, CredentialsAsker ask, HINSTANCE resources);
  std::vector<std::wstring> Listed() const;

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnNotify(NMHDR* header, LRESULT& result) override;

 private:
  void RefreshList();
  void UpdateButtons();
  void RemoveSelected();
  IDirectoryBrowser* m_browser;
  CredentialsAsker m_ask;
  std::vector<std::shared_ptr<rarod::domain_t>> m_domains;
};

// ---- The principals shared by a list and its adding and removing
// The principals a window lists, and adding more from the directory or with
// the new-user wizard. Each addition registers the principal with
// cmidAddPrincipal and hands back the records it added.
class CUsersCommon {
 public:
  // What the registration of the picked objects gave: the records the server
  // took (named as it answered), and the failures' texts, one line each, in
  // the order of the objects.
  struct SAdded {
    std::vector<rarod::user_info_t> records;
    std::wstring failures;
  };
  using AddedAnswer = console::CCallAnswer<SAdded>;
  // How the window runs the registration: `call` on its worker (it holds only
  // copies), `apply` with its answer on the window thread.
  using AddRunner = std::function<void(std::function<SAdded()> call, std::function<void(const AddedAnswer&)> apply)>;
  using AddedHandler = std::function<void(const std::vector<std::shared_ptr<rarod::user_info_t>>& added)>;

  std::vector<std::shared_ptr<rarod::user_info_t>>& Principals() { return m_principals; }
  const std::vector<std::shared_ptr<rarod::user_info_t>>& Principals() const { return m_principals; }
  // The directory's picker over the parent, then the picked objects
  // registered one by one through `run` (off the window thread); a failing
  // object is reported in one summary (UI 506) once all have answered, and the
  // others go on. `added` gets the records added after that box; it is not
  // called when nothing was picked.
  void DoAdd(HWND parent, IDirectoryBrowser* browser, HINSTANCE resources, const AddRunner& run, AddedHandler added);
  // The new-user wizard over the parent; the record it created, if any.
  std::vector<std::shared_ptr<rarod::user_info_t>> DoAddWithWizard(HWND parent, HINSTANCE resources);
  // The texts of the last DoAdd's failures (tests read them).
  const std::wstring& LastFailures() const { return m_failures; }

 private:
  std::vector<std::shared_ptr<rarod::user_info_t>> m_principals;
  std::wstring m_failures;
};

// Default rules for principals just added (the console's rule helper), in two
// parts: `add` makes the daemon calls on the window's worker, with copies of
// the records, and answers the rules' report; `told`, on the window thread
// with that answer, shows the report when asked and tells the other pages, or
// says why the rules could not be given (without `told` a failure is said in
// the area's box, UI 159). Nothing until the console sets them.
struct DefaultRulesHooks {
  std::function<std::wstring(const std::vector<rarod::user_info_t>& added)> add;
  std::function<void(const console::CCallAnswer<std::wstring>& answer, bool report, HWND parent)> told;
};
void SetDefaultRulesHooks(DefaultRulesHooks hooks);
// How a window runs the rules' calls: `call` on its worker, `apply` with its
// answer on the window thread.
using RulesRunner = std::function<void(std::function<std::wstring()> call,
                                       std::function<void(const console::CCallAnswer<std::wstring>&)> apply)>;
// Gives the principals their default rules: `add` through `run`, then `told`
// and `then` with its answer. False, with nothing run and `then` not called,
// when none were added or no hooks are set.
bool AddDefaultRulesForPrincipals(const std::vector<std::shared_ptr<rarod::user_info_t>>& added, bool report,
                                  HWND parent, const RulesRunner& run, std::function<void()> then = {});

// The console's session as this area's commands use it after a failure: a
// management call that failed because the connection was lost is run once
// more after the administrator has reconnected. The program sets the shell's
// session here; until it does, no error counts as a lost connection.
struct SessionHooks {
  std::function<bool(const std::exception&)> isConnectionLost;
  std::function<bool(HWND parent)> reconnect;  // true when connected again
  std::function<void()> checkServer;           // throws when the session is dead
};
void SetSessionHooks(SessionHooks hooks);
// Whether the operation that failed with `error` should run once more: `retry`
// is allowed, the error means a lost connection and reconnecting over the
// parent succeeded. Reconnection's own failures are logged and answer false.
bool ReconnectAfter(const std::exception& error, bool retry, HWND parent);
// The session's server asked before an operation that may need a reconnection
// (nothing without a session hook).
void CheckServer();

// ---- The principal chooser (547)
class CAddMemberDlg : public CUsersDialog, public IPrincipalListListener {
 public:
  CAddMemberDlg(std::map<std::wstring, PrincipalEntry>& principals, unsigned flags, IDirectoryBrowser* browser,
                HINSTANCE resources);
  // The chooser reads the server's principals itself when it opens (on its
  // worker, before the domains), the list filling with the answer; without
  // this it lists the map it was given.
  void ReadPrincipalsOnOpen() { m_readPrincipals = true; }
  const PrincipalEntry& GetSelectedPrincipal() const { return m_chosen; }
  bool WerePrincipalsAdded() const { return m_added; }
  std::uint32_t KindMask() const { return m_mask; }

  void DeleteAllRows() override;
  void LockRedraw(bool lock) override;
  void AddRow(const PrincipalEntry& entry, std::size_t index) override;
  bool IsFilteredOut(const PrincipalEntry& entry) override { return !KindAllowed(entry.kind, m_mask); }

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnNotify(NMHDR* header, LRESULT& result) override;

 private:
  void SelectFirstMatch();
  void SelectByName(const std::wstring& name);
  void UpdateButtons();
  int FirstSelected() const;
  void AddPrincipalsToList(const std::vector<std::shared_ptr<rarod::user_info_t>>& added);
  void OnRemovePrincipal();

  std::map<std::wstring, PrincipalEntry>& m_map;
  unsigned m_flags;
  IDirectoryBrowser* m_browser;
  std::uint32_t m_mask = 0;
  std::wstring m_filter;
  PrincipalEntry m_chosen;
  bool m_added = false;
  bool m_initialised = false;
  bool m_readPrincipals = false;
  CPrincipalListSource m_source;
  CUsersCommon m_common;
  CImageList m_images;
};

// The principal icons of bitmap 308 as an image list (square images as wide
// as the bitmap is high); null when the module lacks it.
CImageList LoadPrincipalImages(HINSTANCE resources);
// Gives a list view the small images its window keeps in `images`: the list
// is made to share them, so the owner alone destroys them.
void SetSharedSmallImages(HWND list, const CImageList& images);

}  // namespace kelvo_users
