// The bitmap image class's geometric transforms and their three samplers.
#include <gtest/gtest.h>

#include <vector>

#include "report/bmp-image/bmp-image.h"
#include "report/bmp-image/bmp-test-pictures.h"

namespace {

using bmp_test::Make;

DWORD Coord(int x, int y) { return static_cast<DWORD>(y << 8 | x); }

TEST(BmpTransformTest, IdentityScalesKeepColoursExceptTheBicubicGain) {
  struct Case {
    InterpolationMode mode;
    DWORD flat, out;
  };
  const Case cases[] = {
      {InterpolationMode::Nearest, 0xFF808080, 0xFF808080},
      {InterpolationMode::Bilinear, 0x00FFFFFF, 0x00FFFFFF},
      // The sixteen weights at zero fractions sum to 244: 255 -> 252, 128 -> 126.
      {InterpolationMode::Bicubic, 0x00FFFFFF, 0x00FCFCFC},
      {InterpolationMode::Bicubic, 0x00808080, 0x007E7E7E},
  };
  for (const Case& c : cases) {
    CBmpImage image;
    Make(image, 4, 3, [&](int, int) { return c.flat; });
    image.SetInterpolationMode(c.mode);
    image.Scale(100, 100);
    ASSERT_EQ(image.GetWidth(), 4);
    ASSERT_EQ(image.GetHeight(), 3);
    EXPECT_EQ(image.GetPixel(2, 1), c.out) << static_cast<int>(c.mode);
    image.Resize(4, 3);
    EXPECT_EQ(image.GetWidth(), 4);
  }
  // Nearest and bilinear copies of a varied picture are exact.
  for (auto mode : {InterpolationMode::Nearest, InterpolationMode::Bilinear}) {
    CBmpImage image;
    Make(image, 5, 4, Coord);
    image.SetInterpolationMode(mode);
    image.Resize(5, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(image.GetPixel(x, y), Coord(x, y));
  }
  // A one-pixel picture samples its single pixel sixteen times.
  CBmpImage one;
  Make(one, 1, 1, [](int, int) { return DWORD{0x00FFFFFF}; });
  one.ScaleBicubic(100, 100);
  EXPECT_EQ(one.GetPixel(0, 0), 0x00FCFCFCu);
}

TEST(BmpTransformTest, SizesOfScaleRotateCropAndShear) {
  CBmpImage image;
  Make(image, 5, 5, Coord);
  image.Scale(50, 50);
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(image.GetHeight(), 3);
  // Nearest from the bottom-left: the new bottom line is the old one.
  EXPECT_EQ(image.GetPixel(1, 2), Coord(2, 4));

  Make(image, 200, 100, Coord);
  image.Scale(0, -10);  // counts as 1 percent
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.GetHeight(), 1);

  Make(image, 4, 2, Coord);
  image.Rotate(90, 0xFFFFFFFF);
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.GetHeight(), 4);

  Make(image, 2, 2, Coord);
  image.Rotate(30, 0xAB000000);
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) EXPECT_EQ(image.GetPixel(x, y), 0xAB000000u);

  Make(image, 20, 20, Coord);
  image.Crop(-5, -5, 10, 10);
  EXPECT_EQ(image.GetWidth(), 10);
  EXPECT_EQ(image.GetHeight(), 10);
  EXPECT_EQ(image.GetPixel(0, 0), Coord(0, 0));
  EXPECT_EQ(image.GetPixel(9, 9), Coord(9, 9));
  image.Crop(0, 0, 0, 5);
  EXPECT_EQ(image.GetWidth(), 10);
  Make(image, 20, 20, Coord);
  image.Crop(4, 6, 3, 2);
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(image.GetPixel(0, 0), Coord(4, 6));
  EXPECT_EQ(image.GetPixel(2, 1), Coord(6, 7));

  // Skew clamps 90 to 89 degrees: tan 89 is about 57.29, so 10 lines shear by 573.
  Make(image, 4, 10, Coord);
  image.Skew(90, 0, 0);
  EXPECT_EQ(image.GetWidth(), 4 + 573);
  EXPECT_EQ(image.GetHeight(), 10);
  Make(image, 10, 4, Coord);
  image.ShearVertical(45, 0x123456);
  EXPECT_EQ(image.GetHeight(), 14);
  EXPECT_EQ(image.GetWidth(), 10);
}

TEST(BmpTransformTest, RotationKeepsTheInsideAndFillsTheBorder) {
  CBmpImage image;
  Make(image, 5, 5, Coord);
  image.Rotate(0, 0xFFFFFFFF);
  ASSERT_EQ(image.GetWidth(), 5);
  ASSERT_EQ(image.GetHeight(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool border = x == 0 || y == 0 || x == 4 || y == 4;
      EXPECT_EQ(image.GetPixel(x, y), border ? 0xFFFFFFFFu : Coord(x, y)) << x << "," << y;
    }
  // A quarter turn clockwise moves the pixel right of the centre below it.
  Make(image, 5, 5, Coord);
  image.Rotate(90, 0);
  EXPECT_EQ(image.GetPixel(2, 3), Coord(3, 2));
  EXPECT_EQ(image.GetPixel(2, 2), Coord(2, 2));
}

TEST(BmpTransformTest, ShearsMoveLinesAndLeaveBackground) {
  // A positive horizontal shear moves the upper lines right: the top line of
  // a two-line picture starts one column in.
  CBmpImage image;
  Make(image, 3, 2, Coord);
  image.ShearHorizontal(27, 0xEE);  // tan 27 = 0.5095: shift 1, kt 130
  ASSERT_EQ(image.GetWidth(), 4);
  EXPECT_EQ(image.GetPixel(0, 1), Coord(0, 1));
  EXPECT_EQ(image.GetPixel(3, 1), 0xEEu);
  EXPECT_EQ(image.GetPixel(0, 0), 0xEEu);
  EXPECT_EQ(image.GetPixel(1, 0), Coord(0, 0));
}

TEST(BmpTransformTest, AnImageWithoutPixelsOrAnUnknownModeIsLeftAlone) {
  CBmpImage image;
  image.Scale(50, 50);
  image.Rotate(10, 0);
  image.Crop(0, 0, 1, 1);
  EXPECT_FALSE(image.IsValid());
  Make(image, 4, 4, Coord);
  image.SetInterpolationMode(static_cast<InterpolationMode>(7));
  image.Resize(2, 2);
  EXPECT_EQ(image.GetWidth(), 4);
}

}  // namespace
