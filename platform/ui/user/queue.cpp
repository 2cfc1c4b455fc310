// Thread queues: sent and posted messages, the message loop calls, timers and
// the layer's clock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/base/system.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/display.h"
#include "platform/ui/user/internal.h"

using namespace platform::ui::detail;

namespace {

class CSteadyClock final : public platform::ui::IUiClock {
 public:
  std::uint64_t NowMs() const override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  bool IsManual() const override { return false; }
};

std::mutex g_clockLock;
std::shared_ptr<platform::ui::IUiClock>& ClockSlot() {
  static auto* slot = new std::shared_ptr<platform::ui::IUiClock>(std::make_shared<CSteadyClock>());
  return *slot;
}

std::uint64_t Now() { return platform::ui::GetUiClock()->NowMs(); }

// The owner of a thread's queue: made on the thread's first call, and when the
// thread ends its windows go and every sender still waiting on it is released.
struct CQueueHolder {
  std::unique_ptr<CQueue> queue;
  ~CQueueHolder() {
    if (!queue) return;
    CState& s = State();
    std::lock_guard lock(s.lock);
    for (auto& sent : queue->sent) {
      sent->done = true;
      // Calls nobody waits for (RunOnWindowThread, a timed-out send) have no sender.
      if (sent->sender) sent->sender->wake.notify_all();
    }
    queue->sent.clear();
    DropThreadWindowsLocked(s, queue->threadId);
    s.queues.erase(queue->threadId);
  }
};
thread_local CQueueHolder t_queue;

bool InRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

// Whether a message for `target` passes a GetMessage window filter.
bool MatchesWindow(CState& s, HWND filter, HWND target) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return target == nullptr;
  for (CWindow* w = Find(s, target); w; w = (w->style & WS_CHILD) ? Find(s, w->parent) : nullptr)
    if (w->hwnd == filter) return true;
  return false;
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc(hwnd, msg, wp, lp);
}

// Runs one message another thread sent to a window of this thread.
void Serve(CQueue& me, const std::shared_ptr<CSent>& in) {
  LRESULT result = 0;
  me.inSend++;
  std::shared_ptr<CSent> outer = std::exchange(me.serving, in);
  try {
    if (in->call)
      in->call();
    else
      result = CallProc(in->hwnd, in->message, in->wParam, in->lParam);
  } catch (...) {
    in->error = std::current_exception();
  }
  me.serving = std::move(outer);
  me.inSend--;
  CState& s = State();
  std::lock_guard lock(s.lock);
  if (in->done) return;  // answered early with ReplyMessage
  in->result = result;
  in->done = true;
  // A sender that gave up waiting (SendMessageTimeoutW) left nothing to wake.
  if (in->sender) in->sender->wake.notify_all();
}

// Serves every message sent to this thread so far. Returns whether it served any.
bool ServeSent(CQueue& me) {
  bool any = false;
  for (;;) {
    std::shared_ptr<CSent> in;
    {
      CState& s = State();
      std::lock_guard lock(s.lock);
      if (me.sent.empty()) return any;
      in = me.sent.front();
      me.sent.pop_front();
    }
    Serve(me, in);
    any = true;
  }
}

void UpdateKeyState(CQueue& q, const MSG& m) {
  auto press = [&](int vk, bool down) {
    if (down) {
      if (!(q.keys[vk] & 0x80)) q.keys[vk] ^= 0x01;
      q.keys[vk] |= 0x80;
    } else {
      q.keys[vk] &= static_cast<BYTE>(~0x80);
    }
  };
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: press(static_cast<int>(m.wParam & 0xFF), true); break;
    case WM_KEYUP:
    case WM_SYSKEYUP: press(static_cast<int>(m.wParam & 0xFF), false); break;
    // The buttons, over the client area or the frame, and the second press of a
    // double click.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: press(VK_LBUTTON, true); break;
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP: press(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN: press(VK_RBUTTON, true); break;
    case WM_RBUTTONUP:
    case WM_NCRBUTTONUP: press(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN:
    case WM_NCMBUTTONDOWN: press(VK_MBUTTON, true); break;
    case WM_MBUTTONUP:
    case WM_NCMBUTTONUP: press(VK_MBUTTON, false); break;
    default: break;
  }
}

// Under the lock: the window of this thread that waits to be painted, parents
// before their children.
HWND FindPaintLocked(CState& s, CQueue& me, CWindow* w, HWND filter) {
  if (w->hwnd != s.desktop) {
    if (!(w->style & WS_VISIBLE)) return nullptr;
    if (w->threadId == me.threadId && (!w->update.Empty() || w->frameDirty) && MatchesWindow(s, filter, w->hwnd))
      return w->hwnd;
  }
  for (HWND c : w->children)
    if (CWindow* cw = Find(s, c))
      if (HWND h = FindPaintLocked(s, me, cw, filter)) return h;
  return nullptr;
}

enum class Found { none, message, quit, pointer, call };

// One look at the queue, in Windows' order: posted messages, then input (keys
// and the pointer, in the order they came), then the quit request, then
// painting, then timers. Sent messages are served before. A call queued among
// the input is handed out in `call` (Found::call) once every input ahead of it
// has gone, whatever the filter.
Found Look(CQueue& me, MSG* msg, HWND filter, UINT lo, UINT hi, bool remove, std::uint64_t* nextDue,
           std::uint64_t* serial = nullptr, std::function<void()>* call = nullptr) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  if (serial) *serial = me.wake.serial;
  const std::uint64_t now = Now();
  for (const bool input : {false, true}) {
    bool inputPassedBy = false;  // input ahead that this look leaves in the queue
    for (auto it = me.posted.begin(); it != me.posted.end();) {
      if (((it->lPrivate & kFromInput) != 0) != input) {
        ++it;
        continue;
      }
      if (it->hwnd == kInputCallTarget) {
        if (inputPassedBy || !call) {
          ++it;
          continue;
        }
        auto queued = me.inputCalls.find(it->wParam);
        it = me.posted.erase(it);
        if (queued == me.inputCalls.end()) continue;
        *call = std::move(queued->second);
        me.inputCalls.erase(queued);
        return Found::call;
      }
      const auto passBy = [&] {
        inputPassedBy = inputPassedBy || input;
        ++it;
      };
      if (it->hwnd == kPointerTarget || it->hwnd == kPointerResolving) {
        // Its window is found by the caller, without the lock; until then it
        // keeps its place (a nested look passes it by).
        const UINT nc = it->message - (WM_MOUSEMOVE - WM_NCMOUSEMOVE);
        if (it->hwnd == kPointerResolving || (!InRange(it->message, lo, hi) && !InRange(nc, lo, hi))) {
          passBy();
          continue;
        }
        *msg = *it;
        it->hwnd = kPointerResolving;
        return Found::pointer;
      }
      if (it->hwnd == kFocusTarget) {
        it->hwnd = me.focus ? me.focus : me.active;
        if (!it->hwnd) {
          it = me.posted.erase(it);
          continue;
        }
      }
      if (!InRange(it->message, lo, hi) || !MatchesWindow(s, filter, it->hwnd)) {
        passBy();
        continue;
      }
      *msg = *it;
      if (remove) me.posted.erase(it);
      me.lastTime = msg->time;
      me.lastPos = msg->pt;
      return msg->message == WM_QUIT ? Found::quit : Found::message;
    }
  }
  if (me.quit) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(me.quitCode), 0, static_cast<DWORD>(now), s.cursor};
    if (remove) me.quit = false;
    return Found::quit;
  }
  if (InRange(WM_PAINT, lo, hi)) {
    if (HWND h = FindPaintLocked(s, me, Find(s, s.desktop), filter)) {
      *msg = MSG{h, WM_PAINT, 0, 0, static_cast<DWORD>(now), s.cursor};
      return Found::message;
    }
  }
  CTimer* due = nullptr;
  for (auto& t : me.timers) {
    if (!MatchesWindow(s, filter, t.hwnd)) continue;
    if (t.due <= now && InRange(WM_TIMER, lo, hi) && (!due || t.due < due->due)) due = &t;
    *nextDue = std::min(*nextDue, t.due);
  }
  if (due) {
    *msg = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), static_cast<DWORD>(now), s.cursor};
    if (remove) due->due = now + due->elapse;
    return Found::message;
  }
  return Found::none;
}

// A timer comes only when nothing is posted and nothing waits to be painted:
// what the thread drew is shown then, as when it runs out of messages. A
// thread whose timers are always due (a handler slower than its period) would
// otherwise never show its drawing at all.
void ShowBeforeTimer(const MSG& msg) {
  if (msg.message != WM_TIMER) return;
  if (auto* display = Display()) display->Flush();
}

// A pointer event Look handed out: the message it makes takes its place in the
// queue, or it goes when it reaches no window of this thread.
void PlacePointer(CQueue& me, const MSG& raw) {
  MSG made{};
  const bool reached = ResolvePointer(me, raw, &made);
  CState& s = State();
  std::lock_guard lock(s.lock);
  for (auto it = me.posted.begin(); it != me.posted.end(); ++it) {
    if (it->hwnd != kPointerResolving) continue;
    if (reached)
      *it = made;
    else
      me.posted.erase(it);
    return;
  }
}

bool ValidFilter(HWND filter) {
  if (!filter || filter == reinterpret_cast<HWND>(-1)) return true;
  if (IsWindow(filter)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

}  // namespace

namespace platform::ui {

void SetUiClock(std::shared_ptr<IUiClock> clock) {
  std::lock_guard lock(g_clockLock);
  ClockSlot() = clock ? std::move(clock) : std::make_shared<CSteadyClock>();
}

std::shared_ptr<IUiClock> GetUiClock() {
  std::lock_guard lock(g_clockLock);
  return ClockSlot();
}

void CManualClock::Advance(std::uint64_t ms) {
  m_now += ms;
  CState& s = State();
  std::lock_guard lock(s.lock);
  for (auto& [id, q] : s.queues) q->wake.notify_all();
}

std::string MessageName(UINT message) {
  switch (message) {
#define X(name, value) \
  case value: return #name;
#include "platform/ui/user/messages.inc"
#undef X
    default: break;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", message);
  return buf;
}

}  // namespace platform::ui

namespace platform::ui::detail {

CQueue& CurrentQueue() {
  if (!t_queue.queue) {
    auto q = std::make_unique<CQueue>();
    q->threadId = GetCurrentThreadId();
    CState& s = State();
    std::lock_guard lock(s.lock);
    s.queues[q->threadId] = q.get();
    t_queue.queue = std::move(q);
  }
  return *t_queue.queue;
}

bool RunAfterQueuedInput(HWND hwnd, std::function<void()> call) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Find(s, hwnd);
  if (!w) return false;
  auto q = s.queues.find(w->threadId);
  if (q == s.queues.end()) return false;
  CQueue& target = *q->second;
  const std::uint64_t number = target.nextInputCall++;
  target.inputCalls.emplace(number, std::move(call));
  MSG place{kInputCallTarget, WM_NULL, static_cast<WPARAM>(number), 0, static_cast<DWORD>(Now()), s.cursor};
  place.lPrivate = kFromInput;
  target.posted.push_back(place);
  target.wake.notify_all();
  return true;
}

void KillWindowTimersLocked(CState& s, CWindow* w) {
  auto it = s.queues.find(w->threadId);
  if (it == s.queues.end()) return;
  auto& t = it->second->timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const CTimer& x) { return x.hwnd == w->hwnd; }), t.end());
}

}  // namespace platform::ui::detail

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CQueue& me = CurrentQueue();
  auto sent = std::make_shared<CSent>();
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->threadId != me.threadId) {
      auto q = s.queues.find(w->threadId);
      if (q == s.queues.end()) return 0;
      *sent = CSent{hwnd, message, wParam, lParam, 0, false, &me, nullptr, {}};
      q->second->sent.push_back(sent);
      q->second->wake.notify_all();
    } else {
      sent.reset();
    }
  }
  if (!sent) {
    // A message from this thread is not one another thread sent, even while
    // such a one is being served (InSendMessage, InSendMessageEx, ReplyMessage).
    struct CNotServing {
      CQueue& q;
      std::shared_ptr<CSent> serving = std::exchange(q.serving, nullptr);
      int inSend = std::exchange(q.inSend, 0);
      ~CNotServing() {
        q.serving = std::move(serving);
        q.inSend = inSend;
      }
    } notServing{me};
    return CallProc(hwnd, message, wParam, lParam);
  }
  // Wait for the owner thread, serving what others send to this one meanwhile:
  // two threads sending to each other do not lock up.
  for (;;) {
    ServeSent(me);
    CState& s = State();
    std::unique_lock lock(s.lock);
    if (sent->done) break;
    if (!me.sent.empty()) continue;
    me.wake.cv.wait(lock);
    if (sent->done) break;
  }
  if (sent->error) std::rethrow_exception(sent->error);
  return sent->result;
}

BOOL InSendMessage() { return CurrentQueue().inSend > 0; }

DWORD InSendMessageEx(LPVOID) {
  CQueue& me = CurrentQueue();
  if (!me.serving) return ISMEX_NOSEND;
  CState& s = State();
  std::lock_guard lock(s.lock);
  return ISMEX_SEND | (me.serving->done ? ISMEX_REPLIED : 0);
}

BOOL ReplyMessage(LRESULT result) {
  CQueue& me = CurrentQueue();
  if (!me.serving) return FALSE;
  CState& s = State();
  std::lock_guard lock(s.lock);
  CSent& in = *me.serving;
  if (!in.done) {
    in.result = result;
    in.done = true;
    if (in.sender) in.sender->wake.notify_all();
  }
  return TRUE;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result) {
  CQueue& me = CurrentQueue();
  auto sent = std::make_shared<CSent>();
  DWORD target = 0;  // the owner thread, when it is another
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->threadId != me.threadId) {
      auto q = s.queues.find(w->threadId);
      if (q == s.queues.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      target = w->threadId;
      *sent = CSent{hwnd, message, wParam, lParam, 0, false, &me, nullptr, {}};
      q->second->sent.push_back(sent);
      q->second->wake.notify_all();
    }
  }
  if (!target) {
    const LRESULT r = CallProc(hwnd, message, wParam, lParam);
    if (result) *result = static_cast<DWORD_PTR>(r);
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    if (!(flags & SMTO_BLOCK)) ServeSent(me);
    CState& s = State();
    std::unique_lock lock(s.lock);
    if (sent->done) break;
    if (!(flags & SMTO_BLOCK) && !me.sent.empty()) continue;
    if (std::chrono::steady_clock::now() >= deadline ||
        me.wake.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (sent->done) break;
      // Withdraw the message if its thread has not taken it; otherwise let the
      // handler finish without a sender to answer.
      if (auto q = s.queues.find(target); q != s.queues.end()) {
        auto& queued = q->second->sent;
        queued.erase(std::remove(queued.begin(), queued.end(), sent), queued.end());
      }
      sent->sender = nullptr;
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
  }
  if (sent->error) std::rethrow_exception(sent->error);
  if (result) *result = static_cast<DWORD_PTR>(sent->result);
  return 1;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostThreadMessageW(CurrentQueue().threadId, message, wParam, lParam);
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Find(s, hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto q = s.queues.find(w->threadId);
  if (q == s.queues.end()) return FALSE;
  q->second->posted.push_back(MSG{hwnd, message, wParam, lParam, static_cast<DWORD>(Now()), s.cursor});
  q->second->wake.notify_all();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  CurrentQueue();
  CState& s = State();
  std::lock_guard lock(s.lock);
  auto q = s.queues.find(threadId);
  if (q == s.queues.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  q->second->posted.push_back(MSG{nullptr, message, wParam, lParam, static_cast<DWORD>(Now()), s.cursor});
  q->second->wake.notify_all();
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  CQueue& me = CurrentQueue();
  CState& s = State();
  std::lock_guard lock(s.lock);
  me.quit = true;
  me.quitCode = exitCode;
  me.wake.notify_all();
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  CQueue& me = CurrentQueue();
  if (!msg || !ValidFilter(hwnd)) return FALSE;
  ServeSent(me);
  std::uint64_t nextDue = UINT64_MAX;
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  Found f;
  std::function<void()> call;
  while ((f = Look(me, msg, hwnd, filterMin, filterMax, remove, &nextDue, nullptr, &call)) == Found::pointer ||
         f == Found::call) {
    if (f == Found::pointer)
      PlacePointer(me, *msg);
    else
      std::exchange(call, nullptr)();
  }
  if (f == Found::none) {
    if (auto* display = Display()) display->Flush();
    return FALSE;
  }
  ShowBeforeTimer(*msg);
  if (remove) UpdateKeyState(me, *msg);
  platform::ui::detail::RunGetMessageHooks(msg, remove);
  return TRUE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  CQueue& me = CurrentQueue();
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!ValidFilter(hwnd)) return -1;
  for (;;) {
    ServeSent(me);
    std::uint64_t nextDue = UINT64_MAX;
    std::uint64_t seen = 0;
    std::function<void()> call;
    const Found f = Look(me, msg, hwnd, filterMin, filterMax, true, &nextDue, &seen, &call);
    if (f == Found::pointer) {
      PlacePointer(me, *msg);
      continue;
    }
    if (f == Found::call) {
      call();
      continue;
    }
    if (f == Found::quit) return FALSE;
    if (f == Found::message) {
      ShowBeforeTimer(*msg);
      UpdateKeyState(me, *msg);
      platform::ui::detail::RunGetMessageHooks(msg, true);
      return TRUE;
    }
    if (auto* display = Display()) display->Flush();
    auto clock = platform::ui::GetUiClock();
    CState& s = State();
    std::unique_lock lock(s.lock);
    // Messages the filter passes over do not wake the loop; anything new does.
    if (!me.sent.empty() || me.wake.serial != seen) continue;
    if (nextDue == UINT64_MAX || clock->IsManual()) {
      me.wake.cv.wait(lock);
    } else {
      const std::uint64_t now = clock->NowMs();
      if (nextDue > now) me.wake.cv.wait_for(lock, std::chrono::milliseconds(nextDue - now));
    }
  }
}

BOOL WaitMessage() {
  if (auto* display = Display()) display->Flush();
  CQueue& me = CurrentQueue();
  CState& s = State();
  std::unique_lock lock(s.lock);
  if (me.sent.empty() && me.posted.empty() && !me.quit) me.wake.cv.wait(lock);
  return TRUE;
}

DWORD GetMessagePos() {
  const POINT p = CurrentQueue().lastPos;
  return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

LONG GetMessageTime() { return static_cast<LONG>(CurrentQueue().lastTime); }

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  const UINT vk = static_cast<UINT>(msg->wParam);
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
  const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  wchar_t ch = 0;
  // The character the keyboard gave the press, or else the one a display's
  // keyboard layout knows for the key now (any script).
  if (msg->lPrivate & kKeyCharGiven) ch = static_cast<wchar_t>(msg->lPrivate & 0xFFFF);
  else if (auto* display = Display()) ch = display->KeyChar(msg->lParam);
  if (ch) {
  } else if (vk >= 'A' && vk <= 'Z') {
    if (ctrl)
      ch = static_cast<wchar_t>(vk - 'A' + 1);
    else
      ch = static_cast<wchar_t>((shift != caps) ? vk : vk - 'A' + 'a');
  } else if (vk >= '0' && vk <= '9' && !shift) {
    ch = static_cast<wchar_t>(vk);
  } else {
    switch (vk) {
      case VK_SPACE: ch = L' '; break;
      case VK_RETURN: ch = L'\r'; break;
      case VK_TAB: ch = L'\t'; break;
      case VK_BACK: ch = L'\b'; break;
      case VK_ESCAPE: ch = 0x1B; break;
      default: return FALSE;
    }
  }
  const UINT charMsg = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  CQueue& me = CurrentQueue();
  CState& s = State();
  std::lock_guard lock(s.lock);
  // The character comes next, ahead of whatever was posted after the key.
  me.posted.push_front(MSG{msg->hwnd, charMsg, static_cast<WPARAM>(ch), msg->lParam, msg->time, msg->pt});
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) return 0;
  {
    CQueue& me = CurrentQueue();
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, msg->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->threadId != me.threadId) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  const LRESULT result = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  // A WM_PAINT handler that never called BeginPaint still gets its frame drawn,
  // so the frame alone does not make WM_PAINT again and again.
  if (msg->message == WM_PAINT) SendPendingNcPaint(msg->hwnd);
  return result;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  CQueue& me = CurrentQueue();
  CState& s = State();
  std::lock_guard lock(s.lock);
  CQueue* q = &me;
  if (hwnd) {
    CWindow* w = Find(s, hwnd);
    if (!w || w->threadId != me.threadId) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  } else {
    // A thread timer with an id it does not own gets a new one.
    auto same = std::find_if(me.timers.begin(), me.timers.end(),
                             [&](const CTimer& t) { return !t.hwnd && t.id == id && id != 0; });
    if (same == me.timers.end()) id = ++me.nextThreadTimer;
  }
  elapse = std::clamp<UINT>(elapse, 10u, 0x7FFFFFFFu);
  auto& t = q->timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const CTimer& x) { return x.hwnd == hwnd && x.id == id; }),
          t.end());
  t.push_back(CTimer{hwnd, id, elapse, proc, Now() + elapse});
  me.wake.notify_all();
  return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  CQueue& me = CurrentQueue();
  CState& s = State();
  std::lock_guard lock(s.lock);
  auto& t = me.timers;
  auto it = std::find_if(t.begin(), t.end(), [&](const CTimer& x) { return x.hwnd == hwnd && x.id == id; });
  if (it == t.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t.erase(it);
  // A WM_TIMER already in the queue is not delivered after the kill: Windows
  // makes them on demand, and so does this queue.
  return TRUE;
}
