/*
 * Builds item views from a template, stacks them in a scrolling column and lets the keyboard act
 * on one of them. A rebuild replaces the items and asks for a layout, which then places them and
 * sizes the table. Keys and focus changes become mouse events sent to the items, so an item reacts
 * to them through its mouse handling. The current item is held weakly and may vanish with a
 * rebuild, so code here locks it before use.
 */
#include "libui/table.h"

#include "libui/manager.h"

namespace ui {

namespace {

meta_type make_table_type() {
  meta_type t{"table", &scroll_view::static_class_info(), {}};
  auto& p = t.properties;
  p.push_back(make_property<table, json::object>(
      "header", types::object(), [](const table& v) { return v.header(); },
      [](table& v, const json::object& o) { v.set_header(o); }));
  p.push_back(make_property<table, json::object>(
      "item_template", types::object(), [](const table& v) { return v.item_template(); },
      [](table& v, const json::object& o) { v.set_item_template(o); }));
  p.push_back(make_property<table, json::array>(
      "items", types::array(), [](const table& v) { return v.items(); },
      [](table& v, const json::array& a) { v.set_items(a); }));
  p.push_back(make_property<table, bool>(
      "multiselect", types::boolean(), [](const table& v) { return v.multiselect(); },
      [](table& v, bool b) { v.set_multiselect(b); }));
  return t;
}

}  // namespace

table::table(std::shared_ptr<view> parent) : scroll_view(std::move(parent)) {
  set_flag(flag_clip_children, true);
  make_scrollable();
}

const meta_type& table::static_class_info() {
  static const meta_type t = make_table_type();
  return t;
}
const meta_type& table::class_info() const { return static_class_info(); }

void table::set_header(const json::object& h) {
  if (&h != &m_header) m_header = h;
  request_layout({});
}

// Rebuilds at once, unlike set_item_template: items set while the template is empty produce no
// views until a later rebuild.
void table::set_items(const json::array& items) {
  m_items = items;
  rebuild();
}

void table::set_item_callback(item_callback_t f) {
  m_item_callback = std::move(f);
  rebuild();
}

void table::rebuild() {
  // The old items go before the template is checked, so an empty template clears the table but
  // leaves m_item_count as it was.
  remove_all_children();
  if (m_item_template.empty()) return;
  const auto given = static_cast<unsigned>(m_items.size());
  unsigned n = given;
  // The largest unsigned index with a null item is the question "how many more"; a callback must
  // answer it before touching the item.
  if (m_item_callback) n += m_item_callback(static_cast<unsigned>(-1), {});
  m_item_count = n;
  // Held off while items are added and filled, so that the whole rebuild ends in the single layout
  // request below.
  set_layout_notification(false);
  auto& m = manager::instance();
  auto self = shared_from_this();
  // Copies: a callback may set new items or a new template.
  const json::array items = m_items;
  const json::object item_template = m_item_template;
  const auto callback = m_item_callback;
  for (unsigned i = 0; i < given; ++i) {
    // A skipped element still uses up its index and stays in the count: with four elements, the
    // second a number, and two from the callback, the callback sees 0, 2, 3, 4, 5 and the count is
    // 6.
    if (!items[i].is_object()) continue;
    auto v = m.create_from("", item_template, self);
    if (!v) continue;
    // Applied before the callback runs, so the callback sees the item's own values and can
    // override them.
    v->apply(items[i].get_object(), false);
    if (callback) callback(i, v);
  }
  for (unsigned i = given; i < n; ++i) {
    auto v = m.create_from("", item_template, self);
    if (v && callback) callback(i, v);
  }
  set_layout_notification(true);
  request_layout({});
}

void table::send_mouse(const std::shared_ptr<view>& item, std::int32_t type, std::uint8_t buttons) {
  mouse::event_t e;
  e.type = type;
  e.buttons = buttons;
  item->raise_mouse_event(e);
}

void table::reset() {
  // A copy of the list, because an item's handler may change the children during the loop.
  const auto items = children();
  for (const auto& c : items) send_mouse(c, mouse::event_t::leave, 0);
  m_current.reset();
}

// The order matters: stacking yields the extent that both the scrollbar and the fitted size need,
// and aligning comes last because it needs the final size.
void table::fit_to_parent(bool) {
  view::fit_to_parent(false);
  rect_t extent;
  stack_items(extent);
  update_scrollbar(extent);
  set_rect(content_fitted_rect(extent));
  align_in_parent();
}

void table::stack_items(rect_t& extent) {
  const auto items = children();
  std::shared_ptr<view> previous;
  for (const auto& c : items) {
    // A hidden item never becomes previous, so it leaves no gap.
    if (!c->visible()) continue;
    c->fit_to_parent(true);
    rect_t r = c->rect();
    const rect_t m = c->margins();
    r.x = m.x;
    // Both margins count between neighbours. An item at 5, 20 high with a bottom margin of 5, puts
    // the next one with a top margin of 5 at 35.
    r.y = previous ? previous->rect().y + previous->rect().height + previous->margins().height + m.y : m.y;
    // Keeps the item's move from asking for another layout in the middle of this one.
    c->set_layout_notification(false);
    c->set_align({align_t::left, align_t::top});
    c->set_rect(r);
    c->align_in_parent();
    c->set_layout_notification(true);
    previous = c;
    // In margins, width and height are the right and bottom ones; adding them here makes the
    // extent cover them without enlarging the item.
    r.width += m.width;
    r.height += m.height;
    extent.unite(r);
  }
}

void table::make_current(const std::shared_ptr<view>& item) {
  // Set first, so that the hover handler and current_changed already find this item in current().
  m_current = item;
  scroll_into_view(item);
  send_mouse(item, mouse::event_t::hover, 0);
  if (current_changed) current_changed(item);
}

void table::move_current(bool down) {
  const auto items = children();
  if (items.empty()) return;
  auto cur = current();
  // With nothing current, either arrow starts at the first item.
  if (!cur) {
    make_current(items.front());
    return;
  }
  std::shared_ptr<view> next;
  for (auto it = items.begin(); it != items.end(); ++it) {
    const auto& c = *it;
    if (c == cur) {
      if (down && std::next(it) != items.end()) next = *std::next(it);
      if (!down && it != items.begin()) next = *std::prev(it);
      // The current item hears "leave" only if another replaces it. At either end next stays null,
      // so it keeps its highlight while the others are cleared.
      if (next) send_mouse(c, mouse::event_t::leave, 0);
    } else {
      send_mouse(c, mouse::event_t::leave, 0);
    }
  }
  if (next) make_current(next);
}

bool table::on_keyboard(keyboard::event_t& e) {
  const bool has_items = !children().empty();
  if (e.type == keyboard::event_t::key_down && has_items) {
    // The strong pointer keeps the item alive through the calls below, even if its handler
    // rebuilds the table.
    auto cur = current();
    switch (e.key) {
      case VK_UP:
      case VK_DOWN: move_current(e.key == VK_DOWN); break;
      case VK_DELETE:
        if (cur) {
          // Focus moves to the item before it receives the key; afterwards the event still goes on
          // to scroll_view.
          manager::instance().set_focus(cur);
          cur->raise_keyboard_event(e);
        }
        break;
      case VK_SPACE:
        if (!m_multiselect && cur) send_mouse(cur, mouse::event_t::button_down, mouse::event_t::left);
        break;
      case VK_RETURN:
        if (!m_multiselect && cur) {
          send_mouse(cur, mouse::event_t::click, mouse::event_t::left);
          // Enter on a current item ends here and does not reach scroll_view.
          return false;
        }
        break;
      default: break;
    }
  } else if (e.type == keyboard::event_t::key_up && e.key == VK_SPACE && !m_multiselect) {
    // Space is split over two events: key down presses the button, key up clicks. The hover
    // afterwards brings the highlight back.
    if (auto cur = current()) {
      mouse::event_t m;
      m.type = mouse::event_t::click;
      m.buttons = mouse::event_t::left;
      cur->raise_mouse_event(m);
      m.type = mouse::event_t::hover;
      m.buttons = 0;
      cur->raise_mouse_event(m);
    }
  }
  return scroll_view::on_keyboard(e);
}

bool table::on_view_event(view::event_t& e) {
  if (e.type == view::event_t::got_focus) {
    if (auto cur = current()) {
      // Announces the same item again and highlights it, since leaving the table had cleared the
      // highlight but kept the item current.
      make_current(cur);
    } else if (!children().empty()) {
      const auto items = children();
      for (const auto& c : items) send_mouse(c, mouse::event_t::leave, 0);
      make_current(items.front());
    }
  } else if (e.type == view::event_t::lost_focus && e.other) {
    // For a loss, e.other is the view that gains the focus. Outside the table, every item's
    // highlight is cleared.
    if (!contains(e.other, true)) {
      const auto items = children();
      for (const auto& c : items) send_mouse(c, mouse::event_t::leave, 0);
    } else {
      // The focus went to a view inside an item (an edit field): when it
      // leaves that view the table hears of it. The view's own handler stays
      // and runs first; only its false ends the delivery there.
      auto inner = e.other;
      // Drops entries of destroyed views, so rebuilds do not make the list grow without end.
      m_joined.remove_if([](const std::weak_ptr<view>& w) { return w.expired(); });
      for (const auto& w : m_joined)
        if (w.lock() == inner) return scroll_view::on_view_event(e);
      m_joined.push_back(inner);
      // Weak, because the handler lives in a view below the table; a strong pointer would form a
      // cycle and keep both alive.
      std::weak_ptr<view> self = std::static_pointer_cast<view>(shared_from_this());
      auto owner_handler = inner->view_handler();
      inner->set_view_handler([self, owner_handler](view::event_t& ev) {
        if (owner_handler && !owner_handler(ev)) return false;
        if (ev.type != view::event_t::lost_focus) return true;
        auto t = self.lock();
        if (!t) return true;
        view::event_t forwarded = ev;
        // The table handles this as its own loss of focus: moving outside clears the highlights,
        // and moving to another view inside an item joins that one too.
        return t->raise_view_event(forwarded);
      });
    }
  }
  return scroll_view::on_view_event(e);
}

}  // namespace ui
