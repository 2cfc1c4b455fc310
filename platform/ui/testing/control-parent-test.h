// A fixture for the common controls' tests: the window layer's clock a manual
// one, the common controls registered, and a visible parent of 400 by 300 in
// a message log, made the active window. Child() makes a visible child of it;
// a click, injected and pumped, moves the clock on a second after it, so that
// no two clicks of a test make a double click.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/winuser.h"

namespace platform::ui::testing {

// Public, as a table of cases may act on the fixture.
class CControlParentTest : public ::testing::Test {
 public:
  void SetUp() override {
    platform::ui::SetUiClock(m_clock);
    RegisterCommonControls();
    m_parent = m_log.Create("parent", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
    SetActiveWindow(m_parent);
  }
  void TearDown() override {
    DestroyWindow(m_parent);
    platform::ui::SetUiClock(nullptr);
  }
  HWND Child(const wchar_t* cls, DWORD style, int x, int y, int cx, int cy, int id) {
    return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, m_parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  // A click at a point of the screen.
  void Click(POINT p) {
    platform::ui::InjectClick(p);
    Pump();
    m_clock->Advance(1000);
  }
  // A click at a point of the window's client area.
  void ClickAt(HWND hwnd, POINT p) {
    ClientToScreen(hwnd, &p);
    Click(p);
  }
  void ClickAt(HWND hwnd, int x, int y) { ClickAt(hwnd, POINT{x, y}); }

  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>();
  CMessageLog m_log;
  HWND m_parent = nullptr;
};

}  // namespace platform::ui::testing
