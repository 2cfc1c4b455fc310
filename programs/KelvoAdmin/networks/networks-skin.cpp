/*
 * Holds the skinned controls made for one dialog and finds one by item id, the first match in
 * layout order.
 */
#include "networks-skin.h"

#include "ui-console/ini-skin.h"

namespace kelvo_networks {

void CNetworksSkin::Attach(HWND dialog, int layoutId, HINSTANCE module) {
  m_controls = ob_console::AttachIniSkin(dialog, layoutId, module);
}

ob_ctl::ISkinControl* CNetworksSkin::Find(int id) const {
  for (const auto& control : m_controls)
    if (control->GetId() == id) return control.get();
  return nullptr;
}

}  // namespace kelvo_networks
