/*
 * Turns a field's error into a message for the user. Each hook chooses the text and hands it to
 * ShowInputError, which selects the field's content, shows the message and moves the focus back.
 * The deriving class names the window through ReporterWindow.
 */
#include "wizard-pages/input-errors.h"

#include "controls/text-utils.h"
#include "controls/wizard.h"
#include "platform/ui/dialog/dialogs.h"
#include "wizard-pages/skin-wizard-page.h"

namespace ob_wzd {

void CInputErrorReporter::OnDataExchangeError(UINT id, bool) { ShowInputError(id, ob_ctl::LoadUiString(kStrBadValue)); }

void CInputErrorReporter::OnDataValidateError(UINT id, bool, const ExchangeData& data) {
  // Only integer data brings a minimum and maximum for the message; other kinds get the general
  // text.
  if (data.kind != ExchangeData::Integer) {
    ShowInputError(id, ob_ctl::LoadUiString(kStrBadValue));
    return;
  }
  const std::wstring format = ob_ctl::LoadUiString(kStrOutOfRange);
  ShowInputError(id, ob_ctl::StrFormat(format.c_str(), data.integer.minimum, data.integer.maximum));
}

void CInputErrorReporter::OnEmptyNameError(UINT id, bool) { ShowInputError(id, ob_ctl::LoadUiString(kStrEmptyName)); }

void CInputErrorReporter::ShowInputError(UINT id, const std::wstring& text) {
  HWND window = ReporterWindow();
  // The range 0 to -1 selects the whole text, so typing replaces it.
  if (HWND field = ::GetDlgItem(window, static_cast<int>(id))) ::SendMessageW(field, EM_SETSEL, 0, -1);
  // The process's console box, which the programs make the wizard's dialog.
  ShowWizardMessage(window, text, MB_ICONERROR);
  // Set after the message has been closed, since a message box takes the focus while it is open.
  if (HWND field = ::GetDlgItem(window, static_cast<int>(id))) ::SetFocus(field);
}

}  // namespace ob_wzd
