/*
 * Builds the composite controls from JSON template documents: a load merges the class's template
 * with the caller's object, lets the base class load the result, and then finds children by path
 * to attach handlers. Because the children exist only after the base load, the current state is
 * applied a second time. The combo and the header button own one table each, which moves into a
 * popup window on opening and back on closing. The waiter runs a thread that only posts frames, so
 * its icon is changed by tasks on the UI thread.
 */
#include "libui/controls.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>

#include "platform/ui/desktop/multimon.h"

namespace ui {

namespace {

// ---- the template pattern ----

// Templates that name controls of their own type would load without end.
constexpr int kMaxTemplateDepth = 32;
// Counts the load stages now nested. It is a plain int shared by all controls, so loads must stay
// on one thread.
int g_template_depth = 0;

// Template document of the class, its include, the caller's object over it,
// then the base class's load; then the second pass over the current state.
template <typename BaseLoad>
void load_template(view& v, const json::object& caller, BaseLoad base_load) {
  auto& m = manager::instance();
  json::object merged;
  // The outermost control loads at depth 0 and a control inside its template at depth 1. One that
  // reaches depth 32 skips its document and gets only the caller's object, which ends a template
  // that contains itself.
  if (g_template_depth < kMaxTemplateDepth) {
    ++g_template_depth;
    try {
      // class_info() is virtual, so a class that inherits another's load still gets the document
      // of its own name.
      m.load_document(merged, v.class_info().name);
      m.resolve_include(merged);
    } catch (...) {
      // The count is restored on a throw too; otherwise failed loads would use up the limit for
      // later ones.
      --g_template_depth;
      throw;
    }
    --g_template_depth;
  }
  merge(merged, caller);
  // Raised again for the base load, since that is where children are created and their own loads
  // come back into this function.
  ++g_template_depth;
  try {
    base_load(merged);
  } catch (...) {
    --g_template_depth;
    throw;
  }
  --g_template_depth;
  const auto it = v.states().find(v.state());
  if (it != v.states().end() && it->second.is_object()) {
    // A copy, so that apply keeps a valid object even if the states map changes meanwhile.
    const json::object object = it->second.get_object();
    v.apply(object, false);
  }
}

enum class text_part { string, string_id, hint, hint_id, char_code };

// A key that reads or writes one property of the text child at `path`.
meta_property child_key(std::string key, std::string path, text_part part) {
  // The child is looked up at each access, because the row belongs to the class and serves all its
  // instances. If the child is missing or is not a text, a read gives an empty string and a write
  // is dropped. The character code can only be written and reads back empty.
  return make_property<view, std::string>(
      std::move(key), types::string(),
      [path, part](const view& v) -> std::string {
        auto t = text_child(v, path);
        if (!t) return {};
        switch (part) {
          case text_part::string: return t->string();
          case text_part::string_id: return t->string_id();
          case text_part::hint: return t->hint();
          case text_part::hint_id: return t->hint_id();
          default: return {};
        }
      },
      [path, part](view& v, const std::string& value) {
        auto t = text_child(v, path);
        if (!t) return;
        switch (part) {
          case text_part::string: t->set_string(value); break;
          case text_part::string_id: t->set_string_id(value); break;
          case text_part::hint: t->set_hint(value); break;
          case text_part::hint_id: t->set_hint_id(value); break;
          case text_part::char_code: t->set_char_code(value); break;
        }
      });
}

bool left_click(const mouse::event_t& e) { return e.type == mouse::event_t::click && (e.buttons & mouse::event_t::left); }

// Sends a made-up hover event, so that a control whose drop-down has just closed runs its hover
// handling without a mouse move.
void raise_hover(view& v) {
  mouse::event_t e;
  e.type = mouse::event_t::hover;
  v.raise_mouse_event(e);
}

// The clear button's rule of the text-based controls: shown in "edit" while
// there is text.
void set_clear_visible(view& field, const std::string& state, bool has_text) {
  // With text present, the state "edit" shows the button and "default" hides it. A template
  // without the button is accepted.
  if (auto clear = field.find("/toolbar/clear")) clear->set_visible(state == "edit" && has_text);
}

// A null view is skipped, so templates may leave a button out. The handler returns true for other
// events as well, which lets the view's own reaction follow.
void on_click(const std::shared_ptr<view>& v, std::function<void()> action) {
  if (!v) return;
  v->set_mouse_handler([action = std::move(action)](mouse::event_t& e) {
    if (left_click(e)) action();
    return true;
  });
}

// Keeps only the address of base, which must therefore outlive the result; the callers pass
// function-local statics.
meta_type make_type(const char* name, const meta_type& base, std::vector<meta_property> rows) {
  return meta_type{name, &base, std::move(rows)};
}

}  // namespace

// Null both when nothing is at the path and when the view there is not a text.
std::shared_ptr<text> text_child(const view& v, const std::string& path) {
  return std::dynamic_pointer_cast<text>(v.find(path));
}

// A new control class needs a line here before the manager can know its type.
void register_controls(manager& m) {
  m.register_type<ob_check>();
  m.register_type<ob_page>();
  m.register_type<ob_parameter>();
  m.register_type<ob_toolbar>();
  m.register_type<ob_button>();
  m.register_type<ob_button_link>();
  m.register_type<ob_text>();
  m.register_type<ob_password>();
  m.register_type<ob_combo>();
  m.register_type<ob_waiter>();
  m.register_type<ob_header_button>();
}

// ---- the plain template controls ----

#define UI_CLASS_INFO(cls, ...)                          \
  const meta_type& cls::static_class_info() {            \
    static const meta_type t = make_type(__VA_ARGS__);   \
    return t;                                            \
  }                                                      \
  const meta_type& cls::class_info() const { return static_class_info(); }

// The commas inside the braces split the row list into several macro arguments, and __VA_ARGS__
// puts them together again. Each description is built on first use, after the base's, whose
// static_class_info() is called as an argument.
UI_CLASS_INFO(ob_check, "ob_check", group::static_class_info(),
              {child_key("label", "/label", text_part::string), child_key("label_id", "/label", text_part::string_id)})
UI_CLASS_INFO(ob_page, "ob_page", group::static_class_info(),
              {child_key("title", "/header/title", text_part::string),
               child_key("title_id", "/header/title", text_part::string_id),
               child_key("subtitle", "/header/title/subtitle", text_part::string),
               child_key("subtitle_id", "/header/title/subtitle", text_part::string_id)})
UI_CLASS_INFO(ob_parameter, "ob_parameter", group::static_class_info(),
              {child_key("label", "/label", text_part::string), child_key("label_id", "/label", text_part::string_id),
               child_key("hint", "/value", text_part::hint), child_key("hint_id", "/value", text_part::hint_id),
               child_key("icon", "/value/type-icon", text_part::char_code)})
UI_CLASS_INFO(ob_toolbar, "ob_toolbar", group::static_class_info(), {})
UI_CLASS_INFO(ob_button, "ob_button", group::static_class_info(),
              {child_key("label", "/label", text_part::string), child_key("label_id", "/label", text_part::string_id),
               child_key("icon", "/icon", text_part::char_code)})
UI_CLASS_INFO(ob_button_link, "ob_button_link", ob_button::static_class_info(), {})
UI_CLASS_INFO(ob_text, "ob_text", text::static_class_info(), {})

void ob_check::load(const json::object& o) {
  // The qualified group::load bypasses virtual dispatch; a plain load(m) would come straight back
  // to this method. The other loads rely on the same.
  load_template(*this, o, [this](const json::object& m) { group::load(m); });
}
void ob_page::load(const json::object& o) {
  load_template(*this, o, [this](const json::object& m) { group::load(m); });
}
void ob_parameter::load(const json::object& o) {
  load_template(*this, o, [this](const json::object& m) { group::load(m); });
}
void ob_toolbar::load(const json::object& o) {
  load_template(*this, o, [this](const json::object& m) { group::load(m); });
}
void ob_button::load(const json::object& o) {
  load_template(*this, o, [this](const json::object& m) { group::load(m); });
}

// ---- text field ----

void ob_text::load(const json::object& o) {
  load_template(*this, o, [this](const json::object& m) { view::load(m); });
  // The handler is kept by a child of this field, so a strong pointer would form a cycle and the
  // field would not be freed. shared_from_this also requires that a shared_ptr already owns the
  // field when load is called.
  std::weak_ptr<ob_text> self = std::static_pointer_cast<ob_text>(shared_from_this());
  on_click(find("/toolbar/clear"), [self] {
    if (auto f = self.lock()) {
      f->set_string({});
      manager::instance().set_focus(f);
    }
  });
}

bool ob_text::on_view_event(view::event_t& e) {
  if (e.type == view::event_t::state_changed) set_clear_visible(*this, state(), !secret().empty());
  return text::on_view_event(e);
}

bool ob_text::on_text_event(text::event_t& e) {
  if (state() == "edit") set_clear_visible(*this, state(), !secret().empty());
  // Any text event ends the error display, so the user's first correction removes it.
  if (state() == "error") set_state("default");
  return text::on_text_event(e);
}

// ---- password ----

const meta_type& ob_password::static_class_info() {
  static const meta_type t = make_type(
      "ob_password", text::static_class_info(),
      {make_property<ob_password, std::string>(
          "secret_prefix", types::string(), [](const ob_password& p) { return p.secret_prefix(); },
          [](ob_password& p, const std::string& s) { p.set_secret_prefix(s); })});
  return t;
}
const meta_type& ob_password::class_info() const { return static_class_info(); }

void ob_password::load(const json::object& o) {
  load_template(*this, o, [this](const json::object& m) { view::load(m); });
  // Follows the template load, so a setting from the template cannot override it.
  set_password(true);
  std::weak_ptr<ob_password> self = std::static_pointer_cast<ob_password>(shared_from_this());
  if (auto show = find("/toolbar/show")) {
    // The button stores this handler itself, so a strong pointer to it would keep it alive for
    // good.
    std::weak_ptr<view> button = show;
    show->set_mouse_handler([self, button](mouse::event_t& e) {
      auto f = self.lock();
      auto b = button.lock();
      if (!f || !b || !left_click(e)) return true;
      // The button's own reaction follows: what it shows now is its state
      // from before the click.
      if (b->state() == "checked")
        f->set_password(true);
      else if (b->state() == "default")
        f->set_password(false);
      // The click went to the button, so the focus is handed back to the field and typing can go
      // on.
      manager::instance().set_focus(f);
      return true;
    });
  }
  on_click(find("/toolbar/clear"), [self] {
    if (auto f = self.lock()) {
      f->set_string({});
      manager::instance().set_focus(f);
    }
  });
  // State names are put together from the prefix: with the prefix "pin", the template has to
  // supply "pin-needed" and "pin-saved".
  apply_state(m_secret_prefix + "-needed");
}

void ob_password::set_saved(bool saved) {
  m_saved = saved;
  if (saved) {
    apply_state(m_secret_prefix + "-saved");
    // The stored password stands in: what was typed is wiped, silently.
    clear_text_silently();
  } else {
    apply_state(m_secret_prefix + "-needed");
  }
}

void ob_password::set_secret_prefix(const std::string& prefix) {
  m_secret_prefix = prefix;
  // Repeats the current choice under the new prefix. When a password is saved this also wipes
  // typed text, as any set_saved(true) does.
  set_saved(m_saved);
  request_layout({});
}

// The hint is a sibling: it is looked up under the parent, and without a parent or a "/hint" text
// nothing happens. Passing false clears the warning whatever the state of the key.
void ob_password::hint_line(bool edit) {
  auto p = parent();
  if (!p) return;
  auto hint = text_child(*p, "/hint");
  if (!hint) return;
  const bool caps = edit && GetKeyState(VK_CAPITAL) != 0;
  hint->set_string_id(caps ? "WARNING_CAPS_LOCK" : "");
  if (!caps) hint->set_string({});
  hint->set_text_color(manager::instance().color(caps ? "TEXT_WARNINIG" : "LABEL_DEFAULT"));
}

bool ob_password::on_keyboard(keyboard::event_t& e) {
  // Checked on key-up, when a press of Caps Lock has already switched it, so the hint follows the
  // key while the user is editing.
  if (state() == "edit" && e.type == keyboard::event_t::key_up) hint_line(true);
  return text::on_keyboard(e);
}

bool ob_password::on_view_event(view::event_t& e) {
  if (e.type == view::event_t::state_changed) {
    set_clear_visible(*this, state(), !secret().empty());
    if (state() == "default") {
      // Applied directly and not through set_saved, which would wipe the text when a password is
      // saved.
      apply_state(m_secret_prefix + (m_saved ? "-saved" : "-needed"));
      hint_line(false);
    } else if (state() == "edit") {
      hint_line(true);
    }
  }
  return text::on_view_event(e);
}

bool ob_password::on_text_event(text::event_t& e) {
  if (state() == "edit") set_clear_visible(*this, state(), !secret().empty());
  if (state() == "error") set_state("default");
  return true;
}

// ---- drop-downs ----

namespace {

// The list starts as a hidden child of its owner and is lent to a popup window while open. The
// result is null if the manager's "table" is not a table.
std::shared_ptr<table> make_list(view& owner) {
  auto v = manager::instance().create_view("table", owner.name() + "_table", nullptr);
  auto t = std::dynamic_pointer_cast<table>(v);
  if (!t) return {};
  t->set_visible(false);
  owner.add_child(t);
  return t;
}

// The window of type "child" under the owner's nearest window, holding the list.
std::shared_ptr<window> open_list_window(view& owner, const std::shared_ptr<table>& list,
                                         std::shared_ptr<window>& current, int dy, int extra_width) {
  // A null result means that nothing was opened: there is no window above the owner, no list, or a
  // list without rows. Callers must then leave their state alone.
  auto host = owner.window();
  if (!host || !list || list->item_count() == 0) return {};
  // A window left from an earlier opening goes first, so one owner does not show two.
  if (current) current->remove_from_parent();
  current = std::dynamic_pointer_cast<window>(manager::instance().create_view("window", owner.name() + "_wnd", host));
  if (!current) return {};
  current->set_window_type(window::type_child);
  current->add_child(list);
  list->set_visible(true);
  // Screen coordinates, because the list gets a window of its own.
  const rect_t at = owner.screen_rect();
  // The width follows the parent and the height follows the rows. The height is read back below,
  // so this and reset() must come before set_rect.
  list->set_resize({resize_t::parent, resize_t::content});
  list->reset();
  // For an owner at x 100, y 200, 150 wide and 30 high, the combo passes 29 and 0, which puts the
  // window at y 229 with width 150. The header button passes 30 and 100, giving y 230 and width
  // 250.
  current->set_rect({at.x, at.y + dy, at.width + extra_width, list->rect().height});
  return current;
}

}  // namespace

// ---- combo ----

const meta_type& ob_combo::static_class_info() {
  static const meta_type t = make_type(
      "ob_combo", text::static_class_info(),
      {make_property<ob_combo, json::object>(
          "table", types::object(), [](const ob_combo&) { return json::object(); },
          [](ob_combo& c, const json::object& o) { c.set_table(o); })});
  return t;
}
const meta_type& ob_combo::class_info() const { return static_class_info(); }

// The popup hangs under the host window and not under the combo, so it would stay behind if it
// were not removed here.
ob_combo::~ob_combo() {
  if (m_drop_down_window) m_drop_down_window->remove_from_parent();
}

// The value is the list's layout object ({"default": {...}}) or, as the
// templates write it, the list's keys themselves, which become its "default".
void load_list(table& list, const json::object& value) {
  // A "default" that is not an object counts as an ordinary key, and the whole value is wrapped.
  // For example {"rows": 5} becomes {"default": {"rows": 5}}.
  const json::value* d = member(value, "default");
  if (d && d->is_object()) {
    list.load(value);
    return;
  }
  json::object layout;
  layout["default"] = value;
  list.load(layout);
}

void ob_combo::set_table(const json::object& value) {
  if (m_table_view) load_list(*m_table_view, value);
}

void ob_combo::load(const json::object& o) {
  // Created before the template is loaded, because a "table" key met during that load goes to
  // set_table, which ignores it while there is no list.
  m_table_view = make_list(*this);
  load_template(*this, o, [this](const json::object& m) { view::load(m); });
  std::weak_ptr<ob_combo> self = std::static_pointer_cast<ob_combo>(shared_from_this());
  on_click(find("/toolbar/clear"), [self] {
    if (auto c = self.lock()) {
      c->set_string({});
      manager::instance().set_focus(c);
    }
  });
  on_click(find("/toolbar/down"), [self] {
    auto c = self.lock();
    if (!c) return;
    // The same button opens and closes. Only opening moves the focus to the combo, which needs it
    // to receive the keys for the list.
    if (c->is_open()) {
      c->close_drop_down();
    } else {
      c->open_drop_down();
      manager::instance().set_focus(c);
    }
  });
}

void ob_combo::open_drop_down() {
  // One less than the height, so the window overlaps the combo's last pixel row.
  auto w = open_list_window(*this, m_table_view, m_drop_down_window, rect().height - 1, 0);
  if (!w) return;
  // On opening from "error" the state saved earlier is kept, so closing returns to the state
  // before the error and not to the error itself.
  if (state() != "error") m_saved_state = state();
  set_state("select");
  set_editable(false);
  if (auto down = find("/toolbar/down")) down->set_state("checked");
  // Without AW_HIDE this call shows the window, sliding it downwards in 100 ms, so no
  // set_visible(true) is needed.
  AnimateWindow(w->hwnd(), 100, AW_SLIDE | AW_VER_POSITIVE);
  // The framework's focus stays with the combo, which passes the keys on.
  SetFocus(w->hwnd());
}

void ob_combo::close_drop_down() {
  if (auto down = find("/toolbar/down")) down->set_state("default");
  // The list goes back to the combo before the window is removed, so that it is not taken away
  // with the window and can be opened again.
  if (m_table_view) {
    m_table_view->set_visible(false);
    add_child(m_table_view);
  }
  if (m_drop_down_window) {
    // Hidden first: whoever still holds the window does not keep it on screen.
    auto w = std::move(m_drop_down_window);
    // Emptied before the calls below, so that if hiding the window leads back into this method, it
    // finds no window to remove.
    m_drop_down_window.reset();
    w->set_visible(false);
    w->remove_from_parent();
  }
  set_state(m_saved_state);
  // Opening made the field not editable, so a user who was typing gets the editing back here.
  if (state() == "edit") begin_edit();
  if (manager::instance().focused().get() == this) raise_hover(*this);
}

namespace {

// The keys of a control with a drop-down table: Down opens it, or moves in it
// once open; Up and the control's further keys move in the open table; Escape
// closes it; key-ups go to the open table.
template <typename Control>
void route_drop_down_keys(Control& c, keyboard::event_t& e, std::initializer_list<int> passed) {
  const auto table = c.table_view();
  if (e.type == keyboard::event_t::key_down) {
    if (e.key == VK_DOWN) {
      if (!c.is_open())
        c.open_drop_down();
      else if (table)
        table->raise_keyboard_event(e);
    } else if (e.key == VK_UP || std::find(passed.begin(), passed.end(), e.key) != passed.end()) {
      // A closed drop-down ignores these keys; unlike Down, they do not open it.
      if (c.is_open() && table) table->raise_keyboard_event(e);
    } else if (e.key == VK_ESCAPE) {
      if (c.is_open()) c.close_drop_down();
    }
  } else if (e.type == keyboard::event_t::key_up && c.is_open() && table) {
    table->raise_keyboard_event(e);
  }
}

}  // namespace

bool ob_combo::on_keyboard(keyboard::event_t& e) {
  // Delete is passed to the open list as well. Whatever the list does with a key,
  // text::on_keyboard receives the event afterwards.
  route_drop_down_keys(*this, e, {VK_DELETE});
  return text::on_keyboard(e);
}

bool ob_combo::on_mouse(mouse::event_t& e) {
  if (left_click(e)) {
    // In a read-only combo a click anywhere acts as a click on the down button. The child gets a
    // copy of the event, so its handlers cannot alter the original.
    if (state() == "read-only") {
      if (auto down = find("/toolbar/down")) {
        mouse::event_t click = e;
        down->raise_mouse_event(click);
      }
      return false;
    }
    // While the list is open, a click on the combo picks the list's current row and then closes
    // the list. Without a current row it only closes.
    if (state() == "select") {
      if (m_table_view)
        if (auto row = m_table_view->current()) {
          mouse::event_t click = e;
          row->raise_mouse_event(click);
        }
      close_drop_down();
      return false;
    }
  }
  return text::on_mouse(e);
}

void ob_combo::show_clear_button() { set_clear_visible(*this, state(), !secret().empty()); }

bool ob_combo::on_view_event(view::event_t& e) {
  if (e.type == view::event_t::lost_focus) {
    // Focus that moves to the down button does not close the list. Otherwise the button's click
    // would find the list closed and open it again.
    if (is_open() && (!e.other || e.other != find("/toolbar/down"))) close_drop_down();
  } else if (e.type == view::event_t::got_focus) {
    if (state() == "error") set_state(m_saved_state);
  } else if (e.type == view::event_t::state_changed) {
    // Remembers the state that the error replaced: going from "edit" to "error" saves "edit", and
    // the next focus or text event brings it back.
    if (state() == "error") m_saved_state = e.previous_state;
    show_clear_button();
  }
  return text::on_view_event(e);
}

bool ob_combo::on_text_event(text::event_t&) {
  if (state() == "edit") show_clear_button();
  if (state() == "error") set_state(m_saved_state);
  return true;
}

// ---- waiter ----

const meta_type& ob_waiter::static_class_info() {
  // The label has a row of its own because writing it goes through set_label, which adds dots.
  // Reading returns the text with the dots.
  static const meta_type t = make_type(
      "ob_waiter", group::static_class_info(),
      {make_property<ob_waiter, std::string>(
           "label", types::string(),
           [](const ob_waiter& w) {
             auto l = text_child(w, "/label");
             return l ? l->string() : std::string();
           },
           [](ob_waiter& w, const std::string& s) { w.set_label(s); }),
       child_key("label_id", "/label", text_part::string_id)});
  return t;
}
const meta_type& ob_waiter::class_info() const { return static_class_info(); }

// Needed before the members go: destroying a std::thread that is still joinable ends the program.
ob_waiter::~ob_waiter() { stop_animation(); }

void ob_waiter::load(const json::object& o) {
  load_template(*this, o, [this](const json::object& m) { group::load(m); });
  // Comes after the load, which creates the icon that the animation looks for.
  start_animation();
}

void ob_waiter::set_label(const std::string& label) {
  // "Loading" is shown as "Loading...", so callers pass the text without dots.
  if (auto l = text_child(*this, "/label")) l->set_string(label + "...");
}

void ob_waiter::start_animation() {
  auto icon = text_child(*this, "/icon");
  // Without an icon no thread is started, and a second load keeps the animation that is already
  // running.
  if (!icon || m_animation) return;
  auto a = std::make_unique<animation>();
  // A raw pointer is enough for the thread, because stop_animation joins it before the struct is
  // destroyed.
  animation* shared = a.get();
  std::weak_ptr<text> weak_icon = icon;
  // The first frame at once, on this thread.
  icon->set_string("0");
  a->thread = std::thread([shared, weak_icon] {
    auto& m = manager::instance();
    // Starts at 1, as frame 0 is already on screen.
    int frame = 1;
    std::unique_lock<std::mutex> lock(shared->lock);
    for (;;) {
      // True means that stop was set, even before the wait began; false means that the frame time
      // has passed. The lock is released while waiting, which lets stop_animation set the flag.
      if (shared->wake.wait_for(lock, std::chrono::milliseconds(kFrameMs), [shared] { return shared->stop; })) return;
      // Only asks whether the icon went; the icon is reached on the UI thread.
      if (weak_icon.expired()) return;
      // One frame in the queue at a time: a loop that runs tasks rarely does
      // not collect a backlog.
      if (shared->frame_pending->exchange(true)) continue;
      const std::string text_of_frame(1, static_cast<char>('0' + frame));
      // Frames are the digits "0" to "7": after 7, (7 + 1) % 8 gives 0 again.
      frame = (frame + 1) % 8;
      // Captures its own copies and not the animation's pointer, because the task may run after
      // the waiter has gone.
      m.post_task([weak_icon, pending = shared->frame_pending, text_of_frame] {
        pending->store(false);
        if (auto i = weak_icon.lock()) i->set_string(text_of_frame);
      });
    }
  });
  m_animation = std::move(a);
}

void ob_waiter::stop_animation() {
  if (!m_animation) return;
  {
    // Set under the lock, so the change cannot fall between the thread's check and its wait, where
    // the notification would be lost.
    std::lock_guard<std::mutex> lock(m_animation->lock);
    m_animation->stop = true;
  }
  m_animation->wake.notify_all();
  // Bounded: the thread only waits on the condition and posts tasks.
  if (m_animation->thread.joinable()) m_animation->thread.join();
  // Only after the join, since the thread uses this struct until it ends.
  m_animation.reset();
}

// ---- header button ----

const meta_type& ob_header_button::static_class_info() {
  // The label and icon keys use setters of this class instead of child_key, because writing one
  // also hides the other.
  static const meta_type t = make_type(
      "ob_header_button", group::static_class_info(),
      {make_property<ob_header_button, json::object>(
           "table", types::object(), [](const ob_header_button&) { return json::object(); },
           [](ob_header_button& b, const json::object& o) { b.set_table(o); }),
       make_property<ob_header_button, std::string>(
           "label", types::string(),
           [](const ob_header_button& b) { return b.label_view() ? b.label_view()->string() : std::string(); },
           [](ob_header_button& b, const std::string& s) { b.set_label(s); }),
       make_property<ob_header_button, std::string>(
           "label_id", types::string(),
           [](const ob_header_button& b) { return b.label_view() ? b.label_view()->string_id() : std::string(); },
           [](ob_header_button& b, const std::string& s) { b.set_label_id(s); }),
       make_property<ob_header_button, std::string>(
           "hover_color_id", types::string(), [](const ob_header_button& b) { return b.hover_color_id(); },
           [](ob_header_button& b, const std::string& s) { b.set_hover_color_id(s); }),
       make_property<ob_header_button, std::string>(
           "icon", types::string(), [](const ob_header_button&) { return std::string(); },
           [](ob_header_button& b, const std::string& s) { b.set_icon(s); })});
  return t;
}
const meta_type& ob_header_button::class_info() const { return static_class_info(); }

// As with the combo, the popup belongs to the host window and has to be taken down explicitly.
ob_header_button::~ob_header_button() {
  if (m_drop_down_window) m_drop_down_window->remove_from_parent();
}

void ob_header_button::set_table(const json::object& value) {
  // The load passes over the state twice, so a table that already has items is not filled again. A
  // later value therefore does not replace existing items.
  if (m_table_view && m_table_view->items().empty()) load_list(*m_table_view, value);
  // The arrow is shown only when there is something to open. During the first pass it has not been
  // found yet, and the second pass sets it.
  if (m_down_view && m_table_view) m_down_view->set_visible(m_table_view->item_count() != 0);
}

// Label and icon exclude each other, and the last one set is the one shown. Before load has found
// the label view the call has no effect.
void ob_header_button::set_label(const std::string& label) {
  if (!m_label_view) return;
  m_label_view->set_visible(true);
  m_label_view->set_string(label);
  if (m_icon_view) m_icon_view->set_visible(false);
}

void ob_header_button::set_label_id(const std::string& id) {
  if (!m_label_view) return;
  m_label_view->set_visible(true);
  m_label_view->set_string_id(id);
  if (m_icon_view) m_icon_view->set_visible(false);
}

void ob_header_button::set_icon(const std::string& code) {
  if (!m_icon_view) return;
  m_icon_view->set_visible(true);
  m_icon_view->set_char_code(code);
  if (m_label_view) m_label_view->set_visible(false);
}

void ob_header_button::load(const json::object& o) {
  // Has to exist before group::load, which can already deliver the "table" key.
  m_table_view = make_list(*this);
  auto& m = manager::instance();
  json::object merged;
  // Repeats the steps of load_template by hand, because the child views must be found and hidden
  // between the base load and the second pass.
  m.load_document(merged, class_info().name);
  m.resolve_include(merged);
  merge(merged, o);
  group::load(merged);
  m_down_view = find("/content/down");
  m_label_view = text_child(*this, "/content/label");
  m_icon_view = text_child(*this, "/content/icon");
  // All three start hidden; the second pass below then shows just those that the state's keys ask
  // for.
  for (const auto& v : {m_down_view, std::static_pointer_cast<view>(m_label_view),
                        std::static_pointer_cast<view>(m_icon_view)})
    if (v) v->set_visible(false);
  // Only now do the label, icon and table keys take effect, as their setters depend on the views
  // found above.
  const auto it = states().find(state());
  if (it != states().end() && it->second.is_object()) {
    const json::object object = it->second.get_object();
    apply(object, false);
  }
  if (m_down_view) {
    std::weak_ptr<ob_header_button> self = std::static_pointer_cast<ob_header_button>(shared_from_this());
    on_click(m_down_view, [self] {
      auto b = self.lock();
      if (!b) return;
      if (b->is_open()) {
        b->close_drop_down();
      } else {
        b->open_drop_down();
        manager::instance().set_focus(b);
      }
    });
  }
}

void ob_header_button::open_drop_down() {
  auto w = open_list_window(*this, m_table_view, m_drop_down_window, rect().height, 100);
  if (!w) return;
  set_state("select");
  // Shown directly, without the animation that the combo uses.
  w->set_visible(true);
}

void ob_header_button::close_drop_down() {
  // The list is taken back first, so it does not leave with the window.
  if (m_table_view) {
    m_table_view->set_visible(false);
    add_child(m_table_view);
  }
  if (m_drop_down_window) {
    // Hidden first: whoever still holds the window does not keep it on screen.
    auto w = std::move(m_drop_down_window);
    m_drop_down_window.reset();
    w->set_visible(false);
    w->remove_from_parent();
  }
  // No earlier state is saved here: closing returns to "default" whatever the button showed before
  // it opened.
  set_state("default");
  if (manager::instance().focused().get() == this) raise_hover(*this);
}

bool ob_header_button::on_keyboard(keyboard::event_t& e) {
  route_drop_down_keys(*this, e, {});
  return group::on_keyboard(e);
}

bool ob_header_button::on_mouse(mouse::event_t& e) {
  if (left_click(e)) {
    // The whole button acts as its arrow. The arrow's handler opens the list and sets the focus,
    // so this branch leaves the rest to it.
    if (state() == "default") {
      if (m_down_view) {
        mouse::event_t click = e;
        m_down_view->raise_mouse_event(click);
      }
      return false;
    }
    // With the list open, a click on the button activates the list's current item before closing.
    if (state() == "select") {
      if (m_table_view)
        if (auto item = m_table_view->current()) {
          mouse::event_t click = e;
          item->raise_mouse_event(click);
        }
      close_drop_down();
      return false;
    }
  } else if (e.type == mouse::event_t::hover) {
    // Without a hover colour the background is left alone, while leaving the button resets it in
    // either case.
    if (!m_hover_color_id.empty()) set_background_color(manager::instance().color(m_hover_color_id));
  } else if (e.type == mouse::event_t::leave) {
    set_background_color({});
  }
  return group::on_mouse(e);
}

bool ob_header_button::on_view_event(view::event_t& e) {
  // The arrow is exempt for the same reason as in the combo: its click closes the list itself, and
  // closing here first would make that click open it again.
  if (e.type == view::event_t::lost_focus && is_open() && (!e.other || e.other != m_down_view)) close_drop_down();
  return group::on_view_event(e);
}

}  // namespace ui
