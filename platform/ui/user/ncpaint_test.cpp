// The default non-client drawing: frame, caption, edges and the window's own
// scroll bars with a thumb that follows the position; the client area is left
// alone.
#include <gtest/gtest.h>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/user/metrics.h"

using platform::ui::testing::CMessageLog;

namespace {

COLORREF At(HWND hwnd, int x, int y) {
  HDC dc = GetWindowDC(hwnd);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(hwnd, dc);
  return c;
}

TEST(NonClientTest, FrameScrollBarsAndThumb) {
  CMessageLog log;
  HWND w = log.Create("w", WS_POPUP | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL, 0, 0, 100, 80);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 0, 0};
  SetScrollInfo(w, SB_VERT, &si, FALSE);
  // A mark in the client area that the frame's drawing must leave.
  HDC client = GetDC(w);
  SetPixel(client, 0, 0, RGB(1, 2, 3));
  ReleaseDC(w, client);
  SendMessageW(w, WM_NCPAINT, 1, 0);

  const int b = GetSystemMetrics(SM_CXBORDER), sb = GetSystemMetrics(SM_CXVSCROLL);
  const int barX = 100 - b - sb;  // the vertical bar's left column
  const int thumbTop = b + sb;    // below the up arrow, at position 0
  EXPECT_EQ(At(w, 0, 0), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(At(w, 99, 79), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(At(w, b, b), RGB(1, 2, 3)) << "the client area is not drawn";
  // The thumb's raised edge: its inner highlight one pixel inside its corner.
  EXPECT_EQ(At(w, barX + 2, thumbTop + 1), GetSysColor(COLOR_BTNHIGHLIGHT));
  // The corner between the bars is button face.
  EXPECT_EQ(At(w, barX + 5, 80 - b - 5), GetSysColor(COLOR_BTNFACE));
  // The up arrow's mark, dark on its button.
  bool mark = false;
  for (int y = b; y < b + sb; ++y)
    for (int x = barX; x < barX + sb; ++x) mark |= At(w, x, y) == GetSysColor(COLOR_BTNTEXT);
  EXPECT_TRUE(mark);

  // At the end of the range the thumb sits on the down arrow; where it was is track.
  si.nPos = 90;
  SetScrollInfo(w, SB_VERT, &si, FALSE);
  SendMessageW(w, WM_NCPAINT, 1, 0);
  EXPECT_NE(At(w, barX + 2, thumbTop + 1), GetSysColor(COLOR_BTNHIGHLIGHT));
  const int downArrowTop = 80 - b - GetSystemMetrics(SM_CYHSCROLL) - sb;
  EXPECT_EQ(At(w, barX + 2, downArrowTop - 2), GetSysColor(COLOR_BTNSHADOW)) << "the thumb's lower inner edge";
  DestroyWindow(w);
}

TEST(NonClientTest, CaptionAndClientEdge) {
  CMessageLog log;
  HWND w = log.Create("Title", WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU, 0, 0, 120, 90, nullptr, 0,
                      WS_EX_CLIENTEDGE);
  SendMessageW(w, WM_NCPAINT, 1, 0);
  const int frame = GetSystemMetrics(SM_CXDLGFRAME);
  const COLORREF caption = GetSysColor(GetActiveWindow() == w ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
  EXPECT_EQ(At(w, 60, frame + 1), caption);
  EXPECT_EQ(At(w, 0, 0), GetSysColor(COLOR_3DLIGHT)) << "the raised dialog frame";
  EXPECT_EQ(At(w, 119, 89), GetSysColor(COLOR_3DDKSHADOW));
  // The sunken client edge right under the caption: shadow, then dark shadow.
  const int edgeTop = frame + GetSystemMetrics(SM_CYCAPTION);
  EXPECT_EQ(At(w, 60, edgeTop), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(At(w, 60, edgeTop + 1), GetSysColor(COLOR_3DDKSHADOW));
  DestroyWindow(w);
}

}  // namespace
