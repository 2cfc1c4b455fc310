// What a session needs of the client's windows and of its application shell,
// and nothing more. The widget framework's views (ui::view) and the client shell
// implement these; a session works without any view at all.
//
// Threads: every iview call and every task posted with post_task runs on the
// window thread; a session never touches a view from another thread. The shell's
// other calls may come from any thread (the session's workers and the login's
// callbacks included) and must not block on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

class CSecurityPrincipal;

namespace ctrl {

// One view of a view tree (a page or a list entry, or one of their children).
class iview {
 public:
  virtual ~iview() = default;
  // The descendant at a slash-separated path ("/parameters/user/value"); null
  // when absent.
  virtual std::shared_ptr<iview> find(const std::string& path) = 0;
  // The first descendant of that name, depth first in child order; null when
  // there is none.
  virtual std::shared_ptr<iview> child(const std::string& name) = 0;
  // Switches to a named state of the layout (nothing when already in it).
  virtual void set_state(const std::string& name) = 0;
  // Adds a named state's properties without making it current; an undeclared
  // name changes nothing.
  virtual void apply_state(const std::string& name) = 0;
  virtual std::string state() const = 0;
  // The view's UTF-8 text (a text view's string).
  virtual void set_string(const std::string& text) = 0;
  virtual std::string get_string() const = 0;
  virtual void set_visible(bool visible) = 0;
  // Whether the view itself is shown (its own flag, as its layout's state or
  // set_visible left it; its parents are not asked).
  virtual bool visible() const = 0;
  // A combo asks its item provider again for the count and every item.
  virtual void reload_items() = 0;
  // A password control: the secret prefix of its layout followed by "-saved"
  // (also clearing any typed text) or "-needed".
  virtual void set_saved(bool saved) = 0;
  // The click handler of a button (a click of the first mouse button).
  virtual void set_click_handler(std::function<void()> handler) = 0;
};

// The tray notification's kinds.
enum class notification_kind { normal = 0, warning = 1, error = 2 };

// The client shell, as a session uses it.
class ishell {
 public:
  virtual ~ishell() = default;
  // ui::manager::post_task: queued for the window thread, run in posting order.
  virtual void post_task(std::function<void()> task) = 0;
  // ui::manager::create: the view tree of a layout ("session", "status"); null
  // when the shell shows no windows.
  virtual std::shared_ptr<iview> create(const std::string& layout) = 0;
  // ui::manager::string: the UTF-8 text of a text id in the current language.
  virtual std::string string(const std::string& id) = 0;

  // The registration key of the registered server of that name (compared
  // without regard to case); empty when there is none.
  virtual std::string lookup_server_by_name(const std::string& server) = 0;
  // Registers a server: 0 when it was registered, an error code otherwise; an
  // invalid future when nothing was started (an empty name).
  virtual std::future<int> add_server(const std::string& server) = 0;
  // The text of the last failed addition or removal.
  virtual std::string last_error_text() = 0;

  // The main window's modal stack: a close action runs when the user leaves the
  // modal layer.
  virtual void push_modal(std::function<void()> close) = 0;
  virtual void pop_modal() = 0;
  // The tray icon follows the states of all sessions (tray_icon_for).
  virtual void update_tray_icon() = 0;
  virtual void show_notification(const std::string& details, const std::string& title, notification_kind kind) = 0;
  // The preference "ClientHideOnConnect".
  virtual bool hide_on_connect() = 0;
  // Hides and disables the main window.
  virtual void hide_main_window() = 0;
  // The principals offered for a login (the principal list).
  virtual std::vector<std::shared_ptr<CSecurityPrincipal>> principals() = 0;
};

// The icon resource of the tray for the states of all sessions: 5014 while one
// is connected or changing its password, 5015 otherwise.
inline int tray_icon_for(const std::vector<std::int32_t>& states) {
  for (const auto state : states)
    if (state == 2 || state == 4 || state == 5) return 5014;
  return 5015;
}

}  // namespace ctrl
