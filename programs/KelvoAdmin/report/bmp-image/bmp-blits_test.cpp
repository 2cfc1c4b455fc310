// The bitmap image class's rectangle transfers: the clipping rule with its
// inclusive ends, and what each transfer writes per pixel.
#include <gtest/gtest.h>

#include <vector>

#include "report/bmp-image/bmp-image.h"
#include "report/bmp-image/bmp-test-pictures.h"

namespace {

using bmp_test::Coord;
using bmp_test::Make;
using bmp_test::Written;

// Counts the written pixels for rectangles that fit, have no extent or fall outside, then checks
// which source pixel lands where.
TEST(BmpBlitsTest, ClippingUsesInclusiveEnds) {
  CBmpImage source;
  Make(source, 20, 20, Coord);
  struct Case {
    const char* name;
    int x, y, width, height, sourceX, sourceY;
    int written;
  };
  // The 10 x 5 case covers columns 2..12 and rows 3..8, hence 11 * 6. The whole picture's far ends
  // clamp from 20 to 19, giving 20 * 20. On the last column both ends clamp to 19, and with a
  // source origin of -10 the destination starts at 10, past its end at 5, so neither draws.
  const Case cases[] = {
      {"whole picture", 0, 0, 20, 20, 0, 0, 400},
      {"10 x 5 inside", 2, 3, 10, 5, 1, 1, 11 * 6},
      {"width 0", 2, 3, 0, 5, 1, 1, 0},
      {"height 0", 2, 3, 10, 0, 1, 1, 0},
      {"on the last column", 19, 0, 10, 10, 0, 0, 0},
      {"left of the source", 0, 0, 5, 5, -10, 0, 0},
      {"above the source", 0, 0, 5, 5, 0, -10, 0},
  };
  for (const Case& c : cases) {
    // A new picture for each case keeps the counts from adding up.
    CBmpImage dest;
    dest.Create(20, 20);
    dest.Blit(c.x, c.y, c.width, c.height, source, c.sourceX, c.sourceY);
    EXPECT_EQ(Written(dest), c.written) << c.name;
  }
  CBmpImage dest;
  dest.Create(20, 20);
  dest.Blit(2, 3, 10, 5, source, 1, 1);
  EXPECT_EQ(dest.GetPixel(2, 3), Coord(1, 1));
  // The far corner lies 10 columns and 5 rows from the start, so this pixel is written only if
  // both ends are inclusive.
  EXPECT_EQ(dest.GetPixel(12, 8), Coord(11, 6));
  // x = -3: destination column 0 receives source column 3.
  dest.Create(20, 20);
  dest.Blit(-3, 0, 10, 2, source, 0, 0);
  EXPECT_EQ(dest.GetPixel(0, 0), Coord(3, 0));
  // sourceX = -2: destination column 7 receives source column 0.
  dest.Create(20, 20);
  dest.Blit(5, 0, 10, 2, source, -2, 0);
  EXPECT_EQ(dest.GetPixel(7, 0), Coord(0, 0));
  // The column just left of the shifted start stays as Create left it, so clipping moved the start
  // instead of stretching the copy.
  EXPECT_EQ(dest.GetPixel(6, 0), 0u);
  // Either image without pixels: nothing changes.
  CBmpImage empty;
  // Tries the picture without pixels first as the source, then as the destination; the latter must
  // not gain pixels from the call.
  dest.Blit(0, 0, 5, 5, empty, 0, 0);
  EXPECT_EQ(dest.GetPixel(7, 0), Coord(0, 0));
  empty.Blit(0, 0, 5, 5, source, 0, 0);
  EXPECT_FALSE(empty.IsValid());
}

// Each row gives one source word, one destination word and the word expected after the transfer.
// The fourth bytes are chosen to show whether a transfer keeps, clears or compares them.
TEST(BmpBlitsTest, EachTransferWritesItsPixel) {
  struct Case {
    const char* name;
    // The table's lambdas capture nothing, so they convert to this plain function pointer.
    void (*blit)(CBmpImage& dest, const CBmpImage& source);
    DWORD source, dest, out;
  };
  const Case cases[] = {
      {"blit keeps the fourth byte", [](CBmpImage& d, const CBmpImage& s) { d.Blit(0, 0, 1, 1, s, 0, 0); },
       0xAB123456, 0x00000000, 0xAB123456},
      {"blend 100", [](CBmpImage& d, const CBmpImage& s) { d.BlitBlend(0, 0, 1, 1, s, 0, 0, 100); }, 0xAB123456,
       0x00FFFFFF, 0x00123456},
      {"blend 0 clears the fourth byte", [](CBmpImage& d, const CBmpImage& s) { d.BlitBlend(0, 0, 1, 1, s, 0, 0, 0); },
       0x00123456, 0xCD654321, 0x00654321},
      // Opacity 33: a = 84; (255 * 84) >> 8 = 83.
      {"blend 33", [](CBmpImage& d, const CBmpImage& s) { d.BlitBlend(0, 0, 1, 1, s, 0, 0, 33); }, 0x00FF0000,
       0x00000000, 0x00530000},
      {"transparent skips", [](CBmpImage& d, const CBmpImage& s) { d.BlitTransparent(0, 0, 1, 1, s, 0, 0, 0xFF00FF); },
       0x00FF00FF, 0x00111111, 0x00111111},
      {"transparent compares the fourth byte",
       [](CBmpImage& d, const CBmpImage& s) { d.BlitTransparent(0, 0, 1, 1, s, 0, 0, 0xFF00FF); }, 0x01FF00FF,
       0x00111111, 0x01FF00FF},
      {"transparent blend skips",
       [](CBmpImage& d, const CBmpImage& s) { d.BlitTransparentBlend(0, 0, 1, 1, s, 0, 0, 50, 0xFF00FF); },
       0x00FF00FF, 0x00111111, 0x00111111},
      {"transparent blend mixes",
       [](CBmpImage& d, const CBmpImage& s) { d.BlitTransparentBlend(0, 0, 1, 1, s, 0, 0, 50, 0xFF00FF); },
       0x00FF0000, 0x00000000, 0x007F0000},
      {"key mask hit", [](CBmpImage& d, const CBmpImage& s) { d.BlitKeyMask(0, 0, 1, 1, s, 0, 0, 0x123456); },
       0x00123456, 0x00ABCDEF, 0x00FFFFFF},
      {"key mask compares the fourth byte",
       [](CBmpImage& d, const CBmpImage& s) { d.BlitKeyMask(0, 0, 1, 1, s, 0, 0, 0x123456); }, 0x01123456,
       0x00ABCDEF, 0x00000000},
      {"black mask paints the colour",
       [](CBmpImage& d, const CBmpImage& s) { d.BlitColorThroughMask(0, 0, 1, 1, s, 0, 0, 100, 0x102030); },
       0x00000000, 0xFFABCDEF, 0x00102030},
      {"white mask keeps the destination",
       [](CBmpImage& d, const CBmpImage& s) { d.BlitColorThroughMask(0, 0, 1, 1, s, 0, 0, 100, 0x102030); },
       0x00FF0000, 0xFFABCDEF, 0x00ABCDEF},
      {"rop and", [](CBmpImage& d, const CBmpImage& s) { d.BlitRop(0, 0, 1, 1, s, 0, 0, 0); }, 0x0F0F0F0F, 0xFF00FFFF,
       0x0F000F0F},
      {"rop not both or keeps the fourth byte",
       [](CBmpImage& d, const CBmpImage& s) { d.BlitRop(0, 0, 1, 1, s, 0, 0, 10); }, 0x0100FF00, 0x02FF0000,
       0x03FFFFFF},
      {"rop code out of range", [](CBmpImage& d, const CBmpImage& s) { d.BlitRop(0, 0, 1, 1, s, 0, 0, 12); },
       0x0100FF00, 0x02FF0000, 0x02FF0000},
  };
  for (const Case& c : cases) {
    // Two by two pictures: one pixel has no extent, so the rectangle is 0..1.
    CBmpImage source;
    CBmpImage dest;
    Make(source, 2, 2, [&](int, int) { return c.source; });
    Make(dest, 2, 2, [&](int, int) { return c.dest; });
    c.blit(dest, source);
    // Pixel (1, 1) is the inclusive far end of the rectangle, so a walk that stopped one short
    // would fail here.
    EXPECT_EQ(dest.GetPixel(1, 1), c.out) << c.name;
  }
}

// Inverting either operand of an exclusive or inverts the result, and inverting both changes
// nothing. Each pair of operations must therefore give equal words.
TEST(BmpBlitsTest, RasterOpsPairUpAndXorTwiceRestores) {
  CBmpImage source;
  CBmpImage a;
  CBmpImage b;
  // The unsigned product wraps modulo 2^32, giving source words with bits beyond the small
  // coordinate values.
  Make(source, 4, 4, [](int x, int y) { return Coord(x, y) * 2654435761u; });
  for (auto [one, two] : {std::pair{RasterOp::Xor, RasterOp::NotBothXor}, {RasterOp::XorNotDest, RasterOp::NotSrcXor}}) {
    Make(a, 4, 4, Coord);
    Make(b, 4, 4, Coord);
    // An extent of 3 covers columns and rows 0..3, the full 4 x 4 picture, which the comparison
    // loop needs.
    a.BlitRop(0, 0, 3, 3, source, 0, 0, static_cast<int>(one));
    b.BlitRop(0, 0, 3, 3, source, 0, 0, static_cast<int>(two));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(a.GetPixel(x, y), b.GetPixel(x, y));
  }
  Make(a, 4, 4, Coord);
  a.BlitRop(0, 0, 3, 3, source, 0, 0, static_cast<int>(RasterOp::Xor));
  // The second pass cancels the first because s ^ s is 0 in every bit, the fourth byte included.
  a.BlitRop(0, 0, 3, 3, source, 0, 0, static_cast<int>(RasterOp::Xor));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(a.GetPixel(x, y), Coord(x, y));
}

// The weight a of each pixel, read back from white over black: (255 a) >> 8.
std::vector<int> Row(const CBmpImage& dest, int y) {
  std::vector<int> out;
  // The lowest byte is enough, since white over black gives three equal channels.
  for (int x = 0; x < dest.GetWidth(); ++x) out.push_back(static_cast<int>(dest.GetPixel(x, y) & 0xFF));
  return out;
}

// Turns expected weights into the channel values Row reads: 256 becomes 255, 128 becomes 127 and
// 25 becomes 24.
std::vector<int> Levels(std::vector<int> weights) {
  for (int& a : weights) a = (255 * a) >> 8;
  return weights;
}

TEST(BmpBlitsTest, GradientsWeighByShape) {
  CBmpImage white;
  // Eleven pixels have an extent of 10, so a 0 to 100 ramp moves by 0.1 per pixel and reaches both
  // ends.
  Make(white, 11, 11, [](int, int) { return DWORD{0x00FFFFFF}; });
  CBmpImage dest;
  dest.Create(11, 11);
  dest.BlitGradient(0, 0, 10, 10, white, 0, 0, 0, 100, static_cast<int>(GradientShape::Horizontal));
  // Column 1 has weight 0.1 * 256 = 25.6, cut to 25, and column 9 has 230.4, cut to 230.
  EXPECT_EQ(Row(dest, 0), Levels({0, 25, 51, 76, 102, 128, 153, 179, 204, 230, 256}));
  EXPECT_EQ(Row(dest, 10), Row(dest, 0));
  dest.Create(11, 11);
  dest.BlitGradient(0, 0, 10, 10, white, 0, 0, 0, 100, static_cast<int>(GradientShape::Horizontal) | GradientSteep);
  // With the 2.2 gain column 4 gets 0.88 * 256, cut to 225, and column 5 would reach 1.1, so from
  // there on the cap holds it at 256.
  EXPECT_EQ(Row(dest, 0), Levels({0, 56, 112, 168, 225, 256, 256, 256, 256, 256, 256}));

  dest.Create(11, 11);
  dest.BlitGradient(0, 0, 10, 10, white, 0, 0, 0, 100, static_cast<int>(GradientShape::Elliptic));
  // The centre (5, 5) is at distance 0 and gets the full weight. Each side's midpoint is 5 of 10
  // away, so sqrt(25 / 100) = 0.5 gives weight 128.
  EXPECT_EQ(Row(dest, 5)[5], Levels({256})[0]);
  for (auto [x, y] : {std::pair{5, 0}, {5, 10}, {0, 5}, {10, 5}}) EXPECT_EQ(Row(dest, y)[x], Levels({128})[0]);
  dest.Create(11, 11);
  dest.BlitGradient(0, 0, 10, 10, white, 0, 0, 100, 0, static_cast<int>(GradientShape::Elliptic));
  // Falling from 100 to 0 uses the distance itself, so the centre gets 0 while the midpoints again
  // come to 0.5.
  EXPECT_EQ(Row(dest, 5)[5], 0);
  for (auto [x, y] : {std::pair{5, 0}, {5, 10}, {0, 5}, {10, 5}}) EXPECT_EQ(Row(dest, y)[x], Levels({128})[0]);

  // The vertical ramp runs down the rows.
  dest.Create(11, 11);
  dest.BlitGradient(0, 0, 10, 10, white, 0, 0, 0, 100, static_cast<int>(GradientShape::Vertical));
  EXPECT_EQ(Row(dest, 0)[3], 0);
  // After ten row steps the ramp has reached 1, which is weight 256 and level 255.
  EXPECT_EQ(Row(dest, 10)[3], 255);

  // No shape keeps the colours and clears the fourth bytes.
  for (int flags : {0, 5}) {
    // The destination starts with a fourth byte of 0xAA so that its clearing shows. Shape values 0
    // and 5 both leave the weight at 0.
    Make(dest, 11, 11, [](int, int) { return DWORD{0xAA102030}; });
    dest.BlitGradient(0, 0, 10, 10, white, 0, 0, 0, 100, flags);
    EXPECT_EQ(dest.GetPixel(4, 4), 0x00102030u) << flags;
  }
}

// Pins down the left-to-right order of the walk when source and destination are the same picture.
TEST(BmpBlitsTest, AnOverlappingCopyReadsWhatItWrote) {
  // Copying a picture onto itself one column to the right smears column 0.
  CBmpImage image;
  // A single row has no vertical extent, so the copy returns before writing and column 1 keeps its
  // 2.
  Make(image, 5, 1, [](int x, int) { return static_cast<DWORD>(x + 1); });
  image.Blit(1, 0, 3, 0, image, 0, 0);
  // Height 0 draws nothing; one row needs height 1 over two rows.
  EXPECT_EQ(image.GetPixel(1, 0), 2u);
  Make(image, 5, 2, [](int x, int) { return static_cast<DWORD>(x + 1); });
  // Column 1 takes the 1 from column 0, then column 2 reads the 1 just written, and so on through
  // column 4. A copy through a temporary buffer would give 1, 1, 2, 3, 4 instead.
  image.Blit(1, 0, 3, 1, image, 0, 0);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(image.GetPixel(x, 0), 1u) << x;
}

}  // namespace
