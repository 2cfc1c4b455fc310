// The animated effects on a clock the test holds still: fire heat rising from
// the bottom row, water refraction from a height map, and cloud noise sampled
// from the seeded table; expected pixels worked out from the rules by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/ui/user/clock.h"
#include "report/bmp-image/bmp-image.h"

namespace {

class BmpAnimateTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui::SetUiClock(m_clock); }
  void TearDown() override { platform::ui::SetUiClock(nullptr); }
  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>(0);
};

// A picture whose every pixel differs: red = 10 x buffer row, green = 10 x column,
// blue 7, fourth byte 0xAA.
void Gradient(CBmpImage& image, int w, int h) {
  image.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.SetPixel(x, y, 0xAA000000u | static_cast<DWORD>(10 * (h - 1 - y)) << 16 | static_cast<DWORD>(10 * x) << 8 | 7);
}

DWORD Word(int r, int g, int b) { return static_cast<DWORD>(r) << 16 | static_cast<DWORD>(g) << 8 | static_cast<DWORD>(b); }

TEST_F(BmpAnimateTest, FireRisesFromTheBottomRowAndBlendsThePalette) {
  CBmpImage fire;
  Gradient(fire, 1, 8);
  fire.PrepareFire();
  fire.RenderFire(false, 0, 20);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(fire.GetPixel(0, y), Word(10 * (7 - y), 0, 7)) << "black heat: the copy";

  // One pass on a column 8 high: the bottom row gets b = rand() & 0xFF, then in
  // place rows 4, 5 and 6 (map rows from the top) become s*b/d, 2*s*b/d, s*b/d and
  // every other row 0, the bottom one included (it wraps to the rows above it).
  m_clock->Advance(12345);
  std::srand(12345);
  const int b = std::rand() & 0xFF;
  const int s = 20, d = 4 * s + 1;
  const int heat[8] = {0, 0, 0, 0, s * b / d, s * 2 * b / d, s * b / d, 0};
  fire.RenderFire(false, 1, s);
  for (int r = 0; r < 8; ++r) {
    const DWORD e = CBmpImage::HslToRgb(static_cast<DWORD>(heat[r] / 3) << 16 | 255u << 8 |
                                        static_cast<DWORD>(std::min(2 * heat[r], 255)));
    const int er = (e >> 16) & 0xFF, eg = (e >> 8) & 0xFF, eb = e & 0xFF;
    const int w = ((76 * er + 150 * eg + 29 * eb) * 256) / 65280;
    const int red = 10 * (7 - r);
    EXPECT_EQ(fire.GetPixel(0, r),
              Word(((256 - w) * red + w * er) >> 8, ((256 - w) * 0 + w * eg) >> 8, ((256 - w) * 7 + w * eb) >> 8))
        << "row " << r << " heat " << heat[r];
  }

  // Strength is clamped to 4..128: 200 draws as 128 and 0 as 4, at the same tick.
  auto after = [&](int strength) {
    CBmpImage image;
    Gradient(image, 6, 10);
    image.PrepareFire();
    image.RenderFire(true, 5, strength);
    std::vector<DWORD> out;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 6; ++x) out.push_back(image.GetPixel(x, y));
    return out;
  };
  EXPECT_EQ(after(200), after(128));
  EXPECT_EQ(after(0), after(4));
  EXPECT_NE(after(4), after(128));
  CBmpImage unprepared;
  Gradient(unprepared, 2, 2);
  unprepared.RenderFire(false, 3, 10);
  EXPECT_EQ(unprepared.GetPixel(0, 0), 0xAA000000u | Word(10, 0, 7));
}

TEST_F(BmpAnimateTest, WaterRefractsThroughTheHeightMap) {
  CBmpImage water;
  Gradient(water, 5, 5);
  water.PrepareWater();
  // Flat water redraws every interior pixel from the copy; the border is left alone.
  water.RenderWater(1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const DWORD copy = Word(10 * (4 - y), 10 * x, 7);
      const bool interior = x >= 1 && x <= 3 && y >= 1 && y <= 3;
      EXPECT_EQ(water.GetPixel(x, y), interior ? copy : 0xAA000000u | copy) << x << "," << y;
    }

  // One drop of depth 16 and radius 1 raises map cell (2, 2) alone. Redrawn with
  // no pass: cell (2, 2) has dv = dh = 16, so it shows the copy's pixel 2 buffer
  // rows up and 2 columns right (buffer row 4, column 4) less 16; cell (2, 1) has
  // dh = -16 and shows the word 2 columns left in the buffer (row 2, column -1,
  // which is row 1, column 4) plus 16; cell (1, 2) has dv = -16, whose cell
  // index is negative, so it keeps its pixel.
  CBmpImage drop;
  Gradient(drop, 5, 5);
  drop.PrepareWater();
  drop.WaterDrop(2, 2, 1, 16);
  drop.RenderWater(0);
  auto copyAt = [](int bufferRow, int col) { return std::make_tuple(10 * bufferRow, 10 * col, 7); };
  auto shifted = [&](int bufferRow, int col, int by) {
    auto [r, g, b] = copyAt(bufferRow, col);
    return Word(std::clamp(r + by, 0, 255), std::clamp(g + by, 0, 255), std::clamp(b + by, 0, 255));
  };
  EXPECT_EQ(drop.GetPixel(2, 2), shifted(4, 4, -16));
  EXPECT_EQ(drop.GetPixel(1, 2), shifted(1, 4, 16));
  EXPECT_EQ(drop.GetPixel(2, 1), 0xAA000000u | Word(30, 20, 7)) << "rejected: kept";
  EXPECT_EQ(drop.GetPixel(3, 3), Word(10, 30, 7)) << "still water: the copy";

  // Radius 0 raises nothing; a drop at (0, 0) lands on cell (1, 1).
  auto render = [](int x, int y, int radius) {
    CBmpImage image;
    Gradient(image, 6, 6);
    image.PrepareWater();
    image.WaterDrop(x, y, radius, 40);
    image.RenderWater(2);
    std::vector<DWORD> out;
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) out.push_back(image.GetPixel(c, r));
    return out;
  };
  CBmpImage flat;
  Gradient(flat, 6, 6);
  flat.PrepareWater();
  flat.RenderWater(2);
  std::vector<DWORD> still;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) still.push_back(flat.GetPixel(c, r));
  EXPECT_EQ(render(3, 3, 0), still);
  EXPECT_EQ(render(0, 0, 2), render(1, 1, 2));
  EXPECT_NE(render(1, 1, 2), still);
}

TEST_F(BmpAnimateTest, CloudsSampleTheSeededNoise) {
  CBmpImage clouds;
  Gradient(clouds, 4, 3);
  clouds.PrepareClouds();  // seeded with tick 0
  clouds.RenderClouds(1, 1, 1);
  // At pixel (buffer row 0, column 0) and tick 0 every octave samples at whole
  // coordinates 0, so all weight falls on the predecessor cells (191, 191, 63).
  std::srand(0);
  const std::size_t index = (191u * 192 + 191) * 64 + 63;
  float v = 0;
  for (std::size_t k = 0; k <= index; ++k) v = static_cast<float>(std::rand() % 32768) / 32768.0f;
  float sum = 0;
  for (int k = 128; k >= 1; k /= 2) sum += static_cast<float>(k) * v;
  const int m = static_cast<int>(sum * 256.0f);
  const int w = (m * 256) / 65280;
  auto mix = [&](int c) { return ((256 - w) * c + ((m * w) >> 8)) >> 8; };
  EXPECT_EQ(clouds.GetPixel(0, 2), Word(mix(0), mix(0), mix(7)));

  // Twice within one tick draws the same clouds; a later tick moves them.
  CBmpImage again;
  again.CopyFrom(clouds);
  clouds.RenderClouds(3, 5, 7);
  std::vector<DWORD> first, second, later;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) first.push_back(clouds.GetPixel(x, y));
  clouds.RenderClouds(3, 5, 7);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) second.push_back(clouds.GetPixel(x, y));
  EXPECT_EQ(first, second);
  m_clock->Advance(500);
  clouds.RenderClouds(3, 5, 7);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) later.push_back(clouds.GetPixel(x, y));
  EXPECT_NE(first, later);
  // Divisors of 0 count as 1; without a table nothing changes.
  clouds.RenderClouds(0, 0, 0);
  const DWORD before = again.GetPixel(0, 2);
  again.RenderClouds(1, 1, 1);
  EXPECT_EQ(again.GetPixel(0, 2), before);
}

}  // namespace
