// The bitmap image class: quadrilateral transfers. Every destination pixel of
// the quadrilateral's bounding box inverts the bilinear map from the source
// square to the quadrilateral in normalised single-precision coordinates,
// written step by step in the order the results depend on.
#include <algorithm>
#include <cmath>

#include "report/bmp-image/bmp-image.h"

namespace {

// Channel 0 is bits 16 to 23, channel 1 bits 8 to 15 and channel 2 bits 0 to 7. The fourth byte is
// out of reach, so whatever goes through Compose loses it.
int Ch(DWORD p, int c) { return static_cast<int>((p >> (16 - 8 * c)) & 0xFF); }
// Each value must lie in 0 to 255; a larger or negative one would spill into the other channels.
DWORD Compose(const int (&v)[3]) {
  return static_cast<DWORD>(v[0]) << 16 | static_cast<DWORD>(v[1]) << 8 | static_cast<DWORD>(v[2]);
}

// Cubes the positive part of an 8.8 fixed-point number, where 256 stands for 1. For 512, that is
// 2.0, it gives 2048, that is 8.0.
int Cube(int t) { return t > 0 ? ((((t * t) >> 8) * t) >> 8) : 0; }
// The cubic B-spline weight at distance t, again in 8.8. It gives 170 at 0, 42 at 256 or -256, and
// 0 at 512, so only four pixels along each axis matter.
int Spline(int t) {
  return ((Cube(t + 512) - ((1024 * Cube(t + 256)) >> 8) + ((1536 * Cube(t)) >> 8) - ((1024 * Cube(t - 256)) >> 8)) *
          256) /
         1536;
}

}  // namespace

// Does the work of all the public methods below. Corner 1 receives the source's top left, corner 2
// its top right, corner 3 its bottom right and corner 4 its bottom left: U runs from corner 1 to 2
// and V from corner 1 to 4. Images without 32-bit pixels draw nothing.
void CBmpImage::QuadWalk(Quad quad, const CBmpImage& source, const CQuadOptions& o) {
  if (!HasPixels32() || !source.HasPixels32()) return;
  // The destination's mode decides how the source is sampled; the source's own mode is not looked
  // at.
  const InterpolationMode mode = m_interpolation;
  if (mode != InterpolationMode::Nearest && mode != InterpolationMode::Bilinear && mode != InterpolationMode::Bicubic)
    return;
  const int W = GetWidth();
  const int H = GetHeight();
  const int SW = source.GetWidth();
  const int SH = source.GetHeight();
  int xs[4] = {quad.x1, quad.x2, quad.x3, quad.x4};
  int ys[4] = {quad.y1, quad.y2, quad.y3, quad.y4};
  // Corners outside the image are moved onto its edge, so such a quadrilateral is squeezed to fit,
  // not cropped. This also keeps every pixel the loops visit inside the image.
  for (int k = 0; k < 4; ++k) {
    xs[k] = std::clamp(xs[k], 0, W - 1);
    ys[k] = std::clamp(ys[k], 0, H - 1);
  }
  const int left = *std::min_element(xs, xs + 4);
  const int right = *std::max_element(xs, xs + 4);
  const int top = *std::min_element(ys, ys + 4);
  const int bottom = *std::max_element(ys, ys + 4);
  const int boxWidth = right - left + 1;
  const int boxHeight = bottom - top + 1;

  int rx0 = 0, ry0 = 0, rw = SW, rh = SH;
  if (!o.whole) {
    rx0 = std::clamp(o.sourceX, 0, SW - 1);
    ry0 = std::clamp(o.sourceY, 0, SH - 1);
    // The far end is included, so a length of 0 covers one pixel and a length n covers n + 1 until
    // the image's edge stops it. The sum is taken in 64 bits so that a large length can't
    // overflow.
    const int rx1 = static_cast<int>(std::clamp<long long>(static_cast<long long>(rx0) + o.sourceWidth, 0, SW - 1));
    const int ry1 = static_cast<int>(std::clamp<long long>(static_cast<long long>(ry0) + o.sourceHeight, 0, SH - 1));
    rw = rx1 - rx0 + 1;
    rh = ry1 - ry0 + 1;
  }
  // A start above 0 with a length of -1 ends up here: from 2, the end is 1 and the count 1 - 2 + 1
  // = 0.
  if (rw == 0 || rh == 0) return;

  const float bw = static_cast<float>(boxWidth);
  const float bh = static_cast<float>(boxHeight);
  // The corners are divided by the box's size without taking off its origin. The pixel coordinates
  // in the loop are scaled the same way, and since only differences are used, the offset cancels.
  const float nx1 = static_cast<float>(xs[0]) / bw, ny1 = static_cast<float>(ys[0]) / bh;
  const float nx2 = static_cast<float>(xs[1]) / bw, ny2 = static_cast<float>(ys[1]) / bh;
  const float nx3 = static_cast<float>(xs[2]) / bw;
  float ny3 = static_cast<float>(ys[2]) / bh;
  const float nx4 = static_cast<float>(xs[3]) / bw, ny4 = static_cast<float>(ys[3]) / bh;
  auto areaTerm = [&] { return (ny2 - ny1) * (nx3 - nx4 - nx2 + nx1) - (nx2 - nx1) * (ny3 - ny4 - ny2 + ny1); };
  // A is the quadratic's leading coefficient, and the same for every pixel. Scaling by a million
  // and truncating treats any size below about 0.000001 as zero. For the corners (0,0), (3,0),
  // (3,3), (0,3) it is 0, and the shift below makes it -0.75 * 0.25 = -0.1875.
  float A = areaTerm();
  if (static_cast<long long>(A * 1000000.0f) == 0) {
    // Parallel edges make the quadratic degenerate: move the third point
    // down one row.
    ny3 += 1.0f / bh;
    A = areaTerm();
  }
  const float Q = 1.0f / (2.0f * A);
  // Turns percent into 0 to 256 instead of 255, so that 100 gives exactly the source and 0 exactly
  // the destination; 50 becomes 128.
  const int a = static_cast<int>(static_cast<float>(std::clamp(o.opacity, 0, 100)) / 100.0f * 256.0f);
  const float invW = 1.0f / bw;
  const float invH = 1.0f / bh;
  const DWORD* src = source.Pixels();
  // Rows are stored bottom first, so row 0 is the last in the buffer. Nothing is checked here: the
  // column and row must already be inside the source.
  auto word = [&](int column, int row) {
    return src[static_cast<std::size_t>(SH - 1 - row) * static_cast<std::size_t>(SW) + static_cast<std::size_t>(column)];
  };

  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      // With the corners (0,0), (3,0), (3,3), (0,3), pixel (1, 0) has fx = 0.25 and fy = 0. Then B
      // = -0.5, C = 0.1875 and D = 0.390625, whose root is 0.625, so U = (0.5 - 0.625) / -0.375 =
      // 1/3 and V = 0.
      const float fx = static_cast<float>(x) * invW;
      const float fy = static_cast<float>(y) * invH;
      const float B = (fx - nx1) * (ny3 - ny4 - ny2 + ny1) - (nx2 - nx1) * (ny4 - ny1) -
                      (fy - ny1) * (nx3 - nx4 - nx2 + nx1) + (ny2 - ny1) * (nx4 - nx1);
      const float C = (fx - nx1) * (ny4 - ny1) - (fy - ny1) * (nx4 - nx1);
      const float D = B * B - 4.0f * A * C;
      // No real solution means that no source point maps to this pixel.
      if (D < 0.0f) continue;
      const float U = (-B - std::sqrt(D)) * Q;
      const float V = ((fy - ny1) - (ny2 - ny1) * U) / ((ny3 - ny4) * U + ny4 - ny1 - (ny2 - ny1) * U);
      // The test is written as a negated range so that NaN fails it as well. Four equal corners
      // leave A at 0 and Q infinite, which makes U NaN. Leaving out 1 keeps the far edges undrawn.
      if (!(U >= 0.0f && U < 1.0f && V >= 0.0f && V < 1.0f)) continue;

      DWORD sample;
      if (mode == InterpolationMode::Nearest) {
        // Rounding can step one past the rectangle: with rw = 4 and U = 0.9 it gives 4.1, so
        // column 4. The read therefore goes through GetPixel, which clamps to the image, and which
        // also keeps the fourth byte.
        const int column = static_cast<int>(static_cast<float>(rw) * U + 0.5f) + rx0;
        const int row = static_cast<int>(static_cast<float>(rh) * V + 0.5f) + ry0;
        sample = source.GetPixel(column, row);
        if (o.transparent && sample == o.transparentColor) continue;
      } else {
        const float px = static_cast<float>(rw) * U + static_cast<float>(rx0);
        const float py = static_cast<float>(rh) * V + static_cast<float>(ry0);
        const int column = std::clamp(static_cast<int>(px), 0, SW - 1);
        const int row = std::clamp(static_cast<int>(py), 0, SH - 1);
        // The position's fraction in 256ths: px = 1.3333 gives 341 - 256 = 85.
        const int fracX = std::clamp(static_cast<int>(px * 256.0f) - column * 256, 0, 255);
        const int fracY = std::clamp(static_cast<int>(py * 256.0f) - row * 256, 0, 255);
        const DWORD s00 = word(column, row);
        // Only the pixel at the whole position is compared, fourth byte included. Neighbours of
        // the transparent colour still mix into the samples around them.
        if (o.transparent && s00 == o.transparentColor) continue;
        int v[3];
        if (mode == InterpolationMode::Bilinear) {
          // Past the last column or row there is no neighbour, so the pixel itself stands in for
          // it.
          const bool lastCol = column >= SW - 1;
          const bool lastRow = row >= SH - 1;
          const DWORD s10 = lastCol ? s00 : word(column + 1, row);
          const DWORD s01 = lastRow ? s00 : word(column, row + 1);
          const DWORD s11 = lastCol || lastRow ? s00 : word(column + 1, row + 1);
          // The weights add up to at most 256, so a channel can't pass 255. With both fractions 0,
          // w00 is 256 and the pixel's colour comes through unchanged.
          const int w00 = ((256 - fracY) * (256 - fracX)) >> 8;
          const int w10 = ((256 - fracY) * fracX) >> 8;
          const int w01 = ((256 - fracX) * fracY) >> 8;
          const int w11 = (fracY * fracX) >> 8;
          for (int c = 0; c < 3; ++c)
            v[c] = (w00 * Ch(s00, c) + w10 * Ch(s10, c) + w01 * Ch(s01, c) + w11 * Ch(s11, c)) >> 8;
        } else {
          int sum[3] = {0, 0, 0};
          for (int j = -1; j <= 2; ++j) {
            const int wy = Spline(j * 256 - fracY);
            for (int i = -1; i <= 2; ++i) {
              const int w = (wy * Spline(i * 256 - fracX)) >> 8;
              const bool inside = column + i >= 0 && column + i < SW && row + j >= 0 && row + j < SH;
              const DWORD p = inside ? word(column + i, row + j) : s00;
              for (int c = 0; c < 3; ++c) sum[c] += Ch(p, c) * w;
            }
          }
          // Each truncated weight loses a little, and the factor 266/256 makes up part of it. At
          // fraction 0 the weights total 244, so white becomes (255 * 244 * 266) >> 16 = 252. The
          // clamp keeps the channels in range for Compose.
          for (int c = 0; c < 3; ++c) v[c] = std::clamp((sum[c] * 266) >> 16, 0, 255);
        }
        sample = Compose(v);
      }
      // Mixing rebuilds the word from three channels, so a blended pixel has a fourth byte of 0.
      if (o.blend) {
        const DWORD d = GetPixel(x, y);
        int v[3];
        for (int c = 0; c < 3; ++c) v[c] = (Ch(sample, c) * a + Ch(d, c) * (256 - a)) >> 8;
        sample = Compose(v);
      }
      SetPixel(x, y, sample);
    }
}

// The options are positional: whole source or not, the source rectangle, blending with its
// opacity, then transparency with its colour. Without blending the 100 has no effect.
void CBmpImage::QuadBlit(Quad quad, const CBmpImage& source) {
  QuadWalk(quad, source, {true, 0, 0, 0, 0, false, 100, false, 0});
}
void CBmpImage::QuadBlit(Quad quad, const CBmpImage& source, int sx, int sy, int sw, int sh) {
  QuadWalk(quad, source, {false, sx, sy, sw, sh, false, 100, false, 0});
}
// Any opacity will do, because the walk clamps it to 0 to 100.
void CBmpImage::QuadBlitBlend(Quad quad, const CBmpImage& source, int opacity) {
  QuadWalk(quad, source, {true, 0, 0, 0, 0, true, opacity, false, 0});
}
void CBmpImage::QuadBlitBlend(Quad quad, const CBmpImage& source, int sx, int sy, int sw, int sh, int opacity) {
  QuadWalk(quad, source, {false, sx, sy, sw, sh, true, opacity, false, 0});
}
void CBmpImage::QuadBlitTransparent(Quad quad, const CBmpImage& source, DWORD colour) {
  QuadWalk(quad, source, {true, 0, 0, 0, 0, false, 100, true, colour});
}
void CBmpImage::QuadBlitTransparent(Quad quad, const CBmpImage& source, int sx, int sy, int sw, int sh,
                                    DWORD colour) {
  QuadWalk(quad, source, {false, sx, sy, sw, sh, false, 100, true, colour});
}
// The colour test comes before the mixing, so a transparent source pixel leaves the destination
// word untouched, fourth byte and all.
void CBmpImage::QuadBlitTransparentBlend(Quad quad, const CBmpImage& source, int opacity, DWORD colour) {
  QuadWalk(quad, source, {true, 0, 0, 0, 0, true, opacity, true, colour});
}
void CBmpImage::QuadBlitTransparentBlend(Quad quad, const CBmpImage& source, int sx, int sy, int sw, int sh,
                                         int opacity, DWORD colour) {
  QuadWalk(quad, source, {false, sx, sy, sw, sh, true, opacity, true, colour});
}
