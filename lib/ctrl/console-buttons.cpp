/*
 * Decides which management programs the page offers and starts the chosen one. The installation
 * folder from the registry and the service's flags feed the check for each button; the same folder
 * and the registration key then make up the command line to launch.
 */
#include "ctrl/console-buttons.h"

#include "authsvc-client/authsvc-clients.h"
#include "commonlib/registry.h"
#include "platform/process/process.h"
#include "platform/resource/version.h"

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
  // One common bit is enough: rights of 0xFFFFFFFF accept any non-zero flags, while 0x1 refuses
  // flags of 2.
  if ((static_cast<std::uint32_t>(flags) & button.rights) == 0) return false;
  if (installDir.empty()) return false;
  const std::wstring program = (installDir / button.executable).wstring();
  DWORD handle = 0;
  // A size of 0 covers both a missing program and one without version information.
  return GetFileVersionInfoSizeW(program.c_str(), &handle) != 0;
}

std::vector<std::string> console_command_line(const console_button& button, const std::filesystem::path& installDir,
                                              const std::string& key) {
  return {(installDir / button.executable).string(), "-i", key};
}

void launch_console(const std::vector<std::string>& commandLine) {
  if (commandLine.empty()) return;
  // Started on its own: the client never waits for it, and it is reaped when it ends.
  platform::StartDetached(commandLine.front(), {commandLine.begin() + 1, commandLine.end()});
}

}  // namespace ctrl
