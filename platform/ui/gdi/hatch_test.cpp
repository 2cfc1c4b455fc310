// Hatch brushes: the six line patterns repeat every 8 pixels in the brush
// colour over the background colour (nothing under them when the background is
// transparent), lined up with the brush origin.
#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/gdi/wingdi.h"

namespace {

struct CCanvas {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 16, 16);
  HGDIOBJ old = SelectObject(dc, bitmap);
  CCanvas() {
    RECT all{0, 0, 16, 16};
    HBRUSH grey = CreateSolidBrush(RGB(90, 90, 90));
    FillRect(dc, &all, grey);
    DeleteObject(grey);
  }
  ~CCanvas() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

TEST(HatchTest, PatternsRepeatAndFollowTheBrushOrigin) {
  // Which pixels of a pattern are lines, up to two offsets (a, b) of the 8 x 8 tile.
  using Rule = std::function<bool(int x, int y, int a, int b)>;
  struct Case {
    int style;
    Rule line;
  } cases[] = {
      {HS_HORIZONTAL, [](int, int y, int, int b) { return (y - b) % 8 == 0; }},
      {HS_VERTICAL, [](int x, int, int a, int) { return (x - a) % 8 == 0; }},
      {HS_FDIAGONAL, [](int x, int y, int a, int b) { return ((x - y) - (a - b)) % 8 == 0; }},
      {HS_BDIAGONAL, [](int x, int y, int a, int b) { return ((x + y) - (a + b)) % 8 == 0; }},
      {HS_CROSS, [](int x, int y, int a, int b) { return (x - a) % 8 == 0 || (y - b) % 8 == 0; }},
      // The two diagonals cross between pixels: each has its own offset.
      {HS_DIAGCROSS, [](int x, int y, int a, int b) { return (x - y - a) % 8 == 0 || (x + y - b) % 8 == 0; }},
  };
  for (const auto& k : cases) {
    for (int origin : {0, 3}) {
      for (int mode : {OPAQUE, TRANSPARENT}) {
        CCanvas c;
        SetBrushOrgEx(c.dc, origin, origin, nullptr);
        SetBkMode(c.dc, mode);
        SetBkColor(c.dc, RGB(255, 255, 0));
        HBRUSH brush = CreateHatchBrush(k.style, RGB(0, 0, 200));
        RECT all{0, 0, 16, 16};
        FillRect(c.dc, &all, brush);
        DeleteObject(brush);
        // Find where the lines sit in the first tile, then every pixel must agree.
        int a = -1;
        for (int y = 0; y < 8 && a < 0; ++y)
          for (int x = 0; x < 8 && a < 0; ++x)
            for (int aa = 0; aa < 8 && a < 0; ++aa)
              for (int bb = 0; bb < 8; ++bb) {
                bool all = true;
                for (int yy = 0; yy < 16 && all; ++yy)
                  for (int xx = 0; xx < 16 && all; ++xx)
                    all = k.line(xx + 16, yy + 16, aa, bb) == (GetPixel(c.dc, xx, yy) == RGB(0, 0, 200));
                if (all) {
                  a = aa;
                  break;
                }
              }
        ASSERT_GE(a, 0) << "style " << k.style << " origin " << origin << ": no 8-pixel pattern of its lines";
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x)
            if (GetPixel(c.dc, x, y) != RGB(0, 0, 200)) {
              ASSERT_EQ(GetPixel(c.dc, x, y), mode == OPAQUE ? RGB(255, 255, 0) : RGB(90, 90, 90));
            }
        if (origin == 3) {
          // Moving the origin by 3 moves the lines by 3.
          CCanvas d;
          HBRUSH again = CreateHatchBrush(k.style, RGB(0, 0, 200));
          FillRect(d.dc, &all, again);
          DeleteObject(again);
          for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 13; ++x)
              ASSERT_EQ(GetPixel(c.dc, x + 3, y + 3) == RGB(0, 0, 200), GetPixel(d.dc, x, y) == RGB(0, 0, 200))
                  << "style " << k.style << " at " << x << "," << y;
        }
      }
    }
  }
  EXPECT_EQ(CreateHatchBrush(6, RGB(0, 0, 0)), nullptr);
}

}  // namespace
