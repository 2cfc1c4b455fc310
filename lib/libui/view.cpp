/*
 * Turns JSON state objects into property values on a tree of views, then sizes, paints and
 * hit-tests that tree. load keeps the named states and applies the initial one; apply matches JSON
 * members to descriptor rows and calls their setters, and those that affect look or geometry send
 * a layout request up through the parents. Input enters at a raise_ method, passes the optional
 * handler, then reaches an on_ method that applies the state object keyed by current state plus
 * event. fit_to_parent works from the parent down and sizes each child before align_in_parent
 * places it.
 */
#include "libui/view.h"

#include <algorithm>
#include <typeinfo>

#include "commonlib/log/logger.h"
#include "libui/manager.h"
#include "libui/window.h"

namespace ui {

// Rethrowing is how the stored exception gets its type back, so that what() can be read. The
// pointer must not be null: std::rethrow_exception has no defined behaviour for that. The callers
// here pass std::current_exception() from inside a catch block.
void log_dropped_exception(const char* where, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ob_log::Error(std::string("ui: ") + where + " threw " + typeid(e).name() + ": " + e.what());
  } catch (...) {
    ob_log::Error(std::string("ui: ") + where + " threw an exception of an unknown type");
  }
}

namespace {

// Alpha decides solely whether a brush exists. A GDI solid brush has no transparency, so alpha 1
// and alpha 255 paint the same, while alpha 0 leaves a null brush that paint skips.
void replace_brush(CBrush& brush, const color_t& c) {
  brush.Reset(c.a != 0 ? CreateSolidBrush(RGB(c.r, c.g, c.b)) : nullptr);
}

// The null base pointer ends the walk in apply_properties. Each row's key is the JSON member it
// answers to, and row order is the order of application. The lambdas call the virtual setters, so
// an override in a derived class also runs for values that come from JSON.
meta_type make_view_type() {
  meta_type t{"view", nullptr, {}};
  auto& p = t.properties;
  p.push_back(make_property<view, std::string>(
      "id", types::string(), [](const view& v) { return v.name(); },
      [](view& v, const std::string& s) { v.set_name(s); }));
  p.push_back(make_property<view, std::string>(
      "tooltip", types::string(), [](const view& v) { return v.tooltip(); },
      [](view& v, const std::string& s) { v.set_tooltip(s); }));
  // Stands after "tooltip" on purpose to keep in mind: when a state object carries both, a
  // non-empty id is applied last and its text replaces the literal one.
  p.push_back(make_property<view, std::string>(
      "tooltip_id", types::string(), [](const view& v) { return v.tooltip_id(); },
      [](view& v, const std::string& s) { v.set_tooltip_id(s); }));
  p.push_back(make_property<view, rect_t>(
      "rect", types::rect(), [](const view& v) { return v.rect(); }, [](view& v, const rect_t& r) { v.set_rect(r); }));
  p.push_back(make_property<view, rect_t>(
      "margins", types::rect(), [](const view& v) { return v.margins(); },
      [](view& v, const rect_t& r) { v.set_margins(r); }));
  p.push_back(make_property<view, align_t>(
      "align", types::align(), [](const view& v) { return v.align(); },
      [](view& v, const align_t& a) { v.set_align(a); }));
  p.push_back(make_property<view, resize_t>(
      "resize", types::resize(), [](const view& v) { return v.resize(); },
      [](view& v, const resize_t& r) { v.set_resize(r); }));
  p.push_back(make_property<view, bool>(
      "clip_children", types::boolean(), [](const view& v) { return v.clip_children(); },
      [](view& v, bool b) { v.set_clip_children(b); }));
  p.push_back(make_property<view, color_t>(
      "background_color", types::color(), [](const view& v) { return v.background_color(); },
      [](view& v, const color_t& c) { v.set_background_color(c); }));
  p.push_back(make_property<view, color_t>(
      "border_color", types::color(), [](const view& v) { return v.border_color(); },
      [](view& v, const color_t& c) { v.set_border_color(c); }));
  p.push_back(make_property<view, std::int32_t>(
      "border_thickness", types::integer(), [](const view& v) { return v.border_thickness(); },
      [](view& v, std::int32_t n) { v.set_border_thickness(n); }));
  p.push_back(make_property<view, bool>(
      "tab_stop", types::boolean(), [](const view& v) { return v.tab_stop(); },
      [](view& v, bool b) { v.set_tab_stop(b); }));
  p.push_back(make_property<view, bool>(
      "need_focus", types::boolean(), [](const view& v) { return v.need_focus(); },
      [](view& v, bool b) { v.set_need_focus(b); }));
  p.push_back(make_property<view, bool>(
      "visible", types::boolean(), [](const view& v) { return v.visible(); },
      [](view& v, bool b) { v.set_visible(b); }));
  p.push_back(make_property<view, bool>(
      "enabled", types::boolean(), [](const view& v) { return v.enabled(); },
      [](view& v, bool b) { v.set_enabled(b); }));
  p.push_back(make_property<view, rect_t>(
      "content_margins", types::rect(), [](const view& v) { return v.content_margins(); },
      [](view& v, const rect_t& r) { v.set_content_margins(r); }));
  return t;
}

}  // namespace

// Records the weak link but does not enter the view in the parent's lists; add_child does that. A
// view can therefore have a parent that does not yet list it.
view::view(std::shared_ptr<view> parent) : m_parent(parent) {}

view::~view() = default;

const meta_type& view::static_class_info() {
  // Built on the first call and kept for the life of the program, so descriptors of derived
  // classes can hold its address as their base.
  static const meta_type t = make_view_type();
  return t;
}
const meta_type& view::class_info() const { return static_class_info(); }

// ---- setters ----

void view::set_background_color(const color_t& c) {
  // An equal colour returns early, which saves recreating the brush and avoids a needless layout
  // request.
  if (c == m_background_color) return;
  m_background_color = c;
  replace_brush(m_background_brush, c);
  request_layout({});
}

void view::set_border_color(const color_t& c) {
  if (c == m_border_color) return;
  m_border_color = c;
  replace_brush(m_border_brush, c);
  request_layout({});
}

void view::set_border_thickness(int thickness) {
  if (thickness == m_border_thickness) return;
  m_border_thickness = thickness;
  request_layout({});
}

void view::set_visible(bool v) {
  if (v == visible()) return;
  set_flag(flag_visible, v);
  request_layout({});
}

// These three flags are stored without a layout request, since they do not enter the size,
// position or painting code of this class.
void view::set_tab_stop(bool v) { set_flag(flag_tab_stop, v); }
void view::set_enabled(bool v) { set_flag(flag_enabled, v); }
void view::set_need_focus(bool v) { set_flag(flag_need_focus, v); }

void view::set_clip_children(bool v) {
  if (v == clip_children()) return;
  set_flag(flag_clip_children, v);
  request_layout({});
}

// Generates setters that return on an equal value. That check also lets fit_to_parent call
// set_rect during a layout pass without asking for another one when nothing moved.
#define UI_RECT_SETTER(fn, field, type) \
  void view::fn(const type& r) {        \
    if (r == field) return;             \
    field = r;                          \
    request_layout({});                 \
  }
UI_RECT_SETTER(set_rect, m_rect, rect_t)
UI_RECT_SETTER(set_margins, m_margins, rect_t)
UI_RECT_SETTER(set_align, m_align, align_t)
UI_RECT_SETTER(set_resize, m_resize, resize_t)
UI_RECT_SETTER(set_content_margins, m_content_margins, rect_t)
#undef UI_RECT_SETTER

// ---- tree ----

void view::add_child(std::shared_ptr<view> c) {
  if (!c) return;
  auto old = c->parent();
  // Checks the list as well as the parent link, because the constructor sets the link alone. A
  // view built with this parent but not yet listed must still be added.
  if (old.get() == this && std::find(m_children.begin(), m_children.end(), c) != m_children.end()) return;
  // Must run before m_parent is overwritten: remove_child ignores a view whose parent link no
  // longer points to it, and the old parent would go on listing the child.
  if (old && old.get() != this) old->remove_child(c);
  // The link is usable only if this view is already owned by a shared_ptr. Inside a constructor
  // weak_from_this() is empty, so children added there would have no parent.
  c->m_parent = weak_from_this();
  m_children.push_back(c);
  // A new child goes to the end of the stacking order, which is painted last and hit-tested first,
  // so it starts on top.
  m_z_order.push_back(c);
  request_layout({});
}

// The by-value pointer keeps the child alive while both lists drop it, even if they held the last
// other reference. A null pointer or another parent's child is ignored.
void view::remove_child(std::shared_ptr<view> c) {
  if (!c || c->parent().get() != this) return;
  c->m_parent.reset();
  m_children.remove(c);
  m_z_order.remove(c);
  request_layout({});
}

void view::remove_from_parent() {
  if (auto p = parent()) p->remove_child(shared_from_this());
}

void view::remove_all_children() {
  // Children may outlive this call through other owners, so their parent links are cut before the
  // lists are cleared.
  for (auto& c : m_children) c->m_parent.reset();
  m_children.clear();
  m_z_order.clear();
  request_layout({});
}

// Reorders the stacking list alone, leaving creation order, and so name lookup, unchanged. splice
// moves the existing node without copying it. No layout is requested.
void view::bring_to_front() {
  auto p = parent();
  if (!p) return;
  auto self = shared_from_this();
  auto& z = p->m_z_order;
  const auto it = std::find(z.begin(), z.end(), self);
  if (it == z.end()) return;
  z.splice(z.end(), z, it);
}

// Searches depth first in creation order. With children "a" (holding an "x") and then "x", a deep
// search for "x" returns the one inside "a"; a shallow search returns the direct child.
std::shared_ptr<view> view::child(const std::string& n, bool deep) const {
  for (const auto& c : m_children) {
    if (c->m_name == n) return c;
    if (deep)
      if (auto found = c->child(n, true)) return found;
  }
  return {};
}

// Matches child names as prefixes after the slash, starting below this view. For "/a/b", child "a"
// matches and searches for the rest, "/b". For "/ab", child "a" also matches as a prefix, but its
// rest "b" lacks a slash and fails, so the loop goes on to a sibling named "ab".
std::shared_ptr<view> view::find(const std::string& p) const {
  if (p.size() < 2 || p[0] != '/' || m_children.empty()) return {};
  for (const auto& c : m_children) {
    const auto& n = c->m_name;
    if (n.empty() || p.size() < n.size() + 1 || p.compare(1, n.size(), n) != 0) continue;
    if (p.size() == n.size() + 1) return c;
    if (auto found = c->find(p.substr(n.size() + 1))) return found;
  }
  return {};
}

// The root contributes an empty string instead of its name, so its child "a" has the path "/a",
// the form that find on the root accepts.
std::string view::path() const {
  auto p = parent();
  return p ? p->path() + "/" + m_name : std::string();
}

bool view::contains(const std::shared_ptr<view>& v, bool deep) const {
  for (const auto& c : m_children) {
    if (c == v) return true;
    if (deep && c->contains(v, true)) return true;
  }
  return false;
}

std::shared_ptr<ui::window> view::window() const {
  // Starts at the parent, so a window asked for its window yields an enclosing one or null, not
  // itself.
  for (auto p = parent(); p; p = p->parent())
    if (auto w = std::dynamic_pointer_cast<ui::window>(p)) return w;
  return {};
}

// ---- geometry ----

rect_t view::window_rect() const {
  auto p = parent();
  // A view without a parent is the origin: its own x and y are dropped and its size is kept.
  if (!p) return {0, 0, m_rect.width, m_rect.height};
  const rect_t pr = p->window_rect();
  // The parent's content offset shifts its children but not the parent itself. With the parent at
  // (10, 20), an offset of (0, -5) and a rect at (3, 4), the result starts at (13, 19).
  const point_t off = p->content_offset();
  return {pr.x + off.x + m_rect.x, pr.y + off.y + m_rect.y, m_rect.width, m_rect.height};
}

rect_t view::screen_rect() const {
  rect_t r = window_rect();
  // Without an enclosing window there is no handle to convert with, and the rect stays in the
  // root's coordinates.
  if (auto w = window()) {
    POINT pt{r.x, r.y};
    ClientToScreen(w->hwnd(), &pt);
    r.x = pt.x;
    r.y = pt.y;
  }
  return r;
}

// Each level replaces the argument with itself, so an override further up receives its own direct
// child rather than the view that began the call.
void view::scroll_into_view(std::shared_ptr<view>) {
  if (auto p = parent()) p->scroll_into_view(shared_from_this());
}

// The point is relative to this view, and this view itself is not a possible result. Children are
// tried from the top of the stacking order down, with deeper hits preferred over the child that
// contains them.
std::shared_ptr<view> view::hit_test(const point_t& pt, bool deep) {
  // A view that clips hides whatever lies outside it from the search. Without that flag, a child
  // can be hit beyond its parent's edges.
  if (clip_children() && !(pt.x >= 0 && pt.x <= m_rect.width && pt.y >= 0 && pt.y <= m_rect.height)) return {};
  for (auto it = m_z_order.rbegin(); it != m_z_order.rend(); ++it) {
    const auto& c = *it;
    // Skipping a hidden or disabled child skips its whole subtree, even descendants that are
    // themselves visible and enabled.
    if (!c->visible() || !c->enabled()) continue;
    if (deep)
      if (auto found = c->hit_test({pt.x - c->m_rect.x, pt.y - c->m_rect.y}, true)) return found;
    if (c->m_rect.contains(pt)) return c;
  }
  return {};
}

// Appends to the list without clearing it. Deeper hits come before the child that holds them, and
// higher siblings before lower ones.
void view::hit_test_all(const point_t& pt, std::list<std::shared_ptr<view>>& hits, bool deep) {
  if (clip_children() && !(pt.x >= 0 && pt.x <= m_rect.width && pt.y >= 0 && pt.y <= m_rect.height)) return;
  for (auto it = m_z_order.rbegin(); it != m_z_order.rend(); ++it) {
    const auto& c = *it;
    if (!c->visible() || !c->enabled()) continue;
    if (deep) c->hit_test_all({pt.x - c->m_rect.x, pt.y - c->m_rect.y}, hits, true);
    if (c->m_rect.contains(pt)) hits.push_back(c);
  }
}

void view::fit_to_parent(bool deep) {
  auto p = parent();
  if (p && (m_resize.horizontal == resize_t::parent || m_resize.vertical == resize_t::parent)) {
    rect_t r = m_rect;
    const rect_t& pr = p->m_rect;
    // For a size taken from the parent, the layout rect's width means the gap left on the far
    // side. A parent 400 wide, layout x 10, layout width 20 and content margin width 5 give 365. A
    // parent sized by its content is left out, since each size would depend on the other.
    if (m_resize.horizontal == resize_t::parent && pr.width > 0 && p->m_resize.horizontal != resize_t::content)
      r.width = pr.width - m_layout_rect.width - m_layout_rect.x - p->m_content_margins.width;
    if (m_resize.vertical == resize_t::parent && pr.height > 0 && p->m_resize.vertical != resize_t::content)
      r.height = pr.height - m_layout_rect.height - m_layout_rect.y - p->m_content_margins.height;
    set_rect(r);
  }
  if (!deep) return;
  // A copy: a child's layout may change the lists (a handler that adds a view).
  const auto children = m_children;
  // The child is sized before it is aligned because centring and right or bottom alignment use its
  // final width and height. Hidden children keep their old geometry until a layout after they are
  // shown.
  for (const auto& c : children) {
    if (!c->visible()) continue;
    c->fit_to_parent(true);
    c->align_in_parent();
  }
}

// Writes m_rect directly, so placing a view raises no new layout request. The position from the
// layout serves as an offset: with a parent 300 wide, a view 100 wide and layout x 10, centre
// gives 150 - 50 + 10 = 110 and right gives 300 - 10 - 100 = 190.
void view::align_in_parent() {
  if (m_align.horizontal == align_t::left && m_align.vertical == align_t::top) return;
  auto p = parent();
  if (!p) return;
  const rect_t& pr = p->m_rect;
  if (m_align.horizontal == align_t::center)
    m_rect.x = pr.width / 2 - m_rect.width / 2 + m_layout_rect.x;
  else if (m_align.horizontal == align_t::right)
    m_rect.x = pr.width - m_layout_rect.x - m_rect.width;
  if (m_align.vertical == align_t::center)
    m_rect.y = pr.height / 2 - m_rect.height / 2 + m_layout_rect.y;
  else if (m_align.vertical == align_t::bottom)
    m_rect.y = pr.height - m_layout_rect.y - m_rect.height;
}

rect_t view::content_extent() const {
  rect_t extent;
  for (const auto& c : m_children) {
    rect_t r = c->m_rect;
    // Both margins are added to the position so that the far edge leaves room for them. At x 0,
    // width 50 and margins 5 and 7, the right edge counts as 62. Other alignments are taken
    // without margins.
    if (c->m_align.horizontal == align_t::left) r.x += c->m_margins.x + c->m_margins.width;
    if (c->m_align.vertical == align_t::top) r.y += c->m_margins.y + c->m_margins.height;
    extent.unite(r);
  }
  return extent;
}

void view::paint(paint_context& ctx) {
  SelectClipRgn(ctx.hdc, ctx.clip);
  const rect_t wr = window_rect();
  RECT r{wr.x, wr.y, wr.x + wr.width, wr.y + wr.height};
  if (!RectVisible(ctx.hdc, &r)) return;
  if (wr.width > 0 && wr.height > 0) {
    if (m_background_color.a != 0 && m_background_brush) FillRect(ctx.hdc, &r, m_background_brush);
    if (m_border_color.a != 0 && m_border_brush) {
      RECT frame = r;
      // FrameRect draws a border one unit thick, so a thicker one is built as nested frames that
      // shrink inward and stay within the view's rect.
      for (int i = 0; i < m_border_thickness; ++i) {
        FrameRect(ctx.hdc, &frame, m_border_brush);
        InflateRect(&frame, -1, -1);
      }
    }
  }
  HRGN region = nullptr;
  // Intersecting with the inherited clip means nested clipping views can only narrow the visible
  // area. This call owns the region and must delete it after the children have painted.
  if (clip_children()) {
    region = CreateRectRgnIndirect(&r);
    if (ctx.clip) CombineRgn(region, region, ctx.clip, RGN_AND);
  }
  paint_context sub = ctx;
  if (region) sub.clip = region;
  // The copy holds references to the children, so the loop stays valid if painting a child changes
  // the stacking order.
  const auto z = m_z_order;
  for (const auto& c : z)
    if (c->visible()) c->paint(sub);
  if (region) DeleteObject(region);
  // Children select their own clip into the shared device context, so the caller's clip has to be
  // put back.
  SelectClipRgn(ctx.hdc, ctx.clip);
}

// Passes the request from parent to parent, each naming itself as the changed child. A view with
// notifications turned off stops it, which is how apply holds back requests from its setters and
// children.
void view::request_layout(std::shared_ptr<view>) {
  if (!layout_notification()) return;
  if (auto p = parent()) p->request_layout(shared_from_this());
}

// ---- events ----

bool view::raise_keyboard_event(keyboard::event_t& e) {
  // Requires ownership by a shared_ptr; shared_from_this throws otherwise.
  e.view = shared_from_this();
  if (m_keyboard_handler) {
    try {
      // A handler that returns false ends the event here, so on_keyboard does not run and no event
      // state is applied.
      if (!m_keyboard_handler(e)) return false;
    } catch (...) {
      // A handler that throws counts as not having consumed the event, and on_keyboard still runs.
      log_dropped_exception("a keyboard handler", std::current_exception());
    }
  }
  return on_keyboard(e);
}

bool view::raise_mouse_event(mouse::event_t& e) {
  e.view = shared_from_this();
  if (m_mouse_handler) {
    try {
      if (!m_mouse_handler(e)) return false;
    } catch (...) {
      log_dropped_exception("a mouse handler", std::current_exception());
    }
  }
  return on_mouse(e);
}

bool view::raise_view_event(event_t& e) {
  e.view = shared_from_this();
  if (m_view_handler) {
    try {
      if (!m_view_handler(e)) return false;
    } catch (...) {
      log_dropped_exception("a view handler", std::current_exception());
    }
  }
  return on_view_event(e);
}

void view::apply_event_state(const std::string& key, bool lost_focus) {
  const auto it = m_states.find(key);
  if (it == m_states.end() || !it->second.is_object()) return;
  // Copies: applying may change the states (a "children" entry loading views).
  const json::object object = it->second.get_object();
  apply(object, false);
  // After the lost-focus entry, the plain state is applied again so that properties it names
  // return to their values there, undoing what a focus entry changed in them.
  if (lost_focus) {
    const auto own = m_states.find(m_state);
    if (own != m_states.end() && own->second.is_object()) {
      const json::object plain = own->second.get_object();
      apply(plain, false);
    }
  }
}

bool view::on_keyboard(keyboard::event_t& e) {
  apply_event_state(m_state + ":" + keyboard_event_names().name(e.type), false);
  return true;
}

bool view::on_mouse(mouse::event_t& e) {
  // The wheel has no state entry; false tells the caller that this view did not take it.
  if (e.type == mouse::event_t::wheel_turn) return false;
  std::string key = m_state + ":" + mouse_event_names().name(e.type);
  // Button suffixes follow the fixed order left, right, middle, not bit order: buttons 0x3 add
  // ":left:middle". The lookup is exact, so an entry ending in ":left" is not used while two
  // buttons are held.
  if (e.type != mouse::event_t::hover && e.type != mouse::event_t::leave) {
    if (e.buttons & mouse::event_t::left) key += ":left";
    if (e.buttons & mouse::event_t::right) key += ":right";
    if (e.buttons & mouse::event_t::middle) key += ":middle";
  }
  apply_event_state(key, false);
  return true;
}

bool view::on_view_event(event_t& e) {
  apply_event_state(m_state + ":" + view_event_names().name(e.type), e.type == event_t::lost_focus);
  return true;
}

void view::set_tooltip_id(const std::string& id) {
  m_tooltip_id = id;
  // An empty id leaves the present tooltip text alone, and refresh_texts then no longer replaces
  // it.
  if (!id.empty()) m_tooltip = manager::instance().string(id);
}

void view::refresh_texts() {
  if (!m_tooltip_id.empty()) m_tooltip = manager::instance().string(m_tooltip_id);
}

// ---- layout objects and states ----

void view::load(const json::object& layout) {
  json::object copy = layout;
  manager::instance().resolve_include(copy);
  m_state.clear();
  m_states.clear();
  // Each member that is an object becomes a state, including the "state:event" entries looked up
  // later. Scalars such as "state" are not stored.
  for (const auto& item : copy)
    if (item.value().is_object()) m_states.emplace(std::string(item.key()), item.value());
  std::string initial = "default";
  if (const auto* s = string_member(copy, "state"); s && !s->empty()) initial = std::string(*s);
  const auto it = m_states.find(initial);
  if (it != m_states.end()) {
    // Set before apply so that a "state" member naming this same state is a no-op in set_state. If
    // the initial name is unknown, the state stays empty and nothing is applied.
    m_state = initial;
    const json::object object = it->second.get_object();
    apply(object, true);
  }
  // Raised after the initial state is applied, so a handler sees the properties already set, and
  // also when no state was found.
  event_t created;
  created.type = event_t::created;
  raise_view_event(created);
}

void view::apply_properties(const json::object& copy, bool initial) {
  // Walks from the most derived class to the base, so a derived class's rows are applied before
  // the inherited ones.
  for (const meta_type* t = &class_info(); t; t = t->base) {
    for (const auto& row : t->properties) {
      if (row.key.empty() || !row.set) continue;
      const json::value* m = member(copy, row.key);
      if (!m) continue;
      if (row.kind == meta_property::enum_kind) {
        if (!m->is_string() || !row.names) continue;
        if (const auto v = row.names->value(m->get_string())) row.set(*this, prop_value(*v));
        continue;
      }
      const meta_type* type = row.type;
      // Types are told apart by address, so each types:: function must keep returning the same
      // object. A scalar of the wrong JSON kind is skipped and the property keeps its value.
      if (type == &types::boolean()) {
        if (m->is_bool()) row.set(*this, prop_value(m->get_bool()));
      } else if (type == &types::integer()) {
        if (m->is_number()) row.set(*this, prop_value(json_int(*m)));
      } else if (type == &types::unsigned_integer()) {
        if (m->is_number()) row.set(*this, prop_value(json_unsigned(*m)));
      } else if (type == &types::real()) {
        if (m->is_number()) row.set(*this, prop_value(json_number(*m)));
      } else if (type == &types::string()) {
        if (m->is_string()) row.set(*this, prop_value(std::string(m->get_string())));
      } else if (type == &types::rect()) {
        const rect_t r = parse_rect(*m);
        // Keeps the rect as the layout wrote it, because fit_to_parent and align_in_parent compute
        // from it while m_rect holds their results. Later state changes pass initial as false and
        // leave it alone.
        if (row.key == "rect" && initial) m_layout_rect = r;
        row.set(*this, prop_value(r));
      } else if (type == &types::align()) {
        row.set(*this, prop_value(parse_align(*m)));
      } else if (type == &types::resize()) {
        row.set(*this, prop_value(parse_resize(*m)));
      } else if (type == &types::color()) {
        row.set(*this, prop_value(parse_color(*m)));
      } else if (type == &types::font()) {
        // Starts from the current font where the row has a getter, so update_font works on the
        // existing values instead of a default font.
        font_t f = row.get ? std::get<font_t>(row.get(*this)) : font_t{};
        update_font(f, *m);
        row.set(*this, prop_value(f));
      } else if (type == &types::object()) {
        if (m->is_object()) row.set(*this, prop_value(m->get_object()));
      } else if (type == &types::array()) {
        if (m->is_array()) row.set(*this, prop_value(m->get_array()));
      }
    }
  }
}

void view::apply_children(const json::object& children) {
  for (const auto& item : children) {
    const std::string key(item.key());
    const json::value& v = item.value();
    if (v.is_object()) {
      const json::object& entry = v.get_object();
      // An object entry updates a direct child of that name or, if there is none, creates one; a
      // null entry removes the child.
      if (auto c = child(key, false)) {
        std::string s;
        if (const auto* st = string_member(entry, "state")) s = std::string(*st);
        // A named state is switched to first, then the entry's member of that name is applied over
        // it. Without a name, the child's current state selects the member, so an entry can
        // override just the state in force.
        if (!s.empty())
          c->set_state(s);
        else
          s = c->state();
        if (const json::value* sv = member(entry, s); sv && sv->is_object()) c->apply(sv->get_object(), true);
      } else {
        manager::instance().create_from(key, entry, shared_from_this());
      }
    } else if (v.is_null()) {
      if (auto c = child(key, false)) c->remove_from_parent();
    }
  }
}

void view::apply(const json::object& state_object, bool initial) {
  if (state_object.empty()) return;
  json::object copy = state_object;
  manager::instance().resolve_include(copy);
  // Holds back layout requests from the setters and children below. It must be on again before the
  // final request_layout, which would otherwise be dropped.
  set_layout_notification(false);
  apply_properties(copy, initial);
  if (const json::value* c = member(copy, "children"); c && c->is_object()) apply_children(c->get_object());
  // Runs after properties and children, so the states named here override them; a list is applied
  // in order, and later entries win.
  if (const json::value* a = member(copy, "apply")) {
    if (a->is_string()) {
      apply_state(std::string(a->get_string()));
    } else if (a->is_array()) {
      for (const auto& e : a->get_array())
        if (e.is_string()) apply_state(std::string(e.get_string()));
    }
  }
  if (const auto* s = string_member(copy, "state")) set_state(std::string(*s));
  set_layout_notification(true);
  request_layout({});
}

// Lays a stored state's values over the current ones without changing m_state or raising
// state_changed.
void view::apply_state(const std::string& n) {
  const auto it = m_states.find(n);
  if (it == m_states.end() || !it->second.is_object()) return;
  const json::object object = it->second.get_object();
  apply(object, false);
}

void view::set_state(const std::string& n) {
  if (n.empty() || n == m_state) return;
  const auto it = m_states.find(n);
  if (it == m_states.end()) return;
  event_t e;
  e.type = event_t::state_changed;
  e.previous_state = m_state;
  // The new name is stored before its object is applied, so a state that names itself does not
  // recurse. If B's object switches on to C, the event for C is raised before the one for B.
  m_state = n;
  if (it->second.is_object()) {
    const json::object object = it->second.get_object();
    apply(object, false);
  }
  raise_view_event(e);
}

}  // namespace ui
