// The window manager's own state, shared by its sources and by no one else.
//
// One process-wide lock guards the window table, the classes and every thread
// queue. It is never held while a window procedure, a timer procedure or a hook
// runs: each call reads what it needs under the lock, lets go, then calls out, and
// looks the window up again afterwards (the procedure may have destroyed it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/user/winuser.h"

struct SCROLLINFO;  // platform/ui/dialog/dialogs.h

namespace platform::ui::detail {

// A set of rectangles that never overlap: the update region of a window.
class CRegion {
 public:
  void Add(const RECT& r);
  void Subtract(const RECT& r);
  void Clip(const RECT& r);
  void Intersect(const CRegion& other);
  void Offset(int dx, int dy);
  bool Contains(POINT p) const;
  void Clear() { m_rects.clear(); }
  bool Empty() const { return m_rects.empty(); }
  RECT Bounds() const;
  const std::vector<RECT>& Rects() const { return m_rects; }

 private:
  std::vector<RECT> m_rects;
};

struct CWindowClass {
  std::wstring name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::wstring menuName;
  int windows = 0;
  std::vector<BYTE> extra;  // cbClsExtra bytes, zeroed
};

struct CQueue;

struct CWindow {
  HWND hwnd = nullptr;
  std::shared_ptr<CWindowClass> cls;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;  // the desktop for top-level windows
  HWND owner = nullptr;
  std::vector<HWND> children;  // z-order, topmost first
  std::wstring text;
  RECT window{};  // in the parent's client coordinates (the screen for top-level windows)
  RECT client{};  // the client area, in the same coordinates
  std::map<std::wstring, HANDLE> props;
  std::vector<BYTE> extra;
  DWORD threadId = 0;
  CRegion update;  // client coordinates
  bool erase = false;
  bool frameDirty = false;  // the non-client area waits for WM_NCPAINT
  bool destroying = false;
  bool announced = false;  // its parents heard of its creation
  bool sizeMovePending = false;  // an overlapped window hears WM_SIZE/WM_MOVE at its first show
  UINT showCmd = SW_SHOWNORMAL;
  HMENU menu = nullptr;  // a top-level window's menu bar
  HICON iconBig = nullptr;  // WM_SETICON
  HICON iconSmall = nullptr;
};

struct CTimer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  std::uint64_t due;
};

// A message sent to a window of another thread: queued on the owner's queue, the
// sender waits on its own queue until done.
struct CSent {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  CQueue* sender = nullptr;
  std::exception_ptr error;
  std::function<void()> call;  // run on the owner's thread instead of a message
};

// Wakes a waiting thread and counts the wake-ups, so a loop that looked at its
// queue and found nothing it wants sleeps only until something new arrives.
struct CWake {
  std::condition_variable cv;
  std::uint64_t serial = 0;
  void notify_all() {
    ++serial;
    cv.notify_all();
  }
};

struct CQueue {
  DWORD threadId = 0;
  CWake wake;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<CSent>> sent;
  bool quit = false;
  int quitCode = 0;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND capture = nullptr;
  HWND trackLeave = nullptr;
  std::vector<CTimer> timers;
  UINT_PTR nextThreadTimer = 0x7FF0;
  BYTE keys[256] = {};
  int inSend = 0;
  DWORD lastTime = 0;
  POINT lastPos{};
  std::shared_ptr<CSent> serving;  // the message from another thread being served
  // Calls that take their turn among the input (RunAfterQueuedInput), by the
  // number their place in `posted` holds.
  std::map<std::uint64_t, std::function<void()>> inputCalls;
  std::uint64_t nextInputCall = 0;
};

// Keyboard input waits in the queue for the window that has the focus when the
// thread takes it out, as on Windows; this stands for that window until then.
// MSG::lPrivate of a key press that carries the character its keyboard gave it.
inline constexpr DWORD kKeyCharGiven = 0x80000000u;
// In lPrivate: the message is the keyboard's or the pointer's. The loop hands
// out what was posted before any input, as on Windows, so a message a handler
// posts while input is still queued (a page's "enable Next") comes before the
// next key or click.
inline constexpr DWORD kFromInput = 0x40000000u;
inline HWND const kFocusTarget = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(-16));
// Pointer input waits in the queue too, its window found (capture, the window
// under the point, its hit test) when the thread takes it out: the earlier
// input has been handled by then, as on Windows. The message holds the client
// form, the buttons and shift keys in wParam and the screen point in pt; the
// queue marks it as being resolved while the thread hit-tests it.
inline HWND const kPointerTarget = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(-17));
inline HWND const kPointerResolving = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(-18));
// The place of a call queued behind the input that came before it: its number
// in CQueue::inputCalls in wParam.
inline HWND const kInputCallTarget = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(-19));

struct CState {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::unique_ptr<CWindow>> windows;
  std::uintptr_t nextHandle = 0x10020;
  std::vector<std::shared_ptr<CWindowClass>> classes;
  ATOM nextAtom = 0xC000;  // class atoms and registered messages share the range
  std::map<std::wstring, UINT> messageNames;  // registered messages, by lower-case name
  std::map<DWORD, CQueue*> queues;
  HWND desktop = nullptr;
  HWND foreground = nullptr;
  POINT cursor{};
  BYTE asyncKeys[256] = {};
};

// The state; made on first use and kept for the life of the process (threads
// that end after main returns still find it).
CState& State();

// The calling thread's queue, made on first use.
CQueue& CurrentQueue();

// Under the lock: the window of a handle, or nullptr.
CWindow* Find(CState& s, HWND hwnd);
// Under the lock: a class by name (any case) or atom, or nullptr.
std::shared_ptr<CWindowClass> FindClassLocked(CState& s, LPCWSTR name);
// Lower-case form of a name, for the comparisons Windows makes without case.
std::wstring LowerName(std::wstring_view name);
// Under the lock: the window's screen offset of its client area's origin.
POINT ClientOrigin(CState& s, const CWindow* w);
// On the thread that took a pointer event out of its queue, without the lock:
// the message it makes for the window it reaches now. False when it reaches no
// window of this thread (a window of another thread is posted it instead).
bool ResolvePointer(CQueue& me, const MSG& raw, MSG* out);
// Under the lock: visible itself and every ancestor up to the desktop.
bool Visible(CState& s, const CWindow* w);
// Under the lock: wakes the queue of a thread.
void Wake(CState& s, DWORD threadId);

// The non-client frame of a style: how far the client area sits inside the window.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu);

// The painting side, under the lock: invalidate a client rectangle (nullptr:
// all), spreading to children unless the window clips them; with
// `allChildren`, to every descendant there whatever their clipping.
void InvalidateLocked(CState& s, CWindow* w, const RECT* rect, bool erase, bool allChildren = false);
// What a child that hides or moves away uncovers (a client rectangle of its
// parent): the parent and every window under it there, each child and theirs
// whether or not their parents clip them, with their frames where reached.
void InvalidateUncoveredLocked(CState& s, CWindow* w, const RECT& rect);
// Forgets the device contexts the layer made for a window that goes away.
void ForgetWindowPainting(HWND hwnd);

// Frees an icon made with pixels (the drawing side's); false for any other handle.
bool DestroyIconPixels(HICON icon);

// Draws a window's non-client area as DefWindowProcW's WM_NCPAINT does: the
// caption as active or not (-1: as the window is), only inside `clip` (window
// coordinates) when one is given.
void PaintNonClient(HWND hwnd, int active = -1, const CRegion* clip = nullptr);
// The same drawing into any context whose origin is the window's top-left corner
// (WM_PRINT with PRF_NONCLIENT); the client area is left alone.
void DrawNonClient(HWND hwnd, HDC dc, int active = -1);
// Draws a scroll bar in `r` as Windows' classic look has it: arrows at both ends,
// the track, and the thumb where `info` puts it (null: an empty bar). Used for
// windows' own bars and the "ScrollBar" control.
void DrawScrollBar(HDC dc, RECT r, bool vertical, const SCROLLINFO* info, bool enabled, HBRUSH track = nullptr);
// The parts of such a bar: its arrows, its track and its thumb (empty when it
// has nothing to scroll, then `active` is false).
struct CScrollParts {
  RECT first, second, track, thumb;
  bool active;
};
CScrollParts ScrollParts(RECT r, bool vertical, const SCROLLINFO* info, bool enabled);
// A window's own bar (SB_HORZ, SB_VERT) on the screen.
RECT WindowScrollBarRect(HWND hwnd, int bar);
// The request a click at a screen point on a window's own bar makes (SB_LINEUP,
// SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN), or -1: off the bar, on its thumb, or a
// bar with nothing to scroll.
int WindowScrollBarHit(HWND hwnd, int bar, POINT screen);
// A press on the thumb of a window's own bar drags it (a message loop of its
// own until the button comes up); nothing when the point is not on the thumb.
void TrackWindowScrollThumb(HWND hwnd, int bar, POINT screen);
// Under the lock: whether a window has anything outside its client area.
bool HasNonClient(const CWindow* w);
// Under the lock: the window's frame waits to be drawn (a visible window with a
// non-client area); its next BeginPaint, UpdateWindow or DispatchMessageW of
// WM_PAINT sends WM_NCPAINT.
void InvalidateFrameLocked(CState& s, CWindow* w);
// Under the lock: a window was shown, so it and every visible window inside it
// wait to be painted whole, frames included.
void ExposeLocked(CState& s, CWindow* w);
// Sends WM_NCPAINT now if the window's frame waits for it (and marks it drawn).
void SendPendingNcPaint(HWND hwnd);

// Removes the timers of a window (it is being destroyed).
void KillWindowTimersLocked(CState& s, CWindow* w);
// Focus, activation and capture for a window that is hidden or goes away.
void WindowHiddenOrGone(HWND hwnd, bool destroying);
// Called with the lock held, when a queue's thread ends: drops its windows silently.
void DropThreadWindowsLocked(CState& s, DWORD threadId);

}  // namespace platform::ui::detail
