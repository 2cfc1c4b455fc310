// Update regions, the paint and erase messages, and what the loop makes of them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/message-log-test.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/winuser.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;

namespace {

// Checks the order of paint and erase messages, what update regions hold, and which pixels
// printing and clipping leave. The PaintTest cases record messages in m_log: they empty it before
// the step they measure and compare what Pump or Take returns with lines such as "top:WM_PAINT".
// The print and clip tests do without that fixture and read pixels or update rectangles back from
// windows they create and destroy themselves. Most of them pump first, so that the invalidation
// left by creating the windows does not mix with what is measured.
class PaintTest : public platform::ui::testing::CMessageLogTest {};

TEST_F(PaintTest, ShownWindowsPaintParentFirstAndEraseThroughBeginPaint) {
  m_top = m_log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  m_log.Create("a", WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, m_top, 1);
  // Drops the messages of creation; the invalidation it caused still waits for the pump.
  m_log.Clear();
  EXPECT_EQ(Pump(), (Lines{"top:WM_PAINT", "top:WM_ERASEBKGND", "a:WM_PAINT", "a:WM_ERASEBKGND"}));
  EXPECT_EQ(Pump(), Lines{});  // painting validated everything
  // Without erasing, no WM_ERASEBKGND; a window that clips its children keeps
  // them out of its invalidation.
  InvalidateRect(m_top, nullptr, FALSE);
  EXPECT_EQ(Pump(), (Lines{"top:WM_PAINT", "a:WM_PAINT"}));
  SetWindowLongW(m_top, GWL_STYLE, GetWindowLongW(m_top, GWL_STYLE) | WS_CLIPCHILDREN);
  // Drops whatever the style change logged, so only the pump's messages are compared.
  m_log.Clear();
  InvalidateRect(m_top, nullptr, FALSE);
  // InvalidateLocked returns before the children when the parent has WS_CLIPCHILDREN, so "a" gets
  // nothing.
  EXPECT_EQ(Pump(), (Lines{"top:WM_PAINT"}));
}

TEST_F(PaintTest, UpdateRegionsGrowShrinkAndClipToTheClientArea) {
  m_top = m_log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
  // Empties the region that creation left, which the first row relies on.
  Pump();
  struct Row {
    const char* what;
    std::function<void()> act;
    bool any;
    RECT bounds;
  };
  // The rows run in order on one window, and each starts from the region the row before left, so
  // their order matters.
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
         // Apart from the first rectangle, so the region holds two; the bounds take the smallest
         // left and top and the largest right and bottom.
         RECT r{50, 5, 60, 15};
         InvalidateRect(m_top, &r, FALSE);
       },
       true, {10, 5, 60, 20}},
      {"validating the first leaves the second",
       [&] {
         // Covers {10,10,20,20} wholly and ends at x 30, short of the second rectangle at x 50.
         RECT r{0, 0, 30, 30};
         ValidateRect(m_top, &r);
       },
       true, {50, 5, 60, 15}},
      {"past the client area is cut off",
       [&] {
         // Cut to {90,70,100,80} by the 100 by 80 client area; joined with {50,5,60,15}, the
         // bounds become {50,5,100,80}.
         RECT r{90, 70, 200, 200};
         InvalidateRect(m_top, &r, FALSE);
       },
       true, {50, 5, 100, 80}},
      {"validating everything", [&] { ValidateRect(m_top, nullptr); }, false, {0, 0, 0, 0}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].what);
    rows[i].act();
    // Left uninitialised on purpose of the check below: GetUpdateRect fills it with zeros even
    // when nothing waits.
    RECT r;
    EXPECT_EQ(GetUpdateRect(m_top, &r, FALSE) != FALSE, rows[i].any);
    EXPECT_TRUE(EqualRect(&r, &rows[i].bounds)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // A hidden window collects nothing.
  ShowWindow(m_top, SW_HIDE);
  InvalidateRect(m_top, nullptr, TRUE);
  // A null rectangle is allowed and asks only whether anything waits.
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
  // The second row is the one that leaves fErase set: an erase was asked for and the handler
  // returned 0. In the third no erase is sent, so its handler result plays no part.
  const auto rows = std::to_array<Row>({
      {TRUE, 1, FALSE, {"top:WM_ERASEBKGND"}},
      {TRUE, 0, TRUE, {"top:WM_ERASEBKGND"}},
      {FALSE, 1, FALSE, {}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    // The message carries the context in wParam, and it must already belong to the window while
    // the handler runs.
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
    // rcPaint holds the bounds from before BeginPaint cleared the region.
    EXPECT_TRUE(EqualRect(&ps.rcPaint, &part));
    EXPECT_EQ(m_log.Take(), rows[i].log);
    EndPaint(m_top, &ps);
    // The handle must no longer be found once EndPaint has freed the context.
    EXPECT_EQ(platform::ui::WindowOfDC(dc), nullptr);
    EXPECT_FALSE(GetUpdateRect(m_top, nullptr, FALSE));
  }
}

TEST_F(PaintTest, UpdateWindowPaintsAtOnceAndPrintAsksForTheClient) {
  m_top = m_log.Create("top", WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
  HWND a = m_log.Create("a", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, m_top, 1);
  m_log.Clear();
  // Nothing is pumped here, so the messages logged come from UpdateWindow itself, parent before
  // child.
  UpdateWindow(m_top);
  EXPECT_EQ(m_log.Take(), (Lines{"top:WM_PAINT", "top:WM_ERASEBKGND", "a:WM_PAINT", "a:WM_ERASEBKGND"}));
  constexpr LPARAM kPrf = 0x04 | 0x08 | 0x10;  // client, background, children
  // The context is null, as only the order of the messages matters: each window erases and prints
  // its client before its child starts.
  SendMessageW(m_top, WM_PRINT, 0, kPrf);
  EXPECT_EQ(m_log.Take(), (Lines{"top:WM_PRINT", "top:WM_ERASEBKGND", "top:WM_PRINTCLIENT", "a:WM_PRINT",
                                 "a:WM_ERASEBKGND", "a:WM_PRINTCLIENT"}));
  (void)a;
}

// A window that fills far past its client area with the colour in its user
// data, so the test sees where its origin was and how it was clipped.
LRESULT CALLBACK FillProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PRINTCLIENT) {
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(h, GWLP_USERDATA)));
    RECT all{-50, -50, 400, 400};
    FillRect(reinterpret_cast<HDC>(w), &all, brush);
    // Its own corner, in its own coordinates.
    SetPixel(reinterpret_cast<HDC>(w), 0, 0, RGB(0, 0, 0));
    DeleteObject(brush);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

// WM_PRINT draws the frame, the client area, each child at its place (origin
// moved and clipped, then restored) with the top child last, and the owned
// pop-ups at their offset; without PRF_NONCLIENT the origin is the client area's.
TEST(PrintTest, ChildrenAndOwnedPopUpsPrintAtTheirPlaces) {
  // A static initialiser runs once, so the class is registered a single time even if the test
  // repeats.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &FillProc;
    wc.lpszClassName = L"PrintFill";
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  auto make = [](DWORD style, int x, int y, int w, int h, HWND parent, COLORREF colour) {
    HWND hwnd = CreateWindowExW(0, L"PrintFill", L"", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    // FillProc reads the colour from here when it is asked to print.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
    return hwnd;
  };
  const COLORREF blue = RGB(0, 0, 255), green = RGB(0, 255, 0), red = RGB(255, 0, 0), yellow = RGB(255, 255, 0);
  // The one-pixel border puts the client area at 1,1, so child positions shift by one in the full
  // print: "a" at 10,10 shows at 11,11 and "b" at 20,15 shows at 21,16.
  HWND top = make(WS_POPUP | WS_BORDER | WS_VISIBLE, 30, 20, 100, 80, nullptr, blue);
  HWND a = make(WS_CHILD | WS_VISIBLE, 10, 10, 30, 20, top, green);
  HWND b = make(WS_CHILD | WS_VISIBLE, 20, 15, 30, 20, top, red);
  HWND hidden = make(WS_CHILD, 60, 5, 20, 20, top, green);
  // Raises b above a, which decides the colour where they overlap.
  SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Placed in screen coordinates: 90,70 less the owner's 30,20 gives the offset 60,50 that the
  // probes use.
  HWND owned = make(WS_POPUP | WS_VISIBLE, 30 + 60, 20 + 50, 20, 20, top, yellow);

  BITMAPINFO bi{};
  // The negative height makes the bitmap top-down, with row 0 at the top.
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 100, -80, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  auto print = [&](LPARAM flags) {
    RECT all{0, 0, 100, 80};
    // White is none of the windows' fill colours, so a pixel that printing left alone can be told
    // apart.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SendMessageW(top, WM_PRINT, reinterpret_cast<WPARAM>(dc), flags);
    // Starts away from zero, so a call that wrote nothing would not pass for a restored origin.
    POINT o{1, 1};
    GetViewportOrgEx(dc, &o);
    EXPECT_EQ(o.x, 0);
    EXPECT_EQ(o.y, 0) << "the origin is restored";
  };
  const LPARAM all = PRF_NONCLIENT | PRF_CLIENT | PRF_CHILDREN | PRF_OWNED;
  struct Probe {
    int x, y;
    COLORREF expected;
    const char* what;
  };
  print(all);
  // Child a covers x 11 to 40 and its fill starts far to the left, so blue at 10,13 shows the
  // clipping. The point 25,20 lies in both children and must show b. The hidden child would cover
  // 65,10.
  for (const Probe& p : {Probe{0, 0, GetSysColor(COLOR_WINDOWFRAME), "the border"},
                         Probe{1, 1, RGB(0, 0, 0), "the client area's corner"}, Probe{5, 5, blue, "the client area"},
                         Probe{11, 11, RGB(0, 0, 0), "child a's corner"}, Probe{13, 13, green, "child a"},
                         Probe{10, 13, blue, "left of child a: clipped"}, Probe{21, 16, RGB(0, 0, 0), "child b's corner"},
                         Probe{25, 20, red, "b over a"}, Probe{65, 10, blue, "a hidden child is not printed"},
                         Probe{60, 50, RGB(0, 0, 0), "the owned pop-up's corner"},
                         Probe{65, 55, yellow, "the owned pop-up"}}) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(GetPixel(dc, p.x, p.y), p.expected);
  }
  print(PRF_NONCLIENT | PRF_CLIENT | PRF_CHILDREN);
  EXPECT_EQ(GetPixel(dc, 65, 55), blue) << "without PRF_OWNED";
  print(PRF_CLIENT | PRF_CHILDREN);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0)) << "the client area's corner at the origin";
  EXPECT_EQ(GetPixel(dc, 12, 12), green);
  // The client area is 98 by 78 after the border, so with its corner at 0,0 this is the first
  // pixel past its far corner.
  EXPECT_EQ(GetPixel(dc, 98, 78), RGB(255, 255, 255)) << "outside the client area: nothing";
  print(PRF_NONCLIENT);
  EXPECT_EQ(GetPixel(dc, 0, 0), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 255, 255)) << "the frame alone leaves the client area";
  // Hidden, the window prints with its children, unless asked to check.
  ShowWindow(top, SW_HIDE);
  print(PRF_NONCLIENT | PRF_CLIENT | PRF_CHILDREN);
  EXPECT_EQ(GetPixel(dc, 13, 13), green);
  print(PRF_CHECKVISIBLE | PRF_NONCLIENT | PRF_CLIENT | PRF_CHILDREN);
  // With PRF_CHECKVISIBLE the hidden window prints nothing, so the white fill remains.
  EXPECT_EQ(GetPixel(dc, 13, 13), RGB(255, 255, 255));
  // A bitmap cannot be deleted while selected, so the old one goes back first.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  DestroyWindow(owned);
  DestroyWindow(top);
  (void)a;
  (void)hidden;
}

}  // namespace

namespace {

// A child draws only where its parent shows: a sibling above a parent that
// clips its siblings keeps the parent's children out too.
TEST(PaintClipTest, ChildrenAreClippedBySiblingsAboveTheirParent) {
  // The parent fills the top window and the child fills the parent, while "above" covers only the
  // right half, x 50 to 99.
  HWND top = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
  HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 100, 100, top,
                                nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, parent, nullptr, nullptr,
                               nullptr);
  HWND above = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 50, 0, 50, 100, top, nullptr, nullptr,
                               nullptr);
  SetWindowPos(above, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Paints what waits now, so that no later paint covers the colours drawn by hand.
  platform::ui::testing::Pump({.translate = false});
  const auto fill = [](HWND w, COLORREF colour) {
    HDC dc = GetDC(w);
    RECT all{0, 0, 100, 100};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    ReleaseDC(w, dc);
  };
  // The sibling is filled first, so a child that was not clipped would overwrite its green at
  // 75,50.
  fill(above, RGB(0, 200, 0));
  fill(child, RGB(200, 0, 0));
  HDC dc = GetDC(top);
  EXPECT_EQ(GetPixel(dc, 25, 50), RGB(200, 0, 0));
  EXPECT_EQ(GetPixel(dc, 75, 50), RGB(0, 200, 0)) << "the child drew over its parent's sibling";
  ReleaseDC(top, dc);
  // Without WS_CLIPSIBLINGS on the parent, the child draws there (as before).
  SetWindowLongW(parent, GWL_STYLE, GetWindowLongW(parent, GWL_STYLE) & ~WS_CLIPSIBLINGS);
  fill(child, RGB(200, 0, 0));
  dc = GetDC(top);
  EXPECT_EQ(GetPixel(dc, 75, 50), RGB(200, 0, 0));
  ReleaseDC(top, dc);
  DestroyWindow(top);
}

// A child that hides, goes or moves away has every window it lay over drawn
// again there: the parent, and the parent's other children and theirs even
// where the parents clip their children (each kept its pixels only while
// nothing lay over them). Children away from it are not.
TEST(PaintClipTest, WhatAChildUncoversIsDrawnAgainUnderClippingParents) {
  struct Case {
    const char* what;
    std::function<void(HWND)> away;
  };
  const Case cases[] = {
      {"hidden", [](HWND w) { ShowWindow(w, SW_HIDE); }},
      {"destroyed", [](HWND w) { DestroyWindow(w); }},
      {"moved off", [](HWND w) { SetWindowPos(w, nullptr, 0, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD clip = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    // The view lies over the upper half of the host and over the whole page, which spans y 10 to
    // 39; "aside" starts at y 70, below it.
    HWND top = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
    HWND host = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | clip, 0, 0, 100, 100, top, nullptr,
                                nullptr, nullptr);
    HWND page = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | clip, 10, 10, 80, 30, host, nullptr,
                                nullptr, nullptr);
    HWND aside = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 70, 80, 20, host, nullptr, nullptr,
                                 nullptr);
    HWND view = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 100, 50, top,
                                nullptr, nullptr, nullptr);
    SetWindowPos(view, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Empties the regions left by creation, so what is found below comes from the view going away.
    platform::ui::testing::Pump({.translate = false});
    c.away(view);
    RECT r{};
    EXPECT_TRUE(GetUpdateRect(host, &r, FALSE));
    // Only the strip the view covered, not the host's whole 100 by 100.
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 100, 50}));
    EXPECT_TRUE(GetUpdateRect(page, &r, FALSE)) << "the page under the view";
    // The page lay wholly under the view, so all of its client area returns, in its own
    // coordinates.
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 80, 30}));
    EXPECT_FALSE(GetUpdateRect(aside, &r, FALSE)) << "a child away from the view";
    platform::ui::testing::Pump({.translate = false});
    DestroyWindow(top);
  }
}

}  // namespace
