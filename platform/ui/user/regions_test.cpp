// Update regions as GDI regions, and RedrawWindow's flags: what becomes
// invalid, which children it reaches, and what is painted before it returns.
#include <gtest/gtest.h>

#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/message-log-test.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/winuser.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;

namespace {

class RegionsTest : public platform::ui::testing::CMessageLogTest {
 protected:
  // The child covers (50, 40) to (70, 60) of the top window, clear of the small areas near the
  // corner that the tests invalidate. The pump uses up the paints of creation, so what is logged
  // later comes from the test itself.
  void Make(DWORD extra = 0) {
    m_top = m_log.Create("top", WS_POPUP | WS_VISIBLE | extra, 0, 0, 100, 80);
    m_child = m_log.Create("a", WS_CHILD | WS_VISIBLE, 50, 40, 20, 20, m_top, 1);
    Pump();
  }
  HWND m_child = nullptr;
};

TEST_F(RegionsTest, RegionsInAndOutOfTheUpdateRegion) {
  Make();
  // Two squares with a gap between them, so the union cannot be held as one rectangle.
  HRGN two = CreateRectRgn(0, 0, 10, 10);
  HRGN other = CreateRectRgn(20, 20, 30, 30);
  CombineRgn(two, two, other, RGN_OR);
  ASSERT_TRUE(InvalidateRgn(m_top, two, FALSE));
  HRGN update = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetUpdateRgn(m_top, update, FALSE), COMPLEXREGION);
  struct Case {
    int x, y;
    // Right and bottom edges are exclusive: (9, 9) is inside the first square and (10, 10) is not.
    // (15, 15) lies in the gap and would pass as inside if only the bounding box were kept.
    BOOL inside;
  } cases[] = {{0, 0, TRUE}, {9, 9, TRUE}, {10, 10, FALSE}, {25, 25, TRUE}, {15, 15, FALSE}};
  for (const auto& k : cases) EXPECT_EQ(PtInRegion(update, k.x, k.y), k.inside) << k.x << "," << k.y;
  EXPECT_EQ(GetUpdateRgn(m_child, update, FALSE), NULLREGION) << "the child lies outside both";

  // Taking the second square away leaves one rectangle, (0, 0) to (10, 10).
  ValidateRgn(m_top, other);
  EXPECT_EQ(GetUpdateRgn(m_top, update, FALSE), SIMPLEREGION);
  RECT box;
  GetRgnBox(update, &box);
  EXPECT_EQ((std::vector<LONG>{box.left, box.top, box.right, box.bottom}), (std::vector<LONG>{0, 0, 10, 10}));
  // No WM_ERASEBKGND comes with the paint, because the invalidation passed FALSE for erase.
  EXPECT_EQ(Pump(), (Lines{"top:WM_PAINT"}));

  // Erasing through GetUpdateRgn sends WM_ERASEBKGND now.
  InvalidateRgn(m_top, other, TRUE);
  // The update region is copied before the erase runs, so the call still reports one rectangle.
  EXPECT_EQ(GetUpdateRgn(m_top, update, TRUE), SIMPLEREGION);
  EXPECT_EQ(m_log.Take(), (Lines{"top:WM_ERASEBKGND"}));
  Pump();
  EXPECT_EQ(GetUpdateRgn(nullptr, update, FALSE), ERROR_REGION);
  // A stock brush is a live GDI object of the wrong type, which must be refused like an unknown
  // handle.
  EXPECT_FALSE(InvalidateRgn(m_top, reinterpret_cast<HRGN>(GetStockObject(WHITE_BRUSH)), FALSE));
  DeleteObject(two);
  DeleteObject(other);
  DeleteObject(update);
}

TEST_F(RegionsTest, RedrawWindowFlags) {
  struct Case {
    const char* name;
    // Added to the top window's style through Make; the child's style stays the same in all cases.
    DWORD style;
    UINT flags;
    bool rect;          // only (0, 0, 10, 10), away from the child
    Lines now;          // during the call
    Lines later;        // from the loop afterwards
  } cases[] = {
      {"invalidate, erase, paint now", 0, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW, false,
       {"top:WM_PAINT", "top:WM_ERASEBKGND", "a:WM_PAINT", "a:WM_ERASEBKGND"}, {}},
      {"invalidate only", 0, RDW_INVALIDATE, false, {}, {"top:WM_PAINT", "a:WM_PAINT"}},
      {"no children", 0, RDW_INVALIDATE | RDW_UPDATENOW, false, {"top:WM_PAINT"}, {}},
      {"clipped children are left", WS_CLIPCHILDREN, RDW_INVALIDATE | RDW_UPDATENOW, false, {"top:WM_PAINT"}, {}},
      {"unless all children", WS_CLIPCHILDREN, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW, false,
       {"top:WM_PAINT", "a:WM_PAINT"}, {}},
      {"a rectangle away from the child", 0, RDW_INVALIDATE | RDW_UPDATENOW, true, {"top:WM_PAINT"}, {}},
      {"erase now only", 0, RDW_INVALIDATE | RDW_ERASE | RDW_ERASENOW | RDW_NOCHILDREN, false,
       // The test class has no background brush: the erase is not done and waits for BeginPaint.
       {"top:WM_ERASEBKGND"}, {"top:WM_PAINT", "top:WM_ERASEBKGND"}},
      {"frame", 0, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_NOCHILDREN, false,
       {"top:WM_NCPAINT", "top:WM_PAINT"}, {}},
  };
  // Each case gets fresh windows, so nothing left invalid by one row can show up in the next.
  for (const auto& k : cases) {
    Make(k.style);
    UINT flags = k.flags;
    // This row's table entry lacks the flag, so it is added here; without it the child would be
    // painted during the call as well.
    if (std::string(k.name) == "no children") flags |= RDW_NOCHILDREN;
    RECT r{0, 0, 10, 10};
    ASSERT_TRUE(RedrawWindow(m_top, k.rect ? &r : nullptr, nullptr, flags)) << k.name;
    // Taken before the pump, since this is what separates messages sent inside RedrawWindow from
    // those the loop delivers afterwards.
    EXPECT_EQ(m_log.Take(), k.now) << k.name;
    EXPECT_EQ(Pump(), k.later) << k.name;
    DestroyWindow(m_top);
    // Drops whatever destroying the windows logged, so that the next case starts with an empty
    // log.
    m_log.Clear();
  }
  // All children are every descendant, a child that clips its own included;
  // without the flag the clipping child's children are left.
  for (const bool all : {true, false}) {
    Make();
    // The top window does not clip, so the child is reached either way; the child's own clipping
    // is what decides whether its child "b" is.
    SetWindowLongPtrW(m_child, GWL_STYLE, GetWindowLongPtrW(m_child, GWL_STYLE) | WS_CLIPCHILDREN);
    m_log.Create("b", WS_CHILD | WS_VISIBLE, 2, 2, 10, 10, m_child, 2);
    Pump();
    m_log.Clear();
    ASSERT_TRUE(RedrawWindow(m_top, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | (all ? RDW_ALLCHILDREN : 0)));
    EXPECT_EQ(m_log.Take(), all ? (Lines{"top:WM_PAINT", "a:WM_PAINT", "b:WM_PAINT"}) : (Lines{"top:WM_PAINT", "a:WM_PAINT"}))
        << all;
    DestroyWindow(m_top);
    m_log.Clear();
  }
  // Validation takes back what was invalid.
  Make();
  // Without clipping, this makes the child invalid too, with an erase. The validation then clears
  // the top window alone, so the child's WM_PAINT and WM_ERASEBKGND are all that the pump finds.
  InvalidateRect(m_top, nullptr, TRUE);
  ASSERT_TRUE(RedrawWindow(m_top, nullptr, nullptr, RDW_VALIDATE | RDW_NOCHILDREN));
  EXPECT_EQ(Pump(), (Lines{"a:WM_PAINT", "a:WM_ERASEBKGND"}));
  EXPECT_FALSE(RedrawWindow(reinterpret_cast<HWND>(0x12345), nullptr, nullptr, RDW_INVALIDATE));
}

}  // namespace
