#include "commonlib/utf8.h"

#include <algorithm>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/utf16.h"
#include "platform/base/utf8.h"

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

namespace {

// A sink that keeps nothing: only whether the strict decoder got to the end.
struct CNothing {
  using value_type = wchar_t;
  void push_back(wchar_t) {}
};

}  // namespace

namespace ob_str {

bool IsValidUtf8(std::string_view bytes) {
  CNothing nothing;
  return platform::AppendDecodedUtf8(bytes, platform::InvalidUtf8::kStop, nothing) == std::string_view::npos;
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
