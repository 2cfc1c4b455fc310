#include "platform/base/utf16.h"

#include <cwchar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::utf16 {

namespace {

// The in-place stretches below take 8 units at a time where the processor has
// SSE2: each returns how far from `i` every value is its own unit (or unit its
// own value), and the one-by-one loop goes on from there.

// Values below U+10000 narrowed to units, while there are such.
std::size_t NarrowBmp(std::wstring_view text, std::size_t i, char16_t* out) {
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
  const __m128i below = _mm_set1_epi32(0x10000);
  const __m128i minusOne = _mm_set1_epi32(-1);
  const __m128i bias32 = _mm_set1_epi32(0x8000);
  const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
  for (; i + 8 <= text.size(); i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 4));
    const __m128i fits = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(a, minusOne), _mm_cmplt_epi32(a, below)),
                                       _mm_and_si128(_mm_cmpgt_epi32(b, minusOne), _mm_cmplt_epi32(b, below)));
    if (_mm_movemask_epi8(fits) != 0xFFFF) break;
    // Shifted into the signed range, packed without saturating, shifted back.
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(a, bias32), _mm_sub_epi32(b, bias32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi16(packed, bias16));
  }
#else
  (void)text;
  (void)out;
#endif
  return i;
}

// Little-endian units (16 bytes per 8) widened to values, up to a block with a
// high surrogate.
std::size_t WidenBmp(const std::uint8_t* data, std::size_t count, std::size_t i, wchar_t* out) {
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
  const __m128i zero = _mm_setzero_si128();
  // 0xD800-0xDBFF as signed 16-bit values.
  const __m128i beforeHigh = _mm_set1_epi16(static_cast<short>(0xD7FF));
  const __m128i afterHigh = _mm_set1_epi16(static_cast<short>(0xDC00));
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * i));
    const __m128i high = _mm_and_si128(_mm_cmpgt_epi16(v, beforeHigh), _mm_cmplt_epi16(v, afterHigh));
    if (_mm_movemask_epi8(high) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(v, zero));
  }
#else
  (void)data;
  (void)count;
  (void)out;
#endif
  return i;
}

}  // namespace

std::u16string Encode(std::wstring_view text) {
  // Below U+10000 every value is its own unit, written in place; from the first
  // supplementary (or out-of-range) value on, the general loop takes over.
  std::u16string out(text.size(), u'\0');
  std::size_t i = NarrowBmp(text, 0, out.data());
  for (; i < text.size(); ++i) {
    const auto c = static_cast<std::uint32_t>(text[i]);
    if (c >= 0x10000) break;
    out[i] = static_cast<char16_t>(c);
  }
  if (i == text.size()) return out;
  out.resize(i);
  for (; i < text.size(); ++i) {
    auto c = static_cast<std::uint32_t>(text[i]);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::wstring Decode(std::u16string_view units) {
  // Up to the first high surrogate every unit is its own value, written in
  // place; from there on the general loop pairs surrogates.
  std::wstring out(units.size(), L'\0');
  std::size_t i = WidenBmp(reinterpret_cast<const std::uint8_t*>(units.data()), units.size(), 0, out.data());
  for (; i < units.size(); ++i) {
    const std::uint32_t c = units[i];
    if (IsHighSurrogate(c)) break;
    out[i] = static_cast<wchar_t>(c);
  }
  if (i == units.size()) return out;
  out.resize(i);
  for (; i < units.size(); ++i) {
    const std::uint32_t c = units[i];
    if (IsHighSurrogate(c) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      const std::uint32_t lo = units[i + 1];
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00)));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::size_t UnitCount(std::wstring_view text) {
  std::size_t n = 0;
  for (wchar_t wc : text) {
    const auto c = static_cast<std::uint32_t>(wc);
    n += (c >= 0x10000 && c <= 0x10FFFF) ? 2 : 1;
  }
  return n;
}

int Compare(std::wstring_view a, std::wstring_view b) {
  const std::u16string ua = Encode(a);
  const std::u16string ub = Encode(b);
  const int r = ua.compare(ub);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::vector<std::uint8_t> ToBytesLE(std::wstring_view text, bool withTerminator) {
  std::u16string units = Encode(text);
  if (withTerminator) units.push_back(u'\0');
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::wstring FromBytesLE(const std::uint8_t* data, std::size_t size) {
  // Up to the first high surrogate every unit is its own value, read straight
  // into the result; a text with one is decoded as a whole.
  const std::size_t count = size / 2;
  std::wstring out(count, L'\0');
  std::size_t i = WidenBmp(data, count, 0, out.data());
  for (; i < count; ++i) {
    const std::uint32_t c = data[2 * i] | (data[2 * i + 1] << 8);
    if (IsHighSurrogate(c)) break;
    out[i] = static_cast<wchar_t>(c);
  }
  if (i == count) return out;
  std::u16string units;
  units.reserve(count);
  for (std::size_t j = 0; j + 1 < size; j += 2) {
    units.push_back(static_cast<char16_t>(data[j] | (data[j + 1] << 8)));
  }
  return Decode(units);
}

}  // namespace platform::utf16
