// ShellExecuteW / ShellExecuteExW: programs started by their full path, the
// desktop's handler for documents and addresses, and elevation through a helper
// (see shellapi.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/utf8.h"
#include "platform/module/module.h"
#include "platform/process/process-handle.h"
#include "platform/process/process.h"
#include "platform/ui/desktop/shellapi.h"

namespace {

namespace fs = std::filesystem;

// A result that is not a handle, as the shell's calls give it.
HINSTANCE Result(int code) { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code)); }
// Callers test for a result above 32; the exact number carries no more meaning than that.
constexpr int kStarted = 42;
// Used when KELVO_ELEVATION_HELPER is unset or empty.
constexpr const char* kDefaultElevationHelper = "/usr/bin/pkexec";
// The helper's answers when the person dismissed or failed its prompt.
constexpr DWORD kHelperDismissed = 126;
constexpr DWORD kHelperNotAuthorised = 127;

std::string Utf8(std::wstring_view text) {
  return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace);
}

// Sets both reports of a failure, hInstApp for ShellExecuteW's callers and the last error for
// ShellExecuteExW's, and returns FALSE so that a caller can return it directly.
BOOL Fail(SHELLEXECUTEINFOW* info, DWORD error, int code) {
  info->hInstApp = Result(code);
  SetLastError(error);
  return FALSE;
}

// Narrows a Win32 error to the few SE_ERR_ codes; an error without a case of its own becomes
// SE_ERR_NOASSOC. All results stay at or below 32, so none reads as success.
int CodeOfStartError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_BAD_PATHNAME: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    default: return SE_ERR_NOASSOC;
  }
}

// The scheme of an address ("https" of "https://…"), lower case; empty for a
// path. A scheme has two characters at least, so "C:" is no scheme.
std::wstring SchemeOf(const std::wstring& file) {
  auto letter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
  if (file.empty() || !letter(file[0])) return {};
  std::size_t i = 1;
  while (i < file.size() &&
         (letter(file[i]) || (file[i] >= L'0' && file[i] <= L'9') || file[i] == L'+' || file[i] == L'.' ||
          file[i] == L'-'))
    ++i;
  // "C:\x" stops at index 1 and is a path; "mailto:a" stops at the colon at index 6 and has a
  // scheme. "docs/a:b" stops at the slash, so a colon further on doesn't make it an address.
  if (i < 2 || i >= file.size() || file[i] != L':') return {};
  std::wstring scheme = file.substr(0, i);
  // Lowered so that "HTTPS:" matches the names compared in ShellExecuteExW; the address itself is
  // handed on as written.
  for (wchar_t& c : scheme)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return scheme;
}

// Null parameters give no arguments. The text is split while still wide, then converted piece by
// piece.
std::vector<std::string> Arguments(LPCWSTR parameters) {
  std::vector<std::string> out;
  if (parameters)
    for (const std::wstring& a : platform::ui::SplitCommandLine(parameters)) out.push_back(Utf8(a));
  return out;
}

// The handler of documents and addresses, started on its own with the one
// argument.
BOOL OpenWithHandler(SHELLEXECUTEINFOW* info, const std::string& target, const std::string& folder) {
  if (info->lpParameters && *info->lpParameters) return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
  const std::string handler = platform::FindProgramOnPath("xdg-open");
  // The target is one element of an argument list, so spaces, quotes and "$(...)" in it reach the
  // handler as plain characters. A nonzero result means the handler did not start.
  if (handler.empty() || platform::StartDetached(handler, {target}, folder) != 0)
    return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
  info->hInstApp = Result(kStarted);
  return TRUE;
}

// Takes over the started process and settles who owns it: with SEE_MASK_NOCLOSEPROCESS it becomes
// a handle the caller must close, otherwise it is detached and runs on unobserved.
BOOL Finish(SHELLEXECUTEINFOW* info, platform::CProcess&& process) {
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
    info->hProcess = platform::ProcessHandleOf(std::move(process));
    if (!info->hProcess) return Fail(info, GetLastError(), SE_ERR_NOASSOC);
  } else {
    process.Detach();
  }
  info->hInstApp = Result(kStarted);
  return TRUE;
}

BOOL RunProgram(SHELLEXECUTEINFOW* info, const std::string& program, const std::string& folder) {
  platform::CProcess process;
  // Start returns zero on success, so the branch is taken only with a real error code.
  if (DWORD error = process.Start({.program = program, .arguments = Arguments(info->lpParameters),
                                   .workingFolder = folder}))
    return Fail(info, error, CodeOfStartError(error));
  return Finish(info, std::move(process));
}

// Blocks the calling thread until the helper has decided, with no time limit, since a person may
// be answering its prompt.
BOOL RunElevated(SHELLEXECUTEINFOW* info, const std::string& program, const std::string& folder) {
  const char* named = std::getenv("KELVO_ELEVATION_HELPER");
  // An empty variable counts as unset, so helper has at least one character and front() below is
  // valid.
  const std::string helper = named && *named ? named : kDefaultElevationHelper;
  if (helper.front() != '/' || program.find('=') != std::string::npos)
    return Fail(info, ERROR_BAD_PATHNAME, SE_ERR_PNF);
  // The helper clears the environment: env puts back what the program needs.
  std::vector<std::string> arguments{"/usr/bin/env"};
  // An unset variable is left out, while one set to nothing is passed as "NAME=". These must
  // precede the program, because env runs the first word without "=" and leaves the words after it
  // alone.
  for (const char* variable : {"DISPLAY", "XAUTHORITY", "KELVO_MACHINE_ROOT"})
    if (const char* value = std::getenv(variable)) arguments.push_back(std::string(variable) + "=" + value);
  arguments.push_back(program);
  for (std::string& a : Arguments(info->lpParameters)) arguments.push_back(std::move(a));

  platform::CProcess process;
  if (DWORD error = process.Start({.program = helper, .arguments = arguments, .workingFolder = folder}))
    return Fail(info, error, CodeOfStartError(error));
  // The helper decides (the person answers its prompt) and then either replaces
  // itself with the program, keeping its process, or ends.
  const DWORD pid = static_cast<DWORD>(process.Pid());
  // Taken right after the start as the mark to compare with: a different image under the same pid
  // later means the helper has become the program.
  const std::string helperImage = platform::ProgramOfProcess(pid);
  for (;;) {
    // The wait also paces the loop at 20 ms a turn. An end is checked before the image: code 126
    // or 127 means cancelled, while any other code leaves the loop and still counts as started.
    if (process.Wait(std::chrono::milliseconds(20))) {
      const DWORD code = process.ExitCode();
      if (code == kHelperDismissed || code == kHelperNotAuthorised)
        return Fail(info, ERROR_CANCELLED, SE_ERR_ACCESSDENIED);
      break;
    }
    const std::string image = platform::ProgramOfProcess(pid);
    // An empty name means the image could not be read and proves no change. If the first reading
    // was empty, only the end of the process ends the loop.
    if (!image.empty() && !helperImage.empty() && image != helperImage) break;
  }
  return Finish(info, std::move(process));
}

}  // namespace

namespace platform::ui {

// One pass over the text: a "b c" d gives the three arguments a, b c and d. A quote left open runs
// to the end of the text.
std::vector<std::wstring> SplitCommandLine(std::wstring_view s) {
  std::vector<std::wstring> out;
  std::wstring current;
  // inArgument is kept apart from current being empty, so that "" yields an empty argument while a
  // run of blanks yields none.
  bool inArgument = false, quoted = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const wchar_t c = s[i];
    if (!quoted && (c == L' ' || c == L'\t')) {
      if (inArgument) out.push_back(std::exchange(current, {}));
      inArgument = false;
      ++i;
      continue;
    }
    inArgument = true;
    if (c == L'\\') {
      std::size_t end = i;
      while (end < s.size() && s[end] == L'\\') ++end;
      const std::size_t count = end - i;
      // Three backslashes and a quote give one backslash and a literal quote, which is skipped
      // here. Two give one backslash, and i is left on the quote so that the next turn opens or
      // closes a run with it.
      if (end < s.size() && s[end] == L'"') {
        current.append(count / 2, L'\\');
        if (count % 2) {
          current += L'"';
          ++end;
        }
      } else {
        current.append(count, L'\\');
      }
      i = end;
      continue;
    }
    if (c == L'"') {
      // The doubled quote adds one and the run stays open: "a""b" becomes a"b. Outside a run, the
      // first of two quotes merely opens one.
      if (quoted && i + 1 < s.size() && s[i + 1] == L'"') {
        current += L'"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (inArgument) out.push_back(std::move(current));
  return out;
}

}  // namespace platform::ui

// Settles the verb first, then the file, then whether it is an address, and last what the path is
// on disk. Each later step relies on the earlier refusals having returned.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared before the later exits, so a failure or a handler start leaves no stale handle for the
  // caller to close.
  info->hProcess = nullptr;
  const std::wstring verb = info->lpVerb ? info->lpVerb : L"";
  const bool elevate = verb == L"runas";
  if (!verb.empty() && verb != L"open" && !elevate) return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
  if (!info->lpFile || !*info->lpFile) return Fail(info, ERROR_FILE_NOT_FOUND, SE_ERR_FNF);
  const std::wstring file = info->lpFile;
  const std::string folder = info->lpDirectory && *info->lpDirectory ? Utf8(info->lpDirectory) : std::string();

  // Tested before the path is built; otherwise an address would be joined to a folder and looked
  // for on disk.
  const std::wstring scheme = SchemeOf(file);
  if (!scheme.empty()) {
    if (elevate || (scheme != L"http" && scheme != L"https" && scheme != L"mailto"))
      return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
    return OpenWithHandler(info, Utf8(file), folder);
  }

  std::error_code ec;
  fs::path path(Utf8(file));
  if (path.is_relative()) path = (folder.empty() ? fs::current_path(ec) : fs::path(folder)) / path;
  // Tidies "." and ".." by text alone: "/tmp/a/../x" becomes "/tmp/x".
  path = path.lexically_normal();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a file stands where the path needs a folder, so it is reported as a bad
    // path and not as a missing file.
    const DWORD error = errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : platform::Win32FromErrno(errno);
    return Fail(info, error, CodeOfStartError(error));
  }
  // The regular-file test is needed because folders usually carry an execute bit too and would
  // pass access() alone.
  const bool program = S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  if (!program) {
    if (elevate) return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
    return OpenWithHandler(info, path.string(), folder);
  }
  // A program works in the folder given, else in its own.
  const std::string workIn = folder.empty() ? path.parent_path().string() : folder;
  return elevate ? RunElevated(info, path.string(), workIn) : RunProgram(info, path.string(), workIn);
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = hwnd;
  info.lpVerb = operation;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  // The BOOL can be dropped: the size is right, so each way out has set hInstApp. With fMask zero
  // no process handle is made, and there is none to close.
  ShellExecuteExW(&info);
  return info.hInstApp;
}

// Goes by the effective user, so a program running with another account's rights is judged by
// those.
BOOL IsUserAnAdmin() { return platform::IsMachineAccount(static_cast<std::uint32_t>(::geteuid())) ? TRUE : FALSE; }

namespace {

// Programs look these up by name in "shell32.dll", as Windows programs do (a
// program that finds no IsUserAnAdmin takes its user for an administrator).
[[maybe_unused]] const bool g_registered = [] {
  // Runs as the statics are initialised; g_registered exists for this side effect and its value is
  // not read.
  platform::RegisterSystemExport("shell32.dll", "IsUserAnAdmin", reinterpret_cast<FARPROC>(&IsUserAnAdmin));
  platform::RegisterSystemExport("shell32.dll", "ShellExecuteW", reinterpret_cast<FARPROC>(&ShellExecuteW));
  platform::RegisterSystemExport("shell32.dll", "ShellExecuteExW", reinterpret_cast<FARPROC>(&ShellExecuteExW));
  return true;
}();

}  // namespace
