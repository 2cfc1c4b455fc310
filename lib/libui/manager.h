// ui::manager: the one process-wide object of the widget framework. It finds
// layout documents in the resource modules the program loads, reads them,
// resolves their includes, creates views by type through its factories, keeps
// the strings (all languages), fonts and colours tables and the current
// language, lists the live windows, holds the keyboard focus, routes window
// messages to the views, and runs the UI thread's task queue and modal loop.
//
// Threads: the thread of the first instance() call is the UI thread. Every
// member runs there, except instance() and post_task(), which any thread may
// call. The manager holds views and windows only weakly.
//
// Documents come from resources of type "JSON" (names compared without regard
// to case) in the program's own module and in the modules added by
// load_module, which are read as data from the program's folder and never run.
// A resource that cannot be read or parsed is shown in a message box captioned
// "ui::manager"; a missing one is silent.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libui/json.h"
#include "libui/values.h"
#include "libui/view.h"
#include "platform/base/types.h"

namespace ui {

class window;

class manager {
 public:
  using factory_t = std::function<std::shared_ptr<view>(std::shared_ptr<view>)>;

  static manager& instance();
  manager(const manager&) = delete;
  manager& operator=(const manager&) = delete;

  // ---- documents and tables ----
  // Adds a resource module ("libui-ob-res.dll"); a module that cannot be
  // loaded adds nothing, silently.
  void load_module(const std::string& file_name);
  // Installs the "FONTS" resources of these names for the process. The fonts
  // themselves are put into the modules by the font build step; see fonts.h.
  void load_fonts(const std::vector<std::string>& names);
  void load_document(json::object& out, const std::string& name);
  void resolve_include(json::object& object);
  void set_language(const std::string& language);
  const std::string& language() const { return m_language; }
  // The text of `id` in the current language, else its Russian text, else empty.
  std::string string(const std::string& id) const;
  std::wstring load_wstring(const std::string& id) const;
  color_t color(const std::string& name) const;
  font_t font(const std::string& name) const;
  const std::set<HMODULE>& modules() const { return m_modules; }

  // ---- views ----
  template <typename T>
  void register_type() {
    m_factories[T::static_class_info().name] = [](std::shared_ptr<view> parent) -> std::shared_ptr<view> {
      return std::make_shared<T>(parent);
    };
  }
  void register_factory(const std::string& type, factory_t factory) { m_factories[type] = std::move(factory); }
  std::shared_ptr<view> create(const std::string& name, std::shared_ptr<view> parent = {});
  std::shared_ptr<view> create_from(const std::string& id, const json::object& layout, std::shared_ptr<view> parent);
  std::shared_ptr<view> create_view(const std::string& type, const std::string& id, std::shared_ptr<view> parent);
  void add_window(std::shared_ptr<view> view);
  std::shared_ptr<window> find_window(HWND hwnd);
  std::shared_ptr<view> focused() const { return m_focus.lock(); }
  void set_focus(std::shared_ptr<view> view);
  // A handler for one message after the built-in handling; nullptr removes it.
  void set_message_handler(UINT message, std::function<LRESULT(WPARAM, LPARAM)> handler) {
    if (handler)
      m_message_handlers[message] = std::move(handler);
    else
      m_message_handlers.erase(message);
  }

  // ---- window procedure and input ----
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void handle_message(window* w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  void track_mouse(window* w, WPARAM key_state, bool force);
  bool pre_translate(const MSG& msg);

  // ---- tasks and the modal loop ----
  // Any thread. Tasks run on the UI thread in posting order, inside run_modal's
  // loop (or a run_tasks call); one that throws is logged and the next runs.
  void post_task(std::function<void()> task);
  void run_tasks();
  // Shows the window (owner disabled meanwhile) and runs the loop until a quit
  // message: the window's destruction, or PostQuitMessage. Loops nest; an
  // outer loop whose window went while an inner one ran ends as well.
  int run_modal(std::shared_ptr<window> window = {});
  DWORD ui_thread() const { return m_ui_thread; }

 private:
  manager();
  ~manager() = default;

  void refresh_texts(view& v);
  void leave_outside_clip(window* w, const std::shared_ptr<view>& clip_view, mouse::event_t& e);
  mouse::event_t mouse_event(window* w, std::int32_t type, std::uint8_t buttons) const;
  void key_down(window* w, UINT message, WPARAM wParam, LPARAM lParam, bool* stop);
  void key_up(UINT message, WPARAM wParam);
  void read_back(view& v, HWND edit);
  bool typed_without_key(const MSG& msg);
  void button_down(window* w, std::uint8_t buttons);
  void button_up(window* w, std::uint8_t buttons, WPARAM wParam);
  void wheel(window* w, WPARAM wParam);
  void pointer_left(window* w);
  void sized(window* w, WPARAM wParam, LPARAM lParam);
  void sizing(window* w, WPARAM edge, RECT* proposed);
  void moved(window* w);
  void paint_window(window* w, HDC target, const RECT& area);

  DWORD m_ui_thread = 0;
  std::set<HMODULE> m_modules;
  std::set<std::string> m_module_names;  // lower case
  std::map<std::string, factory_t> m_factories;
  std::weak_ptr<view> m_focus;
  std::weak_ptr<view> m_pressed;
  std::string m_language;
  json::object m_strings;
  json::object m_colors;
  json::object m_fonts;
  std::list<std::weak_ptr<window>> m_windows;
  std::recursive_mutex m_task_lock;
  std::deque<std::function<void()>> m_tasks;
  std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> m_message_handlers;
  // The documents whose includes are being resolved, outermost first: a name
  // that comes again would include itself without end.
  std::vector<std::string> m_including;
  // The windows of the running modal loops, outermost first (null: a loop
  // without a window).
  std::vector<HWND> m_modal_windows;
  // How deep colour and font names are resolving through each other.
  mutable int m_name_depth = 0;
};

}  // namespace ui
