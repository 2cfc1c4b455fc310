// The organisation's logo as the reports print it: a bitmap file turned into two
// 24-bit BMP files, the picture scaled to height 71 (the large logo) and to
// height 35 (the small one), keeping its aspect ratio (width = height x W / H,
// truncated). The scaling is the window layer's StretchBlt in HALFTONE mode onto
// a bitmap of the screen's depth; the BMP bytes are CBmpImage's, written to a
// private temporary file (0600) that is removed on every path.
// Window thread (the scaling uses the window's device context).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/winuser.h"

namespace admin_report {

inline constexpr int kLargeLogoHeight = 71;
inline constexpr int kSmallLogoHeight = 35;
// "The file is not a bitmap that can be loaded."
inline constexpr unsigned int kLogoNotLoadedText = 216;

struct SLogos {
  std::vector<unsigned char> large;
  std::vector<unsigned char> small;
  bool square = false;
};

// A new bitmap of the target's size (origin 0, 0) holding the whole source
// scaled onto it; the caller owns it. The source stays the caller's.
HBITMAP ScaleBitmap(HWND window, const RECT& target, HBITMAP bitmap);

// The BMP file bytes of the source scaled to `height`. Throws CObError carrying
// errno when the temporary file cannot be made or read back.
std::vector<unsigned char> GetImageAsString(HWND window, HBITMAP bitmap, int height);

// Both logos of the bitmap file at `path`. Throws CObError with UI string 216
// when the file is no bitmap the layer loads, and what GetImageAsString throws.
SLogos ConvertLogo(HWND window, const std::wstring& path);

}  // namespace admin_report
