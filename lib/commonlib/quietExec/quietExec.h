// Running a program without a window while its output goes into the log: each
// piece of its standard output and standard error between line breaks becomes an
// INFO line (empty pieces skipped), and the bytes also go to a stream when one is
// given. The command line follows the Windows rules for splitting it into
// arguments; a program named without a folder is looked up on PATH.
//
// The wait is bounded: when the time-out passes before the program has exited and
// closed its output, the program and everything it started in its process group
// are killed, and the result is STILL_ACTIVE (0x103). INFINITE waits for ever.
// Failures to start throw CObError with the Windows code; a program that runs and
// fails returns its exit code (a program killed by a signal: 128 + the signal).
#pragma once

#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace quietexec {

struct Logon {
  std::wstring user;
  std::wstring domain;
  std::wstring password;
};

std::uint32_t QuietExec(std::wstring& commandLine, const std::wstring& workingFolder, DWORD timeoutMs, bool logCommand,
                        std::streambuf* output, const std::optional<Logon>& logon, bool loadProfile,
                        const wchar_t* environment);
std::uint32_t QuietExec(std::wstring& commandLine, const std::wstring& workingFolder, DWORD timeoutMs, bool logCommand,
                        std::streambuf* output = nullptr, const std::optional<Logon>& logon = std::nullopt);

// The arguments of a Windows command line.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

}  // namespace quietexec
