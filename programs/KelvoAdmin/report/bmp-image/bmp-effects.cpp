// The bitmap image class: mirrors, point operations, 3x3 filters, block and
// random effects, channel planes and histograms on the 32-bit buffer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "report/bmp-image/bmp-image.h"

namespace {

// Reads and rewrites the 32-bit buffer, whose row 0 is the picture's bottom line. HasPixels32
// guards the work, so an empty image or another pixel size is left unchanged. Point operations run
// in place through ForEach, while neighbourhood effects fill a second buffer and move it in at the
// end, because they must read unchanged neighbours. GlowEdges chains such filters on a copy and
// then overwrites its own pixels; the plane and histogram getters only read.
int R(DWORD p) { return static_cast<int>((p >> 16) & 0xFF); }
int G(DWORD p) { return static_cast<int>((p >> 8) & 0xFF); }
int B(DWORD p) { return static_cast<int>(p & 0xFF); }
// The parts must already lie within 0..255: nothing is masked, and excess bits would run into the
// next channel. The fourth byte becomes 0.
DWORD Rgb(int r, int g, int b) {
  return static_cast<DWORD>(r) << 16 | static_cast<DWORD>(g) << 8 | static_cast<DWORD>(b);
}
int Clamp255(int v) { return std::clamp(v, 0, 255); }
int Channel(DWORD p, int c) { return static_cast<int>((p >> (16 - 8 * c)) & 0xFF); }

}  // namespace

// The size test on m_bits lets the loops index width * height pixels without checking again.
bool CBmpImage::HasPixels32() const {
  return m_valid && m_bytesPerPixel == 4 && GetWidth() > 0 && GetHeight() > 0 &&
         m_bits.size() >= static_cast<std::size_t>(GetWidth()) * GetHeight() * 4;
}

// Walks half the width, since a full pass would swap each pair back. With an odd width the middle
// column stays.
void CBmpImage::FlipHorizontal() {
  if (!HasPixels32()) return;
  const int w = GetWidth();
  for (int i = 0; i < GetHeight(); ++i)
    for (int x = 0; x < w / 2; ++x) std::swap(At(i, x), At(i, w - 1 - x));
}

void CBmpImage::MirrorLeftToRight() {
  if (!HasPixels32()) return;
  const int w = GetWidth();
  for (int i = 0; i < GetHeight(); ++i)
    for (int x = 0; x < w / 2; ++x) At(i, w - 1 - x) = At(i, x);
}

void CBmpImage::MirrorRightToLeft() {
  if (!HasPixels32()) return;
  const int w = GetWidth();
  for (int i = 0; i < GetHeight(); ++i)
    for (int x = 0; x < w / 2; ++x) At(i, x) = At(i, w - 1 - x);
}

// Row h - 1 - i lies above row i in the picture, so the upper half is copied, mirrored, over the
// lower. With an odd height the middle row is kept.
void CBmpImage::MirrorTopToBottom() {
  if (!HasPixels32()) return;
  const int h = GetHeight();
  for (int i = 0; i < h / 2; ++i) std::copy_n(&At(h - 1 - i, 0), GetWidth(), &At(i, 0));
}

void CBmpImage::MirrorBottomToTop() {
  if (!HasPixels32()) return;
  const int h = GetHeight();
  for (int i = 0; i < h / 2; ++i) std::copy_n(&At(i, 0), GetWidth(), &At(h - 1 - i, 0));
}

void CBmpImage::Fill(DWORD color) {
  if (!HasPixels32()) return;
  std::fill_n(Pixels(), static_cast<std::size_t>(GetWidth()) * GetHeight(), color);
}

namespace {

template <typename F>
void ForEach(DWORD* px, std::size_t n, F&& f) {
  for (std::size_t k = 0; k < n; ++k) px[k] = f(px[k]);
}

// The weights add up to 255, not 256, so white yields 254.
int Luma(DWORD p) { return (76 * R(p) + 150 * G(p) + 29 * B(p)) >> 8; }

}  // namespace

// The return leaves the calling method itself, which must therefore return void. A comma outside
// parentheses would split body into two arguments, so a lambda written in the call cannot list two
// captures.
#define OB_POINT_OP(body)                                                  \
  if (!HasPixels32()) return;                                              \
  ForEach(Pixels(), static_cast<std::size_t>(GetWidth()) * GetHeight(), body)

// The mask spares the fourth byte, which operations built on Rgb set to 0.
void CBmpImage::Invert() { OB_POINT_OP([](DWORD p) { return p ^ 0x00FFFFFFu; }); }

void CBmpImage::Grayscale() {
  OB_POINT_OP([](DWORD p) {
    const int y = Luma(p);
    return Rgb(y, y, y);
  });
}

void CBmpImage::Sepia(int depth) {
  depth = std::clamp(depth, 0, 100);
  OB_POINT_OP([depth](DWORD p) {
    const int y = Luma(p);
    return Rgb(std::min(255, y + 2 * depth), std::min(255, y + depth), y);
  });
}

void CBmpImage::AdjustBrightness(int delta) {
  delta = std::clamp(delta, -255, 255);
  OB_POINT_OP([delta](DWORD p) {
    return Rgb(Clamp255(R(p) + delta), Clamp255(G(p) + delta), Clamp255(B(p) + delta));
  });
}

// Scales a channel's distance from 128 by about 1 / divisor in fixed point. With divisor 2, k is
// 128, so 0 becomes 64 and 255 becomes 191.
void CBmpImage::ReduceContrast(int divisor) {
  divisor = std::clamp(divisor, 1, 100);
  const int k = static_cast<int>(1.0f / static_cast<float>(divisor) * 256.0f);
  auto f = [k](int ch) { return Clamp255(((((ch * 256 - 32768) * k) >> 8) + 32768) >> 8); };
  OB_POINT_OP([f](DWORD p) { return Rgb(f(R(p)), f(G(p)), f(B(p))); });
}

// Brighter pixels turn black and the rest white. At level 255 the largest possible sum, 65025,
// stays below 65280, so the whole picture turns white.
void CBmpImage::Threshold(int level) {
  level = std::clamp(level, 0, 255);
  OB_POINT_OP([level](DWORD p) {
    const int s = 76 * R(p) + 150 * G(p) + 29 * B(p);
    return s > level * 256 ? DWORD{0} : DWORD{0x00FFFFFF};
  });
}

void CBmpImage::Posterize(int levels) {
  levels = std::clamp(levels, 2, 16);
  const int step = 256 / levels;
  // A band takes its lower bound. With 3 levels the step is 85, so 84 gives 0 and 169 gives 85;
  // 255 / 85 is 3, and the min holds it in the last band at 170.
  auto f = [=](int ch) { return std::min(ch / step, levels - 1) * step; };
  OB_POINT_OP([f](DWORD p) { return Rgb(f(R(p)), f(G(p)), f(B(p))); });
}

// Computes (level - ch) / ch scaled to 255, so dark channels come out bright and those at or above
// level become 0. With level 255, a channel of 128 gives q = 254 and then 253. Zero is returned
// early to avoid dividing by it.
void CBmpImage::InverseRatio(int level) {
  level = std::clamp(level, 0, 255);
  auto f = [level](int ch) {
    if (ch == 0) return 0;
    const long long q = (static_cast<long long>(level - ch) * 256) / ch;
    return static_cast<int>(std::clamp<long long>((q * 255) >> 8, 0, 255));
  };
  OB_POINT_OP([f](DWORD p) { return Rgb(f(R(p)), f(G(p)), f(B(p))); });
}

#undef OB_POINT_OP

// Runs per(row, col, source) for every pixel into a new buffer that then
// replaces the old one.
template <typename F>
void CBmpImage::Filter3x3(F&& per) {
  // Without pixels per is not called, so methods may build it from a width or height of 0.
  if (!HasPixels32()) return;
  const int w = GetWidth();
  const int h = GetHeight();
  std::vector<BYTE> out(m_bits.size());
  const DWORD* src = Pixels();
  auto* dst = reinterpret_cast<DWORD*>(out.data());
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) dst[static_cast<std::size_t>(i) * w + j] = per(i, j, src);
  // From here on, pointers obtained earlier from Pixels() no longer refer to the image's buffer.
  m_bits = std::move(out);
}

namespace {

// A 3x3 weighted sum per channel with clamped neighbours: weights for the
// centre, the four orthogonal and the four diagonal neighbours.
struct CKernel {
  int centre, orthogonal, diagonal;
};

template <typename Result>
auto Weighted(int w, int h, CKernel k, Result result) {
  return [=](int i, int j, const DWORD* src) {
    int sum[3] = {0, 0, 0};
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj) {
        const int weight = di == 0 && dj == 0 ? k.centre : (di == 0 || dj == 0 ? k.orthogonal : k.diagonal);
        if (weight == 0) continue;
        const DWORD p = src[static_cast<std::size_t>(std::clamp(i + di, 0, h - 1)) * w + std::clamp(j + dj, 0, w - 1)];
        for (int c = 0; c < 3; ++c) sum[c] += weight * Channel(p, c);
      }
    return Rgb(result(sum[0]), result(sum[1]), result(sum[2]));
  };
}

// Floor division for sums that may be negative.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Emboss and Engrave: weights with the line above in the picture first; a
// neighbour outside the picture is the centre pixel.
auto Relief(int w, int h, const int (&weights)[3][3]) {
  // The table is captured by reference and must outlive the returned function; kEmboss and
  // kEngrave have static lifetime.
  return [=, &weights](int i, int j, const DWORD* src) {
    const DWORD centre = src[static_cast<std::size_t>(i) * w + j];
    int s[3] = {0, 0, 0};
    for (int line = 0; line < 3; ++line)
      for (int col = 0; col < 3; ++col) {
        const int weight = weights[line][col];
        if (weight == 0) continue;
        const int row = i + 1 - line;  // buffer rows go upward
        const int x = j + col - 1;
        const DWORD p = row < 0 || row >= h || x < 0 || x >= w ? centre : src[static_cast<std::size_t>(row) * w + x];
        for (int c = 0; c < 3; ++c) s[c] += weight * Channel(p, c);
      }
    int cv[3];
    // 32768 is 128 * 256, so a sum of 0 gives mid-grey and one unit of s moves it by one level. A
    // sum of 127 already reaches the ceiling of 65280.
    for (int c = 0; c < 3; ++c) cv[c] = std::clamp(s[c] * 256 + 32768, 0, 65280);
    const int y = ((76 * cv[0]) >> 8) + ((150 * cv[1]) >> 8) + ((29 * cv[2]) >> 8);
    return Rgb(y >> 8, y >> 8, y >> 8);
  };
}

// The upper right is set against the lower left, and the weights add up to 0, so flat areas show
// no relief. kEngrave is the same table with the signs reversed.
constexpr int kEmboss[3][3] = {{0, 1, 1}, {-1, 0, 1}, {-1, -1, 0}};
constexpr int kEngrave[3][3] = {{0, -1, -1}, {1, 0, -1}, {1, 1, 0}};

}  // namespace

void CBmpImage::Blur() {
  Filter3x3(Weighted(GetWidth(), GetHeight(), {1, 1, 1}, [](int s) { return FloorDiv(s, 9); }));
}

void CBmpImage::GaussianBlur() {
  Filter3x3(Weighted(GetWidth(), GetHeight(), {4, 2, 1}, [](int s) { return FloorDiv(s, 16); }));
}

// The weights add up to 6 - 4 = 2, so halving leaves flat areas unchanged while differences from
// the neighbours grow.
void CBmpImage::Sharpen() {
  Filter3x3(Weighted(GetWidth(), GetHeight(), {6, -1, 0}, [](int s) { return Clamp255(FloorDiv(s, 2)); }));
}

// The weights add up to 0, so flat areas turn black.
void CBmpImage::EdgeDetect() {
  Filter3x3(Weighted(GetWidth(), GetHeight(), {8, -1, -1}, [](int s) { return Clamp255(s); }));
}

void CBmpImage::Emboss() { Filter3x3(Relief(GetWidth(), GetHeight(), kEmboss)); }

void CBmpImage::Engrave() { Filter3x3(Relief(GetWidth(), GetHeight(), kEngrave)); }

// Channels are ranked separately, so the result may mix values from different pixels. nth_element
// puts the fifth of the nine values at index 4.
void CBmpImage::Median() {
  const int w = GetWidth();
  const int h = GetHeight();
  Filter3x3([w, h](int i, int j, const DWORD* src) {
    int v[3][9];
    int n = 0;
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj, ++n) {
        const DWORD p = src[static_cast<std::size_t>(std::clamp(i + di, 0, h - 1)) * w + std::clamp(j + dj, 0, w - 1)];
        for (int c = 0; c < 3; ++c) v[c][n] = Channel(p, c);
      }
    for (auto& channel : v) std::nth_element(channel, channel + 4, channel + 9);
    return Rgb(v[0][4], v[1][4], v[2][4]);
  });
}

// The window starts at the pixel and reaches two columns right and two rows up, so with the
// maximum a bright pixel spreads left and downward.
void CBmpImage::MinMaxFilter(bool minimum) {
  const int w = GetWidth();
  const int h = GetHeight();
  Filter3x3([w, h, minimum](int i, int j, const DWORD* src) {
    int best[3] = {minimum ? 255 : 0, minimum ? 255 : 0, minimum ? 255 : 0};
    for (int di = 0; di <= 2; ++di)
      for (int dj = 0; dj <= 2; ++dj) {
        const DWORD p = src[static_cast<std::size_t>(std::min(i + di, h - 1)) * w + std::min(j + dj, w - 1)];
        for (int c = 0; c < 3; ++c) best[c] = minimum ? std::min(best[c], Channel(p, c)) : std::max(best[c], Channel(p, c));
      }
    return Rgb(best[0], best[1], best[2]);
  });
}

void CBmpImage::Pixelate(int blockSize) {
  if (!HasPixels32()) return;
  const int w = GetWidth();
  const int h = GetHeight();
  // The block is at most a sixteenth of the width: 32 pixels allow 2. Below 16 the shift gives 0,
  // which the max raises to 1.
  const int n = std::max(1, std::min(blockSize, w >> 4));
  const long long c = 65536 / (static_cast<long long>(n) * n * 256);
  std::vector<BYTE> out(m_bits.size());
  const DWORD* src = Pixels();
  auto* dst = reinterpret_cast<DWORD*>(out.data());
  for (int top = 0; top < h; top += n)
    for (int left = 0; left < w; left += n) {
      long long s[3] = {0, 0, 0};
      for (int di = 0; di < n; ++di)
        for (int dj = 0; dj < n; ++dj) {
          // Where a block overhangs the picture, edge pixels are counted again, so the sum holds
          // the n * n samples that c is computed for.
          const DWORD p = src[static_cast<std::size_t>(std::min(top + di, h - 1)) * w + std::min(left + dj, w - 1)];
          for (int k = 0; k < 3; ++k) s[k] += Channel(p, k) * 256;
        }
      const DWORD colour = Rgb(static_cast<int>((c * s[0]) >> 16), static_cast<int>((c * s[1]) >> 16),
                               static_cast<int>((c * s[2]) >> 16));
      for (int di = 0; di < n; ++di)
        for (int dj = 0; dj < n; ++dj)
          dst[static_cast<std::size_t>(std::min(top + di, h - 1)) * w + std::min(left + dj, w - 1)] = colour;
    }
  m_bits = std::move(out);
}

void CBmpImage::Diffuse(int dx, int dy) {
  if (!HasPixels32()) return;
  const int w = GetWidth();
  const int h = GetHeight();
  // The inner max keeps the upper bound at 1 or more, so clamp gets a valid range and the % below
  // never divides by 0.
  dy = std::clamp(dy, 1, std::max(1, h / 2 - 1));
  dx = std::clamp(dx, 1, std::max(1, w / 2 - 1));
  std::vector<BYTE> out(m_bits.size());
  const DWORD* src = Pixels();
  auto* dst = reinterpret_cast<DWORD*>(out.data());
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const int r1 = std::rand();
      const int r2 = std::rand();
      const int p = std::clamp(i + r1 % dy - dy / 2, 0, h - 1);
      const int q = std::clamp(j + r2 % dx - dx / 2, 0, w - 1);
      // Exchanges the pixel with its partner. Later visits may overwrite either place, but none
      // stays empty, because the second line fills the visited pixel's own.
      dst[static_cast<std::size_t>(p) * w + q] = src[static_cast<std::size_t>(i) * w + j];
      dst[static_cast<std::size_t>(i) * w + j] = src[static_cast<std::size_t>(p) * w + q];
    }
  m_bits = std::move(out);
}

void CBmpImage::WrapOffset(int dx, int dy) {
  const int w = GetWidth();
  const int h = GetHeight();
  // For a height of 1 the bounds cross, at 1 and -1, which std::clamp does not allow; max and min
  // still give a defined value.
  dy = std::max(1 - h / 2, std::min(dy, h / 2 - 1));
  dx = std::max(1 - w / 2, std::min(dx, w / 2 - 1));
  Filter3x3([=](int i, int j, const DWORD* src) {
    // The % keeps the sign of its left side, hence the added h: with dy = -3 and h = 10, row 0
    // gives -3 and then 7.
    const int row = ((i + dy) % h + h) % h;
    const int col = ((j + dx) % w + w) % w;
    return src[static_cast<std::size_t>(row) * w + col];
  });
}

void CBmpImage::GlowEdges(int passes, int threshold, int strength) {
  if (!HasPixels32()) return;
  threshold = std::clamp(threshold, 0, 100);
  strength = std::clamp(strength, 0, 100);
  const int t = static_cast<int>(static_cast<float>(threshold) / 100.0f * 256.0f);
  // The shift by 8 below cancels the 256, so a pixel is multiplied by strength itself.
  const int gain = strength * 256;
  CBmpImage temp;
  temp.CopyFrom(*this);
  for (int k = 0; k < passes; ++k) temp.GaussianBlur();
  temp.EdgeDetect();
  const std::size_t n = static_cast<std::size_t>(GetWidth()) * GetHeight();
  // Fetched only after the filters, since they replace temp's buffer.
  const DWORD* src = temp.Pixels();
  DWORD* dst = Pixels();
  for (std::size_t k = 0; k < n; ++k) {
    int v[3];
    for (int c = 0; c < 3; ++c) v[c] = (Channel(src[k], c) * 65536) / 65280;
    // One channel above the threshold boosts all three. At threshold 100, t is 256, the highest
    // value v can reach, so nothing is boosted.
    if (v[0] > t || v[1] > t || v[2] > t)
      for (int& x : v) x = (x * gain) >> 8;
    for (int& x : v) x = std::min(255, (x * 255) >> 8);
    dst[k] = Rgb(v[0], v[1], v[2]);
  }
}

// Writes one byte per pixel, bottom line first. A buffer that is too small is left untouched
// rather than partly filled.
void CBmpImage::GetChannel(int shift, BYTE* buffer, std::size_t size) const {
  if (!buffer || !HasPixels32()) return;
  const std::size_t n = static_cast<std::size_t>(GetWidth()) * GetHeight();
  if (size < n) return;
  const DWORD* src = Pixels();
  for (std::size_t k = 0; k < n; ++k) buffer[k] = static_cast<BYTE>((src[k] >> shift) & 0xFF);
}

// Here size counts entries, not bytes. Normalized counts are ten-thousandths of the pixels, so 3
// of 4 gives 7500; truncation can leave their total short of 10000.
void CBmpImage::GetHistogram(int shift, DWORD* counts, std::size_t size, bool normalized) const {
  if (!counts || size < 256 || !HasPixels32()) return;
  std::fill_n(counts, 256, 0);
  const std::size_t n = static_cast<std::size_t>(GetWidth()) * GetHeight();
  const DWORD* src = Pixels();
  for (std::size_t k = 0; k < n; ++k) ++counts[(src[k] >> shift) & 0xFF];
  if (normalized)
    for (int k = 0; k < 256; ++k)
      counts[k] = static_cast<DWORD>(static_cast<float>(counts[k]) / static_cast<float>(n) * 10000.0f);
}

void CBmpImage::GetRedChannel(BYTE* buffer, std::size_t size) const { GetChannel(16, buffer, size); }
void CBmpImage::GetGreenChannel(BYTE* buffer, std::size_t size) const { GetChannel(8, buffer, size); }
void CBmpImage::GetBlueChannel(BYTE* buffer, std::size_t size) const { GetChannel(0, buffer, size); }
void CBmpImage::GetRedHistogram(DWORD* counts, std::size_t size, bool normalized) const {
  GetHistogram(16, counts, size, normalized);
}
void CBmpImage::GetGreenHistogram(DWORD* counts, std::size_t size, bool normalized) const {
  GetHistogram(8, counts, size, normalized);
}
void CBmpImage::GetBlueHistogram(DWORD* counts, std::size_t size, bool normalized) const {
  GetHistogram(0, counts, size, normalized);
}
