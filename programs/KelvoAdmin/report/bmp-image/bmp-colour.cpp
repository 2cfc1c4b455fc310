// The bitmap image class: its hue/saturation/intensity colour model and the
// effects built on it. Every step is single-precision float in the order
// written, so codes match the model's other users bit for bit.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "report/bmp-image/bmp-image.h"

namespace {

// Converts between RGB and a packed code of hue, saturation and intensity, one byte each from bit
// 16 down, and builds recolouring effects on it. ToHsl and FromHsl rewrite the buffer in place and
// switch m_hslMode, which records what the pixels currently mean. Equalize works between those two
// calls. Tint and FillSimilar blend channels directly and convert single colours only to get a
// weight or a distance.
constexpr float kPi = 3.1415925f;
constexpr float kHalfPi = 1.5707963f;
constexpr float kDegrees = 57.295784f;
constexpr float kPercentScale = 2.55f;

float Sqrt2() { return std::sqrt(2.0f); }
float Sqrt6() { return std::sqrt(6.0f); }
float WidestAngle() { return std::atan(Sqrt6()); }

int Ch(DWORD p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }
// Truncates rather than rounds, and goes through int because converting a negative float straight
// to an unsigned type is undefined.
DWORD Byte(float v, int shift) { return (static_cast<DWORD>(static_cast<int>(v)) & 0xFF) << shift; }

}  // namespace

// Arctangent over four quadrants, in radians between -kPi and kPi. The origin counts as straight
// up and gives kHalfPi, so callers must treat a null vector themselves.
float CBmpImage::Angle(float x, float y) {
  float angle = 0.0f;
  if (x == 0.0f && y >= 0.0f) angle = kHalfPi;
  if (y == 0.0f && x < 0.0f) angle = kPi;
  if (x == 0.0f && y < 0.0f) angle = -kHalfPi;
  if (x > 0.0f) angle = std::atan(y / x);
  if (x < 0.0f && y >= 0.0f) angle = kPi - std::atan(-y / x);
  if (x < 0.0f && y < 0.0f) angle = std::atan(y / x) - kPi;
  return angle;
}

float CBmpImage::Magnitude(float a, float b, float c) { return std::sqrt(a * a + b * b + c * c); }

DWORD CBmpImage::RgbToHsl(DWORD color) {
  const int r = Ch(color, 16);
  const int g = Ch(color, 8);
  const int b = Ch(color, 0);
  const int i = (r + g + b) / 3;
  const float fi = static_cast<float>(i);
  // The 150 degrees put red near 0: for 0xFF0000 both terms are negative and Angle gives about
  // -150 degrees. Green lands near 120 and blue near 240.
  float h = Angle(static_cast<float>(g - r) / Sqrt2(), static_cast<float>(2 * b - r - g) / Sqrt6()) * kDegrees + 150.0f;
  // Saturation grows with the ratio of chroma to intensity. Pure red has i = 85 and offsets 170,
  // -85 and -85, so the magnitude is 85 times the root of 6, which gives 100 percent.
  float s =
      Angle(fi, Magnitude(static_cast<float>(r - i), static_cast<float>(g - i), static_cast<float>(b - i))) * 100.0f /
      WidestAngle();
  const float level = fi / kPercentScale;
  // Without intensity there is neither hue nor saturation: the angle of the
  // null vector would read as a saturation beyond 100 percent.
  if (level == 0.0f) s = 0.0f;
  if (s == 0.0f || level == 0.0f) h = 0.0f;
  if (h < 0.0f) h += 360.0f;
  if (h >= 360.0f) h -= 360.0f;
  return Byte(h / 360.0f * 255.0f, 16) | Byte(s / 100.0f * 255.0f, 8) | Byte(level / 100.0f * 255.0f, 0);
}

// Undoes RgbToHsl: l and m are the chroma along its two axes, and before truncation the channels
// add up to 3 * I. Scaling l and m by one factor f keeps both that sum and the hue.
DWORD CBmpImage::HslToRgb(DWORD code) {
  const float a = (static_cast<float>(Ch(code, 16)) / 255.0f * 360.0f - 150.0f) * kPi / 180.0f;
  const float I = static_cast<float>(Ch(code, 0)) / 255.0f * 100.0f * kPercentScale;
  const float T = std::tan(WidestAngle() * (static_cast<float>(Ch(code, 8)) / 255.0f * 100.0f) / 100.0f);
  const float l = std::cos(a) * T * I / Sqrt2();
  const float m = std::sin(a) * T * I / Sqrt6();
  float R = I - l - m;
  float G = I + l - m;
  float B = I + 2.0f * m;
  // A channel out of range pulls the chroma towards the grey axis.
  if (R < 0.0f) {
    // With I = 100, l = 150 and m = 0, R would be -50; f = 2/3 gives 0, 200 and 100, still 300 in
    // total.
    const float f = I / (l + m);
    R = 0.0f;
    G = (l - m) * f + I;
    B = 2.0f * m * f + I;
  } else if (G < 0.0f) {
    const float f = -I / (l - m);
    R = I - (l + m) * f;
    G = 0.0f;
    B = 2.0f * m * f + I;
  } else if (B < 0.0f) {
    const float f = -I / (2.0f * m);
    R = I - (l + m) * f;
    G = (l - m) * f + I;
    B = 0.0f;
  }
  if (R > 255.0f) {
    const float f = (I - 255.0f) / (l + m);
    R = 255.0f;
    G = (l - m) * f + I;
    B = 2.0f * m * f + I;
  }
  if (G > 255.0f) {
    const float f = (255.0f - I) / (l - m);
    R = I - (l + m) * f;
    G = 255.0f;
    B = 2.0f * m * f + I;
  }
  if (B > 255.0f) {
    const float f = (255.0f - I) / (2.0f * m);
    R = I - (l + m) * f;
    G = (l - m) * f + I;
    B = 255.0f;
  }
  return Byte(R, 16) | Byte(G, 8) | Byte(B, 0);
}

void CBmpImage::ToHsl() {
  // The flag makes a second call do nothing, since converting codes again would scramble them.
  if (!HasPixels32() || m_hslMode) return;
  DWORD* px = Pixels();
  const std::size_t n = static_cast<std::size_t>(GetWidth()) * GetHeight();
  for (std::size_t k = 0; k < n; ++k) px[k] = RgbToHsl(px[k]);
  m_hslMode = true;
}

void CBmpImage::FromHsl() {
  if (!HasPixels32() || !m_hslMode) return;
  DWORD* px = Pixels();
  const std::size_t n = static_cast<std::size_t>(GetWidth()) * GetHeight();
  for (std::size_t k = 0; k < n; ++k) px[k] = HslToRgb(px[k]);
  m_hslMode = false;
}

void CBmpImage::Tint(DWORD color) {
  if (!HasPixels32()) return;
  // Stretches 0..255 to 0..256 so that a white tint gets the full weight and replaces the pixel,
  // while black gets 0 and leaves its colour alone.
  const int w = (Ch(RgbToHsl(color), 0) * 65536) / 65280;
  DWORD* px = Pixels();
  const std::size_t n = static_cast<std::size_t>(GetWidth()) * GetHeight();
  for (std::size_t k = 0; k < n; ++k) {
    DWORD out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
      const int c = Ch(px[k], shift);
      out |= static_cast<DWORD>(((c * 256 + (Ch(color, shift) - c) * w) >> 8) & 0xFF) << shift;
    }
    px[k] = out;
  }
}

void CBmpImage::Equalize(int maximum) {
  if (!HasPixels32()) return;
  ToHsl();
  maximum = std::clamp(maximum, 0, 255);
  DWORD* px = Pixels();
  const std::size_t n = static_cast<std::size_t>(GetWidth()) * GetHeight();
  std::vector<std::size_t> running(256, 0);
  for (std::size_t k = 0; k < n; ++k) ++running[px[k] & 0xFF];
  for (int v = 1; v < 256; ++v) running[v] += running[v - 1];
  // A level becomes the share of pixels at or below it, times maximum: if two of four pixels have
  // the lowest level, it becomes 127 for a maximum of 255.
  const float scale = static_cast<float>(maximum) / static_cast<float>(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto level = static_cast<DWORD>(static_cast<int>(static_cast<float>(running[px[k] & 0xFF]) * scale)) & 0xFF;
    px[k] = (px[k] & 0xFFFFFF00u) | level;
  }
  FromHsl();
}

void CBmpImage::FillSimilar(int x, int y, DWORD color, int percent, int tolerance, bool global) {
  if (!HasPixels32() || m_hslMode) return;
  // Taken once, before any pixel changes, so that recolouring the start does not move the target.
  const DWORD reference = RgbToHsl(GetPixel(x, y));
  const int p = static_cast<int>(static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f * 256.0f);
  // 442 lies just above the greatest distance between two codes, the root of 3 * 255 * 255, and so
  // accepts every pixel. The comparison is strict, so 0 accepts none.
  tolerance = std::clamp(tolerance, 0, 442);
  const float limit = static_cast<float>(tolerance * tolerance);
  auto qualifies = [&](DWORD pixel) {
    const DWORD code = RgbToHsl(pixel);
    int sum = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
      const int d = Ch(code, shift) - Ch(reference, shift);
      sum += d * d;
    }
    return static_cast<float>(sum) < limit;
  };
  auto recolour = [&](DWORD pixel) {
    DWORD out = 0;
    for (int shift = 16; shift >= 0; shift -= 8)
      out |= static_cast<DWORD>((((256 - p) * Ch(pixel, shift) + p * Ch(color, shift)) >> 8) & 0xFF) << shift;
    return out;
  };
  const int w = GetWidth();
  const int h = GetHeight();
  DWORD* px = Pixels();
  if (global) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    for (std::size_t k = 0; k < n; ++k)
      if (qualifies(px[k])) px[k] = recolour(px[k]);
    return;
  }
  // A flood fill over buffer rows; every pixel enters the stack at most once.
  std::vector<std::pair<int, int>> stack;
  std::vector<bool> visited(static_cast<std::size_t>(w) * h, false);
  const int startCol = std::clamp(x, 0, w - 1);
  const int startRow = std::clamp(h - 1 - y, 0, h - 1);
  stack.emplace_back(startCol, startRow);
  visited[static_cast<std::size_t>(startRow) * w + startCol] = true;
  while (!stack.empty()) {
    const auto [col, row] = stack.back();
    stack.pop_back();
    DWORD& pixel = px[static_cast<std::size_t>(row) * w + col];
    // The start pixel was pushed untested, so the test is needed here too.
    if (qualifies(pixel)) pixel = recolour(pixel);
    const std::pair<int, int> next[4] = {{col - 1, row}, {col, row - 1}, {col + 1, row}, {col, row + 1}};
    for (const auto& [c, r] : next) {
      if (c < 0 || c >= w || r < 0 || r >= h) continue;
      const std::size_t at = static_cast<std::size_t>(r) * w + c;
      // Recoloured pixels are already marked, so qualifies sees only original colours here.
      if (visited[at] || !qualifies(px[at])) continue;
      visited[at] = true;
      stack.emplace_back(c, r);
    }
  }
}
