// Small text helpers of the console: formats of the resource texts (boost
// "%1%" style, never throwing) with wide arguments, and the number and trim
// helpers the pages share.
#pragma once

#include <string>

#include "commonlib/format.h"
#include "commonlib/utf8.h"

namespace ob_str {

template <typename... Args>
std::wstring FormatW(const std::wstring& format, const Args&... args) {
  return ::FromUtf8(Format(::ToUtf8(format), args...));
}

}  // namespace ob_str

namespace admin {

// The text as a number with "." as the decimal point whatever the locale; 0
// when it is not a number.
double ParseDoubleEnglish(const std::wstring& text);
// A decimal integer; 0 when it is not one.
long ParseLong(const std::wstring& text);
std::wstring ToLowerCopy(const std::wstring& text);
// Flag 1 removes every leading `ch`, flag 2 every trailing one.
void TrimChars(std::wstring& text, wchar_t ch, unsigned flags);
inline void TrimSpaces(std::wstring& text, unsigned flags) { TrimChars(text, L' ', flags); }

}  // namespace admin
