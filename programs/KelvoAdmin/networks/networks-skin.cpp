#include "networks-skin.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "controls/ini-controls.h"
#include "controls/ini-layout.h"
#include "controls/skin-button.h"

namespace kelvo_networks {

void CNetworksSkin::Attach(HWND dialog, int layoutId, HINSTANCE module) {
  try {
    ob_ctl::CIniLayout layout;
    layout.Load(layoutId, module ? module : ob_ctl::SkinResourceModule());
    std::vector<HWND> items;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
      items.push_back(child);
    for (HWND item : items) {
      ob_ctl::ISkinControl* made = nullptr;
      if (ob_ctl::CreateIniControl(layout, item, made) && made) m_controls.emplace_back(made);
    }
  } catch (const std::exception& e) {
    // The dialog still works with the template's own controls.
    ob_log::WarningFormat("The layout %1% could not be read. %2%", layoutId, ob::GetExceptionText(e));
  }
}

ob_ctl::ISkinControl* CNetworksSkin::Find(int id) const {
  for (const auto& control : m_controls)
    if (control->GetId() == id) return control.get();
  return nullptr;
}

}  // namespace kelvo_networks
