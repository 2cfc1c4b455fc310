/*
 * Ties a tree of views to a Win32 window handle and keeps the two in step. Changes made in code go
 * through set_rect, which moves the handle; changes that started at the handle come back through
 * sync_rect, take_client_size and take_position, which do not move it again. Most changes end in
 * request_layout, which fits the tree, rebuilds the Tab order, marks the back buffer dirty and
 * invalidates the handle. Fitting calls set_rect, which requests layout again, so the notification
 * switch and in_fit_flag keep that circle from running on.
 */
#include "libui/window.h"

#include "libui/manager.h"
#include "libui/utf.h"
#include "platform/module/module.h"
#include "platform/ui/user/metrics.h"

namespace ui {

namespace {

// Builds the table through which layouts read and write a window's properties by name. It extends
// the image type, so the inherited properties need no entry here.
meta_type make_window_type() {
  meta_type t{"window", &image::static_class_info(), {}};
  auto& p = t.properties;
  meta_property external = make_property<window, bool>(
      "external", types::boolean(), [](const window& w) { return w.external(); }, [](window&, bool) {});
  external.set = nullptr;  // read-only
  p.push_back(std::move(external));
  p.push_back(make_property<window, bool>(
      "main", types::boolean(), [](const window& w) { return w.is_main(); }, [](window& w, bool v) { w.set_main(v); }));
  p.push_back(make_property<window, bool>(
      "resizable", types::boolean(), [](const window& w) { return w.resizable(); },
      [](window& w, bool v) { w.set_resizable(v); }));
  p.push_back(make_property<window, bool>(
      "topmost", types::boolean(), [](const window& w) { return w.topmost(); },
      [](window& w, bool v) { w.set_topmost(v); }));
  p.push_back(make_property<window, bool>(
      "active", types::boolean(), [](const window& w) { return w.active(); },
      [](window& w, bool v) { w.set_active(v); }));
  static const meta_type type_e{"ui::window::type_e", nullptr, {}};
  p.push_back(make_enum_property<window>(
      "window_type", type_e, window::type_names(), [](const window& w) { return w.window_type(); },
      [](window& w, std::int32_t v) { w.set_window_type(v); }));
  p.push_back(make_property<window, std::string>(
      "caption", types::string(), [](const window& w) { return w.caption(); },
      [](window& w, const std::string& s) { w.set_caption(s); }));
  p.push_back(make_property<window, std::string>(
      "caption_id", types::string(), [](const window& w) { return w.caption_id(); },
      [](window& w, const std::string& s) { w.set_caption_id(s); }));
  p.push_back(make_property<window, std::int32_t>(
      "minimal_width", types::integer(), [](const window& w) { return w.minimal_width(); },
      [](window& w, std::int32_t v) { w.set_minimal_width(v); }));
  p.push_back(make_property<window, std::int32_t>(
      "minimal_height", types::integer(), [](const window& w) { return w.minimal_height(); },
      [](window& w, std::int32_t v) { w.set_minimal_height(v); }));
  return t;
}

// Walks depth first in the order of children(), so a parent comes before its own children. A
// disabled or hidden view takes its whole subtree out of the Tab order. The starting view itself
// is not added, and the weak pointers keep no view alive.
void collect_tab_stops(const view& v, std::list<std::weak_ptr<view>>& out) {
  for (const auto& c : v.children()) {
    if (!c->enabled() || !c->visible()) continue;
    if (c->tab_stop()) out.push_back(c);
    collect_tab_stops(*c, out);
  }
}

// Turns a client area into the outer frame that SetWindowPos expects. With a border of 8 on the
// left and 31 on top, a client area at 100, 100 gives a frame at 92, 69. It reads the handle's
// current styles, so a style change must come before the call.
RECT frame_of(HWND hwnd, const rect_t& r) {
  RECT rc{r.x, r.y, r.x + r.width, r.y + r.height};
  AdjustWindowRectEx(&rc, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
  return rc;
}

}  // namespace

// The numbers must match type_e, since a name read from a layout is stored as its number and
// compared with those constants.
const name_table& window::type_names() {
  static const name_table t({{"overlapped", 0}, {"dialog", 1}, {"popup", 2}, {"child", 3}, {"embedded", 4}});
  return t;
}

// None of these words contains WS_THICKFRAME; apply_resizable adds it from the flag. A number
// outside type_e gets the plain default word.
std::pair<DWORD, DWORD> window::styles_of(std::int32_t type) {
  switch (type) {
    case type_overlapped: return {0x06CB0000, 0};
    case type_dialog: return {0x06C80000, WS_EX_DLGMODALFRAME};
    case type_popup: return {0x86000000, WS_EX_TOOLWINDOW};
    case type_child:
    case type_embedded: return {0x46010000, 0};
    default: return {0x06000000, 0};
  }
}

const meta_type& window::static_class_info() {
  static const meta_type t = make_window_type();
  return t;
}
const meta_type& window::class_info() const { return static_class_info(); }

window::window(std::shared_ptr<view> parent) : image(parent) {
  if (parent) {
    // Such a window stays without a handle until set_window_type makes one. The name test also
    // guards the cast below; it is exact, so a parent class that reports another name takes this
    // way out too.
    if (parent->class_info().name != "window") return;
    m_parent_hwnd = static_cast<window&>(*parent).hwnd();
  }
  create_hwnd(L"LIBUI_WINDOW_CLASS");
}

window::window(HWND existing) : image(std::shared_ptr<view>()) {
  // Set before sync_rect, because request_layout and the destructor both go by this flag.
  set_wflag(external_flag, true);
  m_hwnd = existing;
  m_parent_hwnd = GetParent(existing);
  sync_rect();
}

window::~window() {
  if (!external() && m_hwnd) {
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    ShowWindow(m_hwnd, SW_HIDE);
    DestroyWindow(m_hwnd);
  }
}

// Replaces any handle the window already has. The new one starts with zero size and no title;
// set_window_type writes its style words afterwards.
void window::create_hwnd(const std::wstring& class_name) {
  if (m_hwnd) {
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    ShowWindow(m_hwnd, SW_HIDE);
    DestroyWindow(m_hwnd);
  }
  manager::instance();  // the classes are registered by the manager
  // WS_CHILD has to be given at creation: it makes m_parent_hwnd the real parent and not just the
  // owner, and setting the bit later would not attach the handle. The type must therefore be
  // stored before this call.
  m_hwnd = CreateWindowExW(0, class_name.c_str(), nullptr, m_window_type == type_embedded ? WS_CHILD : 0, 0, 0, 0, 0,
                           m_parent_hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
  // The pointer is set only once creation has returned, so messages sent during CreateWindowExW
  // arrive while the handle has no object attached.
  if (m_hwnd) SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void window::sync_rect() {
  RECT client{};
  GetClientRect(m_hwnd, &client);
  POINT origin{0, 0};
  // GetClientRect always reports 0, 0 as its corner, so the position has to come from this
  // conversion.
  ClientToScreen(m_hwnd, &origin);
  const rect_t r{origin.x, origin.y, client.right - client.left, client.bottom - client.top};
  if (r == rect()) return;
  // Stores the rect directly because the handle is already there; set_rect would move it once
  // more.
  store_rect(r);
  fit_to_parent(true);
}

void window::set_caption(const std::string& utf8) {
  m_caption = utf8;
  // Handled apart, because an empty result further down counts as nothing to show and leaves the
  // old title in place.
  if (utf8.empty()) {
    SetWindowTextA(m_hwnd, "");
    return;
  }
  const auto wide = to_wide(utf8);
  // When the text cannot be converted the handle keeps its title, although caption() already
  // returns the new text.
  if (!wide || wide->empty()) return;
  SetWindowTextW(m_hwnd, wide->c_str());
}

void window::set_caption_id(const std::string& id) {
  if (id == m_caption_id) return;
  m_caption_id = id;
  set_caption(manager::instance().string(id));
}

// Looks the text up again without comparing ids, since the same id can now stand for another text.
// A caption set without an id is left as it is.
void window::refresh_texts() {
  if (!m_caption_id.empty()) set_caption(manager::instance().string(m_caption_id));
  view::refresh_texts();
}

void window::set_window_type(std::int32_t type) {
  // Stored first, because create_hwnd and z_place's callers below work on the new type's handle
  // and create_hwnd reads this field.
  m_window_type = type;
  if (type == type_child) create_hwnd(L"LIBUI_CHILD_CLASS");
  if (type == type_embedded) create_hwnd(L"LIBUI_WINDOW_CLASS");
  auto [style, ex] = styles_of(type);
  // A "child" window is a top-level handle owned by parent_hwnd that carries a
  // child style word. The window layer treats any handle with WS_CHILD as part
  // of its parent's surface, so such a window would never be seen; it gets
  // WS_POPUP in place of WS_CHILD, which keeps its frame (none) and its screen
  // coordinates.
  if (type == type_child) style = (style & ~static_cast<DWORD>(WS_CHILD)) | WS_POPUP;
  // For a child the word is now 0x86010000: 0x46010000 without WS_CHILD (0x40000000) and with
  // WS_POPUP (0x80000000).
  SetWindowLongW(m_hwnd, GWL_STYLE, static_cast<LONG>(style));
  SetWindowLongW(m_hwnd, GWL_EXSTYLE, static_cast<LONG>(ex));
  // Must follow the style write above, which has just dropped the WS_THICKFRAME bit.
  apply_resizable();
  // A handle made anew knows nothing of the topmost flag, so its place is set again here.
  SetWindowPos(m_hwnd, z_place(), 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

void window::apply_resizable() {
  auto style = static_cast<DWORD>(GetWindowLongW(m_hwnd, GWL_STYLE));
  style = resizable() ? (style | WS_THICKFRAME) : (style & ~static_cast<DWORD>(WS_THICKFRAME));
  SetWindowLongW(m_hwnd, GWL_STYLE, static_cast<LONG>(style));
}

void window::set_resizable(bool v) {
  set_wflag(resizable_flag, v);
  apply_resizable();
}

void window::set_topmost(bool v) {
  set_wflag(topmost_flag, v);
  // Clearing takes the window out of the topmost band; HWND_TOP would leave a
  // topmost handle topmost while the flag says otherwise.
  SetWindowPos(m_hwnd, v ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

// Clearing only drops the flag; the system is not asked to deactivate the window.
void window::set_active(bool v) {
  set_wflag(active_flag, v);
  if (v) SetActiveWindow(m_hwnd);
}

void window::set_rect(const rect_t& r) {
  const rect_t old = rect();
  if (r == old) return;
  // Holds back the requests that storing the rect would cause, so that no layout runs while the
  // rect is new and the handle still has its old place.
  set_layout_notification(false);
  image::set_rect(r);
  const RECT rc = frame_of(m_hwnd, r);
  // SWP_NOZORDER makes the z_place() argument idle: moving or resizing does not raise the window.
  // Position and size are sent separately, each only if it changed.
  if (r.x != old.x || r.y != old.y)
    SetWindowPos(m_hwnd, z_place(), rc.left, rc.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (r.width != old.width || r.height != old.height)
    SetWindowPos(m_hwnd, z_place(), 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  set_layout_notification(true);
  // The one request for the whole change. The empty pointer asks for a full pass over the window.
  request_layout({});
}

// Goes past window::set_rect on purpose: the handle already has this size and must not be resized
// again.
void window::take_client_size(int width, int height) {
  rect_t r = rect();
  r.width = width;
  r.height = height;
  image::set_rect(r);
}

void window::take_position(int x, int y) {
  rect_t r = rect();
  r.x = x;
  r.y = y;
  store_rect(r);
}

// On an axis sized by the parent, the layout rect holds the margins: a parent 800 wide, x 10,
// width 20 and a content margin of 5 give 765.
void window::fit_to_parent(bool deep) {
  rect_t r = rect();
  const auto p = parent();
  const rect_t& lr = layout_rect();
  if (p && resize().horizontal == resize_t::parent && p->rect().width > 0 &&
      p->resize().horizontal != resize_t::content)
    r.width = p->rect().width - lr.width - lr.x - p->content_margins().width;
  if (p && resize().vertical == resize_t::parent && p->rect().height > 0 && p->resize().vertical != resize_t::content)
    r.height = p->rect().height - lr.height - lr.y - p->content_margins().height;
  if (resize().horizontal == resize_t::content || resize().vertical == resize_t::content) {
    const rect_t extent = content_extent();
    // The size reaches to the content's far edge, not just across it: an extent from 95 with width
    // 55 gives 150. An empty extent keeps the present size. The children are measured before they
    // are fitted below.
    if (resize().horizontal == resize_t::content && extent.width > 0) r.width = extent.x + extent.width;
    if (resize().vertical == resize_t::content && extent.height > 0) r.height = extent.y + extent.height;
  }
  set_rect(r);
  if (!deep) return;
  // A copy, so the loop stays valid if the list of children changes during fitting.
  const auto kids = children();
  for (const auto& c : kids) {
    if (c->visible()) c->fit_to_parent(true);
    c->align_in_parent();
  }
}

// Without a parent the screen is the reference. Under a parent at x 200 and 1000 wide, a window of
// width 300 with layout x 10 lands at 500 - 150 + 10 + 200 = 560 when centred and at 1000 - 10 -
// 300 + 200 = 890 on the right.
void window::align_in_parent() {
  rect_t r = rect();
  const auto p = parent();
  rect_t ref{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (p) ref = p->rect();
  point_t offset{0, 0};
  // An embedded window counts from its parent handle's client area, so it gets no offset; the
  // others use screen coordinates.
  if (p && m_window_type != type_embedded) offset = {p->rect().x, p->rect().y};
  const rect_t& lr = layout_rect();
  switch (align().horizontal) {
    case align_t::left: r.x = r.x + offset.x; break;
    case align_t::center: r.x = (ref.width / 2 - r.width / 2) + lr.x + offset.x; break;
    case align_t::right: r.x = ref.width - lr.x - r.width + offset.x; break;
    default: break;
  }
  switch (align().vertical) {
    case align_t::top: r.y = r.y + offset.y; break;
    case align_t::center: r.y = (ref.height / 2 - r.height / 2) + lr.y + offset.y; break;
    case align_t::bottom: r.y = ref.height - lr.y - r.height + offset.y; break;
    default: break;
  }
  set_rect(r);
}

void window::request_layout(std::shared_ptr<view> changed) {
  if (!layout_notification() || external()) return;
  bool partial = false;
  // Only a window fixed on both axes may fit just the changed view, because its own size cannot
  // depend on its content.
  if (changed && resize().horizontal == resize_t::fixed && resize().vertical == resize_t::fixed) {
    changed->fit_to_parent(true);
    changed->align_in_parent();
    partial = true;
  } else if (!(m_layout_flags & in_fit_flag)) {
    // fit_to_parent ends in set_rect, which calls back here. The flag makes that inner call skip
    // the fit and do only the steps below.
    m_layout_flags |= in_fit_flag;
    fit_to_parent(true);
    m_layout_flags &= static_cast<std::uint8_t>(~in_fit_flag);
  }
  m_tab_stops.clear();
  collect_tab_stops(*this, m_tab_stops);
  set_back_buffer_dirty(true);
  if (partial) {
    // Read after the fit above, so the area is that of the new rect.
    const rect_t& c = changed->rect();
    RECT area{c.x, c.y, c.x + c.width, c.y + c.height};
    InvalidateRect(m_hwnd, &area, FALSE);
  } else {
    // FALSE skips erasing the background, which would only flicker before the back buffer is
    // copied over it.
    InvalidateRect(m_hwnd, nullptr, FALSE);
  }
}

// With stops a, b and c, the one after c is a. A null or unlisted current view, or a next view
// that has died, leads to the first stop.
void window::next_tab_stop(std::shared_ptr<view> current) {
  if (m_tab_stops.empty()) return;
  std::shared_ptr<view> candidate;
  // Needed because a dead entry locks to null and would otherwise match a null current view.
  if (current) {
    for (auto it = m_tab_stops.begin(); it != m_tab_stops.end(); ++it) {
      if (it->lock() != current) continue;
      auto next = std::next(it);
      candidate = (next == m_tab_stops.end() ? m_tab_stops.front() : *next).lock();
      break;
    }
  }
  manager::instance().set_focus(candidate ? candidate : m_tab_stops.front().lock());
}

// The mirror of next_tab_stop: before a comes c, and the fallback is the last stop.
void window::prev_tab_stop(std::shared_ptr<view> current) {
  if (m_tab_stops.empty()) return;
  std::shared_ptr<view> candidate;
  if (current) {
    for (auto it = m_tab_stops.rbegin(); it != m_tab_stops.rend(); ++it) {
      if (it->lock() != current) continue;
      auto prev = std::next(it);
      candidate = (prev == m_tab_stops.rend() ? m_tab_stops.back() : *prev).lock();
      break;
    }
  }
  manager::instance().set_focus(candidate ? candidate : m_tab_stops.back().lock());
}

void window::set_visible(bool v) {
  view::set_visible(v);
  if (v) {
    if (!external()) ShowWindow(m_hwnd, SW_SHOW);
  } else {
    ShowWindow(m_hwnd, SW_HIDE);
  }
}

bool window::on_view_event(view::event_t& e) {
  // A layout pass aligns a window's children but not the window itself, so one without a parent
  // view gets its place here.
  if (e.type == view::event_t::created) align_in_parent();
  return view::on_view_event(e);
}

void window::paint(paint_context& ctx) {
  // A window nested in another's tree is also reached by that one's painting. It has its own
  // handle and buffer, so it draws only for its own context.
  if (ctx.window == this) view::paint(ctx);
}

// The handler goes first and can stop the event by returning false. Past that point the result is
// true whatever on_window_event returns. The window must be held by a shared_ptr.
bool window::raise_window_event(event_t& e) {
  e.view = shared_from_this();
  if (m_window_handler && !m_window_handler(e)) return false;
  on_window_event(e);
  return true;
}

// Writes the flag directly: set_active would ask the system to activate the window again in answer
// to its own event.
bool window::on_window_event(event_t& e) {
  if (e.type == 2) set_wflag(active_flag, true);
  if (e.type == 3) set_wflag(active_flag, false);
  return true;
}

}  // namespace ui
