// Remote execution stand-in: what the management client needs of another Windows
// computer (start a command line there as a process, learn when it ends and its
// exit code, read a string value of its HKLM registry, copy a file from its
// administrative share), played by a sandbox folder on this machine:
//   <machine root>/remote-hosts/<host>/        the host; missing = unreachable
//     drive/<letter>/...                       its drives ("C:\x" = drive/C/x)
//     registry.txt                             HKLM string values, one per line:
//                                              sub key <TAB> value name <TAB> data
// The system folder (%SystemRoot%, the ADMIN$ share) is C:\Windows.
//
// A command line must have the form the client sends: cmd.exe /c "<command>" or
// cmd.exe /c "<command> || exit 1", where <command> is a program and its
// arguments, each plain or in double quotes. The program runs as a real local
// process, without any shell, in the host's C:\Windows folder, with %SystemRoot%
// expanded and every argument that is an absolute Windows path turned into the
// sandbox path; "|| exit 1" turns a failure to start into exit code 1. Paths
// that would leave the sandbox ("..") are refused.
//
// Functions return the codes the Windows providers return (0 success). Any thread
// may call; processes are tracked process-wide by id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/types.h"

namespace platform::remote {

// The sandbox of a host; host must be a plain name (no "/", not "." or "..").
std::optional<std::filesystem::path> HostFolder(const std::wstring& host);

// 0, or ERROR_BAD_NETPATH (53) when the host does not exist.
DWORD Connect(const std::wstring& host);

// The process-creation return values: 0 started (pid set), 9 the program or a
// path was not found, 21 a command line of another form, 8 any other failure.
DWORD CreateProcess(const std::wstring& host, const std::wstring& command_line, DWORD* pid);

// True while the process runs.
bool ProcessExists(DWORD pid);

// The process's stop: false while it runs; once ended, true with its exit code,
// or with no value when it ended without one (killed by a signal).
bool TakeStopEvent(DWORD pid, std::optional<int>* exit_status);

// The provider's GetStringValue: 0 and the data, or 2 when the value is missing.
DWORD GetStringValue(const std::wstring& host, const std::wstring& sub_key, const std::wstring& value_name,
                     std::wstring* data);

// Copies <ADMIN$>\<relative> (backslashes) to local_path, replacing it. 0, or a
// Windows error (2 when the file is missing, 53 when the host is).
DWORD CopyFromAdminShare(const std::wstring& host, const std::wstring& relative, const std::filesystem::path& local_path);

}  // namespace platform::remote
