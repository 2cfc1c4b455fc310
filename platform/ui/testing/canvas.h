// Test support: a 32-bit top-down DIB section selected into a memory context and
// filled with one colour, whose pixels the test reads back directly.
#pragma once

#include <cstdint>

#include "platform/ui/gdi/wingdi.h"

namespace ui_test {

struct CCanvas {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  std::uint32_t* bits = nullptr;
  int w, h;
  CCanvas(int width, int height, COLORREF fill) : w(width), h(height) {
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<std::uint32_t*>(p);
    old = SelectObject(dc, bitmap);
    HBRUSH b = CreateSolidBrush(fill);
    RECT all{0, 0, w, h};
    FillRect(dc, &all, b);
    DeleteObject(b);
  }
  CCanvas(const CCanvas&) = delete;
  CCanvas& operator=(const CCanvas&) = delete;
  ~CCanvas() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // The pixel as the DIB holds it, 0xRRGGBB.
  std::uint32_t At(int x, int y) const { return bits[y * w + x] & 0xFFFFFF; }
  // The pixel as a COLORREF, RGB(r, g, b).
  COLORREF Colour(int x, int y) const {
    const std::uint32_t p = bits[y * w + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
};

}  // namespace ui_test
