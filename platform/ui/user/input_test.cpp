// Injected pointer and key input: which window gets what, capture, leave
// tracking and double clicks.
#include <gtest/gtest.h>

#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/winuser.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;

namespace {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::SetUiClock(m_clock);
    m_log.Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_NCHITTEST, WM_PAINT, WM_ERASEBKGND});
    m_top = m_log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
    m_a = m_log.Create("a", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, m_top, 1);
    Pump();
  }
  void TearDown() override {
    DestroyWindow(m_top);
    platform::ui::SetUiClock(nullptr);
  }
  // What came out of the queue, with the pointer position of mouse messages.
  Lines Pump() {
    Lines out;
    platform::ui::testing::Pump({.take = [&](MSG& msg) {
      std::string line = m_log.Label(msg.hwnd) + ":" + platform::ui::MessageName(msg.message);
      if (msg.message >= WM_MOUSEMOVE && msg.message <= WM_MBUTTONUP)
        line += "@" + std::to_string(GET_X_LPARAM(msg.lParam)) + "," + std::to_string(GET_Y_LPARAM(msg.lParam));
      if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR)
        line += ":" + std::string(1, static_cast<char>(msg.wParam));
      out.push_back(line);
      return false;
    }});
    m_log.Clear();
    return out;
  }
  // A visible child of the top window, of a class with its own procedure.
  HWND ChildOfClass(const wchar_t* className, WNDPROC proc, RECT r) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    return CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top,
                           m_top, nullptr, nullptr, nullptr);
  }
  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>();
  CMessageLog m_log;
  HWND m_top = nullptr;
  HWND m_a = nullptr;
};

TEST_F(InputTest, PointerGoesToTheWindowUnderItOrToTheCapture) {
  using platform::ui::InjectClick;
  using platform::ui::InjectMouseMove;
  struct Row {
    const char* what;
    std::function<void()> act;
    Lines expected;
  };
  const auto rows = std::to_array<Row>({
      {"a move over the child", [] { InjectMouseMove({20, 25}); }, {"a:WM_MOUSEMOVE@10,15"}},
      {"a move over the parent", [] { InjectMouseMove({100, 100}); }, {"top:WM_MOUSEMOVE@100,100"}},
      {"a click on the child", [] { InjectClick({12, 12}); }, {"a:WM_LBUTTONDOWN@2,2", "a:WM_LBUTTONUP@2,2"}},
      {"a second click soon after is a double click",
       [&] {
         m_clock->Advance(100);
         InjectClick({13, 12});
       },
       {"a:WM_LBUTTONDBLCLK@3,2", "a:WM_LBUTTONUP@3,2"}},
      {"a third click starts over", [] { InjectClick({13, 12}); }, {"a:WM_LBUTTONDOWN@3,2", "a:WM_LBUTTONUP@3,2"}},
      {"a click after too long is a click again",
       [&] {
         m_clock->Advance(600);
         InjectClick({13, 12});
       },
       {"a:WM_LBUTTONDOWN@3,2", "a:WM_LBUTTONUP@3,2"}},
      {"the capture takes the pointer anywhere",
       [&] {
         SetCapture(m_a);
         InjectMouseMove({150, 150});
       },
       {"a:WM_MOUSEMOVE@140,140"}},
      {"outside the desktop's windows nothing happens",
       [] {
         ReleaseCapture();
         InjectMouseMove({500, 500});
       },
       {}},
      {"a disabled child lets its parent have it",
       [&] {
         EnableWindow(m_a, FALSE);
         InjectMouseMove({20, 20});
       },
       {"top:WM_MOUSEMOVE@20,20"}},
      // The window is found when the thread takes the event out, not when it came.
      {"enabled before the thread takes the event, the child has it",
       [&] {
         InjectMouseMove({21, 20});
         EnableWindow(m_a, TRUE);
       },
       {"a:WM_MOUSEMOVE@11,10"}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].what);
    rows[i].act();
    EXPECT_EQ(Pump(), rows[i].expected);
  }
}

// A window answering HTTRANSPARENT (a frame drawn over a field and a button)
// lets the pointer through to the sibling beneath it, and to its parent where
// no sibling lies beneath.
LRESULT CALLBACK SeeThrough(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCHITTEST) return HTTRANSPARENT;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(InputTest, APointerThroughATransparentWindowReachesTheSiblingBeneath) {
  HWND cover = ChildOfClass(L"InputTestSeeThrough", SeeThrough, RECT{0, 0, 120, 120});
  ASSERT_NE(cover, nullptr);
  Pump();
  platform::ui::InjectMouseMove({20, 25});
  EXPECT_EQ(Pump(), Lines{"a:WM_MOUSEMOVE@10,15"});
  platform::ui::InjectMouseMove({100, 100});
  EXPECT_EQ(Pump(), Lines{"top:WM_MOUSEMOVE@100,100"});
  DestroyWindow(cover);
}

// Input queued behind input the thread has not handled yet reaches the window
// that handling leaves it: a button enabled by a key press takes the click
// queued after the key, and a click on another window queued behind the
// release that ends a capture is that window's, not the capture's.
LRESULT CALLBACK EnablesOnKey(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_KEYDOWN) EnableWindow(GetWindow(hwnd, GW_CHILD), TRUE);
  if (msg == WM_LBUTTONDOWN) SetCapture(hwnd);
  if (msg == WM_LBUTTONUP) ReleaseCapture();
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(InputTest, QueuedPointerInputReachesTheWindowTheEarlierInputLeaves) {
  HWND panel = ChildOfClass(L"InputTestEnablesOnKey", EnablesOnKey, RECT{100, 100, 190, 190});
  m_log.Create("b", WS_CHILD | WS_VISIBLE | WS_DISABLED, 10, 10, 40, 40, panel, 2);
  SetFocus(panel);
  Pump();
  platform::ui::InjectKeyPress('E');
  platform::ui::InjectClick({120, 120});
  Lines got = Pump();
  std::erase_if(got, [](const std::string& line) { return line.rfind("b:", 0) != 0; });
  EXPECT_EQ(got, (Lines{"b:WM_LBUTTONDOWN@10,10", "b:WM_LBUTTONUP@10,10"}));

  // The panel holds the capture from its press; its release, then a click on
  // the child `a`, arrive before the thread handles the release.
  m_clock->Advance(1000);
  platform::ui::InjectMouseButton(VK_LBUTTON, true, {105, 105});
  Pump();
  ASSERT_EQ(GetCapture(), panel);
  platform::ui::InjectMouseButton(VK_LBUTTON, false, {105, 105});
  platform::ui::InjectClick({30, 30});
  got = Pump();
  std::erase_if(got, [](const std::string& line) { return line.rfind("a:", 0) != 0; });
  EXPECT_EQ(got, (Lines{"a:WM_LBUTTONDOWN@20,20", "a:WM_LBUTTONUP@20,20"}));
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(panel);
}

TEST_F(InputTest, CaptureChangesAndLeavingATrackedWindowAreAnnounced) {
  HWND b = m_log.Create("b", WS_CHILD | WS_VISIBLE, 100, 10, 50, 50, m_top, 2);
  Pump();
  EXPECT_EQ(SetCapture(m_a), nullptr);
  EXPECT_EQ(SetCapture(b), m_a);
  EXPECT_EQ(m_log.Take(), (Lines{"a:WM_CAPTURECHANGED"}));
  EXPECT_EQ(GetCapture(), b);
  ReleaseCapture();
  EXPECT_EQ(m_log.Take(), (Lines{"b:WM_CAPTURECHANGED"}));
  EXPECT_EQ(GetCapture(), nullptr);

  platform::ui::InjectMouseMove({20, 20});
  Pump();
  TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, m_a, 0};
  ASSERT_TRUE(TrackMouseEvent(&tme));
  platform::ui::InjectMouseMove({25, 25});
  platform::ui::InjectMouseMove({120, 20});
  platform::ui::InjectMouseMove({20, 20});
  EXPECT_EQ(Pump(), (Lines{"a:WM_MOUSEMOVE@15,15", "a:WM_MOUSELEAVE", "b:WM_MOUSEMOVE@20,10", "a:WM_MOUSEMOVE@10,10"}));
  // Asking while the pointer is already elsewhere gets the leave at once.
  TRACKMOUSEEVENT late{sizeof late, TME_LEAVE, b, 0};
  ASSERT_TRUE(TrackMouseEvent(&late));
  EXPECT_EQ(Pump(), (Lines{"b:WM_MOUSELEAVE"}));
}

// A tracked window that is hidden under the pointer (itself or with its parent)
// is told the pointer left it: a link lit under the pointer goes dark even when
// it is hidden before the pointer moves, and is not shown lit later.
TEST_F(InputTest, ATrackedWindowHiddenUnderThePointerHearsItLeft) {
  HWND inner = m_log.Create("c", WS_CHILD | WS_VISIBLE, 5, 5, 20, 20, m_a, 3);
  Pump();
  struct Case {
    const char* what;
    HWND tracked;
    HWND hidden;
    const char* leave;
  };
  const Case cases[] = {
      {"the tracked window hidden", m_a, m_a, "a:WM_MOUSELEAVE"},
      {"its parent hidden", inner, m_a, "c:WM_MOUSELEAVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShowWindow(m_a, SW_SHOW);
    platform::ui::InjectMouseMove({20, 20});
    Pump();
    TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, c.tracked, 0};
    ASSERT_TRUE(TrackMouseEvent(&tme));
    ShowWindow(c.hidden, SW_HIDE);
    Lines got = Pump();
    std::erase_if(got, [](const std::string& line) { return line.find("WM_MOUSELEAVE") == std::string::npos; });
    EXPECT_EQ(got, (Lines{c.leave}));
    // The pointer moving on afterwards tells nothing more.
    platform::ui::InjectMouseMove({150, 150});
    got = Pump();
    std::erase_if(got, [](const std::string& line) { return line.find("WM_MOUSELEAVE") == std::string::npos; });
    EXPECT_EQ(got, Lines{});
  }
}

// A tracked window that holds the capture while the pointer moves off it hears
// the leave once it releases the capture (the moves reached it meanwhile): a
// column header pressed, the pointer gone while it was held, is not left lit.
TEST_F(InputTest, ATrackedWindowReleasingTheCaptureAwayFromThePointerHearsItLeft) {
  platform::ui::InjectMouseMove({20, 20});
  Pump();
  TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, m_a, 0};
  ASSERT_TRUE(TrackMouseEvent(&tme));
  SetCapture(m_a);
  platform::ui::InjectMouseMove({150, 150});
  Lines got = Pump();
  EXPECT_EQ(got, (Lines{"a:WM_MOUSEMOVE@140,140"})) << "the capture's";
  ReleaseCapture();
  got = Pump();
  std::erase_if(got, [](const std::string& line) { return line.find("WM_MOUSELEAVE") == std::string::npos; });
  EXPECT_EQ(got, (Lines{"a:WM_MOUSELEAVE"}));
  // Released while the pointer is over it, it keeps tracking.
  platform::ui::InjectMouseMove({20, 20});
  Pump();
  ASSERT_TRUE(TrackMouseEvent(&tme));
  SetCapture(m_a);
  ReleaseCapture();
  got = Pump();
  std::erase_if(got, [](const std::string& line) { return line.find("WM_MOUSELEAVE") == std::string::npos; });
  EXPECT_EQ(got, Lines{});
}

TEST_F(InputTest, KeysGoToTheFocusAndCarryTheirCharacters) {
  SetFocus(m_a);
  Pump();
  platform::ui::InjectKeyPress('K');
  platform::ui::InjectText(L"ж");
  Lines got = Pump();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "a:WM_KEYDOWN:K");
  EXPECT_EQ(got[1], "a:WM_CHAR:k");
  EXPECT_EQ(got[2], "a:WM_KEYUP:K");
  EXPECT_EQ(got[3].substr(0, 9), "a:WM_CHAR");
  platform::ui::InjectKey(VK_SHIFT, true);
  EXPECT_LT(GetAsyncKeyState(VK_SHIFT), 0);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);  // not until the thread takes the key out
  Pump();
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  platform::ui::InjectKey(VK_SHIFT, false);
  Pump();
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

}  // namespace
