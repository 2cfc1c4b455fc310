// The quick start wizard: connect the console to the virtual infrastructure
// and register what it reaches (page 440), review the protected servers (442),
// add and remove principals (441), read the summary (443). Every change goes
// to the server at once; Cancel undoes nothing; Finish records that the wizard
// was completed (GetState()->finished).
//
// The vCenter credentials live in the console's store (IVcCredentialsStore):
// the wizard stores what was entered, telling the server only after a
// successful connection test.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console-pages/obtained-creds.h"
#include "controls/wizard.h"
#include "protected-servers.h"
#include "ui-console/dialog-host.h"
#include "ui-console/ini-skin.h"
#include "users-dialogs.h"

namespace kelvo_users {

struct QuickStartWzdState {
  bool finished = false;
  int usersAdded = 0;
  int serversAdded = 0;
  int serversRemoved = 0;
  bool webClientAdded = false;
};

class IVcCredentialsStore {
 public:
  virtual ~IVcCredentialsStore() = default;
  // The held credentials; asks over the parent when none are held; none when
  // declined. No daemon call: the news of credentials the prompt changed is
  // made by the caller on its worker.
  virtual std::optional<console::SObtainedCreds> Obtain(HWND parent) = 0;
  // Stores them (the password only when asked), no daemon call; with `notify`
  // the news of a change for the caller's worker (empty: nothing to tell),
  // which throws what the server answered.
  virtual std::function<void()> Set(const rarod::creds_t& credentials, bool keepPassword, bool notify) = 0;
};

// The address helpers of the virtualisation server page.
// Upper case, trimmed.
std::wstring NormaliseVcHost(const std::wstring& text);
// After a leading scheme and its "://", the text after the first colon up to
// the next "/"; the default when there is no colon.
std::wstring PortOfUrl(const std::wstring& url, const std::wstring& fallback);
// The host stored after a successful test: the name the server reached answered,
// with the entered port when one was entered.
std::wstring StoredVcHost(const std::wstring& reachedName, const std::wstring& enteredHost);
// The reached name with a port: the stored host's, else 443.
std::wstring NameWithPort(const std::wstring& reachedName, const std::wstring& storedHost);
// The summary's text from its pieces (UI 454, 453 with the counts, 590 in
// networking mode 1, 593 or two line feeds, 591).
std::wstring QuickStartSummary(const QuickStartWzdState& state, unsigned networkingMode, HINSTANCE resources);

class CQuickStartWizard;

class CQsPage : public ob_ctl::CWzdPage {
 public:
  CQsPage(CQuickStartWizard& wizard, UINT id, UINT title, UINT subtitle);
  // A daemon call of the page is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }
  BEGIN_MSG_MAP(CQsPage)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnSkinControls)
    MESSAGE_HANDLER(WM_COMMAND, OnCommandMessage)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotifyMessage)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnButtonColour)
    CHAIN_MSG_MAP(ob_ctl::CWzdPage)
  END_MSG_MAP()

 protected:
  virtual bool OnControl(int id, int code) { return false; }
  virtual bool OnListNotify(NMHDR*) { return false; }
  QuickStartWzdState& State();
  HINSTANCE Resources() const;
  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  std::wstring Text(int id) const;
  void Enable(int id, bool on) {
    if (HWND h = Item(id)) ::EnableWindow(h, on ? TRUE : FALSE);
  }
  CQuickStartWizard& m_wizard;
  console::CPageCalls m_calls;  // the page's daemon calls, off the window thread

 private:
  // Skins the page's children from the INI layout of its template id, then
  // lets the page base go on with the page's own initialisation.
  LRESULT OnSkinControls(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled);
  LRESULT OnNotifyMessage(UINT, WPARAM, LPARAM lp, BOOL& handled);
  LRESULT OnButtonColour(UINT, WPARAM wp, LPARAM, BOOL&);
  ob_console::SkinControls m_skin;
};

// The virtualisation server page. Next tests the connection, stores the
// credentials, registers what the server reaches and checks the perimeter: the
// daemon calls run on the page's worker under the wait cursor, the boxes come
// with their answers, and the wizard goes on to the next page once the run has
// completed (a Next given meanwhile does nothing).
class CQuickStartWzdVcPage : public CQsPage {
 public:
  explicit CQuickStartWzdVcPage(CQuickStartWizard& wizard) : CQsPage(wizard, 440, 444, 445) {}
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardNext() override;
  // Starts one test-and-add run; `completed` is called with its outcome (true:
  // the wizard may go on) once its last answer has been applied.
  void TestAndAddServers(std::function<void(bool completed)> completed);

 protected:
  bool OnControl(int id, int code) override;

 private:
  void UpdateButtons();
  void AfterTest(const rarod::creds_t& typed, const console::CCallAnswer<std::pair<rarod::target_type_t, rarod::vcenter_t>>& answer,
                 std::function<void(bool)> completed);
  rarod::target_type_t m_kind = rarod::target_type_t{0};
  bool m_passed = false;  // the run completed: the Next it gives goes on
};

// The protected servers page: its list is read on the page's worker each time
// the page is shown and after each addition; the rows come with the answer.
class CQuickStartWzdTargetsPage : public CQsPage {
 public:
  explicit CQuickStartWzdTargetsPage(CQuickStartWizard& wizard) : CQsPage(wizard, 442, 448, 449) {}
  bool OnInitPage() override;
  int OnSetActive() override;
  void LoadTargets();

 protected:
  bool OnControl(int id, int code) override;
  bool OnListNotify(NMHDR* header) override;

 private:
  void UpdateButtons();
  void FillTargets(const console::CCallAnswer<std::vector<rarod::target_t>>& answer);
  CTargetsModel m_model;
};

// The principals page: the domains and the principals are read on the page's
// worker when it is first shown; the rows come with the answer.
class CQuickStartWzdUsersPage : public CQsPage {
 public:
  explicit CQuickStartWzdUsersPage(CQuickStartWizard& wizard) : CQsPage(wizard, 441, 446, 447) {}
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardNext() override;

 protected:
  bool OnControl(int id, int code) override;
  bool OnListNotify(NMHDR* header) override;

 private:
  struct SPrincipalsRead {
    bool several = false;       // the server knows several domains
    std::string domainsError;   // the domains' read failed: logged only
    std::vector<rarod::user_info_t> principals;
  };
  void PlaceAddButtons(bool several);
  void ApplyRemoval(const RemovalResult& result);
  void FillPrincipals(const console::CCallAnswer<SPrincipalsRead>& answer);
  void Append(const std::shared_ptr<rarod::user_info_t>& record);
  void UpdateButtons();
  int Count() const;
  CUsersCommon m_common;
  std::size_t m_atLoad = 0;
  std::vector<std::shared_ptr<rarod::user_info_t>> m_added;
  // The added principals that have had their default rules (once each).
  std::set<const rarod::user_info_t*> m_ruled;
  bool m_nextWaits = false;  // a Next given while a call was out waits for its answer
  CImageList m_images;
};

// The summary page: its text comes with the networking mode, read on the
// page's worker each time the page is shown.
class CQuickStartWzdFinishPage : public CQsPage {
 public:
  explicit CQuickStartWzdFinishPage(CQuickStartWizard& wizard) : CQsPage(wizard, 443, 450, 451) {}
  bool OnInitPage() override;
  int OnSetActive() override;
  bool OnWizardFinish() override;
};

class CQuickStartWizard : public ob_ctl::CWzdSheet {
 public:
  CQuickStartWizard(IVcCredentialsStore& credentials, IDirectoryBrowser* directory, HINSTANCE resources);
  QuickStartWzdState* GetState() { return &m_state; }
  IVcCredentialsStore& Credentials() { return m_credentials; }
  IDirectoryBrowser* Directory() const { return m_directory; }
  HINSTANCE Resources() const { return m_resources; }
  bool& CentredFlag() { return m_centred; }

 private:
  QuickStartWzdState m_state;
  IVcCredentialsStore& m_credentials;
  IDirectoryBrowser* m_directory;
  HINSTANCE m_resources;
  bool m_centred = false;
  CQuickStartWzdVcPage m_vc{*this};
  CQuickStartWzdUsersPage m_users{*this};
  CQuickStartWzdTargetsPage m_targets{*this};
  CQuickStartWzdFinishPage m_finish{*this};
};

// Registers the wizard ("quick-start") with the console's dialog host; it
// answers 1 when Finish closed it. The store and directory outlive the host.
void RegisterQuickStart(ob_console::CDialogHost& host, IVcCredentialsStore& credentials, IDirectoryBrowser* directory,
                        HINSTANCE resources);

// The console's quick start as its opener (the access rules page) runs it: the
// program gives the store and the directory once (both outlive every run);
// RunQuickStart shows the wizard modally over the parent and answers its state
// (`finished` false when cancelled). With no store given it shows nothing and
// answers the empty state.
void SetQuickStartServices(IVcCredentialsStore* credentials, IDirectoryBrowser* directory);
QuickStartWzdState RunQuickStart(HWND parent, HINSTANCE resources);

}  // namespace kelvo_users
