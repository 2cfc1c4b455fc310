// The bitmap image class's quadrilateral transfers.
#include <gtest/gtest.h>

#include "report/bmp-image/bmp-image.h"
#include "report/bmp-image/bmp-test-pictures.h"

namespace {

using bmp_test::Make;
using bmp_test::Coord;

// The background of each destination: a pixel that still equals it counts as not drawn.
constexpr DWORD kMark = 0x00EEEEEE;

TEST(BmpQuadTest, AnUprightSquareTakesTheDegeneratePath) {
  CBmpImage source;
  Make(source, 4, 4, Coord);
  CBmpImage dest;
  Make(dest, 8, 8, [](int, int) { return kMark; });
  // The opposite sides are parallel, so the walk first lowers the third corner by one row. On row
  // 0, U is then x / 3, and int(4 * U + 0.5) gives the columns 0, 1 and 3; at x = 3, U is 1 and
  // the pixel is skipped.
  dest.QuadBlit({0, 0, 3, 0, 3, 3, 0, 3}, source);
  // Row 0 receives source columns 0, 1 and 3; column 3 stays untouched; in
  // row 3 only columns 1 and 2 are drawn.
  EXPECT_EQ(dest.GetPixel(0, 0), Coord(0, 0));
  EXPECT_EQ(dest.GetPixel(1, 0), Coord(1, 0));
  EXPECT_EQ(dest.GetPixel(2, 0), Coord(3, 0));
  for (int y = 0; y < 4; ++y) EXPECT_EQ(dest.GetPixel(3, y), kMark) << y;
  // At (0, 3) V is exactly 1, which is out of range. At (1, 3) the lowered corner brings it to
  // 0.75 / 0.8333 = 0.9, so that pixel is drawn.
  EXPECT_EQ(dest.GetPixel(0, 3), kMark);
  EXPECT_NE(dest.GetPixel(1, 3), kMark);
  EXPECT_NE(dest.GetPixel(2, 3), kMark);
  EXPECT_EQ(dest.GetPixel(4, 4), kMark);

  // Four equal points draw nothing; neither does a source without pixels.
  Make(dest, 8, 8, [](int, int) { return kMark; });
  // Moving the third point doesn't help here: the coefficient stays 0, U becomes NaN and the range
  // test turns the pixel down.
  dest.QuadBlit({2, 2, 2, 2, 2, 2, 2, 2}, source);
  CBmpImage empty;
  dest.QuadBlit({0, 0, 3, 0, 3, 3, 0, 3}, empty);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dest.GetPixel(x, y), kMark);
}

TEST(BmpQuadTest, OpacityTransparencyAndSourceRectangles) {
  struct Case {
    const char* name;
    void (*draw)(CBmpImage& d, const CBmpImage& s);
    DWORD source, out;
  };
  // Opacities of 250 and -7 are clamped to 100 and 0. At 50, black over 0xEE gives (0xEE * 128) >>
  // 8 = 0x77. Blending drops the source's 0xAB byte, while the plain transparent copy writes the
  // word whole, 0x01 byte included.
  const Case cases[] = {
      {"opacity 100", [](CBmpImage& d, const CBmpImage& s) { d.QuadBlitBlend({0, 0, 3, 0, 3, 3, 0, 3}, s, 250); },
       0xAB204060, 0x00204060},
      {"opacity 0", [](CBmpImage& d, const CBmpImage& s) { d.QuadBlitBlend({0, 0, 3, 0, 3, 3, 0, 3}, s, -7); },
       0xAB204060, 0x00EEEEEE},
      {"opacity 50", [](CBmpImage& d, const CBmpImage& s) { d.QuadBlitBlend({0, 0, 3, 0, 3, 3, 0, 3}, s, 50); },
       0x00000000, 0x00777777},
      {"transparent hit",
       [](CBmpImage& d, const CBmpImage& s) { d.QuadBlitTransparent({0, 0, 3, 0, 3, 3, 0, 3}, s, 0x00FF00FF); },
       0x00FF00FF, kMark},
      {"transparent compares byte 3",
       [](CBmpImage& d, const CBmpImage& s) { d.QuadBlitTransparent({0, 0, 3, 0, 3, 3, 0, 3}, s, 0x00FF00FF); },
       0x01FF00FF, 0x01FF00FF},
      {"transparent blend hit",
       [](CBmpImage& d, const CBmpImage& s) {
         // Lengths of 3 include the far end, so this rectangle is the whole 4 by 4 source.
         d.QuadBlitTransparentBlend({0, 0, 3, 0, 3, 3, 0, 3}, s, 0, 0, 3, 3, 50, 0x00FF00FF);
       },
       0x00FF00FF, kMark},
  };
  for (const Case& c : cases) {
    CBmpImage source;
    Make(source, 4, 4, [&](int, int) { return c.source; });
    CBmpImage dest;
    Make(dest, 8, 8, [](int, int) { return kMark; });
    c.draw(dest, source);
    EXPECT_EQ(dest.GetPixel(1, 1), c.out) << c.name;
  }

  // A source rectangle of width and height 0 is one pixel; -1 draws nothing.
  CBmpImage source;
  Make(source, 4, 4, Coord);
  CBmpImage dest;
  Make(dest, 8, 8, [](int, int) { return kMark; });
  // One column and one row are left, starting at (2, 1), so the destination's first pixel must
  // show exactly that source pixel.
  dest.QuadBlit({0, 0, 3, 0, 3, 3, 0, 3}, source, 2, 1, 0, 0);
  EXPECT_EQ(dest.GetPixel(0, 0), Coord(2, 1));
  Make(dest, 8, 8, [](int, int) { return kMark; });
  // The end column is 2 - 1 = 1, before the start, which makes the count 0.
  dest.QuadBlit({0, 0, 3, 0, 3, 3, 0, 3}, source, 2, 1, -1, 3);
  EXPECT_EQ(dest.GetPixel(0, 0), kMark);
}

TEST(BmpQuadTest, InterpolatingSamplersClearTheFourthByte) {
  CBmpImage source;
  Make(source, 4, 4, [](int, int) { return DWORD{0xABFFFFFF}; });
  // At the first pixel both fractions are 0. The bilinear weights then total 256 and keep white,
  // while the truncated spline weights total 244 and give 0xFC even after their correction.
  for (auto [mode, out] : {std::pair{InterpolationMode::Bilinear, DWORD{0x00FFFFFF}},
                           {InterpolationMode::Bicubic, DWORD{0x00FCFCFC}}}) {
    CBmpImage dest;
    Make(dest, 8, 8, [](int, int) { return kMark; });
    // Set on the destination, since that is the image whose mode the walk reads.
    dest.SetInterpolationMode(mode);
    dest.QuadBlit({0, 0, 3, 0, 3, 3, 0, 3}, source);
    EXPECT_EQ(dest.GetPixel(0, 0), out) << static_cast<int>(mode);
  }
  // A tilted quad draws inside its bounding box and leaves the outside.
  CBmpImage dest;
  Make(dest, 16, 16, [](int, int) { return kMark; });
  // The corners lie on the sides of a 16 by 16 box and no two opposite sides are parallel, so the
  // third point is not moved. The corners of the box belong to the walk but not to the
  // quadrilateral. This image keeps the nearest mode, so the 0xAB byte survives.
  dest.QuadBlit({8, 0, 15, 8, 8, 15, 0, 8}, source);
  EXPECT_EQ(dest.GetPixel(8, 8), 0xABFFFFFFu);
  EXPECT_EQ(dest.GetPixel(0, 0), kMark);
  EXPECT_EQ(dest.GetPixel(15, 15), kMark);
}

}  // namespace
