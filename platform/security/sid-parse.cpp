/*
 * Turns SID text into its binary form in two stages: a strict parse into a vector, then a copy
 * into a malloc buffer that the caller owns. The out pointer is written only after the whole text
 * has parsed, so malformed text leaves it as it was.
 */
#include "platform/security/sid-parse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/errors.h"

namespace {

// Decimal digits (or, with hex, hexadecimal ones) up to the next '-' or the end;
// false for an empty run, another character, or a value above max.
bool ReadNumber(const wchar_t*& p, bool hex, std::uint64_t max, std::uint64_t& value) {
  value = 0;
  const wchar_t* start = p;
  for (; *p != L'\0' && *p != L'-'; ++p) {
    unsigned digit = 0;
    if (*p >= L'0' && *p <= L'9') {
      digit = static_cast<unsigned>(*p - L'0');
    } else if (hex && *p >= L'a' && *p <= L'f') {
      digit = static_cast<unsigned>(*p - L'a' + 10);
    } else if (hex && *p >= L'A' && *p <= L'F') {
      digit = static_cast<unsigned>(*p - L'A' + 10);
    } else {
      return false;
    }
    const unsigned base = hex ? 16 : 10;
    // Tests before multiplying, so value neither passes max nor wraps. With max 255 and value 25,
    // digit 5 gives (255 - 5) / 10 = 25 and is accepted; digit 6 gives 24 and is refused.
    if (value > (max - digit) / base) return false;
    value = value * base + digit;
  }
  return p != start;
}

bool ParseSid(const wchar_t* p, std::vector<std::uint8_t>& sid) {
  if ((p[0] != L'S' && p[0] != L's') || p[1] != L'-') return false;
  p += 2;
  std::uint64_t revision = 0;
  if (!ReadNumber(p, false, 0xFF, revision) || revision != 1 || *p != L'-') return false;
  ++p;
  std::uint64_t authority = 0;
  if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) {
    p += 2;
    if (!ReadNumber(p, true, 0xFFFFFFFFFFFFull, authority)) return false;
  } else if (!ReadNumber(p, false, 0xFFFFFFFFull, authority)) {
    return false;
  }
  std::vector<std::uint32_t> subs;
  while (*p == L'-') {
    ++p;
    std::uint64_t sub = 0;
    // The count is tested before another number is read, so a sixteenth sub-authority fails
    // whatever its digits.
    if (subs.size() == 15 || !ReadNumber(p, false, 0xFFFFFFFFull, sub)) return false;
    subs.push_back(static_cast<std::uint32_t>(sub));
  }
  if (*p != L'\0') return false;
  sid.assign(8 + 4 * subs.size(), 0);
  sid[0] = 1;
  sid[1] = static_cast<std::uint8_t>(subs.size());
  // The authority is stored high byte first in six bytes: 5 becomes 0 0 0 0 0 5.
  for (int i = 0; i < 6; ++i) sid[2 + i] = static_cast<std::uint8_t>(authority >> (8 * (5 - i)));
  for (std::size_t i = 0; i < subs.size(); ++i) {
    // Sub-authorities go low byte first, the opposite order: 1000 becomes E8 03 00 00.
    for (int b = 0; b < 4; ++b) sid[8 + 4 * i + b] = static_cast<std::uint8_t>(subs[i] >> (8 * b));
  }
  return true;
}

template <typename T>
T* CopyOut(const T* data, std::size_t count) {
  auto* mem = static_cast<T*>(std::malloc(count * sizeof(T)));
  if (mem != nullptr) std::memcpy(mem, data, count * sizeof(T));
  return mem;
}

}  // namespace

BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  if (text == nullptr || sid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::uint8_t> bytes;
  if (!ParseSid(text, bytes)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  *sid = CopyOut(bytes.data(), bytes.size());
  if (*sid == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}
