// Conversions between UTF-8 and wide text used by the authentication service's
// own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/base/utf8.h"

// UTF-8 to wide text. Text that is not valid UTF-8 is taken as text in the ANSI
// code page instead. Never fails.
std::wstring FromUtf8(const std::string& text);
// The same into `out`, from bytes in memory, with no copy of them made first.
void FromUtf8(const char* text, std::size_t size, std::wstring& out);
// Wide text to UTF-8. An unpaired surrogate throws ob_str::CInvalidUtf16.
std::string ToUtf8(const std::wstring& text);

namespace ob_str {

// A wide text held a lone surrogate where UTF-8 was to be written.
class CInvalidUtf16 : public std::runtime_error {
 public:
  explicit CInvalidUtf16(std::uint16_t unit) : std::runtime_error("Invalid UTF-16"), m_unit(unit) {}
  std::uint16_t CodeUnit() const { return m_unit; }

 private:
  std::uint16_t m_unit;
};

// Whether `bytes` are well-formed UTF-8: no surrogates, no overlong forms,
// nothing above U+10FFFF, no cut sequence.
bool IsValidUtf8(std::string_view bytes);

// Appends the code points of well-formed UTF-8 (IsValidUtf8) to `out`, one wide
// character each, with no temporary copy (`out` may be a wiping string). On
// ill-formed input nothing is appended and the result is false.
template <typename WideString>
bool AppendValidUtf8(std::string_view bytes, WideString& out) {
  if (!IsValidUtf8(bytes)) return false;
  platform::AppendDecodedUtf8(bytes, platform::InvalidUtf8::kStop, out);
  return true;
}

// Wide text to UTF-8, failing with a CObError (E_FAIL) "Invalid UTF-16" on a broken
// surrogate and "Invalid code point" on a value beyond U+10FFFF.
std::string Utf16To8(const std::wstring& text);
}  // namespace ob_str
