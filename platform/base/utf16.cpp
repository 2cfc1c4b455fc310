#include "platform/base/utf16.h"

namespace platform::utf16 {

std::u16string Encode(std::wstring_view text) {
  // Below U+10000 every value is its own unit, written in place; from the first
  // supplementary (or out-of-range) value on, the general loop takes over.
  std::u16string out(text.size(), u'\0');
  std::size_t i = 0;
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
  std::size_t i = 0;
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
  std::size_t i = 0;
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
