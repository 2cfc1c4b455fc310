// The bitmap image class: scaled transfers. One walk clips both rectangles,
// steps through the source in 8.8 fixed point and samples it; each operation
// only says what a destination pixel becomes.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "report/bmp-image/bmp-image.h"

namespace {

using Fixed = std::int64_t;

// The cube of the positive part in 8.8 fixed point: 512, that is 2.0, gives 2048, that is 8.0. The
// 64-bit type leaves ample room for the products.
Fixed P(Fixed v) { return v > 0 ? ((((v * v) >> 8) * v) >> 8) : 0; }

// The cubic B-spline weight of an 8.8 distance.
Fixed R(Fixed d) {
  // Four shifted cubes cancel out beyond a distance of 2. The result is 170 at 0, 42 at 256 or
  // -256 and 0 at 512, so a 4 by 4 neighbourhood is enough for the bicubic sampler.
  const Fixed s = P(d + 512) - ((1024 * P(d + 256)) >> 8) + ((1536 * P(d)) >> 8) - ((1024 * P(d - 256)) >> 8);
  return (s * 256) / 1536;
}

// Counts channels from the high end: 0 is bits 16 to 23, 2 is bits 0 to 7. The fourth byte can't
// be asked for.
int Ch(DWORD p, int c) { return static_cast<int>((p >> (16 - 8 * c)) & 0xFF); }
// Expects each value in 0 to 255 and leaves the fourth byte 0.
DWORD Compose(const int (&v)[3]) {
  return static_cast<DWORD>(v[0]) << 16 | static_cast<DWORD>(v[1]) << 8 | static_cast<DWORD>(v[2]);
}

// One destination pixel's sample: the sampled word, the sample pixel itself
// and, for the bilinear sampler, its weighted sums before the final shift.
struct CSample {
  DWORD word;
  // The source word before any interpolation, fourth byte included. Transparency compares this
  // one, so a blend of neighbours can't match the colour by chance.
  DWORD key;
  // True only for the bilinear sampler. It tells the gradient to mix from the sums, which are 256
  // times the channel values, instead of from the rounded word.
  bool hasSums;
  Fixed sums[3];
};

// Expects w * h pixels of 32 bits with the bottom row first, so row 0 of a picture 4 high starts
// at index 3 * w. At checks nothing; callers use Inside or pass positions known to be valid.
struct CPicture {
  const DWORD* px;
  int w, h;
  // Column x, row y from the top.
  DWORD At(Fixed x, Fixed y) const {
    return px[static_cast<std::size_t>(h - 1 - y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
  }
  bool Inside(Fixed x, Fixed y) const { return x >= 0 && x < w && y >= 0 && y < h; }
};

template <InterpolationMode Mode>
CSample Sample(const CPicture& src, Fixed sx, Fixed sy, Fixed fx, Fixed fy) {
  // The position must be inside the source and the fractions in 0 to 255; StretchWalk sees to
  // both.
  const DWORD key = src.At(sx, sy);
  if constexpr (Mode == InterpolationMode::Nearest) {
    return {key, key, false, {}};
  } else if constexpr (Mode == InterpolationMode::Bilinear) {
    // Beyond the edge the centre pixel stands in for the missing neighbour, so borders do not
    // darken.
    auto at = [&](Fixed x, Fixed y) { return src.Inside(x, y) ? src.At(x, y) : key; };
    const DWORD p00 = key;
    const DWORD p10 = at(sx + 1, sy);
    const DWORD p01 = at(sx, sy + 1);
    const DWORD p11 = at(sx + 1, sy + 1);
    // Each weight is truncated, so the four total at most 256 and no channel passes 255. Fractions
    // of 128 and 128 give 64 four times.
    const Fixed w00 = ((256 - fy) * (256 - fx)) >> 8;
    const Fixed w10 = ((256 - fy) * fx) >> 8;
    const Fixed w01 = ((256 - fx) * fy) >> 8;
    const Fixed w11 = (fy * fx) >> 8;
    CSample s{0, key, true, {}};
    int v[3];
    for (int c = 0; c < 3; ++c) {
      s.sums[c] = w00 * Ch(p00, c) + w10 * Ch(p10, c) + w01 * Ch(p01, c) + w11 * Ch(p11, c);
      v[c] = static_cast<int>(s.sums[c] >> 8);
    }
    s.word = Compose(v);
    return s;
  } else {
    Fixed acc[3] = {0, 0, 0};
    for (int ky = -1; ky <= 2; ++ky) {
      // The row's weight stays the same for its four columns, so it is worked out once.
      const Fixed ry = R(256 * ky - fy);
      for (int kx = -1; kx <= 2; ++kx) {
        const Fixed weight = (ry * R(256 * kx - fx)) >> 8;
        const DWORD p = src.Inside(sx + kx, sy + ky) ? src.At(sx + kx, sy + ky) : key;
        for (int c = 0; c < 3; ++c) acc[c] += weight * Ch(p, c);
      }
    }
    int v[3];
    // Makes up for part of what truncating the weights took away. At fraction 0 they total 244, so
    // 255 becomes (255 * 244 * 266) >> 16 = 252.
    for (int c = 0; c < 3; ++c) v[c] = static_cast<int>(std::clamp<Fixed>((acc[c] * 266) >> 16, 0, 255));
    return {Compose(v), key, false, {}};
  }
}

// Maps percent to 0 to 256, so that 100 is wholly source and 0 wholly destination; values outside
// 0 to 100 are clamped first.
int Opacity(int percent) {
  return static_cast<int>(static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f * 256.0f);
}

// The two shares always add up to 256, so the result stays between the two channel values: 0 over
// 0xEE with a = 128 gives 0x77. The fourth byte of both words is dropped.
DWORD Mix(DWORD s, DWORD d, int a) {
  int v[3];
  for (int c = 0; c < 3; ++c) v[c] = (Ch(s, c) * a + Ch(d, c) * (256 - a)) >> 8;
  return Compose(v);
}

// XOR with this inverts the three colour channels and leaves the fourth byte as it was.
constexpr DWORD kColours = 0x00FFFFFF;

}  // namespace

// Clips, steps and samples; combine(sample, destination, i, j, rows, cols,
// &out) returns whether to write out.
template <InterpolationMode Mode, typename F>
void CBmpImage::StretchWalk(int x, int y, int width, int height, const CBmpImage& source, int srcX, int srcY,
                            int srcWidth, int srcHeight, F&& combine) {
  if (!HasPixels32() || !source.HasPixels32()) return;
  // These four are the last valid indices, not the sizes, which is why the counts below add 1.
  const Fixed W = GetWidth() - 1;
  const Fixed H = GetHeight() - 1;
  const Fixed SW = source.GetWidth() - 1;
  const Fixed SH = source.GetHeight() - 1;
  auto clamp = [](Fixed v, Fixed hi) { return std::max<Fixed>(0, std::min(v, hi)); };
  // A negative source start moves the destination start by the same number of pixels, whatever the
  // scale: x = 10 with srcX = -3 starts at column 13 and source column 0. The sums are made in 64
  // bits so that extreme arguments don't overflow.
  const Fixed x1 = clamp(srcX < 0 ? Fixed{x} - srcX : x, W);
  const Fixed y1 = clamp(srcY < 0 ? Fixed{y} - srcY : y, H);
  // The end is included, so a width of 3 from column 0 covers the four columns 0 to 3, unless the
  // image ends sooner.
  const Fixed x2 = clamp(Fixed{x} + width, W);
  const Fixed y2 = clamp(Fixed{y} + height, H);
  // The same rule the other way round: a destination start of -4 skips four source columns.
  const Fixed sx1 = clamp(x < 0 ? Fixed{srcX} - x : srcX, SW);
  const Fixed sy1 = clamp(y < 0 ? Fixed{srcY} - y : srcY, SH);
  const Fixed sx2 = clamp(Fixed{srcX} + srcWidth, SW);
  const Fixed sy2 = clamp(Fixed{srcY} + srcHeight, SH);
  const Fixed cols = x2 - x1 + 1;
  const Fixed rows = y2 - y1 + 1;
  const Fixed srcCols = sx2 - sx1 + 1;
  const Fixed srcRows = sy2 - sy1 + 1;
  // Negative widths and heights can put the end before the start, and then nothing is drawn. It
  // also rules out a division by zero below.
  if (cols <= 0 || rows <= 0 || srcCols <= 0 || srcRows <= 0) return;
  // Source pixels per destination pixel in 8.8: 8 columns onto 4 give 512, 4 onto 8 give 128.
  // Truncating the step keeps the last sample, (cols - 1) * stepX >> 8, below srcCols, so Sample
  // never starts outside the source.
  const auto stepX = static_cast<Fixed>(static_cast<float>(srcCols) / static_cast<float>(cols) * 256.0f);
  const auto stepY = static_cast<Fixed>(static_cast<float>(srcRows) / static_cast<float>(rows) * 256.0f);
  const CPicture src{source.Pixels(), source.GetWidth(), source.GetHeight()};
  DWORD* dst = Pixels();
  const std::size_t w = static_cast<std::size_t>(GetWidth());
  for (Fixed i = 0; i < rows; ++i) {
    const Fixed py = i * stepY;
    // Rows are stored bottom first, so row y1 + i from the top sits at H - (y1 + i).
    DWORD* line = dst + static_cast<std::size_t>(H - (y1 + i)) * w;
    for (Fixed j = 0; j < cols; ++j) {
      const Fixed px = j * stepX;
      // The high part of the stepped position picks the source pixel and the low eight bits are
      // the fraction between it and the next: px = 384 means one pixel along and 128, one half,
      // beyond.
      const CSample s = Sample<Mode>(src, sx1 + (px >> 8), sy1 + (py >> 8), px & 255, py & 255);
      DWORD& d = line[x1 + j];
      DWORD out;
      // The operation is called once for each pixel, row by row from the top and left to right.
      // CGradientOp counts on that order to advance its ramps. If it returns false, out is not
      // used and the pixel stays as it is.
      if (combine(s, d, static_cast<int>(i), static_cast<int>(j), static_cast<int>(rows), static_cast<int>(cols), &out))
        d = out;
    }
  }
}

namespace {

// With the nearest sampler the word keeps the source's fourth byte; the two interpolating samplers
// have already cleared it.
auto CopyOp() {
  return [](const CSample& s, DWORD, int, int, int, int, DWORD* out) {
    *out = s.word;
    return true;
  };
}

auto BlendOp(int opacity) {
  // The percentage is converted once, when the operation is made, not for each pixel.
  return [a = Opacity(opacity)](const CSample& s, DWORD d, int, int, int, int, DWORD* out) {
    *out = Mix(s.word, d, a);
    return true;
  };
}

auto TransparentOp(DWORD colour) {
  return [colour](const CSample& s, DWORD, int, int, int, int, DWORD* out) {
    // The whole word has to match, so the same colour with another fourth byte is drawn.
    if (s.key == colour) return false;
    *out = s.word;
    return true;
  };
}

auto TransparentBlendOp(int opacity, DWORD colour) {
  return [a = Opacity(opacity), colour](const CSample& s, DWORD d, int, int, int, int, DWORD* out) {
    // Tested before the mixing, so a hit leaves the destination word entirely alone.
    if (s.key == colour) return false;
    *out = Mix(s.word, d, a);
    return true;
  };
}

auto RopOp(int operation) {
  // Cases 0 to 5 use the source as it is and 6 to 11 its inverse. Each half runs AND, OR, XOR with
  // the destination, then the same three with the inverted destination. With S = 0x00FF0000 and d
  // = 0x0000FFFF, case 1 gives 0x00FFFFFF and case 6 gives 0x0000FFFF. The fourth bytes are
  // combined too, but never inverted. Any other number leaves the picture unchanged.
  return [operation](const CSample& s, DWORD d, int, int, int, int, DWORD* out) {
    const DWORD S = s.word;
    const DWORD nS = S ^ kColours;
    const DWORD nD = d ^ kColours;
    switch (operation) {
      case 0: *out = S & d; break;
      case 1: *out = S | d; break;
      case 2: *out = S ^ d; break;
      case 3: *out = S & nD; break;
      case 4: *out = S | nD; break;
      case 5: *out = S ^ nD; break;
      case 6: *out = nS & d; break;
      case 7: *out = nS | d; break;
      case 8: *out = nS ^ d; break;
      case 9: *out = nS & nD; break;
      case 10: *out = nS | nD; break;
      case 11: *out = nS ^ nD; break;
      default: return false;
    }
    return true;
  };
}

// The varying opacity: ramps by repeated addition in single precision.
class CGradientOp {
 public:
  // The low five bits of the flags choose the shape. The steep flag is tested apart from them and
  // multiplies the ramp by 2.2. Both opacities end up in 0 to 1.
  CGradientOp(int startOpacity, int endOpacity, int flags)
      : m_start(static_cast<float>(std::clamp(startOpacity, 0, 100)) / 100.0f),
        m_end(static_cast<float>(std::clamp(endOpacity, 0, 100)) / 100.0f),
        m_k((flags & GradientSteep) ? 2.2f : 1.0f),
        m_shape(flags & 31),
        m_row(m_start),
        m_col(m_start) {}

  // Keeps state from one call to the next, so an object serves a single walk and needs the pixels
  // in the walk's order.
  bool operator()(const CSample& s, DWORD d, int i, int j, int rows, int cols, DWORD* out) {
    // The first row uses the start value itself, because m_lastRow begins at 0; each later row
    // adds one step. From 0 to 1 over 4 rows that is 0, 0.25, 0.5 and 0.75, so the end value is
    // approached but not reached.
    if (i != m_lastRow) {
      m_row += (m_end - m_start) / static_cast<float>(rows);
      m_lastRow = i;
    }
    // The column ramp begins again with every row.
    if (j == 0) m_col = m_start;
    const int a = static_cast<int>(Weight(i, j, rows, cols) * 256.0f);
    int v[3];
    // With bilinear sums the mix happens before the last eight bits are cut off. A sum of 25855 at
    // a = 255 over a destination of 255 gives 101, where the already shortened value 100 would
    // give 100.
    for (int c = 0; c < 3; ++c)
      v[c] = s.hasSums ? static_cast<int>((((s.sums[c] * a) >> 8) + Fixed{Ch(d, c)} * (256 - a)) >> 8)
                       : (Ch(s.word, c) * a + Ch(d, c) * (256 - a)) >> 8;
    *out = Compose(v);
    // Advanced after use, so column 0 gets the start value.
    m_col += (m_end - m_start) / static_cast<float>(cols);
    return true;
  }

 private:
  // Holds the value between the two opacities. A falling ramp is mirrored first: from 0.8 to 0.2,
  // u = 0.1 becomes 0.9 and is cut to 0.8.
  float Limited(float u) const {
    return m_end >= m_start ? std::max(m_start, std::min(u, m_end)) : std::max(m_end, std::min(1.0f - u, m_start));
  }

  float Weight(int i, int j, int rows, int cols) const {
    const float fi = static_cast<float>(i) / static_cast<float>(rows);
    switch (m_shape) {
      case static_cast<int>(GradientShape::Horizontal):
        return std::min(m_col * m_k, 1.0f);
      case static_cast<int>(GradientShape::Vertical):
        return std::min(m_row * m_k, 1.0f);
      // Combines both ramps as a distance, so 0.6 and 0.8 already reach full opacity.
      case static_cast<int>(GradientShape::Radial): {
        const float r = m_row * m_k;
        const float c = m_col * m_k;
        return std::min(std::sqrt(r * r + c * c), 1.0f);
      }
      case static_cast<int>(GradientShape::Diagonal):
        // The mean of the row and column fractions: 0 in the top left corner, close to 1 in the
        // bottom right. The next shape counts columns from the right, so its 0 is in the top
        // right.
        return Limited((fi + static_cast<float>(j) / static_cast<float>(cols)) / 2.0f * m_k);
      case static_cast<int>(GradientShape::AntiDiagonal):
        return Limited((fi + static_cast<float>(cols - 1 - j) / static_cast<float>(cols)) / 2.0f * m_k);
      case static_cast<int>(GradientShape::Elliptic): {
        // Distance from the centre, relative to the rectangle's size, so a corner is at about 0.71
        // before the factor. A rising ramp is strongest in the centre and capped by the end
        // opacity; a falling one is 0 there and grows outwards up to the start opacity.
        const float di = static_cast<float>(i) - static_cast<float>(rows) / 2.0f;
        const float dj = static_cast<float>(j) - static_cast<float>(cols) / 2.0f;
        const float u =
            std::sqrt(di * di / static_cast<float>(rows * rows) + dj * dj / static_cast<float>(cols * cols)) * m_k;
        return m_end >= m_start ? std::max(0.0f, std::min(1.0f - u, m_end)) : std::min(u, m_start);
      }
      default:
        // An unknown shape weighs nothing: the destination keeps its colours, though its fourth
        // byte is cleared like that of any mixed pixel.
        return 0.0f;
    }
  }

  // m_start has to be declared before m_row and m_col, whose initialisers copy it, since members
  // are initialised in order of declaration.
  float m_start, m_end, m_k;
  int m_shape;
  float m_row, m_col;
  int m_lastRow = 0;
};

}  // namespace

// The list ends without a comma, so an operation's further parameters must bring their own.
#define OB_STRETCH_PARAMS \
  int x, int y, int width, int height, const CBmpImage &source, int srcX, int srcY, int srcWidth, int srcHeight
// Must name the parameters above in the same order, as the calls pass them on by position.
#define OB_STRETCH_ARGS x, y, width, height, source, srcX, srcY, srcWidth, srcHeight

// Each operation dispatches on this image's mode to its three variants.
#define OB_STRETCH_FAMILY(Name, Extra, ExtraArgs, MakeOp)                                             \
  void CBmpImage::Name##Nearest(OB_STRETCH_PARAMS Extra) {                                           \
    StretchWalk<InterpolationMode::Nearest>(OB_STRETCH_ARGS, MakeOp);                               \
  }                                                                                                  \
  void CBmpImage::Name##Bilinear(OB_STRETCH_PARAMS Extra) {                                          \
    StretchWalk<InterpolationMode::Bilinear>(OB_STRETCH_ARGS, MakeOp);                              \
  }                                                                                                  \
  void CBmpImage::Name##Bicubic(OB_STRETCH_PARAMS Extra) {                                           \
    StretchWalk<InterpolationMode::Bicubic>(OB_STRETCH_ARGS, MakeOp);                               \
  }                                                                                                  \
  void CBmpImage::Name(OB_STRETCH_PARAMS Extra) {                                                    \
    switch (m_interpolation) {                                                                       \
      case InterpolationMode::Nearest: Name##Nearest(OB_STRETCH_ARGS ExtraArgs); break;              \
      case InterpolationMode::Bilinear: Name##Bilinear(OB_STRETCH_ARGS ExtraArgs); break;            \
      case InterpolationMode::Bicubic: Name##Bicubic(OB_STRETCH_ARGS ExtraArgs); break;              \
    }                                                                                                \
  }

// A plain comma would split a macro argument in two. This name is replaced only after the
// arguments have been separated, so it can carry commas inside them.
#define OB_COMMA ,
// Each use defines four methods: one for each sampler and one that chooses by the image's mode.
// The operation is built anew inside each sampler's method, so a gradient starts every call with
// fresh ramps.
OB_STRETCH_FAMILY(StretchBlit, , , CopyOp())
OB_STRETCH_FAMILY(StretchBlitBlend, OB_COMMA int opacity, OB_COMMA opacity, BlendOp(opacity))
OB_STRETCH_FAMILY(StretchBlitTransparent, OB_COMMA DWORD transparentColor, OB_COMMA transparentColor,
                  TransparentOp(transparentColor))
OB_STRETCH_FAMILY(StretchBlitTransparentBlend, OB_COMMA int opacity OB_COMMA DWORD transparentColor,
                  OB_COMMA opacity OB_COMMA transparentColor, TransparentBlendOp(opacity, transparentColor))
OB_STRETCH_FAMILY(StretchBlitGradient, OB_COMMA int startOpacity OB_COMMA int endOpacity OB_COMMA int gradientFlags,
                  OB_COMMA startOpacity OB_COMMA endOpacity OB_COMMA gradientFlags,
                  CGradientOp(startOpacity, endOpacity, gradientFlags))
OB_STRETCH_FAMILY(StretchBlitRop, OB_COMMA int operation, OB_COMMA operation, RopOp(operation))
#undef OB_COMMA
#undef OB_STRETCH_FAMILY
#undef OB_STRETCH_ARGS
#undef OB_STRETCH_PARAMS
