// ui::scroll_view: a view whose children may reach beyond its rectangle. Once
// made scrollable it keeps a scroll position (0 or negative on each axis) that
// shifts every child, moves it for the wheel, for a child brought into view and
// when the view grows, and paints a thin vertical indicator over its content.
//
// ui::group: the container of the layout documents. It places its visible
// children in a row or a column (or leaves them where they are), sizes itself
// to its content on a "content" axis and hands its content's extent to the
// indicator. UI thread only.
#pragma once

#include "libui/view.h"
#include "platform/ui/atl/atlgdi.h"

namespace ui {

class scroll_view : public view {
 public:
  enum scroll_flag_e : std::uint8_t { scrollable_flag = 0x01, horizontal_flag = 0x02 };

  explicit scroll_view(std::shared_ptr<view> parent = {});
  ~scroll_view() override;

  const meta_type& class_info() const override;
  static const meta_type& static_class_info();

  virtual void set_scrollbar_color(const color_t& c);
  virtual void set_scrollable(bool on);
  virtual void set_horizontal_scroll(bool on);
  virtual void set_scroll_position(const point_t& p);
  const color_t& scrollbar_color() const { return m_scrollbar_color; }
  bool scrollable() const { return m_scroll_flags & scrollable_flag; }
  bool horizontal_scroll() const { return m_scroll_flags & horizontal_flag; }
  const point_t& scroll_position() const { return m_scroll_position; }
  const rect_t& scrollbar_rect() const { return m_scrollbar_rect; }
  HBRUSH scrollbar_brush() const { return m_scrollbar_brush; }

  // The indicator and the right content margin from the content's size.
  void update_scrollbar(const rect_t& extent);

  void set_rect(const rect_t& r) override;
  point_t content_offset() const override { return m_scroll_position; }
  void scroll_into_view(std::shared_ptr<view> child) override;
  void hit_test_all(const point_t& point, std::list<std::shared_ptr<view>>& hits, bool deep) override;
  std::shared_ptr<view> hit_test(const point_t& point, bool deep) override;
  void load(const json::object& layout) override;
  void paint(paint_context& ctx) override;
  bool on_mouse(mouse::event_t& e) override;

 protected:
  // For constructors: the flag alone (no layout request, no owner yet).
  void make_scrollable() { m_scroll_flags |= scrollable_flag; }
  // The rect once a "content" axis is sized to the extent of what was placed.
  // With nothing placed on that axis (every child hidden, or none there) it
  // takes the size its layout gave it, not the one left from children shown
  // before: a column whose rows are all hidden closes up.
  rect_t content_fitted_rect(const rect_t& extent) const;

 private:
  point_t m_scroll_position;
  std::uint8_t m_scroll_flags = 0;
  color_t m_scrollbar_color;
  CBrush m_scrollbar_brush;
  rect_t m_scrollbar_rect;
};

class group : public scroll_view {
 public:
  enum arrange_e : std::int32_t { arrange_none = 0, arrange_horizontal = 1, arrange_vertical = 2 };
  enum group_flag_e : std::uint8_t { wrap_flag = 0x01, reverse_flag = 0x02 };

  explicit group(std::shared_ptr<view> parent = {});

  const meta_type& class_info() const override;
  static const meta_type& static_class_info();
  static const name_table& arrange_names();

  virtual void set_arrange(std::int32_t a);
  void set_wrap(bool v);
  void set_reverse_order(bool v);
  std::int32_t arrange() const { return m_arrange; }
  bool wrap() const { return m_group_flags & wrap_flag; }
  bool reverse_order() const { return m_group_flags & reverse_flag; }

  void fit_to_parent(bool deep) override;
  void arrange_children(rect_t& extent);

 private:
  std::int32_t m_arrange = arrange_none;
  std::uint8_t m_group_flags = 0;
};

}  // namespace ui
