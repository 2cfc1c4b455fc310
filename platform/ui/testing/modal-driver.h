// Two ways a test runs its step inside whatever loop takes the thread's
// messages next, as a dialog's own modal loop does; each runs the step with the
// active window (the dialog up). One driver at a time on the window thread;
// header only.
//
// CModalDriver, a hidden window: Post(step) posts the window's message, and
// the loop dispatches it. A step may post the next one. Drop() takes back a
// message no loop took (a dialog that showed nothing, or ended before it), so
// that it is not run later.
//
// CLoopDriver, a message hook for the driver's life: Post(step) posts a thread
// message, which no window dispatches; the hook runs the step once when a loop
// takes that message.
//
// CTimerDriver, a thread timer of 10 ms for the driver's life: Post(step)
// runs the step once, at the first tick that finds an active window.
//
// CTickPoller, a thread timer of 10 ms and a message hook for the poller's
// life: every tick a loop takes runs the poll (a loop takes timers only when
// its queue is empty, so painting is never starved).
#pragma once

#include <functional>
#include <utility>

#include "platform/base/system.h"
#include "platform/ui/user/winuser.h"

namespace platform::ui::testing {

class CModalDriver {
 public:
  using Step = std::function<void(HWND active)>;

  CModalDriver() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Proc;
      wc.lpszClassName = L"KelvoTestModalDriver";
      return RegisterClassExW(&wc);
    }();
    (void)atom;
    m_window = CreateWindowExW(0, L"KelvoTestModalDriver", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~CModalDriver() {
    Drop();
    DestroyWindow(m_window);
  }
  CModalDriver(const CModalDriver&) = delete;
  CModalDriver& operator=(const CModalDriver&) = delete;

  // The driver's window, as a dialog's owner.
  HWND Window() const { return m_window; }
  void Post(Step step) {
    m_step = std::move(step);
    PostMessageW(m_window, kDrive, 0, 0);
  }
  void Drop() {
    MSG left;
    while (PeekMessageW(&left, m_window, kDrive, kDrive, PM_REMOVE)) {
    }
    m_step = nullptr;
  }

 private:
  static constexpr UINT kDrive = WM_APP + 0x3D7;

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* driver = reinterpret_cast<CModalDriver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kDrive && driver != nullptr && driver->m_step) {
      const Step step = driver->m_step;  // a step may post the next one
      step(GetActiveWindow());
      return 0;
    }
    return DefWindowProcW(window, message, wp, lp);
  }

  HWND m_window = nullptr;
  Step m_step;
};

class CLoopDriver {
 public:
  using Step = std::function<void(HWND active)>;

  CLoopDriver() : m_hook(SetWindowsHookExW(WH_GETMESSAGE, &Hook, nullptr, GetCurrentThreadId())) { s_current = this; }
  ~CLoopDriver() {
    UnhookWindowsHookEx(m_hook);
    s_current = nullptr;
  }
  CLoopDriver(const CLoopDriver&) = delete;
  CLoopDriver& operator=(const CLoopDriver&) = delete;

  void Post(Step step) {
    m_step = std::move(step);
    PostThreadMessageW(GetCurrentThreadId(), kDrive, 0, 0);
  }

 private:
  static constexpr UINT kDrive = WM_APP + 0x3D8;

  static LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp) {
    auto* message = reinterpret_cast<MSG*>(lp);
    CLoopDriver* driver = s_current;
    if (driver != nullptr && code == HC_ACTION && wp == PM_REMOVE && message->hwnd == nullptr &&
        message->message == kDrive && driver->m_step) {
      Step step = std::move(driver->m_step);
      driver->m_step = nullptr;
      step(GetActiveWindow());
    }
    return CallNextHookEx(driver != nullptr ? driver->m_hook : nullptr, code, wp, lp);
  }

  static inline thread_local CLoopDriver* s_current = nullptr;
  HHOOK m_hook;
  Step m_step;
};

class CTimerDriver {
 public:
  using Step = std::function<void(HWND active)>;

  CTimerDriver() = default;
  ~CTimerDriver() {
    if (m_timer != 0) KillTimer(nullptr, m_timer);
    if (s_current == this) s_current = nullptr;
  }
  CTimerDriver(const CTimerDriver&) = delete;
  CTimerDriver& operator=(const CTimerDriver&) = delete;

  void Post(Step step) {
    m_step = std::move(step);
    s_current = this;
    if (m_timer == 0) m_timer = SetTimer(nullptr, 0, 10, &Tick);
  }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
    CTimerDriver* driver = s_current;
    HWND active = GetActiveWindow();
    if (driver == nullptr || active == nullptr || !driver->m_step) return;
    KillTimer(nullptr, id);
    driver->m_timer = 0;
    Step step = std::move(driver->m_step);
    driver->m_step = nullptr;
    step(active);
  }

  static inline thread_local CTimerDriver* s_current = nullptr;
  UINT_PTR m_timer = 0;
  Step m_step;
};

class CTickPoller {
 public:
  explicit CTickPoller(std::function<void()> poll) : m_poll(std::move(poll)) {
    s_current = this;
    m_hook = SetWindowsHookExW(WH_GETMESSAGE, &Hook, nullptr, GetCurrentThreadId());
    m_timer = SetTimer(nullptr, 0, 10, nullptr);
  }
  ~CTickPoller() {
    KillTimer(nullptr, m_timer);
    UnhookWindowsHookEx(m_hook);
    if (s_current == this) s_current = nullptr;
  }
  CTickPoller(const CTickPoller&) = delete;
  CTickPoller& operator=(const CTickPoller&) = delete;

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp) {
    CTickPoller* poller = s_current;
    const auto* msg = reinterpret_cast<const MSG*>(lp);
    if (poller != nullptr && code == HC_ACTION && wp == PM_REMOVE && msg->hwnd == nullptr &&
        msg->message == WM_TIMER && msg->wParam == poller->m_timer && poller->m_poll)
      poller->m_poll();
    return CallNextHookEx(poller != nullptr ? poller->m_hook : nullptr, code, wp, lp);
  }

  static inline thread_local CTickPoller* s_current = nullptr;
  std::function<void()> m_poll;
  HHOOK m_hook = nullptr;
  UINT_PTR m_timer = 0;
};

}  // namespace platform::ui::testing
