// The window manager's side of a display backend. Headless, there is none and
// every window lives only in memory; with a display, the backend shows each
// top-level window and feeds the device input back through the injection calls.
// The manager calls these without its lock held.
#pragma once

#include <functional>

#include "platform/ui/user/winuser.h"

namespace platform::ui::detail {

class IDisplay {
 public:
  virtual ~IDisplay() = default;
  // A window was shown, hidden, moved, resized or renamed (only top-level windows
  // matter to the display).
  virtual void WindowChanged(HWND hwnd) = 0;
  // A window goes away.
  virtual void WindowGone(HWND hwnd) = 0;
  // Drawing through a window context ended: `area` of the top-level window's
  // surface (its window coordinates) may have changed. The display gathers it...
  virtual void SurfaceDrawn(HWND root, const RECT& area) = 0;
  // ...and shows what changed when the thread runs out of messages or a window
  // was updated.
  virtual void Flush() = 0;
  // The character the keyboard layout gave a key press, found by the scan code in
  // the message's lParam; 0 when the display knows none.
  virtual wchar_t KeyChar(LPARAM lParam) = 0;
  // The program set the pointer's shape.
  virtual void CursorSet(HCURSOR cursor) = 0;
  // The desktop's work area, when the display knows one.
  virtual bool WorkArea(RECT* area) = 0;
  // Shows or hides a top-level window with an animation (AnimateWindow's flags:
  // AW_SLIDE or a roll along AW_HOR_*/AW_VER_*, AW_CENTER, AW_BLEND, AW_HIDE,
  // AW_ACTIVATE) lasting about `ms` milliseconds, on the calling (the window's)
  // thread; the window ends shown or hidden as asked, in its own place. False
  // when the display does not animate it (a child, no direction given): the
  // caller then shows or hides it at once.
  virtual bool Animate(HWND hwnd, DWORD ms, DWORD flags) = 0;
  // Where the pointer is while it is outside the program's windows (over the
  // desktop or another program's window), asked of the display; false while it
  // is over one of the program's windows, where the layer's own record holds.
  virtual bool PointerOutside(POINT* at) = 0;
  // A top-level window was brought to the foreground (SetForegroundWindow, from
  // any thread): the display restores it if it is iconic, puts it above the other
  // windows on the screen and gives it the keyboard, through the window manager
  // when one runs.
  virtual void BringForward(HWND root) = 0;
  // A top-level window was put at the top of the z-order (SetWindowPos with
  // HWND_TOP, HWND_TOPMOST or HWND_NOTOPMOST, BringWindowToTop): it is raised on
  // the screen, not activated.
  virtual void Raise(HWND root) = 0;
  // A shown top-level window is restored (ShowWindow with SW_RESTORE or
  // SW_SHOWNORMAL): iconified by the window manager, it comes back on the screen.
  virtual void Restore(HWND root) = 0;
  // A top-level window became the active window of its thread (after its
  // WM_ACTIVATE): with no window manager to give it, the display gives it the
  // keyboard, as when a message box it owned goes.
  virtual void Activated(HWND root) = 0;
};

// AnimateWindow's animation on the display, if there is one; false headless,
// where windows show and hide at once.
bool AnimateOnDisplay(HWND hwnd, DWORD ms, DWORD flags);

// The display of the process: none (headless) when DISPLAY is unset, when
// KELVO_UI_HEADLESS is set to anything but "0", or when the display cannot be
// reached. Chosen once, on first use.
IDisplay* Display();

// Runs a call on the thread that owns a window, as a message sent to it is run
// (ahead of posted input), without waiting for it: the display's event thread
// never waits on a window's thread. False when the window or its thread is gone.
bool RunOnWindowThread(HWND hwnd, std::function<void()> call);

// Runs a call on the thread that owns a window once the input queued for that
// thread before it has been taken out and handled (a look at the windows that
// must see what the keys and clicks ahead of it did), without waiting for it.
// False when the window or its thread is gone.
bool RunAfterQueuedInput(HWND hwnd, std::function<void()> call);

}  // namespace platform::ui::detail
