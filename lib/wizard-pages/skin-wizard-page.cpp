#include "wizard-pages/skin-wizard-page.h"

#include "controls/text-utils.h"

namespace ob_wzd {

int ShowWizardMessage(HWND owner, const std::wstring& text, UINT type) {
  return ob_ctl::ShowWzdMessage(owner, text, ob_ctl::LoadUiString(kStrCaption), type);
}

bool CSkinWizardPage::OnQueryCancel() {
  if (ShowWizardMessage(m_hWnd, ob_ctl::LoadUiString(kStrQueryCancel), MB_YESNO | MB_ICONINFORMATION) != IDYES) {
    return false;
  }
  ::PostQuitMessage(0);
  return true;
}

bool CSkinWizardPage::ExchangeUnsigned(int id, std::uint32_t& value, std::uint32_t minimum, std::uint32_t maximum,
                                       bool save) {
  if (!save) {
    ::SetDlgItemInt(m_hWnd, id, value, FALSE);
    return true;
  }
  BOOL read = FALSE;
  const UINT number = ::GetDlgItemInt(m_hWnd, id, &read, FALSE);
  if (!read) {
    ReportField(id, ob_ctl::LoadUiString(kStrBadNumber));
    return false;
  }
  if (number < minimum || number > maximum) {
    const std::wstring format = ob_ctl::LoadUiString(kStrRange);
    ReportField(id, ob_ctl::StrFormat(format.c_str(), static_cast<int>(minimum), static_cast<int>(maximum)));
    return false;
  }
  value = number;
  return true;
}

void CSkinWizardPage::ReportField(int id, const std::wstring& text) {
  HWND field = ::GetDlgItem(m_hWnd, id);
  if (field) ::SendMessageW(field, EM_SETSEL, 0, -1);
  ShowWizardMessage(m_hWnd, text, MB_ICONERROR);
  if (field) ::SetFocus(field);
}

void CSkinWizardPage::ExchangeCheck(int id, bool& value, bool save) {
  if (!save) {
    ::CheckDlgButton(m_hWnd, id, value ? BST_CHECKED : BST_UNCHECKED);
    return;
  }
  value = ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED;
}

}  // namespace ob_wzd
