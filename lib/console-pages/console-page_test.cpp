// The page base and the general page on the headless window layer: the version
// shown once the loader posted, messages refused, F5 as the refresh command
// (never with Ctrl), control colours, forwarding to the parent, and Tab and
// Shift+Tab across nested panes.
#include "console-pages/general-page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/error.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

namespace {

using platform::ui::testing::Pump;
using platform::ui::testing::PumpUntil;

// What the host window received from the page under test. It is global because a window procedure
// has no fixture to reach, and SetUp empties it so that counts start at zero in each test.
struct SHostLog {
  std::vector<std::pair<WPARAM, LPARAM>> loaded;
  std::vector<WPARAM> commands;
  int notifies = 0;
} g_host;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case console::kPageLoadedMessage: g_host.loaded.emplace_back(wp, lp); return 0;
    case WM_COMMAND: g_host.commands.push_back(wp); return 0;
    // The odd result 77 lets a test see that the parent's answer travels back through the page to
    // whoever sent the notification.
    case WM_NOTIFY: ++g_host.notifies; return 77;
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

INT_PTR CALLBACK PaneProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

std::wstring Text(HWND dialog, int id) {
  wchar_t buffer[128] = {};
  GetDlgItemTextW(dialog, id, buffer, 128);
  return buffer;
}

MSG Key(HWND hwnd, UINT key) { return MSG{hwnd, WM_KEYDOWN, key, 0, 0, {}}; }

// The pump after the injection matters: GetKeyState follows the input the thread has already taken
// from its queue, so without it the handlers could still see the old key state.
void Hold(UINT key, bool down) {
  platform::ui::InjectKey(key, down);
  Pump();
}

// Gives each test a fresh visible host window and collects the errors the page reports. The window
// class is registered once for the suite, since a second registration under the same name would
// fail.
class ConsolePageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW host{};
    host.lpfnWndProc = &HostProc;
    host.lpszClassName = L"ConsolePageTestHost";
    RegisterClassW(&host);
  }
  void SetUp() override {
    g_host = {};
    m_host = CreateWindowExW(WS_EX_CONTROLPARENT, L"ConsolePageTestHost", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 640,
                             480, nullptr, nullptr, nullptr, nullptr);
    console::SetPageErrorReporter([this](HWND, const std::exception& e) { m_errors.push_back(ob::GetExceptionText(e)); });
  }
  void TearDown() override {
    // The reporter captures this fixture, so it is removed before the host and the fixture go
    // away.
    console::SetPageErrorReporter(nullptr);
    DestroyWindow(m_host);
  }
  HWND m_host = nullptr;
  std::vector<std::string> m_errors;
};

TEST_F(ConsolePageTest, GeneralPageShowsTheVersionOnceLoadedAndRefusesMessages) {
  console::CGeneralPageEx page;
  HWND hwnd = page.Create(m_host);
  ASSERT_TRUE(hwnd);
  // The loaded message arrives through the message queue, so the test has to pump until the host
  // has logged it.
  ASSERT_TRUE(PumpUntil([] { return !g_host.loaded.empty(); }));
  EXPECT_EQ(g_host.loaded[0], std::make_pair(reinterpret_cast<WPARAM>(hwnd), LPARAM{1271}));
  EXPECT_TRUE(page.IsLoaded());
  EXPECT_EQ(Text(hwnd, 1236), L"3.1");
  EXPECT_EQ(Text(hwnd, 1248), L"3.1.2017.4");
  EXPECT_EQ(Text(hwnd, 1247), L"Версия консоли:");
  // Code 0 is accepted without an error; codes 1 and 2 are refused, and each refusal adds one
  // entry, which makes the two expected below.
  EXPECT_TRUE(page.Receive({0, L""}));
  EXPECT_FALSE(page.Receive({1, L""}));
  EXPECT_FALSE(page.Receive({2, L"vm-1"}));
  EXPECT_EQ(m_errors, (std::vector<std::string>{"Not implemented.", "Not implemented."}));

  // The outputs start non-empty so that the check proves a missing file clears both, rather than
  // leaving them untouched.
  std::wstring shortText = L"x", fullText = L"y";
  console::GetFileVersionTexts(L"/nonexistent/file", shortText, fullText);
  EXPECT_EQ(shortText, L"");
  EXPECT_EQ(fullText, L"");
  DestroyWindow(hwnd);
  Pump();
  // Destroying the page and draining the queue must not bring a second loaded message.
  EXPECT_EQ(g_host.loaded.size(), 1u);
}

TEST_F(ConsolePageTest, RefreshKeyColoursAndForwarding) {
  console::CGeneralPageEx page;
  HWND hwnd = page.Create(m_host);
  ASSERT_TRUE(PumpUntil([] { return !g_host.loaded.empty(); }));
  // The refresh command carries the page's own control id in its low word, so the page gets a
  // known one: 1271 (0x4F7) with code 0x412 makes 0x041204F7.
  SetWindowLongPtrW(hwnd, GWLP_ID, 1271);
  MSG f5 = Key(GetDlgItem(hwnd, 1236), VK_F5);
  EXPECT_TRUE(page.PreTranslateMessage(&f5));
  ASSERT_EQ(g_host.commands.size(), 1u);  // the page passes its unhandled command up
  EXPECT_EQ(g_host.commands[0], MAKEWPARAM(1271, 0x412));
  Hold(VK_CONTROL, true);
  // With Ctrl down the key falls through to the Tab handling, which refuses it as well, so the
  // command count stays at one.
  EXPECT_FALSE(page.PreTranslateMessage(&f5));
  Hold(VK_CONTROL, false);
  EXPECT_EQ(g_host.commands.size(), 1u);

  HWND pane = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(1300), hwnd, &PaneProc, 0);
  HDC dc = GetDC(hwnd);
  // The caption's parent is the page, so it gets the page's brush, and the grey stays set in the
  // device context, where the next check reads it. Control 1301 belongs to the pane, one level
  // deeper, and gets the hollow brush.
  const auto white = SendMessageW(hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                  reinterpret_cast<LPARAM>(GetDlgItem(hwnd, 1006)));
  EXPECT_EQ(GetTextColor(dc), RGB(70, 70, 70));
  const auto nested = SendMessageW(hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                   reinterpret_cast<LPARAM>(GetDlgItem(pane, 1301)));
  ReleaseDC(hwnd, dc);
  EXPECT_NE(white, 0);
  EXPECT_NE(white, reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)));
  EXPECT_EQ(nested, reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)));

  NMHDR header{GetDlgItem(pane, 1302), 1302, static_cast<UINT>(-2)};
  EXPECT_EQ(SendMessageW(hwnd, WM_NOTIFY, 1302, reinterpret_cast<LPARAM>(&header)), 77);
  EXPECT_EQ(g_host.notifies, 1);
  DestroyWindow(hwnd);
}

TEST_F(ConsolePageTest, TabAndShiftTabCrossNestedPanes) {
  console::CGeneralPageEx page;
  HWND hwnd = page.Create(m_host);
  ASSERT_TRUE(PumpUntil([] { return !g_host.loaded.empty(); }));
  // Two panes side by side in a frame of the page.
  HWND frame = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(1310), hwnd, &PaneProc, 0);
  HWND a = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(1300), frame, &PaneProc, 0);
  HWND b = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(1300), frame, &PaneProc, 0);
  // Only the position changes. SWP_NOZORDER keeps the pane after its sibling in the Z order, which
  // is what the sibling walks go by.
  SetWindowPos(b, nullptr, 0, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // IsWindowVisible also requires visible ancestors, so the page and the frame are shown along
  // with the panes; otherwise the sibling walks would find nothing.
  for (HWND w : {hwnd, frame, a, b}) ShowWindow(w, SW_SHOW);
  HWND aEdit = GetDlgItem(a, 1302), aButton = GetDlgItem(a, 1303);
  HWND bEdit = GetDlgItem(b, 1302), bButton = GetDlgItem(b, 1303);

  EXPECT_EQ(console::GetFirstTabStopChild(a), aEdit);
  EXPECT_EQ(console::GetLastTabStopChild(a), aButton);
  EXPECT_TRUE(console::IsDescendantWindow(hwnd, aEdit));
  EXPECT_FALSE(console::IsDescendantWindow(a, bEdit));

  // One key press: the pane handed to the handler, the focus before it, whether Shift is held, and
  // the expected result and focus afterwards. The two can differ in kind: the third row moves the
  // focus to nothing yet leaves the key unconsumed.
  struct Case {
    const char* what;
    HWND pane;
    HWND focus;
    bool shift;
    bool consumed;
    HWND after;
  };
  const Case cases[] = {
      {"inside a pane, forward", a, aEdit, false, true, aButton},
      {"inside a pane, backward", a, aButton, true, true, aEdit},
      {"last stop of the last pane: focus cleared, key let through", b, bButton, false, false, nullptr},
      {"first stop of the first pane: the last pane's last stop", a, aEdit, true, true, bButton},
      {"first stop of a later pane: the previous pane's last stop", b, bEdit, true, true, aButton},
      {"focus outside the pane", a, bEdit, false, false, bEdit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFocus(c.focus);
    // Shift must be down during the call, because the handler reads the live key state and not the
    // message. It is released before the next row, which would otherwise run backward.
    if (c.shift) Hold(VK_SHIFT, true);
    const MSG tab = Key(c.focus, VK_TAB);
    EXPECT_EQ(console::HandleDialogTabKey(tab, c.pane), c.consumed);
    if (c.shift) Hold(VK_SHIFT, false);
    EXPECT_EQ(GetFocus(), c.after);
  }
  // Ctrl+Tab is left alone even where a plain Tab would have moved to the button: the key is not
  // consumed and the focus stays on the edit field.
  Hold(VK_CONTROL, true);
  SetFocus(aEdit);
  EXPECT_FALSE(console::HandleDialogTabKey(Key(aEdit, VK_TAB), a));
  Hold(VK_CONTROL, false);
  EXPECT_EQ(GetFocus(), aEdit);
  DestroyWindow(hwnd);
}

}  // namespace
