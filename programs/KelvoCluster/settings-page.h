// The reservation wizard's one page: automatic switching on or off, the longest
// wait between checks of the master (120-99999 s) and the failed attempts before
// the switch (2-99999). Activation shows the connection's record; Finish
// ("Сохранить") checks the fields and writes them; a refused field keeps the
// wizard open and the record as it was.
//
// The write runs on the page's worker (console::CPageCalls), never on the
// window thread: while it is out the page shows the wait cursor and still
// paints, moves and can be cancelled; the wizard finishes when the server has
// taken the settings, and stays open with the server's refusal shown when not.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "KelvoCluster/connection.h"
#include "console-pages/page-calls.h"
#include "wizard-pages/skin-wizard-page.h"

namespace cluster {

inline constexpr UINT kSettingsPageId = 204;
inline constexpr int kIdEnabled = 1060;
inline constexpr int kIdInterval = 1056;
inline constexpr int kIdIntervalSpin = 1057;
inline constexpr int kIdAttempts = 1058;
inline constexpr int kIdAttemptsSpin = 1059;

struct SpinRange {
  std::int32_t editId = 0;
  std::int32_t minValue = 0;
  std::int32_t maxValue = 0;
};

// The up-down's step of a field's text: the signed number at its start (0 when
// there is none or it does not fit 32 bits), one down for a positive change (not
// below the minimum), else one up (not above the maximum).
std::int32_t StepValue(const std::wstring& text, int delta, std::int32_t minValue, std::int32_t maxValue);

// The controls switched with the check box, in the order they are switched.
inline constexpr int kSwitchedControls[] = {1061, 1062, 1063, kIdInterval, kIdAttempts, kIdIntervalSpin,
                                            kIdAttemptsSpin};

class CSettingsPage : public ob_wzd::CSkinWizardPage {
 public:
  explicit CSettingsPage(CClusterConnection& connection);

  // Reads and checks the fields and starts their write on the page's worker:
  // false after a refused field (shown) or while a write is out already. The
  // write's answer is applied on the window thread: a refusal is shown, and
  // taken settings become the record and finish the wizard.
  bool SaveSettings();
  // A write is out (started, its answer not applied yet).
  bool Saving() const { return m_calls.Busy(); }

  // Runs once, at the end of the first activation (tests drive the page from
  // here by posting to it).
  std::function<void(CSettingsPage&)> onShown;
  // The sheet's window once the page is made (the listener brings it up).
  std::function<void(HWND)> onSheet;

  int OnSetActive() override;
  bool OnWizardFinish() override;
  bool OnInitPage() override;

  BEGIN_MSG_MAP(CSettingsPage)
    COMMAND_HANDLER(kIdEnabled, BN_CLICKED, OnEnabledClicked)
    NOTIFY_HANDLER(kIdIntervalSpin, UDN_DELTAPOS, OnDeltaPos)
    NOTIFY_HANDLER(kIdAttemptsSpin, UDN_DELTAPOS, OnDeltaPos)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(ob_ctl::CWzdPage)
  END_MSG_MAP()

 private:
  LRESULT OnEnabledClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnDeltaPos(int, NMHDR* header, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  void UpdateEnabling();

  CClusterConnection& m_connection;
  std::map<int, SpinRange> m_spins;
  // The server has taken the settings: the next Finish ends the wizard.
  bool m_saved = false;
  console::CPageCalls m_calls;
};

}  // namespace cluster
