// The framework's one converter between its UTF-8 texts and the wide texts of
// the window layer. A wide character holds a whole code point here, so every
// code point up to U+10FFFF converts both ways. A text that cannot be converted
// (a lone surrogate value or one beyond U+10FFFF on the wide side; bytes that are
// no UTF-8, a cut sequence included, on the other) gives no result: callers
// treat that as a refusal, never as an empty text.
//
// The *_into forms write into a string of the caller's type (a wiping string
// for secrets) and return false, leaving `out` empty, on a refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/utf8.h"

namespace ui {

std::optional<std::wstring> to_wide(std::string_view utf8);
std::optional<std::string> to_utf8(std::wstring_view wide);

template <typename Wide>
bool to_wide_into(std::string_view utf8, Wide& out) {
  out.clear();
  out.reserve(utf8.size());
  if (platform::AppendDecodedUtf8(utf8, platform::InvalidUtf8::kStop, out) != std::string_view::npos) {
    out.clear();
    return false;
  }
  return true;
}

template <typename Bytes>
bool to_utf8_into(std::wstring_view wide, Bytes& out) {
  out.clear();
  for (const wchar_t c : wide) {
    const auto v = static_cast<std::uint32_t>(c);
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  }
  out.reserve(wide.size());
  platform::AppendUtf8(wide, platform::LoneSurrogate::kStop, out);
  return true;
}

}  // namespace ui
