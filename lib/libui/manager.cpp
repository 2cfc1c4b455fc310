#include "libui/manager.h"

#include <algorithm>
#include <cctype>

#include "libui/image.h"
#include "libui/scroll.h"
#include "libui/table.h"
#include "libui/text.h"
#include "libui/utf.h"
#include "libui/window.h"
#include "platform/base/system.h"
#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/ui/dialog/dialogs.h"

namespace ui {

namespace {

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void show_error(const std::string& text) { MessageBoxA(nullptr, text.c_str(), "ui::manager", MB_OK); }

// Pops a name off the include chain when the scope ends.
class chain_entry {
 public:
  chain_entry(std::vector<std::string>& chain, std::string name) : m_chain(chain), m_pushed(!name.empty()) {
    if (m_pushed) m_chain.push_back(std::move(name));
  }
  ~chain_entry() {
    if (m_pushed) m_chain.pop_back();
  }
  chain_entry(const chain_entry&) = delete;
  chain_entry& operator=(const chain_entry&) = delete;

 private:
  std::vector<std::string>& m_chain;
  bool m_pushed;
};

}  // namespace

manager& manager::instance() {
  static manager m;
  return m;
}

manager::manager() {
  m_ui_thread = GetCurrentThreadId();
  // The UI thread's queue exists from here on, so that tasks posted before its
  // first loop still wake it.
  MSG none;
  PeekMessageW(&none, nullptr, 0, 0, PM_NOREMOVE);
  m_modules.insert(GetModuleHandleW(nullptr));
  HINSTANCE self = GetModuleHandleW(nullptr);
  const std::pair<const wchar_t*, UINT> classes[] = {{L"LIBUI_WINDOW_CLASS", 0},
                                                     {L"LIBUI_CHILD_CLASS", CS_DROPSHADOW}};
  for (const auto& [name, style] : classes) {
    WNDCLASSW existing{};
    if (GetClassInfoW(self, name, &existing)) continue;
    WNDCLASSW wc{};
    wc.style = style;
    wc.lpfnWndProc = &manager::window_proc;
    wc.hInstance = self;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    RegisterClassW(&wc);
  }
  register_type<view>();
  register_type<image>();
  register_type<window>();
  register_type<text>();
  register_type<scroll_view>();
  register_type<group>();
  register_type<table>();
  set_name_lookups({[this](const std::string& n) { return color(n); }, [this](const std::string& n) { return font(n); }});
}

// ---- documents ----

void manager::load_module(const std::string& file_name) {
  // Read as data: a resource module carries no code of ours, and loading it as
  // data runs none that may have been put in its place.
  // By bare name only: a module comes from the program's folder.
  if (file_name.find_first_of("/\\") != std::string::npos) return;
  // A module loaded again is the same module (one handle, as a loader gives).
  std::string key = file_name;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  if (m_module_names.count(key)) return;
  const auto wide = to_wide(file_name);
  if (!wide) return;
  if (HMODULE m = LoadLibraryExW(wide->c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    m_modules.insert(m);
    m_module_names.insert(key);
  }
}

void manager::load_fonts(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    for (HMODULE m : m_modules) {
      HRSRC found = FindResourceA(m, name.c_str(), "FONTS");
      if (!found) continue;
      HGLOBAL loaded = LoadResource(m, found);
      const DWORD size = SizeofResource(m, found);
      void* data = loaded ? LockResource(loaded) : nullptr;
      if (!loaded || size == 0 || !data) continue;
      DWORD count = 0;
      AddFontMemResourceEx(data, size, nullptr, &count);
      break;
    }
  }
}

void manager::load_document(json::object& out, const std::string& name) {
  if (name.empty()) return;
  for (HMODULE m : m_modules) {
    HRSRC found = FindResourceA(m, name.c_str(), "JSON");
    if (!found) continue;
    HGLOBAL loaded = LoadResource(m, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) {
      show_error("Resource not found: '" + name + "'");
      return;
    }
    const std::string_view text(static_cast<const char*>(data), SizeofResource(m, found));
    std::string error;
    auto value = parse_json(text, &error);
    if (!value) {
      show_error("Parse error: " + error + " in '" + name + "'");
      return;
    }
    if (value->is_object()) out = std::move(value->get_object());
    return;
  }
}

void manager::resolve_include(json::object& object) {
  const auto* include = string_member(object, "include");
  if (!include) return;
  const std::string name(*include);
  const bool repeat = std::any_of(m_including.begin(), m_including.end(),
                                  [&](const std::string& n) { return same_name(n, name); });
  json::object base;
  if (repeat) {
    // The document would include itself without end: refuse the repeat and keep
    // the object as it is, as for a missing document.
    std::string chain;
    for (const auto& n : m_including) chain += n + " -> ";
    show_error("Parse error: the document includes itself (" + chain + name + ") in '" + name + "'");
  } else {
    chain_entry entry(m_including, name);
    load_document(base, name);
    resolve_include(base);
  }
  erase(object, "include");
  merge(base, object);
  object = std::move(base);
}

void manager::set_language(const std::string& language) {
  if (language.empty()) return;
  if (language != m_language) {
    m_language = language;
    if (m_strings.empty()) {
      load_document(m_strings, "strings");
      resolve_include(m_strings);
    }
    if (!m_strings.empty()) {
      const auto windows = m_windows;
      for (const auto& w : windows)
        if (auto live = w.lock()) refresh_texts(*live);
    }
  }
  load_document(m_fonts, "fonts");
  resolve_include(m_fonts);
  load_document(m_colors, "colors");
  resolve_include(m_colors);
}

void manager::refresh_texts(view& v) {
  v.refresh_texts();
  const auto kids = v.children();
  for (const auto& c : kids) refresh_texts(*c);
}

std::string manager::string(const std::string& id) const {
  const json::value* entry = member(m_strings, id);
  if (!entry || !entry->is_object()) return {};
  // A text the table lacks in the current language is the Russian one, the
  // tables' default.
  const auto* text = string_member(entry->get_object(), m_language);
  if (!text) text = string_member(entry->get_object(), "ru");
  return text ? std::string(*text) : std::string();
}

std::wstring manager::load_wstring(const std::string& id) const {
  const auto wide = to_wide(string(id));
  return wide ? *wide : std::wstring(L"<Error converting string>");
}

// A table entry may name another entry; a chain of names that comes back to
// itself would never end, so a chain longer than any table needs gives the
// default.
constexpr int kMaxNameChain = 16;

color_t manager::color(const std::string& name) const {
  const json::value* v = member(m_colors, name);
  if (!v || m_name_depth >= kMaxNameChain) return {};
  ++m_name_depth;
  const color_t c = parse_color(*v);
  --m_name_depth;
  return c;
}

font_t manager::font(const std::string& name) const {
  const json::value* v = member(m_fonts, name);
  font_t f;
  if (!v || m_name_depth >= kMaxNameChain) return f;
  ++m_name_depth;
  update_font(f, *v);
  --m_name_depth;
  return f;
}

// ---- views ----

std::shared_ptr<view> manager::create(const std::string& name, std::shared_ptr<view> parent) {
  json::object object;
  load_document(object, name);
  chain_entry entry(m_including, name);
  return create_from(name, object, parent);
}

std::shared_ptr<view> manager::create_from(const std::string& id, const json::object& layout,
                                           std::shared_ptr<view> parent) {
  json::object object = layout;
  std::string included;
  if (const auto* inc = string_member(object, "include")) included = std::string(*inc);
  resolve_include(object);
  const json::value* type = member(object, "type");
  if (!type) return {};
  // A type that is not a string is the caller's fault in the document: the
  // library's type error reaches the caller.
  const std::string type_name(type->as_string());
  auto v = create_view(type_name, id, parent);
  if (!v) return {};
  erase(object, "type");
  // The included document stays on the chain while its children are made, so
  // a child that includes it again is refused instead of recursing.
  chain_entry entry(m_including, included);
  v->load(object);
  return v;
}

std::shared_ptr<view> manager::create_view(const std::string& type, const std::string& id,
                                           std::shared_ptr<view> parent) {
  const auto it = m_factories.find(type);
  if (it == m_factories.end()) return {};
  auto v = it->second(parent);
  if (!v) return {};
  if (type == "window") add_window(v);
  v->set_name(id);
  if (parent) parent->add_child(v);
  return v;
}

void manager::add_window(std::shared_ptr<view> v) {
  if (auto w = std::dynamic_pointer_cast<window>(v)) m_windows.push_back(w);
}

std::shared_ptr<window> manager::find_window(HWND hwnd) {
  for (auto it = m_windows.begin(); it != m_windows.end();) {
    auto w = it->lock();
    if (!w) {
      it = m_windows.erase(it);
      continue;
    }
    if (w->hwnd() == hwnd) return w;
    ++it;
  }
  return {};
}

void manager::set_focus(std::shared_ptr<view> v) {
  auto old = focused();
  if (old == v) return;
  m_focus.reset();
  bool allowed = true;
  if (old) {
    const rect_t at = v ? v->window_rect() : rect_t{};
    mouse::event_t leave;
    leave.type = mouse::event_t::leave;
    leave.point = {at.x, at.y};
    old->raise_mouse_event(leave);
    view::event_t lost;
    lost.type = view::event_t::lost_focus;
    lost.other = v;
    allowed = old->raise_view_event(lost);
  }
  if (!v || !allowed) return;
  m_focus = v;
  if (auto p = v->parent()) p->scroll_into_view(v);
  const rect_t at = v->window_rect();
  mouse::event_t hover;
  hover.type = mouse::event_t::hover;
  hover.point = {at.x, at.y};
  v->raise_mouse_event(hover);
  view::event_t got;
  got.type = view::event_t::got_focus;
  got.other = old;
  v->raise_view_event(got);
  HWND target = nullptr;
  if (v->system_focus_target(&target)) {
    if (target) SetFocus(target);
  } else if (auto w = v->window()) {
    SetFocus(w->hwnd());
  }
}

// ---- tasks and the modal loop ----

void manager::post_task(std::function<void()> task) {
  std::lock_guard<std::recursive_mutex> lock(m_task_lock);
  m_tasks.push_back(std::move(task));
  PostThreadMessageW(m_ui_thread, WM_NULL, 0, 0);
}

void manager::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::recursive_mutex> lock(m_task_lock);
      if (m_tasks.empty()) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    try {
      task();
    } catch (...) {
      log_dropped_exception("a task", std::current_exception());
    }
  }
}

int manager::run_modal(std::shared_ptr<window> w) {
  m_modal_windows.push_back(w ? w->hwnd() : nullptr);
  HWND owner = nullptr;
  if (w) {
    w->set_main(true);
    w->set_visible(true);
    set_focus(w);
    owner = w->parent_hwnd();
    if (owner) EnableWindow(owner, FALSE);
  }
  MSG msg{};
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) continue;
    if (got == 0) break;
    TranslateMessage(&msg);
    if (pre_translate(msg)) DispatchMessageW(&msg);
    run_tasks();
  }
  if (owner) {
    EnableWindow(owner, TRUE);
    SetForegroundWindow(owner);
  }
  m_modal_windows.pop_back();
  // One quit message ends one loop. When the window of an outer loop went while
  // this one ran (destroying an owner destroys the dialogs it owns), its quit
  // message was taken here: that loop is told again, or it would wait forever.
  if (!m_modal_windows.empty() && m_modal_windows.back() && !IsWindow(m_modal_windows.back())) PostQuitMessage(0);
  return static_cast<int>(msg.wParam);
}

}  // namespace ui
