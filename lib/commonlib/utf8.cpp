#include "commonlib/utf8.h"

#include <utf8.h>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/errors.h"
#include "platform/base/utf16.h"

std::wstring FromUtf8(const std::string& text) {
  const std::string* source = &text;
  std::string converted;
  if (!utf8::is_valid(text.begin(), text.end())) {
    converted = ob::AcpToUtf8(text);
    source = &converted;
  }
  std::u16string units;
  utf8::utf8to16(source->begin(), source->end(), std::back_inserter(units));
  return platform::utf16::Decode(units);
}

std::string ToUtf8(const std::wstring& text) {
  const std::u16string units = platform::utf16::Encode(text);
  std::string out;
  out.reserve(units.size() * 2);
  utf8::utf16to8(units.begin(), units.end(), std::back_inserter(out));
  return out;
}

namespace ob_str {

std::string Utf16To8(const std::wstring& text) {
  for (wchar_t c : text)
    if (static_cast<std::uint32_t>(c) > 0x10FFFF) throw CObError(static_cast<int>(E_FAIL), "Invalid code point", OB_WHERE);
  try {
    return ToUtf8(text);
  } catch (const utf8::exception&) {
    throw CObError(static_cast<int>(E_FAIL), "Invalid UTF-16", OB_WHERE);
  }
}

}  // namespace ob_str
