/*
 * Writes a valid SID as text: the header bytes and each sub-authority are appended to a wide
 * string, which is then copied into a malloc buffer for the caller.
 */
#include "platform/security/sid-text.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/errors.h"

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  if (text == nullptr || sid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  std::uint64_t authority = 0;
  // High byte first, so 0 0 0 0 0 22 reads as 22.
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
  std::wstring result = L"S-" + std::to_wstring(bytes[0]) + L"-" + std::to_wstring(authority);
  for (int i = 0; i < bytes[1]; ++i) {
    const std::uint8_t* p = bytes + 8 + 4 * i;
    // The top byte is widened to unsigned before the shift, because 0xFF << 24 does not fit a
    // signed int.
    const std::uint32_t sub = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    result += L"-" + std::to_wstring(sub);
  }
  auto* copy = static_cast<wchar_t*>(std::malloc((result.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(copy, result.c_str(), (result.size() + 1) * sizeof(wchar_t));
  *text = copy;
  return TRUE;
}
