#include "commonlib/utf8.h"

#include <algorithm>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/utf16.h"

std::wstring FromUtf8(const std::string& text) {
  // Plain ASCII, the common case, widens byte by byte.
  const auto firstWide = std::find_if(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  if (firstWide == text.end()) return std::wstring(text.begin(), text.end());
  const std::string* source = &text;
  std::string converted;
  // Plain ASCII before the first wide byte needs no check.
  const auto checked = static_cast<std::size_t>(firstWide - text.begin());
  if (!ob_str::IsValidUtf8(std::string_view(text).substr(checked))) {
    converted = ob::AcpToUtf8(text);
    source = &converted;
  }
  // Valid UTF-8 holds no surrogates, so its code points are the wide characters.
  std::wstring out;
  out.reserve(source->size());
  (void)ob_str::AppendValidUtf8(*source, out);
  return out;
}

void FromUtf8(const char* text, std::size_t size, std::wstring& out) {
  const char* end = text + size;
  const char* firstWide = std::find_if(text, end, [](char c) { return (c & 0x80) != 0; });
  if (firstWide == end) {
    out.resize(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(text[i]);
    return;
  }
  const std::string_view bytes(text, size);
  // A code point per byte that does not continue one: the exact size, at once.
  const auto points = static_cast<std::size_t>(
      std::count_if(text, end, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  out.clear();
  out.reserve(points);
  if (!ob_str::AppendValidUtf8(bytes, out)) out = FromUtf8(std::string(text, size));
}

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 2);
  const std::size_t stop = platform::AppendUtf8(text, platform::LoneSurrogate::kStop, out);
  if (stop != std::wstring::npos && platform::utf16::IsSurrogate(static_cast<std::uint32_t>(text[stop]))) {
    throw ob_str::CInvalidUtf16(static_cast<std::uint16_t>(text[stop]));
  }
  return out;
}

namespace ob_str {

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) lo = 0xA0;       // overlong
      if (c == 0xED) hi = 0x9F;       // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) lo = 0x90;       // overlong
      if (c == 0xF4) hi = 0x8F;       // above U+10FFFF
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

std::string Utf16To8(const std::wstring& text) {
  for (wchar_t c : text)
    if (static_cast<std::uint32_t>(c) > 0x10FFFF) ob::ThrowError(E_FAIL, "Invalid code point", OB_WHERE);
  try {
    return ToUtf8(text);
  } catch (const CInvalidUtf16&) {
    ob::ThrowError(E_FAIL, "Invalid UTF-16", OB_WHERE);
  }
}

}  // namespace ob_str
