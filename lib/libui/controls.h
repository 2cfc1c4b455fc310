// The product's ready-made controls. Each loads the template document named
// after its type ("ob_check", ...) from the loaded modules ("libui-ob-res"),
// lays the caller's layout object over it and builds itself from the result;
// a second pass over the current state's object then reaches the keys that
// address children the template only creates during the first. Their own keys
// read or write a property of a text child found by path ("label" -> "/label").
//
// Five add behaviour of their own: the text field with a clear button, the
// password field, the combo box, the busy indicator and the header button.
// Programs register them all with register_controls(). UI thread only, except
// the busy indicator's animation thread, which only decides when the next frame
// is due and hands the frame to the UI thread through post_task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "libui/manager.h"
#include "libui/scroll.h"
#include "libui/table.h"
#include "libui/text.h"
#include "libui/window.h"

namespace ui {

// Registers every product control with the manager.
void register_controls(manager& m);

// The text child at `path` below `v`; null when it is missing or of another
// class.
std::shared_ptr<text> text_child(const view& v, const std::string& path);

class ob_check : public group {
 public:
  using group::group;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  void load(const json::object& layout) override;
};

class ob_page : public group {
 public:
  using group::group;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  void load(const json::object& layout) override;
};

class ob_parameter : public group {
 public:
  using group::group;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  void load(const json::object& layout) override;
};

class ob_toolbar : public group {
 public:
  using group::group;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  void load(const json::object& layout) override;
};

class ob_button : public group {
 public:
  using group::group;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  void load(const json::object& layout) override;
};

class ob_button_link : public ob_button {
 public:
  using ob_button::ob_button;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
};

// A text field whose clear button ("/toolbar/clear") shows in "edit" while there
// is text; "error" is left for "default" at the next change of the text.
class ob_text : public text {
 public:
  using text::text;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  void load(const json::object& layout) override;
  bool on_view_event(view::event_t& e) override;
  bool on_text_event(text::event_t& e) override;
};

// The password field: masked, a show button and a clear button, the Caps Lock
// warning in the parent's "/hint" while edited, and the looks of a saved and of
// a needed password ("<prefix>-saved", "<prefix>-needed").
class ob_password : public text {
 public:
  using text::text;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  void load(const json::object& layout) override;
  void set_saved(bool saved);
  bool saved() const { return m_saved; }
  void set_secret_prefix(const std::string& prefix);
  const std::string& secret_prefix() const { return m_secret_prefix; }
  bool on_keyboard(keyboard::event_t& e) override;
  bool on_view_event(view::event_t& e) override;
  bool on_text_event(text::event_t& e) override;

 private:
  void hint_line(bool edit);
  bool m_saved = false;
  std::string m_secret_prefix = "password";
};

// The combo box: a text with a clear button and an arrow, and a list (a table)
// that opens in a drop-down window of type "child" under it.
class ob_combo : public text {
 public:
  using text::text;
  ~ob_combo() override;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  void load(const json::object& layout) override;
  void set_table(const json::object& value);
  void open_drop_down();
  void close_drop_down();
  bool is_open() const { return static_cast<bool>(m_drop_down_window); }
  std::shared_ptr<ui::table> table_view() const { return m_table_view; }
  std::shared_ptr<ui::window> drop_down_window() const { return m_drop_down_window; }
  const std::string& saved_state() const { return m_saved_state; }
  bool on_keyboard(keyboard::event_t& e) override;
  bool on_mouse(mouse::event_t& e) override;
  bool on_view_event(view::event_t& e) override;
  bool on_text_event(text::event_t& e) override;

 private:
  void show_clear_button();
  std::shared_ptr<ui::window> m_drop_down_window;
  std::shared_ptr<ui::table> m_table_view;
  std::string m_saved_state;
};

// The busy indicator: "/label" shows its message followed by "...", "/icon"
// steps through the frames "0" to "7" every 100 ms while the waiter lives. The
// animation thread stops and is joined when the waiter goes; it never touches a
// view: each frame is a task on the UI thread, which finds the icon through a
// weak reference, and a frame is only posted once the previous one ran.
class ob_waiter : public group {
 public:
  using group::group;
  ~ob_waiter() override;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  void load(const json::object& layout) override;
  void set_label(const std::string& label);
  void start_animation();
  void stop_animation();
  bool animating() const { return m_animation != nullptr; }
  static constexpr int kFrameMs = 100;

 private:
  struct animation {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::shared_ptr<std::atomic<bool>> frame_pending = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
  };
  std::unique_ptr<animation> m_animation;
};

// A header button: a label or an icon, a hover colour by id, and a drop-down
// list (a table) under it in a window of type "child".
class ob_header_button : public group {
 public:
  using group::group;
  ~ob_header_button() override;
  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  void load(const json::object& layout) override;
  void set_table(const json::object& value);
  void set_label(const std::string& label);
  void set_label_id(const std::string& id);
  void set_icon(const std::string& code);
  void set_hover_color_id(const std::string& id) { m_hover_color_id = id; }
  const std::string& hover_color_id() const { return m_hover_color_id; }
  void open_drop_down();
  void close_drop_down();
  bool is_open() const { return static_cast<bool>(m_drop_down_window); }
  std::shared_ptr<ui::table> table_view() const { return m_table_view; }
  std::shared_ptr<ui::window> drop_down_window() const { return m_drop_down_window; }
  std::shared_ptr<text> label_view() const { return m_label_view; }
  std::shared_ptr<text> icon_view() const { return m_icon_view; }
  std::shared_ptr<view> down_view() const { return m_down_view; }
  bool on_keyboard(keyboard::event_t& e) override;
  bool on_mouse(mouse::event_t& e) override;
  bool on_view_event(view::event_t& e) override;

 private:
  std::shared_ptr<text> m_label_view;
  std::shared_ptr<text> m_icon_view;
  std::shared_ptr<view> m_down_view;
  std::shared_ptr<ui::window> m_drop_down_window;
  std::shared_ptr<ui::table> m_table_view;
  std::string m_hover_color_id;
};

}  // namespace ui
