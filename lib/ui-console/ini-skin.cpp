/*
 * Loads an INI layout and creates a window's controls from it, handing the objects to the caller.
 */
#include "ui-console/ini-skin.h"

#include <exception>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "controls/ini-controls.h"
#include "controls/ini-layout.h"
#include "controls/skin-button.h"

namespace ob_console {

SkinControls AttachIniSkin(HWND window, int layoutId, HINSTANCE resources) {
  try {
    ob_ctl::CIniLayout layout;
    layout.Load(layoutId, resources != nullptr ? resources : ob_ctl::SkinResourceModule());
    return ob_ctl::CreateIniControls(layout, window);
  } catch (const std::exception& error) {
    // Catches failures of loading and of creating alike; the caller then gets an empty vector.
    ob_log::WarningFormat("The layout %1% could not be read. %2%", layoutId, ob::GetExceptionText(error));
  }
  return {};
}

}  // namespace ob_console
