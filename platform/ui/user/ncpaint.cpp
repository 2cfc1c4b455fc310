// The default drawing of a window's non-client area (WM_NCPAINT): its frame
// (thick, dialog or thin), caption with the close button, edges, and the
// window's own scroll bars with their arrows and thumbs, in the classic look.
#include <algorithm>
#include <cstdint>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/parameters.h"
#include "platform/ui/user/internal.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/user/metrics.h"

using namespace platform::ui::detail;

namespace {

void Fill(HDC dc, const RECT& r, int color) { FillRect(dc, &r, GetSysColorBrush(color)); }

// The classic track: the highlight and face colours in a checker.
HBRUSH TrackBrush() {
  // The brush is built on the first call and shared from then on, so its two colours are the ones
  // in force at that moment and callers must not delete it.
  static HBRUSH const brush = [] {
    BITMAPINFO bi{};
    // The negative height makes the bitmap top-down, so row y starts at p[y * 8].
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 8, -8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    const COLORREF a = GetSysColor(COLOR_BTNHIGHLIGHT), b = GetSysColor(COLOR_BTNFACE);
    auto* p = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const COLORREF c = (x + y) % 2 ? b : a;
        // A COLORREF keeps red in its low byte, while a 32-bit DIB pixel keeps blue there, so the
        // channels are swapped: RGB(212, 208, 200) is 0x00C8D0D4 as a COLORREF and is stored as
        // 0x00D4D0C8.
        p[y * 8 + x] = (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
      }
    return CreatePatternBrush(bitmap);
  }();
  return brush;
}

}  // namespace

namespace platform::ui::detail {

// Splits a bar into arrows, track and thumb, in whatever coordinates `r` uses. Drawing passes
// window coordinates and hit testing passes screen ones; sharing this arithmetic keeps clicks in
// line with what is seen. A null `info` gives an inactive bar, whose thumb stays empty.
CScrollParts ScrollParts(RECT r, bool vertical, const SCROLLINFO* info, bool enabled) {
  CScrollParts p{};
  SCROLLINFO si{};
  if (info) si = *info;
  // A bar whose range fits in a page has nothing to scroll: drawn disabled.
  p.active = enabled && info && si.nMax > si.nMin && (si.nPage == 0 || static_cast<int>(si.nPage) <= si.nMax - si.nMin);
  // Each arrow takes at most half the bar, so the two never overlap: a bar 20 pixels long gets
  // arrows of 10 instead of 17 and no track.
  const int arrow = vertical ? std::min<int>(GetSystemMetrics(SM_CYVSCROLL), (r.bottom - r.top) / 2)
                             : std::min<int>(GetSystemMetrics(SM_CXHSCROLL), (r.right - r.left) / 2);
  p.first = p.second = p.track = r;
  if (vertical) {
    p.first.bottom = r.top + arrow;
    p.second.top = r.bottom - arrow;
    p.track.top = p.first.bottom;
    p.track.bottom = p.second.top;
  } else {
    p.first.right = r.left + arrow;
    p.second.left = r.right - arrow;
    p.track.left = p.first.right;
    p.track.right = p.second.left;
  }
  const int length = vertical ? p.track.bottom - p.track.top : p.track.right - p.track.left;
  // The arrows and track are already valid here; only the thumb is left empty.
  if (!p.active || length <= 0) return p;
  // Both ends of the range count, so 0 to 99 spans 100 positions.
  const int span = si.nMax - si.nMin + 1;
  const int page = static_cast<int>(si.nPage);
  // The thumb covers the same share of the track as the page does of the range; without a page it
  // has a fixed size.
  int thumb = page > 0 ? MulDiv(length, page, span) : GetSystemMetrics(vertical ? SM_CYVTHUMB : SM_CXHTHUMB);
  // At least 8 pixels, unless the track itself is shorter. The inner min keeps the lower bound
  // from passing the upper one, which std::clamp does not allow.
  thumb = std::clamp(thumb, std::min(8, length), length);
  // The highest offset the position can reach with a full page still in range: 100 positions with
  // a page of 10 leave 90.
  const int room = std::max(1, span - std::max(page, 1));
  // Scales the position to the free pixels. With a 27-pixel track, range 0 to 99 and page 10, the
  // thumb is raised from 3 to 8 pixels, leaving 19; position 90 then gives 19, and the thumb ends
  // exactly at the second arrow. Positions outside the range are clamped.
  const int at = MulDiv(length - thumb, std::clamp(si.nPos - si.nMin, 0, room), room);
  p.thumb = p.track;
  if (vertical) {
    p.thumb.top += at;
    p.thumb.bottom = p.thumb.top + thumb;
  } else {
    p.thumb.left += at;
    p.thumb.right = p.thumb.left + thumb;
  }
  return p;
}

// A null `trackBrush` selects the default track: the checker when the scroll bar and button face
// colours are equal, otherwise the plain scroll bar colour.
void DrawScrollBar(HDC dc, RECT r, bool vertical, const SCROLLINFO* info, bool enabled, HBRUSH trackBrush) {
  CScrollParts p = ScrollParts(r, vertical, info, enabled);
  const UINT inactive = p.active ? 0 : DFCS_INACTIVE;
  DrawFrameControl(dc, &p.first, DFC_SCROLL, (vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) | inactive);
  DrawFrameControl(dc, &p.second, DFC_SCROLL, (vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) | inactive);
  if (trackBrush)
    FillRect(dc, &p.track, trackBrush);
  else if (GetSysColor(COLOR_SCROLLBAR) == GetSysColor(COLOR_BTNFACE))
    FillRect(dc, &p.track, TrackBrush());
  else
    Fill(dc, p.track, COLOR_SCROLLBAR);
  // Drawn after the track, which also covers the thumb's place; BF_MIDDLE fills the inside so the
  // track does not show through.
  if (!IsRectEmpty(&p.thumb)) DrawEdge(dc, &p.thumb, EDGE_RAISED, BF_RECT | BF_MIDDLE);
}

// Gives the bar's place in screen coordinates, worked out from the client area it borders. It does
// not check that the window has such a bar, and any `bar` other than SB_VERT is taken as the
// horizontal one.
RECT WindowScrollBarRect(HWND hwnd, int bar) {
  RECT client;
  GetClientRect(hwnd, &client);
  // The rectangle is converted as two points, its top left and bottom right corners.
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  RECT r = client;
  if (bar == SB_VERT) {
    const bool left = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LEFTSCROLLBAR) != 0;
    r.left = left ? client.left - GetSystemMetrics(SM_CXVSCROLL) : client.right;
    r.right = left ? client.left : client.right + GetSystemMetrics(SM_CXVSCROLL);
  } else {
    r.top = client.bottom;
    r.bottom = client.bottom + GetSystemMetrics(SM_CYHSCROLL);
  }
  return r;
}

// Turns a screen point into the scroll request a press there stands for. The result is -1 outside
// the bar, on an inactive bar and on the thumb. The horizontal bar uses the same codes, since
// SB_LINELEFT and SB_PAGELEFT equal their vertical counterparts.
int WindowScrollBarHit(HWND hwnd, int bar, POINT screen) {
  const RECT r = WindowScrollBarRect(hwnd, bar);
  if (!PtInRect(&r, screen)) return -1;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  const bool known = GetScrollInfo(hwnd, bar, &si);
  const CScrollParts p = ScrollParts(r, bar == SB_VERT, known ? &si : nullptr, true);
  if (!p.active) return -1;
  if (PtInRect(&p.first, screen)) return SB_LINEUP;
  if (PtInRect(&p.second, screen)) return SB_LINEDOWN;
  if (PtInRect(&p.thumb, screen)) return -1;
  // The arrows and thumb are ruled out by now, so the point is on the track and one comparison
  // tells its side.
  const bool before = bar == SB_VERT ? screen.y < p.thumb.top : screen.x < p.thumb.left;
  return before ? SB_PAGEUP : SB_PAGEDOWN;
}

}  // namespace platform::ui::detail

namespace {

// One of the window's own scroll bars in `r`.
void ScrollBar(HDC dc, HWND hwnd, RECT r, bool vertical) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  const bool known = GetScrollInfo(hwnd, vertical ? SB_VERT : SB_HORZ, &si);
  platform::ui::detail::DrawScrollBar(dc, r, vertical, known ? &si : nullptr, true);
}

// The caption's font: the non-client metrics' (bold), made once per process.
HFONT CaptionFont(bool small) {
  static HFONT const fonts[2] = {[] {
                                   NONCLIENTMETRICSW m{};
                                   m.cbSize = sizeof m;
                                   SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
                                   return CreateFontIndirectW(&m.lfCaptionFont);
                                 }(),
                                 [] {
                                   NONCLIENTMETRICSW m{};
                                   m.cbSize = sizeof m;
                                   SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
                                   return CreateFontIndirectW(&m.lfSmCaptionFont);
                                 }()};
  // The handles are shared by all captions: select them out of the context after use and do not
  // delete them.
  return fonts[small ? 1 : 0];
}

}  // namespace

namespace platform::ui::detail {

// Works out which part of the frame needs drawing and hands a context limited to it to
// DrawNonClient. `clip` is in window coordinates, and null means the whole frame. A negative
// `activeState` asks which window is active, zero draws the caption inactive, and other values
// draw it active.
void PaintNonClient(HWND hwnd, int activeState, const CRegion* clip) {
  RECT window, client;
  {
    CState& s = State();
    // The lock covers only the copying of the rectangles; DrawNonClient takes it again itself.
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w || hwnd == s.desktop) return;
    window = w->window;
    client = w->client;
  }
  // From here on the origin is the window's top left corner, not the screen's.
  RECT r{0, 0, window.right - window.left, window.bottom - window.top};
  const RECT inner{client.left - window.left, client.top - window.top, client.right - window.left,
                   client.bottom - window.top};
  // The context reaches the frame only (and only what `clip` asks), so the
  // drawing never touches the client area and the display shows only the frame.
  CRegion frame;
  frame.Add(r);
  frame.Subtract(inner);
  if (clip) frame.Intersect(*clip);
  // Empty for a window without a frame, or when `clip` lies wholly in the client area; no context
  // is made then.
  if (frame.Empty()) return;
  HDC dc = platform::ui::gdi::MakeWindowDc(hwnd, &frame, true);
  if (!dc) return;
  DrawNonClient(hwnd, dc, activeState);
  platform::ui::gdi::FreeWindowDc(dc);
}

// Draws from the outside in: `r` starts as the whole window, and each part that is present shrinks
// it or lowers its top, so the next part lands at the right place. The order of the steps
// therefore matters. The scroll bars are placed from the client area instead.
void DrawNonClient(HWND hwnd, HDC dc, int activeState) {
  DWORD style, exStyle;
  bool menu;
  std::wstring caption;
  RECT window, client;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w || hwnd == s.desktop) return;
    style = w->style;
    exStyle = w->exStyle;
    // A child window gets no menu bar, even if its menu field is set.
    menu = w->menu && !(style & WS_CHILD);
    caption = w->text;
    window = w->window;
    client = w->client;
  }
  RECT r{0, 0, window.right - window.left, window.bottom - window.top};
  const RECT inner{client.left - window.left, client.top - window.top, client.right - window.left,
                   client.bottom - window.top};
  // Paired with the RestoreDC at the end, which undoes the clipping, background mode and text
  // colour set in between.
  SaveDC(dc);
  // Only the frame: the client area is left as it is.
  ExcludeClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
  // Everything outside the client area starts as button face.
  Fill(dc, r, COLOR_BTNFACE);
  // The frame, in the order FrameInsets counts it.
  const bool thick = (style & WS_THICKFRAME) && (style & (WS_DLGFRAME | WS_BORDER)) != WS_DLGFRAME;
  const bool dlgFrame = (exStyle & WS_EX_DLGMODALFRAME) || ((style & WS_DLGFRAME) && !(style & WS_THICKFRAME));
  // A window that is neither child nor popup has a thin border even without WS_BORDER. This counts
  // only when no thicker frame applies.
  const bool thin = (style & WS_BORDER) || !(style & (WS_CHILD | WS_POPUP));
  if (thick || dlgFrame) {
    RECT edge = r;
    DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
    const int cx = GetSystemMetrics(thick ? SM_CXFRAME : SM_CXDLGFRAME);
    const int cy = GetSystemMetrics(thick ? SM_CYFRAME : SM_CYDLGFRAME);
    // The raised edge is two pixels wide, but the frame is 3 (dialog) or 4 (sizing); the pixels
    // between keep the button face filled in above.
    InflateRect(&r, -cx, -cy);
  } else if (thin) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -GetSystemMetrics(SM_CXBORDER), -GetSystemMetrics(SM_CYBORDER));
  }
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be set; testing for
  // nonzero would give a bordered window a caption.
  if ((style & WS_CAPTION) == WS_CAPTION) {
    const int height = GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
    const bool active = activeState < 0 ? GetActiveWindow() == hwnd : activeState != 0;
    // One row less than the caption's height: of 19 rows 18 are coloured, and the last stays
    // button face as a line below.
    RECT bar{r.left, r.top, r.right, r.top + height - 1};
    Fill(dc, bar, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    if (style & WS_SYSMENU) {
      // With a height of 19 the button is 15 wide and 14 high, two pixels in from the bar's top,
      // right and bottom.
      RECT close{bar.right - (height - 2), bar.top + 2, bar.right - 2, bar.bottom - 2};
      DrawFrameControl(dc, &close, DFC_CAPTION,
                       DFCS_CAPTIONCLOSE | (platform::ui::detail::SystemCloseEnabled(hwnd) ? 0u : DFCS_INACTIVE));
      // The bar's right end moves in past each button, so that the title is cut off before them.
      bar.right = close.left;
      // Minimise and maximise (or restore) side by side, two pixels left of
      // close; a box the style lacks is shown disabled beside the one it has.
      if ((style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) && !(exStyle & WS_EX_TOOLWINDOW)) {
        const int width = close.right - close.left;
        RECT max{close.left - 2 - width, close.top, close.left - 2, close.bottom};
        RECT min{max.left - width, close.top, max.left, close.bottom};
        DrawFrameControl(dc, &max, DFC_CAPTION,
                         ((style & WS_MAXIMIZE) ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX) |
                             ((style & WS_MAXIMIZEBOX) ? 0u : DFCS_INACTIVE));
        DrawFrameControl(dc, &min, DFC_CAPTION, DFCS_CAPTIONMIN | ((style & WS_MINIMIZEBOX) ? 0u : DFCS_INACTIVE));
        bar.right = min.left;
      }
    }
    RECT text = bar;
    text.left += 4;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    HFONT font = CaptionFont((exStyle & WS_EX_TOOLWINDOW) != 0);
    HGDIOBJ oldFont = SelectObject(dc, font);
    // DT_NOPREFIX shows an ampersand in a title as it is, and a title too long for the bar ends in
    // an ellipsis.
    DrawTextW(dc, caption.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, oldFont);
    r.top += height;
  }
  if (menu) {
    platform::ui::detail::DrawMenuBarItems(hwnd, dc);
    r.top += GetSystemMetrics(SM_CYMENU);
  }
  // BF_ADJUST shrinks `r` by the edge drawn, so a window with both edge styles gets the static
  // edge inside the client edge.
  if (exStyle & WS_EX_CLIENTEDGE) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  if (exStyle & WS_EX_STATICEDGE) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  // The scroll bars fill what is left beside and below the client area.
  const bool vertical = style & WS_VSCROLL, horizontal = style & WS_HSCROLL;
  if (vertical) {
    // The same place as WindowScrollBarRect gives, in window coordinates; change both together, or
    // presses will miss the bar drawn. Each bar is only as long as the client area, which leaves
    // the corner between them button face.
    RECT bar{inner.right, inner.top, inner.right + GetSystemMetrics(SM_CXVSCROLL), inner.bottom};
    if (exStyle & WS_EX_LEFTSCROLLBAR) bar = RECT{inner.left - GetSystemMetrics(SM_CXVSCROLL), inner.top, inner.left, inner.bottom};
    ScrollBar(dc, hwnd, bar, true);
  }
  if (horizontal) {
    RECT bar{inner.left, inner.bottom, inner.right, inner.bottom + GetSystemMetrics(SM_CYHSCROLL)};
    ScrollBar(dc, hwnd, bar, false);
  }
  RestoreDC(dc, -1);
}

}  // namespace platform::ui::detail
