// The default non-client drawing: frame, caption, edges and the window's own
// scroll bars with a thumb that follows the position; the client area is left
// alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/input.h"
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

namespace {

using Lines = std::vector<std::string>;

// The painting traffic of a log, in order: what this file is about.
Lines Painting(const Lines& all) {
  Lines out;
  for (const auto& line : all)
    for (const char* name : {":WM_SHOWWINDOW", ":WM_NCPAINT", ":WM_WINDOWPOSCHANGED", ":WM_PAINT", ":WM_ERASEBKGND"})
      if (line.size() > std::strlen(name) && line.compare(line.size() - std::strlen(name), std::string::npos, name) == 0)
        out.push_back(line);
  return out;
}

Lines Pump(CMessageLog& log) {
  platform::ui::testing::Pump({.translate = false});
  return Painting(log.Take());
}

// Where WM_NCPAINT is sent: with the call that shows, sizes or changes the frame
// (before WM_WINDOWPOSCHANGED, as Windows sends it), for a scroll bar drawn anew,
// and by BeginPaint when painting reached the frame.
TEST(NonClientTest, WmNcPaintIsSentWhereWindowsSendsIt) {
  struct Case {
    const char* name;
    DWORD style;
    std::function<void(HWND)> act;
    Lines now;    // during the call
    Lines later;  // from the message loop afterwards
  };
  const auto sizeTo = [](int cx, int cy, UINT flags = 0) {
    return [=](HWND w) { SetWindowPos(w, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags); };
  };
  SCROLLINFO range{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 99, 10, 0, 0};
  SCROLLINFO fits{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 9, 10, 0, 0};
  const Case cases[] = {
      {"shown", WS_POPUP | WS_BORDER, [](HWND w) { ShowWindow(w, SW_SHOWNA); },
       {"w:WM_SHOWWINDOW", "w:WM_NCPAINT", "w:WM_WINDOWPOSCHANGED"}, {"w:WM_PAINT", "w:WM_ERASEBKGND"}},
      {"sized", WS_POPUP | WS_BORDER | WS_VISIBLE, sizeTo(120, 90), {"w:WM_NCPAINT", "w:WM_WINDOWPOSCHANGED"},
       {"w:WM_PAINT", "w:WM_ERASEBKGND"}},
      {"sized without redrawing", WS_POPUP | WS_BORDER | WS_VISIBLE, sizeTo(120, 90, SWP_NOREDRAW),
       {"w:WM_WINDOWPOSCHANGED"}, {}},
      {"moved only", WS_POPUP | WS_BORDER | WS_VISIBLE,
       [](HWND w) { SetWindowPos(w, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); },
       // The client area is painted again (the layer moves no pixels), not the frame.
       {"w:WM_WINDOWPOSCHANGED"}, {"w:WM_PAINT", "w:WM_ERASEBKGND"}},
      {"a child moved: its frame too", WS_CHILD | WS_BORDER | WS_VISIBLE,
       [](HWND w) { SetWindowPos(w, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); },
       // The parent repaints where the child was, which reaches its new frame.
       {"w:WM_NCPAINT", "w:WM_WINDOWPOSCHANGED"}, {"w:WM_PAINT", "w:WM_NCPAINT", "w:WM_ERASEBKGND"}},
      {"frame changed", WS_POPUP | WS_BORDER | WS_VISIBLE,
       [](HWND w) {
         SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
       },
       {"w:WM_NCPAINT", "w:WM_WINDOWPOSCHANGED"}, {"w:WM_PAINT", "w:WM_ERASEBKGND"}},
      {"hidden window: nothing to draw", WS_POPUP | WS_BORDER, sizeTo(120, 90), {"w:WM_WINDOWPOSCHANGED"}, {}},
      {"no frame: nothing to draw", WS_POPUP, [](HWND w) { ShowWindow(w, SW_SHOWNA); },
       {"w:WM_SHOWWINDOW", "w:WM_WINDOWPOSCHANGED"}, {"w:WM_PAINT", "w:WM_ERASEBKGND"}},
      {"scroll range with redraw: the bar alone", WS_POPUP | WS_VISIBLE | WS_VSCROLL,
       [&](HWND w) { SetScrollInfo(w, SB_VERT, &range, TRUE); }, {"w:WM_NCPAINT"}, {}},
      {"scroll range without redraw", WS_POPUP | WS_VISIBLE | WS_VSCROLL,
       [&](HWND w) { SetScrollInfo(w, SB_VERT, &range, FALSE); }, {}, {}},
      {"a range that fits removes the bar", WS_POPUP | WS_BORDER | WS_VISIBLE | WS_VSCROLL,
       [&](HWND w) { SetScrollInfo(w, SB_VERT, &fits, TRUE); }, {"w:WM_NCPAINT", "w:WM_WINDOWPOSCHANGED"},
       {"w:WM_PAINT", "w:WM_ERASEBKGND"}},
      {"a range that does not fit brings it", WS_POPUP | WS_VISIBLE,
       [&](HWND w) { SetScrollInfo(w, SB_VERT, &range, TRUE); }, {"w:WM_NCPAINT", "w:WM_WINDOWPOSCHANGED"},
       {"w:WM_PAINT", "w:WM_ERASEBKGND"}},
      {"a new title: the caption is drawn again", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
       [](HWND w) { SetWindowTextW(w, L"new title"); }, {}, {"w:WM_PAINT", "w:WM_NCPAINT"}},
      {"a new text without a caption: no frame drawn", WS_POPUP | WS_BORDER | WS_VISIBLE,
       [](HWND w) { SetWindowTextW(w, L"new text"); }, {}, {}},
      {"the frame asked for", WS_POPUP | WS_VISIBLE,
       [](HWND w) { RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME); }, {},
       {"w:WM_PAINT", "w:WM_NCPAINT"}},
  };
  for (const auto& k : cases) {
    CMessageLog log;
    HWND parent = (k.style & WS_CHILD) ? log.Create("p", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200) : nullptr;
    HWND w = log.Create("w", k.style, 0, 0, 100, 80, parent, parent ? 1 : 0);
    Pump(log);
    k.act(w);
    EXPECT_EQ(Painting(log.Take()), k.now) << k.name;
    Lines later;
    for (const auto& line : Pump(log))
      if (line.rfind("w:", 0) == 0) later.push_back(line);
    EXPECT_EQ(later, k.later) << k.name;
    DestroyWindow(parent ? parent : w);
  }
}

// A parent that paints over its children (no WS_CLIPCHILDREN) has a child's
// frame drawn again after, before the child's background.
TEST(NonClientTest, AParentsPaintingHasTheChildsFrameDrawnAgain) {
  CMessageLog log;
  HWND top = log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
  HWND child = log.Create("c", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 40, 30, top, 1);
  ASSERT_TRUE(child);
  Pump(log);
  InvalidateRect(top, nullptr, TRUE);
  EXPECT_EQ(Pump(log), (Lines{"top:WM_PAINT", "top:WM_ERASEBKGND", "c:WM_PAINT", "c:WM_NCPAINT", "c:WM_ERASEBKGND"}));
  // Only the inside of the child: its frame stays.
  RECT inside{12, 12, 20, 20};
  InvalidateRect(top, &inside, TRUE);
  EXPECT_EQ(Pump(log), (Lines{"top:WM_PAINT", "top:WM_ERASEBKGND", "c:WM_PAINT", "c:WM_ERASEBKGND"}));
  DestroyWindow(top);
}

// A window that clips its children draws its frame also where a child reaches
// past the client area: the child shows only inside it, so the frame there is
// the window's own.
TEST(NonClientTest, TheFrameUnderAChildThatReachesPastTheClientAreaIsDrawn) {
  CMessageLog log;
  HWND top = log.Create("top", WS_POPUP | WS_DLGFRAME | WS_CLIPCHILDREN, 0, 0, 100, 80);
  // From the client area's left edge to well past its right one.
  HWND child = log.Create("c", WS_CHILD | WS_VISIBLE, 0, 10, 200, 20, top, 1);
  ASSERT_TRUE(child);
  ShowWindow(top, SW_SHOW);
  Pump(log);
  RECT client{};
  GetClientRect(top, &client);
  POINT inside{0, 0};
  ClientToScreen(top, &inside);
  const int y = inside.y + 15;  // a row of the child, in window coordinates (the window is at 0, 0)
  for (const auto& [x, color] : {std::pair{99, COLOR_3DDKSHADOW}, std::pair{98, COLOR_BTNSHADOW}})
    EXPECT_EQ(At(top, x, y), GetSysColor(color)) << "at " << x << "," << y;
  DestroyWindow(top);
}

// The frames as a person sees them after the window is shown, without any
// WM_NCPAINT of the test's own: pixels worked out from the classic colours.
TEST(NonClientTest, FramesAreDrawnWhenShown) {
  struct Case {
    const char* name;
    DWORD style, exStyle;
    std::vector<std::tuple<int, int, int>> pixels;  // x, y (negative: from the far edge), system colour
  };
  const Case cases[] = {
      {"thin border", WS_POPUP | WS_BORDER, 0, {{0, 0, COLOR_WINDOWFRAME}, {-1, -1, COLOR_WINDOWFRAME}}},
      {"client edge", WS_POPUP, WS_EX_CLIENTEDGE,
       {{0, 0, COLOR_BTNSHADOW}, {1, 1, COLOR_3DDKSHADOW}, {-1, -1, COLOR_BTNHIGHLIGHT}, {-2, -2, COLOR_3DLIGHT}}},
      {"static edge", WS_POPUP, WS_EX_STATICEDGE, {{0, 0, COLOR_BTNSHADOW}, {-1, -1, COLOR_BTNHIGHLIGHT}}},
      {"dialog frame", WS_POPUP | WS_DLGFRAME, 0,
       {{0, 0, COLOR_3DLIGHT}, {1, 1, COLOR_BTNHIGHLIGHT}, {2, 2, COLOR_BTNFACE}, {-1, -1, COLOR_3DDKSHADOW},
        {-2, -2, COLOR_BTNSHADOW}}},
      {"caption, active", WS_POPUP | WS_CAPTION, 0, {{50, 3 + 1, COLOR_ACTIVECAPTION}, {0, 0, COLOR_3DLIGHT}}},
  };
  for (const auto& k : cases) {
    CMessageLog log;
    HWND w = log.Create("w", k.style, 0, 0, 100, 80, nullptr, 0, k.exStyle);
    ShowWindow(w, SW_SHOW);
    Pump(log);
    for (auto [x, y, color] : k.pixels)
      EXPECT_EQ(At(w, x < 0 ? 100 + x : x, y < 0 ? 80 + y : y), GetSysColor(color)) << k.name << " at " << x << "," << y;
    DestroyWindow(w);
  }
}

// Another window activated: the first one's caption turns inactive at once (the
// default WM_NCACTIVATE draws it), and back.
TEST(NonClientTest, TheCaptionFollowsActivation) {
  CMessageLog log;
  HWND one = log.Create("one", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 100, 60);
  HWND two = log.Create("two", WS_POPUP | WS_CAPTION | WS_VISIBLE, 120, 0, 100, 60);
  Pump(log);
  const int y = GetSystemMetrics(SM_CYDLGFRAME) + 2;
  SetActiveWindow(one);
  EXPECT_EQ(At(one, 50, y), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(At(two, 50, y), GetSysColor(COLOR_INACTIVECAPTION));
  SetActiveWindow(two);
  EXPECT_EQ(At(one, 50, y), GetSysColor(COLOR_INACTIVECAPTION));
  EXPECT_EQ(At(two, 50, y), GetSysColor(COLOR_ACTIVECAPTION));
  DestroyWindow(one);
  DestroyWindow(two);
}

// A press held on a window's own bar repeats on the layer's clock: after 400 ms,
// then every 100 ms, while the pointer stays on the part pressed; paging stops
// once the thumb reaches the pointer. SB_ENDSCROLL comes when the button is up.
TEST(NonClientTest, AHeldPressOnAWindowsOwnBarRepeats) {
  auto clock = std::make_shared<platform::ui::CManualClock>();
  platform::ui::SetUiClock(clock);
  CMessageLog log;
  HWND w = log.Create("w", WS_POPUP | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0, 100, 200);
  const int sb = GetSystemMetrics(SM_CXVSCROLL), arrow = GetSystemMetrics(SM_CYVSCROLL);
  const int hsb = GetSystemMetrics(SM_CYHSCROLL);
  struct Row {
    const char* what;
    POINT at;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"the down arrow", POINT{100 - sb / 2, 200 - hsb - 2}, {"line", "line", "tick", "line", "end"}},
      // Just below the thumb: one page puts the thumb under the pointer.
      {"the track below the thumb", POINT{100 - sb / 2, arrow + 20}, {"page", "tick", "end"}},
      {"the right arrow of the horizontal bar", POINT{100 - sb - 2, 200 - hsb / 2},
       {"h-line", "h-line", "tick", "h-line", "end"}},
  };
  std::vector<std::string> events;
  int requests = 0;
  POINT at{};
  auto onScroll = [&](HWND h, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    const WORD code = LOWORD(static_cast<DWORD>(wp));
    const int bar = msg == WM_VSCROLL ? SB_VERT : SB_HORZ;
    int pos = GetScrollPos(h, bar);
    if (code == SB_LINEDOWN) {
      events.push_back(bar == SB_VERT ? "line" : "h-line");
      ++pos;
    } else if (code == SB_PAGEDOWN) {
      events.push_back("page");
      pos += 10;
    } else if (code == SB_ENDSCROLL) {
      events.push_back("end");
      return 0;
    } else {
      events.push_back("other");
    }
    SetScrollPos(h, bar, pos, FALSE);
    ++requests;
    // Once the press is held: time goes past the first delay and the test's tick.
    if (requests == 1) PostMessageW(h, WM_APP + 5, 0, 0);
    if (requests == 3) platform::ui::InjectMouseButton(VK_LBUTTON, false, at);
    return 0;
  };
  log.On(WM_VSCROLL, onScroll);
  log.On(WM_HSCROLL, onScroll);
  log.On(WM_APP + 5, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    clock->Advance(450);
    return 0;
  });
  log.On(WM_TIMER, [&](HWND h, UINT, WPARAM id, LPARAM) -> LRESULT {
    if (id != 7) return 0;
    KillTimer(h, 7);
    events.push_back("tick");
    if (requests == 2) clock->Advance(100);  // one more repeat, then the button comes up
    else platform::ui::InjectMouseButton(VK_LBUTTON, false, at);
    return 0;
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 0, 0};
    SetScrollInfo(w, SB_VERT, &si, FALSE);
    SetScrollInfo(w, SB_HORZ, &si, FALSE);
    events.clear();
    requests = 0;
    at = row.at;
    const LRESULT hit = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
    ASSERT_TRUE(hit == HTVSCROLL || hit == HTHSCROLL);
    SetTimer(w, 7, 450, nullptr);
    platform::ui::InjectMouseMove(at);
    platform::ui::InjectMouseButton(VK_LBUTTON, true, at);
    platform::ui::testing::Pump();
    EXPECT_EQ(events, row.expected);
    EXPECT_EQ(GetCapture(), nullptr);
    clock->Advance(1000);
    platform::ui::testing::Pump();
  }
  // A quick click (its release queued before the press is handled) scrolls once
  // and ends; so does one on the thumb, which stays where it was.
  events.clear();
  requests = 0;
  platform::ui::InjectClick(rows[0].at);
  platform::ui::testing::Pump();
  EXPECT_EQ(events, (std::vector<std::string>{"line", "end"}));
  const int pos = GetScrollPos(w, SB_VERT);
  events.clear();
  RECT wr;
  GetWindowRect(w, &wr);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(w, SB_VERT, &si);
  const int track = 200 - hsb - 2 * arrow, thumb = MulDiv(track, 10, 101);
  const POINT onThumb{100 - sb / 2, arrow + MulDiv(track - thumb, si.nPos, 91) + thumb / 2};
  platform::ui::InjectClick(onThumb);
  platform::ui::testing::Pump();
  EXPECT_EQ(events, (std::vector<std::string>{"other", "end"})) << "SB_THUMBPOSITION where it was, SB_ENDSCROLL";
  EXPECT_EQ(GetScrollPos(w, SB_VERT), pos);
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(w);
  platform::ui::SetUiClock(nullptr);
}

}  // namespace
