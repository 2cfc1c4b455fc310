// Process handles: a started program (a CProcess) turned into a handle of the
// kernel object table, as Windows hands one out with a started process. The
// handle is signalled when the program ends (WaitForSingleObject,
// WaitForMultipleObjects) and GetExitCodeProcess reads its exit code. The
// program is reaped by the handle's own watcher, which keeps it alive while it
// runs; closing the handle (CloseHandle) leaves the program running.
#pragma once

#include "platform/base/types.h"
#include "platform/process/process.h"

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// The exit code of the program, or STILL_ACTIVE while it runs. FALSE with
// ERROR_INVALID_HANDLE for a handle that is no process.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

namespace platform {

// A handle of a started program (see above); null with the last error when the
// process was never started or the table is full. A program that has already
// ended gives a signalled handle with its exit code.
HANDLE ProcessHandleOf(CProcess&& process);

}  // namespace platform
