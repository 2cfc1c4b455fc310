// Text drawn into the bitmap image: the blend of each glyph pixel, the pen's
// walk over lines, clamping at the edges, measuring, and the copy of the
// picture onto a device context. Expected pixels are computed here from the
// glyph bitmaps GDI gives for the same font, by the blend rule itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "report/bmp-image/bmp-image.h"

namespace {

// Runs during static initialisation, before any test asks for a font, so glyph shapes do not
// depend on the fonts configured on the machine.
const bool kPinnedFonts = [] {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  return true;
}();

const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// An independent source of glyph bitmaps and metrics. It assumes 96 dots per inch, while the image
// class asks the screen, so the expectations hold only where the screen reports 96.
struct CGlyphs {
  HDC dc = GetDC(nullptr);
  HFONT font;
  HGDIOBJ old;
  int lineHeight = 0;
  CGlyphs(int points, bool bold) {
    font = CreateFontW(-MulDiv(points, 96, 72), 0, 0, 0, bold ? 700 : 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                       L"Tahoma");
    old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    lineHeight = tm.tmHeight;
  }
  ~CGlyphs() {
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
  }
  // Without bits only the metrics are fetched. A glyph with no pixels leaves bits empty but still
  // has its cell increment.
  GLYPHMETRICS Glyph(wchar_t c, std::vector<BYTE>* bits = nullptr) {
    GLYPHMETRICS gm{};
    const DWORD n = GetGlyphOutlineW(dc, c, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity);
    if (bits) {
      bits->assign(n, 0);
      if (n) GetGlyphOutlineW(dc, c, GGO_GRAY8_BITMAP, &gm, n, bits->data(), &kIdentity);
    }
    return gm;
  }
};

void FillImage(CBmpImage& image, int w, int h, DWORD value) {
  image.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixel(x, y, value);
}

TEST(BmpTextTest, GlyphPixelsBlendByCoverageAndOpacity) {
  CGlyphs g(14, true);
  for (int opacity : {100, 50}) {
    CBmpImage image;
    FillImage(image, 60, 40, 0x00102030);
    image.RenderTextW(5, 3, L"Ab", 0x00FFFFFF, opacity, L"Tahoma", 14, true, false);
    // The expected picture, glyph by glyph.
    std::vector<DWORD> want(60 * 40, 0x00102030);
    int pen = 0;
    for (wchar_t c : {L'A', L'b'}) {
      std::vector<BYTE> bits;
      const GLYPHMETRICS gm = g.Glyph(c, &bits);
      const UINT stride = (gm.gmBlackBoxX + 3) & ~3u;
      for (UINT j = 0; j < gm.gmBlackBoxY; ++j)
        for (UINT k = 0; k < gm.gmBlackBoxX; ++k) {
          // The integer divisions must be in the same order as in the drawing code, since each one
          // truncates. Level 64 gives 252 at opacity 100 and 126 at 50.
          const int alpha = (((bits[j * stride + k] * 65536) / 16640) * ((opacity * 65536) / 25600)) >> 8;
          const int px = 5 + pen + gm.gmptGlyphOrigin.x + static_cast<int>(k);
          const int py = 3 + g.lineHeight - gm.gmptGlyphOrigin.y + static_cast<int>(j);
          DWORD& p = want[static_cast<std::size_t>(py) * 60 + px];
          DWORD out = 0;
          // For example, alpha 126 over 0x10 gives (126 * 255 + 130 * 16) >> 8 = 133.
          for (int s = 0; s <= 16; s += 8)
            out |= static_cast<DWORD>((alpha * 0xFF + (256 - alpha) * ((p >> s) & 0xFF)) >> 8) << s;
          // Written back at once, so where two glyph boxes overlap the second blends over the
          // first, as in the picture.
          p = out;
        }
      pen += gm.gmCellIncX;
    }
    int changed = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x) {
        // Every pixel is compared, so a stray write outside the glyph boxes fails too.
        ASSERT_EQ(image.GetPixel(x, y), want[static_cast<std::size_t>(y) * 60 + x]) << opacity << " at " << x << "," << y;
        changed += image.GetPixel(x, y) != 0x00102030;
      }
    // Blank glyphs would make both pictures agree trivially; this count rules that out.
    EXPECT_GT(changed, 30);
  }
}

TEST(BmpTextTest, FullCoverageWhiteOnBlackIs251AndOpacityZeroOnlyClearsTheFourthByte) {
  CBmpImage image;
  FillImage(image, 40, 30, 0x00000000);
  image.RenderTextW(2, 2, L"\x2588", 0x00FFFFFF, 100, L"Tahoma", 12, false, false);  // a full block
  // White over black keeps the three channels equal, so comparing whole pixel values finds the
  // brightest.
  DWORD brightest = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) brightest = std::max(brightest, image.GetPixel(x, y));
  EXPECT_EQ(brightest, 0x00FBFBFBu) << "(252 x 255 + 4 x 0) >> 8 = 251";

  // The 0xAA in the fourth byte marks pixels that were not written. At alpha 0 the blend is (256 *
  // q) >> 8 = q, so the colour itself stays.
  FillImage(image, 40, 30, 0xAA336699);
  image.RenderTextW(2, 2, L"\x2588", 0x00FFFFFF, 0, L"Tahoma", 12, false, false);
  int cleared = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const DWORD p = image.GetPixel(x, y);
      ASSERT_TRUE(p == 0xAA336699 || p == 0x00336699) << std::hex << p;
      cleared += p == 0x00336699;
    }
  EXPECT_GT(cleared, 50) << "covered pixels are rewritten with the fourth byte 0";
}

TEST(BmpTextTest, SpacesLinesAndEdges) {
  CGlyphs g(10, false);
  CBmpImage image;
  FillImage(image, 30, 60, 0x00808080);
  image.RenderTextW(0, 0, L"    ", 0x00FF0000, 100, L"Tahoma", 10, false, false);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(image.GetPixel(x, y), 0x00808080u);

  // A line feed starts the next line one line height lower, at the left.
  CBmpImage one, two;
  FillImage(one, 30, 60, 0);
  FillImage(two, 30, 60, 0);
  one.RenderTextW(4, 0 + g.lineHeight, L"I", 0x00FFFFFF, 100, L"Tahoma", 10, false, false);
  two.RenderTextW(4, 0, L"WW\nI", 0x00FFFFFF, 100, L"Tahoma", 10, false, false);
  int lit = 0;
  // Only rows from the second line down are compared. The W's stand on the baseline at that row
  // and have no descender, so they leave these rows alone.
  for (int y = g.lineHeight; y < 60; ++y)
    for (int x = 0; x < 30; ++x) {
      ASSERT_EQ(one.GetPixel(x, y), two.GetPixel(x, y)) << x << "," << y;
      lit += one.GetPixel(x, y) != 0;
    }
  EXPECT_GT(lit, 5);

  // Glyph pixels left of the picture pile onto column 0.
  CBmpImage edge;
  FillImage(edge, 20, 40, 0);
  edge.RenderTextW(-100, 0, L"I", 0x00FFFFFF, 100, L"Tahoma", 10, false, false);
  int column0 = 0;
  for (int y = 0; y < 40; ++y) {
    column0 += edge.GetPixel(0, y) != 0;
    // The remaining columns must stay black: the glyph is squeezed into column 0, not wrapped or
    // shifted.
    for (int x = 1; x < 20; ++x) ASSERT_EQ(edge.GetPixel(x, y), 0u);
  }
  EXPECT_GT(column0, 3);

  CBmpImage empty;
  empty.RenderTextW(0, 0, L"x", 0x00FFFFFF, 100, L"Tahoma", 10, false, false);
  EXPECT_FALSE(empty.IsValid());
}

TEST(BmpTextTest, MeasureTakesTheWidestLineAndCountsLines) {
  CGlyphs g(11, false);
  CBmpImage image;
  // Measuring needs a valid picture but does not depend on its size, so 2 by 2 is enough.
  image.Create(2, 2);
  // The expected width is the plain sum of cell increments, with no kerning between letters.
  auto inc = [&](const wchar_t* s) {
    int sum = 0;
    for (; *s; ++s) sum += g.Glyph(*s).gmCellIncX;
    return sum;
  };
  struct Case {
    const wchar_t* text;
    LONG cx;
    LONG lines;
  } cases[] = {
      {L"", 0, 1}, {L"Wide", inc(L"Wide"), 1}, {L"ab\nabcdef", inc(L"abcdef"), 2}, {L"abcdef\nab\n", inc(L"abcdef"), 3}};
  for (const auto& k : cases) {
    const SIZE s = image.MeasureTextW(k.text, L"Tahoma", 11, false, false);
    EXPECT_EQ(s.cx, k.cx) << "\"" << k.text << "\"";
    EXPECT_EQ(s.cy, k.lines * g.lineHeight) << "\"" << k.text << "\"";
  }
  // The ANSI form reads windows-1251 bytes.
  const SIZE wide = image.MeasureTextW(L"\x041f\x0440\x0438", L"Tahoma", 11, false, false);
  // The same three Cyrillic letters as above, one byte each. All are over 0x7F, so this also
  // covers the widening of negative chars.
  const SIZE narrow = image.MeasureTextA("\xCF\xF0\xE8", L"Tahoma", 11, false, false);
  EXPECT_EQ(wide.cx, narrow.cx);
  EXPECT_EQ(wide.cy, narrow.cy);
  CBmpImage empty;
  EXPECT_EQ(empty.MeasureTextW(L"abc", L"Tahoma", 11, false, false).cx, 0);
  // Null text measures as zero height, unlike empty text, which is one line high.
  EXPECT_EQ(image.MeasureTextW(nullptr, L"Tahoma", 11, false, false).cy, 0);
}

TEST(BmpTextTest, DrawCopiesThePictureTopRowFirst) {
  CBmpImage image;
  image.Create(3, 2);
  // Every pixel has its own value, so a flipped, mirrored or shifted copy shows up.
  const DWORD top[] = {0x00110000, 0x00220000, 0x00330000}, bottom[] = {0x00000011, 0x00000022, 0x00000033};
  for (int x = 0; x < 3; ++x) {
    image.SetPixel(x, 0, top[x]);
    image.SetPixel(x, 1, bottom[x]);
  }
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  // The negative height makes the section top-down, so px[row * 6 + column] counts rows from the
  // top. The bitmap owns that memory until it is deleted.
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 6, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* p = nullptr;
  HBITMAP bm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
  auto* px = static_cast<std::uint32_t*>(p);
  HGDIOBJ old = SelectObject(dc, bm);
  // The result is the number of rows copied, here the picture's height of 2.
  EXPECT_EQ(image.Draw(dc, 2, 1), 2);
  for (int x = 0; x < 3; ++x) {
    // The picture's corner lands at column 2, row 1. The mask leaves the fourth byte out of the
    // comparison.
    EXPECT_EQ(px[1 * 6 + 2 + x] & 0xFFFFFF, top[x]);
    EXPECT_EQ(px[2 * 6 + 2 + x] & 0xFFFFFF, bottom[x]);
  }
  // The corner is still black after the offset copy, so the next call must be the one that fills
  // it from (0, 0).
  EXPECT_EQ(px[0] & 0xFFFFFF, 0u);
  EXPECT_EQ(image.Draw(dc), 2);
  EXPECT_EQ(px[0] & 0xFFFFFF, top[0]);
  CBmpImage empty;
  EXPECT_EQ(empty.Draw(dc), 0);
  // A file whose header names bit fields still draws its 32-bit pixels.
  std::vector<BYTE> file(58, 0);
  // Header size, width and height, in the order they stand from byte 14.
  const DWORD words[] = {40, 1, 1};
  file[0] = 'B';
  file[1] = 'M';
  file[10] = 54;
  std::memcpy(&file[14], words, 12);
  file[26] = 1;   // planes
  file[28] = 32;  // bits
  file[30] = 3;   // BI_BITFIELDS
  const DWORD pixel = 0x00ABCDEF;
  std::memcpy(&file[54], &pixel, 4);
  CBmpImage fields;
  ASSERT_TRUE(fields.LoadFromMemory(file.data(), file.size()));
  // Passes because Draw puts BI_RGB in place of the loaded compression value; with bit fields, GDI
  // would look for colour masks after the header.
  EXPECT_EQ(fields.Draw(dc, 5, 3), 1);
  EXPECT_EQ(px[3 * 6 + 5] & 0xFFFFFF, 0xABCDEFu);
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
}

}  // namespace
