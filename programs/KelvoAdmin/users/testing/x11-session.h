// The set-up the users area's window tests share on an X server of their own:
// Xvfb started with the window layer's pinned test font, the XTest client that
// drives it, the common controls, and the console's message box recorded and
// answered from a script. A users page is shown in the same host window every
// test uses; CPoll runs a test's stages from inside whatever loop takes the
// thread's messages (the page's, a dialog's modal loop). Tests wait with the
// platform's PumpUntil. One object a test, on the window thread; it outlives
// the windows the test makes. Header only: the tests that use it link the
// window layer and the users area already.
#pragma once

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls/wizard.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"
#include "users-page.h"

namespace users_test {

class CUsersX11 {
 public:
  CUsersX11() {
    unsetenv("KELVO_UI_HEADLESS");
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    if (!m_xvfb.Start(&m_error, "1024x768x24")) return;
    if (!platform::ui::HasDisplay()) {
      m_error = "the window layer sees no display after Xvfb started";
      return;
    }
    m_x.emplace();
    InitCommonControls();
    ob_ctl::SetConsoleMessageBox([this](HWND, const std::wstring& text, const std::wstring&, UINT) {
      boxes.push_back(text);
      if (answers.empty()) return answer;
      const int a = answers.front();
      answers.pop_front();
      return a;
    });
  }
  ~CUsersX11() { ob_ctl::SetConsoleMessageBox(nullptr); }
  CUsersX11(const CUsersX11&) = delete;
  CUsersX11& operator=(const CUsersX11&) = delete;

  // The server runs and the client is connected; else Error says why.
  bool Started() const { return m_x.has_value(); }
  const std::string& Error() const { return m_error; }
  platform::ui::testing::CXClient& X() { return *m_x; }

  // The host every page test uses: a popup at (20, 20), 700 x 420; `page` made
  // in it and filling it. Null when the page could not be made.
  HWND ShowPage(kelvo_users::CUsersPage& page) {
    HWND host = CreateWindowExW(0, L"Static", L"Users", WS_POPUP | WS_VISIBLE, 20, 20, 700, 420, nullptr, nullptr,
                                nullptr, nullptr);
    if (!page.Create(host)) {
      DestroyWindow(host);
      return nullptr;
    }
    SetWindowPos(page.GetHwnd(), nullptr, 0, 0, 700, 420, SWP_NOZORDER | SWP_SHOWWINDOW);
    return host;
  }

  // The texts of the console's message boxes, in order; each answered with
  // the next of `answers`, then with `answer`.
  std::vector<std::wstring> boxes;
  std::deque<int> answers;
  int answer = IDOK;

 private:
  platform::ui::testing::CXvfb m_xvfb;
  std::string m_error;
  std::optional<platform::ui::testing::CXClient> m_x;
};

// While it lives, `poll` runs every 10 ms from inside whatever loop takes the
// thread's messages: a thread timer, seen by a message hook before dispatch
// (timers come only when the queue is empty). One at a time a thread.
class CPoll {
 public:
  explicit CPoll(std::function<void()> poll) {
    Poll() = std::move(poll);
    m_hook = SetWindowsHookExW(WH_GETMESSAGE, &Hook, nullptr, GetCurrentThreadId());
    Hooked() = m_hook;
    Timer() = SetTimer(nullptr, 0, 10, nullptr);
  }
  ~CPoll() { Stop(); }
  // No poll from now on.
  void Stop() {
    if (!m_hook) return;
    KillTimer(nullptr, Timer());
    UnhookWindowsHookEx(m_hook);
    m_hook = nullptr;
    Timer() = 0;
    Hooked() = nullptr;
    Poll() = nullptr;
  }
  CPoll(const CPoll&) = delete;
  CPoll& operator=(const CPoll&) = delete;

 private:
  static std::function<void()>& Poll() {
    thread_local std::function<void()> poll;
    return poll;
  }
  static UINT_PTR& Timer() {
    thread_local UINT_PTR timer = 0;
    return timer;
  }
  static HHOOK& Hooked() {
    thread_local HHOOK hook = nullptr;
    return hook;
  }
  static LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp) {
    auto* msg = reinterpret_cast<MSG*>(lp);
    if (code == HC_ACTION && wp == PM_REMOVE && msg->hwnd == nullptr && msg->message == WM_TIMER &&
        msg->wParam == Timer() && Poll())
      Poll()();
    return CallNextHookEx(Hooked(), code, wp, lp);
  }
  HHOOK m_hook = nullptr;
};

}  // namespace users_test
