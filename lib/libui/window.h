// ui::window: the view that owns a window handle of the framework's classes (or
// wraps one of the host program's, "external"). Its rect is the client area in
// screen coordinates (an "embedded" window: in its parent handle's client
// coordinates). It runs the layout pass its tree requests, keeps the Tab order,
// and paints the tree into its back buffer (the ui::image surface) which the
// window procedure copies to the screen. UI thread only.
//
// The handle's GWLP_USERDATA holds a pointer to this object, cleared before the
// handle is destroyed so that the window procedure never reaches a dead object.
#pragma once

#include "libui/image.h"

namespace ui {

class window : public image {
 public:
  enum type_e : std::int32_t { type_overlapped = 0, type_dialog = 1, type_popup = 2, type_child = 3, type_embedded = 4 };
  enum window_flag_e : std::uint8_t { main_flag = 0x01, resizable_flag = 0x02, topmost_flag = 0x04,
                                      external_flag = 0x08, active_flag = 0x10 };
  struct event_t {
    std::shared_ptr<ui::view> view;
    std::int32_t type = 0;
  };

  // Built from a layout: under a window parent the handle is owned by the
  // parent's; under a view of another class there is no handle until the type
  // is set to child or embedded.
  explicit window(std::shared_ptr<view> parent = {});
  // Wraps a handle of the host program, which it never moves, shows or destroys.
  explicit window(HWND existing);
  ~window() override;

  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  static const name_table& type_names();

  // Window style words of a type: {style, extended style}.
  static std::pair<DWORD, DWORD> styles_of(std::int32_t type);

  HWND hwnd() const { return m_hwnd; }
  HWND parent_hwnd() const { return m_parent_hwnd; }
  void sync_rect();
  void create_hwnd(const std::wstring& class_name);

  void set_caption(const std::string& utf8);
  void set_caption_id(const std::string& id);
  const std::string& caption() const { return m_caption; }
  const std::string& caption_id() const { return m_caption_id; }
  void set_window_type(std::int32_t type);
  std::int32_t window_type() const { return m_window_type; }
  void set_main(bool v) { set_wflag(main_flag, v); }
  void set_resizable(bool v);
  void set_topmost(bool v);
  void set_active(bool v);
  void set_minimal_width(int v) { m_minimal_width = v; }
  void set_minimal_height(int v) { m_minimal_height = v; }
  bool is_main() const { return m_wflags & main_flag; }
  bool resizable() const { return m_wflags & resizable_flag; }
  bool topmost() const { return m_wflags & topmost_flag; }
  bool external() const { return m_wflags & external_flag; }
  bool active() const { return m_wflags & active_flag; }
  int minimal_width() const { return m_minimal_width; }
  int minimal_height() const { return m_minimal_height; }

  std::list<std::weak_ptr<view>>& tab_stops() { return m_tab_stops; }
  void next_tab_stop(std::shared_ptr<view> current);
  void prev_tab_stop(std::shared_ptr<view> current);

  void set_window_handler(std::function<bool(event_t&)> h) { m_window_handler = std::move(h); }
  void set_shortcut_handler(std::function<bool(keyboard::event_t&)> h) { m_shortcut_handler = std::move(h); }
  const std::function<bool(keyboard::event_t&)>& shortcut_handler() const { return m_shortcut_handler; }
  bool raise_window_event(event_t& e);
  virtual bool on_window_event(event_t& e);

  std::list<std::weak_ptr<view>>& hover_views() { return m_hover_views; }
  bool back_buffer_dirty() const { return m_layout_flags & dirty_flag; }
  void set_back_buffer_dirty(bool v) {
    m_layout_flags = v ? static_cast<std::uint8_t>(m_layout_flags | dirty_flag)
                       : static_cast<std::uint8_t>(m_layout_flags & ~dirty_flag);
  }
  // The window procedure's resize: the rect (and the surface) follow the handle.
  void take_client_size(int width, int height);
  // The window procedure's move: the position only.
  void take_position(int x, int y);

  void set_visible(bool v) override;
  void set_rect(const rect_t& r) override;
  rect_t window_rect() const override { return {0, 0, rect().width, rect().height}; }
  void fit_to_parent(bool deep) override;
  void align_in_parent() override;
  void paint(paint_context& ctx) override;
  void request_layout(std::shared_ptr<view> changed) override;
  bool on_view_event(view::event_t& e) override;
  void refresh_texts() override;
  bool system_focus_target(HWND* target) const override {
    *target = m_hwnd;
    return true;
  }

 private:
  enum layout_flag_e : std::uint8_t { dirty_flag = 0x04, in_fit_flag = 0x08 };
  void set_wflag(std::uint8_t f, bool on) {
    m_wflags = on ? static_cast<std::uint8_t>(m_wflags | f) : static_cast<std::uint8_t>(m_wflags & ~f);
  }
  void apply_resizable();
  HWND z_place() const { return topmost() ? HWND_TOPMOST : HWND_TOP; }

  std::uint8_t m_wflags = 0;
  std::int32_t m_window_type = type_overlapped;
  std::string m_caption;
  std::string m_caption_id;
  int m_minimal_width = 0;
  int m_minimal_height = 0;
  HWND m_hwnd = nullptr;
  HWND m_parent_hwnd = nullptr;
  std::uint8_t m_layout_flags = 0;
  std::list<std::weak_ptr<view>> m_tab_stops;
  std::function<bool(event_t&)> m_window_handler;
  std::function<bool(keyboard::event_t&)> m_shortcut_handler;
  std::list<std::weak_ptr<view>> m_hover_views;
};

}  // namespace ui
