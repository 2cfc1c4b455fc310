// The framework's window procedure and the routing of input to the views.
#include <algorithm>

#include "libui/manager.h"
#include "libui/table.h"
#include "libui/text.h"
#include "libui/utf.h"
#include "libui/window.h"
#include "platform/ui/user/drawn-items.h"

namespace ui {

namespace {

// Bit 0x1 comes from the kind of message, 0x2 and 0x4 from the keyboard at the time of the call.
// Ctrl+Shift with a plain WM_KEYDOWN gives 0x6. The callers test these bits by mask.
std::uint8_t modifiers_of(UINT message) {
  std::uint8_t m = 0;
  if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) m |= 0x1;
  if (GetAsyncKeyState(VK_CONTROL) != 0) m |= 0x2;
  if (GetAsyncKeyState(VK_SHIFT) != 0) m |= 0x4;
  return m;
}

// The characters of editing keys (Backspace, Enter, Ctrl+letters, Escape, DEL)
// are no typed text: a filter that admits digits must still let a field be
// corrected.
bool is_editing_char(WPARAM c) { return c < 0x20 || c == 0x7F; }

// The named views a window draws, for a test that looks at the process from
// outside: each by its path (a table's rows, which have no names, by their
// index), in the window's client coordinates. A view that is a window of its
// own handle answers for itself; a password is never given.
void list_drawn_items(const window& w, const std::shared_ptr<view>& v, const std::string& at_path, bool shown,
                      std::vector<platform::ui::SDrawnItem>& items) {
  const bool rows = dynamic_cast<const table*>(v.get()) != nullptr;
  unsigned index = 0;
  for (const auto& child : v->children()) {
    // Counts every child, even one skipped below, so a row's number is its position among the
    // table's children.
    const unsigned row = index++;
    // Skips the whole subtree of such a window, not just its own entry.
    if (auto* other = dynamic_cast<window*>(child.get()); other && other->hwnd() != w.hwnd()) continue;
    const bool child_shown = shown && child->visible();
    // An unnamed view outside a table gets no entry, but its children are still visited and its
    // empty name stays in their path: "ok" in an unnamed view under "main" becomes "main//ok".
    const std::string name = child->name().empty() && rows ? std::to_string(row) : child->name();
    const std::string path = at_path + "/" + name;
    if (!name.empty()) {
      platform::ui::SDrawnItem item;
      item.name = to_wide(path).value_or(std::wstring());
      if (const auto* t = dynamic_cast<const text*>(child.get()); t && !t->password()) {
        item.text.assign(t->wtext().begin(), t->wtext().end());
      }
      // Both rectangles are in the same space, so the difference is the client position: a child
      // at x 130 in a window at x 100 is listed at 30.
      const rect_t at = child->window_rect();
      const rect_t origin = w.window_rect();
      item.rect = RECT{at.x - origin.x, at.y - origin.y, at.x - origin.x + at.width, at.y - origin.y + at.height};
      item.visible = child_shown;
      item.enabled = child->enabled();
      item.selected = child->state() == "checked" || child->state() == "select";
      items.push_back(std::move(item));
    }
    list_drawn_items(w, child, path, child_shown, items);
  }
}

// Turns a client rectangle into the outer one that the window's present styles give it, without a
// menu. With a border 8 wide, a client x of 100 gives a left of 92. moved and sizing use the
// difference to convert between the two.
RECT frame_of(HWND hwnd, const rect_t& r) {
  RECT rc{r.x, r.y, r.x + r.width, r.y + r.height};
  AdjustWindowRectEx(&rc, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
  return rc;
}

}  // namespace

// Messages that arrive before the user data points to a window object get the default handling
// only. The same default runs after the routing whenever the result is still 0, so a handler ends
// a message by leaving a nonzero result.
LRESULT CALLBACK manager::window_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* w = reinterpret_cast<window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  LRESULT result = 0;
  if (w && message != WM_CHAR) {
    // A handler may let go of the last reference to the window; the object
    // lives until its message is handled (its handle may go, which the routing
    // checks with IsWindow).
    const std::shared_ptr<view> keep = w->weak_from_this().lock();
    instance().handle_message(w, message, wParam, lParam, &result);
    if (result != 0) return result;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Takes the pointer's position now, not the one stored in the message. That lets the same function
// serve messages whose lParam holds no client point, such as the wheel, and those first sent to a
// child handle.
mouse::event_t manager::mouse_event(window* w, std::int32_t type, std::uint8_t buttons) const {
  mouse::event_t e;
  e.type = type;
  e.buttons = buttons;
  POINT pt{};
  GetCursorPos(&pt);
  ScreenToClient(w->hwnd(), &pt);
  e.point = {pt.x, pt.y};
  return e;
}

// The views are drawn only when the buffer is marked dirty; otherwise the last picture is copied
// again. Buffer and target share client coordinates, so the area's corner serves as both source
// and destination.
void manager::paint_window(window* w, HDC target, const RECT& area) {
  if (w->back_buffer_dirty()) {
    paint_context ctx{w->back_buffer(), w, nullptr};
    w->paint(ctx);
  }
  BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, w->back_buffer(), area.left,
         area.top, SRCCOPY);
  w->set_back_buffer_dirty(false);
}

// Routes one message first, then runs the handler registered for its number, whose return value
// replaces any result set by the routing. A case that returns early, or a key that sets stop,
// keeps that handler from running.
void manager::handle_message(window* w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  HWND hwnd = w->hwnd();
  bool stop = false;
  // lParam is the address of a vector that the sender owns and must keep alive during the call.
  // New entries are appended and the result counts only those: 3 before and 8 after gives 5.
  if (message == platform::ui::DrawnItemsMessage() && lParam != 0) {
    auto& items = *reinterpret_cast<std::vector<platform::ui::SDrawnItem>*>(lParam);
    const std::size_t before = items.size();
    if (auto self = std::dynamic_pointer_cast<view>(w->shared_from_this())) list_drawn_items(*w, self, w->path(), w->visible(), items);
    *result = static_cast<LRESULT>(items.size() - before);
    return;
  }
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      if (HDC dc = BeginPaint(hwnd, &ps)) {
        paint_window(w, dc, ps.rcPaint);
        EndPaint(hwnd, &ps);
      }
      break;
    }
    case WM_PRINTCLIENT: {
      // A transparent child (the text views' edit child) asks for what lies
      // under it.
      const rect_t r = w->rect();
      paint_window(w, reinterpret_cast<HDC>(wParam), RECT{0, 0, r.width, r.height});
      *result = 1;
      return;
    }
    case WM_PRINT: {
      const rect_t r = w->rect();
      paint_window(w, reinterpret_cast<HDC>(wParam), RECT{0, 0, r.width, r.height});
      break;
    }
    case WM_MOUSEWHEEL: wheel(w, wParam); break;
    case WM_LBUTTONUP: button_up(w, mouse::event_t::left, wParam); break;
    case WM_MBUTTONUP: button_up(w, mouse::event_t::middle, wParam); break;
    case WM_RBUTTONUP: button_up(w, mouse::event_t::right, wParam); break;
    case WM_LBUTTONDOWN: button_down(w, mouse::event_t::left); break;
    case WM_MBUTTONDOWN: button_down(w, mouse::event_t::middle); break;
    case WM_RBUTTONDOWN: button_down(w, mouse::event_t::right); break;
    case WM_NCLBUTTONDOWN: button_down(w, 0); break;
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE: {
      // Windows reports a leave once per request, so the request is renewed on every move; without
      // it pointer_left would not run again after the first time.
      TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd, 0};
      TrackMouseEvent(&t);
      track_mouse(w, wParam, false);
      break;
    }
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE: pointer_left(w); break;
    case WM_MOVE: moved(w); break;
    case WM_MOVING:
      moved(w);
      *result = 1;
      break;
    case WM_SIZE: sized(w, wParam, lParam); break;
    case WM_SIZING:
      if (lParam) {
        // The rectangle is changed in place, and the nonzero result tells Windows that the message
        // was processed.
        sizing(w, wParam, reinterpret_cast<RECT*>(lParam));
        *result = 1;
      }
      break;
    case WM_DESTROY:
      // Only the main window's end posts the quit message; other windows can close while the
      // message loop goes on.
      if (w->is_main()) PostQuitMessage(0);
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: key_down(w, message, wParam, lParam, &stop); break;
    case WM_KEYUP:
    case WM_SYSKEYUP: key_up(message, wParam); break;
    case WM_ACTIVATE:
      // A drop-down of this window (a framework window of type "child" that it
      // owns) taking the activation keeps the framework's focus where it is:
      // the combo or header button that opened it goes on taking the keys.
      if (LOWORD(static_cast<DWORD>(wParam)) == WA_INACTIVE) {
        // Either way: the owner giving the activation to its drop-down, or the
        // drop-down giving it back as it closes.
        HWND other_hwnd = reinterpret_cast<HWND>(lParam);
        // For a window losing the activation, lParam is the handle that gains it. It may be null
        // or belong to no framework window, which makes both tests below false and clears the
        // focus.
        const auto other = find_window(other_hwnd);
        const bool to_drop_down =
            other && other->window_type() == window::type_child && other->parent_hwnd() == hwnd;
        const bool back_to_owner =
            w->window_type() == window::type_child && other_hwnd && w->parent_hwnd() == other_hwnd;
        if (!to_drop_down && !back_to_owner) set_focus({});
      }
      break;
    default: break;
  }
  if (stop) return;
  const auto it = m_message_handlers.find(message);
  if (it != m_message_handlers.end()) *result = it->second(wParam, lParam);
}

void manager::button_down(window* w, std::uint8_t buttons) {
  auto e = mouse_event(w, mouse::event_t::button_down, buttons);
  // The view is remembered only so that button_up can tell a click from a release elsewhere. A
  // press that hits no view focuses the window itself.
  if (auto hit = w->hit_test(e.point, true)) {
    hit->raise_mouse_event(e);
    m_pressed = hit;
  } else {
    set_focus(w->shared_from_this());
  }
}

void manager::button_up(window* w, std::uint8_t buttons, WPARAM wParam) {
  HWND hwnd = w->hwnd();
  auto e = mouse_event(w, mouse::event_t::button_up, buttons);
  if (auto hit = w->hit_test(e.point, true)) {
    hit->raise_mouse_event(e);
    // A click needs press and release on the same view. Focus moves before the click is raised, so
    // a click handler that sets the focus elsewhere has the last word.
    if (m_pressed.lock() == hit) {
      set_focus(hit);
      e.type = mouse::event_t::click;
      hit->raise_mouse_event(e);
      // The click may have destroyed the window, hence the check. Tracking is forced because the
      // click may have changed what lies under a pointer that has not moved.
      if (IsWindow(hwnd)) track_mouse(w, wParam, true);
    }
  }
  // Also cleared when the release hit another view or none, so an abandoned press cannot pair with
  // a later release.
  m_pressed.reset();
}

void manager::wheel(window* w, WPARAM wParam) {
  HWND hwnd = w->hwnd();
  auto e = mouse_event(w, mouse::event_t::wheel_turn, 0);
  // The cast to short keeps the sign. One standard notch of 120 gives 30, and a notch the other
  // way, -120, gives -30.
  e.wheel = static_cast<short>(HIWORD(static_cast<DWORD>(wParam))) / 4;
  // A copy, because a handler may change the window's own list during the loop. Views are asked in
  // list order, disabled ones are passed over, and the first to report the turn as handled ends
  // it.
  const auto hovered = w->hover_views();
  for (const auto& entry : hovered) {
    auto v = entry.lock();
    if (!v || !v->enabled()) continue;
    const bool handled = v->raise_mouse_event(e);
    if (!IsWindow(hwnd)) return;
    if (handled) {
      // Scrolling may have put another view under a pointer that stands still, so hover is worked
      // out again.
      track_mouse(w, wParam, true);
      return;
    }
  }
}

void manager::pointer_left(window* w) {
  HWND hwnd = w->hwnd();
  TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_CANCEL | TME_LEAVE, hwnd, 0};
  TrackMouseEvent(&t);
  auto e = mouse_event(w, mouse::event_t::leave, 0);
  if (w->window_rect().contains(e.point)) return;  // onto a child handle of the window
  auto& hovered = w->hover_views();
  for (auto& entry : hovered) {
    auto v = entry.lock();
    if (!v) continue;
    v->raise_mouse_event(e);
    if (!IsWindow(hwnd)) return;
    // Emptied once told, so a pass over the list started by a later handler does not send this
    // view a second leave.
    entry.reset();
  }
  hovered.clear();
}

// Compares the views under the pointer with those recorded as hovered, sending leave, then hover,
// then move. Handlers may destroy the window, so its handle is checked before the recorded list is
// used again. With force, hover is sent even if the top view is the same.
void manager::track_mouse(window* w, WPARAM key_state, bool force) {
  if (!w) return;
  HWND hwnd = w->hwnd();
  auto e = mouse_event(w, mouse::event_t::move, 0);
  std::list<std::shared_ptr<view>> hits;
  w->hit_test_all(e.point, hits, true);
  // The window goes in last, so the list is never empty and front() is valid even where no view is
  // hit.
  hits.push_back(w->shared_from_this());
  const std::shared_ptr<view> top = hits.front();
  auto& hovered = w->hover_views();
  const std::shared_ptr<view> old_top = hovered.empty() ? nullptr : hovered.front().lock();
  // The event carries one button only: with left and right both held, left is reported.
  if (key_state & MK_LBUTTON)
    e.buttons = mouse::event_t::left;
  else if (key_state & MK_MBUTTON)
    e.buttons = mouse::event_t::middle;
  else if (key_state & MK_RBUTTON)
    e.buttons = mouse::event_t::right;

  if (!hovered.empty()) {
    e.type = mouse::event_t::leave;
    // Entries whose view is gone or still holds the pointer are stepped over. After each leave the
    // scan starts again at the front, since leave_outside_clip may have erased other entries; each
    // round removes at least one, which brings the scan to an end.
    for (auto it = hovered.begin(); it != hovered.end();) {
      auto v = it->lock();
      if (!v || v->window_rect().contains(e.point)) {
        ++it;
        continue;
      }
      v->raise_mouse_event(e);
      if (!IsWindow(hwnd)) return;
      hovered.erase(it);
      if (v->clip_children()) leave_outside_clip(w, v, e);
      if (!IsWindow(hwnd)) return;
      it = hovered.begin();
    }
  }
  // The recorded list is rebuilt only when the top view changed or the caller forces it; a plain
  // move within the same top view skips to the move event.
  if ((top != old_top || force) && top) {
    e.type = mouse::event_t::hover;
    hovered.clear();
    // Once the window is destroyed the remaining hits still get their hover, but they are no
    // longer recorded and the final move is not sent.
    bool gone = false;
    for (const auto& v : hits) {
      v->raise_mouse_event(e);
      if (!gone && !IsWindow(hwnd)) gone = true;
      if (!gone) hovered.push_back(v);
    }
    if (gone) return;
  }
  e.type = mouse::event_t::move;
  if (top) top->raise_mouse_event(e);
}

// Called after a view that clips its children has been left. Recorded views that contain the clip
// view stay; the others get a leave too, even if their own rectangle still holds the pointer,
// because the pointer is now outside the clip.
void manager::leave_outside_clip(window* w, const std::shared_ptr<view>& clip_view, mouse::event_t& e) {
  HWND hwnd = w->hwnd();
  auto& hovered = w->hover_views();
  e.type = mouse::event_t::leave;
  for (auto it = hovered.begin(); it != hovered.end();) {
    auto v = it->lock();
    if (!v || v->contains(clip_view, true)) {
      ++it;
      continue;
    }
    v->raise_mouse_event(e);
    if (!IsWindow(hwnd)) return;
    it = hovered.erase(it);
  }
}

void manager::moved(window* w) {
  HWND hwnd = w->hwnd();
  const rect_t r = w->rect();
  const RECT frame = frame_of(hwnd, r);
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  // The difference between client and frame is the border's width, added to the real outer corner.
  // With r.x 100, frame.left 92 and outer.left 292, the client area starts at 300.
  POINT at{outer.left + (r.x - frame.left), outer.top + (r.y - frame.top)};
  // An embedded window's rect is in its parent handle's client coordinates.
  if (w->window_type() == window::type_embedded)
    if (HWND parent = GetParent(hwnd)) ScreenToClient(parent, &at);
  w->take_position(at.x, at.y);
}

void manager::sized(window* w, WPARAM wParam, LPARAM lParam) {
  // A minimized window keeps its last size; taking the reported one would run into the minimum
  // below.
  if (wParam == SIZE_MINIMIZED) return;
  const int width = LOWORD(static_cast<DWORD>(lParam));
  const int height = HIWORD(static_cast<DWORD>(lParam));
  const rect_t current = w->rect();
  if (width >= w->minimal_width() && height >= w->minimal_height()) {
    // A report that repeats the known size asks for no layout.
    if (width != current.width || height != current.height) {
      w->take_client_size(width, height);
      w->request_layout({});
    }
    return;
  }
  // A side below its minimum is raised to it, while the other returns to its previous value. With
  // a minimum of 200 by 100 and a current 300 by 150, a report of 180 by 120 sets 200 by 150.
  w->set_rect({current.x, current.y, width < w->minimal_width() ? w->minimal_width() : current.width,
               height < w->minimal_height() ? w->minimal_height() : current.height});
}

// Works on the outer rectangle being dragged, so the border is added to the client minimum: 200
// plus 16 makes 216. A side dragged below that returns to the frame of the current client size,
// not to the exact minimum. The constants match the WMSZ_ edge codes that arrive in wParam.
void manager::sizing(window* w, WPARAM edge, RECT* r) {
  const rect_t client = w->rect();
  const RECT frame = frame_of(w->hwnd(), client);
  const int extra_w = (frame.right - frame.left) - client.width;
  const int extra_h = (frame.bottom - frame.top) - client.height;
  constexpr WPARAM kLeft = 1, kRight = 2, kTop = 3, kTopLeft = 4, kTopRight = 5, kBottom = 6, kBottomLeft = 7,
                   kBottomRight = 8;
  if (r->right - r->left < w->minimal_width() + extra_w) {
    if (edge == kLeft || edge == kTop || edge == kTopLeft || edge == kBottomLeft) r->left = frame.left;
    if (edge == kRight || edge == kTopRight || edge == kBottom || edge == kBottomRight) r->right = frame.right;
  }
  if (r->bottom - r->top < w->minimal_height() + extra_h) {
    if (edge == kLeft || edge == kTop || edge == kTopLeft || edge == kTopRight) r->top = frame.top;
    if (edge == kRight || edge == kBottom || edge == kBottomLeft || edge == kBottomRight) r->bottom = frame.bottom;
  }
}

void manager::key_down(window* w, UINT message, WPARAM wParam, LPARAM lParam, bool* stop) {
  keyboard::event_t e;
  e.type = keyboard::event_t::key_down;
  e.modifiers = modifiers_of(message);
  e.key = static_cast<std::uint32_t>(wParam);
  // Stays true when no view has the focus, so shortcuts work without one.
  bool allowed = true;
  MSG ch{};
  // Takes the character that TranslateMessage posted for this key off the queue, so that views see
  // key and text in one event and the filter runs before the edit child gets it. The search also
  // covers child handles of the window.
  const bool has_char = PeekMessageW(&ch, w->hwnd(), WM_CHAR, WM_CHAR, PM_REMOVE);
  if (has_char) e.text = std::wstring(1, static_cast<wchar_t>(ch.wParam));
  auto focused_view = focused();
  if (focused_view) allowed = focused_view->raise_keyboard_event(e);

  HWND edit = focused_view ? focused_view->edit_child() : nullptr;
  // Tab is kept from the edit child because it moves the focus below.
  if (allowed && edit && wParam != VK_TAB) {
    SendMessageW(edit, message, wParam, lParam);
    if (!e.text.empty()) {
      // A character that does not convert is refused like one the filter
      // refuses: it never reaches the edit child.
      const auto utf8 = to_utf8(e.text);
      if (utf8 && (is_editing_char(ch.wParam) || focused_view->filter_accepts(*utf8)))
        SendMessageW(edit, WM_CHAR, ch.wParam, ch.lParam);
    }
    // Done even without a character, since keys such as Delete change the text too.
    read_back(*focused_view, edit);
  }
  const bool shortcut_key = wParam == VK_RETURN || wParam == VK_ESCAPE || (e.modifiers & 0x7) != 0;
  // A shortcut needs a character as well: Ctrl+A brings one, an arrow key with Ctrl does not. When
  // the handler returns false the key ends here: the focus is dropped, and stop holds back the
  // registered message handler.
  if (shortcut_key && !e.text.empty() && allowed && w->shortcut_handler()) {
    if (!w->shortcut_handler()(e)) {
      set_focus({});
      *stop = true;
      return;
    }
  }
  if (wParam == VK_TAB) {
    // Tab with Ctrl or Alt moves nothing; Shift, bit 0x4, reverses the direction.
    if ((e.modifiers & 0x3) == 0) {
      if (e.modifiers & 0x4)
        w->prev_tab_stop(focused_view);
      else
        w->next_tab_stop(focused_view);
    }
  } else if (wParam == VK_SPACE && focused_view) {
    // Space acts as the left button: it presses here and key_up sends the click. Holding it
    // repeats the press, not the click.
    mouse::event_t m;
    m.type = mouse::event_t::button_down;
    m.buttons = mouse::event_t::left;
    focused_view->raise_mouse_event(m);
  } else if (wParam == VK_RETURN && focused_view) {
    // Return clicks at once on key down, so key_up adds no second click for it.
    mouse::event_t m;
    m.type = mouse::event_t::click;
    m.buttons = mouse::event_t::left;
    focused_view->raise_mouse_event(m);
  }
}

void manager::read_back(view& v, HWND edit) {
  // The text may be a password: it only passes through wiping strings.
  const int n = GetWindowTextLengthW(edit);
  // The extra place is for the terminator that GetWindowTextW writes; the resize below drops it.
  // Five characters use a buffer of six. An empty field skips the copy and still reaches the view
  // as empty text.
  ob_str::shredded_wstring wide(static_cast<std::size_t>(n) + 1, L'\0');
  if (n > 0) GetWindowTextW(edit, wide.data(), n + 1);
  wide.resize(static_cast<std::size_t>(n));
  ob_str::shredded_string utf8;
  const bool converted = to_utf8_into(std::wstring_view(wide.data(), wide.size()), utf8);
  v.edit_text_read_back(utf8, wide, converted);
}

// Returns true when the message should go on its usual way and false when it has been dealt with
// here. Characters of keys were already taken off the queue by key_down.
bool manager::typed_without_key(const MSG& msg) {
  auto f = focused();
  if (!f || f->edit_child() != msg.hwnd) return true;
  // Text that came without a key (typed in another script, composed): it goes
  // through the same filter as the characters of keys, and is read back.
  const auto utf8 = to_utf8(std::wstring(1, static_cast<wchar_t>(msg.wParam)));
  if (utf8 && (is_editing_char(msg.wParam) || f->filter_accepts(*utf8))) SendMessageW(msg.hwnd, WM_CHAR, msg.wParam, msg.lParam);
  read_back(*f, msg.hwnd);
  return false;
}

void manager::key_up(UINT message, WPARAM wParam) {
  auto f = focused();
  if (!f) return;
  keyboard::event_t e;
  e.type = keyboard::event_t::key_up;
  e.modifiers = modifiers_of(message);
  e.key = static_cast<std::uint32_t>(wParam);
  if (wParam == VK_SPACE) {
    mouse::event_t click;
    click.type = mouse::event_t::click;
    click.buttons = mouse::event_t::left;
    // The click completes the press that key_down sent for Space, and the hover follows as it does
    // after a real click. The key event below goes to the view focused at the start, even if the
    // click moved the focus.
    f->raise_mouse_event(click);
    mouse::event_t hover;
    hover.type = mouse::event_t::hover;
    f->raise_mouse_event(hover);
  }
  f->raise_keyboard_event(e);
}

bool manager::pre_translate(const MSG& msg) {
  // Windows of the framework get their messages through window_proc; handling them here as well
  // would route them twice. What remains is for other handles, such as an edit child, whose parent
  // does the routing.
  if (find_window(msg.hwnd)) return true;
  auto parent = find_window(GetParent(msg.hwnd));
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_LBUTTONUP:
    case WM_LBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case 0x00A7:  // WM_NCMBUTTONDOWN
    case 0x00A4: {  // WM_NCRBUTTONDOWN
      if (parent) {
        LRESULT ignored = 0;
        // The point in lParam is relative to the child, which does no harm as mouse_event reads
        // the cursor itself.
        handle_message(parent.get(), msg.message, msg.wParam, msg.lParam, &ignored);
        const bool key = msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_SYSKEYDOWN ||
                         msg.message == WM_SYSKEYUP;
        // key_down has already sent the key to the edit child, so passing it on would enter it
        // twice. Mouse messages go on, because the child has not seen them yet.
        return !key;
      }
      // Input to a handle whose parent is no framework window takes the focus away from the views.
      set_focus({});
      return true;
    }
    case WM_CHAR: return parent ? typed_without_key(msg) : true;
    default: return true;
  }
}

}  // namespace ui
