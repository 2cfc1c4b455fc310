// Accelerator tables driven by injected keys: which key combinations become
// which commands, and what passes through untouched.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/winuser.h"

namespace {

// Feeds injected keys through a message loop and compares the commands that reach a real window.
// The window procedure appends the wParam of each WM_COMMAND to g_commands, while the fixture
// supplies a focused window and a table of four entries. Injected keys are only queued, so a test
// calls Pump before it looks at the list. The list is global and is emptied at the end of SetUp,
// so one test's commands do not show in the next.
std::vector<WPARAM> g_commands;

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) g_commands.push_back(wParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class AcceleratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"AcceleratorTest";
    RegisterClassW(&wc);
    m_hwnd = CreateWindowExW(0, L"AcceleratorTest", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
    SetForegroundWindow(m_hwnd);
    SetFocus(m_hwnd);
    const ACCEL entries[] = {
        {FVIRTKEY | FCONTROL, 'S', 101},
        {FVIRTKEY, VK_F5, 102},
        {FVIRTKEY | FSHIFT | FCONTROL, 'S', 103},
        {0, L'?', 104},
    };
    m_table = CreateAcceleratorTableW(entries, 4);
    // Creating and focusing the window may queue messages; they are drained here, after the table
    // exists, because Pump translates with it.
    Pump();
    g_commands.clear();
  }
  void TearDown() override {
    DestroyAcceleratorTable(m_table);
    DestroyWindow(m_hwnd);
  }
  // Runs the loop a program runs; returns the messages that were not
  // accelerators.
  int Pump() {
    return platform::ui::testing::Pump(
        {.take = [&](MSG& msg) { return TranslateAcceleratorW(m_hwnd, m_table, &msg) != 0; }});
  }
  HWND m_hwnd = nullptr;
  HACCEL m_table = nullptr;
};

TEST_F(AcceleratorTest, KeyCombinationsBecomeCommands) {
  using platform::ui::InjectKey;
  using platform::ui::InjectKeyPress;
  InjectKeyPress(VK_F5);
  Pump();
  // Both presses of S are queued before one Pump, so the modifiers have to be read as they were at
  // each key, not as they are when the loop runs.
  InjectKey(VK_CONTROL, true);
  InjectKeyPress('S');
  InjectKey(VK_SHIFT, true);
  InjectKeyPress('S');
  InjectKey(VK_SHIFT, false);
  InjectKey(VK_CONTROL, false);
  Pump();
  InjectKeyPress('S');  // no modifier: an ordinary key
  Pump();
  // This entry has no FVIRTKEY, so it is matched by the character and not by a key with Shift.
  platform::ui::InjectText(L"?");
  Pump();
  EXPECT_EQ(g_commands, (std::vector<WPARAM>{MAKEWPARAM(102, 1), MAKEWPARAM(101, 1), MAKEWPARAM(103, 1),
                                             MAKEWPARAM(104, 1)}));

  // A disabled window gets no command.
  g_commands.clear();
  EnableWindow(m_hwnd, FALSE);
  InjectKeyPress(VK_F5);
  Pump();
  EXPECT_TRUE(g_commands.empty());
  EnableWindow(m_hwnd, TRUE);
}

TEST_F(AcceleratorTest, TablesAreCopiedAndCheckedHandles) {
  EXPECT_EQ(CopyAcceleratorTableW(m_table, nullptr, 0), 4);
  ACCEL two[2]{};
  EXPECT_EQ(CopyAcceleratorTableW(m_table, two, 2), 2);
  // The second entry is F5's, so a partial copy keeps the table's order.
  EXPECT_EQ(two[1].cmd, 102);
  MSG msg{};
  msg.message = WM_KEYDOWN;
  msg.wParam = VK_F5;
  // The address of a local is a valid pointer but no live table, so the handle must fail the
  // lookup.
  int bogus = 0;
  EXPECT_EQ(TranslateAcceleratorW(m_hwnd, reinterpret_cast<HACCEL>(&bogus), &msg), 0);
  EXPECT_EQ(CreateAcceleratorTableW(nullptr, 1), nullptr);
  EXPECT_FALSE(DestroyAcceleratorTable(reinterpret_cast<HACCEL>(&bogus)));
}

}  // namespace
