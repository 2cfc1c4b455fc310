// GetSystemDirectoryW over the machine root.
#include <sys/stat.h>

#include <cstring>
#include <system_error>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"

// `size` counts wide characters with the terminator. For a root of `/m` the path has 19
// characters: a size of 20 copies it and answers 19, while 19 or a null buffer answers 20.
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
  const std::wstring text = platform::WideFromUtf8(narrow);
  if (buffer == nullptr || size <= text.size()) return static_cast<UINT>(text.size() + 1);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<UINT>(text.size());
}
