// Conversions between UTF-8 and wide text used by the authentication service's
// own code.
#pragma once

#include <cstddef>
#include <string>

// UTF-8 to wide text. Text that is not valid UTF-8 is taken as text in the ANSI
// code page instead. Never fails.
std::wstring FromUtf8(const std::string& text);
// The same into `out`, from bytes in memory, with no copy of them made first.
void FromUtf8(const char* text, std::size_t size, std::wstring& out);
// Wide text to UTF-8. An unpaired surrogate throws utf8::invalid_utf16.
std::string ToUtf8(const std::wstring& text);

namespace ob_str {
// Wide text to UTF-8, failing with a CObError (E_FAIL) "Invalid UTF-16" on a broken
// surrogate and "Invalid code point" on a value beyond U+10FFFF.
std::string Utf16To8(const std::wstring& text);
}  // namespace ob_str
