/*
 * Shifts child views by a stored offset and places them in rows or columns. In a layout pass a
 * group places its children, gathers their extent, sets the indicator from it and sizes itself;
 * storing the new rectangle may then move the offset back towards 0. The wheel, scroll_into_view
 * and growth change the offset through set_scroll_position, which requests a layout but does not
 * clamp, so the bounds are the caller's job. Hit tests subtract the offset and the indicator's
 * painting adds it, so the sign must stay the same throughout.
 */
#include "libui/scroll.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// The properties write through the setters, so a value set by name requests a layout just as a
// direct call does.
meta_type make_scroll_type() {
  meta_type t{"scroll_view", &view::static_class_info(), {}};
  auto& p = t.properties;
  p.push_back(make_property<scroll_view, bool>(
      "scrollable", types::boolean(), [](const scroll_view& v) { return v.scrollable(); },
      [](scroll_view& v, bool b) { v.set_scrollable(b); }));
  p.push_back(make_property<scroll_view, bool>(
      "horizontal_scroll", types::boolean(), [](const scroll_view& v) { return v.horizontal_scroll(); },
      [](scroll_view& v, bool b) { v.set_horizontal_scroll(b); }));
  p.push_back(make_property<scroll_view, color_t>(
      "scrollbar_color", types::color(), [](const scroll_view& v) { return v.scrollbar_color(); },
      [](scroll_view& v, const color_t& c) { v.set_scrollbar_color(c); }));
  return t;
}

meta_type make_group_type() {
  meta_type t{"group", &scroll_view::static_class_info(), {}};
  auto& p = t.properties;
  static const meta_type arrange_e{"ui::group::arrange_e", nullptr, {}};
  p.push_back(make_enum_property<group>(
      "arrange", arrange_e, group::arrange_names(), [](const group& g) { return g.arrange(); },
      [](group& g, std::int32_t a) { g.set_arrange(a); }));
  p.push_back(make_property<group, bool>(
      "wrap", types::boolean(), [](const group& g) { return g.wrap(); }, [](group& g, bool b) { g.set_wrap(b); }));
  p.push_back(make_property<group, bool>(
      "reverse_order", types::boolean(), [](const group& g) { return g.reverse_order(); },
      [](group& g, bool b) { g.set_reverse_order(b); }));
  return t;
}

}  // namespace

// ---- scroll view ----

scroll_view::scroll_view(std::shared_ptr<view> parent) : view(std::move(parent)) {}

scroll_view::~scroll_view() = default;

// Built on first use. A derived type asks for its base's record while building its own, so the
// base is ready whatever the order of static initialisation.
const meta_type& scroll_view::static_class_info() {
  static const meta_type t = make_scroll_type();
  return t;
}
const meta_type& scroll_view::class_info() const { return static_class_info(); }

void scroll_view::set_scrollbar_color(const color_t& c) {
  if (c == m_scrollbar_color) return;
  m_scrollbar_color = c;
  // Alpha only switches the indicator on or off: at 0 there is no brush and paint skips it, and
  // any other value paints solid.
  m_scrollbar_brush.Reset(c.a != 0 ? CreateSolidBrush(RGB(c.r, c.g, c.b)) : nullptr);
  request_layout({});
}

void scroll_view::set_scrollable(bool on) {
  if (on == scrollable()) return;
  m_scroll_flags = on ? (m_scroll_flags | scrollable_flag) : (m_scroll_flags & ~scrollable_flag);
  request_layout({});
}

// Chooses the axis that the wheel and growth move, one instead of the other. Unlike its neighbours
// it requests no layout.
void scroll_view::set_horizontal_scroll(bool on) {
  m_scroll_flags = on ? (m_scroll_flags | horizontal_flag) : (m_scroll_flags & ~horizontal_flag);
}

void scroll_view::set_scroll_position(const point_t& p) {
  if (p == m_scroll_position || !scrollable()) return;
  m_scroll_position = p;
  request_layout({});
}

// Rectangles used as margins keep the right and bottom margins in width and height, so
// margins.width is the strip reserved for the indicator. An empty extent changes nothing.
void scroll_view::update_scrollbar(const rect_t& extent) {
  if (!scrollable() || extent.height <= 0 || extent.width <= 0) return;
  rect_t margins = content_margins();
  if (rect().height >= extent.height) {
    margins.width = 0;
    m_scrollbar_rect = {};
  } else {
    margins.width = 6;
    const double ratio = static_cast<double>(rect().height) / extent.height;
    const int y = m_scroll_position.y;
    // The y value cancels the scroll position that paint adds, leaving the offset scaled to the
    // view. With height 200, extent 400 and y -100 the ratio is 0.5: y becomes 150, the length
    // 100, and paint draws at 150 - 100 = 50.
    m_scrollbar_rect = {rect().width - 5, -(y + static_cast<int>(std::trunc(y * ratio))), 3,
                        static_cast<int>(std::trunc(rect().height * ratio))};
  }
  // Written directly: no layout request for the margin the indicator takes.
  const bool notify = layout_notification();
  set_layout_notification(false);
  view::set_content_margins(margins);
  set_layout_notification(notify);
}

void scroll_view::set_rect(const rect_t& r) {
  // A copy taken before store_rect, as the growth below is the difference between the old and new
  // size.
  const rect_t old = rect();
  if (r == old) return;
  store_rect(r);
  if (scrollable()) {
    const rect_t extent = content_extent();
    update_scrollbar(extent);
    if (m_scroll_position.y < 0 || m_scroll_position.x < 0) {
      const int grow_w = r.width - old.width, grow_h = r.height - old.height;
      const int free_w = r.width - extent.width, free_h = r.height - extent.height;
      point_t p = m_scroll_position;
      if (!horizontal_scroll()) {
        // Growth first uncovers content scrolled off the top, so no gap opens below the last
        // child. With extent 400, offset -200 and height going from 200 to 250, 50 are free and
        // the offset becomes -150; growth larger than the offset ends at 0.
        if (grow_h > 0 && free_h - p.y > 0) p.y = grow_h > -p.y ? 0 : p.y + grow_h;
      } else {
        if (grow_w > 0 && free_w - p.x > 0) p.x = grow_w > -p.x ? 0 : p.x + grow_w;
      }
      set_scroll_position(p);
    }
  }
  request_layout({});
}

// Moves vertically and only as far as needed. With height 100 and offset 0, a child whose bottom
// edge and margin reach 130 gives offset -30. The bottom is tested first, so it wins for a child
// taller than the view.
void scroll_view::scroll_into_view(std::shared_ptr<view> c) {
  if (!c || c->parent().get() != this) return;
  const int bottom = c->rect().y + c->rect().height + c->margins().height;
  point_t p = m_scroll_position;
  if (bottom > rect().height - p.y) {
    p.y = rect().height - bottom;
    set_scroll_position(p);
  } else if (c->rect().y < -p.y) {
    p.y = -c->rect().y;
    set_scroll_position(p);
  }
  // The view then asks its own parent to show it, so nested scroll views each do their part.
  if (auto parent_view = parent()) parent_view->scroll_into_view(shared_from_this());
}

std::shared_ptr<view> scroll_view::hit_test(const point_t& pt, bool deep) {
  if (!scrollable()) return view::hit_test(pt, deep);
  const rect_t& own = rect();
  if (clip_children() && !(pt.x >= 0 && pt.x <= own.width && pt.y >= 0 && pt.y <= own.height)) return {};
  // From view to content coordinates: with offset -30 a point at y 10 lies at 40 among the
  // children.
  const point_t at{pt.x - m_scroll_position.x, pt.y - m_scroll_position.y};
  // Walked from the back, so the last child in z-order wins. A hidden or disabled child is skipped
  // with everything inside it.
  for (auto it = z_order().rbegin(); it != z_order().rend(); ++it) {
    const auto& c = *it;
    if (!c->visible() || !c->enabled()) continue;
    if (deep)
      if (auto found = c->hit_test({at.x - c->rect().x, at.y - c->rect().y}, true)) return found;
    if (c->rect().contains(at)) return c;
  }
  return {};
}

// Same walk as hit_test, but it collects every hit: descendants come before their parent, and
// children later in z-order before earlier ones.
void scroll_view::hit_test_all(const point_t& pt, std::list<std::shared_ptr<view>>& hits, bool deep) {
  if (!scrollable()) return view::hit_test_all(pt, hits, deep);
  const rect_t& own = rect();
  if (clip_children() && !(pt.x >= 0 && pt.x <= own.width && pt.y >= 0 && pt.y <= own.height)) return;
  const point_t at{pt.x - m_scroll_position.x, pt.y - m_scroll_position.y};
  for (auto it = z_order().rbegin(); it != z_order().rend(); ++it) {
    const auto& c = *it;
    if (!c->visible() || !c->enabled()) continue;
    if (deep) c->hit_test_all({at.x - c->rect().x, at.y - c->rect().y}, hits, true);
    if (c->rect().contains(at)) hits.push_back(c);
  }
}

void scroll_view::load(const json::object& layout) {
  view::load(layout);
  set_scrollbar_color({180, 180, 180, 255});
}

void scroll_view::paint(paint_context& ctx) {
  view::paint(ctx);
  if (m_scrollbar_rect.width <= 0 || m_scrollbar_rect.height <= 0 || m_scrollbar_color.a == 0) return;
  // Selects the paint's own clip again after the base painting, so that the indicator is bounded
  // by it and not by a clip left selected there.
  SelectClipRgn(ctx.hdc, ctx.clip);
  const rect_t w = window_rect();
  const int left = w.x + m_scroll_position.x + m_scrollbar_rect.x, top = w.y + m_scroll_position.y + m_scrollbar_rect.y;
  RECT r{left, top, left + m_scrollbar_rect.width, top + m_scrollbar_rect.height};
  if (RectVisible(ctx.hdc, &r) && m_scrollbar_brush) FillRect(ctx.hdc, &r, m_scrollbar_brush);
}

bool scroll_view::on_mouse(mouse::event_t& e) {
  if (e.type != mouse::event_t::wheel_turn) return view::on_mouse(e);
  if (!scrollable()) return false;
  const rect_t extent = content_extent();
  // The lowest offset allowed, negative only when the content overflows. With height 200 and
  // extent 500 it is -300, so a turn of -40 at -280 stops at -300, and a positive turn stops at 0.
  const int min_x = rect().width - extent.width, min_y = rect().height - extent.height;
  point_t p = content_offset();
  const int d = e.wheel;
  if (horizontal_scroll()) {
    if (min_x < 0) {
      p.x = d < 0 ? std::max(p.x + d, min_x) : d > 0 ? std::min(p.x + d, 0) : p.x;
      set_scroll_position(p);
      update_scrollbar(extent);
    }
  } else if (min_y < 0) {
    p.y = d < 0 ? std::max(p.y + d, min_y) : d > 0 ? std::min(p.y + d, 0) : p.y;
    set_scroll_position(p);
    // The indicator's rectangle depends on the offset, which set_scroll_position stores without
    // recomputing it.
    update_scrollbar(extent);
  }
  apply_state(state() + ":");
  return true;
}

// ---- group ----

group::group(std::shared_ptr<view> parent) : scroll_view(std::move(parent)) {}

const name_table& group::arrange_names() {
  static const name_table t({{"none", 0}, {"horizontal", 1}, {"vertical", 2}});
  return t;
}

const meta_type& group::static_class_info() {
  static const meta_type t = make_group_type();
  return t;
}
const meta_type& group::class_info() const { return static_class_info(); }

void group::set_arrange(std::int32_t a) {
  if (a == m_arrange) return;
  m_arrange = a;
  request_layout({});
}

void group::set_wrap(bool v) {
  if (v == wrap()) return;
  m_group_flags = v ? (m_group_flags | wrap_flag) : (m_group_flags & ~wrap_flag);
  request_layout({});
}

void group::set_reverse_order(bool v) {
  if (v == reverse_order()) return;
  m_group_flags = v ? (m_group_flags | reverse_flag) : (m_group_flags & ~reverse_flag);
  request_layout({});
}

// The extent's origin is added so that the gap before the first child counts: y 8 and height 50
// give a height of 58.
rect_t scroll_view::content_fitted_rect(const rect_t& extent) const {
  rect_t r = rect();
  if (resize().horizontal == resize_t::content)
    r.width = extent.width > 0 ? extent.x + extent.width : layout_rect().width;
  if (resize().vertical == resize_t::content)
    r.height = extent.height > 0 ? extent.y + extent.height : layout_rect().height;
  return r;
}

// The order matters: children are placed within the fitted rectangle, their extent gives the final
// size, and alignment needs that size. update_scrollbar is called directly because set_rect
// returns early when the rectangle is unchanged.
void group::fit_to_parent(bool) {
  view::fit_to_parent(false);
  rect_t extent;
  arrange_children(extent);
  update_scrollbar(extent);
  set_rect(content_fitted_rect(extent));
  align_in_parent();
}

// Fits each visible child, places it after the previous one and adds it to the extent. Hidden
// children take no room, and with arrange_none the children stay where their own fitting put them.
void group::arrange_children(rect_t& extent) {
  // A copy: a child's layout may change the lists.
  std::list<std::shared_ptr<view>> order = children();
  if (reverse_order()) order.reverse();
  std::shared_ptr<view> previous;
  for (const auto& c : order) {
    if (!c->visible()) continue;
    c->fit_to_parent(true);
    rect_t r = c->rect();
    const rect_t m = c->margins();
    if (m_arrange != arrange_none) {
      align_t a = c->align();
      if (m_arrange == arrange_horizontal) {
        r.y = m.y;
        a.horizontal = align_t::left;
        // Neighbouring margins add up: a previous child at x 10, width 50, right margin 5, and a
        // left margin of 3 here give x 68. The alignment along the row is forced to left, so that
        // align_in_parent does not undo this position.
        r.x = previous ? previous->rect().x + previous->rect().width + previous->margins().width + m.x : m.x;
      } else {
        r.x = m.x;
        a.vertical = align_t::top;
        r.y = previous ? previous->rect().y + previous->rect().height + previous->margins().height + m.y : m.y;
      }
      // Silenced while it is placed, since a child's set_rect may itself request a layout in the
      // middle of this one.
      c->set_layout_notification(false);
      c->set_align(a);
      c->set_rect(r);
      c->align_in_parent();
      c->set_layout_notification(true);
      previous = c;
    }
    // Right and bottom margins belong to the extent, so a group sized to its content keeps them
    // after its last child.
    r.width += m.width;
    r.height += m.height;
    extent.unite(r);
  }
}

}  // namespace ui
