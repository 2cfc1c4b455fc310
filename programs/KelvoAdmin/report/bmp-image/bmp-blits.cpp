// The bitmap image class: unscaled rectangle transfers sharing one clipping
// rule and one walk over both buffers.
#include <algorithm>
#include <cmath>

#include "report/bmp-image/bmp-image.h"

namespace {

// The lower bound is applied last, so a high of -1, from an image of zero width, still gives 0.
int Clamp(int v, int high) { return std::max(0, std::min(v, high)); }

// Opacity percent to an 8.8 weight 0..256, in single precision.
int Weight(int opacity) {
  // The cast drops the fraction: 50 percent gives 128, and 1 percent gives 2 from 2.56.
  return static_cast<int>(static_cast<float>(std::clamp(opacity, 0, 100)) / 100.0f * 256.0f);
}

// Weight 256 returns the colours of s exactly and 0 those of d. Just the three colour bytes are
// mixed, so the result's fourth byte is 0 whatever the weight. Rounding is down: 255 over 0 at
// weight 128 gives 127.
DWORD Mix(DWORD s, DWORD d, int a) {
  DWORD out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const int sv = static_cast<int>((s >> shift) & 0xFF);
    const int dv = static_cast<int>((d >> shift) & 0xFF);
    out |= static_cast<DWORD>((sv * a + dv * (256 - a)) >> 8) << shift;
  }
  return out;
}

// The colour bits without the fourth byte, used both as white and as the mask that inverts a
// colour.
constexpr DWORD kColours = 0x00FFFFFF;

}  // namespace

// Clips the rectangles and calls per(i, j, sourceWord, destinationWord) for
// every pixel, rows from the top down, writing back what it returns. The
// source word is read just before its destination word is written, so a
// source that is this image sees earlier writes of the same call.
template <typename F>
void CBmpImage::BlitWalk(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY,
                         F&& per) {
  if (!HasPixels32() || !source.HasPixels32()) return;
  // These are last valid indices, not sizes, and the ends computed below are inclusive: a width of
  // 10 that fits covers 11 columns.
  const int w = GetWidth() - 1;
  const int h = GetHeight() - 1;
  const int sw = source.GetWidth() - 1;
  const int sh = source.GetHeight() - 1;
  // A negative source origin pushes the destination start in by the same amount, and line by line
  // the source start does likewise for a negative destination, keeping pixels paired. With x = -3,
  // width 10 and sourceX = 0, the destination runs 0..7 and the source 3..10.
  const int dx0 = Clamp(sourceX < 0 ? x - sourceX : x, w);
  const int dy0 = Clamp(sourceY < 0 ? y - sourceY : y, h);
  const int dx1 = Clamp(x + width, w);
  const int dy1 = Clamp(y + height, h);
  const int sx0 = Clamp(x < 0 ? sourceX - x : sourceX, sw);
  const int sy0 = Clamp(y < 0 ? sourceY - y : sourceY, sh);
  const int sx1 = Clamp(sourceX + width, sw);
  const int sy1 = Clamp(sourceY + height, sh);
  const int cw = std::min(dx1 - dx0, sx1 - sx0);
  const int ch = std::min(dy1 - dy0, sy1 - sy0);
  // A zero extent draws nothing, even though the ends are inclusive. BlitGradient relies on this,
  // since it divides by cw and ch.
  if (cw <= 0 || ch <= 0) return;
  const DWORD* src = source.Pixels();
  DWORD* dst = Pixels();
  for (int i = 0; i <= ch; ++i) {
    // Rows are stored bottom first, so the row counted from the top is flipped, and each image
    // uses its own row length. The callback also receives cw and ch, the clipped extents.
    const std::size_t srow = static_cast<std::size_t>(sh - (sy0 + i)) * (sw + 1) + sx0;
    const std::size_t drow = static_cast<std::size_t>(h - (dy0 + i)) * (w + 1) + dx0;
    for (int j = 0; j <= cw; ++j) {
      const DWORD s = src[srow + j];
      dst[drow + j] = per(i, j, cw, ch, s, dst[drow + j]);
    }
  }
}

// Copies whole words, fourth byte included.
void CBmpImage::Blit(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY) {
  BlitWalk(x, y, width, height, source, sourceX, sourceY, [](int, int, int, int, DWORD s, DWORD) { return s; });
}

// The fourth byte of each covered pixel becomes 0, even at opacity 0 where the colours stay.
void CBmpImage::BlitBlend(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY,
                          int opacity) {
  const int a = Weight(opacity);
  BlitWalk(x, y, width, height, source, sourceX, sourceY,
           [a](int, int, int, int, DWORD s, DWORD d) { return Mix(s, d, a); });
}

// The comparison covers all 32 bits, so a source pixel with the key's colours but another fourth
// byte is copied.
void CBmpImage::BlitTransparent(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY,
                                DWORD transparentColor) {
  BlitWalk(x, y, width, height, source, sourceX, sourceY,
           [transparentColor](int, int, int, int, DWORD s, DWORD d) { return s == transparentColor ? d : s; });
}

// The key is tested before mixing. Skipped pixels keep their fourth byte, while mixed ones get 0
// there.
void CBmpImage::BlitTransparentBlend(int x, int y, int width, int height, const CBmpImage& source, int sourceX,
                                     int sourceY, int opacity, DWORD transparentColor) {
  const int a = Weight(opacity);
  BlitWalk(x, y, width, height, source, sourceX, sourceY, [a, transparentColor](int, int, int, int, DWORD s, DWORD d) {
    return s == transparentColor ? d : Mix(s, d, a);
  });
}

// Blends the source with a weight that varies over the clipped rectangle, from startOpacity
// towards endOpacity. The low five bits of flags pick the shape, and GradientSteep multiplies the
// ramp by 2.2.
void CBmpImage::BlitGradient(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY,
                             int startOpacity, int endOpacity, int flags) {
  const float J = static_cast<float>(std::clamp(startOpacity, 0, 100)) / 100.0f;
  const float K = static_cast<float>(std::clamp(endOpacity, 0, 100)) / 100.0f;
  const float gain = (flags & GradientSteep) ? 2.2f : 1.0f;
  const int shape = flags & 31;
  // The ramps run by repeated addition: the row ramp after each row, the
  // column ramp after each column and back to the start at every row.
  float rowRamp = J;
  float colRamp = J;
  int lastRow = 0;
  // A rising gradient holds t between J and K. A falling one reverses t first: with J = 1 and K =
  // 0, t = 0.25 gives 0.75.
  auto limit = [J, K](float t) { return K >= J ? std::max(J, std::min(t, K)) : std::max(K, std::min(1.0f - t, J)); };
  // The callback carries the ramps from pixel to pixel, so it depends on BlitWalk visiting rows in
  // order and columns from 0 up. Another order would give wrong weights.
  BlitWalk(x, y, width, height, source, sourceX, sourceY, [&](int i, int j, int cw, int ch, DWORD s, DWORD d) {
    const float colStep = (K - J) / static_cast<float>(cw);
    const float rowStep = (K - J) / static_cast<float>(ch);
    if (i != lastRow) {
      rowRamp += rowStep;
      lastRow = i;
    }
    if (j == 0) colRamp = J;
    float w = 0.0f;
    switch (shape) {
      case static_cast<int>(GradientShape::Horizontal):
        // The cap matters with the steep gain: halfway along a 0 to 100 ramp, 0.5 * 2.2 = 1.1
        // becomes 1.
        w = std::min(colRamp * gain, 1.0f);
        break;
      case static_cast<int>(GradientShape::Vertical):
        w = std::min(rowRamp * gain, 1.0f);
        break;
      case static_cast<int>(GradientShape::Radial): {
        const float r = rowRamp * gain;
        const float c = colRamp * gain;
        w = std::min(std::sqrt(r * r + c * c), 1.0f);
        break;
      }
      case static_cast<int>(GradientShape::Diagonal):
        // Averages the row and column fractions, giving 0 at the top left and 1 at the bottom
        // right before gain and limits.
        w = limit((static_cast<float>(i) / static_cast<float>(ch) + static_cast<float>(j) / static_cast<float>(cw)) /
                  2.0f * gain);
        break;
      case static_cast<int>(GradientShape::AntiDiagonal):
        w = limit((static_cast<float>(i) / static_cast<float>(ch) +
                   static_cast<float>(cw - j - 1) / static_cast<float>(cw)) /
                  2.0f * gain);
        break;
      case static_cast<int>(GradientShape::Elliptic): {
        const float di = static_cast<float>(i) - static_cast<float>(ch) / 2.0f;
        const float dj = static_cast<float>(j) - static_cast<float>(cw) / 2.0f;
        // Distance from the centre scaled by the rectangle's size: 0 in the middle and 0.5 at the
        // midpoint of each side. A rising gradient is strongest in the middle and capped at K; a
        // falling one is weakest there and capped at J.
        const float t = std::sqrt(di * di / static_cast<float>(ch * ch) + dj * dj / static_cast<float>(cw * cw)) * gain;
        w = K >= J ? std::max(0.0f, std::min(1.0f - t, K)) : std::min(t, J);
        break;
      }
      // An unknown shape leaves the weight at 0, so the colours stay and the fourth byte is
      // cleared.
      default:
        break;
    }
    colRamp += colStep;
    return Mix(s, d, static_cast<int>(w * 256.0f));
  });
}

// Writes white where the whole source word equals color and black elsewhere, ignoring the old
// destination. Passed to BlitColorThroughMask, such a mask paints the pixels that did not match.
void CBmpImage::BlitKeyMask(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY,
                            DWORD color) {
  BlitWalk(x, y, width, height, source, sourceX, sourceY,
           [color](int, int, int, int, DWORD s, DWORD) { return s == color ? kColours : DWORD{0}; });
}

void CBmpImage::BlitColorThroughMask(int x, int y, int width, int height, const CBmpImage& mask, int sourceX,
                                     int sourceY, int opacity, DWORD color) {
  const int a = Weight(opacity);
  BlitWalk(x, y, width, height, mask, sourceX, sourceY, [a, color](int, int, int, int, DWORD m, DWORD d) {
    const int red = static_cast<int>((m >> 16) & 0xFF);
    // The mask's red byte alone counts. Red 0 leaves the full opacity, 255 gives weight 256 and
    // paints nothing, and 128 at full opacity paints with weight 128.
    const int weight = static_cast<int>(static_cast<float>(red) / 255.0f * 256.0f);
    const int t = ((256 - weight) * a) >> 8;
    return Mix(color, d, t);
  });
}

void CBmpImage::BlitRop(int x, int y, int width, int height, const CBmpImage& source, int sourceX, int sourceY,
                        int operation) {
  if (operation < 0 || operation > 11) return;
  BlitWalk(x, y, width, height, source, sourceX, sourceY, [operation](int, int, int, int, DWORD s, DWORD d) {
    // The inversions flip the colour bits alone, so the fourth bytes go through the same operator
    // uninverted.
    const DWORD ns = s ^ kColours;
    const DWORD nd = d ^ kColours;
    switch (static_cast<RasterOp>(operation)) {
      case RasterOp::And: return s & d;
      case RasterOp::Or: return s | d;
      case RasterOp::Xor: return s ^ d;
      case RasterOp::AndNotDest: return s & nd;
      case RasterOp::OrNotDest: return s | nd;
      case RasterOp::XorNotDest: return s ^ nd;
      case RasterOp::NotSrcAnd: return ns & d;
      case RasterOp::NotSrcOr: return ns | d;
      case RasterOp::NotSrcXor: return ns ^ d;
      case RasterOp::NotBothAnd: return ns & nd;
      case RasterOp::NotBothOr: return ns | nd;
      // The two inversions cancel out, so this equals plain Xor.
      case RasterOp::NotBothXor: return ns ^ nd;
    }
    return d;
  });
}
