// ShellExecuteW "open": the desktop's handler, started as a process of its own.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cwchar>
#include <string>
#include <thread>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/ui/desktop/shellapi.h"

extern char** environ;

namespace {

HINSTANCE Result(int code) { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code)); }

std::string Utf8(const wchar_t* text) {
  std::string out;
  platform::AppendUtf8(text, platform::LoneSurrogate::kReplace, out);
  return out;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT) {
  if (operation && *operation && std::wcscmp(operation, L"open") != 0) {
    SetLastError(ERROR_NO_ASSOCIATION);
    return Result(SE_ERR_NOASSOC);
  }
  if (!file || !*file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return Result(SE_ERR_FNF);
  }
  if (parameters && *parameters) {
    SetLastError(ERROR_NO_ASSOCIATION);
    return Result(SE_ERR_NOASSOC);
  }
  std::string target = Utf8(file);
  // A name that starts with a dash is a file, not an option of the handler's.
  if (target[0] == '-') target = "./" + target;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (directory && *directory) posix_spawn_file_actions_addchdir_np(&actions, Utf8(directory).c_str());
  std::string program = "xdg-open";
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // No desktop handler on this machine.
    SetLastError(ERROR_NO_ASSOCIATION);
    return Result(SE_ERR_NOASSOC);
  }
  // The handler runs on; its end is collected so it leaves no zombie.
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return Result(42);
}
