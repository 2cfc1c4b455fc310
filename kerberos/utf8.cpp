/*
 * Converts text between UTF-8 and wide strings through UTF-16 units, falling back to the ANSI code
 * page for invalid input.
 */
#include "kerberos/utf8.h"

#include <utf8.h>

#include "commonlib/error.h"
#include "platform/base/utf16.h"

namespace ob_str {

std::wstring FromUtf8(const std::string& text) {
  const std::string utf8 = utf8::is_valid(text.begin(), text.end()) ? text : ob::AcpToUtf8(text);
  std::u16string units;
  // The byte count is an upper bound: a two-byte sequence gives one unit, a four-byte one gives
  // two.
  units.reserve(utf8.size());
  utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(units));
  return platform::utf16::Decode(units);
}

std::string ToUtf8(const std::wstring& text) {
  const std::u16string units = platform::utf16::Encode(text);
  std::string out;
  out.reserve(units.size() * 2);
  utf8::utf16to8(units.begin(), units.end(), std::back_inserter(out));
  return out;
}

}  // namespace ob_str
