/*
 * Loads a dialog's layout, then builds the controls from it and keeps both in the host.
 */
#include "wizard-pages/ini-host.h"

#include "controls/ini-controls.h"
#include "platform/ui/user/winuser.h"

namespace ob_wzd {

void CIniHost::Attach(HWND dialog, int layoutId) {
  m_layout.Load(layoutId);
  m_controls = ob_ctl::CreateIniControls(m_layout, dialog);
}

}  // namespace ob_wzd
