// The bitmap image class: crop, scale, resize, rotate and shear, sampling the
// source at 8.8 fixed-point positions (256 is one pixel) in buffer
// coordinates: column from the left, buffer row from the bottom. Positions
// are 64-bit so that large pictures do not overflow.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "report/bmp-image/bmp-image.h"

namespace {

using Pos = std::int64_t;
constexpr float kPi = 3.1415925f;

// The top byte of the result is zero, so a sampler that ends here drops whatever the source pixel
// held above its three channels. Nothing is masked: r, g and b must already lie in 0 to 255, or
// one channel would spill into its neighbour.
DWORD Compose(int r, int g, int b) {
  return static_cast<DWORD>(r) << 16 | static_cast<DWORD>(g) << 8 | static_cast<DWORD>(b);
}
int Ch(DWORD p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

// The cube of t in 8.8 fixed point, shifted back after each multiplication, and 0 for t at or
// below zero. For t = 512, which is 2.0, the square is 1024 and the cube 2048, which is 8.0.
Pos Q(Pos t) { return t > 0 ? ((((t * t) >> 8) * t) >> 8) : 0; }

// The cubic B-spline weight of an offset at t = 256 k - fraction.
Pos Spline(Pos t) {
  // The spline as a sum of cut-off cubes with factors 1, 6, -4 and -4, divided by six at the end.
  // The fifth cube, of t - 512, can be left out because Sample passes t from -511 to 512, where it
  // is zero. At t = 0 this gives (2048 - 1024) * 256 / 1536 = 170, and at t = 256 or -256 it gives
  // 42.
  return ((Q(t + 512) + ((1536 * Q(t)) >> 8) - ((1024 * Q(t + 256)) >> 8) - ((1024 * Q(t - 256)) >> 8)) * 256) / 1536;
}

// The source picture and its three samplers.
struct CSource {
  // Borrowed, not owned: the callers below finish sampling before Install replaces the image's
  // pixels.
  const DWORD* px;
  int w, h;

  // There is no range check, and a negative index would become a huge unsigned one, so the caller
  // must keep r and c inside the picture. The row is widened before the multiplication, which
  // keeps the offset from overflowing an int.
  DWORD At(Pos r, Pos c) const { return px[static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c)]; }

  DWORD Sample(InterpolationMode mode, Pos row, Pos col) const {
    // The shift rounds down for negative positions too, so both fractions stay in 0 to 255.
    // Position 640 is row 2 with fraction 128, and -100 is row -1 with fraction 156.
    const Pos r = row >> 8;
    const Pos c = col >> 8;
    const Pos fy = row - r * 256;
    const Pos fx = col - c * 256;
    switch (mode) {
      case InterpolationMode::Nearest:
        return At(r, c);
      case InterpolationMode::Bilinear: {
        // On the last column or row the neighbour beyond the edge does not exist, so the pixel
        // itself stands in for it. The diagonal neighbour needs both a next row and a next column.
        const bool lastCol = c >= w - 1;
        const bool lastRow = r >= h - 1;
        const DWORD p00 = At(r, c);
        const DWORD p01 = lastCol ? p00 : At(r, c + 1);
        const DWORD p10 = lastRow ? p00 : At(r + 1, c);
        const DWORD p11 = lastCol || lastRow ? p00 : At(r + 1, c + 1);
        // The four weights are products of the two fractions and add up to at most 256. With both
        // fractions at 128 each is 64. With both at 1 they truncate to 254, 0, 0 and 0, so a flat
        // 255 comes out as 253.
        const Pos a = ((256 - fy) * (256 - fx)) >> 8;
        const Pos b = ((256 - fy) * fx) >> 8;
        const Pos cc = ((256 - fx) * fy) >> 8;
        const Pos d = (fy * fx) >> 8;
        int out[3];
        for (int k = 0; k < 3; ++k) {
          const int shift = 16 - 8 * k;
          const Pos v = (a * Ch(p00, shift) + b * Ch(p01, shift) + cc * Ch(p10, shift) + d * Ch(p11, shift)) >> 8;
          out[k] = static_cast<int>(std::clamp<Pos>(v, 0, 255));
        }
        return Compose(out[0], out[1], out[2]);
      }
      case InterpolationMode::Bicubic: {
        Pos s[3] = {0, 0, 0};
        // Stands in for the neighbours outside the picture, so r and c themselves must be inside
        // it.
        const DWORD centre = At(r, c);
        for (int k = -1; k <= 2; ++k) {
          // The row weight is the same for the four pixels of this row, so it is worked out once,
          // outside the inner loop. At zero fractions the products are 112 in the middle, 27
          // beside it and 6 at the near corners, and the rest are 0.
          const Pos wy = Spline(256 * k - fy);
          for (int l = -1; l <= 2; ++l) {
            const Pos weight = (wy * Spline(256 * l - fx)) >> 8;
            const bool inside = r + k >= 0 && r + k < h && c + l >= 0 && c + l < w;
            const DWORD p = inside ? At(r + k, c + l) : centre;
            for (int ch = 0; ch < 3; ++ch) s[ch] += Ch(p, 16 - 8 * ch) * weight;
          }
        }
        int out[3];
        for (int ch = 0; ch < 3; ++ch) {
          // The weights lose a little to truncation, and 266 in place of 256 makes up for part of
          // that before the shift by 16. A flat 100 at zero fractions gives 100 * 244 * 266 =
          // 6490400, which shifts down to 99. The limit 16777216 is 256 shifted left by 16, the
          // first value that no longer fits a byte.
          const Pos v = s[ch] * 266;
          out[ch] = v < 0 ? 0 : (v >= 16777216 ? 255 : static_cast<int>(v >> 16));
        }
        return Compose(out[0], out[1], out[2]);
      }
    }
    // Reached for a mode outside the three cases. The methods that use the stored mode ask Known
    // first, so they do not turn the picture black this way.
    return 0;
  }
};

bool Known(InterpolationMode mode) {
  return mode == InterpolationMode::Nearest || mode == InterpolationMode::Bilinear ||
         mode == InterpolationMode::Bicubic;
}

}  // namespace

// Must come last in a transform, since it overwrites the size and the pixels the sampling reads.
// The vector has to hold width * height * 4 bytes; with four bytes to a pixel the rows need no
// padding, so the stride is simply width * 4.
void CBmpImage::Install(int width, int height, std::vector<BYTE>&& pixels) {
  m_infoHeader.biWidth = width;
  m_infoHeader.biHeight = height;
  m_stride = width * 4;
  m_imageSize = static_cast<DWORD>(m_stride) * static_cast<DWORD>(height);
  m_infoHeader.biSizeImage = 0;
  m_bits = std::move(pixels);
}

void CBmpImage::Crop(int x, int y, int width, int height) {
  if (!HasPixels32()) return;
  const int w = GetWidth();
  const int h = GetHeight();
  // The corner is clamped before the size is added, so a negative start does not shorten the
  // result: x = -5 with width 10 gives columns 0 to 9. The sums are 64-bit, so a very large width
  // cannot overflow before it is clamped.
  const int y0 = std::clamp(y, 0, h);
  const int x0 = std::clamp(x, 0, w);
  const int y1 = static_cast<int>(std::clamp<Pos>(Pos{y0} + height, 0, h));
  const int x1 = static_cast<int>(std::clamp<Pos>(Pos{x0} + width, 0, w));
  // An empty selection leaves the picture as it was.
  if (x1 <= x0 || y1 <= y0) return;
  const int nw = x1 - x0;
  const int nh = y1 - y0;
  std::vector<BYTE> out(static_cast<std::size_t>(nw) * nh * 4);
  auto* dst = reinterpret_cast<DWORD*>(out.data());
  const DWORD* src = Pixels();
  for (int i = 0; i < nh; ++i)
    std::copy_n(src + static_cast<std::size_t>(h - y1 + i) * w + x0, nw, dst + static_cast<std::size_t>(i) * nw);
  Install(nw, nh, std::move(out));
}

namespace {

// A picture of nw x nh pixels sampled from the source at steps of sx, sy
// (fixed point, 8 fraction bits), clamped to its last pixel.
std::vector<BYTE> Resampled(const CSource& source, InterpolationMode mode, int nw, int nh, Pos sx, Pos sy) {
  std::vector<BYTE> out(static_cast<std::size_t>(nw) * nh * 4);
  auto* dst = reinterpret_cast<DWORD*>(out.data());
  // Output pixel 0 reads position 0. Five columns halved to three use step 512 and read columns 0,
  // 2 and 4. The upper limit is the last fraction of the last pixel, so the samplers are not sent
  // past the buffer.
  for (int i = 0; i < nh; ++i)
    for (int j = 0; j < nw; ++j)
      dst[static_cast<std::size_t>(i) * nw + j] =
          source.Sample(mode, std::min<Pos>(i * sy, (Pos{source.h} - 1) * 256 + 255),
                        std::min<Pos>(j * sx, (Pos{source.w} - 1) * 256 + 255));
  return out;
}

}  // namespace

void CBmpImage::ScaleBy(InterpolationMode mode, int percentX, int percentY) {
  if (!HasPixels32()) return;
  // A percentage below 1 counts as 1, which also keeps the division from meeting zero. Five pixels
  // at 50 percent give dy = 2, a size of 2.5 + 0.5 = 3 and a step of 512.
  const float dy = 100.0f / static_cast<float>(std::max(1, percentY));
  const float dx = 100.0f / static_cast<float>(std::max(1, percentX));
  const int nh = std::max(0, static_cast<int>(1.0f / dy * static_cast<float>(GetHeight()) + 0.5f));
  const int nw = std::max(0, static_cast<int>(1.0f / dx * static_cast<float>(GetWidth()) + 0.5f));
  const Pos sy = static_cast<Pos>(dy * 256.0f);
  const Pos sx = static_cast<Pos>(dx * 256.0f);
  // The pixels are computed as an argument, so the sampling is over before Install starts to
  // change the image.
  Install(nw, nh, Resampled(CSource{Pixels(), GetWidth(), GetHeight()}, mode, nw, nh, sx, sy));
}

void CBmpImage::ResizeBy(InterpolationMode mode, int width, int height) {
  if (!HasPixels32()) return;
  const int nw = std::clamp(width, 1, 32768);
  const int nh = std::clamp(height, 1, 32768);
  // The step is the source size over the new size, truncated to 1/256 pixel. Five rows made into
  // two give 2.5 * 256 = 640, so the second row reads row 2 at fraction 128.
  const Pos sy = static_cast<Pos>(static_cast<float>(GetHeight()) / static_cast<float>(nh) * 256.0f);
  const Pos sx = static_cast<Pos>(static_cast<float>(GetWidth()) / static_cast<float>(nw) * 256.0f);
  Install(nw, nh, Resampled(CSource{Pixels(), GetWidth(), GetHeight()}, mode, nw, nh, sx, sy));
}

void CBmpImage::RotateBy(InterpolationMode mode, int angle, DWORD background) {
  if (!HasPixels32()) return;
  const float a = static_cast<float>(angle) / 180.0f * kPi;
  const float ow = static_cast<float>(GetWidth());
  const float oh = static_cast<float>(GetHeight());
  const float cs = std::cos(a);
  const float sn = std::sin(a);
  // The size of the upright box around the turned picture. A 4 x 2 picture at 90 degrees becomes 2
  // x 4.
  const int nw = static_cast<int>(std::fabs(ow * cs) + std::fabs(oh * sn) + 0.5f);
  const int nh = static_cast<int>(std::fabs(ow * sn) + std::fabs(oh * cs) + 0.5f);
  const Pos kc = static_cast<Pos>(cs * 256.0f);
  const Pos ks = static_cast<Pos>(sn * 256.0f);
  const CSource source{Pixels(), GetWidth(), GetHeight()};
  std::vector<BYTE> out(static_cast<std::size_t>(nw) * nh * 4);
  auto* dst = reinterpret_cast<DWORD*>(out.data());
  for (int i = 0; i < nh; ++i)
    for (int j = 0; j < nw; ++j) {
      // The mapping runs backwards, from each result pixel to its source, so the result has no
      // holes. Offsets are taken from the centre of the new picture, turned, and added to the
      // centre of the old one. For 5 x 5 at 90 degrees, i = 1 and j = 2 give D = -256, E = 0, row
      // 640 and col 896, so the source is row 2, column 3.
      const Pos D = (Pos{i} - nh / 2) * 256;
      const Pos E = (Pos{j} - nw / 2) * 256;
      // The added 128 is half a pixel, so Nearest rounds to the closest pixel instead of the lower
      // one.
      const Pos row = ((D * kc) >> 8) + ((E * ks) >> 8) + Pos{source.h / 2} * 256 + 128;
      const Pos col = ((E * kc) >> 8) - ((D * ks) >> 8) + Pos{source.w / 2} * 256 + 128;
      const Pos r = row >> 8;
      const Pos c = col >> 8;
      // The outermost ring of the source counts as outside. A picture less than three pixels wide
      // or high therefore becomes background throughout.
      const bool outside = r < 1 || r > source.h - 2 || c < 1 || c > source.w - 2;
      dst[static_cast<std::size_t>(i) * nw + j] = outside ? background : source.Sample(mode, row, col);
    }
  Install(nw, nh, std::move(out));
}

void CBmpImage::ShearBy(InterpolationMode mode, bool vertical, int angle, DWORD background) {
  if (!HasPixels32()) return;
  const float t = std::tan(static_cast<float>(angle) / 180.0f * kPi);
  // The displacement grows along the other axis: a vertical shear by column, a horizontal one by
  // row. The result is larger by the displacement at the far end.
  const int across = vertical ? GetWidth() : GetHeight();
  const int shift = static_cast<int>(static_cast<float>(across) * t + 0.5f);
  const int nw = vertical ? GetWidth() : GetWidth() + std::abs(shift);
  const int nh = vertical ? GetHeight() + std::abs(shift) : GetHeight();
  const Pos kt = static_cast<Pos>(t * 256.0f);
  const CSource source{Pixels(), GetWidth(), GetHeight()};
  std::vector<BYTE> out(static_cast<std::size_t>(nw) * nh * 4);
  auto* dst = reinterpret_cast<DWORD*>(out.data());
  for (int i = 0; i < nh; ++i)
    for (int j = 0; j < nw; ++j) {
      DWORD value = background;
      if (vertical) {
        // A negative shift moves the whole grid by that many pixels, so content sheared towards
        // the low side still lands inside the enlarged picture.
        const Pos row = Pos{i} * 256 - Pos{j} * kt + (shift < 0 ? Pos{shift} * 256 : 0);
        const Pos r = row >> 8;
        // Just the sheared coordinate can leave the source, because the other dimension keeps its
        // size.
        if (r >= 0 && r < source.h) value = source.Sample(mode, row, Pos{j} * 256);
      } else {
        // With kt = 130, row 1 turns column 0 into -130, which is source column -1 and so
        // background, and column 1 into 126, which is source column 0.
        const Pos col = Pos{j} * 256 - Pos{i} * kt + (shift < 0 ? Pos{shift} * 256 : 0);
        const Pos c = col >> 8;
        if (c >= 0 && c < source.w) value = source.Sample(mode, Pos{i} * 256, col);
      }
      dst[static_cast<std::size_t>(i) * nw + j] = value;
    }
  Install(nw, nh, std::move(out));
}

// The methods without a mode in their name use the stored one and do nothing if it is unknown. The
// others fix their mode and need no such check.
void CBmpImage::Scale(int percentX, int percentY) {
  if (Known(m_interpolation)) ScaleBy(m_interpolation, percentX, percentY);
}
void CBmpImage::ScaleNearest(int px, int py) { ScaleBy(InterpolationMode::Nearest, px, py); }
void CBmpImage::ScaleBilinear(int px, int py) { ScaleBy(InterpolationMode::Bilinear, px, py); }
void CBmpImage::ScaleBicubic(int px, int py) { ScaleBy(InterpolationMode::Bicubic, px, py); }

void CBmpImage::Resize(int width, int height) {
  if (Known(m_interpolation)) ResizeBy(m_interpolation, width, height);
}
void CBmpImage::ResizeNearest(int w, int h) { ResizeBy(InterpolationMode::Nearest, w, h); }
void CBmpImage::ResizeBilinear(int w, int h) { ResizeBy(InterpolationMode::Bilinear, w, h); }
void CBmpImage::ResizeBicubic(int w, int h) { ResizeBy(InterpolationMode::Bicubic, w, h); }

void CBmpImage::Rotate(int angle, DWORD background) {
  if (Known(m_interpolation)) RotateBy(m_interpolation, angle, background);
}
void CBmpImage::RotateNearest(int a, DWORD bg) { RotateBy(InterpolationMode::Nearest, a, bg); }
void CBmpImage::RotateBilinear(int a, DWORD bg) { RotateBy(InterpolationMode::Bilinear, a, bg); }
void CBmpImage::RotateBicubic(int a, DWORD bg) { RotateBy(InterpolationMode::Bicubic, a, bg); }

void CBmpImage::ShearVertical(int angle, DWORD background) {
  if (Known(m_interpolation)) ShearBy(m_interpolation, true, angle, background);
}
void CBmpImage::ShearVerticalNearest(int a, DWORD bg) { ShearBy(InterpolationMode::Nearest, true, a, bg); }
void CBmpImage::ShearVerticalBilinear(int a, DWORD bg) { ShearBy(InterpolationMode::Bilinear, true, a, bg); }
void CBmpImage::ShearVerticalBicubic(int a, DWORD bg) { ShearBy(InterpolationMode::Bicubic, true, a, bg); }

void CBmpImage::ShearHorizontal(int angle, DWORD background) {
  if (Known(m_interpolation)) ShearBy(m_interpolation, false, angle, background);
}
void CBmpImage::ShearHorizontalNearest(int a, DWORD bg) { ShearBy(InterpolationMode::Nearest, false, a, bg); }
void CBmpImage::ShearHorizontalBilinear(int a, DWORD bg) { ShearBy(InterpolationMode::Bilinear, false, a, bg); }
void CBmpImage::ShearHorizontalBicubic(int a, DWORD bg) { ShearBy(InterpolationMode::Bicubic, false, a, bg); }

// The order matters: the vertical shear works on the picture already widened by the first. A 10 x
// 10 picture skewed by 27 and 27 degrees becomes 15 wide, and those 15 columns then add 8 rows,
// giving 15 x 18. The clamp keeps the tangent, and with it the new size, away from its pole at 90
// degrees.
void CBmpImage::Skew(int angleX, int angleY, DWORD background) {
  ShearHorizontal(std::clamp(angleX, -89, 89), background);
  ShearVertical(std::clamp(angleY, -89, 89), background);
}
