// The view tree: every element of a screen is a ui::view. A view is owned by
// std::shared_ptr; a parent owns its children (two lists: creation order and
// stacking order), a child knows its parent weakly. Views belong to the UI
// thread (the thread that made ui::manager) and are never locked.
//
// A view is described by a JSON layout object (load/apply, named states); its
// properties reach it through its class descriptor (class_info), which derived
// classes extend with their own rows. Geometry: rect is relative to the parent;
// window_rect to the nearest ui::window's client area.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "commonlib/shredder.h"
#include "libui/json.h"
#include "libui/values.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/winuser.h"

namespace ui {

class view;
class window;

namespace keyboard {
struct event_t {
  enum type_e : std::int32_t { key_down = 0, key_up = 1 };
  std::shared_ptr<ui::view> view;
  std::int32_t type = key_down;
  std::wstring text;            // the character the key produced (key_down only)
  std::uint8_t modifiers = 0;   // 0x1 Alt, 0x2 Ctrl, 0x4 Shift
  std::uint32_t key = 0;        // virtual-key code
};
}  // namespace keyboard

namespace mouse {
struct event_t {
  enum type_e : std::int32_t { button_down = 0, button_up = 1, hover = 2, move = 3, leave = 4, click = 5, wheel_turn = 6 };
  enum button_e : std::uint8_t { left = 0x1, middle = 0x2, right = 0x4 };
  std::shared_ptr<ui::view> view;
  std::int32_t type = button_down;
  std::uint8_t buttons = 0;
  point_t point;
  std::int32_t wheel = 0;  // type 6: notch distance / 4
};
}  // namespace mouse

// What one repaint draws into: a device context, the window whose back buffer it
// is, and a clip region (null: nothing clips).
struct paint_context {
  HDC hdc = nullptr;
  ui::window* window = nullptr;
  HRGN clip = nullptr;
};

class view : public std::enable_shared_from_this<view> {
 public:
  struct event_t {
    enum type_e : std::int32_t { created = 0, state_changed = 1, got_focus = 2, lost_focus = 3 };
    std::shared_ptr<ui::view> view;
    std::int32_t type = created;
    std::shared_ptr<ui::view> other;
    std::string previous_state;
  };

  enum flag_e : std::uint8_t {
    flag_visible = 0x01,
    flag_enabled = 0x02,
    flag_clip_children = 0x04,
    flag_tab_stop = 0x10,
    flag_layout_notification = 0x20,
    flag_need_focus = 0x40,
  };

  explicit view(std::shared_ptr<view> parent = {});
  view(const view&) = delete;
  view& operator=(const view&) = delete;
  virtual ~view();

  // ---- reflection ----
  virtual const meta_type& class_info() const;
  static const meta_type& static_class_info();

  // ---- property setters (compare, store, request one layout where the look or
  // geometry can change) ----
  virtual void set_background_color(const color_t& c);
  virtual void set_border_color(const color_t& c);
  virtual void set_border_thickness(int thickness);
  virtual void set_visible(bool v);
  virtual void set_tab_stop(bool v);
  virtual void set_enabled(bool v);
  virtual void set_clip_children(bool v);
  virtual void set_need_focus(bool v);
  virtual void set_rect(const rect_t& r);
  virtual void set_margins(const rect_t& r);
  virtual void set_align(const align_t& a);
  virtual void set_resize(const resize_t& r);
  virtual void set_content_margins(const rect_t& r);

  // ---- geometry ----
  virtual rect_t window_rect() const;
  virtual point_t content_offset() const { return {}; }
  virtual void scroll_into_view(std::shared_ptr<view> view);
  virtual void hit_test_all(const point_t& point, std::list<std::shared_ptr<view>>& hits, bool deep);
  virtual std::shared_ptr<view> hit_test(const point_t& point, bool deep);
  virtual void fit_to_parent(bool deep);
  virtual void align_in_parent();
  virtual void paint(paint_context& ctx);
  virtual void request_layout(std::shared_ptr<view> changed);
  rect_t content_extent() const;
  rect_t screen_rect() const;

  // ---- layout objects and states ----
  virtual void load(const json::object& layout);
  void apply(const json::object& state_object, bool initial);
  void apply_state(const std::string& name);
  void set_state(const std::string& name);
  const std::string& state() const { return m_state; }
  const std::map<std::string, json::value>& states() const { return m_states; }

  // ---- events ----
  virtual bool on_keyboard(keyboard::event_t& e);
  virtual bool on_mouse(mouse::event_t& e);
  virtual bool on_view_event(event_t& e);
  bool raise_keyboard_event(keyboard::event_t& e);
  bool raise_mouse_event(mouse::event_t& e);
  bool raise_view_event(event_t& e);
  void set_keyboard_handler(std::function<bool(keyboard::event_t&)> h) { m_keyboard_handler = std::move(h); }
  void set_mouse_handler(std::function<bool(mouse::event_t&)> h) { m_mouse_handler = std::move(h); }
  void set_view_handler(std::function<bool(event_t&)> h) { m_view_handler = std::move(h); }
  const std::function<bool(event_t&)>& view_handler() const { return m_view_handler; }

  // ---- hooks for the views that edit text and carry texts by id (the manager
  // calls them; the base class has no text) ----
  // The language changed: take the texts of the ids again.
  virtual void refresh_texts();
  // The window to give the system focus when this view takes the framework's
  // focus: `target` set and true, or false for "the nearest window's handle".
  virtual bool system_focus_target(HWND* target) const {
    (void)target;
    return false;
  }
  // The edit child of a focused text view, which typing is forwarded to.
  virtual HWND edit_child() const { return nullptr; }
  virtual bool filter_accepts(const std::string& text) const {
    (void)text;
    return true;
  }
  // The edit child's text after a key reached it (UTF-8 and wide, in wiping
  // strings: it may be a password); `converted` is false when the wide text
  // could not be converted.
  virtual void edit_text_read_back(const ob_str::shredded_string& utf8, const ob_str::shredded_wstring& wide,
                                   bool converted) {
    (void)utf8, (void)wide, (void)converted;
  }

  // ---- tree ----
  void add_child(std::shared_ptr<view> child);
  void remove_child(std::shared_ptr<view> child);
  void remove_from_parent();
  void remove_all_children();
  void bring_to_front();
  std::shared_ptr<view> parent() const { return m_parent.lock(); }
  std::shared_ptr<view> child(const std::string& name, bool deep) const;
  std::shared_ptr<view> find(const std::string& path) const;
  std::string path() const;
  bool contains(const std::shared_ptr<view>& v, bool deep) const;
  std::shared_ptr<ui::window> window() const;
  const std::list<std::shared_ptr<view>>& children() const { return m_children; }
  const std::list<std::shared_ptr<view>>& z_order() const { return m_z_order; }

  // ---- fields ----
  const std::string& name() const { return m_name; }
  void set_name(const std::string& n) { m_name = n; }
  const rect_t& rect() const { return m_rect; }
  const rect_t& layout_rect() const { return m_layout_rect; }
  const rect_t& margins() const { return m_margins; }
  const rect_t& content_margins() const { return m_content_margins; }
  const align_t& align() const { return m_align; }
  const resize_t& resize() const { return m_resize; }
  const color_t& background_color() const { return m_background_color; }
  const color_t& border_color() const { return m_border_color; }
  int border_thickness() const { return m_border_thickness; }
  HBRUSH background_brush() const { return m_background_brush; }
  HBRUSH border_brush() const { return m_border_brush; }
  const std::string& tooltip() const { return m_tooltip; }
  void set_tooltip(const std::string& t) { m_tooltip = t; }
  const std::string& tooltip_id() const { return m_tooltip_id; }
  // Also takes the id's text in the current language, as the other text ids do.
  void set_tooltip_id(const std::string& t);
  std::uint8_t flags() const { return m_flags; }
  bool visible() const { return m_flags & flag_visible; }
  bool enabled() const { return m_flags & flag_enabled; }
  bool clip_children() const { return m_flags & flag_clip_children; }
  bool tab_stop() const { return m_flags & flag_tab_stop; }
  bool need_focus() const { return m_flags & flag_need_focus; }
  bool layout_notification() const { return m_flags & flag_layout_notification; }
  void set_layout_notification(bool on) { set_flag(flag_layout_notification, on); }

 protected:
  // Stores the rect without any side effect (the window procedure's resize).
  void store_rect(const rect_t& r) { m_rect = r; }
  void set_flag(std::uint8_t flag, bool on) {
    m_flags = on ? static_cast<std::uint8_t>(m_flags | flag) : static_cast<std::uint8_t>(m_flags & ~flag);
  }

 private:
  void apply_properties(const json::object& object, bool initial);
  void apply_children(const json::object& children);
  void apply_event_state(const std::string& event_name, bool lost_focus);

  std::uint8_t m_flags = flag_visible | flag_enabled | flag_layout_notification;
  std::string m_name;
  rect_t m_rect;
  rect_t m_layout_rect;
  rect_t m_margins;
  rect_t m_content_margins;
  align_t m_align;
  resize_t m_resize;
  color_t m_background_color;
  CBrush m_background_brush;
  color_t m_border_color;
  CBrush m_border_brush;
  int m_border_thickness = 1;
  std::weak_ptr<view> m_parent;
  std::list<std::shared_ptr<view>> m_children;
  std::list<std::shared_ptr<view>> m_z_order;
  std::map<std::string, json::value> m_states;
  std::string m_state;
  std::string m_tooltip;
  std::string m_tooltip_id;
  std::function<bool(keyboard::event_t&)> m_keyboard_handler;
  std::function<bool(mouse::event_t&)> m_mouse_handler;
  std::function<bool(event_t&)> m_view_handler;
};

// Logs a failure that a handler or a task let out; delivery goes on.
void log_dropped_exception(const char* where, std::exception_ptr error);

}  // namespace ui
