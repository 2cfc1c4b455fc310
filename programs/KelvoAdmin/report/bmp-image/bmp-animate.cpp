// The bitmap image class: fire, water and cloud effects animated over
// successive frames from a copy of the picture taken when they were prepared.
#include <algorithm>
#include <cstdlib>

#include "platform/ui/user/clock.h"
#include "report/bmp-image/bmp-image.h"

namespace {

DWORD TickCount() { return static_cast<DWORD>(platform::ui::GetUiClock()->NowMs()); }

int Ch(DWORD p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

// Noise table extents: 192 rows by 192 columns by 64 slices is 2,359,296 floats, about 9 MB at
// four bytes each. The sampler wraps every axis at these sizes.
constexpr int kNoiseSide = 192;
constexpr int kNoiseSlices = 64;

}  // namespace

// Must run before RenderFire, which returns at once without the heat map and the copy made here.
// The map holds one heat byte per pixel, starting cold; the copy lets each frame blend with the
// original picture instead of with the frame before. Calling it again takes the current pixels,
// flames included, as the new copy.
void CBmpImage::PrepareFire() {
  if (!HasPixels32()) return;
  const int w = GetWidth(), h = GetHeight();
  m_fireMap.assign(static_cast<std::size_t>(w) * h, 0);
  m_fireSource = std::make_unique<CBmpImage>();
  m_fireSource->CopyFrom(*this);
  for (int i = 0; i < 256; ++i) {
    // Heat i packs i / 3 into bits 16 to 23, 255 into the middle byte and 2i, capped at 255, into
    // the low byte. Heat 90 gives 30, 255 and 180; from heat 128 up the low byte stays at 255.
    const DWORD code = static_cast<DWORD>(i / 3) << 16 | 255u << 8 | static_cast<DWORD>(std::min(2 * i, 255));
    const DWORD rgb = HslToRgb(code);
    m_firePalette[i] = RGBQUAD{static_cast<BYTE>(rgb), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb >> 16), 0};
  }
}

// Runs the heat simulation for the given number of passes, then redraws the whole picture from the
// copy. Heat persists in m_fireMap between calls, so 0 passes redraws the current flames without
// moving them.
void CBmpImage::RenderFire(bool spread, int passes, int strength) {
  if (!HasPixels32() || m_fireMap.empty() || !m_fireSource) return;
  const int w = GetWidth(), h = GetHeight();
  // The state belongs to the picture it was prepared on.
  if (m_fireMap.size() != static_cast<std::size_t>(w) * h || m_fireSource->GetWidth() != w ||
      m_fireSource->GetHeight() != h)
    return;
  strength = std::clamp(strength, 4, 128);
  // The four weighted samples are scaled by strength / d, slightly under a quarter, so heat fades
  // as it rises. Four cells of 200 at strength 20 give 20 * 800 / 81 = 197, at strength 4 only
  // 188. The largest result is 128 * 1020 / 513 = 254, which fits the byte.
  const int d = 4 * strength + 1;
  // Reseeds the process-wide rand(), so two calls within one tick draw the same bottom rows.
  std::srand(TickCount());
  // Wraps both indices, so column -1 is the last column and the rows past the bottom are the top
  // ones. The extra + h and + w are needed because % keeps the sign of a negative index.
  auto M = [&](int r, int c) -> BYTE& {
    return m_fireMap[static_cast<std::size_t>(((r % h) + h) % h) * w + ((c % w) + w) % w];
  };
  for (int pass = 0; pass < passes; ++pass) {
    for (int c = 0; c < w; ++c) M(h - 1, c) = static_cast<BYTE>(std::rand() & 0xFF);
    // Updates in place from the top down, so the rows below are still those of the previous pass;
    // going upwards would carry heat the full height in one pass. With spread, the two side
    // columns feed the cell and flames widen; without it heat stays in its column.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const int sum = spread ? M(r + 1, c - 1) + M(r + 2, c) + M(r + 1, c + 1) + M(r + 3, c)
                               : M(r + 1, c) + 2 * M(r + 2, c) + M(r + 3, c);
        M(r, c) = static_cast<BYTE>(strength * sum / d);
      }
  }
  const DWORD* source = m_fireSource->Pixels();
  DWORD* out = Pixels();
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const RGBQUAD e = m_firePalette[M(r, c)];
      // The channel factors add up to 255 and 65280 is 255 * 256, so this is the palette colour's
      // brightness from 0 to 255. Black gives 0 and leaves the copy showing, white gives 255.
      const int weight = ((76 * e.rgbRed + 150 * e.rgbGreen + 29 * e.rgbBlue) * 256) / 65280;
      // Map rows count from the top while the pixel buffer starts with the bottom row, hence the
      // flip.
      const std::size_t at = static_cast<std::size_t>(h - 1 - r) * w + c;
      const DWORD s = source[at];
      const int red = ((256 - weight) * Ch(s, 16) + weight * e.rgbRed) >> 8;
      const int green = ((256 - weight) * Ch(s, 8) + weight * e.rgbGreen) >> 8;
      const int blue = ((256 - weight) * Ch(s, 0) + weight * e.rgbBlue) >> 8;
      out[at] = static_cast<DWORD>(red) << 16 | static_cast<DWORD>(green) << 8 | static_cast<DWORD>(blue);
    }
}

// Gives RenderWater two flat height maps and a copy of the picture to refract. m_waterPage keeps
// its value, which does not matter while both maps are zero.
void CBmpImage::PrepareWater() {
  if (!HasPixels32()) return;
  const std::size_t n = static_cast<std::size_t>(GetWidth()) * GetHeight();
  m_waterMapA.assign(n, 0);
  m_waterMapB.assign(n, 0);
  m_waterSource = std::make_unique<CBmpImage>();
  m_waterSource->CopyFrom(*this);
}

// Adds depth to the height cells strictly within radius of the point, so overlapping drops add up.
// Nothing is drawn until RenderWater. The drop goes into the map the next pass reads as its older
// state and then overwrites.
void CBmpImage::WaterDrop(int x, int y, int radius, int depth) {
  if (!HasPixels32() || m_waterMapA.empty() || m_waterMapB.empty()) return;
  const int w = GetWidth(), h = GetHeight();
  // At least three cells each way are needed for an interior to exist; otherwise the clamps below
  // would get a lower bound above the upper one.
  if (w < 3 || h < 3 || m_waterMapA.size() != static_cast<std::size_t>(w) * h) return;
  x = std::clamp(x, 1, w - 2);
  y = std::clamp(y, 1, h - 2);
  auto& map = m_waterPage == 0 ? m_waterMapA : m_waterMapB;
  const long long r2 = static_cast<long long>(radius) * radius;
  // The centre lies inside the picture, so a reach of its longer side already covers every cell.
  // This bounds the loop for a huge radius.
  const int reach = std::min(std::abs(radius), std::max(w, h));
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      // The comparison is strict: radius 0 touches nothing, radius 1 just the centre, and radius 2
      // the 3 x 3 block around it. The wide type keeps the squares from overflowing.
      if (static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy >= r2) continue;
      const int row = y + dy, col = x + dx;
      if (row < 1 || row > h - 2 || col < 1 || col > w - 2) continue;
      map[static_cast<std::size_t>(row) * w + col] += depth;
    }
}

// Advances the waves by the given number of passes, then redraws the interior by looking up
// displaced pixels in the copy. Border pixels are not written, nor are border heights changed by
// passes or drops.
void CBmpImage::RenderWater(int passes) {
  if (!HasPixels32() || m_waterMapA.empty() || m_waterMapB.empty() || !m_waterSource) return;
  const int w = GetWidth(), h = GetHeight();
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (m_waterMapA.size() != n || m_waterSource->GetWidth() != w || m_waterSource->GetHeight() != h) return;
  for (int pass = 0; pass < passes; ++pass) {
    auto& next = m_waterPage == 0 ? m_waterMapA : m_waterMapB;
    const auto& old = m_waterPage == 0 ? m_waterMapB : m_waterMapA;
    for (int i = 1; i < h - 1; ++i)
      for (int j = 1; j < w - 1; ++j) {
        const std::size_t at = static_cast<std::size_t>(i) * w + j;
        // The sum of eight neighbours divided by 4 is twice their average; subtracting the cell's
        // height from two steps back makes the wave travel. Neighbours come from old alone, so the
        // scan order has no effect on the result.
        const std::int32_t around = old[at - w - 1] + old[at - w] + old[at - w + 1] + old[at - 1] + old[at + 1] +
                                    old[at + w - 1] + old[at + w] + old[at + w + 1];
        const std::int32_t v = (around >> 2) - next[at];
        // Takes a 2^-m_waterDamping share off the height, so waves die down; a larger value makes
        // them last longer.
        next[at] = v - (v >> m_waterDamping);
      }
    // Swaps the roles of the maps, making the heights just written the old ones of the next pass.
    m_waterPage ^= 1;
  }
  const auto& A = m_waterMapA;
  const DWORD* source = m_waterSource->Pixels();
  DWORD* out = Pixels();
  const long long total = static_cast<long long>(n);
  for (int i = 1; i < h - 1; ++i)
    for (int j = 1; j < w - 1; ++j) {
      const std::size_t at = static_cast<std::size_t>(i) * w + j;
      const std::int32_t dv = A[at] - A[at + w];
      const std::int32_t dh = A[at] - A[at + 1];
      const long long rows = dv >> m_waterRefraction, cols = dh >> m_waterRefraction;
      const long long cell = (i + rows) * w + j + cols;
      // The slopes displace the lookup by rows and columns, with the row flipped for the bottom-up
      // buffer. Both the map index and the buffer index must lie inside the picture; a rejected
      // pixel keeps what was last drawn there.
      const long long from = (static_cast<long long>(h - 1 - i) + rows) * w + j + cols;
      if (cell < 0 || cell >= total || from < 0 || from >= total) continue;
      const DWORD s = source[from];
      // The column slope also shades the pixel, darker where the height falls to the right and
      // lighter where it rises. The clamp is needed because dh can exceed a channel's range.
      const int red = std::clamp(Ch(s, 16) - dh, 0, 255);
      const int green = std::clamp(Ch(s, 8) - dh, 0, 255);
      const int blue = std::clamp(Ch(s, 0) - dh, 0, 255);
      out[static_cast<std::size_t>(h - 1 - i) * w + j] =
          static_cast<DWORD>(red) << 16 | static_cast<DWORD>(green) << 8 | static_cast<DWORD>(blue);
    }
}

// Fills the noise table with values from 0 up to but not including 1 and copies the picture for
// RenderClouds. The seed is the tick, so preparing twice within one tick gives the same table.
void CBmpImage::PrepareClouds() {
  if (!HasPixels32()) return;
  m_cloudNoise.assign(static_cast<std::size_t>(kNoiseSide) * kNoiseSide * kNoiseSlices, 0.0f);
  m_cloudSource = std::make_unique<CBmpImage>();
  m_cloudSource->CopyFrom(*this);
  std::srand(TickCount());
  for (float& v : m_cloudNoise) v = static_cast<float>(std::rand() % 32768) / 32768.0f;
}

void CBmpImage::RenderClouds(unsigned columnDivisor, unsigned rowDivisor, unsigned sliceDivisor) {
  if (!HasPixels32() || m_cloudNoise.empty() || !m_cloudSource) return;
  const int w = GetWidth(), h = GetHeight();
  if (m_cloudSource->GetWidth() != w || m_cloudSource->GetHeight() != h) return;
  // Each axis drifts at its own pace, one unit per divisor milliseconds: at tick 500 a divisor of
  // 7 gives 71. The slice axis changes the clouds' form, the other two move them across the
  // picture.
  const DWORD ts = TickCount() / std::max(sliceDivisor, 1u);
  const DWORD tr = TickCount() / std::max(rowDivisor, 1u);
  const DWORD tc = TickCount() / std::max(columnDivisor, 1u);
  const float* noise = m_cloudNoise.data();
  // Blends the eight table cells around a point, weighting each by the fractions. Row 10.25 takes
  // a quarter from row 10 and three quarters from row 9. Coordinates are not negative here, so the
  // casts round down.
  auto sample = [noise](float row, float col, float slice) {
    const long long ir = static_cast<long long>(row), ic = static_cast<long long>(col),
                    iz = static_cast<long long>(slice);
    const float fr = row - static_cast<float>(ir), fc = col - static_cast<float>(ic),
                fz = slice - static_cast<float>(iz);
    const int R = static_cast<int>((ir + kNoiseSide) % kNoiseSide), C = static_cast<int>((ic + kNoiseSide) % kNoiseSide),
              Z = static_cast<int>((iz + kNoiseSlices) % kNoiseSlices);
    const int R0 = (R + kNoiseSide - 1) % kNoiseSide, C0 = (C + kNoiseSide - 1) % kNoiseSide,
              Z0 = (Z + kNoiseSlices - 1) % kNoiseSlices;
    auto at = [noise](int r, int c, int z) {
      return noise[(static_cast<std::size_t>(r) * kNoiseSide + c) * kNoiseSlices + z];
    };
    float sum = 0.0f;
    sum += fr * fc * fz * at(R, C, Z);
    sum += fr * fc * (1.0f - fz) * at(R, C, Z0);
    sum += fr * (1.0f - fc) * fz * at(R, C0, Z);
    sum += fr * (1.0f - fc) * (1.0f - fz) * at(R, C0, Z0);
    sum += (1.0f - fr) * fc * fz * at(R0, C, Z);
    sum += (1.0f - fr) * fc * (1.0f - fz) * at(R0, C, Z0);
    sum += (1.0f - fr) * (1.0f - fc) * fz * at(R0, C0, Z);
    sum += (1.0f - fr) * (1.0f - fc) * (1.0f - fz) * at(R0, C0, Z0);
    return sum;
  };
  const DWORD* source = m_cloudSource->Pixels();
  DWORD* out = Pixels();
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      float s = 0.0f;
      // Eight layers, from coarse at k = 128 to fine at k = 1, each weighted by its size. The
      // weights add up to 255, so s stays from 0 to below 255.
      for (int k = 128; k >= 1; k /= 2) {
        const float fk = static_cast<float>(k);
        s += fk * sample(static_cast<float>(static_cast<DWORD>(i) + tr) / fk,
                         static_cast<float>(static_cast<DWORD>(j) + tc) / fk, static_cast<float>(ts) / fk);
      }
      const int m = static_cast<int>(s * 256.0f);
      // m is the cloud brightness in 1/256 steps, and this equals m / 255. For s = 127.5, m is
      // 32640 and the weight 128; a channel of 100 then becomes (12800 + 16320) >> 8 = 113.
      const int weight = (m * 256) / 65280;
      // Here i counts buffer rows directly, so row 0 is the bottom of the picture.
      const std::size_t at = static_cast<std::size_t>(i) * w + j;
      const DWORD p = source[at];
      auto mix = [&](int c) { return ((256 - weight) * c + ((m * weight) >> 8)) >> 8; };
      out[at] = static_cast<DWORD>(std::clamp(mix(Ch(p, 16)), 0, 255)) << 16 |
                static_cast<DWORD>(std::clamp(mix(Ch(p, 8)), 0, 255)) << 8 |
                static_cast<DWORD>(std::clamp(mix(Ch(p, 0)), 0, 255));
    }
}
