// Focus, activation, capture, mouse tracking and key state. Each thread has its
// own focus, active window and capture, as each has its own input state on
// Windows; the foreground window is the one input goes to.
#include "platform/ui/user/display.h"
#include "platform/ui/user/internal.h"

using namespace platform::ui::detail;

namespace {

LRESULT Send(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(hwnd, msg, wp, lp); }

}  // namespace

HWND GetFocus() { return CurrentQueue().focus; }
HWND GetActiveWindow() { return CurrentQueue().active; }
HWND GetCapture() { return CurrentQueue().capture; }

HWND GetForegroundWindow() {
  CState& s = State();
  std::lock_guard lock(s.lock);
  return Find(s, s.foreground) ? s.foreground : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  HWND root = GetAncestor(hwnd, GA_ROOT);
  if (!root) return FALSE;
  if (auto* display = Display()) display->BringForward(root);
  const DWORD me = CurrentQueue().threadId;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, root);
    if (!w) return FALSE;
    if (w->threadId != me) {
      // Another thread's window comes forward: it becomes the active window of
      // its own thread, as that thread next takes its messages.
      s.foreground = root;
    }
  }
  if (!platform::ui::detail::RunOnWindowThread(root, [root] {
        if (IsWindow(root)) SetActiveWindow(root);
      }))
    return FALSE;
  return TRUE;
}

HWND SetActiveWindow(HWND hwnd) {
  CQueue& me = CurrentQueue();
  HWND old = me.active;
  if (hwnd) {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w || hwnd == s.desktop) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (w->threadId != me.threadId || (w->style & WS_CHILD)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  if (old == hwnd) return old;
  if (old && IsWindow(old)) {
    Send(old, WM_NCACTIVATE, FALSE);
    Send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hwnd));
  }
  me.active = hwnd;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    if (hwnd) s.foreground = hwnd;
    else if (s.foreground == old) s.foreground = nullptr;
  }
  if (hwnd && IsWindow(hwnd)) {
    Send(hwnd, WM_NCACTIVATE, TRUE);
    Send(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
    if (auto* display = Display(); display && me.active == hwnd && IsWindow(hwnd)) display->Activated(hwnd);
  } else if (!hwnd && me.focus) {
    SetFocus(nullptr);
  }
  return old;
}

HWND SetFocus(HWND hwnd) {
  CQueue& me = CurrentQueue();
  HWND old = me.focus;
  if (hwnd) {
    HWND root = nullptr;
    {
      CState& s = State();
      std::lock_guard lock(s.lock);
      CWindow* w = Find(s, hwnd);
      if (!w || hwnd == s.desktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (w->threadId != me.threadId) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      // Nothing in a disabled or minimised window can take the focus.
      for (CWindow* up = w; up && up->hwnd != s.desktop; up = Find(s, up->parent)) {
        if (up->style & (WS_DISABLED | WS_MINIMIZE)) return nullptr;
        root = up->hwnd;
      }
    }
    if (hwnd == old) return old;
    if (root != me.active) {
      SetActiveWindow(root);
      if (me.active != root || !IsWindow(hwnd)) return nullptr;
      old = me.focus;
      if (old == hwnd) return old;
    }
  } else if (!old) {
    return nullptr;
  }
  me.focus = hwnd;
  if (old && IsWindow(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd));
  if (hwnd && me.focus == hwnd && IsWindow(hwnd)) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old));
  return old;
}

HWND SetCapture(HWND hwnd) {
  CQueue& me = CurrentQueue();
  HWND old = me.capture;
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  me.capture = hwnd;
  if (old && old != hwnd && IsWindow(old)) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  CQueue& me = CurrentQueue();
  HWND old = me.capture;
  me.capture = nullptr;
  if (old && IsWindow(old)) Send(old, WM_CAPTURECHANGED, 0, 0);
  // While the capture held, a pointer that moved off the tracked window still
  // reached it; released elsewhere, the window hears now that it was left.
  if (HWND tracked = me.trackLeave; tracked && IsWindow(tracked)) {
    POINT p;
    RECT r;
    GetCursorPos(&p);
    GetWindowRect(tracked, &r);
    if (!PtInRect(&r, p) || !IsWindowVisible(tracked)) {
      me.trackLeave = nullptr;
      PostMessageW(tracked, WM_MOUSELEAVE, 0, 0);
    }
  }
  return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CQueue& me = CurrentQueue();
  if (track->dwFlags & TME_CANCEL) {
    if (me.trackLeave == track->hwndTrack) me.trackLeave = nullptr;
    return TRUE;
  }
  if (!IsWindow(track->hwndTrack)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!(track->dwFlags & TME_LEAVE)) return TRUE;
  // Asking to hear of a leave when the pointer is already elsewhere gets the
  // leave at once.
  POINT p;
  GetCursorPos(&p);
  RECT r;
  GetWindowRect(track->hwndTrack, &r);
  if (!PtInRect(&r, p)) {
    PostMessageW(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
    return TRUE;
  }
  me.trackLeave = track->hwndTrack;
  return TRUE;
}

SHORT GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  const BYTE k = CurrentQueue().keys[virtualKey];
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

SHORT GetAsyncKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  CState& s = State();
  std::lock_guard lock(s.lock);
  return (s.asyncKeys[virtualKey] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Outside the program's windows only the display knows where the pointer is.
  if (auto* display = platform::ui::detail::Display(); display && display->PointerOutside(point)) return TRUE;
  CState& s = State();
  std::lock_guard lock(s.lock);
  *point = s.cursor;
  return TRUE;
}

namespace platform::ui::detail {

void WindowHiddenOrGone(HWND hwnd, bool destroying) {
  CQueue& me = CurrentQueue();
  HWND root = nullptr;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) return;
    if (!(w->style & WS_CHILD)) root = hwnd;
  }
  if (me.capture == hwnd) ReleaseCapture();
  if (me.trackLeave && (me.trackLeave == hwnd || IsChild(hwnd, me.trackLeave))) {
    // Hidden, the tracked window is no longer under the pointer: it hears so
    // now, as it would on the pointer's next move (which no longer reaches it).
    if (!destroying) PostMessageW(me.trackLeave, WM_MOUSELEAVE, 0, 0);
    me.trackLeave = nullptr;
  }
  if (root && me.active == root) {
    // Activation passes to the owner, or else to the next visible top-level
    // window of this thread.
    HWND next = GetWindow(root, GW_OWNER);
    if (!next || !IsWindowVisible(next)) {
      next = nullptr;
      CState& s = State();
      std::lock_guard lock(s.lock);
      for (HWND h : Find(s, s.desktop)->children) {
        CWindow* o = Find(s, h);
        if (h != root && o && o->threadId == me.threadId && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) {
          next = h;
          break;
        }
      }
    }
    SetActiveWindow(next);
  }
  if (destroying && (me.focus == hwnd || (me.focus && IsChild(hwnd, me.focus)))) {
    // A window that goes away takes the focus with it, without a word to it.
    me.focus = nullptr;
  }
}

}  // namespace platform::ui::detail
