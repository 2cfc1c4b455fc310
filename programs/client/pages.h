// The two pages the main window's toolbar shows over the body: the preferences
// (start at logon, hide on connect) and the about page (product, version, web
// address). Window thread only.
//
// Start at logon is the Run value of the current user, the program's path in
// quotes; as nothing on this system reads a Run value at logon, the same switch
// writes or removes an autostart entry of the desktop ("kelvo-client.desktop"
// in $XDG_CONFIG_HOME/autostart, else ~/.config/autostart) whose Exec line
// quotes the path.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "libui/view.h"

namespace app {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"Orbeline Kelvo Client";
inline constexpr wchar_t kHideOnConnectValue[] = L"ClientHideOnConnect";

// The running program's full path.
std::filesystem::path program_path();
// The desktop's autostart folder for the current user.
std::filesystem::path autostart_folder();
// The autostart entry for a program path: its Exec line quotes the path as the
// desktop entry format quotes arguments.
std::string autostart_entry(const std::filesystem::path& program);

class preferences {
 public:
  preferences();
  std::shared_ptr<ui::view> view() const { return m_view; }
  bool auto_start() const;
  void set_auto_start(bool on);
  bool hide_on_connect() const;
  void set_hide_on_connect(bool on);

 private:
  std::shared_ptr<ui::view> m_view;
};

// Whether an address may be handed to the desktop to open: http and https only.
bool web_link_allowed(const std::string& address);
// The file version of a program as "major.minor.build.revision"; empty without one.
std::string file_version(const std::filesystem::path& file);

class about {
 public:
  // `open`: hands an allowed address to the desktop (ShellExecuteW by default).
  explicit about(std::function<void(const std::string&)> open = {});
  std::shared_ptr<ui::view> view() const { return m_view; }

 private:
  std::shared_ptr<ui::view> m_view;
  std::function<void(const std::string&)> m_open;
};

}  // namespace app
