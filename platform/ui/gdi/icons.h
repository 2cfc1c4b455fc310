// Icons with pixels: what the icon calls, the image lists and the icon
// resources share. An icon is a straight (not premultiplied) 32-bit image,
// top row first, whose alpha byte is its transparency.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/gdi/wingdi.h"

namespace platform::ui {

struct CIconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// A new icon (or cursor, with its hot spot) of an image; DestroyIcon frees it.
HICON MakeIcon(CIconImage image, bool isIcon, DWORD hotX = 0, DWORD hotY = 0);
// The image of an icon made here; false for any other handle.
bool IconImage(HICON icon, CIconImage& out);
// The picture of a system icon by its number (IDI_*), 32 by 32; any other
// number gives the application's.
CIconImage SystemIconImage(WORD id);

}  // namespace platform::ui
