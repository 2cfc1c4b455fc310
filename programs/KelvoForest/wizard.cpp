/*
 * Runs a four-page wizard that copies one source's settings to the ticked targets, either with
 * stored accounts on the authentication server or through registered instances on a workstation.
 * RunSyncWizard owns the shared CWizardData and the call queue, and each page holds references to
 * them: targets and kinds are chosen on the first two pages, read by the progress page, and summed
 * up on the finish page. Slow work is queued to one worker, and its answers come back as messages
 * to the first page's window, so controls are changed on the window thread. The synchronisation
 * takes copies and returns its report, which replaces the shared one before the finish page is
 * shown.
 */
#include "KelvoForest/wizard.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "KelvoForest/cfg.h"
#include "KelvoForest/connection.h"
#include "KelvoForest/creds-storage.h"
#include "KelvoForest/forest-text.h"
#include "KelvoForest/report.h"
#include "cfgsync/cfg-sync.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "controls/text-utils.h"
#include "ctrl/authsvc-instance.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/module/module.h"
#include "wizard-pages/front-listener.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/desktop/shellapi.h"
#include "wizard-pages/connect-dialog.h"

namespace forest {

namespace {

// Logs the failure first, then shows its text in a box. The prefix becomes part of the format
// string, so it must hold no percent sign; the callers pass plain literals.
void ShowError(HWND owner, const char* what, const std::exception& e) {
  ob_log::ErrorFormat(std::string(what) + " error: %s", std::string(ob::GetExceptionText(e)));
  ob_wzd::ShowWizardMessage(owner, FromUtf8(ob::GetExceptionText(e)), MB_ICONERROR);
}

// Rows are the record of target names: what is read back here becomes the key for the credentials
// store, the saved list and the instance lookup. At most 511 characters come back, the last place
// being the terminator.
std::wstring ItemText(HWND list, int item) {
  wchar_t text[512] = {};
  LVITEMW lv{};
  lv.iSubItem = 0;
  lv.pszText = text;
  lv.cchTextMax = 512;
  ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
  return text;
}

bool Ticked(HWND list, int item) {
  const auto state = static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK));
  // The state image index sits above bit 12, with 1 for an empty box and 2 for a ticked one: a
  // state of 0x2000 shifts down to 2, and 0x1000 to 1.
  return (state >> 12) == 2;
}

int ItemCount(HWND list) { return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

// Travels by pointer in a posted kJobProgress message: the worker allocates it and the progress
// page frees it after reading it.
struct CProgressNotice {
  std::wstring name;
  int number = 0;
};

// What the synchronisation run reads, copied when it is queued.
struct CSyncRun {
  // Being a set, it holds a name once and is walked in sorted order, not in the order of the
  // list's rows.
  std::set<std::wstring> targets;
  std::map<std::wstring, std::wstring> instances;  // server name -> instance id
  unsigned kinds = 0;
  bool overwrite = false;
  bool server = false;  // the wizard runs on the authentication server
  cfgsync::CfgSettings settings;
  CReportHelperImpl report;
  // Waited after each target, failed ones included.
  std::chrono::milliseconds pause{};
  HWND page = nullptr;  // the progress page, told of each target
};

// On the wizard's worker: each target in turn, its credentials or instance, the
// rights check and the write; the report with its header.
CReportHelperImpl SyncTargets(CSyncRun& run) {
  // The run's own report is filled in place and copied out by the return, so the pages' report is
  // untouched until the answer is applied.
  CReportHelperImpl& report = run.report;
  // Two levels of catching: the inner one turns a target's failure into a line of the report and
  // goes on to the next target; the outer one ends the loop for anything else, and the header is
  // still added.
  try {
    int number = 0;
    for (const std::wstring& target : run.targets) {
      auto notice = std::make_unique<CProgressNotice>(CProgressNotice{target, ++number});
      // Posted before the target is worked on, so the page names the one under way. Ownership
      // passes to the message only if the post succeeds; otherwise the pointer still owns the
      // notice and frees it.
      if (::PostMessageW(run.page, kJobProgress, reinterpret_cast<WPARAM>(notice.get()), 0)) notice.release();
      try {
        std::optional<cfgsync::CfgSync> sync;
        if (run.server) {
          rarod::creds_t creds;
          // A target without a stored account is an error of that target alone: the throw lands in
          // the inner catch and is reported under its name.
          if (!CCredsStorageImpl().Load(target, creds)) {
            ob::ThrowError(E_FAIL, ToUtf8(UiFormat(1026, target)), OB_WHERE);
          }
          // The name in the list decides where to connect, whatever host was stored with the
          // account.
          creds.host = target;
          sync.emplace(creds);
        } else {
          const auto found = run.instances.find(target);
          // A name no registration serves never reaches a default daemon.
          if (found == run.instances.end() || found->second.empty()) {
            ob::ThrowError(E_FAIL, ToUtf8(FillPlaceholder(L"no registration for server '%s'", target)), OB_WHERE);
          }
          sync.emplace(found->second);
        }
        // The rights are checked on the open connection before anything is written, so a target
        // whose account lacks them is left unchanged.
        const rarod::user_info_t current = sync->GetCurrentUserInfo();
        if (!HasSyncRights(current)) {
          ob::ThrowError(E_FAIL, ToUtf8(UiFormat(1020, current.text_b)), OB_WHERE);
        }
        const auto results = sync->Set(run.settings, run.overwrite);
        report.AddTargetResult(target, results, run.kinds);
      } catch (const std::exception& e) {
        // The failure goes to three places: the report's text, the error count that the finish
        // page shows, and the log.
        report.AddTargetError(target, FromUtf8(ob::GetExceptionText(e)));
        ++report.m_errors;
        ob_log::ErrorFormat("CProgressPage::DoJob error '%s' occurred while syncing target '%s'.",
                            std::string(ob::GetExceptionText(e)), ToUtf8(target));
      }
      std::this_thread::sleep_for(run.pause);
    }
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("CProgressPage::DoJob error: %s", std::string(ob::GetExceptionText(e)));
  }
  // Added after the loop, whether it ran through or was cut short by the outer catch.
  report.AddHeader(run.kinds, run.overwrite);
  return report;
}

}  // namespace

// An unknown server gives an empty string, which looks the same as a registration with an empty
// id.
std::wstring CWizardData::GetInstanceFor(const std::wstring& server) const {
  const auto found = m_instances.find(server);
  return found == m_instances.end() ? std::wstring() : found->second;
}

// ---- Targets

CTargetsPage::CTargetsPage(CWizardServices& services)
    : ob_wzd::CSkinWizardPage(kTargetsPage, 210, 211), m_services(services) {
  // The four pages are given the same flag. It lives in the wizard's data, which must therefore
  // outlive them.
  ShareCentredFlag(&services.data.m_centred);
}

bool CTargetsPage::OnInitPage() {
  // Must come before FillData, which queues calls whose answers are delivered through this window.
  m_services.calls.Attach(m_hWnd);
  m_ini.Attach(m_hWnd, static_cast<int>(kTargetsPage));
  FillData();
  SetWizardButtons(PSWIZB_NEXT);
  RECT list{};
  ::GetWindowRect(List(), &list);
  POINT corner{list.left, list.top};
  ::ScreenToClient(m_hWnd, &corner);
  // The list's left edge in client coordinates. OnSize does nothing while this is negative, so a
  // size message that arrives before this point moves no control.
  m_listMargin = corner.x;
  // The page has its size already: on a workstation the list takes the room
  // of the links it does not show.
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  BOOL handled = TRUE;
  OnSize(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom), handled);
  return true;
}

// Stretches the controls on a workstation; on the server the layout of the template stays. The
// message is left unhandled so that the default processing still follows.
LRESULT CTargetsPage::OnSize(UINT, WPARAM type, LPARAM lp, BOOL& handled) {
  handled = FALSE;
  if (m_listMargin < 0 || m_services.run.cfg.IsLocalOnProxy() || type == SIZE_MINIMIZED) return 0;
  for (const int id : {202, 203, 1000, 1001}) ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_HIDE);
  // The right margin is made equal to the left one. With a client width of 500 and a margin of 10
  // the right edge is 490, so a control starting at 10 becomes 480 wide; its top, left and height
  // are kept.
  const int right = LOWORD(lp) - m_listMargin;
  for (const int id : {200, 201}) {
    HWND item = ::GetDlgItem(m_hWnd, id);
    RECT r{};
    ::GetWindowRect(item, &r);
    POINT topLeft{r.left, r.top};
    ::ScreenToClient(m_hWnd, &topLeft);
    ::SetWindowPos(item, nullptr, topLeft.x, topLeft.y, right - topLeft.x, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  }
  // The one column keeps the list's width.
  RECT client{};
  ::GetClientRect(List(), &client);
  ::SendMessageW(List(), LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(client.right - ::GetSystemMetrics(SM_CXVSCROLL), 0));
  return 0;
}

// Adds a row at the end without looking for the same name in the list. The tick needs a second
// message: a list with check boxes gives each new row its own empty box, so a state passed with
// the insert would not hold.
void CTargetsPage::AppendItem(const std::wstring& name, bool ticked) {
  HWND list = List();
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = ItemCount(list);
  // The item structure wants a writable pointer, hence the local copy of the name.
  std::wstring text = name;
  item.pszText = text.data();
  const int at = static_cast<int>(::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  LVITEMW state{};
  state.stateMask = LVIS_STATEIMAGEMASK;
  state.state = INDEXTOSTATEIMAGEMASK(ticked ? 2 : 1);
  ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&state));
}

// Prepares the list control, then queues the reading of the names and returns without waiting for
// it. The names come in the answer, which selects the first row and updates the buttons again.
void CTargetsPage::FillData() {
  HWND list = List();
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  // Subclassed once: a second call finds the window already attached and keeps the loaded check
  // box images.
  if (!m_list.m_hWnd && m_list.SubclassWindow(list)) {
    m_list.SetDefaultExtendedStyle();
    m_list.LoadStateImageList(kCheckBoxesBitmap);
    m_list.LoadDisabledCheckImageList(kCheckBoxesGreyBitmap);
  }
  RECT client{};
  ::GetClientRect(list, &client);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH | LVCF_TEXT;
  // Leaves room for a vertical scroll bar, so that its appearance does not bring a horizontal one
  // with it.
  column.cx = (client.right - client.left) - ::GetSystemMetrics(SM_CXVSCROLL);
  wchar_t title[] = L"proxies";
  column.pszText = title;
  ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  const bool server = m_services.run.cfg.IsLocalOnProxy();
  try {
    if (server) {
      // On the server the source is named after this computer; on a workstation the name comes
      // from the wizard's own registration.
      m_services.run.report.m_source = CReportHelperImpl::GetComputerNameW();
      // The saved list is a daemon option: read on the wizard's worker, the page
      // shown meanwhile with its list empty; the targets with a stored account
      // are listed, ticked.
      m_services.calls.Run(
          [cfg = m_services.run.cfg] {
            // This half runs on the worker: it works on a copy of the configuration and touches no
            // window.
            std::vector<std::wstring> listed;
            const CCredsStorageImpl store;
            for (const std::wstring& name : cfg.GetSavedProxies()) {
              rarod::creds_t creds;
              // Empty names and names without a stored account are left out. As SaveTargets writes
              // the rows shown, they also drop out of the saved list at the next add or remove.
              if (!name.empty() && store.Load(name, creds)) listed.push_back(name);
            }
            return listed;
          },
          [this](const console::CCallAnswer<std::vector<std::wstring>>& answer) {
            // A failure on the worker comes out of Get, so it is shown here on the window thread.
            // The selection and the buttons are brought up to date in either case.
            try {
              for (const std::wstring& name : answer.Get()) AppendItem(name, true);
            } catch (const std::exception& e) {
              ShowError(m_hWnd, "CTargetsPage::FillData", e);
            }
            SelectFirst();
            UpdateControls();
          },
          true);
    } else {
      // The session checks ask the local authentication service: on the
      // wizard's worker, the page shown meanwhile with its list empty.
      struct SFound {
        std::wstring source;
        std::vector<std::pair<std::wstring, std::wstring>> instances;  // server, instance
        std::vector<std::wstring> listed;
      };
      m_services.calls.Run(
          [own = m_services.run.connection.InstanceId()] {
            SFound found;
            // The first pass finds the server of the wizard's own instance, the second collects
            // the targets. With own id 1 for SRC and id 2 for TGT-A, the source is SRC, both go
            // into the instance table, and TGT-A is listed if its user session is authenticated.
            const auto registrations = authsvc::EnumInstances();
            for (const auto& r : registrations) {
              if (FromUtf8(r.name) == own) {
                found.source = FromUtf8(r.server);
                break;
              }
            }
            for (const auto& r : registrations) {
              const std::wstring serverName = FromUtf8(r.server);
              found.instances.emplace_back(serverName, FromUtf8(r.name));
              if (FromUtf8(r.name) != own && cmidIsUserSessionAuthenticated(r.name.c_str()))
                found.listed.push_back(serverName);
            }
            return found;
          },
          [this](const console::CCallAnswer<SFound>& answer) {
            try {
              const SFound& found = answer.Get();
              ApplyRegistrations(found.source, found.instances, found.listed);
            } catch (const std::exception& e) {
              ShowError(m_hWnd, "CTargetsPage::FillData", e);
            }
            SelectFirst();
            UpdateControls();
          },
          true);
    }
  } catch (const std::exception& e) {
    ShowError(m_hWnd, "CTargetsPage::FillData", e);
  }
  SelectFirst();
  for (const int id : {202, 203}) ::ShowWindow(::GetDlgItem(m_hWnd, id), server ? SW_SHOW : SW_HIDE);
  UpdateControls();
}

void CTargetsPage::ApplyRegistrations(const std::wstring& source,
                                      const std::vector<std::pair<std::wstring, std::wstring>>& instances,
                                      const std::vector<std::wstring>& listed) {
  // Empty when the own instance has no registration; the report then keeps the source name it had.
  if (!source.empty()) m_services.run.report.m_source = source;
  // When two registrations name the same server, the later one wins.
  for (const auto& [serverName, instance] : instances) m_services.data.m_instances[serverName] = instance;
  for (const std::wstring& serverName : listed) AppendItem(serverName, true);
}

void CTargetsPage::SelectFirst() {
  HWND list = List();
  // An empty list has nothing to select. The row gets the focus along with the selection, so the
  // arrow keys start from it.
  if (ItemCount(list) > 0) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  }
}

// Runs the answers on the window thread, which is why they may change controls. This is the one
// window attached to the queue, so the answer of the progress page's run passes through here as
// well.
LRESULT CTargetsPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  m_services.calls.Deliver();
  return 0;
}

LRESULT CTargetsPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  // TRUE stops further handling, which would put the normal cursor back while a call is running.
  if (m_services.calls.SetCursorWhileBusy()) return TRUE;
  handled = FALSE;
  return 0;
}

LRESULT CTargetsPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The sheet goes: nothing is applied to the page any more, but the saved
  // list's writes still queued are made, in order, after the message loop.
  m_services.calls.Detach();
  handled = FALSE;
  return 0;
}

// The list sends its drawing notifications to its parent, so they are handed back to the
// subclassed list, as from control 200. If it handles one, its result must be returned unchanged,
// since the control acts on it.
LRESULT CTargetsPage::OnListDraw(int, NMHDR* header, BOOL& handled) {
  LRESULT result = 0;
  if (m_list.m_hWnd &&
      m_list.ProcessWindowMessage(m_list.m_hWnd, WM_NOTIFY, 200, reinterpret_cast<LPARAM>(header), result)) {
    return result;
  }
  handled = FALSE;
  return 0;
}

void CTargetsPage::UpdateControls() {
  HWND list = List();
  const bool server = m_services.run.cfg.IsLocalOnProxy();
  // Each link with its picture.
  for (const int id : {202, 1000}) ::EnableWindow(::GetDlgItem(m_hWnd, id), server);
  // The search starts before the first row and gives -1 when nothing is selected.
  const bool selected = ::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) >= 0;
  for (const int id : {203, 1001}) ::EnableWindow(::GetDlgItem(m_hWnd, id), server && selected);
  bool any = false;
  for (int i = 0; i < ItemCount(list) && !any; ++i) any = Ticked(list, i);
  // Next needs at least one ticked row, so the later pages start with a target to work on.
  SetWizardButtons(any ? PSWIZB_NEXT : 0);
}

void CTargetsPage::SaveTargets() {
  // The list as it is now, written on the wizard's worker: the saves of several
  // adds and removes reach the daemon in the order they were made.
  std::vector<std::wstring> names;
  // The rows are read here, on the window thread, and the worker gets the finished copy. Unticked
  // rows are saved too, but not the tick itself: FillData ticks every row it loads.
  for (int i = 0; i < ItemCount(List()); ++i) names.push_back(ItemText(List(), i));
  m_services.calls.Run([cfg = m_services.run.cfg, names = std::move(names)] { cfg.SetSavedProxies(names); },
              [this](const console::CCallAnswer<void>& answer) {
                try {
                  answer.Get();
                } catch (const std::exception& e) {
                  ShowError(m_hWnd, "CTargetsPage::SaveTargets", e);
                }
              });
}

// A tick is a change of the row's state, so it comes here as well and Next follows it at once.
LRESULT CTargetsPage::OnItemChanged(int, NMHDR*, BOOL&) {
  UpdateControls();
  return 0;
}

LRESULT CTargetsPage::OnAdd(WORD, WORD, HWND, BOOL&) {
  try {
    std::optional<rarod::creds_t> creds;
    // A hook, when set, stands in for the dialog; either way an empty result means the user gave
    // up and nothing is changed.
    if (m_services.askTarget) {
      creds = m_services.askTarget(m_hWnd);
    } else {
      ob_wzd::ConnectDlgOptions options;
      options.templateId = ob_wzd::kConnectDlg;
      options.passwordOptional = true;
      ob_wzd::CConnectDlg dialog(options);
      if (dialog.DoModal(m_hWnd) == IDOK) {
        creds = rarod::creds_t{dialog.GetServer(), dialog.GetUser(), {}};
        creds->password.assign(dialog.GetPassword().begin(), dialog.GetPassword().end());
      }
    }
    if (!creds) return 0;
    // The account is stored before the row appears. If storing it throws, there is no row and the
    // saved list is not written.
    CCredsStorageImpl().Save(creds->host, *creds);
    // A new target starts unticked, unlike those loaded by FillData, and has to be ticked to take
    // part in this run.
    AppendItem(creds->host, false);
    SaveTargets();
  } catch (const std::exception& e) {
    ShowError(m_hWnd, "CTargetsPage::OnAddCmd", e);
  }
  return 0;
}

LRESULT CTargetsPage::OnRemove(WORD, WORD, HWND, BOOL&) {
  try {
    HWND list = List();
    // The search restarts from the top after each deletion because the rows below move up. With
    // rows 1 and 3 selected, deleting row 1 makes the old row 3 row 2, and the next search finds
    // it there.
    for (;;) {
      const int item = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
      if (item < 0) break;
      // Comes before the deletion, since the name is read from the row itself.
      CCredsStorageImpl().Erase(ItemText(list, item));
      ::SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(item), 0);
    }
    SaveTargets();
  } catch (const std::exception& e) {
    ShowError(m_hWnd, "CTargetsPage::OnRemoveCmd", e);
  }
  UpdateControls();
  return 0;
}

int CTargetsPage::OnSetActive() {
  // Also runs on a return from the next page, so the buttons match the ticks again.
  UpdateControls();
  if (onShown) {
    // The step is moved out and cleared before it runs, so it happens once, even if the user comes
    // back to this page.
    auto step = std::move(onShown);
    onShown = nullptr;
    // Tests drive the page once its list is filled.
    m_services.calls.WhenIdle([this, step = std::move(step)] { step(*this); });
  }
  return 0;
}

int CTargetsPage::OnWizardNext() {
  // Built anew each time, so a target unticked after going Back does not stay chosen. Two rows
  // with the same name become one target.
  m_services.data.m_targets.clear();
  for (int i = 0; i < ItemCount(List()); ++i) {
    if (Ticked(List(), i)) m_services.data.m_targets.insert(ItemText(List(), i));
  }
  return static_cast<int>(kSettingsPage);
}

// ---- Settings

CSyncSettingsPage::CSyncSettingsPage(CWizardServices& services)
    : ob_wzd::CSkinWizardPage(kSettingsPage, 1021, 1022), m_services(services) {
  ShareCentredFlag(&services.data.m_centred);
}

bool CSyncSettingsPage::OnInitPage() {
  // The three kinds start ticked and overwriting starts off. This is done when the page is made,
  // so choices survive going Back and Next.
  for (const int id : {1015, 1016, 1018}) ::CheckDlgButton(m_hWnd, id, BST_CHECKED);
  ::CheckDlgButton(m_hWnd, 1019, BST_UNCHECKED);
  SetWizardButtons(PSWIZB_NEXT);
  return true;
}

// Next needs one of the three kinds. Box 1019 changes how they are written and does not count by
// itself.
void CSyncSettingsPage::UpdateWizardButtons() {
  bool any = false;
  for (const int id : {1015, 1016, 1018}) any = any || ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED;
  SetWizardButtons(any ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK);
}

int CSyncSettingsPage::OnSetActive() {
  UpdateWizardButtons();
  if (onShown) {
    auto step = std::move(onShown);
    onShown = nullptr;
    step(*this);
  }
  return 0;
}

LRESULT CSyncSettingsPage::OnCheckClicked(WORD, WORD id, HWND, BOOL& handled) {
  // Clicks from other controls are passed on as unhandled.
  if (id != 1015 && id != 1016 && id != 1018 && id != 1019) {
    handled = FALSE;
    return 0;
  }
  UpdateWizardButtons();
  return 0;
}

int CSyncSettingsPage::OnWizardNext() {
  // One bit for each ticked kind: with 1015 and 1018 ticked and 1016 not, the mask is
  // SecurityMarkers | AdAccounts.
  unsigned kinds = 0;
  if (::IsDlgButtonChecked(m_hWnd, 1015) == BST_CHECKED) kinds |= cfgsync::SecurityMarkers;
  if (::IsDlgButtonChecked(m_hWnd, 1016) == BST_CHECKED) kinds |= cfgsync::PolicySets;
  if (::IsDlgButtonChecked(m_hWnd, 1018) == BST_CHECKED) kinds |= cfgsync::AdAccounts;
  m_services.data.m_kinds = kinds;
  m_services.data.m_overwrite = ::IsDlgButtonChecked(m_hWnd, 1019) == BST_CHECKED;
  return static_cast<int>(kProgressPage);
}

// ---- Progress

CProgressPage::CProgressPage(CWizardServices& services)
    : ob_wzd::CSkinWizardPage(kProgressPage, 1023, 1024), m_services(services) {
  ShareCentredFlag(&services.data.m_centred);
}

int CProgressPage::OnSetActive() {
  ::SetDlgItemTextW(m_hWnd, 1027, UiText(1031).c_str());
  // One step for each target and one for the end of the run. With 3 targets the range is 0 to 4:
  // the notices bring the bar to 3, and the closing message to 4.
  HWND bar = ::GetDlgItem(m_hWnd, 1028);
  ::SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, m_services.data.m_targets.size() + 1));
  ::SendMessageW(bar, PBM_SETPOS, 0, 0);
  ::SendMessageW(bar, PBM_SETBARCOLOR, 0, RGB(106, 111, 255));
  // No Back, Next or Cancel while the targets are being written. The job is started by a posted
  // message, so this activation finishes before the settings are fetched and the run is queued.
  SetWizardButtons(0);
  ::EnableWindow(::GetDlgItem(GetSheet(), IDCANCEL), FALSE);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  ::PostMessageW(m_hWnd, kJobStart, 0, 0);
  if (onShown) {
    auto step = std::move(onShown);
    onShown = nullptr;
    step(*this);
  }
  return 0;
}

LRESULT CProgressPage::OnStartJob(UINT, WPARAM, LPARAM, BOOL&) {
  // The start message is posted at each activation, but the targets are written once in the life
  // of the page.
  if (m_started) return 0;
  m_started = true;
  // The run takes copies of what it reads and gives its report back: it is
  // queued behind the wizard's calls to the source and touches no page.
  CSyncRun run;
  run.targets = m_services.data.m_targets;
  run.instances = m_services.data.m_instances;
  run.kinds = m_services.data.m_kinds;
  run.overwrite = m_services.data.m_overwrite;
  run.server = m_services.run.cfg.IsLocalOnProxy();
  // Fetched here on the window thread, for the chosen kinds, so the worker needs no access to the
  // source's connection.
  run.settings = m_services.run.connection.GetSettings(run.kinds);
  // Carries along the source name that the first page put in.
  run.report = m_services.run.report;
  run.pause = m_services.pause;
  run.page = m_hWnd;
  // The lambda owns the run and is mutable because SyncTargets fills the report inside it. The
  // answer captures the services and the window handle, not the page object.
  m_services.calls.Run([run = std::move(run)]() mutable { return SyncTargets(run); },
                       [&services = m_services, page = m_hWnd](const console::CCallAnswer<CReportHelperImpl>& answer) {
                         // If the run failed as a whole, the earlier report stays. The closing
                         // zero is posted either way, so the wizard still reaches the finish page;
                         // it queues behind the notices posted before it.
                         try {
                           services.run.report = answer.Get();
                         } catch (const std::exception& e) {
                           ob_log::ErrorFormat("CProgressPage::DoJob error: %s", std::string(ob::GetExceptionText(e)));
                         }
                         ::PostMessageW(page, kJobProgress, 0, 0);
                       });
  return 0;
}

LRESULT CProgressPage::OnJobProgress(UINT, WPARAM wp, LPARAM, BOOL&) {
  HWND bar = ::GetDlgItem(m_hWnd, 1028);
  // Two messages in one: a pointer announces the next target, and zero means that the run is over
  // and the sheet moves to the finish page.
  if (wp != 0) {
    // Takes over the notice released by the worker and frees it at the end of this branch.
    std::unique_ptr<CProgressNotice> notice(reinterpret_cast<CProgressNotice*>(wp));
    ::SetDlgItemTextW(m_hWnd, 1010, notice->name.c_str());
    const auto position = ::SendMessageW(bar, PBM_GETPOS, 0, 0);
    ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position + 1), 0);
  } else {
    ::SendMessageW(bar, PBM_SETPOS, m_services.data.m_targets.size() + 1, 0);
    ::SetDlgItemTextW(m_hWnd, 1027, UiText(1032).c_str());
    ::SetDlgItemTextW(m_hWnd, 1010, L"");
    ::SendMessageW(GetSheet(), PSM_SETCURSELID, 0, kFinishPage);
  }
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

// ---- Finish

CFinishPage::CFinishPage(CWizardServices& services)
    : ob_wzd::CSkinWizardPage(kFinishPage, 212, 213), m_services(services) {
  ShareCentredFlag(&services.data.m_centred);
}

bool CFinishPage::OnInitPage() {
  m_ini.Attach(m_hWnd, static_cast<int>(kFinishPage));
  return true;
}

int CFinishPage::OnSetActive() {
  try {
    // The text must take two integers in this order: the number of targets and the number of
    // errors. The cast is needed because the size is wider than the int that the format reads.
    const std::wstring format = UiText(1029);
    ::SetDlgItemTextW(m_hWnd, 207,
                      ob_ctl::StrFormat(format.c_str(), static_cast<int>(m_services.data.m_targets.size()),
                                        m_services.run.report.m_errors)
                          .c_str());
    ::SetDlgItemTextW(m_hWnd, 1030, m_services.run.report.m_report.c_str());
  } catch (const std::exception& e) {
    ShowError(m_hWnd, "CTargetsPage::CFinishPage", e);
  }
  // The overload with an error code does not throw: a path that cannot be examined counts as no
  // log, and the link is disabled.
  std::error_code ignored;
  const bool log = std::filesystem::exists(ToUtf8(m_services.run.report.m_logFile), ignored);
  ::EnableWindow(::GetDlgItem(m_hWnd, 223), log);
  // Finish alone, without Back: the targets have been written by now.
  SetWizardButtons(PSWIZB_FINISH);
  ::ShowWindow(::GetDlgItem(GetSheet(), IDCANCEL), SW_HIDE);
  if (onShown) {
    auto step = std::move(onShown);
    onShown = nullptr;
    step(*this);
  }
  return 0;
}

LRESULT CFinishPage::OnViewLog(WORD, WORD, HWND, BOOL&) {
  const std::wstring& file = m_services.run.report.m_logFile;
  std::error_code ignored;
  // Looked up again, as the file may have gone since the page was shown.
  if (!std::filesystem::exists(ToUtf8(file), ignored)) return 0;
  try {
    bool opened = false;
    if (m_services.openLog) {
      opened = m_services.openLog(file);
    } else {
      // ShellExecute reports success with a value above 32; lower values are error codes.
      opened = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr,
                                                         SW_SHOWNORMAL)) > 32;
    }
    if (!opened) {
      // Thrown to reach the handler below, so that a failed start and an exception from the hook
      // are logged in the same way.
      ob::ThrowError(E_FAIL, ToUtf8(UiText(1033)), OB_WHERE);
    }
  } catch (const std::exception& e) {
    // Only logged: the link stays and may be clicked again.
    ob_log::WarningFormat(ToUtf8(UiText(1033)), ob::GetExceptionCode(e), std::string(ob::GetExceptionText(e)));
  }
  return 0;
}

// The quit message posted here may outlast the sheet's own loop; RunSyncWizard removes it at the
// end.
bool CFinishPage::OnWizardFinish() {
  ::PostQuitMessage(0);
  return true;
}

// ---- The sheet

int RunSyncWizard(CWizardContext& context, const CWizardHooks& hooks) {
  // The order of these declarations matters: the services refer to the data and the calls, and the
  // pages refer to the services, so destruction has to run the other way round.
  CWizardData data;
  // Declared before the pages: it outlives them, and its worker outlives the sheet.
  console::CPageCalls calls;
  CWizardServices services{context, data, calls, hooks.askTarget, hooks.openLog, hooks.pause};
  ob_ctl::CWzdSheet sheet(UiText(104));
  CTargetsPage targets(services);
  CSyncSettingsPage settings(services);
  CProgressPage progress(services);
  CFinishPage finish(services);
  targets.onShown = hooks.onTargets;
  settings.onShown = hooks.onSettings;
  progress.onShown = hooks.onProgress;
  finish.onShown = hooks.onFinish;
  // The order here is the order of the pages in the sheet. A page that cannot be added ends the
  // run before any window is shown.
  for (ob_ctl::CWzdPage* page : std::initializer_list<ob_ctl::CWzdPage*>{&targets, &settings, &progress, &finish}) {
    if (!sheet.AddPage(*page)) {
      ob_log::Error("KelvoForest.exe cannot make its wizard pages");
      return static_cast<int>(E_FAIL);
    }
  }
  // Atomic because the listener shares it with this thread. It stays null until there is a sheet
  // to bring forward.
  std::atomic<HWND> sheetWindow{nullptr};
  INT_PTR result = 0;
  {
    // Lives in a block of its own so that it is gone before the closing work starts and before the
    // window handle it refers to.
    ob_wzd::CFrontListener listener(context.instanceEvent, sheetWindow, "Listener thread started");
    // The caller's hook is kept, because the assignment below replaces it; it is called last, once
    // the sheet is known and has its icon.
    auto bind = targets.onShown;
    targets.onShown = [&sheetWindow, bind](CTargetsPage& page) {
      // The sheet's handle becomes known through its first page. As that page runs its step when
      // the call queue is idle, this happens after the first reading of the list.
      sheetWindow = page.GetSheet();
      if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(107))) {
        SendMessageW(page.GetSheet(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(page.GetSheet(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      }
      if (bind) bind(page);
    };
    result = sheet.DoModal(nullptr);
    // Cleared as soon as the sheet has closed, so the listener is not left with the handle of a
    // destroyed window.
    sheetWindow = nullptr;
  }
  if (hooks.onClosed) hooks.onClosed();
  // The windows are gone: the writes still queued (a target added or removed
  // just before Cancel or Finish, whose account the store already took) are
  // made now, within the bound; after it what is left is dropped.
  if (!calls.WaitQueuedMade(console::CPageCalls::kCloseBoundMs)) {
    ob_log::Warning("KelvoForest.exe ends with daemon calls not made");
  }
  calls.Close();
  // Takes out any quit message left in this thread's queue, which would otherwise end the next
  // message loop run on it.
  MSG quit{};
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  // Tested after the cleanup, so a sheet that could not be shown goes through the same closing
  // steps. Cancel and Finish both end with 0.
  if (result < 0) {
    ob_log::Error("KelvoForest.exe cannot show its wizard");
    return static_cast<int>(E_FAIL);
  }
  return 0;
}

}  // namespace forest
