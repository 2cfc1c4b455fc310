/*
 * Builds the client's window through the UI manager, keeps the views it finds there, and routes
 * toolbar clicks, shortcuts and window commands to its own methods. A page goes either into the
 * body, replacing what was there, or into the overlay, which disables the body until its last page
 * is closed. The back actions are a stack beside this: the arrow in the header runs the top one,
 * and the header's state says whether the arrow shows. If the window cannot be created, m_window
 * stays empty and the methods that need it do nothing.
 */
#include "client/window-main.h"

#include "client/system-tray.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "libui/manager.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/menus.h"

namespace app {

namespace {

void log_failure(const char* where, const std::exception& e) {
  ob_log::ErrorFormat("Exception in: %1% [Code: %2$#x, Description: %3%]", where, ob::GetExceptionCode(e),
                      ob::GetExceptionText(e));
}

}  // namespace

window_main::window_main(system_tray& tray, hooks h) : m_tray(tray), m_hooks(std::move(h)) {
  // Filled in here because on_command calls shift_down without testing it. GetKeyState sets the
  // high bit, 0x8000, while the key is down; the low bit is only its toggle state.
  if (!m_hooks.shift_down) m_hooks.shift_down = [] { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; };
  try {
    auto& m = ui::manager::instance();
    m_window = std::dynamic_pointer_cast<ui::window>(m.create("window_main"));
    if (!m_window) return;
    if (HMENU menu = GetSystemMenu(m_window->hwnd(), FALSE)) {
      EnableMenuItem(menu, SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED);
      EnableMenuItem(menu, SC_SIZE, MF_BYCOMMAND | MF_GRAYED);
      DrawMenuBar(m_window->hwnd());
    }
    m_body = m_window->child("body", false);
    m_overlay = m_window->child("overlay", false);
    m_header = m_window->child("header", false);
    if (m_header) m_arrow = m_header->child("arrow", true);
    m_about = m_window->find("/header/toolbar/about");
    m_preferences = m_window->find("/header/toolbar/preferences");
    m_servers = m_window->find("/header/toolbar/servers");
    if (m_servers) m_servers->set_state("selected");
    for (const auto& v : {m_about, m_preferences, m_servers, m_arrow})
      if (v) v->set_mouse_handler([this](ui::mouse::event_t& e) { return on_toolbar_click(e); });
    m.set_message_handler(WM_COMMAND, [this](WPARAM w, LPARAM l) { return on_command(w, l); });
    m.set_message_handler(WM_SYSCOMMAND, [this](WPARAM w, LPARAM l) { return on_command(w, l); });
    m_window->set_shortcut_handler([this](ui::keyboard::event_t& e) { return process_shortcut(e); });
    if (m_overlay) m_overlay->set_visible(false);
  } catch (const std::exception& e) {
    log_failure("window_main::window_main", e);
  }
}

// The manager is shared and can outlive this object, so its two message handlers are replaced by
// ones that do nothing; the old ones would call into a destroyed window_main.
window_main::~window_main() {
  auto& m = ui::manager::instance();
  m.set_message_handler(WM_COMMAND, [](WPARAM, LPARAM) -> LRESULT { return 0; });
  m.set_message_handler(WM_SYSCOMMAND, [](WPARAM, LPARAM) -> LRESULT { return 0; });
  if (m_body) m_body->remove_all_children();
  m_back.clear();
}

HWND window_main::hwnd() const { return m_window ? m_window->hwnd() : nullptr; }

void window_main::show() {
  if (!m_window) return;
  m_tray.init(m_window->hwnd(), ui::manager::instance().load_wstring("BALLOON_TITLE"));
  m_tray.show_window();
  m_window->set_visible(true);
  SetWindowPos(m_window->hwnd(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
  SetForegroundWindow(m_window->hwnd());
}

void window_main::show_page(std::shared_ptr<ui::view> page) {
  try {
    if (!m_window || !m_body || !page) return;
    m_body->remove_all_children();
    m_body->add_child(page);
    m_window->request_layout({});
  } catch (const std::exception& e) {
    log_failure("window_main::show_page", e);
  }
}

void window_main::show_modal(std::shared_ptr<ui::view> page) {
  try {
    if (!m_window || !m_overlay || !page) return;
    // The disabled body also switches off the Enter shortcut, since process_shortcut tests
    // m_body->enabled().
    if (m_body) m_body->set_enabled(false);
    m_overlay->add_child(page);
    m_overlay->set_visible(true);
    page->bring_to_front();
    m_window->request_layout({});
  } catch (const std::exception& e) {
    log_failure("window_main::show_modal", e);
  }
}

void window_main::close_modal(std::shared_ptr<ui::view> page) {
  try {
    if (!m_overlay) return;
    // A page that is null or not in the overlay is skipped, so the toolbar can close pages that
    // were never opened. The body comes back only when the overlay is empty: with two pages open,
    // closing one leaves it disabled.
    if (page && page->parent() == m_overlay) m_overlay->remove_child(page);
    if (m_overlay->children().empty()) {
      m_overlay->set_visible(false);
      if (m_body) m_body->set_enabled(true);
    }
  } catch (const std::exception& e) {
    log_failure("window_main::close_modal", e);
  }
}

void window_main::set_header_state(const char* state) {
  if (m_header) m_header->set_state(state);
}

void window_main::push_modal(std::function<void()> back) {
  set_header_state("back-show");
  m_back.push_back(std::move(back));
}

// An empty stack is allowed and just hides the arrow.
void window_main::pop_modal() {
  if (!m_back.empty()) m_back.pop_back();
  set_header_state(m_back.empty() ? "back-hide" : "back-show");
}

bool window_main::on_toolbar_click(ui::mouse::event_t& e) {
  if (e.type != ui::mouse::event_t::click || !(e.buttons & ui::mouse::event_t::left) || !e.view) return true;
  const std::string name = e.view->name();
  const auto set = [](const std::shared_ptr<ui::view>& v, const char* state) {
    if (v) v->set_state(state);
  };
  // The pages are asked for on each click; a missing hook or page gives null, which show_modal and
  // close_modal accept.
  const auto about = m_hooks.about_page ? m_hooks.about_page() : nullptr;
  const auto preferences = m_hooks.preferences_page ? m_hooks.preferences_page() : nullptr;
  if (name == "about") {
    set(m_servers, "default");
    set(m_preferences, "default");
    set(m_about, "selected");
    set_header_state("back-hide");
    close_modal(preferences);
    show_modal(about);
  } else if (name == "preferences") {
    set(m_about, "default");
    set(m_servers, "default");
    set(m_preferences, "selected");
    set_header_state("back-hide");
    close_modal(about);
    show_modal(preferences);
  } else if (name == "servers") {
    set(m_about, "default");
    set(m_servers, "selected");
    set(m_preferences, "default");
    // About and preferences hide the arrow but leave m_back alone, so the return to the servers
    // page shows it again if actions are still waiting.
    set_header_state(m_back.empty() ? "back-hide" : "back-show");
    close_modal(about);
    close_modal(preferences);
  } else if (name == "arrow") {
    if (m_header && m_header->state() == "back-show" && !m_back.empty()) {
      // The action may push or pop itself: a copy runs.
      const auto action = m_back.back();
      if (action) action();
      pop_modal();
    }
  }
  return true;
}

void window_main::click(const std::shared_ptr<ui::view>& target) {
  ui::mouse::event_t click;
  click.type = ui::mouse::event_t::click;
  click.buttons = ui::mouse::event_t::left;
  ui::manager::instance().set_focus(target);
  target->raise_mouse_event(click);
}

// Returns false once a button has been clicked for the key and true otherwise. The connect button
// is looked for before pswd_apply, and the first one found gets the click.
bool window_main::process_shortcut(ui::keyboard::event_t& e) {
  try {
    if (!m_window || !m_body || e.type != ui::keyboard::event_t::key_down || e.key != VK_RETURN ||
        (e.modifiers & 0x7) != 0 || !m_body->enabled())
      return true;
    for (const char* path : {"/body/session/toolbar/connect", "/body/session/toolbar/pswd_apply"}) {
      if (const auto button = m_window->find(path)) {
        click(button);
        return false;
      }
    }
  } catch (const std::exception& ex) {
    log_failure("window_main::process_shortcut", ex);
  }
  return true;
}

LRESULT window_main::on_command(WPARAM wParam, LPARAM) {
  if (!m_window) return 0;
  const HWND hwnd = m_window->hwnd();
  if (wParam == kCommandRestore) {
    EnableWindow(hwnd, TRUE);
    m_tray.show_window();
  } else if (wParam == kCommandExit) {
    if (m_hooks.quit) m_hooks.quit();
  } else if (wParam == kCommandOpen) {
    m_tray.show_window();
  } else if ((wParam & 0xFFF0) == SC_CLOSE && (wParam >> 16) == 0) {
    // SC_CLOSE is matched without its low four bits, which Windows uses itself. The mask also
    // drops everything above 16 bits, hence the separate test: 0xF060 and 0xF063 get here, 0x1F060
    // does not.
    if (m_hooks.shift_down())
      m_hooks.quit ? m_hooks.quit() : PostQuitMessage(0);
    else
      m_tray.hide_window();
    // Handled here: the default handling would close the window.
    return 1;
  }
  return 0;
}

}  // namespace app
