// Injected input: keys and pointer events turned into the messages a device
// would make, queued for the thread that owns the receiving window; the window
// a pointer event reaches is found when that thread takes it out.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/ui/user/clock.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/internal.h"

using namespace platform::ui::detail;

namespace {

constexpr std::uint64_t kDoubleClickMs = 500;
constexpr int kDoubleClickDistance = 2;

struct CLastClick {
  HWND hwnd = nullptr;
  UINT button = 0;
  std::uint64_t time = 0;
  POINT at{};
  bool armed = false;
};
CLastClick g_lastClick;
std::mutex g_lastClickLock;  // the window threads judge double clicks

// Under the lock: the queue of the foreground window's thread.
CQueue* ForegroundQueue(CState& s) {
  CWindow* w = Find(s, s.foreground);
  if (!w) return nullptr;
  auto it = s.queues.find(w->threadId);
  return it == s.queues.end() ? nullptr : it->second;
}

// Under the lock: a message of the pointer's own (a tracked window's leave,
// the wheel), in the order of the pointer's input around it.
void Post(CState& s, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CWindow* w = Find(s, hwnd);
  if (!w) return;
  auto it = s.queues.find(w->threadId);
  if (it == s.queues.end()) return;
  it->second->posted.push_back(
      MSG{hwnd, msg, wp, lp, static_cast<DWORD>(platform::ui::GetUiClock()->NowMs()), s.cursor});
  it->second->posted.back().lPrivate = kFromInput;
  it->second->wake.notify_all();
}

// Under the lock: keyboard input for whichever window has the focus when the
// thread takes it.
void PostTo(CState& s, CQueue& q, UINT msg, WPARAM wp, LPARAM lp) {
  q.posted.push_back(MSG{kFocusTarget, msg, wp, lp, static_cast<DWORD>(platform::ui::GetUiClock()->NowMs()), s.cursor});
  q.posted.back().lPrivate = kFromInput;
  q.wake.notify_all();
}

// Under the lock: the deepest visible, enabled window under a screen point,
// passing over the windows in `skipped` (they answered HTTRANSPARENT) to those
// beneath them.
HWND WindowAt(CState& s, POINT p, const std::vector<HWND>& skipped = {}) {
  CWindow* at = Find(s, s.desktop);
  POINT local = p;  // in `at`'s client coordinates
  for (;;) {
    CWindow* next = nullptr;
    for (HWND h : at->children) {
      CWindow* c = Find(s, h);
      if (!c || !(c->style & WS_VISIBLE)) continue;
      if (!PtInRect(&c->window, local)) continue;
      if ((c->style & WS_DISABLED) && (c->style & WS_CHILD)) continue;
      if (std::find(skipped.begin(), skipped.end(), h) != skipped.end()) continue;
      next = c;
      break;
    }
    if (!next) break;
    at = next;
    if (at->style & WS_DISABLED) break;
    if (!PtInRect(&at->client, local)) break;
    local.x -= at->client.left;
    local.y -= at->client.top;
  }
  return at->hwnd == s.desktop ? nullptr : at->hwnd;
}

WPARAM ButtonKeys(CState& s) {
  WPARAM k = 0;
  if (s.asyncKeys[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
  if (s.asyncKeys[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
  if (s.asyncKeys[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
  if (s.asyncKeys[VK_SHIFT] & 0x80) k |= MK_SHIFT;
  if (s.asyncKeys[VK_CONTROL] & 0x80) k |= MK_CONTROL;
  return k;
}

// One pointer event: `clientMsg` is the client-area message (WM_MOUSEMOVE,
// WM_LBUTTONDOWN...). It goes to the queue of the thread whose window it would
// reach now (the capture's, else the one under the point); which window it
// reaches, and in which form, is found when that thread takes it out.
void Pointer(POINT screen, UINT clientMsg) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  s.cursor = screen;
  HWND target = WindowAt(s, screen);
  if (CQueue* q = ForegroundQueue(s); q && q->capture) target = q->capture;
  // Leaving a window that asked to hear of it.
  for (auto& [id, q] : s.queues) {
    if (q->trackLeave && q->trackLeave != target) {
      Post(s, q->trackLeave, WM_MOUSELEAVE, 0, 0);
      q->trackLeave = nullptr;
    }
  }
  CWindow* w = target ? Find(s, target) : nullptr;
  if (!w) return;
  auto it = s.queues.find(w->threadId);
  if (it == s.queues.end()) return;
  it->second->posted.push_back(
      MSG{kPointerTarget, clientMsg, ButtonKeys(s), 0, static_cast<DWORD>(platform::ui::GetUiClock()->NowMs()), screen});
  it->second->posted.back().lPrivate = kFromInput;
  it->second->wake.notify_all();
}

}  // namespace

namespace platform::ui {

void InjectKey(UINT virtualKey, bool down, UINT scanCode, wchar_t character) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  const BYTE vk = static_cast<BYTE>(virtualKey);
  const bool wasDown = (s.asyncKeys[vk] & 0x80) != 0;
  if (down)
    s.asyncKeys[vk] |= 0x80;
  else
    s.asyncKeys[vk] &= static_cast<BYTE>(~0x80);
  CQueue* q = ForegroundQueue(s);
  if (!q) return;
  const bool alt = (s.asyncKeys[VK_MENU] & 0x80) != 0;
  // F10 is a system key of its own, as Alt is (it opens the menu bar).
  const bool sys = (alt && !(s.asyncKeys[VK_CONTROL] & 0x80)) || (vk == VK_F10 && !(s.asyncKeys[VK_CONTROL] & 0x80));
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys || vk == VK_MENU ? WM_SYSKEYUP : WM_KEYUP);
  LPARAM lp = 1 | static_cast<LPARAM>((scanCode & 0x1FF) << 16);
  if (alt) lp |= 1 << 29;
  if (wasDown) lp |= 1 << 30;
  if (!down) lp |= static_cast<LPARAM>(1u << 31) | (1 << 30);
  PostTo(s, *q, msg, vk, lp);
  if (down && character) q->posted.back().lPrivate = kFromInput | kKeyCharGiven | static_cast<DWORD>(character);
}

void InjectKeyPress(UINT virtualKey) {
  InjectKey(virtualKey, true);
  InjectKey(virtualKey, false);
}

void InjectText(const std::wstring& text) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CQueue* q = ForegroundQueue(s);
  if (!q) return;
  for (wchar_t c : text) PostTo(s, *q, WM_CHAR, static_cast<WPARAM>(c), 1);
}

void InjectMouseMove(POINT screen) { Pointer(screen, WM_MOUSEMOVE); }

void InjectMouseButton(UINT button, bool down, POINT screen) {
  UINT msg;
  switch (button) {
    case VK_RBUTTON: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    case VK_MBUTTON: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    default: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
  }
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    if (down)
      s.asyncKeys[button & 0xFF] |= 0x80;
    else
      s.asyncKeys[button & 0xFF] &= static_cast<BYTE>(~0x80);
  }
  Pointer(screen, msg);
}

void InjectClick(POINT screen) {
  InjectMouseButton(VK_LBUTTON, true, screen);
  InjectMouseButton(VK_LBUTTON, false, screen);
}

void InjectMouseWheel(HWND target, short delta, WPARAM keys, POINT screen) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  s.cursor = screen;
  Post(s, target, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<WORD>(keys), static_cast<WORD>(delta)),
       MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
}

void InjectPointerLeft(POINT screen) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  s.cursor = screen;
  if (CQueue* q = ForegroundQueue(s); q && q->capture) return;
  for (auto& [id, q] : s.queues) {
    if (q->trackLeave) {
      Post(s, q->trackLeave, WM_MOUSELEAVE, 0, 0);
      q->trackLeave = nullptr;
    }
  }
}

}  // namespace platform::ui

namespace platform::ui::detail {

bool ResolvePointer(CQueue& me, const MSG& raw, MSG* out) {
  const POINT screen = raw.pt;
  const UINT clientMsg = raw.message;
  HWND target;
  bool captured = false;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    target = WindowAt(s, screen);
    if (me.capture && Find(s, me.capture)) {
      target = me.capture;
      captured = true;
    }
  }
  if (!target) return false;
  LRESULT hit = HTCLIENT;
  if (!captured) {
    hit = SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
    // A window that answers HTTRANSPARENT lets the point through to the windows
    // beneath it: its lower siblings first, then its parent.
    std::vector<HWND> skipped;
    while (hit == HTTRANSPARENT) {
      skipped.push_back(target);
      {
        CState& s = State();
        std::lock_guard lock(s.lock);
        target = WindowAt(s, screen, skipped);
      }
      if (!target) return false;
      hit = SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
    }
  }
  UINT msg = clientMsg;
  const bool down = clientMsg == WM_LBUTTONDOWN || clientMsg == WM_RBUTTONDOWN || clientMsg == WM_MBUTTONDOWN;
  if (down) {
    // A second press soon and near enough on a class that wants it is a double
    // click; the presses' own times count, not when they were taken out.
    WNDCLASSEXW wc{};
    wchar_t name[256];
    const bool wants = GetClassNameW(target, name, 256) && GetClassInfoExW(nullptr, name, &wc) &&
                       (wc.style & CS_DBLCLKS);
    std::lock_guard lock(g_lastClickLock);
    const bool dbl = g_lastClick.armed && g_lastClick.hwnd == target && g_lastClick.button == clientMsg &&
                     raw.time - g_lastClick.time <= kDoubleClickMs &&
                     std::abs(screen.x - g_lastClick.at.x) <= kDoubleClickDistance &&
                     std::abs(screen.y - g_lastClick.at.y) <= kDoubleClickDistance;
    if (dbl && wants) {
      msg = clientMsg + 2;  // the DBLCLK message follows UP
      g_lastClick.armed = false;
    } else {
      g_lastClick = CLastClick{target, clientMsg, raw.time, screen, true};
    }
  }
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Find(s, target);
  if (!w) return false;
  MSG made{target, msg, raw.wParam, 0, raw.time, screen};
  made.lPrivate = kFromInput;
  if (hit == HTCLIENT) {
    const POINT o = ClientOrigin(s, w);
    made.lParam = MAKELPARAM(static_cast<WORD>(screen.x - o.x), static_cast<WORD>(screen.y - o.y));
  } else {
    // WM_NCMOUSEMOVE and the WM_NC button messages sit 0x160 below their client forms.
    made.message = msg - (WM_MOUSEMOVE - WM_NCMOUSEMOVE);
    made.wParam = static_cast<WPARAM>(hit);
    made.lParam = MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y));
  }
  if (w->threadId != me.threadId) {
    // A window of another thread lies there now: it hears of it in its own queue.
    auto it = s.queues.find(w->threadId);
    if (it != s.queues.end()) {
      it->second->posted.push_back(made);
      it->second->wake.notify_all();
    }
    return false;
  }
  *out = made;
  return true;
}

}  // namespace platform::ui::detail
