/*
 * Gives the logging code its module paths, registry numbers and conversions between wide text and
 * paths. A path that cannot be found is an error and throws, whereas a registry key or value that
 * cannot be read just comes back empty, so callers can keep their defaults.
 */
#include "commonlib/log/log-seams.h"

#include <iterator>
#include <memory>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "commonlib/sys/module-info.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/registry/registry.h"

namespace ob_log::detail {

std::wstring ExecutablePath() {
  std::wstring path = ob_sys::CModuleInfo().GetFileName();
  if (path.empty()) ob::ThrowCode(ERROR_MOD_NOT_FOUND, OB_WHERE);
  return path;
}

std::wstring CurrentModulePath() {
  std::wstring path = ob_sys::GetCurrentModule().GetFileName();
  if (path.empty()) ob::ThrowCode(ERROR_MOD_NOT_FOUND, OB_WHERE);
  return path;
}

DwordValues ReadMachineDwords(const std::wstring& subkey, const wchar_t* first, const wchar_t* second) {
  HKEY raw = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return {};
  // Closes the key on every way out from here.
  const std::unique_ptr<HKEY__, LSTATUS (*)(HKEY)> key(raw, &RegCloseKey);
  DwordValues result;
  // The order fixes the result's indexes: `first` fills values[0], `second` values[1].
  const wchar_t* names[] = {first, second};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    DWORD type = REG_NONE;
    DWORD value = 0;
    // The call takes the capacity here and writes back the actual size, so it is set afresh for
    // each name.
    DWORD size = sizeof value;
    // Only a 32-bit number is a setting; a value of another type or size is
    // ignored rather than read in part.
    if (RegQueryValueExW(key.get(), names[i], nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value) {
      result.values[i] = value;
    }
  }
  return result;
}

std::filesystem::path ToPath(const std::wstring& text) {
  return std::filesystem::path(ob_str::ToNarrow(text, CP_UTF8));
}

std::wstring FromPath(const std::filesystem::path& path) {
  return ob_str::ToWide(path.native(), CP_UTF8);
}

}  // namespace ob_log::detail
