// The page's buttons that start the management programs for the session's
// server, each with "-i" and the registration key. A button is shown when the
// service grants the session the rights for it (the flags of its answer about
// the user's terminal session) and its program, with version information, is in
// the installation folder (HKLM "SOFTWARE\Orbeline\Kelvo\" "InstallDir"). The
// programs are named by their full path there, never looked up on a search path.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ctrl {

struct console_button {
  const char* path;        // below the session view
  const char* executable;  // in the installation folder, by its file name there
  std::uint32_t rights;    // bits of which one must be set
};

inline constexpr std::array<console_button, 3> kConsoleButtons = {{
    {"/parameters/start_console_vsphere", "KelvoAdmin", 0x1},
    {"/parameters/start_console_hyperv", "Tessaly", 0x1},
    {"/parameters/start_report_viewer", "KelvoReportViewer", 0xFFFFFFFFu},
}};

// Empty when the value is missing.
std::filesystem::path install_dir();
// The flags the service gives the user's terminal session on the instance; 0
// when it cannot be asked.
std::int32_t session_flags(const std::string& key);
bool console_button_shown(const console_button& button, std::int32_t flags, const std::filesystem::path& installDir);
// The program's full path, "-i", the registration key as stored.
std::vector<std::string> console_command_line(const console_button& button, const std::filesystem::path& installDir,
                                              const std::string& key);

}  // namespace ctrl

namespace ctrl {
// Starts the program detached from the client, which does not wait for it; a
// failure is not reported.
void launch_console(const std::vector<std::string>& commandLine);
}  // namespace ctrl
