// The temporary folder and temporary file names.
#pragma once

#include "platform/base/types.h"

// The folder for temporary files, with a trailing '/': TMPDIR when it names a
// folder, otherwise /tmp. Returns its length without the terminator, or, when the
// buffer is too small, the size needed with the terminator (nothing copied).
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);

// "<path>/<up to 3 characters of prefix><unique in hexadecimal>.tmp" into `tempFileName`
// (MAX_PATH characters). With `unique` 0 a free number is chosen and the file is
// created empty, readable and writable by its owner only (0600), never through a
// link; the number is returned. With another `unique` (its low 16 bits) only the
// name is made. 0 and the last error on failure (ERROR_DIRECTORY for a path that is
// no folder, ERROR_FILE_EXISTS when every number is taken).
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName);

#include <string>

namespace platform {
// A path by which this process reaches the file open on `fd`, valid exactly while
// the descriptor stays open: how a private temporary file that was removed from
// its folder at once is handed to a call that takes a file name.
std::wstring OpenFilePathW(int fd);
}  // namespace platform
