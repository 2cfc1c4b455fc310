// What the logger takes from outside the common runtime's logging units: the
// paths of the process's executable and of the module holding this copy of the
// runtime, and 32-bit values of the log settings keys under HKEY_LOCAL_MACHINE.
// Kept behind these few functions so the logging code has one place that talks to
// module information and to the registry. Internal to commonlib/log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/types.h"

namespace ob_log::detail {

// Full path of the process's executable; throws CObError when it cannot be read.
std::wstring ExecutablePath();
// Full path of the module (program or shared library) that holds this copy of
// the common runtime; throws CObError when it cannot be found.
std::wstring CurrentModulePath();

// The REG_DWORD values named by `names` of one key under HKEY_LOCAL_MACHINE,
// opened for query only. A key that does not open gives no values; a value that
// is absent or of another type or size gives nullopt in its place.
struct DwordValues {
  std::optional<DWORD> values[2];
};
DwordValues ReadMachineDwords(const std::wstring& subkey, const wchar_t* first, const wchar_t* second);

// Wide texts and file-system paths: the file system takes UTF-8 names.
std::filesystem::path ToPath(const std::wstring& text);
std::wstring FromPath(const std::filesystem::path& path);

}  // namespace ob_log::detail
