/*
 * Shows the switching options and writes them back without blocking the window. Finish takes two
 * passes: the first checks the fields, starts the write through m_calls and is refused; when the
 * answer arrives, the callback adopts the settings, sets m_saved and presses Finish again, and
 * this time the wizard closes. A failed write shows its message and leaves the page open for
 * another try. The page holds a reference to the connection, which must outlive it.
 */
#include "KelvoCluster/settings-page.h"

#include <limits>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"

namespace cluster {

// A positive delta lowers the number and a negative one raises it: with limits 120 and 99999,
// "130" becomes 129 for delta 1 and 131 for delta -1, while "120" stays 120 for delta 1. Parsing
// stops at the first character that is not a digit, so "12x" reads as 12. Text without leading
// digits, or a number outside 32 bits, counts as 0.
std::int32_t StepValue(const std::wstring& text, int delta, std::int32_t minValue, std::int32_t maxValue) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
  std::int64_t number = 0;
  bool digits = false;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    number = number * 10 + (text[at] - L'0');
    digits = true;
    // Leaving the loop here keeps the 64-bit number from overflowing on long input. The extra 1
    // lets -2147483648 through, whose magnitude is one above the positive maximum.
    if (number > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) break;
  }
  if (negative) number = -number;
  std::int32_t current = 0;
  if (digits && number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()) {
    current = static_cast<std::int32_t>(number);
  }
  // The limit is compared before the subtraction, so current - 1 cannot overflow at the smallest
  // integer; the line below guards the addition the same way.
  if (delta > 0) return current <= minValue ? minValue : std::max(current - 1, minValue);
  return current >= maxValue ? maxValue : std::min(current + 1, maxValue);
}

CSettingsPage::CSettingsPage(CClusterConnection& connection)
    : ob_wzd::CSkinWizardPage(kSettingsPageId, 212, 213), m_connection(connection) {}

bool CSettingsPage::OnInitPage() {
  m_calls.Attach(m_hWnd);
  if (onSheet) onSheet(GetSheet());
  // The text limit of 5 matches the five digits of 99999. The minimums 120 and 2 are the ones
  // SaveSettings checks again, because typing, unlike the spin, is not held to them.
  for (const auto& [spin, edit, minimum] : {std::tuple{kIdIntervalSpin, kIdInterval, 120},
                                            std::tuple{kIdAttemptsSpin, kIdAttempts, 2}}) {
    ::SendDlgItemMessageW(m_hWnd, edit, EM_LIMITTEXT, 5, 0);
    ::SendDlgItemMessageW(m_hWnd, spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(::GetDlgItem(m_hWnd, edit)), 0);
    m_spins[spin] = SpinRange{edit, minimum, 99999};
  }
  return true;
}

void CSettingsPage::UpdateEnabling() {
  const BOOL on = ::IsDlgButtonChecked(m_hWnd, kIdEnabled) == BST_CHECKED;
  for (const int id : kSwitchedControls) ::EnableWindow(::GetDlgItem(m_hWnd, id), on);
}

LRESULT CSettingsPage::OnEnabledClicked(WORD, WORD, HWND, BOOL&) {
  UpdateEnabling();
  return 0;
}

// Starts from the text in the edit field, not from the spin's own position, so a number typed by
// hand is what gets stepped. Spins that OnInitPage did not register are ignored.
LRESULT CSettingsPage::OnDeltaPos(int, NMHDR* header, BOOL&) {
  const auto found = m_spins.find(static_cast<int>(header->idFrom));
  if (found == m_spins.end()) return 0;
  const auto* change = reinterpret_cast<const NMUPDOWN*>(header);
  wchar_t text[64] = {};
  ::GetDlgItemTextW(m_hWnd, found->second.editId, text, 64);
  const std::int32_t value = StepValue(text, change->iDelta, found->second.minValue, found->second.maxValue);
  ::SetDlgItemTextW(m_hWnd, found->second.editId, std::to_wstring(value).c_str());
  return 0;
}

int CSettingsPage::OnSetActive() {
  // A copy, because the Exchange calls take variables they can also write to, and the connection's
  // record is const here.
  cfgsync::FailoverSettings shown = m_connection.Failover();
  ExchangeUnsigned(kIdInterval, shown.pollingInterval, 0, 0, false);
  ExchangeUnsigned(kIdAttempts, shown.failedAttempts, 0, 0, false);
  ExchangeCheck(kIdEnabled, shown.enabled, false);
  // Must follow the checkbox exchange, since it reads the state of the box from the window.
  UpdateEnabling();
  SetWizardButtons(PSWIZB_FINISH);
  if (onShown) {
    // Moved out and cleared before the call, so the hook runs once even if it makes the page
    // active again.
    auto step = std::move(onShown);
    onShown = nullptr;
    step(*this);
  }
  return 0;
}

// True means that the write has started, not that it has succeeded. While one is still out, a
// further press of Finish does nothing.
bool CSettingsPage::SaveSettings() {
  if (m_calls.Busy()) return false;
  try {
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    // The fields go to a copy, which becomes the record only once the server
    // has taken it: a refused field leaves the last valid numbers.
    cfgsync::FailoverSettings edited = m_connection.Failover();
    ExchangeCheck(kIdEnabled, edited.enabled, true);
    // With switching off, the number fields are not read, so the write carries the numbers from
    // the record. With it on, an interval of 119 stops the save, while 120 is accepted.
    if (edited.enabled) {
      if (!ExchangeUnsigned(kIdInterval, edited.pollingInterval, 120, 99999, true) ||
          !ExchangeUnsigned(kIdAttempts, edited.failedAttempts, 2, 99999, true)) {
        return false;
      }
    }
    m_calls.Run(m_connection.SaveCall(edited), [this, edited](const console::CCallAnswer<void>& answer) {
      try {
        // Rethrows what the write threw on the worker. Returning from the handler leaves m_saved
        // false, so the next Finish writes again.
        answer.Get();
      } catch (const std::exception& e) {
        ob_log::ErrorFormat("CSettingsPage::SaveSettings error: %s", std::string(ob::GetExceptionText(e)));
        ob_wzd::ShowWizardMessage(m_hWnd, FromUtf8(ob::GetExceptionText(e)), MB_ICONERROR);
        return;
      }
      m_connection.Adopt(edited);
      // Has to be set before Finish is pressed again, or OnWizardFinish would start a second
      // write.
      m_saved = true;
      ::PostMessageW(GetSheet(), PSM_PRESSBUTTON, PSBTN_FINISH, 0);
    }, true);
    return true;
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("CSettingsPage::SaveSettings error: %s", std::string(ob::GetExceptionText(e)));
    ob_wzd::ShowWizardMessage(m_hWnd, FromUtf8(ob::GetExceptionText(e)), MB_ICONERROR);
    return false;
  }
}

bool CSettingsPage::OnWizardFinish() {
  // The wizard ends once the server has taken the settings; until then the
  // finish is refused and the write goes on off the window thread.
  if (!m_saved) {
    SaveSettings();
    return false;
  }
  ::PostQuitMessage(0);
  return true;
}

LRESULT CSettingsPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  // Runs the callback given to m_calls.Run from the window's own message handling, which is why it
  // may touch controls and show messages.
  m_calls.Deliver();
  return 0;
}

LRESULT CSettingsPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_calls.SetCursorWhileBusy()) return TRUE;
  handled = FALSE;
  return 0;
}

LRESULT CSettingsPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // A cancel while the write is out: nothing is applied to a page gone; the
  // write goes on on the worker let go, and the program's end waits for it.
  m_calls.Close();
  // Marks the message as not handled, so that the default processing of the destruction still
  // takes place.
  handled = FALSE;
  return 0;
}

}  // namespace cluster
