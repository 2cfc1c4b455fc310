#include "commonlib/utf8.h"

#include <algorithm>
#include <iterator>

#include <utf8.h>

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
  if (!utf8::is_valid(firstWide, text.end())) {
    converted = ob::AcpToUtf8(text);
    source = &converted;
  }
  // Valid UTF-8 holds no surrogates, so its code points are the wide characters.
  std::wstring out;
  out.reserve(source->size());
  utf8::unchecked::utf8to32(source->begin(), source->end(), std::back_inserter(out));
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
  if (!utf8::is_valid(firstWide, end)) {
    out = FromUtf8(std::string(text, size));
    return;
  }
  // A code point per byte that does not continue one: the exact size, at once.
  const auto points = static_cast<std::size_t>(
      std::count_if(text, end, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  out.resize(points);
  utf8::unchecked::utf8to32(text, end, out.begin());
}

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size() * 2);
  const std::size_t stop = platform::AppendUtf8(text, platform::LoneSurrogate::kStop, out);
  if (stop != std::wstring::npos && platform::utf16::IsSurrogate(static_cast<std::uint32_t>(text[stop]))) {
    throw utf8::invalid_utf16(static_cast<std::uint16_t>(text[stop]));
  }
  return out;
}

namespace ob_str {

std::string Utf16To8(const std::wstring& text) {
  for (wchar_t c : text)
    if (static_cast<std::uint32_t>(c) > 0x10FFFF) ob::ThrowError(E_FAIL, "Invalid code point", OB_WHERE);
  try {
    return ToUtf8(text);
  } catch (const utf8::exception&) {
    ob::ThrowError(E_FAIL, "Invalid UTF-16", OB_WHERE);
  }
}

}  // namespace ob_str
