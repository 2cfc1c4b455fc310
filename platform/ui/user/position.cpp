// Geometry: rectangles and points between windows, moving, sizing, z-order and
// showing, with the messages Windows sends for each.
#include <algorithm>

#include "platform/ui/user/display.h"
#include "platform/ui/user/internal.h"
#include "platform/ui/user/metrics.h"

using namespace platform::ui::detail;

namespace {

// Runs the handler before it returns, on this thread or on the window's own thread while this one
// waits. Callers here release the state lock first, since a handler may call back into these
// functions, move the window or destroy it. After a call, anything read from a CWindow earlier may
// be stale.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(hwnd, msg, wp, lp); }

// A window's stored rectangles are relative to its parent's client area, and this is what to add
// to reach the screen. With no parent, or the desktop as parent, they are screen coordinates
// already. The caller holds the state lock.
POINT ScreenOffsetOfParent(CState& s, const CWindow* w) {
  CWindow* p = Find(s, w->parent);
  if (!p || p->hwnd == s.desktop) return POINT{0, 0};
  return ClientOrigin(s, p);
}

// An overlapped window that has not heard its size and place yet hears them at
// its first show: WM_SIZE, then WM_MOVE.
void SendPendingSizeMove(HWND hwnd) {
  RECT client{};
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w || !w->sizeMovePending) return;
    // Cleared under the lock before anything is sent, so a handler that shows the window again
    // does not get the pair a second time.
    w->sizeMovePending = false;
    client = w->client;
  }
  Send(hwnd, WM_SIZE, SIZE_RESTORED,
       MAKELPARAM(static_cast<WORD>(client.right - client.left), static_cast<WORD>(client.bottom - client.top)));
  Send(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(client.left), static_cast<WORD>(client.top)));
}

// The window a geometry call asks about, the state locked by the caller; null,
// with ERROR_INVALID_WINDOW_HANDLE, when there is none or no place for the
// answer.
CWindow* Asked(CState& s, HWND hwnd, const void* answer) {
  CWindow* w = Find(s, hwnd);
  if (!w || !answer) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w;
}

// The desktop's window and client rectangle: the display at (0, 0).
RECT DesktopRect() {
  const SIZE d = platform::ui::DesktopSize();
  return RECT{0, 0, d.cx, d.cy};
}

// Moves a point by the window's client origin: `sign` +1 from its client to
// the screen, -1 back. The desktop's origin is the screen's.
BOOL MoveByClientOrigin(HWND hwnd, LPPOINT point, int sign) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Asked(s, hwnd, point);
  if (!w) return FALSE;
  if (hwnd == s.desktop) return TRUE;
  const POINT o = ClientOrigin(s, w);
  point->x += sign * o.x;
  point->y += sign * o.y;
  return TRUE;
}

}  // namespace

// Answers in screen coordinates. A child stored at (10, 20, 110, 70) whose parent's client area
// starts at (300, 200) on the screen gives (310, 220, 410, 270).
BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Asked(s, hwnd, rect);
  if (!w) return FALSE;
  if (hwnd == s.desktop) {
    *rect = DesktopRect();
    return TRUE;
  }
  const POINT o = ScreenOffsetOfParent(s, w);
  *rect = w->window;
  OffsetRect(rect, o.x, o.y);
  return TRUE;
}

// The stored client rectangle is relative to the parent, so only its size is handed out: left and
// top are 0 in every answer.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Asked(s, hwnd, rect);
  if (!w) return FALSE;
  if (hwnd == s.desktop) {
    *rect = DesktopRect();
    return TRUE;
  }
  *rect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) { return MoveByClientOrigin(hwnd, point, 1); }

BOOL ScreenToClient(HWND hwnd, LPPOINT point) { return MoveByClientOrigin(hwnd, point, -1); }

// A null window stands for the screen. Each point moves by the difference of the two client
// origins: from (300, 200) to (100, 50) the shift is (200, 150), and (5, 5) becomes (205, 155).
// The shift is returned with x in the low word and y in the high one.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0};
  POINT b{0, 0};
  if (from && !ClientToScreen(from, &a)) return 0;
  if (to && !ClientToScreen(to, &b)) return 0;
  const LONG dx = a.x - b.x;
  const LONG dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Two windows with the same origin return 0 as well, so the cleared error is what tells that
  // result from a failed call.
  SetLastError(0);
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Four frame widths, not a rectangle. With 8, 31, 8 and 8, a client area of (0, 0, 100, 50)
  // grows to (-8, -31, 108, 58).
  const RECT in = FrameInsets(style, exStyle, menu != FALSE);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

// Works in two locked steps with messages between them. The first checks the request and reduces
// it to what really changes; then handlers may alter it and work out the client area; the second
// stores the result and marks what must be painted. Activation, frame painting,
// WM_WINDOWPOSCHANGED and the display follow with the lock released.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags & 0x07FF};
  bool child;
  bool otherThread;
  RECT oldWindow;
  RECT oldClient;
  // Fetched before the lock is taken, because a thread's first call to CurrentQueue takes the same
  // lock to register the queue.
  const DWORD me = CurrentQueue().threadId;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w || hwnd == s.desktop) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A window can only be placed behind a sibling. HWND_TOP is null, so the first test lets it
    // through along with the other special values.
    if (insertAfter && insertAfter != HWND_BOTTOM && insertAfter != HWND_TOPMOST &&
        insertAfter != HWND_NOTOPMOST && !(wp.flags & SWP_NOZORDER)) {
      CWindow* a = Find(s, insertAfter);
      if (!a || a->parent != w->parent) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
    }
    child = (w->style & WS_CHILD) != 0;
    otherThread = w->threadId != me;
    oldWindow = w->window;
    oldClient = w->client;
    // What does not change is taken out, so the flags tell what did.
    if (wp.cx < 0) wp.cx = 0;
    if (wp.cy < 0) wp.cy = 0;
    if (wp.cx == oldWindow.right - oldWindow.left && wp.cy == oldWindow.bottom - oldWindow.top) wp.flags |= SWP_NOSIZE;
    if (wp.x == oldWindow.left && wp.y == oldWindow.top) wp.flags |= SWP_NOMOVE;
    if ((wp.flags & SWP_SHOWWINDOW) && (w->style & WS_VISIBLE)) wp.flags &= ~SWP_SHOWWINDOW;
    if ((wp.flags & SWP_HIDEWINDOW) && !(w->style & WS_VISIBLE)) wp.flags &= ~SWP_HIDEWINDOW;
    if (child) wp.flags |= SWP_NOACTIVATE;
    // Numbers the caller asked to ignore are replaced by the current ones, so handlers and the
    // code below can read wp without looking at the flags. BringWindowToTop, for one, passes zeros
    // for all four.
    if (wp.flags & SWP_NOSIZE) {
      wp.cx = oldWindow.right - oldWindow.left;
      wp.cy = oldWindow.bottom - oldWindow.top;
    }
    if (wp.flags & SWP_NOMOVE) {
      wp.x = oldWindow.left;
      wp.y = oldWindow.top;
    }
  }
  // The handler gets wp itself and may change position, size, order or flags. From here on wp is
  // what counts, not the parameters.
  if (!(wp.flags & SWP_NOSENDCHANGING)) Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));

  RECT newWindow{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
  RECT newClient = oldClient;
  // Only a new size or a changed frame needs the window procedure to work out the client area. It
  // receives the new window, old window and old client rectangles, and leaves the new client
  // rectangle in the first slot.
  if (!(wp.flags & SWP_NOSIZE) || (wp.flags & SWP_FRAMECHANGED)) {
    NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = newWindow;
    params.rgrc[1] = oldWindow;
    params.rgrc[2] = oldClient;
    params.lppos = &wp;
    Send(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    newClient = params.rgrc[0];
  } else {
    // A plain move carries the client area along: a window going from (10, 10) to (30, 15) shifts
    // it by (20, 5).
    OffsetRect(&newClient, newWindow.left - oldWindow.left, newWindow.top - oldWindow.top);
  }

  bool shown = false;
  bool hidden = false;
  bool ncPaintNow = false;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    // Looked up again because the handlers ran without the lock and may have destroyed the window.
    CWindow* w = Find(s, hwnd);
    if (!w) return FALSE;
    w->window = newWindow;
    w->client = newClient;
    if (!(wp.flags & SWP_NOZORDER)) {
      if (wp.hwndInsertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (wp.hwndInsertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
      CWindow* p = Find(s, w->parent);
      auto& c = p->children;
      // The list runs from the top of the z-order to the bottom. The window is taken out before
      // its new place is searched, so it is listed once and the position found stays valid.
      c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
      HWND after = wp.hwndInsertAfter;
      // An ordinary window sent to the top stops below its topmost siblings. With T topmost,
      // raising B in T, A, B gives T, B, A.
      if (after == HWND_TOP && !(w->exStyle & WS_EX_TOPMOST)) after = HWND_NOTOPMOST;
      if (after == HWND_TOP || after == HWND_TOPMOST) {
        c.insert(c.begin(), hwnd);
      } else if (after == HWND_BOTTOM) {
        c.push_back(hwnd);
      } else if (after == HWND_NOTOPMOST) {
        // Finds the first sibling that is not topmost. If there is none, the window goes to the
        // end of the list.
        auto it = std::find_if(c.begin(), c.end(), [&](HWND h) {
          CWindow* o = Find(s, h);
          return o && !(o->exStyle & WS_EX_TOPMOST);
        });
        c.insert(it, hwnd);
      } else {
        // Directly below the named sibling, or at the bottom if that one is no longer in the list.
        auto it = std::find(c.begin(), c.end(), after);
        c.insert(it == c.end() ? c.end() : it + 1, hwnd);
      }
    }
    if (wp.flags & SWP_SHOWWINDOW) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if (wp.flags & SWP_HIDEWINDOW) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    // A window that shows, grows or has its frame changed is painted anew; so is
    // the part of the parent it uncovers.
    const bool resized = !EqualRect(&newClient, &oldClient);
    // EqualRect compares position as well as size, so a client area that only moved counts here
    // too.
    if (shown || ((resized || (wp.flags & SWP_FRAMECHANGED)) && !(wp.flags & SWP_NOREDRAW)))
      if (Visible(s, w)) InvalidateLocked(s, w, nullptr, true);
    // Shown, its whole inside waits to be painted, frames included; shown, sized
    // or with its frame changed, its own frame is drawn before WM_WINDOWPOSCHANGED.
    if (shown && Visible(s, w)) ExposeLocked(s, w);
    const bool sized = newWindow.right - newWindow.left != oldWindow.right - oldWindow.left ||
                       newWindow.bottom - newWindow.top != oldWindow.bottom - oldWindow.top;
    // A child that moves is drawn again where it lands, its frame too (the
    // layer moves no pixels in the parent's surface).
    const bool childMoved = child && (newWindow.left != oldWindow.left || newWindow.top != oldWindow.top);
    if (!shown && (sized || childMoved || (wp.flags & SWP_FRAMECHANGED)) && !(wp.flags & SWP_NOREDRAW))
      InvalidateFrameLocked(s, w);
    // Noted under the lock and acted on further down, once it is released.
    ncPaintNow = w->frameDirty && Visible(s, w);
    if ((w->style & WS_CHILD) && (hidden || ((w->style & WS_VISIBLE) && !EqualRect(&newWindow, &oldWindow))))
      if (CWindow* p = Find(s, w->parent); p && Visible(s, p)) InvalidateUncoveredLocked(s, p, oldWindow);
    // Both client flags are results for the WM_WINDOWPOSCHANGED handler: after a plain move it
    // finds SWP_NOCLIENTSIZE set.
    if (newClient.right - newClient.left == oldClient.right - oldClient.left &&
        newClient.bottom - newClient.top == oldClient.bottom - oldClient.top)
      wp.flags |= SWP_NOCLIENTSIZE;
    if (newClient.left == oldClient.left && newClient.top == oldClient.top) wp.flags |= SWP_NOCLIENTMOVE;
  }
  if (hidden) WindowHiddenOrGone(hwnd, false);
  if (!(wp.flags & (SWP_NOACTIVATE | SWP_HIDEWINDOW))) {
    if (child)
      Send(hwnd, WM_CHILDACTIVATE);
    else if (otherThread)
      SetForegroundWindow(hwnd);  // activated on its own thread, brought forward on the screen
    else
      SetActiveWindow(hwnd);
  }
  if (ncPaintNow) SendPendingNcPaint(hwnd);
  constexpr UINT kNoChange = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER;
  // A call that alters nothing ends without WM_WINDOWPOSCHANGED. MoveWindow to the present place
  // and size brings SWP_NOZORDER, and the first step added the other two.
  const bool changed = (wp.flags & kNoChange) != kNoChange ||
                       (wp.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED)) != 0;
  // Activation and frame painting may have run handlers that destroyed the window.
  if (changed && IsWindow(hwnd)) Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  if (changed && !child)
    if (auto* display = Display()) {
      display->WindowChanged(hwnd);
      // A shown window put at the top of the z-order is raised on the screen too
      // (one being shown comes up on top as it is mapped).
      const HWND after = wp.hwndInsertAfter;
      if (!(wp.flags & (SWP_NOZORDER | SWP_SHOWWINDOW | SWP_HIDEWINDOW)) &&
          (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) && IsWindowVisible(hwnd))
        display->Raise(hwnd);
    }
  return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // The null here equals HWND_TOP; SWP_NOZORDER is what keeps the window from being raised.
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : SWP_NOREDRAW));
}

// Returns whether the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND hwnd, int command) {
  bool wasVisible;
  bool child;
  bool active;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w || hwnd == s.desktop) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = (w->style & WS_VISIBLE) != 0;
    child = (w->style & WS_CHILD) != 0;
    auto q = s.queues.find(w->threadId);
    active = q != s.queues.end() && q->second->active == hwnd;
    // Kept for GetWindowPlacement. It is stored ahead of the early returns below, so a command
    // that changes nothing on the screen is still remembered.
    if (command != SW_HIDE) w->showCmd = static_cast<UINT>(command == SW_SHOWDEFAULT ? SW_SHOWNORMAL : command);
  }
  UINT swp = SWP_NOSIZE | SWP_NOMOVE;
  switch (command) {
    case SW_HIDE:
      if (!wasVisible) return FALSE;
      swp |= SWP_HIDEWINDOW;
      // Hiding a window that is not active leaves the activation and the z-order alone.
      if (!active) swp |= SWP_NOACTIVATE | SWP_NOZORDER;
      break;
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
    case SW_SHOWMINNOACTIVE:
      if (wasVisible) return TRUE;
      swp |= SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER;
      break;
    default:
      // Only SW_SHOW stops here for a visible window. SW_RESTORE and SW_SHOWNORMAL go on, to
      // activate it and reach the display's Restore below.
      if (wasVisible && command == SW_SHOW) return TRUE;
      swp |= SWP_SHOWWINDOW;
      if (child) swp |= SWP_NOACTIVATE | SWP_NOZORDER;
      break;
  }
  const bool show = command != SW_HIDE;
  // Sent only on a real change and before WS_VISIBLE is switched, so the handler still sees the
  // old state.
  if (show != wasVisible) Send(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (!IsWindow(hwnd)) return wasVisible;
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, swp);
  if (show) SendPendingSizeMove(hwnd);
  // A window the window manager iconified is still shown here: restoring it
  // brings it back on the screen.
  if (wasVisible && !child && (command == SW_RESTORE || command == SW_SHOWNORMAL))
    if (auto* display = Display()) display->Restore(hwnd);
  if (!show) {
    // The focus leaves a hidden child for its parent.
    HWND focus = GetFocus();
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) {
      HWND parent = GetAncestor(hwnd, GA_PARENT);
      // A top-level window has the desktop as its parent, and then the focus is cleared instead of
      // passed on.
      SetFocus(parent == GetDesktopWindow() ? nullptr : parent);
    }
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  if (!placement) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Find(s, hwnd);
  if (!w || hwnd == s.desktop) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  placement->length = sizeof(WINDOWPLACEMENT);
  placement->flags = 0;
  // A hidden window reports SW_HIDE, while its last show command stays stored.
  placement->showCmd = (w->style & WS_VISIBLE) ? w->showCmd : SW_HIDE;
  placement->ptMinPosition = POINT{-1, -1};
  placement->ptMaxPosition = POINT{-1, -1};
  placement->rcNormalPosition = w->window;
  return TRUE;
}

// Rectangles.
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }
// Null counts as empty, and so does a rectangle with no width, no height or swapped edges.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
// Negative amounts shrink, and may swap the edges: (0, 0, 4, 4) by -3 gives (3, 3, 1, 1), which
// IsRectEmpty takes as empty.
BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL IntersectRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  // Built aside, so dest may be the same rectangle as a or b. Rectangles that merely touch do not
  // intersect: (0, 0, 10, 10) and (10, 0, 20, 10) meet with left and right both 10.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(dest);
    return FALSE;
  }
  *dest = r;
  return TRUE;
}
BOOL UnionRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  // An empty rectangle is left out whatever its position, or its coordinates would stretch the
  // result.
  if (IsRectEmpty(a)) {
    if (IsRectEmpty(b)) {
      SetRectEmpty(dest);
      return FALSE;
    }
    *dest = *b;
    return TRUE;
  }
  if (IsRectEmpty(b)) {
    *dest = *a;
    return TRUE;
  }
  *dest = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
               std::max(a->bottom, b->bottom)};
  return TRUE;
}
// The right and bottom edges lie outside: (0, 0, 10, 10) holds (9, 9) but not (10, 10).
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// Returns -1 for a zero denominator or a result that does not fit an int, so a true result of -1
// looks the same.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // 64 bits hold the product of any two ints, so only the quotient needs a range check.
  const long long p = static_cast<long long>(number) * numerator;
  long long q = p / denominator;
  // Division cuts toward zero and the remainder takes the sign of p. For 7 * 1 / 2, q is 3 and r
  // is 1; twice 1 reaches 2, so q becomes 4. With -7 it goes from -3 to -4.
  const long long r = p % denominator;
  // Rounds half away from zero.
  if (2 * (r < 0 ? -r : r) >= (denominator < 0 ? -static_cast<long long>(denominator) : denominator))
    q += ((p < 0) != (denominator < 0)) ? -1 : 1;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}
