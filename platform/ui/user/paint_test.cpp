// Update regions, the paint and erase messages, and what the loop makes of them.
#include <gtest/gtest.h>

#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/winuser.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;

namespace {

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override { m_log.Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_NCHITTEST}); }
  void TearDown() override {
    if (IsWindow(m_top)) DestroyWindow(m_top);
  }
  Lines Pump() {
    platform::ui::testing::Pump({.translate = false});
    return m_log.Take();
  }
  CMessageLog m_log;
  HWND m_top = nullptr;
};

TEST_F(PaintTest, ShownWindowsPaintParentFirstAndEraseThroughBeginPaint) {
  m_top = m_log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  m_log.Create("a", WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, m_top, 1);
  m_log.Clear();
  EXPECT_EQ(Pump(), (Lines{"top:WM_PAINT", "top:WM_ERASEBKGND", "a:WM_PAINT", "a:WM_ERASEBKGND"}));
  EXPECT_EQ(Pump(), Lines{});  // painting validated everything
  // Without erasing, no WM_ERASEBKGND; a window that clips its children keeps
  // them out of its invalidation.
  InvalidateRect(m_top, nullptr, FALSE);
  EXPECT_EQ(Pump(), (Lines{"top:WM_PAINT", "a:WM_PAINT"}));
  SetWindowLongW(m_top, GWL_STYLE, GetWindowLongW(m_top, GWL_STYLE) | WS_CLIPCHILDREN);
  m_log.Clear();
  InvalidateRect(m_top, nullptr, FALSE);
  EXPECT_EQ(Pump(), (Lines{"top:WM_PAINT"}));
}

TEST_F(PaintTest, UpdateRegionsGrowShrinkAndClipToTheClientArea) {
  m_top = m_log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
  Pump();
  struct Row {
    const char* what;
    std::function<void()> act;
    bool any;
    RECT bounds;
  };
  const auto rows = std::to_array<Row>({
      {"nothing waits", [] {}, false, {0, 0, 0, 0}},
      {"one rectangle",
       [&] {
         RECT r{10, 10, 20, 20};
         InvalidateRect(m_top, &r, FALSE);
       },
       true, {10, 10, 20, 20}},
      {"a second one widens the bounds",
       [&] {
         RECT r{50, 5, 60, 15};
         InvalidateRect(m_top, &r, FALSE);
       },
       true, {10, 5, 60, 20}},
      {"validating the first leaves the second",
       [&] {
         RECT r{0, 0, 30, 30};
         ValidateRect(m_top, &r);
       },
       true, {50, 5, 60, 15}},
      {"past the client area is cut off",
       [&] {
         RECT r{90, 70, 200, 200};
         InvalidateRect(m_top, &r, FALSE);
       },
       true, {50, 5, 100, 80}},
      {"validating everything", [&] { ValidateRect(m_top, nullptr); }, false, {0, 0, 0, 0}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].what);
    rows[i].act();
    RECT r;
    EXPECT_EQ(GetUpdateRect(m_top, &r, FALSE) != FALSE, rows[i].any);
    EXPECT_TRUE(EqualRect(&r, &rows[i].bounds)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // A hidden window collects nothing.
  ShowWindow(m_top, SW_HIDE);
  InvalidateRect(m_top, nullptr, TRUE);
  EXPECT_FALSE(GetUpdateRect(m_top, nullptr, FALSE));
}

TEST_F(PaintTest, BeginPaintReportsWhetherTheBackgroundStillNeedsErasing) {
  m_top = m_log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
  Pump();
  struct Row {
    BOOL invalidateErase;
    LRESULT eraseResult;
    BOOL fErase;
    Lines log;
  };
  const auto rows = std::to_array<Row>({
      {TRUE, 1, FALSE, {"top:WM_ERASEBKGND"}},
      {TRUE, 0, TRUE, {"top:WM_ERASEBKGND"}},
      {FALSE, 1, FALSE, {}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    m_log.On(WM_ERASEBKGND, [&](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
      EXPECT_EQ(platform::ui::WindowOfDC(reinterpret_cast<HDC>(wp)), m_top);
      return rows[i].eraseResult;
    });
    RECT part{5, 5, 25, 15};
    InvalidateRect(m_top, &part, rows[i].invalidateErase);
    m_log.Clear();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_top, &ps);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(ps.fErase, rows[i].fErase);
    EXPECT_TRUE(EqualRect(&ps.rcPaint, &part));
    EXPECT_EQ(m_log.Take(), rows[i].log);
    EndPaint(m_top, &ps);
    EXPECT_EQ(platform::ui::WindowOfDC(dc), nullptr);
    EXPECT_FALSE(GetUpdateRect(m_top, nullptr, FALSE));
  }
}

TEST_F(PaintTest, UpdateWindowPaintsAtOnceAndPrintAsksForTheClient) {
  m_top = m_log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
  HWND a = m_log.Create("a", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_top, 1);
  m_log.Clear();
  UpdateWindow(m_top);
  EXPECT_EQ(m_log.Take(), (Lines{"top:WM_PAINT", "top:WM_ERASEBKGND", "a:WM_PAINT", "a:WM_ERASEBKGND"}));
  constexpr LPARAM kPrf = 0x04 | 0x08 | 0x10;  // client, background, children
  SendMessageW(m_top, WM_PRINT, 0, kPrf);
  EXPECT_EQ(m_log.Take(), (Lines{"top:WM_PRINT", "top:WM_ERASEBKGND", "top:WM_PRINTCLIENT", "a:WM_PRINT",
                                 "a:WM_ERASEBKGND", "a:WM_PRINTCLIENT"}));
  (void)a;
}

}  // namespace
