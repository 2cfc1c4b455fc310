#include "client/convert.h"

#include <stdexcept>

namespace client_app {
namespace {

template <typename Char>
std::basic_string<Char> Format(std::int32_t value, int radix) {
  if (radix < 2 || radix > 16) throw std::invalid_argument("radix out of range");
  Char buffer[40];
  Char* const end = buffer + sizeof buffer / sizeof buffer[0];
  Char* at = end;
  const bool negative = value < 0;
  // The magnitude in unsigned arithmetic: defined for the most negative value too.
  std::uint32_t magnitude = negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  const auto base = static_cast<std::uint32_t>(radix);
  do {
    *--at = static_cast<Char>("0123456789ABCDEF"[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  if (negative) *--at = static_cast<Char>('-');
  return std::basic_string<Char>(at, end);
}

}  // namespace

std::string IntToString(std::int32_t value, int radix) { return Format<char>(value, radix); }
std::wstring IntToWString(std::int32_t value, int radix) { return Format<wchar_t>(value, radix); }

}  // namespace client_app
