// The page base of the administrator wizards: a console wizard page (white
// background, header texts, the sheet's notifications) whose messages carry the
// program's caption (string 104), whose Cancel asks string 32796 (Yes/No) and
// ends the wizard's message loop after Yes, and whose number fields report a
// text that is no number with string 215 and a number out of range with 216
// ("%d" minimum, "%d" maximum), then select the field and focus it.
//
// Strings and templates come from the program (the console's resource module
// when ob_ctl::SkinResourceModule() names one); message boxes go through the
// console's message box (ob_ctl::SetConsoleMessageBox).
#pragma once

#include <cstdint>
#include <string>

#include "controls/wizard.h"
#include "wizard-pages/input-errors.h"

namespace ob_wzd {

inline constexpr UINT kStrCaption = 104;
inline constexpr UINT kStrBadNumber = 215;
inline constexpr UINT kStrRange = 216;
inline constexpr UINT kStrQueryCancel = 32796;

// The wizard's message box: caption 104, the given type; the button pressed.
int ShowWizardMessage(HWND owner, const std::wstring& text, UINT type);

class CSkinWizardPage : public ob_ctl::CWzdPage, public CInputErrorReporter {
 public:
  using ob_ctl::CWzdPage::CWzdPage;

  // Yes: the wizard's loop gets WM_QUIT and the cancel goes through.
  bool OnQueryCancel() override;

  // An unsigned number field: load writes the value; save reads the field (a
  // text that is no unsigned number: 215) and checks the range (216), writing
  // `value` only when both passed. False after a report.
  bool ExchangeUnsigned(int id, std::uint32_t& value, std::uint32_t minimum, std::uint32_t maximum, bool save);
  // A check box.
  void ExchangeCheck(int id, bool& value, bool save);
  // Selects the field's text, shows the error (caption 104, error icon), then
  // focuses the field.
  void ReportField(int id, const std::wstring& text) { ShowInputError(static_cast<UINT>(id), text); }

 protected:
  HWND ReporterWindow() const override { return m_hWnd; }
};

}  // namespace ob_wzd
