// Glyphs drawn from coverage masks kept per font and glyph (see text-glyphs.h).
//
// What the image backend does with a glyph string of a solid source under the
// OVER operator, and so what this does the same: each glyph's origin in device
// space is rounded to the nearest whole pixel (halves up) and the glyph's
// coverage image (the same for every position) placed there; what is drawn is
// bounded by the union of the glyphs' ink boxes from their metrics; when a
// glyph's box meets the union of the boxes before it, the string's coverages
// are added, saturating, and the colour composited once through the sum, else
// each glyph is composited over the last. The colour is composited as pixman
// does: the source times the coverage, plus the pixel times its complement,
// each product x * a / 255 rounded as (t + (t >> 8)) >> 8 with t = x * a + 128,
// the sums saturating.
#include "platform/ui/gdi/text-glyphs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <immintrin.h>
#include <hb.h>

namespace platform::ui::gdi {

namespace {

std::atomic<bool> g_direct{true};

// Masks are kept up to this many bytes of coverage, then all made again.
constexpr std::size_t kMaxMaskBytes = 8u << 20;
constexpr std::size_t kMaxFonts = 64;
// Glyphs larger than this (in either direction) go through Cairo.
constexpr int kMaxGlyphSide = 256;

// Two channels a word apart (0x00RR00BB), each times a / 255, rounded.
inline std::uint32_t MulPair(std::uint32_t pair, std::uint32_t a) {
  std::uint32_t t = pair * a + 0x00800080u;
  return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Two pairs of channels added, each channel saturating at 255.
inline std::uint32_t AddPairs(std::uint32_t a, std::uint32_t b) {
  std::uint32_t t = a + b;
  t |= 0x01000100u - ((t >> 8) & 0x00FF00FFu);
  return t & 0x00FF00FFu;
}

// The opaque source `s` through coverage m (1..254) over the pixel d.
inline std::uint32_t Over(std::uint32_t d, std::uint32_t sRB, std::uint32_t sAG, std::uint32_t m) {
  const std::uint32_t inv = 255 - m;
  const std::uint32_t rb = AddPairs(MulPair(sRB, m), MulPair(d & 0x00FF00FFu, inv));
  const std::uint32_t ag = AddPairs(MulPair(sAG, m), MulPair((d >> 8) & 0x00FF00FFu, inv));
  return rb | (ag << 8);
}

struct CTarget {
  unsigned char* data;
  int stride;
};

// Four pixels' channels as 16-bit lanes times the coverage lanes / 255, rounded
// as the scalar way rounds them (t = x * a + 128, (t * 257) >> 16).
inline __m128i Mul255(__m128i x, __m128i a) {
  const __m128i t = _mm_adds_epu16(_mm_mullo_epi16(x, a), _mm_set1_epi16(0x0080));
  return _mm_mulhi_epu16(t, _mm_set1_epi16(0x0101));
}

// Two pixels' coverage (bytes 0 and 1 of `m`) spread over their channels' lanes.
inline __m128i Spread(std::uint32_t m) {
  const __m128i v = _mm_cvtsi32_si128(static_cast<int>(m));
  const __m128i w = _mm_unpacklo_epi8(v, _mm_setzero_si128());    // m0 m1 as 16-bit lanes 0, 1
  const __m128i q = _mm_unpacklo_epi16(w, w);                      // m0 m0 m1 m1
  return _mm_unpacklo_epi32(q, q);                                 // m0 x4, m1 x4
}

// Four pixels at `d` under the coverage at `m`, in the opaque colour `s4` (its
// channels as 16-bit lanes `s16`): left as they are, the colour itself, or the
// colour over them by each pixel's coverage.
inline void Over4(std::uint32_t* d, const std::uint8_t* m, __m128i s4, __m128i s16) {
  std::uint32_t m4;
  std::memcpy(&m4, m, 4);
  if (m4 == 0) return;
  if (m4 == 0xFFFFFFFFu) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), s4);
    return;
  }
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(0x00FF);
  const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i mLo = Spread(m4 & 0xFFFFu), mHi = Spread(m4 >> 16);
  const __m128i inLo = Mul255(s16, mLo), inHi = Mul255(s16, mHi);
  const __m128i dLo = Mul255(_mm_unpacklo_epi8(dst, zero), _mm_sub_epi16(ones, mLo));
  const __m128i dHi = Mul255(_mm_unpackhi_epi8(dst, zero), _mm_sub_epi16(ones, mHi));
  const __m128i out = _mm_adds_epu8(_mm_packus_epi16(inLo, inHi), _mm_packus_epi16(dLo, dHi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
}

// One row: n pixels at `d` under the coverage bytes at `m`, one pixel at a time.
void RowPlain(std::uint32_t* d, const std::uint8_t* m, int n, std::uint32_t src) {
  const std::uint32_t sRB = src & 0x00FF00FFu, sAG = (src >> 8) & 0x00FF00FFu;
  for (int k = 0; k < n; ++k) {
    const std::uint32_t a = m[k];
    if (a == 0) continue;
    d[k] = a == 255 ? src : Over(d[k], sRB, sAG, a);
  }
}

// The same, four pixels at a time, sixteen of no coverage passed over at once.
void RowSse2(std::uint32_t* d, const std::uint8_t* m, int n, std::uint32_t src) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(src)), zero);
  const __m128i s4 = _mm_set1_epi32(static_cast<int>(src));
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i m16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + k));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(m16, zero)) == 0xFFFF) continue;
    for (int j = k; j < k + 16; j += 4) Over4(d + j, m + j, s4, s16);
  }
  for (; k + 4 <= n; k += 4) Over4(d + k, m + k, s4, s16);
  RowPlain(d + k, m + k, n - k, src);
}

// Eight pixels' channels as 16-bit lanes times the coverage lanes / 255,
// rounded as Mul255 rounds them.
__attribute__((target("avx2"))) inline __m256i Mul255x8(__m256i x, __m256i a) {
  const __m256i t = _mm256_adds_epu16(_mm256_mullo_epi16(x, a), _mm256_set1_epi16(0x0080));
  return _mm256_mulhi_epu16(t, _mm256_set1_epi16(0x0101));
}

// Eight pixels as Over4 does four: each pixel's coverage copied over its four
// channels by a byte shuffle, so that unpacking the coverage and the pixels
// (each 128-bit half on its own) puts each channel beside its own coverage.
__attribute__((target("avx2"))) inline void Over8(std::uint32_t* d, const std::uint8_t* m, __m256i s8, __m256i s16) {
  std::uint64_t m8;
  std::memcpy(&m8, m, 8);
  if (m8 == 0) return;
  if (m8 == ~std::uint64_t{0}) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), s8);
    return;
  }
  // Pixel j's coverage (byte j of the eight, in both halves) into bytes 4j..4j+3.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3,  //
                                          4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(0x00FF);
  const __m256i cov = _mm256_shuffle_epi8(_mm256_set1_epi64x(static_cast<long long>(m8)), spread);
  const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const __m256i mLo = _mm256_unpacklo_epi8(cov, zero), mHi = _mm256_unpackhi_epi8(cov, zero);
  const __m256i inLo = Mul255x8(s16, mLo), inHi = Mul255x8(s16, mHi);
  const __m256i dLo = Mul255x8(_mm256_unpacklo_epi8(dst, zero), _mm256_sub_epi16(ones, mLo));
  const __m256i dHi = Mul255x8(_mm256_unpackhi_epi8(dst, zero), _mm256_sub_epi16(ones, mHi));
  const __m256i out = _mm256_adds_epu8(_mm256_packus_epi16(inLo, inHi), _mm256_packus_epi16(dLo, dHi));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
}

// The same row eight pixels at a time, 32 of no coverage passed over at once.
__attribute__((target("avx2"))) void RowAvx2(std::uint32_t* d, const std::uint8_t* m, int n, std::uint32_t src) {
  const __m256i s8 = _mm256_set1_epi32(static_cast<int>(src));
  const __m256i s16 = _mm256_unpacklo_epi8(s8, _mm256_setzero_si256());
  int k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i m32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + k));
    if (_mm256_testz_si256(m32, m32)) continue;
    for (int j = k; j < k + 32; j += 8) Over8(d + j, m + j, s8, s16);
  }
  for (; k + 8 <= n; k += 8) Over8(d + k, m + k, s8, s16);
  // The 256-bit registers' upper halves cleared before the 128-bit code the
  // rest of the row and the caller run (some processors slow that code while
  // they are not).
  _mm256_zeroupper();
  RowSse2(d + k, m + k, n - k, src);
}

using CRowFn = void (*)(std::uint32_t*, const std::uint8_t*, int, std::uint32_t);

CRowFn BestRow() {
  static const CRowFn best = __builtin_cpu_supports("avx2") ? RowAvx2 : RowSse2;
  return best;
}

// Composites coverage rows (`cover`, `coverStride` bytes a row, its first at
// device (x, y), w x h) in the opaque colour onto the target within the box,
// row by row, the next row's pixels asked of the memory while this one's are
// worked (a run's rows lie a surface's stride apart, which the processor's own
// prefetching does not follow).
void Composite(const CTarget& t, std::uint32_t src, const std::uint8_t* cover, int coverStride, int x, int y, int w,
               int h, const cairo_rectangle_int_t& box) {
  const int x0 = std::max(x, box.x), x1 = std::min(x + w, box.x + box.width);
  const int y0 = std::max(y, box.y), y1 = std::min(y + h, box.y + box.height);
  if (x0 >= x1 || y0 >= y1) return;
  const CRowFn row = BestRow();
  const int n = x1 - x0;
  for (int r = y0; r < y1; ++r) {
    auto* d = reinterpret_cast<std::uint32_t*>(t.data + static_cast<std::ptrdiff_t>(r) * t.stride) + x0;
    if (r + 1 < y1) {
      const char* next = reinterpret_cast<const char*>(d) + t.stride;
      for (int b = 0; b < n * 4; b += 64) _mm_prefetch(next + b, _MM_HINT_T0);
      _mm_prefetch(next + n * 4 - 1, _MM_HINT_T0);
    }
    row(d, cover + static_cast<std::ptrdiff_t>(r - y) * coverStride + (x0 - x), n, src);
  }
}

}  // namespace

bool FaceHasAnyTable(hb_face_t* face, std::initializer_list<hb_tag_t> tags) {
  for (hb_tag_t tag : tags) {
    hb_blob_t* blob = hb_face_reference_table(face, tag);
    const bool present = hb_blob_get_length(blob) > 0;
    hb_blob_destroy(blob);
    if (present) return true;
  }
  return false;
}

namespace {

// Whether a font has glyphs of its own colours (layered, bitmap or drawn ones),
// which are not coverage.
bool HasColourGlyphs(PangoFont* font) {
  hb_font_t* hb = pango_font_get_hb_font(font);
  if (!hb) return true;
  return FaceHasAnyTable(hb_font_get_face(hb), {HB_TAG('C', 'O', 'L', 'R'), HB_TAG('C', 'B', 'D', 'T'),
                                                 HB_TAG('s', 'b', 'i', 'x'), HB_TAG('S', 'V', 'G', ' ')});
}

// A device coordinate rounded to the pixel the image backend puts a glyph's
// origin on: the nearest, halves up.
// (Truncated, then one down where that went up: the floor, without a call.)
inline int RoundOrigin(double v) {
  const double t = v + 0.5;
  const int i = static_cast<int>(t);
  return i - (i > t ? 1 : 0);
}

bool IsWhole(double v) { return std::floor(v) == v && std::fabs(v) < (1 << 24); }

}  // namespace

void SetDirectGlyphsForTesting(bool on) { g_direct = on; }

bool CompositeWayAvailable(ECompositeWay way) { return way != ECompositeWay::kAvx2 || __builtin_cpu_supports("avx2"); }

void CompositeRowForTesting(ECompositeWay way, std::uint32_t* d, const std::uint8_t* m, int n, std::uint32_t src) {
  switch (way) {
    case ECompositeWay::kPlain: RowPlain(d, m, n, src); break;
    case ECompositeWay::kSse2: RowSse2(d, m, n, src); break;
    case ECompositeWay::kAvx2: RowAvx2(d, m, n, src); break;
  }
}

void CGlyphPainter::Clear() {
  for (CFont& f : m_fonts) {
    if (f.scaled) cairo_scaled_font_destroy(f.scaled);
    if (f.font) g_object_unref(f.font);
  }
  m_fonts.clear();
  m_masks.clear();
  m_pixels.clear();
}

CGlyphPainter::CFont* CGlyphPainter::FontFor(PangoFont* font) {
  for (CFont& f : m_fonts)
    if (f.font == font) return &f;
  if (m_fonts.size() >= kMaxFonts) Clear();
  CFont f;
  f.font = static_cast<PangoFont*>(g_object_ref(font));
  cairo_scaled_font_t* scaled = PANGO_IS_CAIRO_FONT(font) ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)) : nullptr;
  if (scaled && cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS) {
    f.scaled = cairo_scaled_font_reference(scaled);
    // Only fonts whose glyphs are coverage, at sizes drawn from glyph images.
    cairo_font_extents_t e;
    cairo_scaled_font_extents(scaled, &e);
    cairo_matrix_t ctm;
    cairo_scaled_font_get_ctm(scaled, &ctm);
    cairo_matrix_t scale;
    cairo_scaled_font_get_scale_matrix(scaled, &scale);
    f.maxScale = std::max(std::fabs(scale.xx) + std::fabs(scale.xy), std::fabs(scale.yx) + std::fabs(scale.yy));
    f.usable = !HasColourGlyphs(font) && e.ascent + e.descent < kMaxGlyphSide && ctm.xx == 1 && ctm.yy == 1 &&
               ctm.xy == 0 && ctm.yx == 0 && scale.xy == 0 && scale.yx == 0;
  }
  m_fonts.push_back(std::move(f));
  return &m_fonts.back();
}

// Has Cairo draw the glyph alone on a coverage surface at a whole-pixel origin
// and keeps the ink it gave, where it lies from that origin.
bool CGlyphPainter::Capture(cairo_scaled_font_t* scaled, unsigned glyph, CMask& mask) {
  cairo_glyph_t g{glyph, 0, 0};
  cairo_text_extents_t e;
  cairo_scaled_font_glyph_extents(scaled, &g, 1, &e);
  if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return false;
  // The ink box from the metrics, from the origin, in 1/256 pixels.
  const auto fixed = [](double v) { return static_cast<std::int32_t>(std::nearbyint(v * 256)); };
  mask.box[0] = fixed(e.x_bearing);
  mask.box[1] = fixed(e.y_bearing);
  mask.box[2] = fixed(e.x_bearing + e.width);
  mask.box[3] = fixed(e.y_bearing + e.height);
  if (e.width == 0 || e.height == 0) {
    mask.width = mask.height = 0;
    mask.usable = true;
    return true;
  }
  // A margin around the ink the metrics tell: the image may reach past them.
  constexpr int kMargin = 4;
  const int left = static_cast<int>(std::floor(e.x_bearing)) - kMargin;
  const int top = static_cast<int>(std::floor(e.y_bearing)) - kMargin;
  const int w = static_cast<int>(std::ceil(e.x_bearing + e.width)) + kMargin - left;
  const int h = static_cast<int>(std::ceil(e.y_bearing + e.height)) + kMargin - top;
  if (w > kMaxGlyphSide + 2 * kMargin || h > kMaxGlyphSide + 2 * kMargin) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_scaled_font(cr, scaled);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  g.x = -left;
  g.y = -top;
  cairo_show_glyphs(cr, &g, 1);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; drawn && y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (data[y * stride + x]) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  // Ink on the surface's edge may have gone on past it.
  const bool whole = drawn && (x1 < 0 || (x0 > 0 && y0 > 0 && x1 < w - 1 && y1 < h - 1));
  if (whole) {
    mask.usable = true;
    if (x1 < 0) {
      mask.width = mask.height = 0;
    } else {
      mask.dx = x0 + left;
      mask.dy = y0 + top;
      mask.width = x1 - x0 + 1;
      mask.height = y1 - y0 + 1;
      mask.stride = (mask.width + 15) & ~15;
      mask.at = static_cast<std::uint32_t>(m_pixels.size());
      m_pixels.resize(m_pixels.size() + static_cast<std::size_t>(mask.stride) * static_cast<std::size_t>(mask.height), 0);
      for (int y = y0; y <= y1; ++y)
        std::memcpy(m_pixels.data() + mask.at + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(mask.stride),
                    data + y * stride + x0, static_cast<std::size_t>(mask.width));
    }
  }
  cairo_surface_destroy(s);
  return whole;
}

// A glyph's mask when it was made before, else made now: the look-up inline,
// the making apart.
inline const CGlyphPainter::CMask* CGlyphPainter::MaskFor(CFont& font, unsigned glyph) {
  if (glyph < font.slots.size()) {
    if (const std::uint32_t slot = font.slots[glyph]) {
      const CMask& m = m_masks[slot - 1];
      return m.usable ? &m : nullptr;
    }
  }
  return MakeMask(font, glyph);
}

const CGlyphPainter::CMask* CGlyphPainter::MakeMask(CFont& font, unsigned glyph) {
  if (glyph >= font.slots.size()) {
    if (glyph > 0xFFFFF) return nullptr;
    font.slots.resize(std::max<std::size_t>(glyph + 1, font.slots.size() * 2), 0);
  }
  std::uint32_t& slot = font.slots[glyph];
  if (slot == 0) {
    CMask mask;
    if (!Capture(font.scaled, glyph, mask)) mask.usable = false;
    m_masks.push_back(mask);
    slot = static_cast<std::uint32_t>(m_masks.size());
  }
  const CMask& m = m_masks[slot - 1];
  return m.usable ? &m : nullptr;
}

namespace {

// A glyph's rows of coverage (`stride` bytes a row, zeros past its width)
// added, saturating, onto the run's buffer at `to`, 16 bytes at a time.
void AddRows(std::uint8_t* to, int toStride, const std::uint8_t* in, int stride, int rows) {
  for (; rows > 0; --rows, to += toStride, in += stride)
    for (int k = 0; k < stride; k += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_adds_epu8(a, b));
    }
}

// A glyph's rows put into the run's buffer where it has no coverage yet, 16
// bytes at a time where the two have none in common; a pixel that has some
// keeps it, and the glyph's is kept to go over it afterwards.
void PutRows(std::uint8_t* to, int toStride, const std::uint8_t* in, int stride, int width, int rows, int gx0, int gy0,
             std::vector<CGlyphPainter::CLater>& later) {
  const __m128i zero = _mm_setzero_si128();
  // A block whose pixels the two share, a pixel at a time (the rows passed,
  // so that the loops keep theirs in registers).
  const auto perPixel = [width, gx0, gy0, &later](std::uint8_t* to, const std::uint8_t* in, int row, int k) {
    for (int j = k; j < std::min(k + 16, width); ++j) {
      if (in[j] == 0) continue;
      if (to[j] == 0)
        to[j] = in[j];
      else
        later.push_back(CGlyphPainter::CLater{gx0 + j, gy0 + row, in[j]});
    }
  };
  if (stride == 16) {
    // A glyph of 16 pixels or narrower (most of them): one block a row.
    for (int row = 0; row < rows; ++row, to += toStride, in += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a, b), zero)) == 0xFFFF)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_or_si128(a, b));
      else
        perPixel(to, in, row, 0);
    }
    return;
  }
  for (int row = 0; row < rows; ++row, to += toStride, in += stride)
    for (int k = 0; k < stride; k += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a, b), zero)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_or_si128(a, b));
        continue;
      }
      perPixel(to, in, row, k);
    }
}

}  // namespace

bool CGlyphPainter::Draw(cairo_t* cr, PangoFont* font, const PangoGlyphString* glyphs, double x, double y,
                         std::uint32_t rgb, const cairo_rectangle_int_t* within) {
  if (!g_direct.load(std::memory_order_relaxed)) return false;
  // The context: a whole-pixel translation at most, the OVER operator, a clip
  // of whole-pixel rectangles; the target an ARGB32 image with no offset.
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || !IsWhole(m.x0) || !IsWhole(m.y0)) return false;
  if (cairo_get_operator(cr) != CAIRO_OPERATOR_OVER) return false;
  cairo_surface_t* target = cairo_get_target(cr);
  if (cairo_get_group_target(cr) != target || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32)
    return false;
  double ox = 0, oy = 0, sx = 1, sy = 1;
  cairo_surface_get_device_offset(target, &ox, &oy);
  cairo_surface_get_device_scale(target, &sx, &sy);
  if (ox != 0 || oy != 0 || sx != 1 || sy != 1) return false;
  const int surfaceW = cairo_image_surface_get_width(target), surfaceH = cairo_image_surface_get_height(target);
  if (surfaceW <= 0 || surfaceH <= 0) return false;
  if (m_pixels.size() > kMaxMaskBytes) Clear();
  CFont* f = FontFor(font);
  if (!f->usable) return false;

  // The run's origin as the context keeps a current point (in fixed point),
  // then each glyph's as Pango places it, in device space.
  cairo_move_to(cr, x, y);
  double bx = 0, by = 0;
  cairo_get_current_point(cr, &bx, &by);
  auto& placed = m_placed;
  placed.clear();
  // As the image backend goes over a string's glyphs: those whose origin lies
  // far off the surface are dropped; the union of the others' ink boxes (from
  // their metrics, in 1/256 pixels, at the rounded origins) bounds what is
  // drawn; a glyph whose box meets that union of the glyphs before it makes
  // the string's coverages summed first.
  const double far = 10 * f->maxScale;
  bool overlap = false;
  std::int64_t u1x = INT32_MAX, u1y = INT32_MAX, u2x = INT32_MIN, u2y = INT32_MIN;
  int position = 0;
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    const PangoGlyphInfo& gi = glyphs->glyphs[i];
    if (gi.glyph != PANGO_GLYPH_EMPTY) {
      if (gi.glyph & PANGO_GLYPH_UNKNOWN_FLAG) return false;
      const double cx = bx + static_cast<double>(position + gi.geometry.x_offset) / PANGO_SCALE;
      const double cy = gi.geometry.y_offset == 0 ? by : by + static_cast<double>(gi.geometry.y_offset) / PANGO_SCALE;
      const double gx = cx + m.x0, gy = cy + m.y0;
      if (gx >= -far && gx <= surfaceW + far && gy >= -far && gy <= surfaceH + far) {
        const CMask* mask = MaskFor(*f, gi.glyph);
        if (!mask) return false;
        const int px = RoundOrigin(gx), py = RoundOrigin(gy);
        const std::int64_t x1 = std::int64_t{px} * 256 + mask->box[0], y1 = std::int64_t{py} * 256 + mask->box[1];
        const std::int64_t x2 = std::int64_t{px} * 256 + mask->box[2], y2 = std::int64_t{py} * 256 + mask->box[3];
        if (!overlap && x1 != x2 && y1 != y2) overlap = x2 > u1x && x1 < u2x && y2 > u1y && y1 < u2y;
        u1x = std::min(u1x, x1), u1y = std::min(u1y, y1), u2x = std::max(u2x, x2), u2y = std::max(u2y, y2);
        if (mask->width > 0) placed.push_back(CPlaced{static_cast<std::uint32_t>(mask - m_masks.data()), px, py});
      }
    }
    position += gi.geometry.width;
  }
  if (placed.empty()) return true;
  // The union in whole pixels, rounded outwards.
  const auto floorPixel = [](std::int64_t v) { return static_cast<int>(v >= 0 ? v / 256 : -((-v + 255) / 256)); };
  const int ux0 = floorPixel(u1x), uy0 = floorPixel(u1y), ux1 = -floorPixel(-u2x), uy1 = -floorPixel(-u2y);
  unsigned char* const data = cairo_image_surface_get_data(target);
  const int stride = cairo_image_surface_get_stride(target);

  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  bool ok = clip->status == CAIRO_STATUS_SUCCESS;
  auto& boxes = m_boxes;
  boxes.clear();
  // The rectangle the caller clips to besides, in device space (the
  // translation is whole pixels), else the whole surface.
  int wx0 = 0, wy0 = 0, wx1 = surfaceW, wy1 = surfaceH;
  if (within) {
    const int tx = static_cast<int>(m.x0), ty = static_cast<int>(m.y0);
    wx0 = std::max(wx0, within->x + tx);
    wy0 = std::max(wy0, within->y + ty);
    wx1 = std::min(wx1, within->x + within->width + tx);
    wy1 = std::min(wy1, within->y + within->height + ty);
  }
  for (int i = 0; ok && i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    const double rx = r.x + m.x0, ry = r.y + m.y0;
    if (!IsWhole(rx) || !IsWhole(ry) || !IsWhole(r.width) || !IsWhole(r.height)) {
      ok = false;
      break;
    }
    // Within the surface and the glyphs' union.
    const int bx0 = std::max({static_cast<int>(rx), wx0, ux0}), by0 = std::max({static_cast<int>(ry), wy0, uy0});
    const int bx1 = std::min({static_cast<int>(rx + r.width), wx1, ux1});
    const int by1 = std::min({static_cast<int>(ry + r.height), wy1, uy1});
    if (bx0 < bx1 && by0 < by1) boxes.push_back(cairo_rectangle_int_t{bx0, by0, bx1 - bx0, by1 - by0});
  }
  cairo_rectangle_list_destroy(clip);
  if (!ok) return false;
  if (boxes.empty()) return true;

  // The run's coverage in one buffer over the union, composited in one pass
  // row by row (each row of pixels read once, in order, rather than a glyph's
  // height of rows for each glyph). Summed where the glyphs overlap as the
  // backend sums them; else each pixel takes the first glyph's coverage
  // there, and any later glyph's at the same pixel (boxes that do not meet can
  // still share an edge pixel) is composited over it afterwards, in the
  // glyphs' order, as one glyph after the other would be. A glyph's rows are
  // kept in whole blocks of 16 (zeros past its width), added 16 at a time.
  const int w = ux1 - ux0, h = uy1 - uy0;
  const int coverStride = ((w + 15) & ~15) + 16;
  auto& cover = m_cover;
  auto& later = m_later;
  cover.assign(static_cast<std::size_t>(coverStride) * static_cast<std::size_t>(h), 0);
  later.clear();
  for (const CPlaced& p : placed) {
    const CMask& q = m_masks[p.mask];
    const std::uint8_t* from = m_pixels.data() + q.at;
    const int gx0 = p.x + q.dx, gy0 = p.y + q.dy;
    if (gx0 >= ux0 && gx0 + q.width <= ux1 && gy0 >= uy0 && gy0 + q.height <= uy1) {
      std::uint8_t* to = cover.data() + static_cast<std::size_t>(gy0 - uy0) * static_cast<std::size_t>(coverStride) +
                         static_cast<std::size_t>(gx0 - ux0);
      if (overlap)
        AddRows(to, coverStride, from, q.stride, q.height);
      else
        PutRows(to, coverStride, from, q.stride, q.width, q.height, gx0, gy0, later);
      continue;
    }
    // A glyph reaching past the union: its part inside it.
    const int x0 = std::max(gx0, ux0), x1 = std::min(gx0 + q.width, ux1);
    const int y0 = std::max(gy0, uy0), y1 = std::min(gy0 + q.height, uy1);
    for (int row = y0; row < y1; ++row) {
      std::uint8_t* to = cover.data() + static_cast<std::size_t>(row - uy0) * static_cast<std::size_t>(coverStride) - ux0;
      const std::uint8_t* in = from + static_cast<std::size_t>(row - gy0) * static_cast<std::size_t>(q.stride) - gx0;
      for (int col = x0; col < x1; ++col) {
        if (overlap) {
          const unsigned v = to[col] + in[col];
          to[col] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
        } else if (in[col] != 0) {
          if (to[col] == 0)
            to[col] = in[col];
          else
            later.push_back(CLater{col, row, in[col]});
        }
      }
    }
  }
  cairo_surface_flush(target);
  const CTarget t{data, stride};
  const std::uint32_t src = 0xFF000000u | (rgb & 0xFFFFFFu);
  for (const cairo_rectangle_int_t& b : boxes) Composite(t, src, cover.data(), coverStride, ux0, uy0, w, h, b);
  for (const CLater& l : later)
    for (const cairo_rectangle_int_t& b : boxes)
      if (l.x >= b.x && l.x < b.x + b.width && l.y >= b.y && l.y < b.y + b.height) {
        auto* d = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(l.y) * stride) + l.x;
        *d = l.coverage == 255 ? src : Over(*d, src & 0x00FF00FFu, (src >> 8) & 0x00FF00FFu, l.coverage);
        break;
      }
  for (const cairo_rectangle_int_t& b : boxes) cairo_surface_mark_dirty_rectangle(target, b.x, b.y, b.width, b.height);
  return true;
}

}  // namespace platform::ui::gdi
