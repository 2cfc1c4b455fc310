#include "admcli/util.h"

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace admcli {

std::uint32_t ParseInt(const std::wstring& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    // The 64-bit product cannot wrap, as value stays within 32 bits. "4294967296" stops before its
    // last digit and gives 429496729.
    const std::uint64_t next = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    if (next > 0xFFFFFFFFull) break;
    value = next;
  }
  const auto result = static_cast<std::uint32_t>(value);
  // "-5" gives 4294967291.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::uint32_t ParseIp(const std::string& text, bool quiet) {
  std::uint32_t address = 0;
  int octets = 0;
  std::size_t i = 0;
  bool valid = true;
  while (valid) {
    std::size_t digits = 0;
    unsigned value = 0;
    // Reading up to four digits lets an overlong octet be noticed while value stays small.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    // Zero digits catches an empty octet or a trailing dot; the test for four octets refuses a
    // fifth before it could shift by 32.
    if (digits == 0 || digits > 3 || value > 255 || octets == 4) {
      valid = false;
      break;
    }
    address |= value << (8 * octets);
    ++octets;
    if (i == text.size()) break;
    if (text[i] != '.') {
      valid = false;
      break;
    }
    ++i;
  }
  // "1.2.3" leaves the loop still valid, so the octet count is what rejects it.
  if (valid && octets == 4 && i == text.size()) return address;
  if (quiet) return 0;
  ob::ThrowMessage("Wrong ip address format: " + text + ", must be XXX.XXX.XXX.XXX, where XXX=0..255", OB_WHERE);
}

std::wstring FormatIp(std::uint32_t address) {
  std::wstring text;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) text += L'.';
    text += std::to_wstring((address >> (8 * i)) & 0xFF);
  }
  return text;
}

CConsoleStream& PrintIp(CConsoleStream& stream, std::uint32_t address) { return stream << FormatIp(address); }

}  // namespace admcli
