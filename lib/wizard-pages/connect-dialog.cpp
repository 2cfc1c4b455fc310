/*
 * Collects a server, a user and a password in a modal dialog, or takes the Windows session in
 * place of the password. DoModal passes the object to Proc as the creation parameter; Proc keeps
 * it in the window's DWLP_USER slot and routes commands to the members. Edits and the session box
 * decide whether OK is enabled. OK copies the fields into the members, which the caller reads
 * after DoModal returns; Cancel leaves them as they were. Both buttons overwrite the password box
 * before the dialog ends.
 */
#include "wizard-pages/connect-dialog.h"

#include <cstdlib>
#include <random>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "controls/wizard.h"
#include "platform/security/accounts.h"
#include "wizard-pages/skin-wizard-page.h"

namespace ob_wzd {

namespace {

// The buffer has one character more than the text because the API writes a terminator: "corp"
// needs 5, and the resize then cuts it back to 4. A missing control has length 0 and gives an
// empty string.
std::wstring ItemText(HWND window, int id) {
  const int length = ::GetWindowTextLengthW(::GetDlgItem(window, id));
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::GetDlgItemTextW(window, id, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

CConnectDlg::CConnectDlg(ConnectDlgOptions options)
    : m_options(std::move(options)), m_server(m_options.server), m_user(m_options.user) {}

std::wstring CConnectDlg::ReadDnsDomain() {
  try {
    CRegistryKey key(L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\", HKEY_LOCAL_MACHINE,
                     KEY_QUERY_VALUE, false);
    std::wstring domain;
    key.GetValue(std::wstring(L"Domain"), domain);
    return domain;
  } catch (const std::exception&) {
    // A read that throws counts as no domain, so OnInit hides the session box and the dialog still
    // opens.
    return {};
  }
}

INT_PTR CConnectDlg::DoModal(HWND parent) {
  // The result is the value OnClose gives to EndDialog, the id of the button.
  return ::DialogBoxParamW(nullptr, MAKEINTRESOURCEW(m_options.templateId), parent, &CConnectDlg::Proc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CConnectDlg::Proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CConnectDlg*>(lp);
    ::SetWindowLongPtrW(window, DWLP_USER, lp);
    // Set before OnInit, which reaches every control through m_window.
    self->m_window = window;
    self->OnInit();
    return FALSE;  // the focus is set
  }
  auto* self = reinterpret_cast<CConnectDlg*>(::GetWindowLongPtrW(window, DWLP_USER));
  // Messages that arrive before WM_INITDIALOG find no object in the slot and are left to the
  // default handling.
  if (self == nullptr || message != WM_COMMAND) return FALSE;
  const int id = LOWORD(wp);
  const int code = HIWORD(wp);
  // EN_CHANGE also comes when the program itself sets a text, so OK is judged again then too.
  if (code == EN_CHANGE && (id == kIdServer || id == kIdUser || id == kIdPassword)) {
    self->UpdateOkButton();
    return TRUE;
  }
  if (code == BN_CLICKED && id == kIdUseSession) {
    self->OnUseSessionClicked();
    return TRUE;
  }
  // Enter and Esc arrive here as well, since the dialog manager turns them into IDOK and IDCANCEL.
  if (id == IDOK || id == IDCANCEL) {
    self->OnClose(id);
    return TRUE;
  }
  return FALSE;
}

void CConnectDlg::OnInit() {
  m_ini.Attach(m_window, static_cast<int>(m_options.templateId));
  // A caption id wins over a caption text; with neither, the string stays empty and the template's
  // own caption is kept.
  std::wstring caption;
  if (m_options.captionId != 0) {
    caption = ob_ctl::LoadUiString(m_options.captionId);
  } else if (!m_options.captionText.empty()) {
    caption = ob_ctl::LoadUiString(kStrConnectCaption);
    const auto at = caption.find(L"%s");
    // Plain replacement of the two characters "%s", so a percent sign inside captionText is not
    // read as a format.
    if (at != std::wstring::npos) caption.replace(at, 2, m_options.captionText);
  }
  if (!caption.empty()) ::SetWindowTextW(m_window, caption.c_str());
  if (!m_server.empty()) ::SetDlgItemTextW(m_window, kIdServer, m_server.c_str());
  if (!m_user.empty()) ::SetDlgItemTextW(m_window, kIdUser, m_user.c_str());
  HWND serverEdit = ::GetDlgItem(m_window, kIdServer);
  HWND serverText = ::GetDlgItem(m_window, kIdServerText);
  if (m_options.serverFixed) {
    ::ShowWindow(serverEdit, SW_HIDE);
    ::EnableWindow(serverEdit, FALSE);
    ::SetWindowTextW(serverText, m_server.c_str());
    ::ShowWindow(serverText, SW_SHOW);
  } else {
    ::ShowWindow(serverText, SW_HIDE);
    ::EnableWindow(serverText, FALSE);
  }
  // The first field without a value gets the focus: the server, then the user, and the password
  // when both are given.
  const int focus = m_server.empty() ? kIdServer : !m_user.empty() ? kIdPassword : kIdUser;
  ::SetFocus(::GetDlgItem(m_window, focus));
  // Over the owner.
  RECT me{}, area{};
  ::GetWindowRect(m_window, &me);
  // Centred over a visible owner, otherwise in the work area. An owner from 100 to 900 and a
  // dialog 300 wide give a left edge of 100 + (800 - 300) / 2 = 350.
  HWND owner = ::GetWindow(m_window, GW_OWNER);
  if (owner && ::IsWindowVisible(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  ::SetWindowPos(m_window, nullptr, area.left + ((area.right - area.left) - (me.right - me.left)) / 2,
                 area.top + ((area.bottom - area.top) - (me.bottom - me.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Template 1003 has no such box, hence the null test. The registry is read only when the session
  // is allowed.
  HWND session = ::GetDlgItem(m_window, kIdUseSession);
  if (session) ::ShowWindow(session, m_options.sessionAllowed && !ReadDnsDomain().empty() ? SW_SHOW : SW_HIDE);
  UpdateOkButton();
  // Runs last, so the hook sees the finished dialog and may already drive it.
  if (m_options.onInit) m_options.onInit(m_window);
}

// Only lengths are tested, so a server name of blanks enables OK; Exchange refuses it later. With
// a fixed server and the user "alice", an empty password keeps OK disabled unless passwordOptional
// is set.
void CConnectDlg::UpdateOkButton() {
  const auto filled = [&](int id) { return ::GetWindowTextLengthW(::GetDlgItem(m_window, id)) > 0; };
  const bool serverGiven = m_options.serverFixed ? !m_server.empty() : filled(kIdServer);
  const bool ok = serverGiven && filled(kIdUser) && (m_options.passwordOptional || filled(kIdPassword));
  ::EnableWindow(::GetDlgItem(m_window, IDOK), ok);
}

void CConnectDlg::OnUseSessionClicked() {
  try {
    const bool checked = ::IsDlgButtonChecked(m_window, kIdUseSession) == BST_CHECKED;
    // A fixed server's box was disabled by OnInit and must not be enabled when the session box is
    // cleared.
    if (!m_options.serverFixed) ::EnableWindow(::GetDlgItem(m_window, kIdServer), !checked);
    ::EnableWindow(::GetDlgItem(m_window, kIdPassword), !checked);
    // The noise goes in before the box is emptied, because setting an empty text need not erase
    // the old characters.
    Scramble(kIdPassword);
    ::SetDlgItemTextW(m_window, kIdPassword, L"");
    // Setting the texts raises EN_CHANGE, and UpdateOkButton may disable OK for the missing
    // password. That is why this branch enables OK as its last step.
    if (checked) {
      wchar_t name[257] = {};
      DWORD size = 257;
      if (!::GetUserNameW(name, &size)) {
        // The location names the dialog's template; its first letter is a Cyrillic Te,
        // as the logs and error texts have always carried it.
        const std::string function = "\u0422ConnectDlg<" + std::to_string(m_options.templateId) +
                                     ">::OnUseWindowsSessionCredsClicked";
        ob::ThrowCode(GetLastError(), ob::FormatWhere("ConnectDlg", "211", function.c_str()));
      }
      ::SetDlgItemTextW(m_window, kIdUser, name);
      ::EnableWindow(::GetDlgItem(m_window, kIdUser), FALSE);
      ::EnableWindow(::GetDlgItem(m_window, IDOK), TRUE);
    } else {
      ::EnableWindow(::GetDlgItem(m_window, kIdUser), TRUE);
      ::SetDlgItemTextW(m_window, kIdUser, L"");
      UpdateOkButton();
    }
  } catch (const std::exception& e) {
    // Handled here so that no exception travels through the system's message dispatch, which
    // called Proc.
    ob_log::ErrorFormat("CConnectDlg::OnUseWindowsSessionCredsClicked, error: %s",
                        std::string(ob::GetExceptionText(e)));
    ShowWizardMessage(m_window, FromUtf8(ob::GetExceptionText(e)), MB_ICONERROR);
  }
}

// Replaces the text with random characters, one more than it holds, so that the old terminator is
// covered too. Each call thus lengthens the text by one: 13 characters become 14, then 15.
void CConnectDlg::Scramble(int id) {
  static thread_local std::minstd_rand random{std::random_device{}()};
  const int length = ::GetWindowTextLengthW(::GetDlgItem(m_window, id));
  std::wstring noise(static_cast<std::size_t>(length) + 1, L'\0');
  // The values run from 1 to 32767. A zero would end the text early and leave the rest uncovered.
  for (auto& c : noise) c = static_cast<wchar_t>(1 + random() % 32767);
  ::SetDlgItemTextW(m_window, id, noise.c_str());
}

// Does not read the password; OnClose does that once this has succeeded.
bool CConnectDlg::Exchange() {
  if (!m_options.serverFixed) {
    if (::GetDlgItem(m_window, kIdServer) == nullptr) {
      OnDataExchangeError(kIdServer, true);
      return false;
    }
    const std::wstring server = ItemText(m_window, kIdServer);
    if (server.find_first_not_of(L" \t") == std::wstring::npos) {
      OnEmptyNameError(kIdServer, true);
      return false;
    }
    // Stored only after the test, so a refused name leaves the earlier server in place.
    m_server = server;
  }
  if (::GetDlgItem(m_window, kIdUser) == nullptr) {
    OnDataExchangeError(kIdUser, true);
    return false;
  }
  m_user = ItemText(m_window, kIdUser);
  HWND session = ::GetDlgItem(m_window, kIdUseSession);
  m_useSession = session != nullptr && ::IsDlgButtonChecked(m_window, kIdUseSession) == BST_CHECKED;
  return true;
}

void CConnectDlg::OnClose(int id) {
  if (id == IDOK) {
    // A refused field leaves the dialog open with the typed password still in its box.
    if (!Exchange()) return;
    // The password goes straight into the wiping string.
    const int length = ::GetWindowTextLengthW(::GetDlgItem(m_window, kIdPassword));
    ob_str::shredded_wstring password(static_cast<std::size_t>(length) + 1, L'\0');
    ::GetDlgItemTextW(m_window, kIdPassword, password.data(), length + 1);
    // Drops the place kept for the terminator.
    password.resize(static_cast<std::size_t>(length));
    m_password = std::move(password);
    // Depends on Exchange having just set m_useSession.
    if (UseWindowsSession()) m_password.clear();
    ::CharUpperW(m_server.data());
  }
  // Must follow the reading of the password above and precede EndDialog, while the edit box still
  // exists.
  Scramble(kIdPassword);
  Scramble(kIdPassword);
  ::EndDialog(m_window, id);
}

}  // namespace ob_wzd
