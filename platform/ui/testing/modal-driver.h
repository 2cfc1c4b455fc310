// A hidden window of the test's thread that runs a test's step inside whatever
// loop takes the thread's messages next, as a dialog's own modal loop does:
// Post(step) posts the driver's message; dispatched, the step runs with the
// active window (the dialog up). A step may post the next one. Drop() takes
// back a message no loop took (a dialog that showed nothing, or ended before
// it), so that it is not run later. One driver a test, on the window thread;
// header only.
#pragma once

#include <functional>
#include <utility>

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

}  // namespace platform::ui::testing
