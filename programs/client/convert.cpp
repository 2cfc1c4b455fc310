#include "client/convert.h"

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace client_app {
namespace {

// The digits from std::to_chars (negative values with their sign, the most
// negative one too), letters upper-case as the callers show them.
template <typename Char>
std::basic_string<Char> Format(std::int32_t value, int radix) {
  if (radix < 2 || radix > 16) throw std::invalid_argument("radix out of range");
  char digits[40];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, radix);
  std::basic_string<Char> text;
  for (const char* p = digits; p != end; ++p)
    text.push_back(static_cast<Char>(std::toupper(static_cast<unsigned char>(*p))));
  return text;
}

}  // namespace

std::string IntToString(std::int32_t value, int radix) { return Format<char>(value, radix); }
std::wstring IntToWString(std::int32_t value, int radix) { return Format<wchar_t>(value, radix); }

}  // namespace client_app
