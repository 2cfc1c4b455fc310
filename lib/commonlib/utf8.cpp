#include "commonlib/utf8.h"

#include <utf8.h>

#include "commonlib/error.h"
#include "commonlib/str.h"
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
