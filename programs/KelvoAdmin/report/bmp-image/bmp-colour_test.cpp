// The bitmap image class's colour model and the effects built on it.
#include <gtest/gtest.h>

#include <vector>

#include "report/bmp-image/bmp-image.h"
#include "report/bmp-image/bmp-test-pictures.h"

namespace {

using bmp_test::Make;

TEST(BmpColourTest, CodesOfGreysAndColours) {
  struct Case {
    DWORD colour, code;
  };
  const Case cases[] = {
      {0x000000, 0x000000},
      {0x010100, 0x000000},  // no intensity: no saturation either
      {0x171717, 0x000016},  // a grey of 23: intensity code 22
      {0x808080, 0x000080},
      {0xFFFFFF, 0x0000FF},
  };
  for (const Case& c : cases) EXPECT_EQ(CBmpImage::RgbToHsl(c.colour), c.code) << std::hex << c.colour;
  EXPECT_EQ(CBmpImage::HslToRgb(0x000080), 0x808080u);
  // Saturated primaries keep their hue order and come back close to themselves.
  const DWORD red = CBmpImage::RgbToHsl(0xFF0000);
  const DWORD green = CBmpImage::RgbToHsl(0x00FF00);
  const DWORD blue = CBmpImage::RgbToHsl(0x0000FF);
  EXPECT_NE(red >> 16, green >> 16);
  EXPECT_NE(green >> 16, blue >> 16);
  EXPECT_EQ(red & 0xFF, 84u);  // the float steps make 85 read as 84
  for (DWORD colour : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0x336699u}) {
    const DWORD back = CBmpImage::HslToRgb(CBmpImage::RgbToHsl(colour));
    for (int shift = 0; shift <= 16; shift += 8)
      EXPECT_NEAR(static_cast<int>((back >> shift) & 0xFF), static_cast<int>((colour >> shift) & 0xFF), 6)
          << std::hex << colour;
  }
}

TEST(BmpColourTest, AngleAndMagnitude) {
  EXPECT_FLOAT_EQ(CBmpImage::Angle(0, 1), 1.5707963f);
  EXPECT_FLOAT_EQ(CBmpImage::Angle(0, 0), 1.5707963f);
  EXPECT_FLOAT_EQ(CBmpImage::Angle(-1, 0), 3.1415925f);
  EXPECT_FLOAT_EQ(CBmpImage::Angle(0, -1), -1.5707963f);
  EXPECT_FLOAT_EQ(CBmpImage::Angle(1, 1), 0.78539819f);
  EXPECT_FLOAT_EQ(CBmpImage::Angle(-1, -1), 0.78539819f - 3.1415925f);
  EXPECT_FLOAT_EQ(CBmpImage::Magnitude(2, 3, 6), 7.0f);
}

TEST(BmpColourTest, ModesConvertOnceAndTintAndEqualize) {
  CBmpImage image;
  Make(image, 2, 1, [](int x, int) { return x ? DWORD{0x808080} : DWORD{0x171717}; });
  image.FromHsl();  // not in code mode: nothing
  EXPECT_EQ(image.GetPixel(0, 0), 0x171717u);
  image.ToHsl();
  image.ToHsl();
  EXPECT_EQ(image.GetPixel(0, 0), 0x000016u);
  EXPECT_EQ(image.GetPixel(1, 0), 0x000080u);
  // Code mode refuses a fill.
  image.FillSimilar(0, 0, 0xFF0000, 100, 442, true);
  EXPECT_EQ(image.GetPixel(1, 0), 0x000080u);
  image.FromHsl();
  EXPECT_EQ(image.GetPixel(1, 0), 0x808080u);

  Make(image, 1, 1, [](int, int) { return DWORD{0xAB123456}; });
  image.Tint(0x000000);
  EXPECT_EQ(image.GetPixel(0, 0), 0x00123456u);
  image.Tint(0xFFFFFF);
  EXPECT_EQ(image.GetPixel(0, 0), 0x00FFFFFFu);

  Make(image, 1, 1, [](int, int) { return DWORD{0x404040}; });
  image.Equalize(255);
  EXPECT_EQ(image.GetPixel(0, 0), 0x00FFFFFFu);
}

TEST(BmpColourTest, FillSimilarStopsAtColoursOutsideTheTolerance) {
  // A white ring around a black centre in a black 5 x 5 picture.
  auto ring = [](int x, int y) {
    const bool edge = x == 1 || x == 3 || y == 1 || y == 3;
    return (x >= 1 && x <= 3 && y >= 1 && y <= 3 && edge) ? DWORD{0xFFFFFF} : DWORD{0x000000};
  };
  CBmpImage image;
  Make(image, 5, 5, ring);
  image.FillSimilar(2, 2, 0x0000FF, 100, 0, false);
  EXPECT_EQ(image.GetPixel(2, 2), 0u);  // tolerance 0 qualifies nothing

  image.FillSimilar(2, 2, 0x0000FF, 100, 10, false);
  EXPECT_EQ(image.GetPixel(2, 2), 0x0000FFu);
  EXPECT_EQ(image.GetPixel(0, 0), 0u);  // outside the ring: not joined
  EXPECT_EQ(image.GetPixel(1, 1), 0xFFFFFFu);

  // Started outside the picture, the fill begins at the nearest edge pixel.
  Make(image, 5, 5, ring);
  image.FillSimilar(-10, -10, 0x0000FF, 100, 10, false);
  EXPECT_EQ(image.GetPixel(0, 0), 0x0000FFu);
  EXPECT_EQ(image.GetPixel(4, 4), 0x0000FFu);
  EXPECT_EQ(image.GetPixel(2, 2), 0u);

  // Global at 442 blends every pixel; at 50 percent white over black is 127.
  Make(image, 5, 5, ring);
  image.FillSimilar(0, 0, 0xFFFFFF, 50, 442, true);
  EXPECT_EQ(image.GetPixel(2, 2), 0x7F7F7Fu);
  EXPECT_EQ(image.GetPixel(1, 1), 0xFFFFFFu);
}

}  // namespace
