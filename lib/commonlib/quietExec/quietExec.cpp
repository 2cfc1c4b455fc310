/*
 * Splits a command line by the Windows rules, starts the program with its output captured, and
 * copies that output to the log and to an optional stream. QuietExec first reads until the output
 * closes, then waits for the program to exit; one deadline covers both phases. If it passes in
 * either, the child is stopped and the still-active code is returned. Failures to start or to read
 * are thrown, while a program's own failure is logged and returned.
 */
#include "commonlib/quietExec/quietExec.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <system_error>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/program-file.h"
#include "platform/process/process.h"

namespace quietexec {

namespace {

constexpr std::uint32_t kStillActive = 0x103;
std::string Utf8(const std::wstring& text) { return ob_str::ToNarrow(text, CP_UTF8); }

[[noreturn]] void ThrowCode(DWORD code, const std::string& where) {
  ob::ThrowCode(code, where);
}

// The end of the data counts as a break, so the last piece is logged too; testing i == size first
// keeps data[size] from being read. For "one\r\ntwo" the breaks are at 3, 4 and 8, and the empty
// piece between \r and \n is skipped.
void LogPieces(const char* data, std::size_t size) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\r' || data[i] == '\n') {
      if (i > start) ob_log::Info(std::string(data + start, i - start));
      start = i + 1;
    }
  }
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    // Blanks end an argument only outside quotes, and an unclosed quote runs to the end of the
    // line. The argument is stored even when empty, so "" yields an empty one.
    while (i < n && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      if (line[i] == L'\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == L'\\') ++slashes, ++i;
        if (i < n && line[i] == L'"') {
          // 2n backslashes and a quote: n backslashes, the quote toggles; 2n+1: n and a literal quote.
          arg.append(slashes / 2, L'\\');
          // With an even count i stays on the quote, which the next pass takes as opening or
          // closing: a\\"b c" gives a\b c. With an odd count the quote is used up here: a\"b gives
          // a"b.
          if (slashes % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(slashes, L'\\');
        }
      } else if (line[i] == L'"') {
        // A doubled quote inside quotes adds one quote and leaves the quoting on: "a""b" gives
        // a"b.
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::uint32_t QuietExec(std::wstring& commandLine, const std::wstring& workingFolder, DWORD timeoutMs, bool logCommand,
                        std::streambuf* output, const std::optional<Logon>& logon, bool loadProfile,
                        const wchar_t* environment) {
  // Starting a program as another account needs that account's logon, which
  // this system does not do.
  if (logon && !logon->user.empty() && !logon->password.empty()) ThrowCode(ERROR_NOT_SUPPORTED, OB_WHERE);
  (void)loadProfile;

  const std::vector<std::wstring> wideArgs = SplitCommandLine(commandLine);
  if (wideArgs.empty()) ThrowCode(ERROR_INVALID_PARAMETER, OB_WHERE);
  platform::ProcessStart start;
  // A program named with a folder may be given in Windows form; one without is
  // looked up on PATH.
  const std::string program = Utf8(wideArgs[0]);
  start.program = program.find_first_of("/\\") != std::string::npos ? platform::ProgramFile(program)
                                                                     : platform::FindProgramOnPath(program);
  if (start.program.empty()) ThrowCode(ERROR_FILE_NOT_FOUND, OB_WHERE);
  for (std::size_t i = 1; i < wideArgs.size(); ++i) start.arguments.push_back(Utf8(wideArgs[i]));
  // The block is a run of null-terminated strings ended by an empty one. A null pointer leaves the
  // setting unset, while an empty block sets an environment without entries.
  if (environment) {
    start.environment.emplace();
    for (const wchar_t* p = environment; *p; p += std::wcslen(p) + 1) start.environment->push_back(Utf8(p));
  }
  start.workingFolder = Utf8(workingFolder);
  start.output = platform::ProcessOutput::kCapture;

  // Logged before the start, so the command is in the log even if starting it fails.
  if (logCommand) ob_log::Info(Utf8(commandLine));
  platform::CProcess child;
  if (const DWORD error = child.Start(start)) ThrowCode(error, OB_WHERE);

  using Clock = std::chrono::steady_clock;
  // INFINITE is 0xFFFFFFFF and would count as about 49 days if added as milliseconds, so the
  // largest time point stands for no limit.
  const Clock::time_point deadline =
      timeoutMs == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Each piece of the output between line breaks is logged as it comes.
  std::ostream stream(output);
  std::string pending;
  char buffer[1024];
  bool inTime = true;
  for (;;) {
    std::optional<std::size_t> got;
    try {
      got = child.ReadOutput(buffer, sizeof buffer, deadline);
    } catch (const std::system_error& e) {
      ThrowCode(platform::Win32FromErrno(e.code().value()), OB_WHERE);
    }
    // No value means that the deadline passed; a count of zero means that the output was closed.
    if (!got) {
      inTime = false;
      break;
    }
    if (*got == 0) break;
    if (output) stream.write(buffer, static_cast<std::streamsize>(*got));
    pending.append(buffer, *got);
    // Only text up to the last break is logged; the rest waits for more. Reads of "on", "e\ntw"
    // and "o\n" log "one", then "two".
    const std::size_t last = pending.find_last_of("\r\n");
    if (last != std::string::npos) {
      LogPieces(pending.data(), last);
      pending.erase(0, last + 1);
    }
  }
  // Logs a last line that had no break, also after a time-out.
  LogPieces(pending.data(), pending.size());
  // The output is closed; the program itself gets the rest of the time.
  if (inTime) {
    // Rounding up keeps a remaining 0.4 ms from becoming no wait at all, and the maximum turns a
    // deadline already passed into zero.
    const auto left = deadline == Clock::time_point::max()
                          ? platform::CProcess::kForever
                          : std::max(std::chrono::milliseconds(0),
                                     std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    inTime = child.Wait(left);
  }
  // Stays the result after a time-out; being nonzero, it is also logged as a failure below.
  std::uint32_t code = kStillActive;
  if (!inTime) {
    child.Stop();
    ob_log::Info("The command did not end within its time-out and was stopped.");
  } else {
    code = child.ExitCode();
  }
  if (code != 0) {
    ob_log::Info("Failed to execute command line, exit code: 0x" +
                 ob_str::ToNarrow(ob_str::UIntToWStr(code, 16), CP_UTF8));
  }
  return code;
}

std::uint32_t QuietExec(std::wstring& commandLine, const std::wstring& workingFolder, DWORD timeoutMs, bool logCommand,
                        std::streambuf* output, const std::optional<Logon>& logon) {
  return QuietExec(commandLine, workingFolder, timeoutMs, logCommand, output, logon, false, nullptr);
}

}  // namespace quietexec
