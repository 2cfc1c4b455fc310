#include "client/system-tray.h"

#include <algorithm>
#include <string>
#include <vector>

#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "libui/manager.h"
#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/ui/desktop/multimon.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/user/parameters.h"

namespace app {

namespace {

constexpr wchar_t kHiddenClass[] = L"TrayIconClass";
system_tray* g_tray = nullptr;  // the one tray of the process, for the hidden window

}  // namespace

screen_rect tray_area_rect(const std::optional<screen_rect>& taskbar, const screen_rect& workArea) {
  if (taskbar) {
    // A taskbar of this desktop: its right (or bottom) end, where the clock is.
    const auto [l, t, r, b] = *taskbar;
    if (b - t > r - l) return {l, b - 100, r, b - 16};
    return {r - 100, t, r - 16, b};
  }
  return {workArea.right - 150, workArea.bottom - 30, workArea.right, workArea.bottom};
}

screen_rect work_area() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const POINT origin{0, 0};
  if (!GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info)) {
    RECT r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return {r.left, r.top, r.right, r.bottom};
  }
  return {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

system_tray::system_tray(std::filesystem::path module, tray_icon::shell_call shell)
    : m_module(std::move(module)), m_tray(std::move(shell)) {
  g_tray = this;
}

system_tray::~system_tray() {
  if (m_window) ui::manager::instance().set_message_handler(kTrayCallbackMessage, [](WPARAM, LPARAM) -> LRESULT { return 0; });
  m_tray.Remove();
  if (m_hidden) DestroyWindow(m_hidden);
  if (m_owner) DestroyWindow(m_owner);
  // The resource module loaded as data for the icons and the menu is the tray's.
  if (m_resources) FreeLibrary(m_resources);
  if (g_tray == this) g_tray = nullptr;
}

HICON system_tray::load_icon(int id) const {
  return m_resources ? LoadIconW(m_resources, MAKEINTRESOURCEW(id)) : nullptr;
}

void system_tray::init(HWND window, const std::wstring& tooltip) {
  if (!m_resources && !m_module.empty())
    m_resources = LoadLibraryExW(m_module.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // The icon's messages come to the main window, whose procedure is the
  // framework's: its message map hands them over.
  ui::manager::instance().set_message_handler(kTrayCallbackMessage,
                                              [this](WPARAM w, LPARAM l) { return on_tray_message(w, l); });
  if (!m_taskbarCreated) m_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  if (!m_hidden) {
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &system_tray::hidden_proc;
    wc.lpszClassName = kHiddenClass;
    RegisterClassW(&wc);  // a class registered before is no error
    m_hidden = CreateWindowExW(0, kHiddenClass, L"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  }
  if (m_window == window && !m_tray.removed()) return;  // the icon is there already
  m_window = window;
  m_tray.Init(window, kTrayCallbackMessage, tooltip, load_icon(kDisconnectedIcon), kTrayIconId, false);
  if (const HICON small = load_icon(kConnectedIcon))
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

LRESULT CALLBACK system_tray::hidden_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  system_tray* self = g_tray;
  if (self && hwnd == self->m_hidden) {
    if ((self->m_taskbarCreated && message == self->m_taskbarCreated) ||
        (message == WM_SETTINGCHANGE && wParam == SPI_SETWORKAREA)) {
      self->m_tray.ReAdd();
      return 0;
    }
    if (message == kTrayCallbackMessage) return self->on_tray_message(wParam, lParam);
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HMENU system_tray::load_menu() const {
  if (!m_resources) return nullptr;
  // The module holds the menu in Russian and English: the look-up takes the
  // process's UI language.
  {
    if (HRSRC found = FindResourceW(m_resources, MAKEINTRESOURCEW(kTrayIconId), RT_MENU)) {
      const DWORD size = SizeofResource(m_resources, found);
      const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(m_resources, found)));
      if (bytes && size) {
        // The template parser reads at most 64 KiB: give it a zero-padded copy
        // so a damaged template cannot take it past the resource.
        std::vector<unsigned char> copy(std::max<std::size_t>(size, 0x10000) + 2, 0);
        std::copy(bytes, bytes + size, copy.begin());
        if (HMENU menu = LoadMenuIndirectW(copy.data())) return menu;
      }
    }
  }
  return LoadMenuW(m_resources, MAKEINTRESOURCEW(kTrayIconId));
}

UINT system_tray::default_command() const {
  HMENU menu = load_menu();
  if (!menu) return 0;
  HMENU popup = GetSubMenu(menu, 0);
  const UINT command = popup ? GetMenuItemID(popup, 0) : 0;
  DestroyMenu(menu);
  return command == static_cast<UINT>(-1) ? 0 : command;
}

LRESULT system_tray::on_tray_message(WPARAM wParam, LPARAM lParam) {
  if (wParam != kTrayIconId || !m_window) return 0;
  const UINT event = LOWORD(lParam);
  if (event == WM_RBUTTONUP) {
    HMENU menu = load_menu();
    if (!menu) return 0;
    if (HMENU popup = GetSubMenu(menu, 0)) {
      SetMenuDefaultItem(popup, 0, TRUE);
      POINT at{};
      GetCursorPos(&at);
      SetForegroundWindow(m_window);
      TrackPopupMenu(popup, TPM_LEFTBUTTON, at.x, at.y, 0, m_window, nullptr);
      PostMessageW(m_window, WM_NULL, 0, 0);
    }
    DestroyMenu(menu);
  } else if (event == WM_LBUTTONDBLCLK) {
    SetForegroundWindow(m_window);
    if (const UINT command = default_command()) PostMessageW(m_window, WM_COMMAND, command, 0);
  }
  return 1;
}

void system_tray::set_connected_icon() {
  if (m_tray.data().hWnd) set_session_icon(m_tray, load_icon(kConnectedIcon));
}

void system_tray::set_disconnected_icon() {
  if (m_tray.data().hWnd) set_session_icon(m_tray, load_icon(kDisconnectedIcon));
}

void system_tray::hide_window() {
  if (!m_window) return;
  // The caption moves into the tray's corner (the layer shows the window in its
  // new state at once; the target follows the work area with no taskbar).
  RECT from{};
  GetWindowRect(m_window, &from);
  const HWND bar = FindWindowW(L"Shell_TrayWnd", nullptr);
  RECT barRect{};
  std::optional<screen_rect> taskbar;
  if (bar && GetWindowRect(bar, &barRect)) taskbar = screen_rect{barRect.left, barRect.top, barRect.right, barRect.bottom};
  const screen_rect to = tray_area_rect(taskbar, work_area());
  const RECT target{to.left, to.top, to.right, to.bottom};
  DrawAnimatedRects(m_window, IDANI_CAPTION, &from, &target);
  // A window with a hidden owner has no taskbar button.
  if (!m_owner)
    m_owner = CreateWindowExW(0, L"Static", L"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              nullptr, nullptr, nullptr, nullptr);
  if (m_owner) SetWindowLongPtrW(m_window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_owner));
  ShowWindow(m_window, SW_HIDE);
  EnableWindow(m_window, FALSE);
}

void system_tray::show_window() {
  if (!m_window) return;
  if (m_owner) SetWindowLongPtrW(m_window, GWLP_HWNDPARENT, 0);
  EnableWindow(m_window, TRUE);
  SetWindowPos(m_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ShowWindow(m_window, SW_RESTORE);
  ShowWindow(m_window, SW_SHOW);
  SetActiveWindow(m_window);
  SetForegroundWindow(m_window);
}

}  // namespace app
