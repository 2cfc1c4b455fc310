// app::window_main: the client's one top-level window, built from the layout
// "WINDOW_MAIN": a header with the servers, preferences and about buttons and a
// back arrow, a body that shows one page, and an overlay for pages shown over
// the body. It keeps the stack of back actions behind the arrow, turns Enter
// into a click on the session page's main button, hides to the tray on close
// (Shift+close quits) and serves the tray menu's commands. Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "libui/window.h"

namespace app {

class system_tray;

class window_main {
 public:
  struct hooks {
    // The pages the toolbar opens over the body (null: none yet).
    std::function<std::shared_ptr<ui::view>()> about_page;
    std::function<std::shared_ptr<ui::view>()> preferences_page;
    // Ends the program (the window loop's quit).
    std::function<void()> quit;
    // Whether Shift is held (GetKeyState by default).
    std::function<bool()> shift_down;
  };

  window_main(system_tray& tray, hooks h);
  ~window_main();
  window_main(const window_main&) = delete;
  window_main& operator=(const window_main&) = delete;

  // Brings the window up with its tray icon.
  void show();
  HWND hwnd() const;
  void show_page(std::shared_ptr<ui::view> page);
  void show_modal(std::shared_ptr<ui::view> page);
  void close_modal(std::shared_ptr<ui::view> page);
  void push_modal(std::function<void()> back);
  void pop_modal();
  std::size_t back_actions() const { return m_back.size(); }

  bool process_shortcut(ui::keyboard::event_t& e);
  LRESULT on_command(WPARAM wParam, LPARAM lParam);
  bool on_toolbar_click(ui::mouse::event_t& e);

  std::shared_ptr<ui::window> window() const { return m_window; }
  std::shared_ptr<ui::view> body() const { return m_body; }
  std::shared_ptr<ui::view> overlay() const { return m_overlay; }
  std::shared_ptr<ui::view> header() const { return m_header; }

 private:
  void set_header_state(const char* state);
  void click(const std::shared_ptr<ui::view>& target);

  system_tray& m_tray;
  hooks m_hooks;
  std::shared_ptr<ui::window> m_window;
  std::shared_ptr<ui::view> m_body;
  std::shared_ptr<ui::view> m_overlay;
  std::shared_ptr<ui::view> m_about;
  std::shared_ptr<ui::view> m_preferences;
  std::shared_ptr<ui::view> m_servers;
  std::shared_ptr<ui::view> m_header;
  std::shared_ptr<ui::view> m_arrow;
  std::vector<std::function<void()>> m_back;
};

}  // namespace app
