#include "ctrl/console-buttons.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "cmid/local/authsvc-clients.h"
#include "commonlib/registry.h"
#include "platform/resource/version.h"

extern char** environ;

namespace ctrl {

std::filesystem::path install_dir() {
  try {
    std::wstring folder;
    const CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | KEY_WOW64_32KEY, false);
    if (key.GetValue(std::wstring(L"InstallDir"), folder)) return std::filesystem::path(folder);
  } catch (const std::exception&) {
  }
  return {};
}

std::int32_t session_flags(const std::string& key) {
  bool authenticated = false;
  std::int32_t flags = 0;
  cmid_local::GetSession(key, authenticated, flags);
  return flags;
}

bool console_button_shown(const console_button& button, std::int32_t flags, const std::filesystem::path& installDir) {
  if ((static_cast<std::uint32_t>(flags) & button.rights) == 0) return false;
  if (installDir.empty()) return false;
  const std::wstring program = (installDir / button.executable).wstring();
  DWORD handle = 0;
  return GetFileVersionInfoSizeW(program.c_str(), &handle) != 0;
}

std::vector<std::string> console_command_line(const console_button& button, const std::filesystem::path& installDir,
                                              const std::string& key) {
  return {(installDir / button.executable).string(), "-i", key};
}

void launch_console(const std::vector<std::string>& commandLine) {
  if (commandLine.empty()) return;
  std::vector<char*> argv;
  for (const auto& word : commandLine) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int failed = posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return;
  // Reaped when it ends; the client never waits for it otherwise.
  std::thread([child] {
    int status = 0;
    ::waitpid(child, &status, 0);
  }).detach();
}

}  // namespace ctrl
