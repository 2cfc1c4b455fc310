/*
 * Gives wizard pages a captioned message box, a confirmed cancel, and field exchange whose
 * direction is set by `save`, with bad input going to the error hooks before the caller gets
 * false.
 */
#include "wizard-pages/skin-wizard-page.h"

#include "controls/text-utils.h"

namespace ob_wzd {

int ShowWizardMessage(HWND owner, const std::wstring& text, UINT type) {
  return ob_ctl::ShowWzdMessage(owner, text, ob_ctl::LoadUiString(kStrCaption), type);
}

bool CSkinWizardPage::OnQueryCancel() {
  // An answer other than Yes, including a closed box, keeps the wizard running.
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
  // The number is 0 both for a typed "0" and for unreadable text; only `read` tells them apart.
  if (!read) {
    OnDataExchangeError(static_cast<UINT>(id), true);
    return false;
  }
  if (number < minimum || number > maximum) {
    ExchangeData data;
    data.kind = ExchangeData::Integer;
    data.integer = {static_cast<int>(number), static_cast<int>(minimum), static_cast<int>(maximum)};
    OnDataValidateError(static_cast<UINT>(id), true, data);
    return false;
  }
  value = number;
  return true;
}

void CSkinWizardPage::ExchangeCheck(int id, bool& value, bool save) {
  if (!save) {
    ::CheckDlgButton(m_hWnd, id, value ? BST_CHECKED : BST_UNCHECKED);
    return;
  }
  // The indeterminate state of a three-state box counts as unchecked.
  value = ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED;
}

}  // namespace ob_wzd
