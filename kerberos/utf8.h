// Conversions between UTF-8 and the system's wide texts used by the Kerberos code
// for realms and principal names.
#pragma once

#include <string>

namespace ob_str {

// UTF-8 to wide text. A text that is not valid UTF-8 is taken as text in the
// process's ANSI code page instead. Never fails.
std::wstring FromUtf8(const std::string& text);

// Wide text to UTF-8. An unpaired surrogate throws utf8::invalid_utf16.
std::string ToUtf8(const std::wstring& text);

}  // namespace ob_str
