/*
 * Runs a modal prompt for one server's credentials. Ask blocks in DoModal while the init handler
 * fills the controls, the change handler keeps OK disabled as long as the user edit is empty, and
 * the closing handler stores the result that Ask then returns. The driver choice is kept in a
 * member on each click, so it can still be read once the window is gone.
 */
#include "host-creds-dlg.h"

#include <vector>

#include "console-pages/rule-templates.h"

namespace kelvo_deploy {

std::optional<rarod::creds_t> CHostCredsDlg::Ask(HWND parent) {
  m_result.reset();
  if (DoModal(parent) != IDOK) return std::nullopt;
  return m_result;
}

LRESULT CHostCredsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow();  // over the window that owns it (the console's frame)
  std::wstring format = console::LoadUiText(m_resources, m_heading);
  if (format.empty()) format = L"%s";
  const auto at = format.find(L"%s");
  std::wstring title = format;
  // Only the first placeholder is replaced, as plain text: "Deploy to %s" with solo.lab gives
  // "Deploy to solo.lab". A heading without one is shown unchanged.
  if (at != std::wstring::npos) title.replace(at, 2, m_host);
  ::SetWindowTextW(m_hWnd, title.c_str());
  ::SetWindowTextW(::GetDlgItem(m_hWnd, 1361), m_host.c_str());
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), FALSE);
  HWND driver = ::GetDlgItem(m_hWnd, 1360);
  if (m_driver) {
    std::wstring label = console::LoadUiText(m_resources, 1415);
    if (!label.empty()) ::SetWindowTextW(driver, label.c_str());
    ::SendMessageW(driver, BM_SETCHECK, *m_driver ? BST_CHECKED : BST_UNCHECKED, 0);
    ::EnableWindow(driver, !m_driverFixed);
  }
  ::ShowWindow(driver, m_driver ? SW_SHOW : SW_HIDE);
  ::SetFocus(::GetDlgItem(m_hWnd, 1362));
  // FALSE because the focus was set by hand; TRUE would let the dialog manager move it to its
  // default control.
  return FALSE;
}

LRESULT CHostCredsDlg::OnChanged(WORD, WORD, HWND, BOOL&) {
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), ::GetWindowTextLengthW(::GetDlgItem(m_hWnd, 1362)) > 0);
  return 0;
}

LRESULT CHostCredsDlg::OnDriverClicked(WORD, WORD, HWND, BOOL&) {
  if (m_driver && !m_driverFixed)
    m_driver = ::SendMessageW(::GetDlgItem(m_hWnd, 1360), BM_GETCHECK, 0, 0) == BST_CHECKED;
  return 0;
}

LRESULT CHostCredsDlg::OnClose(WORD, WORD id, HWND, BOOL&) {
  HWND passwordEdit = ::GetDlgItem(m_hWnd, 1363);
  if (id == IDOK) {
    // The count of 255 passed below includes the terminator, so at most 254 characters of each
    // edit are read.
    std::vector<wchar_t> user(256), password(256);
    ::GetWindowTextW(::GetDlgItem(m_hWnd, 1362), user.data(), 255);
    ::GetWindowTextW(passwordEdit, password.data(), 255);
    m_result = rarod::creds_t(m_host, user.data(), rarod::Password(password.data()));
    std::fill(password.begin(), password.end(), L'\0');
  }
  // The edit's text is overwritten before it is emptied.
  const int length = ::GetWindowTextLengthW(passwordEdit);
  ::SetWindowTextW(passwordEdit, std::wstring(static_cast<std::size_t>(length), L'*').c_str());
  ::SetWindowTextW(passwordEdit, L"");
  ::EndDialog(m_hWnd, id);
  return 0;
}

}  // namespace kelvo_deploy
