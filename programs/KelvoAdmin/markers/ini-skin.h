// The skinned controls of a dialog or page from its INI layout in the console's
// resource module (blue buttons, title fonts, lines): one object per control
// the layout names, owned by the caller for the window's life. A layout that
// cannot be read leaves the plain controls and is logged.
#pragma once

#include <memory>
#include <vector>

#include "controls/skin-control.h"
#include "platform/ui/user/winuser.h"

namespace markers {

using SkinControls = std::vector<std::unique_ptr<ob_ctl::ISkinControl>>;

SkinControls AttachIniSkin(HWND window, int layoutId, HINSTANCE resources);

}  // namespace markers
