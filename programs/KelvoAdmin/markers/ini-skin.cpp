/*
 * Builds a skin object for each direct child of a window that the INI layout describes and returns
 * them to the caller. If reading or building throws, the objects made so far are still returned.
 */
#include "programs/KelvoAdmin/markers/ini-skin.h"

#include <exception>

#include "commonlib/log/logger.h"
#include "controls/ini-controls.h"
#include "controls/ini-layout.h"
#include "controls/skin-button.h"

namespace markers {

SkinControls AttachIniSkin(HWND window, int layoutId, HINSTANCE resources) {
  SkinControls made;
  try {
    ob_ctl::CIniLayout layout;
    layout.Load(layoutId, resources != nullptr ? resources : ob_ctl::SkinResourceModule());
    // The children are listed before any is skinned, so creating controls cannot disturb the walk
    // through the siblings.
    std::vector<HWND> items;
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      items.push_back(child);
    }
    for (HWND item : items) {
      ob_ctl::ISkinControl* control = nullptr;
      if (ob_ctl::CreateIniControl(layout, item, control) && control != nullptr) made.emplace_back(control);
    }
  } catch (const std::exception& error) {
    ob_log::WarningFormat("The layout %1% could not be read. %2%", layoutId, error.what());
  }
  return made;
}

}  // namespace markers
