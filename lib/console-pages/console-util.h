// Small helpers the console's pages and dialogs share: the host of a server
// address given as a URL, the leading integer of a text, and the wide form of
// the logging shorthands (the narrow ones are ob_log's own templates). No state;
// callable from the window thread and from the pages' loader threads alike.
#pragma once

#include <cstdint>
#include <string>

namespace console {

// The text after the first "://", or the text unchanged when it holds none.
std::wstring StripUrlScheme(const std::wstring& url);
// The scheme-less text before its last ":" (so a bracketed IPv6 address keeps its
// brackets), or the scheme-less text when it holds no ":". Nothing is cut at "/".
std::wstring GetHostFromUrl(const std::wstring& url);
// An optional sign and ASCII digits at the very start of the text; anything after
// them is ignored; 0 when the text does not start so (a leading blank included).
// A number beyond the signed 32-bit range saturates at the nearer bound.
std::int32_t ParseInt(const std::wstring& text);

}  // namespace console

namespace ob_log {

// A wide text that may itself hold "%" (a server's error text), rendered with
// the safe formatter's rules and written at WARNING: a bad format becomes
// "[BAD_STRING_FORMAT]: " and the text with every "%" doubled. Invalid UTF-16 is
// dropped in the conversion to UTF-8.
void WarningFormat(const std::wstring& format);

}  // namespace ob_log
