// Steps of a test that drives modal windows under Xvfb from inside their own
// loops: each step waits for its condition (checked on the thread's timer, in
// whichever modal loop dispatches it: a dialog's, a message box's, a file
// dialog's) and then acts, typically by XTest, whose input the loop then
// delivers; never while a button pressed on the thread is still down.
// Bounded: a step whose condition does not come within its bound fails the
// test, the rest are dropped and the windows left up are destroyed one by one
// (the active window on each tick), so the modal loops end and the test
// reports its failure instead of waiting for ever.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <functional>
#include <string>

#include <cstdlib>

#include "controls/skin-button.h"
#include "platform/base/system.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/x-surface.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/user/winuser.h"
#include "platform/ui/x11/x11.h"

namespace admin_test {

// A fixture on the GUI bench: the windows on an Xvfb screen of their own
// (1024x768, the fonts `fonts` names), an X client to drive them, the common
// controls, and the skin from the program's own resources. The window layer
// keeps the display it took first for the life of the process, so each test
// runs again in a process of its own. A fixture's SetUp calls this one first
// and goes on only when it did not stop (skipped or failed).
class CX11BenchTest : public ::testing::Test {
 protected:
  explicit CX11BenchTest(const char* fonts) : m_fonts(fonts) {}
  void SetUp() override {
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    unsetenv("KELVO_UI_HEADLESS");
    setenv("FONTCONFIG_FILE", m_fonts, 1);
    std::string error;
    ASSERT_TRUE(m_xvfb.Start(&error, "1024x768x24")) << error;
    m_x = std::make_unique<platform::ui::testing::CXClient>();
    InitCommonControls();
    ob_ctl::SkinResourceModule() = nullptr;
  }
  static bool Stopped() { return IsSkipped() || HasFatalFailure(); }

  platform::ui::testing::CXvfb m_xvfb;
  std::unique_ptr<platform::ui::testing::CXClient> m_x;

 private:
  const char* m_fonts;
};

class CX11Steps {
 public:
  struct SStep {
    std::string what;
    std::function<bool()> ready;  // null: at once
    std::function<void()> act;
  };

  CX11Steps() = default;
  ~CX11Steps() { Stop(); }
  void Add(std::string what, std::function<bool()> ready, std::function<void()> act) {
    m_steps.push_back({std::move(what), std::move(ready), std::move(act)});
  }
  // Starts the thread's timer that runs the steps: its ticks come after input
  // in every loop, so the steps never starve what XTest sends.
  void Start() {
    s_self = this;
    m_since = std::chrono::steady_clock::now();
    m_timer = SetTimer(nullptr, 0, 10, &Tick);
  }
  bool Done() const { return m_steps.empty(); }

 private:
  void Stop() {
    if (m_timer) KillTimer(nullptr, m_timer);
    m_timer = 0;
    if (s_self == this) s_self = nullptr;
  }
  void Run() {
    if (m_abandoned) {
      // Destroyed, not cancelled: a page may answer Cancel with a question.
      if (HWND active = GetActiveWindow()) DestroyWindow(active);
      return;
    }
    if (m_running || m_steps.empty()) return;
    SStep& step = m_steps.front();
    // Never between a click's press and its release: the server sends both at
    // once, but a busy machine may deliver the release late, and a step acting
    // in between would race what the release still does (a button clicks, a
    // panel chooses, a capture ends).
    const bool midClick = ((GetKeyState(VK_LBUTTON) | GetKeyState(VK_RBUTTON) | GetKeyState(VK_MBUTTON)) & 0x8000) != 0;
    if (midClick || (step.ready && !step.ready())) {
      if (std::chrono::steady_clock::now() - m_since > std::chrono::seconds(20)) {
        ADD_FAILURE() << "step never ready: " << step.what;
        m_steps.clear();
        m_abandoned = true;
      }
      return;
    }
    SStep current = std::move(step);
    m_steps.pop_front();
    m_since = std::chrono::steady_clock::now();
    m_running = true;
    if (current.act) current.act();
    m_running = false;
  }
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (s_self) s_self->Run();
  }

  static inline CX11Steps* s_self = nullptr;
  UINT_PTR m_timer = 0;
  bool m_running = false;
  bool m_abandoned = false;  // a step failed: the windows left up are closed
  std::deque<SStep> m_steps;
  std::chrono::steady_clock::time_point m_since;
};

// Whether `row` is the list's one selected row.
inline bool OnlySelected(HWND list, int row) {
  return SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 1 &&
         (SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

inline POINT Centre(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Evdev key codes of the keys the tests press.
inline constexpr uint8_t kKeyEscape = 9;
inline constexpr uint8_t kKeyEnter = 36;
inline constexpr uint8_t kKeyTab = 23;
inline constexpr uint8_t kKeyAlt = 64;
inline constexpr uint8_t kKeyF4 = 70;

}  // namespace admin_test
