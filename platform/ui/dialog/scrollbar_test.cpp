// Scroll information of windows and scroll bar controls, and the requests a
// scroll bar makes to its owner.
#include <gtest/gtest.h>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/message-log.h"

using platform::ui::testing::CMessageLog;

namespace {

// The rows share one bar and run in order, so each starts from the range, page and position the
// row before it left. The position may go no higher than max - page + 1, and the page no higher
// than max - min + 1.
TEST(ScrollBarTest, PositionsStayWhereAWholePageFits) {
  CMessageLog log;
  HWND w = log.Create("w", WS_POPUP | WS_VSCROLL, 0, 0, 100, 100);
  struct Row {
    SCROLLINFO set;
    int pos;
    UINT page;
  };
  // The mask decides which fields are read, so the zeros elsewhere change nothing. Row 1 asks for
  // 95 and gets 99 - 10 + 1 = 90. Row 3 cuts the page of 500 to the 100 units of 0..99. Row 4 sets
  // only range and position: the stored page of 100 shrinks to 20 - 10 + 1 = 11, which pins the
  // position to 10.
  const auto rows = std::to_array<Row>({
      {{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 50, 0}, 50, 10},
      {{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 95, 0}, 90, 10},  // last page: 90..99
      {{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, -4, 0}, 0, 10},
      {{sizeof(SCROLLINFO), SIF_PAGE, 0, 0, 500, 0, 0}, 0, 100},  // a page no larger than the range
      {{sizeof(SCROLLINFO), SIF_RANGE | SIF_POS, 10, 20, 0, 5, 0}, 10, 11},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    EXPECT_EQ(SetScrollInfo(w, SB_VERT, &rows[i].set, FALSE), rows[i].pos);
    SCROLLINFO got{sizeof got, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(w, SB_VERT, &got));
    EXPECT_EQ(got.nPos, rows[i].pos);
    EXPECT_EQ(got.nPage, rows[i].page);
  }
  // The page covers the whole range 10..20: the position cannot leave 10.
  EXPECT_EQ(SetScrollPos(w, SB_VERT, 15, FALSE), 10);
  // SetScrollPos answers with the previous position, so only reading it back shows that 15 was
  // refused.
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 10);
  // A page that covers the range leaves nothing to scroll: the bar went with it.
  EXPECT_FALSE(GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL);
  // Shown again and hidden, it takes its width from the client area and gives it back.
  RECT before, after;
  // The range still leaves nothing to scroll: ShowScrollBar changes only the style and the frame.
  ShowScrollBar(w, SB_VERT, TRUE);
  GetClientRect(w, &before);
  ShowScrollBar(w, SB_VERT, FALSE);
  GetClientRect(w, &after);
  EXPECT_EQ(after.right - before.right, 17);
  SetLastError(0);
  // Bar 7 lies past SB_CTL, so the lookup fails before the null pointer matters.
  EXPECT_FALSE(GetScrollInfo(w, 7, nullptr));
  DestroyWindow(w);
}

// Requests are sent, not posted, so the list is complete when each SendMessageW to the bar
// returns.
TEST(ScrollBarTest, AControlAsksItsOwnerToScroll) {
  RegisterStandardControls();
  CMessageLog log;
  HWND parent = log.Create("parent", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
  std::vector<std::pair<WORD, HWND>> requests;
  log.On(WM_VSCROLL, [&](HWND, UINT, WPARAM wp, LPARAM lp) -> LRESULT {
    requests.emplace_back(LOWORD(static_cast<DWORD>(wp)), reinterpret_cast<HWND>(lp));
    return 0;
  });
  HWND bar = CreateWindowExW(0, L"ScrollBar", L"", WS_CHILD | WS_VISIBLE | SBS_VERT, 0, 0, 17, 170, parent, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(bar, nullptr);
  SendMessageW(bar, SBM_SETRANGE, 0, 100);
  SendMessageW(bar, SBM_SETPOS, 50, FALSE);
  EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 50);
  struct Row {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    WORD code;
  };
  // With arrows of 17 pixels the track is 170 - 34 = 136 long and the thumb starts at 17 + 50 *
  // 136 / 101 = 84. A click at 30 is therefore a page up and one at 140 a page down, while 165 is
  // past 153, where the lower arrow begins.
  const auto rows = std::to_array<Row>({
      {WM_KEYDOWN, VK_DOWN, 0, SB_LINEDOWN},
      {WM_KEYDOWN, VK_PRIOR, 0, SB_PAGEUP},
      {WM_KEYDOWN, VK_HOME, 0, SB_TOP},
      {WM_LBUTTONDOWN, 0, MAKELPARAM(5, 3), SB_LINEUP},
      {WM_LBUTTONDOWN, 0, MAKELPARAM(5, 165), SB_LINEDOWN},
      {WM_LBUTTONDOWN, 0, MAKELPARAM(5, 30), SB_PAGEUP},
      {WM_LBUTTONDOWN, 0, MAKELPARAM(5, 140), SB_PAGEDOWN},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    requests.clear();
    SendMessageW(bar, rows[i].msg, rows[i].wp, rows[i].lp);
    // Fatal, because the checks below index both entries: the request and the SB_ENDSCROLL after
    // it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].first, rows[i].code);
    EXPECT_EQ(requests[0].second, bar);
    EXPECT_EQ(requests[1].first, SB_ENDSCROLL);
  }
  // The bar itself stays where the owner put it.
  EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 50);
  DestroyWindow(parent);
}

}  // namespace

namespace {

TEST(ScrollBarTest, TheParentGivesTheTrackBrush) {
  RegisterStandardControls();
  CMessageLog log;
  HWND parent = log.Create("parent", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
  HWND asked = nullptr;
  log.On(WM_CTLCOLORSCROLLBAR, [&](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
    asked = reinterpret_cast<HWND>(lp);
    return reinterpret_cast<LRESULT>(green);
  });
  HWND bar = CreateWindowExW(0, L"ScrollBar", L"", WS_CHILD | WS_VISIBLE | SBS_VERT, 0, 0, 17, 170, parent, nullptr,
                             nullptr, nullptr);
  // The position stays 0, which keeps the thumb at the top of the track and leaves the middle of
  // the bar, where the pixel is read, to the brush.
  SendMessageW(bar, SBM_SETRANGE, 0, 100);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 17, 170);
  HGDIOBJ old = SelectObject(dc, bmp);
  SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), 0x04);
  EXPECT_EQ(asked, bar);
  EXPECT_EQ(GetPixel(dc, 8, 85), RGB(0, 200, 0)) << "the track between the arrows and the thumb";
  // A bitmap can't be deleted while it is selected into a device context, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  DestroyWindow(parent);
  DeleteObject(green);
}

}  // namespace
