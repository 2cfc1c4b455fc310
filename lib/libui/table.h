// ui::table: a scrolling column of item views made from one item template. The
// items come from the layout ("items": one object per item, applied to it) and
// from code (the item callback answers how many more there are and fills each
// new item). The table keeps one current item that the arrow keys move and that
// Space and Enter act on, highlights items with "hover" and "leave", and
// scrolls the current item into view. UI thread only.
#pragma once

#include "libui/scroll.h"

namespace ui {

class table : public scroll_view {
 public:
  using item_callback_t = std::function<unsigned(unsigned index, std::shared_ptr<view> item)>;

  explicit table(std::shared_ptr<view> parent = {});

  const meta_type& class_info() const override;
  static const meta_type& static_class_info();

  void set_header(const json::object& h);
  void set_item_template(const json::object& t) { m_item_template = t; }
  void set_items(const json::array& items);
  void set_multiselect(bool v) { m_multiselect = v; }
  const json::object& header() const { return m_header; }
  const json::object& item_template() const { return m_item_template; }
  const json::array& items() const { return m_items; }
  bool multiselect() const { return m_multiselect; }
  std::uint32_t item_count() const { return m_item_count; }

  void set_item_callback(item_callback_t f);
  void rebuild();
  std::shared_ptr<view> current() const { return m_current.lock(); }
  void reset();

  void fit_to_parent(bool deep) override;
  bool on_keyboard(keyboard::event_t& e) override;
  bool on_view_event(view::event_t& e) override;

  // Called with the item the table makes current (or announces again).
  std::function<void(std::shared_ptr<view>)> current_changed;

 private:
  void stack_items(rect_t& extent);
  void move_current(bool down);
  void make_current(const std::shared_ptr<view>& item);
  static void send_mouse(const std::shared_ptr<view>& item, std::int32_t type, std::uint8_t buttons);

  json::object m_header;
  json::object m_item_template;
  json::array m_items;
  item_callback_t m_item_callback;
  std::uint32_t m_item_count = 0;
  std::weak_ptr<view> m_current;
  // The views inside items whose view handler the table has joined (once each).
  std::list<std::weak_ptr<view>> m_joined;
  bool m_multiselect = false;
};

}  // namespace ui
