// Modules of the process: the executable and the shared libraries it has loaded,
// named and addressed as Windows names them. A module handle (HMODULE) is the
// address at which the module's file is mapped, so handles compare and sort by
// address as they do on Windows, and the handle of the module that holds a given
// address is found from the loader's list of mapped segments.
//
// Windows file names map to the files built for them: "X.dll" (any case of the
// extension) and a name without extension load "X.so"; a backslash is a path
// separator. A name without a folder, or a relative one, is looked up in the
// executable's folder only, never through a search path or the current folder,
// so no file planted elsewhere can be loaded in place of a module of ours.
// A few system module names ("version.dll" and those other families register)
// stand for this platform library and answer GetProcAddress from a table.
//
// Every call may be made from any thread. Failures set the thread's last error.
#pragma once

#include "platform/base/types.h"

inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

// Null names the executable. ERROR_MOD_NOT_FOUND when no loaded module has the name.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
HMODULE GetModuleHandleA(LPCSTR moduleName);
// FROM_ADDRESS: moduleName is an address inside the module wanted. Without
// UNCHANGED_REFCOUNT the module's reference count grows, as after LoadLibrary.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);

// The full path of a module's file (the executable for a null handle). Returns
// the length without the terminator; when the buffer is too small the path is
// cut to size - 1 characters and a terminator, the call returns size and sets
// ERROR_INSUFFICIENT_BUFFER. 0 and ERROR_MOD_NOT_FOUND for an unknown handle.
// The narrow form converts to the ANSI code page.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// ERROR_MOD_NOT_FOUND when the file is missing, ERROR_BAD_EXE_FORMAT when it is
// not a loadable module. LoadLibraryExW takes 0 or LOAD_LIBRARY_AS_DATAFILE
// (others fail with ERROR_INVALID_PARAMETER): a data file is read, never run;
// its handle (low bit set, as on Windows) serves the resource calls and
// FormatMessageW, and FreeLibrary lets it go.
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryA(LPCSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);

// Exported C names only (no ordinals); a name that the module reaches through
// its own dependencies is not its export. ERROR_PROC_NOT_FOUND otherwise.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Releases one reference taken by LoadLibrary or GetModuleHandleEx. The
// executable and the system modules are never unloaded.
BOOL FreeLibrary(HMODULE module);

namespace platform {

// Adds a procedure to a system module name served by this library, for
// GetProcAddress(LoadLibraryW(L"<module>"), "<proc>"). Module names compare
// without regard to case. Called by the families that provide such calls.
void RegisterSystemExport(const char* moduleName, const char* procName, FARPROC proc);
// Makes LoadLibraryW(L"<module>") answer with this library for a system module
// whose classes or calls the layer serves without exports of their own (the
// rich edit's "riched20.dll").
void RegisterSystemModule(const char* moduleName);

}  // namespace platform
