// The golden comparison: exact by default, anti-aliased edge pixels let through
// only where a test asks for it, and never a row, a line or a fill.
#include "platform/ui/testing/golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

namespace {

using platform::ui::testing::CImage;
using platform::ui::testing::CTolerance;

// A white 200x100 picture with a black line of text-like marks in it.
CImage Picture() {
  CImage out{200, 100, std::vector<std::uint32_t>(200 * 100, 0xFFFFFFu)};
  // Forty marks, at x = 20, 24 and so on to 176, each one pixel wide and eight high (rows 40 to
  // 47), with three white pixels between neighbours.
  for (int x = 20; x < 180; x += 4)
    for (int y = 40; y < 48; ++y) out.pixels[static_cast<std::size_t>(y) * 200 + x] = 0x000000u;
  return out;
}

void Set(CImage& image, int x, int y, std::uint32_t colour) {
  image.pixels[static_cast<std::size_t>(y) * image.width + x] = colour;
}

// An edge of 48 lets white turn to 0xD0D0D0 (a difference of 47) but not to 0x808080 (127).
const CTolerance kEdges{.edge = 48, .run = 2, .unchecked = {}};

TEST(GoldenCompare, ExactUnlessEdgesAreAskedForAndNeverARowOrALine) {
  struct Case {
    const char* what;
    std::function<void(CImage&)> change;
    CTolerance tolerance;
    std::size_t failing;
    std::size_t tolerated;
  };
  // Each row ends with the failing and the tolerated count. The edge pixels at x = 21 and 22 lie
  // in the white beside the mark at x = 20. The missing text fails in 40 marks of 8 pixels, 320 in
  // all, as each lost pixel differs by 255.
  const auto cases = std::to_array<Case>({
      {"the same picture", [](CImage&) {}, {}, 0, 0},
      {"one pixel off by one fails by default", [](CImage& i) { Set(i, 50, 50, 0xFEFFFFu); }, {}, 1, 0},
      {"a lone edge pixel within the edge", [](CImage& i) { Set(i, 21, 44, 0xD0D0D0u); }, kEdges, 0, 1},
      {"two pixels across an edge", [](CImage& i) { Set(i, 21, 44, 0xD0D0D0u), Set(i, 22, 44, 0xE0E0E0u); }, kEdges,
       0, 2},
      {"an edge pixel beyond the edge", [](CImage& i) { Set(i, 21, 44, 0x808080u); }, kEdges, 1, 0},
      {"a glyph gone (black to white)", [](CImage& i) { Set(i, 20, 44, 0xFFFFFFu); }, kEdges, 1, 0},
      {"three in a line are a line, not an edge",
       [](CImage& i) { Set(i, 60, 60, 0xF0F0F0u), Set(i, 61, 60, 0xF0F0F0u), Set(i, 62, 60, 0xF0F0F0u); }, kEdges,
       3, 0},
      {"three in a column as well",
       [](CImage& i) { Set(i, 60, 60, 0xF0F0F0u), Set(i, 60, 61, 0xF0F0F0u), Set(i, 60, 62, 0xF0F0F0u); }, kEdges,
       3, 0},
      {"a faint row across the picture",
       [](CImage& i) {
         // Each pixel is off by only 7, well within the edge; the run of 200 is what fails them.
         for (int x = 0; x < 200; ++x) Set(i, x, 70, 0xF8F8F8u);
       },
       kEdges, 200, 0},
      {"a row of text missing", [](CImage& i) { std::fill(i.pixels.begin() + 40 * 200, i.pixels.begin() + 48 * 200, 0xFFFFFFu); },
       kEdges, 40 * 8, 0},
      {"a longer run when the test allows it",
       [](CImage& i) { Set(i, 60, 60, 0xF0F0F0u), Set(i, 61, 60, 0xF0F0F0u), Set(i, 62, 60, 0xF0F0F0u); },
       {.edge = 48, .run = 3, .unchecked = {}}, 0, 3},
      {"an unchecked area is skipped, the rest is exact",
       [](CImage& i) {
         // These fifty pixels lie wholly inside the unchecked area, which spans x 100 to 149 and y
         // 5 to 14.
         for (int x = 100; x < 150; ++x) Set(i, x, 10, 0x123456u);
         // Outside that area, and off by one in blue alone: with an edge of 0 this is the single
         // failure expected.
         Set(i, 5, 90, 0xFFFFFEu);
       },
       {.edge = 0, .run = 2, .unchecked = {{.x = 100, .y = 5, .width = 50, .height = 10}}}, 1, 0},
  });
  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    // A fresh picture for each row, so that no change carries over into the next.
    CImage actual = Picture();
    c.change(actual);
    const auto d = platform::ui::testing::Compare(Picture(), actual, c.tolerance);
    EXPECT_EQ(d.failing, c.failing) << "row " << row << ": " << c.what;
    EXPECT_EQ(d.tolerated, c.tolerated) << "row " << row << ": " << c.what;
  }
}

TEST(GoldenCompare, TheDifferencePictureMarksWhatFailedAndWhatWasLetThrough) {
  CImage actual = Picture();
  Set(actual, 21, 44, 0xD0D0D0u);  // tolerated
  // Black on white differs by 255, beyond the edge, and the run of ten is beyond the limit too.
  for (int x = 0; x < 10; ++x) Set(actual, x, 80, 0x000000u);  // failing
  CTolerance tolerance = kEdges;
  // Nothing is changed in this corner: unchecked pixels are painted blue whether they differ or
  // not.
  tolerance.unchecked = {{.x = 190, .y = 0, .width = 10, .height = 10}};
  const auto d = platform::ui::testing::Compare(Picture(), actual, tolerance);
  EXPECT_EQ(d.failing, 10u);
  EXPECT_EQ(d.worst, 255);
  EXPECT_EQ(d.picture.At(21, 44), 0xFFFF00u);
  EXPECT_EQ(d.picture.At(5, 80), 0xFF0000u);
  EXPECT_EQ(d.picture.At(195, 5), 0x0000FFu);
  // In whole numbers 255 / 2 is 127, and 127 + 128 is 255, so white stays white when faded.
  EXPECT_EQ(d.picture.At(100, 20), (255 / 2 + 128) * 0x010101u);  // faded white
}

TEST(GoldenCompare, PicturesOfDifferentSizesFail) {
  CImage smaller{10, 10, std::vector<std::uint32_t>(100, 0xFFFFFFu)};
  // The count here is the larger picture's 20000 pixels; the test asks only that it is not zero.
  EXPECT_GT(platform::ui::testing::Compare(Picture(), smaller, kEdges).failing, 0u);
}

}  // namespace
