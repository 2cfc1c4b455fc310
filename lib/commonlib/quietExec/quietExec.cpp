#include "commonlib/quietExec/quietExec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <ostream>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/program-file.h"
#include "platform/base/unique-fd.h"

namespace quietexec {

namespace {

constexpr std::uint32_t kStillActive = 0x103;
constexpr std::uint32_t kNoExitCode = 0x66;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Utf8(const std::wstring& text) { return ob_str::ToNarrow(text, CP_UTF8); }

[[noreturn]] void ThrowCode(DWORD code, const std::string& where) {
  throw CObError(static_cast<int>(code), where, ob::SystemCategory());
}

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
    while (i < n && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      if (line[i] == L'\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == L'\\') ++slashes, ++i;
        if (i < n && line[i] == L'"') {
          // 2n backslashes and a quote: n backslashes, the quote toggles; 2n+1: n and a literal quote.
          arg.append(slashes / 2, L'\\');
          if (slashes % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(slashes, L'\\');
        }
      } else if (line[i] == L'"') {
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

bool LogOutput(int readFd, std::streambuf* output, std::int64_t deadlineMs) {
  std::ostream stream(output);
  char buffer[1024];
  for (;;) {
    if (deadlineMs != 0) {
      const std::int64_t left = deadlineMs - NowMs();
      if (left <= 0) return false;
      pollfd p{readFd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1000 * 1000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
    }
    const ssize_t got = ::read(readFd, buffer, sizeof buffer - 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) return true;
      ThrowCode(platform::Win32FromErrno(errno), OB_WHERE);
    }
    if (got == 0) return true;
    if (output) stream.write(buffer, got);
    buffer[got] = '\0';
    LogPieces(buffer, static_cast<std::size_t>(got));
  }
}

std::uint32_t QuietExec(std::wstring& commandLine, const std::wstring& workingFolder, DWORD timeoutMs, bool logCommand,
                        std::streambuf* output, const std::optional<Logon>& logon, bool loadProfile,
                        const wchar_t* environment) {
  // Starting a program as another account needs that account's logon, which
  // this system does not do.
  if (logon && !logon->user.empty() && !logon->password.empty()) ThrowCode(ERROR_NOT_SUPPORTED, OB_WHERE);

  const std::vector<std::wstring> wideArgs = SplitCommandLine(commandLine);
  if (wideArgs.empty()) ThrowCode(ERROR_INVALID_PARAMETER, OB_WHERE);
  std::vector<std::string> args;
  for (const auto& a : wideArgs) args.push_back(Utf8(a));
  // A program named with a folder may be given in Windows form.
  if (args[0].find_first_of("/\\") != std::string::npos) args[0] = platform::ProgramFile(args[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  if (environment) {
    for (const wchar_t* p = environment; *p; p += std::wcslen(p) + 1) env.push_back(Utf8(p));
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string folder = Utf8(workingFolder);

  int out[2], in[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0) ThrowCode(platform::Win32FromErrno(errno), OB_WHERE);
  platform::CUniqueFd outRead(out[0]), outWrite(out[1]);
  if (::pipe2(in, O_CLOEXEC) != 0) ThrowCode(platform::Win32FromErrno(errno), OB_WHERE);
  platform::CUniqueFd inRead(in[0]), inWrite(in[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) ThrowCode(platform::Win32FromErrno(errno), OB_WHERE);
  platform::CUniqueFd reportRead(report[0]), reportWrite(report[1]);

  if (logCommand) ob_log::Info(Utf8(commandLine));

  const pid_t pid = ::fork();
  if (pid < 0) ThrowCode(platform::Win32FromErrno(errno), OB_WHERE);
  if (pid == 0) {
    // Its own process group, so that a time-out reaches everything it started.
    ::setpgid(0, 0);
    ::dup2(inRead.Get(), 0);
    ::dup2(outWrite.Get(), 1);
    ::dup2(outWrite.Get(), 2);
    int failure = 0;
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
      failure = -1;
    } else {
      if (environment) {
        ::execvpe(argv[0], argv.data(), envp.data());
      } else {
        ::execvp(argv[0], argv.data());
      }
      failure = errno;
    }
    (void)!::write(reportWrite.Get(), &failure, sizeof failure);
    ::_exit(127);
  }
  reportWrite.Reset();
  int failure = 0;
  const bool failed = ::read(reportRead.Get(), &failure, sizeof failure) == static_cast<ssize_t>(sizeof failure);
  inRead.Reset();
  outWrite.Reset();
  if (failed) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ThrowCode(failure == -1 ? ERROR_DIRECTORY : platform::Win32FromErrno(failure), OB_WHERE);
  }
  (void)loadProfile;

  const std::int64_t deadline = timeoutMs == INFINITE ? 0 : NowMs() + static_cast<std::int64_t>(timeoutMs) + 1;
  bool inTime = LogOutput(outRead.Get(), output, deadline);
  std::uint32_t code = kStillActive;
  int status = 0;
  if (inTime) {
    // The output is closed; the program itself gets the rest of the time.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0 && deadline != 0) {
      platform::CUniqueFd hold(pidfd);
      for (;;) {
        const std::int64_t left = deadline - NowMs();
        pollfd p{pidfd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        inTime = ready > 0;
        break;
      }
    } else if (pidfd >= 0) {
      ::close(pidfd);
    }
  }
  if (!inTime) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ob_log::Info("The command did not end within its time-out and was stopped.");
  } else {
    if (::waitpid(pid, &status, 0) < 0) {
      code = kNoExitCode;
    } else if (WIFEXITED(status)) {
      code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    } else {
      code = 128 + static_cast<std::uint32_t>(WTERMSIG(status));
    }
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
