// The bitmap image class's scaled transfers: clipping and stepping, the three
// samplers and what each operation writes.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "report/bmp-image/bmp-image.h"
#include "report/bmp-image/bmp-test-pictures.h"

namespace {

using bmp_test::Coord;
using bmp_test::Make;
using bmp_test::Written;

TEST(BmpStretchTest, ClippingAndSteps) {
  CBmpImage source;
  Make(source, 200, 200, Coord);
  CBmpImage dest;
  dest.Create(120, 120);
  dest.StretchBlit(0, 0, 99, 99, source, 0, 0, 99, 99);
  EXPECT_EQ(Written(dest), 100 * 100);
  EXPECT_EQ(dest.GetPixel(99, 99), Coord(99, 99));

  // Whole onto whole: the extra column and row clamp away; a reduction by
  // two samples every second column.
  dest.Create(100, 100);
  dest.StretchBlit(0, 0, 100, 100, source, 0, 0, 200, 200);
  EXPECT_EQ(Written(dest), 100 * 100);
  EXPECT_EQ(dest.GetPixel(3, 5), Coord(6, 10));

  // Three source columns onto two: step 384 samples columns 0 and 1.
  dest.Create(10, 10);
  dest.StretchBlit(0, 0, 1, 0, source, 4, 4, 2, 0);
  EXPECT_EQ(dest.GetPixel(0, 0), Coord(4, 4));
  EXPECT_EQ(dest.GetPixel(1, 0), Coord(5, 4));

  // x = -10 with width 100: columns 0..90 show source columns 10 onward.
  dest.Create(100, 10);
  dest.StretchBlit(-10, 0, 100, 0, source, 0, 0, 100, 0);
  EXPECT_EQ(dest.GetPixel(0, 0), Coord(10, 0));
  EXPECT_EQ(dest.GetPixel(90, 0), Coord(100, 0));
  EXPECT_EQ(dest.GetPixel(91, 0), 0u);

  // A rectangle right of the picture collapses into its last column.
  dest.Create(10, 10);
  dest.StretchBlit(50, 0, 5, 5, source, 0, 0, 5, 5);
  EXPECT_EQ(Written(dest), 6);
  EXPECT_NE(dest.GetPixel(9, 0), 0u);

  // A negative width, or a source origin 50 left with a width of 20.
  for (auto [x, width, srcX] : {std::tuple{5, -2, 0}, {0, 20, -50}}) {
    dest.Create(100, 10);
    dest.StretchBlit(x, 0, width, 5, source, srcX, 0, 5, 5);
    EXPECT_EQ(Written(dest), 0) << width << "," << srcX;
  }
  dest.Create(10, 10);
  dest.SetInterpolationMode(static_cast<InterpolationMode>(3));
  dest.StretchBlit(0, 0, 5, 5, source, 0, 0, 5, 5);
  EXPECT_EQ(Written(dest), 0);
  CBmpImage empty;
  empty.StretchBlit(0, 0, 5, 5, source, 0, 0, 5, 5);
  EXPECT_FALSE(empty.IsValid());
}

TEST(BmpStretchTest, SamplersOnEqualAndDoubledRectangles) {
  CBmpImage source;
  Make(source, 4, 4, [](int, int) { return DWORD{0xAAFFFFFF}; });
  struct Case {
    InterpolationMode mode;
    int srcSize;  // source extent onto a destination extent of 7 (8 pixels)
    int x, y;
    DWORD out;
  };
  const Case cases[] = {
      {InterpolationMode::Nearest, 7, 2, 2, 0xAAFFFFFF},
      {InterpolationMode::Bilinear, 7, 2, 2, 0x00FFFFFF},
      // Two-dimensional weights sum to 244 at zero fractions: (255 * 244 * 266) >> 16 = 252.
      {InterpolationMode::Bicubic, 7, 2, 2, 0x00FCFCFC},
      // Half steps: both fractions 128 keep 255 in bilinear.
      {InterpolationMode::Bilinear, 3, 1, 1, 0x00FFFFFF},
  };
  for (const Case& c : cases) {
    CBmpImage big;
    Make(big, 8, 8, [](int, int) { return DWORD{0xAAFFFFFF}; });
    CBmpImage dest;
    dest.Create(8, 8);
    dest.SetInterpolationMode(c.mode);
    dest.StretchBlit(0, 0, 7, 7, c.srcSize == 7 ? big : source, 0, 0, c.srcSize, c.srcSize);
    EXPECT_EQ(dest.GetPixel(c.x, c.y), c.out) << static_cast<int>(c.mode) << " " << c.srcSize;
  }
  // A sample in the image's last column uses itself as its right neighbour;
  // one in the rectangle's last column uses the pixel to its right.
  CBmpImage bars;
  Make(bars, 3, 1, [](int x, int) { return x == 2 ? DWORD{0x0000FF} : DWORD{0}; });
  CBmpImage dest;
  dest.Create(4, 1);
  dest.SetInterpolationMode(InterpolationMode::Bilinear);
  dest.StretchBlit(0, 0, 3, 0, bars, 1, 0, 1, 0);  // step 128
  EXPECT_EQ(dest.GetPixel(1, 0), 0x00007Fu);       // half of column 2
  EXPECT_EQ(dest.GetPixel(3, 0), 0x0000FFu);       // column 2 and itself
}

TEST(BmpStretchTest, OperationsCombineSampleAndDestination) {
  struct Case {
    const char* name;
    void (*draw)(CBmpImage& d, const CBmpImage& s);
    DWORD source, dest, out;
  };
  const Case cases[] = {
      {"blend 50", [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitBlend(0, 0, 1, 1, s, 0, 0, 1, 1, 50); },
       0x00FF0000, 0x00000000, 0x007F0000},
      {"blend 100", [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitBlend(0, 0, 1, 1, s, 0, 0, 1, 1, 100); },
       0xAB123456, 0x00000000, 0x00123456},
      {"blend 0", [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitBlend(0, 0, 1, 1, s, 0, 0, 1, 1, -5); },
       0xAB123456, 0xCD654321, 0x00654321},
      {"transparent skips",
       [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitTransparent(0, 0, 1, 1, s, 0, 0, 1, 1, 0xFF00FF); },
       0x00FF00FF, 0x00111111, 0x00111111},
      {"transparent needs byte 3 to match",
       [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitTransparent(0, 0, 1, 1, s, 0, 0, 1, 1, 0xFF00FF); },
       0x01FF00FF, 0x00111111, 0x01FF00FF},
      {"transparent blend",
       [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitTransparentBlend(0, 0, 1, 1, s, 0, 0, 1, 1, 50, 0x1); },
       0x00FF0000, 0x00000000, 0x007F0000},
      {"rop xor", [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitRop(0, 0, 1, 1, s, 0, 0, 1, 1, 2); },
       0x01FF00FF, 0x02FFFF00, 0x0300FFFF},
      {"rop not both xor", [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitRop(0, 0, 1, 1, s, 0, 0, 1, 1, 11); },
       0x01FF00FF, 0x02FFFF00, 0x0300FFFF},
      {"rop out of range", [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitRop(0, 0, 1, 1, s, 0, 0, 1, 1, -1); },
       0x01FF00FF, 0x02FFFF00, 0x02FFFF00},
      {"gradient without a shape",
       [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitGradient(0, 0, 1, 1, s, 0, 0, 1, 1, 0, 100, 5); },
       0x00FFFFFF, 0xAB123456, 0x00123456},
      {"gradient at an even 50",
       [](CBmpImage& d, const CBmpImage& s) { d.StretchBlitGradient(0, 0, 1, 1, s, 0, 0, 1, 1, 50, 50, 2); },
       0x00FF0000, 0x00000000, 0x007F0000},
  };
  for (const Case& c : cases) {
    CBmpImage source;
    CBmpImage dest;
    Make(source, 2, 2, [&](int, int) { return c.source; });
    Make(dest, 2, 2, [&](int, int) { return c.dest; });
    c.draw(dest, source);
    EXPECT_EQ(dest.GetPixel(1, 1), c.out) << c.name;
  }
}

TEST(BmpStretchTest, GradientRampsSpanTheClippedCounts) {
  CBmpImage white;
  Make(white, 10, 10, [](int, int) { return DWORD{0x00FFFFFF}; });
  CBmpImage dest;
  dest.Create(10, 10);
  dest.StretchBlitGradient(0, 0, 9, 9, white, 0, 0, 9, 9, 0, 100, static_cast<int>(GradientShape::Horizontal));
  // Column j gets about j / 10 of the source; the last never the full source.
  EXPECT_EQ(dest.GetPixel(0, 4), 0u);
  EXPECT_EQ(dest.GetPixel(5, 4) & 0xFF, (255u * 128) >> 8);
  EXPECT_LT(dest.GetPixel(9, 4) & 0xFF, 255u);
  dest.Create(10, 10);
  dest.StretchBlitGradient(0, 0, 9, 9, white, 0, 0, 9, 9, 0, 100, 33);
  EXPECT_EQ(dest.GetPixel(5, 0) & 0xFF, 255u);
  EXPECT_LT(dest.GetPixel(4, 0) & 0xFF, 255u);

  dest.Create(10, 10);
  dest.StretchBlitGradient(0, 0, 9, 9, white, 0, 0, 9, 9, 0, 100, static_cast<int>(GradientShape::Elliptic));
  EXPECT_EQ(dest.GetPixel(5, 5) & 0xFF, 255u);
  EXPECT_EQ(dest.GetPixel(5, 0) & 0xFF, (255u * 128) >> 8);
  dest.Create(10, 10);
  dest.StretchBlitGradient(0, 0, 9, 9, white, 0, 0, 9, 9, 100, 0, static_cast<int>(GradientShape::Elliptic));
  EXPECT_EQ(dest.GetPixel(5, 5) & 0xFF, 0u);

  dest.Create(10, 10);
  dest.StretchBlitGradient(0, 0, 9, 9, white, 0, 0, 9, 9, 20, 80, static_cast<int>(GradientShape::Diagonal));
  EXPECT_EQ(dest.GetPixel(0, 0) & 0xFF, (255u * 51) >> 8);   // 0.2: a = 51
  EXPECT_EQ(dest.GetPixel(9, 9) & 0xFF, (255u * 204) >> 8);  // 0.8: a = 204

  // Bilinear mixes its sums at 16-bit precision: a white source at a = 128
  // over black gives (255 * 256 * 128 >> 8) >> 8 = 127.
  dest.Create(10, 10);
  dest.SetInterpolationMode(InterpolationMode::Bilinear);
  dest.StretchBlitGradient(0, 0, 9, 9, white, 0, 0, 9, 9, 50, 50, static_cast<int>(GradientShape::Vertical));
  EXPECT_EQ(dest.GetPixel(3, 3), 0x007F7F7Fu);

  // Clipped to the picture, the ramp still runs its whole range.
  dest.Create(10, 10);
  dest.SetInterpolationMode(InterpolationMode::Nearest);
  dest.StretchBlitGradient(5, 0, 100, 9, white, 0, 0, 100, 9, 0, 100, static_cast<int>(GradientShape::Horizontal));
  EXPECT_EQ(dest.GetPixel(5, 0), 0u);
  EXPECT_EQ(dest.GetPixel(9, 0) & 0xFF, (255u * 204) >> 8);
}

}  // namespace
