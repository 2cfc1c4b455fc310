// The skinned scroll bars on a headless window: press repeat on the injected
// clock, thumb dragging with its snap-back, and the drawn parts against
// reviewed goldens.
#include "panels/skin-scrollbars.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/input.h"

namespace ob_panels {
namespace {

struct SScroll {
  UINT message;
  int code;
  int position;
};

// A window whose message map gives the bars the first look at each message.
class ScrollBarsTest : public ::testing::Test {
 protected:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    ScrollBarsTest* self = s_current;
    LRESULT result = 0;
    if (self != nullptr && self->m_bars.ProcessScrollMessage(hwnd, msg, wp, lp, result)) return result;
    if (self != nullptr && msg == WM_MOUSEMOVE) ++self->m_contentMoves;
    if (self != nullptr && (msg == WM_VSCROLL || msg == WM_HSCROLL)) {
      self->m_scrolls.push_back(SScroll{msg, LOWORD(wp), static_cast<SHORT>(HIWORD(wp))});
      return 0;
    }
    if (msg == WM_ERASEBKGND) {
      RECT r{};
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      return 1;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void SetUp() override {
    platform::ui::SetUiClock(m_clock);
    platform::ui::InjectMouseMove(POINT{1000, 700});
    s_current = this;
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &ScrollBarsTest::Proc;
      wc.lpszClassName = L"PanelScrollBarsTest";
      return RegisterClassExW(&wc);
    }();
    (void)atom;
    m_window = CreateWindowExW(0, L"PanelScrollBarsTest", L"bars", WS_POPUP | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 40,
                               40, 160, 120, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_window, nullptr);
    m_bars.Attach(m_window);
    ScrollKitWindowState& kit = m_bars.KitState();
    kit.vert.thickness = kit.horz.thickness = 16;
    kit.vert.arrowLength = kit.horz.arrowLength = 16;
    SCROLLINFO v{sizeof v, SIF_ALL, 0, 299, 100, 0, 0};
    m_bars.SetScrollInfo(kBarVert, &v, TRUE);
    SCROLLINFO h{sizeof h, SIF_ALL, 0, 199, 100, 50, 0};
    m_bars.SetScrollInfo(kBarHorz, &h, TRUE);
    platform::ui::testing::Pump();
    m_scrolls.clear();
  }
  void TearDown() override {
    DestroyWindow(m_window);
    s_current = nullptr;
    platform::ui::SetUiClock(nullptr);
  }

  RECT VertBar() {
    RECT r{};
    ScrollKitGetBarRect(m_bars.KitState(), kBarVert, m_window, &r);
    return r;
  }
  void Press(POINT screen) {
    SendMessageW(m_window, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(screen.x, screen.y));
  }
  void Advance(int ms) {
    m_clock->Advance(static_cast<std::uint64_t>(ms));
    platform::ui::testing::Pump();
  }
  int Count(int code) const {
    int n = 0;
    for (const SScroll& s : m_scrolls) n += s.code == code;
    return n;
  }
  // With `repaint`, the whole window is painted anew first; without, the
  // surface shows what the bars drew last.
  ::testing::AssertionResult Matches(const char* golden, bool repaint = true) {
    if (repaint) RedrawWindow(m_window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    platform::ui::testing::Pump();
    return platform::ui::testing::WindowMatchesGolden(m_window, golden);
  }

  static inline ScrollBarsTest* s_current = nullptr;
  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>();
  CSkinScrollBars m_bars;
  HWND m_window = nullptr;
  std::vector<SScroll> m_scrolls;
  int m_contentMoves = 0;  // client moves the bars passed on to the window
};

TEST_F(ScrollBarsTest, BothBarsShowAndHitTest) {
  EXPECT_TRUE(m_bars.KitState().vert.shown);
  EXPECT_TRUE(m_bars.KitState().horz.shown);
  RECT client{};
  GetClientRect(m_window, &client);
  EXPECT_EQ(client.right, 160 - 16);
  EXPECT_EQ(client.bottom, 120 - 16);
  const RECT v = VertBar();
  EXPECT_EQ(SendMessageW(m_window, WM_NCHITTEST, 0, MAKELPARAM(v.left + 4, v.top + 30)), HTVSCROLL);
  EXPECT_EQ(SendMessageW(m_window, WM_NCRBUTTONDOWN, HTVSCROLL, MAKELPARAM(v.left + 4, v.top + 30)), 0)
      << "right clicks on a bar are eaten";
  EXPECT_TRUE(m_scrolls.empty());
}

TEST_F(ScrollBarsTest, ArrowRepeatsAfter300ThenEvery55Ms) {
  const RECT v = VertBar();
  const POINT down{v.left + 8, v.bottom - 4};
  platform::ui::InjectMouseMove(down);
  platform::ui::testing::Pump();
  Press(down);
  EXPECT_EQ(Count(SB_LINEDOWN), 1);
  EXPECT_EQ(m_bars.PressedPart(), kPartArrow2);
  EXPECT_TRUE(Matches("scrollbars-arrow-pressed.png"));
  Advance(299);
  EXPECT_EQ(Count(SB_LINEDOWN), 1);
  Advance(1);   // 300: the first period ends, the 55 ms one starts
  EXPECT_EQ(Count(SB_LINEDOWN), 1);
  Advance(54);
  EXPECT_EQ(Count(SB_LINEDOWN), 1);
  Advance(1);
  EXPECT_EQ(Count(SB_LINEDOWN), 2);
  Advance(55);
  EXPECT_EQ(Count(SB_LINEDOWN), 3);
  SendMessageW(m_window, WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(Count(SB_ENDSCROLL), 1);
  Advance(200);
  EXPECT_EQ(Count(SB_LINEDOWN), 3) << "the release stops the repeat";
}

TEST_F(ScrollBarsTest, ThumbDragTracksAndSnapsBack) {
  const RECT v = VertBar();
  // Thumb: track 120 - 16 - 32 = 72 long... measured by the kit.
  RECT along = v;
  ScrollKitRotateRect(along);
  int size = 0;
  int start = 0;
  ScrollKitCalcThumb(m_bars.KitState().vert, along, &size, &start);
  const POINT grab{v.left + 8, start + size / 2};
  platform::ui::InjectMouseMove(grab);
  platform::ui::testing::Pump();
  Press(grab);
  EXPECT_TRUE(m_bars.KitState().tracking);
  EXPECT_TRUE(Matches("scrollbars-thumb-pressed.png", false));
  platform::ui::InjectMouseMove(POINT{grab.x, grab.y + 20});
  platform::ui::testing::Pump();
  ASSERT_EQ(Count(SB_THUMBTRACK), 1);
  const int moved = m_scrolls.back().position;
  EXPECT_GT(moved, 0);
  // 24 pixels beside the bar and more: back where the drag started.
  platform::ui::InjectMouseMove(POINT{v.right + 30, grab.y + 20});
  platform::ui::testing::Pump();
  ASSERT_EQ(Count(SB_THUMBTRACK), 2);
  EXPECT_EQ(m_scrolls.back().position, 0);
  platform::ui::InjectMouseButton(VK_LBUTTON, false, POINT{v.right + 30, grab.y + 20});
  platform::ui::testing::Pump();
  EXPECT_EQ(Count(SB_THUMBPOSITION), 1);
  EXPECT_EQ(Count(SB_ENDSCROLL), 1);
  EXPECT_FALSE(m_bars.KitState().tracking);
}

// While a page area or an arrow is held, the captured moves are the bar's (they
// stop and resume the repeat) and never reach the window's content, whose items
// would otherwise light up under a pointer that is on the bar; once released,
// the content has the moves again.
TEST_F(ScrollBarsTest, MovesOfAHeldPressStayWithTheBar) {
  const RECT v = VertBar();
  RECT client{};
  GetClientRect(m_window, &client);
  const LPARAM inside = MAKELPARAM(client.right / 2, client.bottom / 2);
  for (const POINT held : {POINT{v.left + 8, v.bottom - 24}, POINT{v.left + 8, v.bottom - 4}}) {
    Press(held);
    ASSERT_NE(m_bars.PressedPart(), -1);
    ASSERT_EQ(GetCapture(), m_window);
    SendMessageW(m_window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(held.x - 40, held.y - 40));
    SendMessageW(m_window, WM_MOUSEMOVE, MK_LBUTTON, inside);
    EXPECT_EQ(m_contentMoves, 0) << "a move while part " << m_bars.PressedPart() << " is held";
    SendMessageW(m_window, WM_LBUTTONUP, 0, inside);
    EXPECT_EQ(m_bars.PressedPart(), -1);
    SendMessageW(m_window, WM_MOUSEMOVE, 0, inside);
    EXPECT_EQ(m_contentMoves, 1) << "the content has the moves again after the release";
    m_contentMoves = 0;
  }
  EXPECT_EQ(Count(SB_PAGEDOWN), 1);
  EXPECT_EQ(Count(SB_LINEDOWN), 1);
}

TEST_F(ScrollBarsTest, AtRestAndHotMatchGoldens) {
  EXPECT_TRUE(Matches("scrollbars-rest.png"));
  // The pointer over the vertical thumb: the 20 ms poll draws it hot.
  const RECT v = VertBar();
  const POINT over{v.left + 8, v.top + 24};
  platform::ui::InjectMouseMove(over);
  platform::ui::testing::Pump();
  SendMessageW(m_window, WM_NCMOUSEMOVE, HTVSCROLL, MAKELPARAM(over.x, over.y));
  Advance(20);
  EXPECT_TRUE(Matches("scrollbars-thumb-hot.png", false));
  // Leaving the bar ends the hover and repaints without hot parts.
  platform::ui::InjectMouseMove(POINT{v.left - 60, v.top + 24});
  Advance(20);
  EXPECT_TRUE(Matches("scrollbars-rest.png"));
}

}  // namespace
}  // namespace ob_panels

namespace ob_panels {
namespace {

// A press whose moves and release were taken off the input before it set the
// capture arrives with them in the non-client form: the drag still follows
// them and the release still ends it (and lets the capture go).
TEST_F(ScrollBarsTest, NonClientMovesAndReleaseOfAHeldThumbEndTheDrag) {
  const RECT v = VertBar();
  RECT along = v;
  ScrollKitRotateRect(along);
  int size = 0;
  int start = 0;
  ScrollKitCalcThumb(m_bars.KitState().vert, along, &size, &start);
  const POINT grab{v.left + 8, start + size / 2};
  Press(grab);
  ASSERT_TRUE(m_bars.KitState().tracking);
  SendMessageW(m_window, WM_NCMOUSEMOVE, HTVSCROLL, MAKELPARAM(grab.x, grab.y + 20));
  ASSERT_EQ(Count(SB_THUMBTRACK), 1);
  EXPECT_GT(m_scrolls.back().position, 0);
  SendMessageW(m_window, WM_NCLBUTTONUP, HTVSCROLL, MAKELPARAM(grab.x, grab.y + 20));
  EXPECT_EQ(Count(SB_THUMBPOSITION), 1);
  EXPECT_FALSE(m_bars.KitState().tracking);
  EXPECT_NE(GetCapture(), m_window) << "the capture is let go";
  // An arrow pressed and released the same way stops repeating.
  Press(POINT{v.left + 8, v.top + 4});
  SendMessageW(m_window, WM_NCLBUTTONUP, HTVSCROLL, MAKELPARAM(v.left + 8, v.top + 4));
  EXPECT_NE(GetCapture(), m_window);
  const int lines = Count(SB_LINEUP);
  Advance(400);
  EXPECT_EQ(Count(SB_LINEUP), lines) << "no repeat after the release";
}

}  // namespace
}  // namespace ob_panels
