// The main window's pictures, drawn by name at their fixed sizes ("picApply.Image"
// 68 x 72, "picGroupExpanded.Image" 12 x 12, ...): our own artwork, painted
// with the drawing layer's shapes so it needs no image files.
#pragma once

#include <string>

#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/winuser.h"

namespace rview {

// The size of a named picture; {0, 0} for a name it does not know.
SIZE ArtSize(const std::string& name);
// Draws the named picture with its top-left corner at (x, y); false for an
// unknown name (nothing drawn).
bool DrawArt(HDC dc, const std::string& name, int x, int y);
// The header band across `width` pixels (84 high), brand and header art.
void DrawHeaderBand(HDC dc, int width);
// A group's large (75 x 75) or small (48 x 48) picture.
void DrawGroupPicture(HDC dc, int group, int x, int y, int size);

}  // namespace rview
