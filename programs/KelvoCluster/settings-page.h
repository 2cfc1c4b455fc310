// The reservation wizard's one page: automatic switching on or off, the longest
// wait between checks of the master (120-99999 s) and the failed attempts before
// the switch (2-99999). Activation shows the connection's record; Finish
// ("Сохранить") checks the fields and writes them; a refused field keeps the
// wizard open and the record as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "KelvoCluster/connection.h"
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

  // Reads, checks and writes the settings: false after a refused field or a
  // failed write (both shown).
  bool SaveSettings();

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
    CHAIN_MSG_MAP(ob_ctl::CWzdPage)
  END_MSG_MAP()

 private:
  LRESULT OnEnabledClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnDeltaPos(int, NMHDR* header, BOOL&);
  void UpdateEnabling();

  CClusterConnection& m_connection;
  std::map<int, SpinRange> m_spins;
};

}  // namespace cluster
