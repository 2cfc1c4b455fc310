#include "wizard-pages/ini-host.h"

#include "controls/ini-controls.h"
#include "platform/ui/user/winuser.h"

namespace ob_wzd {

void CIniHost::Attach(HWND dialog, int layoutId) {
  m_layout.Load(layoutId);
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    ob_ctl::ISkinControl* control = nullptr;
    if (ob_ctl::CreateIniControl(m_layout, child, control)) m_controls.emplace_back(control);
  }
}

}  // namespace ob_wzd
