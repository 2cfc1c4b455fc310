// Glyph bitmaps and metrics, the extents of every prefix of a text, DIB rows
// copied onto a context and the visibility of rectangles. Glyph shapes are
// checked against the same text drawn by ExtTextOutW, which is a separate path
// through the text renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/canvas.h"

namespace {

const bool kPinnedFonts = [] {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  return true;
}();

const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// A top-down 32-bit DIB section selected into a memory context.
using ui_test::CCanvas;

HFONT Font(LONG height, const wchar_t* face = L"MS Shell Dlg") {
  LOGFONTW lf{};
  lf.lfHeight = height;
  std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

TEST(GlyphTest, GrayBitmapMatchesTheGlyphDrawnAsText) {
  CCanvas c(80, 60, RGB(0, 0, 0));
  HFONT f = Font(-30);
  SelectObject(c.dc, f);
  GLYPHMETRICS gm{};
  const DWORD size = GetGlyphOutlineW(c.dc, L'H', GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity);
  ASSERT_NE(size, GDI_ERROR);
  ASSERT_EQ(size, ((gm.gmBlackBoxX + 3) & ~3u) * gm.gmBlackBoxY);
  std::vector<BYTE> bits(size);
  ASSERT_EQ(GetGlyphOutlineW(c.dc, L'H', GGO_GRAY8_BITMAP, &gm, size, bits.data(), &kIdentity), size);
  int full = 0;
  for (BYTE v : bits) {
    ASSERT_LE(v, 64);
    full += v == 64;
  }
  EXPECT_GT(full, 20) << "the stems of an H are fully covered";

  // The same glyph drawn as text: its ink box has the black box's size, and the
  // cell increment is the text's extent.
  SetTextColor(c.dc, RGB(255, 255, 255));
  SetBkMode(c.dc, TRANSPARENT);
  TextOutW(c.dc, 10, 10, L"H", 1);
  int left = c.w, right = -1, top = c.h, bottom = -1;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x)
      if (c.At(x, y) & 0xFF) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, left);
  EXPECT_NEAR(right - left + 1, static_cast<int>(gm.gmBlackBoxX), 1);
  EXPECT_NEAR(bottom - top + 1, static_cast<int>(gm.gmBlackBoxY), 1);
  TEXTMETRICW tm{};
  GetTextMetricsW(c.dc, &tm);
  // The box's top sits origin.y above the baseline, which is the ascent below the text's top.
  EXPECT_NEAR(top, 10 + tm.tmAscent - gm.gmptGlyphOrigin.y, 1);
  SIZE extent{};
  GetTextExtentPoint32W(c.dc, L"HHHH", 4, &extent);
  EXPECT_NEAR(gm.gmCellIncX * 4, extent.cx, 4);
  EXPECT_EQ(gm.gmCellIncY, 0);
  DeleteObject(f);
}

TEST(GlyphTest, SpacesMetricsAndRefusals) {
  CCanvas c(4, 4, RGB(0, 0, 0));
  HFONT f = Font(-20);
  SelectObject(c.dc, f);
  GLYPHMETRICS space{}, metrics{}, gray{};
  // A glyph without ink needs no bytes and has a 1 by 1 box, but it advances.
  EXPECT_EQ(GetGlyphOutlineW(c.dc, L' ', GGO_GRAY8_BITMAP, &space, 0, nullptr, &kIdentity), 0u);
  EXPECT_EQ(space.gmBlackBoxX, 1u);
  EXPECT_EQ(space.gmBlackBoxY, 1u);
  EXPECT_GT(space.gmCellIncX, 0);
  // GGO_METRICS describes the glyph GGO_GRAY8_BITMAP draws.
  ASSERT_NE(GetGlyphOutlineW(c.dc, L'\x0416', GGO_METRICS, &metrics, 0, nullptr, &kIdentity), GDI_ERROR);
  ASSERT_NE(GetGlyphOutlineW(c.dc, L'\x0416', GGO_GRAY8_BITMAP, &gray, 0, nullptr, &kIdentity), GDI_ERROR);
  EXPECT_EQ(std::memcmp(&metrics, &gray, sizeof metrics), 0);
  // The ANSI form reads the byte in the ANSI code page (windows-1251: 0xC6 is Zhe).
  GLYPHMETRICS narrow{};
  ASSERT_NE(GetGlyphOutlineA(c.dc, 0xC6, GGO_METRICS, &narrow, 0, nullptr, &kIdentity), GDI_ERROR);
  EXPECT_EQ(std::memcmp(&metrics, &narrow, sizeof metrics), 0);

  const MAT2 doubled{{0, 2}, {0, 0}, {0, 0}, {0, 2}};
  BYTE small[4];
  struct Case {
    UINT format;
    const MAT2* transform;
    DWORD size;
  } refused[] = {{GGO_METRICS, nullptr, 0}, {GGO_GRAY8_BITMAP, &doubled, 0}, {2 /* GGO_NATIVE */, &kIdentity, 0},
                 {GGO_GRAY8_BITMAP, &kIdentity, sizeof small}};
  for (const auto& r : refused)
    EXPECT_EQ(GetGlyphOutlineW(c.dc, L'W', r.format, &gray, r.size, r.size ? small : nullptr, r.transform), GDI_ERROR)
        << r.format;
  EXPECT_EQ(GetGlyphOutlineW(nullptr, L'W', GGO_METRICS, &gray, 0, nullptr, &kIdentity), GDI_ERROR);
  DeleteObject(f);
}

TEST(GlyphTest, ExtentsOfEveryPrefixAndTheFit) {
  CCanvas c(4, 4, RGB(0, 0, 0));
  HFONT f = Font(-16);
  SelectObject(c.dc, f);
  const wchar_t* text = L"Wide text, \x0448\x0438\x0440\x043e\x043a\x0438\x0439";
  const int n = static_cast<int>(std::wcslen(text));
  std::vector<int> extents(n, -1);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentExPointW(c.dc, text, n, 0x7FFFFFFF, nullptr, extents.data(), &size));
  for (int i = 0; i < n; ++i) {
    SIZE prefix{};
    GetTextExtentPoint32W(c.dc, text, i + 1, &prefix);
    EXPECT_NEAR(extents[i], prefix.cx, 1) << i;
    if (i) {
      EXPECT_GE(extents[i], extents[i - 1]);
    }
  }
  EXPECT_NEAR(extents[n - 1], size.cx, 1);
  // What fits in a width: the characters whose trailing edge is within it.
  struct Case {
    int max;
    int fit;
  } cases[] = {{0, 0}, {extents[0] - 1, 0}, {extents[0], 1}, {extents[5], 6}, {extents[n - 1], n}, {1 << 20, n}};
  for (const auto& k : cases) {
    int fit = -1;
    std::vector<int> some(n, -1);
    ASSERT_TRUE(GetTextExtentExPointW(c.dc, text, n, k.max, &fit, some.data(), &size));
    EXPECT_EQ(fit, k.fit) << k.max;
    if (k.fit < n) {
      EXPECT_EQ(some[k.fit], -1) << "only the fitting extents are written";
    }
  }
  SIZE narrow{};
  ASSERT_TRUE(GetTextExtentExPointA(c.dc, "\xF8\xE8\xF0\xEE\xEA\xE8\xE9", 7, 0, nullptr, nullptr, &narrow));
  SIZE wide{};
  GetTextExtentPoint32W(c.dc, text + 11, 7, &wide);
  EXPECT_EQ(narrow.cx, wide.cx);
  EXPECT_FALSE(GetTextExtentExPointW(c.dc, text, -1, 0, nullptr, nullptr, &size));
  DeleteObject(f);
}

TEST(GlyphTest, CreateFontATakesItsFaceFromTheAnsiCodePage) {
  HFONT f = CreateFontA(-12, 0, 0, 0, 700, 1, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "\xD2\xE5\xF1\xF2 Sans");
  ASSERT_NE(f, nullptr);
  LOGFONTW lf{};
  ASSERT_EQ(GetObjectW(f, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_STREQ(lf.lfFaceName, L"\x0422\x0435\x0441\x0442 Sans");
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 1);
  DeleteObject(f);
}

TEST(DibitsTest, RowsOfBottomUpAndTopDownDibsLandWhereTheyBelong) {
  // A 3 x 2 24-bit bottom-up DIB: rows padded to 12 bytes, the bottom row first.
  const BYTE bottomUp[] = {1, 0, 0, 2, 0, 0, 3, 0, 0, 0, 0, 0,    // bottom: blue 1, 2, 3
                           4, 0, 0, 5, 0, 0, 6, 0, 0, 0, 0, 0};   // top: blue 4, 5, 6
  BITMAPINFO up{};
  up.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // A 2 x 2 32-bit top-down DIB.
  const std::uint32_t topDown[] = {0x00A0B0C0, 0x00A1B1C1, 0x00A2B2C2, 0x00A3B3C3};
  BITMAPINFO down{};
  down.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};

  struct Case {
    const char* name;
    const void* bits;
    const BITMAPINFO* info;
    int x, y;
    DWORD w, h;
    int xSrc, ySrc;
    UINT start, lines;
    std::vector<std::pair<POINT, std::uint32_t>> expect;  // canvas pixel -> colour; the rest stays 0xFFFFFF
  } cases[] = {
      {"whole bottom-up", bottomUp, &up, 1, 1, 3, 2, 0, 0, 0, 2,
       {{{1, 1}, 4}, {{2, 1}, 5}, {{3, 1}, 6}, {{1, 2}, 1}, {{2, 2}, 2}, {{3, 2}, 3}}},
      // The source origin of a bottom-up DIB is its lower-left corner.
      {"lower-left origin", bottomUp, &up, 0, 0, 2, 1, 1, 0, 0, 2, {{{0, 0}, 2}, {{1, 0}, 3}}},
      {"upper row only", bottomUp, &up, 0, 0, 3, 1, 0, 1, 0, 2, {{{0, 0}, 4}, {{1, 0}, 5}, {{2, 0}, 6}}},
      // A band holding scan line 1 only (the top row) at the start of the buffer.
      {"band", bottomUp + 12, &up, 0, 0, 3, 2, 0, 0, 1, 1, {{{0, 0}, 4}, {{1, 0}, 5}, {{2, 0}, 6}}},
      {"top-down", topDown, &down, 2, 0, 2, 2, 0, 0, 0, 2,
       {{{2, 0}, 0xA0B0C0}, {{3, 0}, 0xA1B1C1}, {{2, 1}, 0xA2B2C2}, {{3, 1}, 0xA3B3C3}}},
      {"clipped at the source's edge", topDown, &down, 0, 0, 5, 5, 1, 1, 0, 2, {{{0, 0}, 0xA3B3C3}}},
  };
  for (const auto& k : cases) {
    CCanvas c(5, 4, RGB(255, 255, 255));
    EXPECT_EQ(SetDIBitsToDevice(c.dc, k.x, k.y, k.w, k.h, k.xSrc, k.ySrc, k.start, k.lines, k.bits, k.info,
                                DIB_RGB_COLORS),
              static_cast<int>(k.lines))
        << k.name;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        std::uint32_t want = 0xFFFFFF;
        for (const auto& [p, v] : k.expect)
          if (p.x == x && p.y == y) want = v;
        EXPECT_EQ(c.At(x, y), want) << k.name << " at " << x << "," << y;
      }
  }
  CCanvas c(2, 2, RGB(255, 255, 255));
  BITMAPINFO eight = up;
  eight.bmiHeader.biBitCount = 8;
  EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 0, 0, 2, bottomUp, &eight, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 0, 0, 2, nullptr, &up, DIB_RGB_COLORS), 0);
}

TEST(DibitsTest, RectVisibleFollowsClippingAndOrigins) {
  CCanvas c(20, 20, RGB(255, 255, 255));
  struct Case {
    RECT r;
    BOOL visible;
  } plain[] = {{{0, 0, 5, 5}, TRUE}, {{19, 19, 30, 30}, TRUE}, {{20, 0, 30, 5}, FALSE}, {{-5, -5, 0, 0}, FALSE}};
  for (const auto& k : plain) EXPECT_EQ(RectVisible(c.dc, &k.r), k.visible) << k.r.left << "," << k.r.top;
  IntersectClipRect(c.dc, 5, 5, 10, 10);
  RECT outside{0, 0, 5, 5}, inside{9, 9, 12, 12};
  EXPECT_FALSE(RectVisible(c.dc, &outside));
  EXPECT_TRUE(RectVisible(c.dc, &inside));
  // With the viewport moved by 5, logical (0, 0) is device (5, 5).
  SetViewportOrgEx(c.dc, 5, 5, nullptr);
  EXPECT_TRUE(RectVisible(c.dc, &outside));
  EXPECT_FALSE(RectVisible(nullptr, &outside));
}

}  // namespace
