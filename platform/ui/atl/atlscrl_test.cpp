// The scroll view: steps by bar messages, commands and wheels; bars that follow
// the content; painting at content coordinates through a memory context.
#include "platform/ui/atl/atlscrl.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/ui/atl/atlgdi.h"

namespace {

constexpr int kTile = 50;

// The colour of content pixel (x, y): one colour per 50 x 50 tile.
COLORREF ContentColor(int x, int y) {
  return RGB(static_cast<BYTE>((x / kTile) * 30), static_cast<BYTE>((y / kTile) * 40), 100);
}

class CTileView : public CWindowImpl<CTileView>, public CScrollImpl<CTileView> {
 public:
  static LPCWSTR GetWndClassName() { return L"KelvoTestTileView"; }
  int trackPos = 0;
  int paints = 0;

  BEGIN_MSG_MAP(CTileView)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnErase)
    CHAIN_MSG_MAP(CScrollImpl<CTileView>)
    CHAIN_MSG_MAP_ALT(CScrollImpl<CTileView>, 1)
  END_MSG_MAP()

  LRESULT OnErase(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

  // Paints the whole content through a memory context over the clip box.
  void DoPaint(HDC dc) {
    ++paints;
    RECT box{};
    ::GetClipBox(dc, &box);
    CMemoryDC mem(dc, box);
    for (int ty = 0; ty * kTile < m_sizeAll.cy; ++ty)
      for (int tx = 0; tx * kTile < m_sizeAll.cx; ++tx) {
        RECT r{tx * kTile, ty * kTile, (tx + 1) * kTile, (ty + 1) * kTile};
        HBRUSH b = ::CreateSolidBrush(ContentColor(r.left, r.top));
        ::FillRect(mem, &r, b);
        ::DeleteObject(b);
      }
  }

  // The thumb's track position comes from the view's own store, as a window
  // that draws its own bars keeps it.
  BOOL GetScrollInfo(int bar, SCROLLINFO* si) {
    if (si->fMask & SIF_TRACKPOS) {
      si->nTrackPos = trackPos;
      return TRUE;
    }
    return CWindow::GetScrollInfo(bar, si);
  }
};

SCROLLINFO BarInfo(HWND h, int bar) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ::GetScrollInfo(h, bar, &si);
  return si;
}

TEST(AtlScrollViewTest, StepsStayInsideTheContentAndMoveTheBars) {
  CTileView view;
  RECT r{0, 0, 100, 80};
  ASSERT_NE(view.Create(nullptr, r, L"tiles", WS_POPUP | WS_HSCROLL | WS_VSCROLL), nullptr);
  ::ShowWindow(view, SW_SHOW);
  RECT client{};
  view.GetClientRect(&client);
  view.SetScrollSize(400, 300);
  view.SetScrollLine(10, 10);
  // The bars may have taken room from the client area.
  view.GetClientRect(&client);
  const int cw = client.right, ch = client.bottom;
  view.SetScrollPage(0, 0);
  EXPECT_EQ(BarInfo(view, SB_VERT).nMax, 299);
  EXPECT_EQ(BarInfo(view, SB_VERT).nPage, static_cast<UINT>(ch));
  EXPECT_EQ(BarInfo(view, SB_HORZ).nMax, 399);
  EXPECT_EQ(view.m_sizePage.cy, ch);

  const int lastX = 400 - cw, lastY = 300 - ch;
  struct Row {
    UINT msg;
    WPARAM wp;
    int track;  // the thumb's track position for this row
    int x, y;   // the offset after it
  };
  const auto wheel = [](int delta) { return MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))); };
  const std::array<Row, 17> rows{{
      {WM_VSCROLL, SB_LINEDOWN, 0, 0, 10},
      {WM_VSCROLL, SB_PAGEDOWN, 0, 0, 10 + ch},
      {WM_VSCROLL, SB_BOTTOM, 0, 0, lastY},
      {WM_VSCROLL, SB_LINEDOWN, 0, 0, lastY},  // held at the end
      {WM_HSCROLL, SB_PAGEDOWN, 0, cw, lastY},
      {WM_COMMAND, MAKEWPARAM(ID_SCROLL_ALL_RIGHT, 0), 0, lastX, lastY},
      {WM_COMMAND, MAKEWPARAM(ID_SCROLL_TOP, 0), 0, lastX, 0},
      {WM_COMMAND, MAKEWPARAM(ID_SCROLL_LEFT, 0), 0, lastX - 10, 0},
      {WM_VSCROLL, SB_THUMBTRACK, 77, lastX - 10, 77},
      {WM_VSCROLL, SB_THUMBPOSITION, 1000, lastX - 10, lastY},  // clamped
      {WM_VSCROLL, SB_TOP, 0, lastX - 10, 0},
      // The wheel: 3 lines a notch; 40 units make one line; 20 units wait.
      {WM_MOUSEWHEEL, wheel(-120), 0, lastX - 10, 30},
      {WM_MOUSEWHEEL, wheel(-40), 0, lastX - 10, 40},
      {WM_MOUSEWHEEL, wheel(-20), 0, lastX - 10, 40},
      {WM_MOUSEWHEEL, wheel(-20), 0, lastX - 10, 50},
      {WM_MOUSEWHEEL, wheel(120), 0, lastX - 10, 20},
      {WM_MOUSEHWHEEL, wheel(-120), 0, lastX - 40, 20},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    view.trackPos = rows[i].track;
    view.SendMessage(rows[i].msg, rows[i].wp, 0);
    EXPECT_EQ(view.m_ptOffset.x, rows[i].x) << "row " << i;
    EXPECT_EQ(view.m_ptOffset.y, rows[i].y) << "row " << i;
    EXPECT_EQ(BarInfo(view, SB_HORZ).nPos, rows[i].x) << "row " << i;
    EXPECT_EQ(BarInfo(view, SB_VERT).nPos, rows[i].y) << "row " << i;
  }

  // Without thumb tracking the drag does not move the content.
  view.SetScrollExtendedStyle(SCRL_NOTHUMBTRACKING, SCRL_NOTHUMBTRACKING);
  view.trackPos = 5;
  view.SendMessage(WM_VSCROLL, SB_THUMBTRACK);
  EXPECT_EQ(view.m_ptOffset.y, 20);

  // A larger client area pulls the offset back inside the content.
  view.SetScrollOffset(lastX, lastY);
  view.DoSize(cw + 50, ch + 20);
  EXPECT_EQ(view.m_ptOffset.x, lastX - 50);
  EXPECT_EQ(view.m_ptOffset.y, lastY - 20);
  view.DestroyWindow();
}

TEST(AtlScrollViewTest, PaintsTheContentAtTheOffsetThroughAMemoryContext) {
  CTileView view;
  RECT r{0, 0, 120, 90};
  ASSERT_NE(view.Create(nullptr, r, L"tiles", WS_POPUP), nullptr);
  ::ShowWindow(view, SW_SHOW);
  view.DoSize(120, 90);
  view.SetScrollSize(400, 300);
  const std::array<POINT, 3> offsets{{{0, 0}, {73, 41}, {280, 210}}};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    view.SetScrollOffset(offsets[i].x, offsets[i].y);
    const int before = view.paints;
    view.UpdateWindow();
    EXPECT_EQ(view.paints, before + 1) << "offset " << i;
    HDC dc = ::GetDC(view);
    // The content is larger than the window: the scroll bars came, and the last
    // pixel of the client area is inside them.
    RECT client;
    ::GetClientRect(view, &client);
    for (POINT p : {POINT{0, 0}, POINT{26, 8}, POINT{27, 9}, POINT{client.right - 1, client.bottom - 1}, POINT{60, 45}}) {
      EXPECT_EQ(::GetPixel(dc, p.x, p.y), ContentColor(p.x + offsets[i].x, p.y + offsets[i].y))
          << "offset " << i << " at " << p.x << "," << p.y;
    }
    ::ReleaseDC(view, dc);
  }
  // WM_PRINTCLIENT paints into the given context, its origin given back after.
  HDC mem = ::CreateCompatibleDC(nullptr);
  HDC screen = ::GetDC(nullptr);
  HBITMAP bmp = ::CreateCompatibleBitmap(screen, 120, 90);
  ::ReleaseDC(nullptr, screen);
  HGDIOBJ old = ::SelectObject(mem, bmp);
  view.SendMessage(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), 0);
  POINT origin{1, 1};
  ::GetViewportOrgEx(mem, &origin);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  EXPECT_EQ(::GetPixel(mem, 5, 5), ContentColor(285, 215));
  // A context whose origin a parent's WM_PRINT moved: the content lands there.
  ::SetViewportOrgEx(mem, 20, 10, nullptr);
  view.SendMessage(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), 0);
  ::GetViewportOrgEx(mem, &origin);
  EXPECT_EQ(origin.x, 20);
  EXPECT_EQ(origin.y, 10);
  ::SetViewportOrgEx(mem, 0, 0, nullptr);
  EXPECT_EQ(::GetPixel(mem, 25, 15), ContentColor(285, 215));
  EXPECT_EQ(::GetPixel(mem, 15, 5), ContentColor(275, 205));
  ::SelectObject(mem, old);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  view.DestroyWindow();
}

}  // namespace
