// The bitmap image class's pixel effects against worked values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "report/bmp-image/bmp-image.h"

namespace {

// A picture from buffer rows given bottom-up (buffer row 0 first).
void Make(CBmpImage& image, int width, const std::vector<DWORD>& rows) {
  const int height = static_cast<int>(rows.size()) / width;
  image.Create(width, height);
  std::memcpy(image.GetBits(), rows.data(), rows.size() * 4);
}

std::vector<DWORD> Pixels(CBmpImage& image) {
  std::vector<DWORD> out(static_cast<std::size_t>(image.GetWidth()) * image.GetHeight());
  std::memcpy(out.data(), image.GetBits(), out.size() * 4);
  return out;
}

DWORD One(void (*effect)(CBmpImage&), DWORD pixel) {
  CBmpImage image;
  Make(image, 1, {pixel});
  effect(image);
  return Pixels(image)[0];
}

TEST(BmpEffectsTest, PointOperationsGiveTheWorkedValues) {
  struct Case {
    const char* name;
    void (*effect)(CBmpImage&);
    DWORD in, out;
  };
  const Case cases[] = {
      {"grayscale of white", [](CBmpImage& i) { i.Grayscale(); }, 0xFFFFFFFF, 0x00FEFEFE},
      // Y = (76*200 + 150*200 + 29*200) >> 8 = 199; a grey of 201 gives Y = 200.
      {"sepia 100", [](CBmpImage& i) { i.Sepia(100); }, 0x00C9C9C9, 0x00FFFFC8},
      {"sepia clamps depth", [](CBmpImage& i) { i.Sepia(500); }, 0x00C9C9C9, 0x00FFFFC8},
      {"contrast divisor 1", [](CBmpImage& i) { i.ReduceContrast(1); }, 0x00123456, 0x00123456},
      {"contrast divisor 100", [](CBmpImage& i) { i.ReduceContrast(100); }, 0x00FF00FF, 0x00807F80},
      {"threshold 0, colour", [](CBmpImage& i) { i.Threshold(0); }, 0x00000001, 0x00000000},
      {"threshold 0, black", [](CBmpImage& i) { i.Threshold(0); }, 0x00000000, 0x00FFFFFF},
      {"posterize 3", [](CBmpImage& i) { i.Posterize(3); }, 0x0054A9AA, 0x000055AA},
      {"posterize 2", [](CBmpImage& i) { i.Posterize(2); }, 0x007F80FF, 0x00008080},
      {"inverse ratio 255", [](CBmpImage& i) { i.InverseRatio(255); }, 0x00FF8001, 0x0000FDFF},
      {"inverse ratio keeps 0", [](CBmpImage& i) { i.InverseRatio(255); }, 0x00000000, 0x00000000},
      {"invert keeps fourth byte", [](CBmpImage& i) { i.Invert(); }, 0xAB102030, 0xABEFDFCF},
      {"brightness clamps", [](CBmpImage& i) { i.AdjustBrightness(300); }, 0x00000010, 0x00FFFFFF},
      {"darkness clamps", [](CBmpImage& i) { i.AdjustBrightness(-20); }, 0x00100030, 0x0000001C},
      {"fill writes all four bytes", [](CBmpImage& i) { i.Fill(0x80112233); }, 0x00000000, 0x80112233},
      {"blur of one pixel", [](CBmpImage& i) { i.Blur(); }, 0xFF405060, 0x00405060},
      {"median of one pixel", [](CBmpImage& i) { i.Median(); }, 0xFF405060, 0x00405060},
      {"pixelate of one pixel", [](CBmpImage& i) { i.Pixelate(8); }, 0xFF405060, 0x00405060},
      // A flat picture has no relief: every channel's sum is 0, mid-grey.
      {"emboss of flat", [](CBmpImage& i) { i.Emboss(); }, 0x00FFFFFF, 0x007F7F7F},
  };
  for (const Case& c : cases) EXPECT_EQ(One(c.effect, c.in), c.out) << c.name;
}

TEST(BmpEffectsTest, MirrorsAndWrapsMoveTheRightPixels) {
  CBmpImage image;
  Make(image, 3, {1, 2, 3, 4, 5, 6});
  image.FlipHorizontal();
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{3, 2, 1, 6, 5, 4}));
  image.MirrorLeftToRight();
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{3, 2, 3, 6, 5, 6}));
  Make(image, 3, {1, 2, 3, 4, 5, 6});
  image.MirrorRightToLeft();
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{3, 2, 3, 6, 5, 6}));
  // Buffer row 1 is the top line: top onto bottom copies it into row 0.
  Make(image, 3, {1, 2, 3, 4, 5, 6});
  image.MirrorTopToBottom();
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{4, 5, 6, 4, 5, 6}));
  Make(image, 3, {1, 2, 3, 4, 5, 6});
  image.MirrorBottomToTop();
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{1, 2, 3, 1, 2, 3}));

  // Ten rows, one column: dy = -3 takes buffer row 0 from buffer row 7.
  std::vector<DWORD> rows(10);
  for (DWORD k = 0; k < 10; ++k) rows[k] = k;
  Make(image, 1, rows);
  image.WrapOffset(0, -3);
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{7, 8, 9, 0, 1, 2, 3, 4, 5, 6}));
}

TEST(BmpEffectsTest, FiltersWeighClampedNeighbours) {
  // Three by three, a bright centre of 90 in blue on black.
  CBmpImage image;
  Make(image, 3, {0, 0, 0, 0, 90, 0, 0, 0, 0});
  image.Blur();
  EXPECT_EQ(Pixels(image), std::vector<DWORD>(9, 10));
  Make(image, 3, {0, 0, 0, 0, 160, 0, 0, 0, 0});
  image.GaussianBlur();
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{10, 20, 10, 20, 40, 20, 10, 20, 10}));
  Make(image, 3, {0, 0, 0, 0, 40, 0, 0, 0, 0});
  image.Sharpen();
  // The centre: 6 * 40 / 2; orthogonal neighbours: -40 / 2 clamped to 0.
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{0, 0, 0, 0, 120, 0, 0, 0, 0}));
  Make(image, 3, {0, 0, 0, 0, 20, 0, 0, 0, 0});
  image.EdgeDetect();
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{0, 0, 0, 0, 160, 0, 0, 0, 0}));
  Make(image, 3, {9, 1, 8, 2, 7, 3, 6, 4, 5});
  image.Median();
  EXPECT_EQ(Pixels(image)[4], 5u);
  // The window looks right and upward: from (0, 0) it sees every pixel.
  Make(image, 3, {9, 1, 8, 2, 7, 3, 6, 4, 5});
  image.MinMaxFilter(false);
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{9, 8, 8, 7, 7, 5, 6, 5, 5}));
  Make(image, 3, {9, 1, 8, 2, 7, 3, 6, 4, 5});
  image.MinMaxFilter(true);
  EXPECT_EQ(Pixels(image), (std::vector<DWORD>{1, 1, 3, 2, 3, 3, 4, 4, 5}));
}

TEST(BmpEffectsTest, ReliefReadsTheLineAboveFirst) {
  // One column: the top line (buffer row 1) white, the bottom line black. For
  // the bottom pixel, Emboss weighs the white pixel above with +1 and every
  // neighbour outside the picture is the black centre: s = 255, c = 65280,
  // Y = 65025, a grey of 254. Engrave weighs it with -1: black.
  CBmpImage image;
  Make(image, 1, {0x00000000, 0x00FFFFFF});
  image.Emboss();
  EXPECT_EQ(Pixels(image)[0], 0x00FEFEFEu);
  Make(image, 1, {0x00000000, 0x00FFFFFF});
  image.Engrave();
  EXPECT_EQ(Pixels(image)[0], 0x00000000u);
}

TEST(BmpEffectsTest, PixelateAveragesSquaresFromTheBottomLeft) {
  // 32 wide: blocks of at most 32 >> 4 = 2 pixels.
  std::vector<DWORD> rows(64, 0);
  rows[0] = 0x00000064;  // buffer row 0, column 0
  CBmpImage image;
  Make(image, 32, rows);
  image.Pixelate(5);
  const std::vector<DWORD> px = Pixels(image);
  // c = 65536 / 1024 = 64; SB = 100 * 256 -> (64 * 25600) >> 16 = 25.
  EXPECT_EQ(px[0], 25u);
  EXPECT_EQ(px[1], 25u);
  EXPECT_EQ(px[32], 25u);
  EXPECT_EQ(px[33], 25u);
  EXPECT_EQ(px[2], 0u);
}

TEST(BmpEffectsTest, DiffuseTakesEveryPixelFromANeighbour) {
  // Each source pixel holds its own row and column; with dx = dy = 3 partners
  // are at most one row and one column away.
  std::vector<DWORD> rows;
  for (DWORD i = 0; i < 8; ++i)
    for (DWORD j = 0; j < 16; ++j) rows.push_back(i << 8 | j);
  CBmpImage image;
  Make(image, 16, rows);
  std::srand(7);
  image.Diffuse(3, 3);
  const std::vector<DWORD> px = Pixels(image);
  int moved = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 16; ++j) {
      const DWORD p = px[static_cast<std::size_t>(i) * 16 + j];
      EXPECT_LE(std::abs(static_cast<int>(p >> 8) - i), 1);
      EXPECT_LE(std::abs(static_cast<int>(p & 0xFF) - j), 1);
      moved += p != rows[static_cast<std::size_t>(i) * 16 + j];
    }
  EXPECT_GT(moved, 0);
}

TEST(BmpEffectsTest, GlowEdgesOfAFlatPictureIsBlack) {
  CBmpImage image;
  Make(image, 4, std::vector<DWORD>(16, 0x00808080));
  image.GlowEdges(2, 10, 50);
  EXPECT_EQ(Pixels(image), std::vector<DWORD>(16, 0));
  // An edge above the threshold is amplified by the strength and saturates.
  Make(image, 3, {0, 0, 0, 0, 0x00000020, 0, 0, 0, 0});
  image.GlowEdges(0, 0, 100);
  EXPECT_EQ(Pixels(image)[4], 0x000000FFu);
}

TEST(BmpEffectsTest, PlanesAndHistogramsRespectTheCallersSizes) {
  CBmpImage image;
  Make(image, 2, {0x00102030, 0x00112233, 0x00102030, 0x00102030});
  BYTE plane[4] = {};
  image.GetGreenChannel(plane, 3);  // too small: untouched
  EXPECT_EQ(plane[0], 0);
  image.GetGreenChannel(plane, sizeof plane);
  EXPECT_EQ(std::vector<BYTE>(plane, plane + 4), (std::vector<BYTE>{0x20, 0x22, 0x20, 0x20}));
  image.GetRedChannel(nullptr, 4);

  std::vector<DWORD> counts(256, 99);
  image.GetBlueHistogram(counts.data(), counts.size(), false);
  EXPECT_EQ(counts[0x30], 3u);
  EXPECT_EQ(counts[0x33], 1u);
  EXPECT_EQ(counts[0], 0u);
  image.GetBlueHistogram(counts.data(), counts.size(), true);
  EXPECT_EQ(counts[0x30], 7500u);

  Make(image, 2, std::vector<DWORD>(4, 0x00AA0000));
  image.GetRedHistogram(counts.data(), counts.size(), true);
  EXPECT_EQ(counts[0xAA], 10000u);
  EXPECT_EQ(counts[0xA9], 0u);
}

TEST(BmpEffectsTest, AnImageWithoutPixelsIsLeftAlone) {
  CBmpImage image;
  image.Invert();
  image.Blur();
  image.Pixelate(4);
  image.GlowEdges(1, 1, 1);
  EXPECT_FALSE(image.IsValid());
  // A 24-bit buffer is not touched by the 32-bit effects.
  Make(image, 2, {0x00102030, 0x00112233, 0x00102030, 0x00102030});
  image.ConvertTo24Bits();
  const std::vector<BYTE> before(image.GetBits(), image.GetBits() + image.GetImageSize());
  image.Invert();
  image.Median();
  EXPECT_EQ(std::vector<BYTE>(image.GetBits(), image.GetBits() + image.GetImageSize()), before);
}

}  // namespace
