/*
 * Shows which server of the pair is master and which is backup, and lets the user switch them from
 * a modal dialog. The constructor copies the roles and addresses out of the role object and hands
 * them, with the two switch actions, to m_state, which decides what OK and Cancel do and answers
 * through the view methods. Those methods, except Ask, wrap their window work in a closure; Post
 * queues it and OnRunViewCalls runs the queue on the window thread. The free functions at the end
 * read the roles, open the dialog on request or only when a switch is needed, and register it with
 * the dialog host.
 */
#include "roleswitch/switch-roles-dlg.h"

#include <stdexcept>
#include <utility>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "controls/ini-controls.h"
#include "controls/ini-layout.h"
#include "controls/skin-control.h"
#include "wizard-pages/off-window-thread.h"
#include "controls/wizard.h"
#include "console-pages/general-page.h"
#include "db-util/replication.h"
#include "ui-console/dialog-host.h"
#include "platform/base/codepage.h"
#include "platform/ui/atl/atlapp.h"
#include "platform/ui/commctrl/animate.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/desktop/multimon.h"
#include "platform/ui/user/parameters.h"
#include "platform/ui/gdi/wingdi.h"

namespace admin_roles {

namespace {

// The addresses are read as narrow text in the ANSI code page.
std::wstring Wide(const std::string& text) { return ob_str::ToWide(text, CP_ACP); }

// Centres over the owner if it is visible and its rectangle can be read, else in the work area of
// the nearest monitor, and as a last resort in the primary work area.
void CentreOnOwner(HWND dialog) {
  RECT mine{};
  ::GetWindowRect(dialog, &mine);
  RECT area{};
  HWND owner = ::GetWindow(dialog, GW_OWNER);
  if (!owner || !::IsWindowVisible(owner) || !::GetWindowRect(owner, &area)) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (::GetMonitorInfoW(::MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &info)) area = info.rcWork;
    else ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int w = mine.right - mine.left, h = mine.bottom - mine.top;
  // An owner from 100 to 900 and a dialog 400 wide give 100 + (800 - 400) / 2 = 300. A dialog
  // wider than the area starts to the left of it.
  const int x = area.left + ((area.right - area.left) - w) / 2;
  const int y = area.top + ((area.bottom - area.top) - h) / 2;
  ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring ItemText(HWND dialog, int id) {
  HWND item = ::GetDlgItem(dialog, id);
  const int n = item ? ::GetWindowTextLengthW(item) : 0;
  // One character more for the terminator GetWindowTextW writes, cut off again below. A missing
  // item gives an empty string.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  if (item) ::GetWindowTextW(item, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

// The order is that of the struct's fields, planned first. Both have the same type, so swapping
// them would still compile.
SSwitchActions SSwitchActions::Product() { return {dbutil::SwitchRolesFm, dbutil::FailoverFm}; }

// The role object is dereferenced at once, so it must not be null. m_state reads the members
// initialised before it, which works because the class declares it last.
CSwitchRolesDlg::CSwitchRolesDlg(std::unique_ptr<CSwtchReserveRoles> roles, SSwitchActions actions)
    : m_roles(std::move(roles)),
      m_masterByOptions(m_roles->IsMasterByOptions()),
      m_master(Wide(m_roles->MasterAddress())),
      m_slave(Wide(m_roles->SlaveAddress())),
      m_background(::CreateSolidBrush(RGB(255, 255, 255))),
      m_state(m_roles->GetRoleState(), m_masterByOptions, m_master, m_slave,
              [](unsigned int id) { return ob_ctl::LoadUiString(id); }, std::move(actions.planned),
              std::move(actions.failover)) {}

CSwitchRolesDlg::~CSwitchRolesDlg() {
  // The worker ends by itself (its calls are only queued); wait for it before
  // the queue and the controls go.
  m_state.Join();
}

LRESULT CSwitchRolesDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  // From here on Post can wake the dialog. A call queued earlier gets no message of its own and
  // waits for the next one, which empties the whole queue.
  m_window = m_hWnd;
  CentreOnOwner(m_hWnd);
  AttachSkinnedControls();
  HWND clip = GetDlgItem(kAnimationId);
  // The clip is decoration: without the control or its resource the dialog still opens and can
  // switch.
  if (clip) {
    if (!Animate_OpenEx(clip, platform::ui::atl::ResourceInstance(), MAKEINTRESOURCEW(kSwitchClipId)))
      ob_log::Warning("the role-switch clip cannot be opened");
    ::ShowWindow(clip, SW_SHOW);
  }
  ShowTexts();
  return TRUE;
}

void CSwitchRolesDlg::AttachSkinnedControls() {
  ob_ctl::CIniLayout layout;
  layout.Load(kSwitchRolesTemplate, ob_ctl::SkinResourceModule());
  // Kept in a member because the skinned controls must last as long as the dialog, while the
  // layout is needed only to create them.
  m_controls = ob_ctl::CreateIniControls(layout, m_hWnd);
}

// The template's own caption and role label are read first, as InitialTexts builds the final ones
// from them; a second call would feed it its own results.
void CSwitchRolesDlg::ShowTexts() {
  std::wstring caption(static_cast<std::size_t>(::GetWindowTextLengthW(m_hWnd)) + 1, L'\0');
  ::GetWindowTextW(m_hWnd, caption.data(), static_cast<int>(caption.size()));
  caption.resize(caption.size() - 1);
  const auto texts = m_state.InitialTexts(caption, ItemText(m_hWnd, kRoleLabelId));
  ::SetWindowTextW(m_hWnd, texts.caption.c_str());
  SetDlgItemTextW(m_hWnd, kRoleLabelId, texts.roleLabel.c_str());
  SetDlgItemTextW(m_hWnd, kStatusId, texts.status.c_str());
  SetDlgItemTextW(m_hWnd, kMasterAddressId, texts.master.c_str());
  SetDlgItemTextW(m_hWnd, kSlaveAddressId, texts.slave.c_str());
  ::EnableWindow(GetDlgItem(IDOK), texts.okEnabled);
  // An empty text means that the button keeps the template's wording.
  if (!texts.okText.empty()) SetDlgItemTextW(m_hWnd, IDOK, texts.okText.c_str());
  if (texts.animationStopped) Animate_Stop(GetDlgItem(kAnimationId));
}

// While idle the message is passed on, so the usual cursors apply. While busy the wait cursor is
// set, and TRUE goes into DWLP_MSGRESULT because that is where a dialog procedure leaves its
// result; it stops further cursor handling.
LRESULT CSwitchRolesDlg::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (!m_state.Busy()) {
    handled = FALSE;
    return 0;
  }
  ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);
  return TRUE;
}

LRESULT CSwitchRolesDlg::OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  ::SetBkMode(dc, TRANSPARENT);
  // The brush stays owned by m_background, so one handle serves each paint of the dialog and its
  // static texts.
  return reinterpret_cast<LRESULT>(m_background.Get());
}

LRESULT CSwitchRolesDlg::OnOK(WORD, WORD, HWND, BOOL&) {
  m_state.OnOK(*this);
  return 0;
}

LRESULT CSwitchRolesDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  m_state.OnCancel(*this);
  return 0;
}

// Closing the window takes the same way as Cancel, so the state can refuse both while a switch
// runs.
LRESULT CSwitchRolesDlg::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  m_state.OnCancel(*this);
  return 0;
}

// May be called from either thread. PostMessageW does not wait for the window thread, so holding
// the lock across it cannot block. Callers capture texts by value, since theirs may be gone when
// the call runs.
void CSwitchRolesDlg::Post(std::function<void()> call) {
  std::lock_guard lock(m_lock);
  m_calls.push_back(std::move(call));
  if (m_window) ::PostMessageW(m_window, kRunViewCallsMessage, 0, 0);
}

LRESULT CSwitchRolesDlg::OnRunViewCalls(UINT, WPARAM, LPARAM, BOOL&) {
  // A box shown by a call runs a loop of its own that delivers the messages
  // posted meanwhile; the calls behind it wait for it to close.
  if (m_running) return 0;
  m_running = true;
  for (;;) {
    std::function<void()> call;
    {
      // The lock covers only taking the call out. Running it unlocked lets the call use Post
      // itself and lets the worker go on queueing while a message box is open.
      std::lock_guard lock(m_lock);
      if (m_calls.empty()) break;
      call = std::move(m_calls.front());
      m_calls.pop_front();
    }
    // An exception is logged and the next call runs; if it escaped, m_running would stay true and
    // no later call would be run.
    try {
      call();
    } catch (const std::exception& e) {
      ob_log::LogError(e, "role-switch dialog");
    }
  }
  m_running = false;
  return 0;
}

void CSwitchRolesDlg::SetStatus(const std::wstring& text) {
  Post([this, text] { SetDlgItemTextW(m_hWnd, kStatusId, text.c_str()); });
}

void CSwitchRolesDlg::EnableButtons(bool ok, bool cancel) {
  Post([this, ok, cancel] {
    // A disabled button loses the keyboard: the dialog keeps it, so Escape
    // still reaches it (and is refused while the switch runs).
    HWND focus = ::GetFocus();
    ::EnableWindow(GetDlgItem(IDOK), ok);
    ::EnableWindow(GetDlgItem(IDCANCEL), cancel);
    // With both buttons disabled the focus goes to the dialog itself, with Cancel enabled to
    // Cancel. A focus on a control that is still enabled stays put.
    if (!focus || !::IsWindowEnabled(focus)) ::SetFocus(cancel ? GetDlgItem(IDCANCEL) : m_hWnd);
  });
}

void CSwitchRolesDlg::PlayAnimation() {
  // From frame 0 to 0xFFFF, meaning the last frame, repeated without end until StopAnimation.
  Post([this] { Animate_Play(GetDlgItem(kAnimationId), 0, 0xFFFF, static_cast<UINT>(-1)); });
}

void CSwitchRolesDlg::StopAnimation(bool rewind) {
  Post([this, rewind] {
    HWND clip = GetDlgItem(kAnimationId);
    Animate_Stop(clip);
    if (rewind) Animate_Seek(clip, 0);
  });
}

// Runs the box directly because the caller needs the answer as a return value; a queued call could
// not give one.
int CSwitchRolesDlg::Ask(const std::wstring& text) {
  return ob_ctl::ShowWzdMessage(m_hWnd, text, ob_ctl::LoadAppTitle(), MB_YESNO | MB_ICONQUESTION);
}

void CSwitchRolesDlg::Inform(const std::wstring& text) {
  Post([this, text] { ob_ctl::ShowWzdMessage(m_hWnd, text, ob_ctl::LoadAppTitle(), MB_OK); });
}

void CSwitchRolesDlg::Warn(const std::wstring& text) {
  Post([this, text] { ob_ctl::ShowWzdMessage(m_hWnd, text, ob_ctl::LoadAppTitle(), MB_ICONWARNING); });
}

void CSwitchRolesDlg::ShowError(const std::exception& error) {
  // The exception lives on the worker's stack: its text goes, not the object.
  const std::wstring text = ob_str::ToWide(ob::GetExceptionText(error), CP_UTF8);
  Post([this, text] { ob_ctl::ShowWzdMessage(m_hWnd, text, ob_ctl::LoadAppTitle(), MB_ICONERROR); });
}

// Queued like the rest, so the dialog closes only after the boxes and texts queued before it have
// been shown.
void CSwitchRolesDlg::End(int result) {
  Post([this, result] { EndDialog(result); });
}

INT_PTR ShowSwitchRoles(HWND parent) {
  // Reading the roles connects to the database: on a thread of its own, while
  // this window thread goes on handling its messages.
  std::unique_ptr<CSwtchReserveRoles> roles;
  ob_wzd::RunOffWindowThread([&roles] { roles = std::make_unique<CSwtchReserveRoles>(); });
  CSwitchRolesDlg dialog(std::move(roles), SSwitchActions::Product());
  // DoModal returns when the dialog closes; the dialog's destructor then joins the worker before
  // this function returns.
  return dialog.DoModal(parent);
}

namespace {

// The roles of the local database's reservation, or none (the reason logged).
std::unique_ptr<CSwtchReserveRoles> LocalRoles() {
  // A computer without a local database is an ordinary case, logged as information. A database
  // that answers but whose roles cannot be read is logged as an error; both give null.
  if (!dbutil::IsLocalDbReachable()) {
    ob_log::Info("No local database: no reservation to check.");
    return nullptr;
  }
  try {
    return std::make_unique<CSwtchReserveRoles>();
  } catch (const std::exception& e) {
    ob_log::LogError(e, "server roles");
    return nullptr;
  }
}

}  // namespace

bool NeedsRoleSwitch() {
  const auto roles = LocalRoles();
  return roles && roles->NeedsSwitch();
}

// The role object that was checked is the one the dialog gets, so it shows the same roles the
// decision was made on.
INT_PTR ShowSwitchRolesIfNeeded(HWND parent) {
  auto roles = LocalRoles();
  if (!roles || !roles->NeedsSwitch()) return 0;
  CSwitchRolesDlg dialog(std::move(roles), SSwitchActions::Product());
  return dialog.DoModal(parent);
}

void RegisterSwitchRolesDialog(ob_console::CDialogHost& host) {
  host.RegisterDialog(L"SwitchRoles", [](HWND parent) -> INT_PTR {
    // Failures end here: the user sees the error, and the host gets IDCANCEL, the same as for a
    // dialog closed without a switch.
    try {
      return ShowSwitchRoles(parent);
    } catch (const std::exception& e) {
      // No local database to read the roles from: said, and nothing switched.
      ob_log::LogError(e, "server roles");
      console::ReportPageError(parent, e);
      return IDCANCEL;
    }
  });
}

}  // namespace admin_roles
