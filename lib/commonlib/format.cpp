/*
 * Builds a boost::format that accepts exactly the number of arguments the caller passes. The
 * constructor parses the format, falls back to an escaped copy if that fails, and then evens out
 * the argument count by rewriting the text or binding the missing arguments. The caller then feeds
 * the arguments in order and takes the string.
 */
#include "commonlib/format.h"

#include <boost/locale/encoding_utf.hpp>

#include "commonlib/str.h"
#include "platform/base/utf16.h"

namespace {

// The position is the index given to FormatMarker, so the order must stay. Entries 3 and 6 are
// formats themselves, filled by Header.
constexpr const wchar_t* kMarkers[] = {
    L"[BAD_STRING_FORMAT]: ",
    L"%",
    L"%%",
    L"[TOO_MANY_ARGS_FORMAT: expected %1%, passed %2%]: ",
    L"; Additional parameters:",
    L" %",
    L"[TOO_FEW_ARGS_FORMAT: expected %1%, passed %2%]: ",
};

std::string Header(int marker, int expected, int passed) {
  boost::format header(ob_str::FormatMarker(marker));
  header % expected % passed;
  return header.str();
}

}  // namespace

namespace ob_str {

std::string FormatMarker(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kMarkers))) return {};
  return ToNarrow(kMarkers[index], CP_UTF8);
}

std::string WideToUtf8Skip(const wchar_t* text, std::size_t length) {
  // Skipping follows UTF-16 rules, so the wide text is taken as UTF-16 units.
  const std::u16string units = platform::utf16::Encode(std::wstring_view(text, length));
  return boost::locale::conv::utf_to_utf<char>(units.data(), units.data() + units.size(), boost::locale::conv::skip);
}

// Parsing into a local first leaves this formatter unchanged when boost throws.
void SafeFormat::Parse(const std::string& text) {
  boost::format parsed(text);
  swap(parsed);
}

SafeFormat::SafeFormat(const std::string& format, int passed) : boost::format() {
  std::string text = format;
  try {
    Parse(text);
  } catch (const boost::io::bad_format_string&) {
    text = EscapeBadFormat(format);
  }
  // Extra arguments are appended as numbered directives, which boost refuses to mix with "%s". So
  // "%s" with two arguments throws here, is escaped, and is counted again with 0 expected.
  try {
    CheckArgCount(text, passed);
  } catch (const boost::io::bad_format_string&) {
    text = EscapeBadFormat(format);
    CheckArgCount(text, passed);
  }
}

std::string SafeFormat::EscapeBadFormat(const std::string& format) {
  const std::string percent = FormatMarker(1);
  const std::string doubled = FormatMarker(2);
  std::string text = FormatMarker(0);
  for (char c : format) {
    if (std::string(1, c) == percent) text += doubled;
    else text.push_back(c);
  }
  Parse(text);
  return text;
}

void SafeFormat::CheckArgCount(const std::string& text, int passed) {
  const int expected = expected_args();
  if (expected == passed) return;
  if (expected < passed) {
    std::string rewritten = Header(3, expected, passed) + text + FormatMarker(4);
    // With 1 expected and 3 passed this appends " %2% %3%".
    for (int i = expected + 1; i <= passed; ++i) {
      rewritten += FormatMarker(5) + std::to_string(i) + FormatMarker(1);
    }
    Parse(rewritten);
    return;
  }
  Parse(Header(6, expected, passed) + text);
  // Each missing argument is bound to its own placeholder text, so "%1% and %2%" with "one" prints
  // "one and %2%".
  for (int i = passed + 1; i <= expected; ++i) {
    bind_arg(i, FormatMarker(1) + std::to_string(i) + FormatMarker(1));
  }
}

}  // namespace ob_str
