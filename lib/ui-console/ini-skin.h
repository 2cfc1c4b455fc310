// The skinned controls of a console dialog or page from its INI layout in the
// console's resource module (blue buttons, title fonts, lines): one object per
// control the layout names, owned by the caller for the window's life. A layout
// that cannot be read leaves the window's plain controls, and is logged.
#pragma once

#include <memory>
#include <vector>

#include "controls/skin-control.h"
#include "platform/ui/user/winuser.h"

namespace ob_console {

using SkinControls = std::vector<std::unique_ptr<ob_ctl::ISkinControl>>;

// `resources` null: the console's skin module.
SkinControls AttachIniSkin(HWND window, int layoutId, HINSTANCE resources = nullptr);

}  // namespace ob_console
