// Version information of a module file, as the version library gives it: the
// fixed information and the string tables of the module's version block (the
// [version] sections of its resource scripts). The file is read from disk; a
// Windows module name ("X.dll", or a bare name) maps as LoadLibraryW maps it.
// GetProcAddress(LoadLibraryW(L"version.dll"), ...) finds these three calls.
#pragma once

#include "platform/base/types.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// Bytes GetFileVersionInfoW needs; 0 with ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT,
// ERROR_RESOURCE_DATA_NOT_FOUND or ERROR_RESOURCE_TYPE_NOT_FOUND (no version block).
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
// Fails with ERROR_INSUFFICIENT_BUFFER when size is below what the size call
// gave: a cut block would make VerQueryValueW read past the caller's buffer.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);
// subBlock "\\" gives the VS_FIXEDFILEINFO; "\\StringFileInfo\\<table>\\<name>"
// gives the zero-terminated value and its length in characters with the
// terminator. Table keys and names compare without regard to case. FALSE with
// ERROR_RESOURCE_TYPE_NOT_FOUND when there is no such value.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
