// The one UTF-8 encoder and decoder. Header-only so that every part of the
// system (the build tools included) uses the same code, and generic over the
// container written to: a std::string, a byte vector, a wiping string of the
// password paths, or any type with value_type and push_back (a bounded block
// whose push_back refuses more).
//
// A wide character holds a code point, and a lone surrogate is a legal value of
// one; what becomes of it is the caller's choice, which each caller states:
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class LoneSurrogate {
  kReplace,  // U+FFFD, as the Windows conversion does
  kKeep,     // its own three-byte form, so that distinct wide texts stay distinct
  kStop,     // nothing more is appended
};

// What the decoder does with bytes that are no UTF-8 (overlong forms, encoded
// surrogates and values beyond U+10FFFF included):
enum class InvalidUtf8 {
  kReplace,  // each maximal invalid subpart becomes one U+FFFD, as Windows decodes
  kStop,     // nothing more is appended
};

namespace utf8_detail {

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr bool IsSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

template <typename Bytes>
void PutByte(Bytes& out, std::uint32_t b) {
  out.push_back(static_cast<typename Bytes::value_type>(static_cast<unsigned char>(b)));
}

template <typename Char, typename Bytes>
std::size_t Encode(std::basic_string_view<Char> text, LoneSurrogate policy, Bytes& out) {
  std::size_t first = std::basic_string_view<Char>::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<std::uint32_t>(text[i]);
    if (c > 0x10FFFF || IsSurrogate(c)) {
      if (first == std::basic_string_view<Char>::npos) first = i;
      if (IsSurrogate(c) && policy == LoneSurrogate::kStop) return i;
      if (c > 0x10FFFF || policy == LoneSurrogate::kReplace) c = kReplacement;
    }
    if (c < 0x80) {
      PutByte(out, c);
    } else if (c < 0x800) {
      PutByte(out, 0xC0 | (c >> 6));
      PutByte(out, 0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      PutByte(out, 0xE0 | (c >> 12));
      PutByte(out, 0x80 | ((c >> 6) & 0x3F));
      PutByte(out, 0x80 | (c & 0x3F));
    } else {
      PutByte(out, 0xF0 | (c >> 18));
      PutByte(out, 0x80 | ((c >> 12) & 0x3F));
      PutByte(out, 0x80 | ((c >> 6) & 0x3F));
      PutByte(out, 0x80 | (c & 0x3F));
    }
  }
  return first;
}

}  // namespace utf8_detail

// Appends `text` in UTF-8 to `out`; a value above U+10FFFF becomes U+FFFD. The
// index of the lone surrogate the encoding stopped at (kStop), else of the first
// value that is no Unicode scalar value, else npos.
template <typename Bytes>
std::size_t AppendUtf8(std::wstring_view text, LoneSurrogate policy, Bytes& out) {
  return utf8_detail::Encode(text, policy, out);
}
template <typename Bytes>
std::size_t AppendUtf8(std::u32string_view text, LoneSurrogate policy, Bytes& out) {
  return utf8_detail::Encode(text, policy, out);
}

// Appends the code points of UTF-8 `bytes` to `out` (wide or 32-bit text). The
// index of the first byte that is no UTF-8 (where kStop stopped), else npos.
template <typename Wide>
std::size_t AppendDecodedUtf8(std::string_view bytes, InvalidUtf8 policy, Wide& out) {
  using Unit = typename Wide::value_type;
  std::size_t first = std::string_view::npos;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<Unit>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1Fu;
    } else if (c == 0xE0) {
      len = 3, cp = c & 0x0Fu, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      len = 3, cp = c & 0x0Fu;
    } else if (c == 0xED) {
      len = 3, cp = c & 0x0Fu, hi = 0x9F;
    } else if (c == 0xF0) {
      len = 4, cp = c & 0x07u, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      len = 4, cp = c & 0x07u;
    } else if (c == 0xF4) {
      len = 4, cp = c & 0x07u, hi = 0x8F;
    }
    std::size_t j = 1;
    bool ok = len != 0;
    for (; ok && j < len; ++j) {
      if (i + j >= n) {
        ok = false;
        break;
      }
      const auto cc = static_cast<unsigned char>(bytes[i + j]);
      if (cc < (j == 1 ? lo : 0x80) || cc > (j == 1 ? hi : 0xBF)) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    if (!ok) {
      if (first == std::string_view::npos) first = i;
      if (policy == InvalidUtf8::kStop) return i;
      out.push_back(static_cast<Unit>(utf8_detail::kReplacement));
      i += len == 0 ? 1 : j;
      continue;
    }
    out.push_back(static_cast<Unit>(cp));
    i += len;
  }
  return first;
}

// The whole text in one call, as a string.
inline std::string Utf8FromWide(std::wstring_view text, LoneSurrogate policy) {
  std::string out;
  out.reserve(text.size());
  AppendUtf8(text, policy, out);
  return out;
}
// The whole UTF-8 text in one call, each invalid subpart replaced by U+FFFD.
inline std::wstring WideFromUtf8(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  AppendDecodedUtf8(bytes, InvalidUtf8::kReplace, out);
  return out;
}

}  // namespace platform
