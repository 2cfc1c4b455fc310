// The messages windows get, and their order, when they are created, shown,
// sized, moved, focused, hidden and destroyed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "platform/ui/testing/message-log.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/winuser.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;

namespace {

// The fixture's three members carry each test: m_clock stands in for the UI clock, m_log records
// messages as "label:MESSAGE" lines, and m_windows holds the handles that Make returned. The tests
// act on those windows and compare the log with a full expected list, so an extra, absent or
// misplaced message fails the comparison.
class SequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before a test creates its first window, and the ignore list is set while
    // the log is still empty.
    platform::ui::SetUiClock(m_clock);
    // Painting and text traffic is tested on its own; here it would only hide the order.
    // The frame's drawing (WM_NCPAINT) has its own table in ncpaint_test.cpp.
    m_log.Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_NCHITTEST, WM_PAINT, WM_ERASEBKGND, WM_NCPAINT});
  }
  void TearDown() override {
    // A handle in the list may be dead already, because destroying a parent takes its children
    // along; hence the IsWindow test. The windows go while the manual clock is still installed.
    for (HWND h : m_windows)
      if (IsWindow(h)) DestroyWindow(h);
    platform::ui::SetUiClock(nullptr);
  }
  HWND Make(const std::string& label, DWORD style, HWND parent = nullptr, int id = 0) {
    HWND h = m_log.Create(label, style, 10, 20, 200, 100, parent, id);
    // Recorded once creation has returned, so a refused window leaves a null handle here, which
    // the IsWindow test in the clean-up loops passes over.
    m_windows.push_back(h);
    return h;
  }

  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>();
  CMessageLog m_log;
  std::vector<HWND> m_windows;
};

TEST_F(SequenceTest, CreationShowingSizingFocusAndDestruction) {
  // Each row acts on a fresh top-level window "top" (overlapped, visible) with two
  // visible children "a" and "b", and lists what the action sends, in order.
  struct Row {
    const char* what;
    std::function<void(HWND top, HWND a, HWND b)> act;
    // Compared whole and in order; an empty list asserts that the action sends nothing the log
    // keeps.
    Lines expected;
  };
  // Reading a row against CreateWindowExW: the overlapped window gets WM_GETMINMAXINFO first
  // because it is sizable, sends no WM_PARENTNOTIFY because it is no child, and hears WM_SIZE and
  // WM_MOVE last because they wait for its first show. The visible child hears both before its
  // parent is notified.
  const auto rows = std::to_array<Row>({
      {"create a hidden child",
       [&](HWND top, HWND, HWND) { Make("c", WS_CHILD, top, 3); },
       {"c:WM_NCCREATE", "c:WM_NCCALCSIZE", "c:WM_CREATE", "c:WM_SIZE", "c:WM_MOVE", "top:WM_PARENTNOTIFY"}},
      {"create a visible child",
       [&](HWND top, HWND, HWND) { Make("c", WS_CHILD | WS_VISIBLE, top, 3); },
       {"c:WM_NCCREATE", "c:WM_NCCALCSIZE", "c:WM_CREATE", "c:WM_SIZE", "c:WM_MOVE", "top:WM_PARENTNOTIFY",
        "c:WM_SHOWWINDOW", "c:WM_WINDOWPOSCHANGING", "c:WM_WINDOWPOSCHANGED"}},
      {"create a visible overlapped window",
       [&](HWND, HWND, HWND) { Make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE); },
       {"w:WM_GETMINMAXINFO", "w:WM_NCCREATE", "w:WM_NCCALCSIZE", "w:WM_CREATE", "w:WM_SHOWWINDOW",
        "w:WM_WINDOWPOSCHANGING", "top:WM_NCACTIVATE", "top:WM_ACTIVATE", "w:WM_NCACTIVATE", "w:WM_ACTIVATE",
        "a:WM_KILLFOCUS", "w:WM_SETFOCUS", "w:WM_WINDOWPOSCHANGED", "w:WM_SIZE", "w:WM_MOVE"}},
      {"hide a child (it has the focus: the parent takes it)",
       [](HWND, HWND a, HWND) { ShowWindow(a, SW_HIDE); },
       {"a:WM_SHOWWINDOW", "a:WM_WINDOWPOSCHANGING", "a:WM_WINDOWPOSCHANGED", "a:WM_KILLFOCUS",
        "top:WM_SETFOCUS"}},
      {"show a child that is already visible", [](HWND, HWND a, HWND) { ShowWindow(a, SW_SHOW); }, {}},
      {"resize a child",
       [](HWND, HWND a, HWND) { SetWindowPos(a, nullptr, 0, 0, 50, 60, SWP_NOMOVE | SWP_NOZORDER); },
       {"a:WM_WINDOWPOSCHANGING", "a:WM_NCCALCSIZE", "a:WM_WINDOWPOSCHANGED", "a:WM_SIZE"}},
      {"move a child",
       [](HWND, HWND a, HWND) { SetWindowPos(a, nullptr, 1, 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER); },
       {"a:WM_WINDOWPOSCHANGING", "a:WM_WINDOWPOSCHANGED", "a:WM_MOVE"}},
      {"move and resize a child with MoveWindow",
       [](HWND, HWND a, HWND) { MoveWindow(a, 3, 4, 70, 80, TRUE); },
       {"a:WM_WINDOWPOSCHANGING", "a:WM_NCCALCSIZE", "a:WM_WINDOWPOSCHANGED", "a:WM_MOVE", "a:WM_SIZE"}},
      {"resize a resizable top-level window",
       [](HWND top, HWND, HWND) { SetWindowPos(top, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER); },
       {"top:WM_WINDOWPOSCHANGING", "top:WM_GETMINMAXINFO", "top:WM_NCCALCSIZE", "top:WM_WINDOWPOSCHANGED",
        "top:WM_SIZE"}},
      {"a position that changes nothing",
       [](HWND, HWND a, HWND) { SetWindowPos(a, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER); },
       {"a:WM_WINDOWPOSCHANGING"}},
      {"move the focus between children",
       [](HWND, HWND, HWND b) { SetFocus(b); },
       {"a:WM_KILLFOCUS", "b:WM_SETFOCUS"}},
      {"focus the window that has it", [](HWND, HWND a, HWND) { SetFocus(a); }, {}},
      {"disable the focused child",
       [](HWND, HWND a, HWND) { EnableWindow(a, FALSE); },
       {"a:WM_CANCELMODE", "a:WM_KILLFOCUS", "a:WM_ENABLE"}},
      {"close the top-level window",
       [](HWND top, HWND, HWND) { SendMessageW(top, WM_CLOSE, 0, 0); },
       {"top:WM_CLOSE", "top:WM_WINDOWPOSCHANGING", "top:WM_NCACTIVATE", "top:WM_ACTIVATE", "a:WM_KILLFOCUS",
        "top:WM_WINDOWPOSCHANGED", "top:WM_DESTROY", "a:WM_DESTROY", "b:WM_DESTROY", "a:WM_NCDESTROY",
        "b:WM_NCDESTROY", "top:WM_NCDESTROY"}},
      {"destroy a visible child",
       [](HWND, HWND, HWND b) { DestroyWindow(b); },
       {"top:WM_PARENTNOTIFY", "b:WM_SHOWWINDOW", "b:WM_WINDOWPOSCHANGING", "b:WM_WINDOWPOSCHANGED",
        "b:WM_DESTROY", "b:WM_NCDESTROY"}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].what);
    HWND top = Make("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // "a" must be made before "b": children are linked at the bottom in creation order, and the
    // row that closes the top-level window expects "a" to be destroyed first.
    HWND a = Make("a", WS_CHILD | WS_VISIBLE, top, 1);
    HWND b = Make("b", WS_CHILD | WS_VISIBLE, top, 2);
    SetFocus(a);
    // Several rows start from "a" holding the focus, such as the one that expects a:WM_KILLFOCUS
    // when "a" is hidden. Stopping here keeps a setup failure from looking like a wrong sequence.
    ASSERT_EQ(GetFocus(), a);
    // Drops what the three creations and SetFocus logged, so the comparison sees the action's
    // messages alone.
    m_log.Clear();
    rows[i].act(top, a, b);
    EXPECT_EQ(m_log.Take(), rows[i].expected);
    // Also covers windows the action itself made through Make. It runs after the comparison, so
    // the messages of this destruction are not part of the result.
    for (HWND h : m_windows)
      if (IsWindow(h)) DestroyWindow(h);
    m_windows.clear();
    m_log.Clear();
  }
}

// Child and pop-up windows hear WM_SIZE and WM_MOVE right after WM_CREATE; an
// overlapped window at its first show, unless it was moved or sized before.
TEST_F(SequenceTest, SizeAndPlaceComeAfterCreationOrAtTheFirstShow) {
  struct Row {
    const char* what;
    std::function<void()> act;
    Lines expected;
  };
  const auto rows = std::to_array<Row>({
      {"a pop-up window is created",
       [&] { Make("w", WS_POPUP); },
       {"w:WM_CREATE", "w:WM_SIZE", "w:WM_MOVE"}},
      {"a child window is created",
       [&] { Make("w", WS_CHILD, Make("p", WS_POPUP)); },
       {"p:WM_CREATE", "p:WM_SIZE", "p:WM_MOVE", "w:WM_CREATE", "w:WM_SIZE", "w:WM_MOVE"}},
      {"an overlapped window is created", [&] { Make("w", WS_OVERLAPPEDWINDOW); }, {"w:WM_CREATE"}},
      {"an overlapped window is shown, hidden and shown again",
       [&] {
         // The pending size and place are announced once: the first show brings WM_SIZE and
         // WM_MOVE, the second brings just WM_SHOWWINDOW and WM_WINDOWPOSCHANGED.
         HWND w = Make("w", WS_OVERLAPPEDWINDOW);
         ShowWindow(w, SW_SHOW);
         ShowWindow(w, SW_HIDE);
         ShowWindow(w, SW_SHOW);
       },
       {"w:WM_CREATE", "w:WM_SHOWWINDOW", "w:WM_WINDOWPOSCHANGED", "w:WM_SIZE", "w:WM_MOVE", "w:WM_SHOWWINDOW",
        "w:WM_WINDOWPOSCHANGED", "w:WM_SHOWWINDOW", "w:WM_WINDOWPOSCHANGED"}},
      {"an overlapped window is moved before its first show",
       [&] {
         HWND w = Make("w", WS_OVERLAPPEDWINDOW);
         // Make places the window at 10, 20 with size 200 by 100, so this call changes both place
         // and size. Both messages come now, and the show that follows repeats neither.
         MoveWindow(w, 5, 6, 300, 200, FALSE);
         ShowWindow(w, SW_SHOW);
       },
       {"w:WM_CREATE", "w:WM_WINDOWPOSCHANGED", "w:WM_MOVE", "w:WM_SIZE", "w:WM_SHOWWINDOW",
        "w:WM_WINDOWPOSCHANGED"}},
  });
  // The rows list these five messages alone; the filter below drops the rest, so this test does
  // not depend on activation or focus traffic.
  const std::set<std::string> kept = {"WM_CREATE", "WM_SIZE", "WM_MOVE", "WM_SHOWWINDOW", "WM_WINDOWPOSCHANGED"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    m_log.Clear();
    row.act();
    Lines got;
    // The name starts after the colon: in "w:WM_SIZE" the colon is at 1, so substr(2) gives
    // "WM_SIZE" to look up.
    for (const std::string& line : m_log.Take())
      if (kept.count(line.substr(line.find(':') + 1))) got.push_back(line);
    EXPECT_EQ(got, row.expected);
    for (HWND h : m_windows)
      if (IsWindow(h)) DestroyWindow(h);
    m_windows.clear();
  }
}

TEST_F(SequenceTest, CreationRefusedByTheWindowLeavesNoWindow) {
  struct Row {
    UINT refuseAt;
    LRESULT refusal;
    Lines expected;
  };
  // A refusal at WM_NCCREATE frees the window directly, so WM_DESTROY is absent. One at WM_CREATE
  // goes through DestroyWindow and has both messages. The parent hears nothing in either case, as
  // it was not yet told of the child.
  const auto rows = std::to_array<Row>({
      {WM_NCCREATE, FALSE, {"c:WM_NCCREATE", "c:WM_NCDESTROY"}},
      {WM_CREATE, -1, {"c:WM_NCCREATE", "c:WM_NCCALCSIZE", "c:WM_CREATE", "c:WM_DESTROY", "c:WM_NCDESTROY"}},
  });
  // Made before a refusing handler is installed; otherwise its own creation would be refused too.
  HWND top = Make("top", WS_OVERLAPPEDWINDOW);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    m_log.On(rows[i].refuseAt, [&](HWND, UINT, WPARAM, LPARAM) { return rows[i].refusal; });
    m_log.Clear();
    HWND c = Make("c", WS_CHILD | WS_VISIBLE, top, 7);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(m_log.Take(), rows[i].expected);
    EXPECT_EQ(GetWindow(top, GW_CHILD), nullptr);
    // Without this, the refusal of WM_NCCREATE from the first row would stop the second row before
    // it reached WM_CREATE.
    m_log.On(rows[i].refuseAt, nullptr);
  }
}

TEST_F(SequenceTest, ActivationMovesBetweenTopLevelWindows) {
  HWND one = Make("one", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND two = Make("two", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_EQ(GetActiveWindow(), two);
  ASSERT_EQ(GetFocus(), two);
  m_log.Clear();
  EXPECT_EQ(SetActiveWindow(one), two);
  // The window losing activation hears of it before the one gaining it, and the focus moves after
  // both.
  EXPECT_EQ(m_log.Take(), (Lines{"two:WM_NCACTIVATE", "two:WM_ACTIVATE", "one:WM_NCACTIVATE", "one:WM_ACTIVATE",
                                 "two:WM_KILLFOCUS", "one:WM_SETFOCUS"}));
  EXPECT_EQ(GetForegroundWindow(), one);
  // Hiding the active window hands activation on.
  ShowWindow(one, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), two);
  EXPECT_EQ(GetFocus(), two);
}

}  // namespace
