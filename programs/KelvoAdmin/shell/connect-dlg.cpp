/*
 * Collects a host, user and password in two modal dialogs and hands them to the caller through
 * members that are read after DoModal returns. Both dialogs attach m_calls and the skinned layout
 * while initialising, recompute the OK button on edit changes, and copy the controls into members
 * in OnCloseCmd before the password edit is wiped. An optional connect or connection test then
 * runs from copies of those members on the worker, and its answer comes back to the dialog, which
 * ends itself or stays open. The credentials prompt at the end wraps the second dialog and writes
 * to its caller's record only after OK.
 */
#include "connect-dlg.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "platform/ui/dialog/dialogs.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "controls/ini-controls.h"
#include "controls/skin-button.h"
#include "error-reporter.h"
#include "platform/credentials/wiping.h"
#include "platform/security/accounts.h"
#include "shell-util.h"
#include "ui-console/settings-store.h"

namespace admin {

std::wstring GetPortFromUrl(const std::wstring& url, const std::wstring& defaultPort) {
  std::wstring rest = url;
  const auto scheme = rest.find(L"://");
  if (scheme != std::wstring::npos) rest = rest.substr(scheme + 3);
  const auto colon = rest.rfind(L':');
  if (colon == std::wstring::npos) return defaultPort;
  std::wstring port = rest.substr(colon + 1);
  const auto slash = port.find(L'/');
  if (slash != std::wstring::npos) port.erase(slash);
  return port;
}

// A control that does not exist reads as an empty secret.
ob_str::shredded_wstring ReadSecret(HWND dialog, int id) {
  HWND edit = ::GetDlgItem(dialog, id);
  const int length = edit ? ::GetWindowTextLengthW(edit) : 0;
  // The zero-filled buffer has one place more than the text, so it is terminated even when nothing
  // is read into it, and the string built from the pointer below stops in time.
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  if (edit) ::GetWindowTextW(edit, buffer.data(), length + 1);
  ob_str::shredded_wstring secret(buffer.data());
  platform::WipeMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
  return secret;
}

void WipeDlgItem(HWND dialog, int id) {
  HWND edit = ::GetDlgItem(dialog, id);
  if (edit == nullptr) return;
  // The text is first replaced by as many zero digits (the control reuses its
  // buffer, or frees it through its wiping allocator), so nothing of the old
  // text stays in the control's memory once it is emptied.
  const int length = ::GetWindowTextLengthW(edit);
  // The fill is one character longer than the text, so an 8-character password is covered by 9
  // zeros, and an empty edit still receives one.
  const std::wstring fill(static_cast<std::size_t>(length) + 1, L'0');
  ::SetWindowTextW(edit, fill.c_str());
  ::SetWindowTextW(edit, L"");
}

CConnectDlgBase::~CConnectDlgBase() = default;

// The brush is made before the layout is loaded, so CtlColor has one to return even when loading
// fails. A failed load is only logged, and the dialog goes on without skinned controls.
void CConnectDlgBase::AttachLayout(HWND dialog, int layoutId) {
  m_brush.Reset(::CreateSolidBrush(RGB(255, 255, 255)));
  ob_ctl::CIniLayout layout;
  try {
    layout.Load(layoutId, ob_ctl::SkinResourceModule());
  } catch (const std::exception& e) {
    ob_log::LogError(e, "connection dialog layout");
    return;
  }
  m_controls = ob_ctl::CreateIniControls(layout, dialog);
}

// For the colour messages a dialog procedure returns the brush itself as its result. m_brush keeps
// ownership, so the handle stays valid for as long as the dialog object paints with it.
// Transparent text mode lets the white show behind the labels.
LRESULT CConnectDlgBase::CtlColor(WPARAM wParam) {
  ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_brush.Get());
}

namespace {

// The string is made one longer for the terminator that GetWindowTextW writes, then cut back so
// that the terminator does not count as text. A missing control gives an empty string.
std::wstring Text(HWND dialog, int id) {
  HWND item = ::GetDlgItem(dialog, id);
  const int length = item ? ::GetWindowTextLengthW(item) : 0;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  if (item) ::GetWindowTextW(item, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

std::wstring Trimmed(std::wstring text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  const auto last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Visibility and enabling change together, so a hidden control cannot be reached by keyboard, and
// a shown one is enabled whatever its state was before.
void Show(HWND dialog, int id, bool show) {
  if (HWND item = ::GetDlgItem(dialog, id)) {
    ::ShowWindow(item, show ? SW_SHOW : SW_HIDE);
    ::EnableWindow(item, show ? TRUE : FALSE);
  }
}

void Enable(HWND dialog, int id, bool enable) {
  if (HWND item = ::GetDlgItem(dialog, id)) ::EnableWindow(item, enable ? TRUE : FALSE);
}

// With an owner from x = 100 to 900 and a dialog 300 wide, the left edge becomes 100 + (800 - 300)
// / 2 = 350. Without an owner the dialog is centred in the desktop's work area.
void CenterOnParent(HWND dialog) {
  HWND parent = ::GetWindow(dialog, GW_OWNER);
  RECT area{}, own{};
  if (parent != nullptr) ::GetWindowRect(parent, &area);
  else ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  ::GetWindowRect(dialog, &own);
  const int w = own.right - own.left, h = own.bottom - own.top;
  ::SetWindowPos(dialog, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// ---- TConnectDlg ----

TConnectDlg::TConnectDlg(std::wstring captionArg, std::wstring host, std::wstring user, bool hostFixed,
                         bool passwordOptional, int captionId)
    : m_hostFixed(hostFixed), m_captionArg(std::move(captionArg)), m_captionId(captionId), m_host(std::move(host)),
      m_user(std::move(user)), m_passwordOptional(passwordOptional) {}

// The result is FALSE because the handler sets the focus itself; TRUE would let the dialog manager
// move it to the default control.
LRESULT TConnectDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Attach(m_hWnd);
  m_connectError = nullptr;
  AttachLayout(m_hWnd, IDD);
  std::wstring caption;
  // A caption id wins over the caption argument. With neither, the template's own title stays.
  if (m_captionId != 0) caption = ob_res::LoadString(static_cast<UINT>(m_captionId));
  else if (!m_captionArg.empty()) caption = ob_str::FormatW(ob_res::LoadString(148), m_captionArg);
  if (!caption.empty()) ::SetWindowTextW(m_hWnd, caption.c_str());
  if (!m_host.empty()) ::SetDlgItemTextW(m_hWnd, kHostEdit, m_host.c_str());
  if (!m_user.empty()) ::SetDlgItemTextW(m_hWnd, kUserEdit, m_user.c_str());
  Show(m_hWnd, kHostEdit, !m_hostFixed);
  Show(m_hWnd, kHostLabel, m_hostFixed);
  if (m_hostFixed) ::SetDlgItemTextW(m_hWnd, kHostLabel, m_host.c_str());
  // The focus goes to the first field still to be filled: the host if it is empty and editable,
  // then the user, else the password. A fixed host with a known user starts in the password edit.
  const int focus = m_host.empty() && !m_hostFixed ? kHostEdit : m_user.empty() ? kUserEdit : kPasswordEdit;
  CenterOnParent(m_hWnd);
  // A failed domain lookup counts as no domain, so it hides the check box and does not stop the
  // dialog from opening.
  bool domain = false;
  try {
    domain = !ob_console::CCfgImpl::Instance().GetComputerDomain().empty();
  } catch (const std::exception&) {
  }
  ::ShowWindow(::GetDlgItem(m_hWnd, kOptionCheck), domain ? SW_SHOW : SW_HIDE);
  if (!changePassword) Show(m_hWnd, kChangePasswordButton, false);
  UpdateOkButton();
  ::SetFocus(::GetDlgItem(m_hWnd, focus));
  return FALSE;
}

// The logon session alone is enough for OK; otherwise host, user and, unless optional, a password
// are needed. While a connect is out OK stays disabled whatever the fields hold.
void TConnectDlg::UpdateOkButton() {
  const bool passwordOk = m_passwordOptional || ::GetWindowTextLengthW(::GetDlgItem(m_hWnd, kPasswordEdit)) > 0;
  const std::wstring user = Text(m_hWnd, kUserEdit);
  const bool hostOk = m_hostFixed || !Text(m_hWnd, kHostEdit).empty();
  const bool fieldsOk = hostOk && !user.empty();
  const bool session = ::IsDlgButtonChecked(m_hWnd, kOptionCheck) == BST_CHECKED;
  Enable(m_hWnd, IDOK, !m_calls.Busy() && (session || (fieldsOk && passwordOk)));
  // The password change is offered only for a user name without a backslash: "anna" enables the
  // button once the other fields are filled, "CORP\anna" does not.
  if (!noPasswordChange && changePassword)
    Enable(m_hWnd, kChangePasswordButton, fieldsOk && passwordOk && user.find(L'\\') == std::wstring::npos);
}

LRESULT TConnectDlg::OnUseWindowsSessionClicked(WORD, WORD, HWND, BOOL&) {
  try {
    const bool checked = ::IsDlgButtonChecked(m_hWnd, kOptionCheck) == BST_CHECKED;
    if (!m_hostFixed) Enable(m_hWnd, kHostEdit, !checked);
    Enable(m_hWnd, kPasswordEdit, !checked);
    // The typed password is dropped on switching in either direction, so it has to be typed again
    // after the box is cleared.
    WipeDlgItem(m_hWnd, kPasswordEdit);
    if (checked) {
      wchar_t name[257] = {};
      DWORD size = 257;
      if (!::GetUserNameW(name, &size))
        ob::ThrowCode(::GetLastError(), OB_WHERE);
      ::SetDlgItemTextW(m_hWnd, kUserEdit, name);
      Enable(m_hWnd, kUserEdit, false);
      Enable(m_hWnd, IDOK, !m_calls.Busy());
    } else {
      // The account name filled in for the session is removed again, and with the user empty
      // UpdateOkButton leaves OK disabled until a name is typed.
      Enable(m_hWnd, kUserEdit, true);
      ::SetDlgItemTextW(m_hWnd, kUserEdit, L"");
      UpdateOkButton();
    }
  } catch (const std::exception& e) {
    CErrorReporter::Instance()->ShowGenericError(m_hWnd, e, true, MB_ICONERROR);
  }
  return 0;
}

// Serves both OK and Cancel; the typed values are stored only for OK. A fixed host keeps the
// constructor's value but is upper-cased like a typed one.
LRESULT TConnectDlg::OnCloseCmd(WORD, WORD id, HWND, BOOL&) {
  if (id == IDOK) {
    if (m_calls.Busy()) return 0;  // the connect is out
    if (!m_hostFixed) m_host = Text(m_hWnd, kHostEdit);
    m_user = Text(m_hWnd, kUserEdit);
    m_useWindowsSession = ::IsDlgButtonChecked(m_hWnd, kOptionCheck) == BST_CHECKED;
    // This must come before the wipe below, which leaves nothing in the edit to read.
    m_password = ReadSecret(m_hWnd, kPasswordEdit);
    m_host = Upper(m_host);
  }
  WipeDlgItem(m_hWnd, kPasswordEdit);
  WipeDlgItem(m_hWnd, kPasswordEdit);
  if (id == IDOK && connectOnOk) {
    // The dialog stays up while the connect is out; it ends with its answer.
    m_calls.Run(
        [connect = connectOnOk, user = m_user, password = m_password, session = UseWindowsSession()] {
          connect(user, password, session);
        },
        [this](const console::CCallAnswer<void>& answer) {
          // The dialog ends with IDOK even when the connect failed, so the caller has to look at
          // ConnectError before taking the login as done.
          m_connectError = answer.m_error;
          EndDialog(IDOK);
        },
        true);
    Enable(m_hWnd, IDOK, false);
    return 0;
  }
  EndDialog(id);
  return 0;
}

LRESULT TConnectDlg::OnChangePasswordClicked(WORD, WORD, HWND, BOOL&) {
  if (!changePassword) return 0;
  const std::wstring host = m_hostFixed ? m_host : Text(m_hWnd, kHostEdit);
  const std::wstring user = Text(m_hWnd, kUserEdit);
  // The button is disabled while the callback runs, so a second click cannot open another password
  // change on top of it.
  Enable(m_hWnd, kChangePasswordButton, false);
  changePassword(::GetActiveWindow(), host, user);
  Enable(m_hWnd, kChangePasswordButton, true);
  ::SetFocus(::GetDlgItem(m_hWnd, kPasswordEdit));
  WipeDlgItem(m_hWnd, kPasswordEdit);
  return 0;
}

// ---- TVcConnectDlg ----

TVcConnectDlg::TVcConnectDlg(std::wstring captionArg, std::wstring host, std::wstring user, bool testOnOk,
                             int optionLabelId)
    : m_captionArg(std::move(captionArg)), m_host(std::move(host)), m_user(std::move(user)), m_testOnOk(testOnOk),
      m_optionLabelId(optionLabelId) {
  testConnection = [](const rarod::creds_t& creds, rarod::vcenter_t* vcenter) {
    return cmidTestVcConnection(creds, vcenter);
  };
}

LRESULT TVcConnectDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Attach(m_hWnd);
  // Reset here so that the same object can be shown again after an earlier run has ended.
  m_ended = false;
  AttachLayout(m_hWnd, IDD);
  ::SetDlgItemTextW(m_hWnd, kOptionCheck, ob_res::LoadString(static_cast<UINT>(m_optionLabelId)).c_str());
  ::CheckDlgButton(m_hWnd, kOptionCheck, m_optionChecked ? BST_CHECKED : BST_UNCHECKED);
  ::ShowWindow(::GetDlgItem(m_hWnd, kOptionCheck), SW_SHOW);
  const std::wstring arg = m_captionArg.empty() ? ob_res::LoadString(581) : m_captionArg;
  ::SetWindowTextW(m_hWnd, ob_str::FormatW(ob_res::LoadString(148), arg).c_str());
  ::SetDlgItemTextW(m_hWnd, kHostEdit, m_host.c_str());
  ::SetDlgItemTextW(m_hWnd, kUserEdit, m_user.c_str());
  Show(m_hWnd, kHostLabel, false);
  const int focus = !m_host.empty() ? (m_user.empty() ? kUserEdit : kPasswordEdit) : kHostEdit;
  CenterOnParent(m_hWnd);
  Show(m_hWnd, kChangePasswordButton, false);
  UpdateOkButton();
  ::SetFocus(::GetDlgItem(m_hWnd, focus));
  return FALSE;
}

// The password takes no part in this check, so OK is available without one. A host or user made
// only of blanks counts as missing.
void TVcConnectDlg::UpdateOkButton() {
  Enable(m_hWnd, IDOK, !Trimmed(Text(m_hWnd, kHostEdit)).empty() && !Trimmed(Text(m_hWnd, kUserEdit)).empty());
}

LRESULT TVcConnectDlg::OnOptionClicked(WORD, WORD, HWND, BOOL&) {
  m_optionChecked = ::IsDlgButtonChecked(m_hWnd, kOptionCheck) == BST_CHECKED;
  return 0;
}

// The worker gets copies of the test function and credentials and returns its result by value, so
// it does not touch the dialog's members; these change only in the answer handler.
void TVcConnectDlg::TestConnection() {
  m_tested = false;
  ob_log::InfoFormat("Testing connection to '%1%'. User: '%2%'", m_host, m_user);
  struct SReached {
    rarod::target_type_t type = rarod::TARGET_CUSTOM;
    rarod::vcenter_t vcenter;
  };
  m_calls.Run(
      [test = testConnection, creds = rarod::creds_t(m_host, m_user, rarod::Password(m_password))] {
        SReached reached;
        reached.type = test(creds, &reached.vcenter);
        return reached;
      },
      [this](const console::CCallAnswer<SReached>& answer) {
        try {
          const SReached& reached = answer.Get();
          m_targetType = reached.type;
          // A name reported by the server replaces the typed one but keeps the typed port:
          // "VC01:8443" with the answer "vc01.lab" becomes "vc01.lab:8443". The empty default lets
          // an empty result mean that no port was typed.
          if (!reached.vcenter.text_a.empty()) {
            const std::wstring port = GetPortFromUrl(m_host, L"");
            m_host = port.empty() ? reached.vcenter.text_a : reached.vcenter.text_a + L":" + port;
          }
          m_tested = true;
          ob_log::Info(ob_res::LoadStringUtf8(205));
          Finish(IDOK);
          return;
        } catch (const std::exception& e) {
          CErrorReporter::Instance()->ShowError(m_hWnd, e, 177, true, MB_ICONERROR);
        }
        // Reached only after a failure. Yes accepts the credentials with m_tested still false; any
        // other answer leaves the dialog open with the password still in its edit, ready for
        // correction.
        if (ShowConsoleMessageShort(m_hWnd, ob_res::LoadString(382), LoadAppTitle(), MB_YESNO | MB_ICONQUESTION) ==
            IDYES)
          Finish(IDOK);
      },
      true);
}

// A finished test and a Cancel that waited for it can both arrive here. The first call decides the
// dialog's result, and m_ended turns the later one into a no-op.
void TVcConnectDlg::Finish(int id) {
  if (m_ended) return;
  m_ended = true;
  WipeDlgItem(m_hWnd, kPasswordEdit);
  WipeDlgItem(m_hWnd, kPasswordEdit);
  EndDialog(id);
}

LRESULT TVcConnectDlg::OnCloseCmd(WORD, WORD id, HWND, BOOL&) {
  if (id != IDOK) {
    // A test on its way is answered first.
    m_calls.WhenIdle([this, id] { Finish(id); });
    return 0;
  }
  if (m_calls.Busy() || m_ended) return 0;
  m_host = Upper(Text(m_hWnd, kHostEdit));
  m_user = Text(m_hWnd, kUserEdit);
  m_optionChecked = ::IsDlgButtonChecked(m_hWnd, kOptionCheck) == BST_CHECKED;
  // The edit is not wiped here but in Finish, so a failed test does not force the user to type the
  // password again.
  m_password = ReadSecret(m_hWnd, kPasswordEdit);
  if (m_testOnOk) {
    TestConnection();
    return 0;
  }
  Finish(IDOK);
  return 0;
}

// ---- the stored credentials' prompt ----

}  // namespace admin

#include "vc-credentials.h"

namespace admin {

// On Cancel both arguments stay untouched. On OK the host may differ from the typed one, because
// the connection test can replace it. savePassword is output only: its incoming value does not
// preset the check box.
bool CVcCredsDialogPrompt::Prompt(rarod::creds_t& creds, bool& savePassword) {
  TVcConnectDlg dialog(m_text, creds.host, creds.user, true, 539);
  if (dialog.DoModal(m_parent) != IDOK) return false;
  creds.host = dialog.GetHost();
  creds.user = dialog.GetUser();
  creds.password = rarod::Password(dialog.GetPassword());
  savePassword = dialog.IsOptionChecked();
  return true;
}

}  // namespace admin
