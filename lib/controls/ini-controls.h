// The INI control factory: a skinned control over an existing dialog item, of
// the class its dialog's INI layout names for it.
#pragma once

#include <memory>
#include <vector>

#include "controls/ini-layout.h"
#include "controls/skin-control.h"

namespace ob_ctl {

// Reads the item's "class" and, for one of "hotlink", "maskbmp", "simpleline",
// "gradientstatic", "expandbutton", "hotpanelitem", "bluebutton", "customfont"
// and "imagebutton" (exact case), makes that control from the item's keys,
// attaches it to the item and hands it to `control`, which the caller then owns.
// False, with nothing made and `control` untouched, for an empty or unknown
// class, a "gradientstatic" without both colours, a "customfont" without any
// font key, and a "hotpanelitem" without a panel id.
bool CreateIniControl(const CIniLayout& layout, HWND item, ISkinControl*& control);

// The controls the layout names over the children `window` has now, in their
// order (children the new controls make are not visited); the caller owns them
// for the window's life.
std::vector<std::unique_ptr<ISkinControl>> CreateIniControls(const CIniLayout& layout, HWND window);

}  // namespace ob_ctl
