// The scroll bar kit's records, thumb and bar geometry and hit tests.
#include "panels/scroll-kit.h"

#include <gtest/gtest.h>

#include "platform/ui/testing/message-log.h"
#include "platform/ui/user/metrics.h"

namespace ob_panels {
namespace {

// Pixel lengths by default and type 0, so the expected geometry does not depend on the system's
// metrics.
ScrollKitBarState Bar(int min, int max, UINT page, int pos, int arrow = 16, int minThumb = 6) {
  ScrollKitBarState b;
  b.info.nMin = min;
  b.info.nMax = max;
  b.info.nPage = page;
  b.info.nPos = pos;
  b.arrowLength = arrow;
  b.thickness = 16;
  b.minThumb = minThumb;
  return b;
}

// Gives each test a hidden popup window and counts its frame paints and frame calculations. The
// handlers are set before the window is created, so creation can add to the counts; tests that
// compare them reset them first. The calculation handler does not record which bars are shown, so
// a test that needs this sets the shown members itself.
class ScrollKitWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log.On(WM_NCPAINT, [this](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      ++m_ncPaints;
      return 0;
    });
    m_log.On(WM_NCCALCSIZE, [this](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      ++m_frames;
      return 0;
    });
    m_window = m_log.Create("kit", WS_POPUP, 100, 50, 200, 150);
  }
  // The window goes before the fixture's members do, so its property never points to a dead record
  // while the window exists.
  void TearDown() override { DestroyWindow(m_window); }
  platform::ui::testing::CMessageLog m_log;
  HWND m_window = nullptr;
  ScrollKitWindowState m_state{};
  int m_ncPaints = 0;
  int m_frames = 0;
};

TEST_F(ScrollKitWindowTest, StoredInformationIsLimited) {
  ASSERT_EQ(ScrollKitAttach(m_window, &m_state), 1);
  EXPECT_EQ(m_state.vert.arrowLength, -1);
  EXPECT_EQ(m_state.vert.minThumb, 6);
  // The cases run in order on one record, so each starts from the visibility the previous one
  // left. The first stays hidden because its page, cut from 500 to 100, covers the whole range;
  // the second shows the bar; the last has an empty span of 0..0 and would hide it again without
  // SIF_DISABLENOSCROLL.
  struct Case {
    const char* what;
    UINT mask;
    int min, max;
    UINT page;
    int pos;
    UINT storedPage;
    int storedPos;
    bool visible;
  } cases[] = {
      {"page above the range", SIF_RANGE | SIF_PAGE, 0, 99, 500, 0, 100, 0, false},
      {"position past the last page", SIF_ALL, 0, 99, 10, 95, 10, 90, true},
      {"position below the minimum", SIF_ALL, 0, 99, 10, -5, 10, 0, true},
      {"page 0 reaches the maximum", SIF_ALL, 0, 99, 0, 150, 0, 99, true},
      {"not active, but asked to stay", SIF_ALL | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCROLLINFO si{sizeof si, c.mask, c.min, c.max, c.page, c.pos, 0};
    m_state.vert.shown = (m_state.vert.flags & kBarVisible) != 0;  // as the window's WM_NCCALCSIZE records it
    ScrollKitSetScrollInfo(m_window, kBarVert, &si, TRUE);
    SCROLLINFO out{sizeof out, SIF_ALL, 0, 0, 0, 0, 0};
    EXPECT_TRUE(ScrollKitGetScrollInfo(m_window, kBarVert, &out)) << c.what;
    EXPECT_EQ(out.nPage, c.storedPage) << c.what;
    EXPECT_EQ(out.nPos, c.storedPos) << c.what;
    // Flag and window style are checked separately, because they are stored in two places and must
    // agree.
    EXPECT_EQ((m_state.vert.flags & kBarVisible) != 0, c.visible) << c.what;
    EXPECT_EQ((GetWindowLongPtrW(m_window, GWL_STYLE) & WS_VSCROLL) != 0, c.visible) << c.what;
  }
  // An empty mask copies nothing, and the return value has to say so.
  SCROLLINFO none{sizeof none, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ScrollKitGetScrollInfo(m_window, kBarVert, &none));
  EXPECT_EQ(ScrollKitSetScrollInfo(m_window, kBarVert, nullptr, TRUE), 0);
}

TEST_F(ScrollKitWindowTest, TrackingSkipsTheRepaintButNotTheFrame) {
  ASSERT_EQ(ScrollKitAttach(m_window, &m_state), 1);
  m_state.tracking = TRUE;
  // Attaching recomputes the frame itself, so the counts start again here.
  m_ncPaints = m_frames = 0;
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 5, 0};
  ScrollKitSetScrollInfo(m_window, kBarHorz, &si, TRUE);
  EXPECT_EQ(m_ncPaints, 0);
  EXPECT_EQ(m_frames, 0);
  // A range of 0..99 with page 10 makes the bar active, so it must appear although tracking is
  // still on.
  SCROLLINFO show{sizeof show, SIF_RANGE | SIF_PAGE, 0, 99, 10, 0, 0};
  ScrollKitSetScrollInfo(m_window, kBarHorz, &show, TRUE);
  EXPECT_GE(m_frames, 1) << "a change of visibility recomputes the frame";
  m_state.tracking = FALSE;
  m_ncPaints = 0;
  ScrollKitSetScrollPos(m_window, kBarHorz, 3, TRUE);
  EXPECT_EQ(m_ncPaints, 0) << "a hidden window's frame waits until it shows";
  ShowWindow(m_window, SW_SHOWNA);
  // Showing the window may paint its frame too; clearing the count afterwards leaves the one
  // repaint caused by the new position.
  m_ncPaints = 0;
  ScrollKitSetScrollPos(m_window, kBarHorz, 4, TRUE);
  EXPECT_EQ(m_ncPaints, 1);
}

// Follows one position through both owners: the system's 7 is copied at attach, the kit then moves
// its own copy to 9, and after detach the system still answers 7.
TEST_F(ScrollKitWindowTest, AttachDetachAndTheSystemBars) {
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_POS, 0, 50, 0, 7, 0};
  SetScrollInfo(m_window, SB_VERT, &si, FALSE);
  SCROLLINFO read{sizeof read, SIF_POS, 0, 0, 0, 0, 0};
  ASSERT_TRUE(ScrollKitGetScrollInfo(m_window, kBarVert, &read));
  EXPECT_EQ(read.nPos, 7) << "before attach: the system's bars";
  ASSERT_EQ(ScrollKitAttach(m_window, &m_state), 1);
  EXPECT_EQ(m_state.vert.info.nPos, 7) << "attach takes the system's information";
  // The refused attach must leave the first record in place, which the pointer comparison
  // confirms.
  ScrollKitWindowState second{};
  EXPECT_EQ(ScrollKitAttach(m_window, &second), 0);
  EXPECT_EQ(ScrollKitGetState(m_window), &m_state);
  // The result is the old position, not the 9 just stored.
  EXPECT_EQ(ScrollKitSetScrollPos(m_window, kBarVert, 9, FALSE), 7);
  EXPECT_EQ(ScrollKitDetach(m_window), S_OK);
  EXPECT_EQ(ScrollKitDetach(m_window), E_FAIL);
  // Without a record there is nothing to style, and the call reports that with 0 instead of
  // turning to the system.
  EXPECT_EQ(ScrollKitSetStyle(m_window, kBarBoth, 2), 0);
  // Cleared so that the 7 read earlier cannot pass for a fresh answer.
  read.nPos = 0;
  ASSERT_TRUE(ScrollKitGetScrollInfo(m_window, kBarVert, &read));
  EXPECT_EQ(read.nPos, 7) << "after detach: the system's bars again";
}

TEST_F(ScrollKitWindowTest, BarRectangles) {
  ASSERT_EQ(ScrollKitAttach(m_window, &m_state), 1);
  RECT w{};
  GetWindowRect(m_window, &w);
  // Four different widths, so that a border taken from the wrong side changes the result.
  m_state.borderLeft = 1;
  m_state.borderRight = 2;
  m_state.borderTop = 3;
  m_state.borderBottom = 4;
  // Replaces the -1 set by attach with pixels. The offsets below then add up from border and
  // thickness: 18 = 2 + 16, 20 = 4 + 16, 17 = 1 + 16.
  m_state.horz.thickness = m_state.vert.thickness = 16;
  m_state.horz.shown = m_state.vert.shown = TRUE;
  struct Case {
    bool left;
    int bar;
    RECT expected;
  } cases[] = {
      {false, kBarHorz, {w.left + 1, w.bottom - 20, w.right - 18, w.bottom - 4}},
      {false, kBarVert, {w.right - 18, w.top + 3, w.right - 2, w.bottom - 20}},
      {true, kBarHorz, {w.left + 17, w.bottom - 20, w.right - 2, w.bottom - 4}},
      {true, kBarVert, {w.left + 1, w.top + 3, w.left + 17, w.bottom - 20}},
  };
  for (const Case& c : cases) {
    m_state.leftScrollBar = c.left;
    RECT r{};
    ASSERT_TRUE(ScrollKitGetBarRect(m_state, c.bar, m_window, &r));
    EXPECT_EQ(r.left, c.expected.left) << c.left << c.bar;
    EXPECT_EQ(r.top, c.expected.top) << c.left << c.bar;
    EXPECT_EQ(r.right, c.expected.right) << c.left << c.bar;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.left << c.bar;
  }
  // Code 3 means both bars, which have no single rectangle; the call fails and must leave the
  // output as it was.
  RECT untouched{1, 2, 3, 4};
  EXPECT_FALSE(ScrollKitGetBarRect(m_state, 3, m_window, &untouched));
  EXPECT_EQ(untouched.right, 3);
  // With the horizontal bar hidden, the vertical one reaches down to the bottom border of 4.
  m_state.horz.shown = FALSE;
  RECT v{};
  ScrollKitGetVertBarRect(m_state, m_window, &v);
  EXPECT_EQ(v.bottom, w.bottom - 4) << "no horizontal bar, no room kept for it";
}

TEST(ScrollKitGeometryTest, MetricsAndThumb) {
  // An arrow length of -2 asks for twice the system metric, and the type decides which metric that
  // is; an unknown type such as 7 has none and yields 0.
  ScrollKitBarState b = Bar(0, 99, 10, 0, -2);
  b.type = 1;
  EXPECT_EQ(ScrollKitGetScrollMetric(b, FALSE), 2 * GetSystemMetrics(SM_CYVSCROLL));
  b.type = 7;
  EXPECT_EQ(ScrollKitGetScrollMetric(b, FALSE), 0);

  // At the end the thumb starts at 16 + 151 = 167 and stops at 184, exactly where the second arrow
  // begins. With page 0 the thumb is 16 long, the free track 152, and position 99 of 99 uses all
  // of it. In the empty range 5..4 the count is 0, so size and offset stay 0.
  struct Case {
    const char* what;
    ScrollKitBarState bar;
    int size, start;
  } cases[] = {
      // Track 200 - 32 = 168: page 10 of 100 gives 17 (16.8 rounded).
      {"at the top", Bar(0, 99, 10, 0), 17, 16},
      {"at the end", Bar(0, 99, 10, 90), 17, 16 + 151},
      {"half way", Bar(0, 99, 10, 45), 17, 16 + 76},
      {"minimum thumb", Bar(0, 9999, 1, 0), 6, 16},
      {"page 0: one arrow long", Bar(0, 99, 0, 99), 16, 16 + 152},
      {"empty range", Bar(5, 4, 10, 0), 0, 16},
  };
  const RECT r{0, 0, 200, 16};
  for (const Case& c : cases) {
    // Neither case expects -1, so an output that was not written shows up.
    int size = -1;
    int start = -1;
    ASSERT_TRUE(ScrollKitCalcThumb(c.bar, r, &size, &start));
    EXPECT_EQ(size, c.size) << c.what;
    EXPECT_EQ(start, c.start) << c.what;
  }
}

TEST(ScrollKitGeometryTest, HitTests) {
  // The points below sit on both sides of each boundary: 15 and 16 at the first arrow, 91 and 92
  // at the thumb's start, 108 and 109 at its end, 183 and 184 at the second arrow. The right and
  // bottom edges, 200 and 16, already lie outside.
  const ScrollKitBarState b = Bar(0, 99, 10, 45);  // thumb 17 at 92
  const RECT r{0, 0, 200, 16};
  struct Case {
    int x, y, part;
  } cases[] = {{0, 8, kPartArrow1},  {15, 8, kPartArrow1}, {16, 8, kPartPage1},  {91, 8, kPartPage1},
               {92, 8, kPartThumb},  {108, 8, kPartThumb}, {109, 8, kPartPage2}, {183, 8, kPartPage2},
               {184, 8, kPartArrow2}, {199, 8, kPartArrow2}, {200, 8, kPartNone}, {50, 16, kPartNone},
               {50, -1, kPartNone}};
  for (const Case& c : cases) EXPECT_EQ(ScrollKitHitTestHorz(b, nullptr, r, c.x, c.y), c.part) << c.x << "," << c.y;

  // No longer than two arrows: each covers half; the middle pixel of an odd length is none.
  const RECT small{0, 0, 31, 16};
  EXPECT_EQ(ScrollKitHitTestHorz(b, nullptr, small, 14, 8), kPartArrow1);
  EXPECT_EQ(ScrollKitHitTestHorz(b, nullptr, small, 15, 8), kPartNone);
  EXPECT_EQ(ScrollKitHitTestHorz(b, nullptr, small, 16, 8), kPartArrow2);
  // A thumb as long as the track: nothing between the arrows.
  const RECT shortBar{0, 0, 36, 16};
  // Length 36 leaves a track of 4, less than the minimum thumb of 6.
  EXPECT_EQ(ScrollKitHitTestHorz(Bar(0, 9999, 1, 0), nullptr, shortBar, 18, 8), kPartNone);

  // A vertical bar is a rotated horizontal one.
  ScrollKitBarState v = b;
  v.type = 1;
  // Sixteen wide and 200 high, so rotation gives the same rectangle as the horizontal cases: the
  // point 8, 100 is tested as 100, 8, inside the thumb at 92..108.
  RECT vr{0, 0, 16, 200};
  EXPECT_EQ(ScrollKitHitTest(v, nullptr, vr, 8, 100), kPartThumb);
  EXPECT_EQ(ScrollKitHitTest(v, nullptr, vr, 8, 195), kPartArrow2);
  EXPECT_EQ(vr.bottom, 200) << "the rectangle comes back unrotated";
  // A type that is neither horizontal nor vertical matches no part, even at a point that hit the
  // thumb before.
  v.type = 4;
  EXPECT_EQ(ScrollKitHitTest(v, nullptr, vr, 8, 100), kPartNone);
}

TEST(ScrollKitGeometryTest, Activity) {
  ScrollKitBarState b = Bar(0, 99, 10, 0);
  EXPECT_TRUE(ScrollKitIsBarActive(b));
  // The thumb-always flag is set as well, to show that two disabled arrows still win.
  b.flags = kBarArrow1Disabled | kBarArrow2Disabled | kBarThumbAlways;
  EXPECT_FALSE(ScrollKitIsBarActive(b));
  // A range of 0..0 has nothing to scroll, so here only the flag can make the bar active.
  ScrollKitBarState idle = Bar(0, 0, 0, 0);
  EXPECT_FALSE(ScrollKitIsBarActive(idle));
  idle.flags = kBarThumbAlways;
  EXPECT_TRUE(ScrollKitIsBarActive(idle));
}

}  // namespace
}  // namespace ob_panels
