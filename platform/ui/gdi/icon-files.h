// Loading icons from .ico files and icon resources, for LoadImageW and LoadIconW.
#pragma once

#include "platform/ui/gdi/wingdi.h"

inline const LPCWSTR RT_ICON = MAKEINTRESOURCEW(3);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);

namespace platform::ui::detail {

// An icon of cx by cy (0: the first image's size, or the system's with
// LR_DEFAULTSIZE) from a module's icon group or, with LR_LOADFROMFILE, an .ico file.
HICON LoadIconImage(HINSTANCE instance, LPCWSTR name, int cx, int cy, UINT flags);
// LoadIconW of a module: the system's icon size, one shared handle per icon.
HICON LoadSharedIcon(HINSTANCE instance, LPCWSTR name);

}  // namespace platform::ui::detail
