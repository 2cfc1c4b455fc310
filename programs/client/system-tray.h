// app::system_tray: the client's notification-area icon on a window of its own.
//
// The icon (app::tray_icon) belongs to the main window, which receives its
// callback message and the menu's commands. Beside it the tray keeps a hidden
// window of the class "TrayIconClass" that hears the desktop's broadcasts (a
// restarted taskbar, a changed work area) and adds a pending icon again, and a
// hidden owner that takes the main window off the taskbar while it lives in the
// tray. The icons and the menu come from the client's resource module, loaded as
// data by its absolute path beside the program. Window thread only.
#pragma once

#include <filesystem>
#include <optional>

#include "client/popup-timing.h"
#include "client/tray-icon.h"
#include "platform/ui/user/winuser.h"

namespace app {

inline constexpr UINT kCommandOpen = 5001;
inline constexpr UINT kCommandRestore = 5004;
inline constexpr UINT kCommandExit = 5005;

// The rectangle a window shrinks into when it goes to the tray: beside the
// clock of a taskbar window when there is one, else the bottom right corner of
// the work area (150 by 30).
screen_rect tray_area_rect(const std::optional<screen_rect>& taskbar, const screen_rect& workArea);

// The primary monitor's work area, as GetMonitorInfo reports it.
screen_rect work_area();

class system_tray {
 public:
  // `module`: the resource module's path (empty: no icons, no menu).
  explicit system_tray(std::filesystem::path module, tray_icon::shell_call shell = &::Shell_NotifyIconW);
  ~system_tray();
  system_tray(const system_tray&) = delete;
  system_tray& operator=(const system_tray&) = delete;

  // Creates the icon for the main window (again: the icon stays as it is).
  void init(HWND window, const std::wstring& tooltip);
  // The icon's callback message, as the main window receives it.
  LRESULT on_tray_message(WPARAM wParam, LPARAM lParam);
  void set_connected_icon();
  void set_disconnected_icon();
  // The main window to the tray (hidden, disabled, off the taskbar) and back.
  void hide_window();
  void show_window();

  HWND hidden_window() const { return m_hidden; }
  HMODULE resources() const { return m_resources; }
  // The tray's menu (138) in the windows' language; the caller destroys it.
  HMENU load_menu() const;
  const tray_icon& icon() const { return m_tray; }

 private:
  static LRESULT CALLBACK hidden_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HICON load_icon(int id) const;
  UINT default_command() const;

  std::filesystem::path m_module;
  HMODULE m_resources = nullptr;
  HWND m_window = nullptr;
  HWND m_hidden = nullptr;
  HWND m_owner = nullptr;
  UINT m_taskbarCreated = 0;
  tray_icon m_tray;
};

}  // namespace app
