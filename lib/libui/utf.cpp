/*
 * Converts whole texts between UTF-8 and wide characters, giving nothing instead of a partial
 * result when some part cannot be converted.
 */
#include "libui/utf.h"

#include "platform/base/utf8.h"

namespace ui {

std::optional<std::wstring> to_wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  if (platform::AppendDecodedUtf8(utf8, platform::InvalidUtf8::kStop, out) != std::string_view::npos)
    return std::nullopt;
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view wide) {
  // Checked before encoding, so no surrogate value is left for kStop to meet.
  for (const wchar_t c : wide) {
    const auto v = static_cast<std::uint32_t>(c);
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  }
  std::string out;
  out.reserve(wide.size());
  platform::AppendUtf8(wide, platform::LoneSurrogate::kStop, out);
  return out;
}

}  // namespace ui
