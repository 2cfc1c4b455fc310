// The process list as a snapshot: CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS)
// copies the list of running processes (read from /proc) when it is called, and
// Process32FirstW/Process32NextW walk that copy. Any thread may use a snapshot,
// one at a time; CloseHandle frees it.
//
// szExeFile is the Windows view of the program's file name: the name of the
// file the process runs (without folder), with ".exe" added when the file name
// has no extension, since the system's programs are named "X.exe" where the
// product runs on Windows and are built as "X" here. A process whose file
// cannot be read (another user's process without privilege, a kernel thread)
// shows the name the kernel keeps for it.
#pragma once

#include "platform/base/types.h"

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};

// Only TH32CS_SNAPPROCESS is served (other flags: ERROR_INVALID_PARAMETER); the
// process id is ignored for it, as on Windows. INVALID_HANDLE_VALUE on failure.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// dwSize must be sizeof(PROCESSENTRY32W) (else ERROR_BAD_LENGTH). At the end of
// the list: FALSE and ERROR_NO_MORE_FILES. ERROR_INVALID_HANDLE for a handle that
// is no open snapshot (closed, or a handle of another kind).
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);
