// GetSystemDirectoryW over the machine root.
#include <sys/stat.h>

#include <cstring>
#include <system_error>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  std::filesystem::path folder;
  try {
    folder = platform::MachineFolder("Windows/System32");
  } catch (...) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  (void)::chmod(folder.c_str(), 0755);
  const std::string narrow = folder.string();
  const int n = MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()), text.data(), n);
  if (buffer == nullptr || size <= text.size()) return static_cast<UINT>(text.size() + 1);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<UINT>(text.size());
}
