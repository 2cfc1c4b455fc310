/*
 * Gives a window skinned scroll bars in its non-client area. ProcessScrollMessage is the way in:
 * WM_NCCALCSIZE makes room for the bars and settles which are shown, WM_NCPAINT draws them, and
 * mouse and timer messages run presses, thumb drags and hover. Drawing takes a round trip: DrawBar
 * splits a bar into parts and hands them to the scroll kit, whose notification arrives as
 * WM_NOTIFY and is painted by OnCustomDraw. The steps share m_kit and the pressed, repeated and
 * hovered parts, where -1 means none. Until Attach has run, messages pass through untouched.
 */
#include "panels/skin-scrollbars.h"

#include <algorithm>

#include "controls/skin-button.h"
#include "platform/ui/gdi/wingdi.h"

namespace ob_panels {
namespace {

// The part last seen under the pointer during a press (one press at a time).
int g_lastMovePart = -1;

// The lParam of WM_MOUSEMOVE is relative to the client area, while the bars are measured on the
// screen, so the point comes from the message's own screen position. The signed macros keep
// coordinates negative on a monitor left of or above the primary one.
POINT MessagePoint() {
  const DWORD pos = ::GetMessagePos();
  return POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
}

// The right and bottom edges lie outside, so two rectangles that share an edge never both claim a
// point.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

// The strip holds three pictures per kind: normal, hot, pressed. A hot horizontal thumb is kind 5,
// so 5 * 3 + 1 = 16; the highest index is 17, the last of the 18 images. Other parts fall to kind
// 0, which is why DrawPart returns before asking for a glyph for the page areas.
int GlyphIndex(int part, bool vertical, UINT state) {
  int kind = 0;
  if (part == kPartArrow1) kind = vertical ? 0 : 2;
  if (part == kPartArrow2) kind = vertical ? 1 : 3;
  if (part == kPartThumb) kind = vertical ? 4 : 5;
  int index = kind * 3;
  if (state == kScrollStateHot) index += 1;
  if (state == kScrollStatePressed) index += 2;
  return index;
}

CSkinScrollBars::~CSkinScrollBars() { ReleaseSkin(); }

// The skin's pictures and pens, held until the bars go or load the skin again
// (a window that is made anew attaches the same bars once more).
void CSkinScrollBars::ReleaseSkin() {
  m_glyphs.Reset();
  for (CPen& pen : m_pens) pen.Reset();
  for (CBitmap& bitmap : m_parts) bitmap.Reset();
}

// A second call does nothing while attached. WM_NCDESTROY clears the flag, so the same object can
// then be attached to a new window.
void CSkinScrollBars::Attach(HWND window) {
  if (m_attached) return;
  m_window = window;
  ScrollKitAttach(window, &m_kit);
  ScrollKitSetStyle(window, kBarVert, 2);
  LoadSkin();
  m_attached = true;
}

void CSkinScrollBars::LoadSkin() {
  ReleaseSkin();
  HINSTANCE module = ob_ctl::SkinResourceModule();
  // The strip is needed only inside this block, because the image list keeps its own copy of the
  // pixels.
  if (const CBitmap strip{::LoadBitmapW(module, MAKEINTRESOURCEW(kSbGlyphs))}; !strip.IsNull()) {
    BITMAP info{};
    ::GetObjectW(strip, sizeof info, &info);
    // The strip's height is the side of each square glyph, made positive before it is used as a
    // size.
    const int side = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    m_glyphs.Attach(ImageList_Create(side, side, ILC_COLOR32 | ILC_MASK, 18, 0));
    // Magenta pixels become the transparent mask, so the part's background shows through around
    // the glyph.
    ImageList_AddMasked(m_glyphs, strip, RGB(255, 0, 255));
  }
  // The order is normal, hot, pressed, as DrawStateFrame picks them. A COLORREF is 0x00BBGGRR:
  // 0x00A65730 is red 0x30, green 0x57, blue 0xA6.
  m_pens[0].Attach(::CreatePen(PS_SOLID, 1, 0x00B8A090));
  m_pens[1].Attach(::CreatePen(PS_SOLID, 1, 0x00D4A687));
  m_pens[2].Attach(::CreatePen(PS_SOLID, 1, 0x00A65730));
  // DrawPart indexes this order: vertical at 0 to 3, horizontal at 4 to 7, and within each track,
  // thumb, hot, pressed. Keep both in step.
  const WORD ids[8] = {kSbVertTrack, kSbVertThumb, kSbVertHot, kSbVertPressed,
                       kSbHorzTrack, kSbHorzThumb, kSbHorzHot, kSbHorzPressed};
  for (int i = 0; i < 8; ++i) m_parts[i].Attach(::LoadBitmapW(module, MAKEINTRESOURCEW(ids[i])));
}

int CSkinScrollBars::SetScrollInfo(int bar, const SCROLLINFO* info, BOOL redraw) {
  return ScrollKitSetScrollInfo(m_window, bar, info, redraw);
}
BOOL CSkinScrollBars::GetScrollInfo(int bar, SCROLLINFO* info) { return ScrollKitGetScrollInfo(m_window, bar, info); }
int CSkinScrollBars::SetScrollPos(int bar, int position, BOOL redraw) {
  return ScrollKitSetScrollPos(m_window, bar, position, redraw);
}

// With the scroll style bits set, the default procedure would reserve space for the system's bars
// and paint them. The bits are taken off for the length of the call and put back afterwards.
LRESULT CSkinScrollBars::DefaultWithoutScrollStyles(UINT message, WPARAM wParam, LPARAM lParam) {
  const LONG_PTR style = ::GetWindowLongPtrW(m_window, GWL_STYLE);
  const LONG_PTR scroll = style & (WS_HSCROLL | WS_VSCROLL);
  if (scroll != 0) {
    // SetWindowLongPtrW sends its style messages before it returns, so the flag has to be up first
    // to mark the change as the bars' own.
    m_kit.ownStyleChange = TRUE;
    ::SetWindowLongPtrW(m_window, GWL_STYLE, style & ~scroll);
  }
  const LRESULT r = ::DefWindowProcW(m_window, message, wParam, lParam);
  // The style is read afresh, so whatever else the default processing changed in it survives; just
  // the removed bits are added.
  if (scroll != 0) {
    ::SetWindowLongPtrW(m_window, GWL_STYLE, ::GetWindowLongPtrW(m_window, GWL_STYLE) | scroll);
    m_kit.ownStyleChange = FALSE;
  }
  return r;
}

// Lets the default processing take the borders off the rectangle, then cuts the bars from what is
// left. The shown flags set here decide what painting and hit testing do later.
LRESULT CSkinScrollBars::OnNcCalcSize(WPARAM wParam, LPARAM lParam) {
  // With wParam set, lParam points to NCCALCSIZE_PARAMS, whose first rectangle is the proposed
  // window; otherwise it is a plain RECT. Either way the result is written back in place.
  RECT* rect = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
  const RECT old = *rect;
  const LRESULT result = DefaultWithoutScrollStyles(WM_NCCALCSIZE, wParam, lParam);
  // The borders are what the default processing took: a window from 0 to 200 that comes back as 2
  // to 198 has 2 on the left and 2 on the right.
  m_kit.borderLeft = rect->left - old.left;
  m_kit.borderTop = rect->top - old.top;
  m_kit.borderRight = old.right - rect->right;
  m_kit.borderBottom = old.bottom - rect->bottom;
  const int h = ScrollKitGetScrollMetric(m_kit.horz, TRUE);
  // The horizontal bar needs more height than its own, while the vertical one below accepts an
  // exact fit. With a metric of 17, a remaining height of 17 hides the horizontal bar, but a
  // remaining width of 17 still shows the vertical one.
  if ((m_kit.horz.flags & kBarVisible) && h < rect->bottom - rect->top) {
    rect->bottom -= h;
    m_kit.horz.shown = TRUE;
  } else {
    m_kit.horz.shown = FALSE;
  }
  const int v = ScrollKitGetScrollMetric(m_kit.vert, TRUE);
  if ((m_kit.vert.flags & kBarVisible) && rect->right - rect->left >= v) {
    if (m_kit.leftScrollBar) {
      rect->left += v;
    } else {
      rect->right -= v;
    }
    m_kit.vert.shown = TRUE;
  } else {
    m_kit.vert.shown = FALSE;
  }
  ScrollKitUpdateButtons(m_kit, kBarHorz, m_window);
  ScrollKitUpdateButtons(m_kit, kBarVert, m_window);
  return result;
}

// Turns the kit's screen rectangle into window coordinates, the origin of a GetWindowDC context. A
// bar at x 500 in a window that starts at 300 is drawn at 200. On false the rectangle must not be
// used.
bool CSkinScrollBars::BarRectInWindow(int bar, RECT* rect) {
  if (!ScrollKitGetBarRect(m_kit, bar, m_window, rect)) return false;
  RECT w{};
  ::GetWindowRect(m_window, &w);
  ::OffsetRect(rect, -w.left, -w.top);
  return true;
}

void CSkinScrollBars::OnNcPaint(WPARAM wParam) {
  // The layer's default non-client painting fills the whole frame area, bars
  // included, so it runs first and the bars are drawn over it.
  DefaultWithoutScrollStyles(WM_NCPAINT, wParam, 0);
  HDC dc = ::GetWindowDC(m_window);
  for (int bar : {kBarHorz, kBarVert}) {
    if (!BarState(bar).shown) continue;
    RECT r{};
    if (BarRectInWindow(bar, &r)) DrawBar(dc, bar, r, m_bar == bar ? m_repeatPart : -1);
  }
  // Two shown bars leave a corner that belongs to neither. It takes its columns from the vertical
  // bar and its rows from the horizontal one: 183 to 200 across and 83 to 100 down, say.
  if (m_kit.horz.shown && m_kit.vert.shown) {
    RECT h{};
    RECT v{};
    BarRectInWindow(kBarHorz, &h);
    BarRectInWindow(kBarVert, &v);
    const RECT box{v.left, h.top, v.right, h.bottom};
    ScrollKitNotifyPart(m_window, dc, kBarBoth, box, kPartSizeBox, false, false, false);
  }
  ::ReleaseDC(m_window, dc);
}

// Lays out both kinds of bar as if horizontal: a vertical rectangle is rotated on the way in, and
// send rotates each part back before it goes to the kit.
void CSkinScrollBars::DrawBar(HDC dc, int bar, RECT rect, int pressedPart) {
  ScrollKitBarState& b = BarState(bar);
  const bool vertical = b.type == 1;
  RECT r = rect;
  ScrollKitRotateIfVert(b, r);
  const int len = r.right - r.left;
  if (len <= 0) return;
  const int a = ScrollKitGetScrollMetric(b, FALSE);
  int size = 0;
  int start = 0;
  ScrollKitCalcThumb(b, r, &size, &start);
  // Stage 1 is CDDS_PREPAINT and stage 2, at the end, CDDS_POSTPAINT; the parts are sent between
  // them.
  ScrollKitNotifyStage(m_window, dc, static_cast<int>(b.type), 1);
  const bool active = ScrollKitIsInfoActive(b.info);
  const auto send = [&](int part, RECT pr) {
    if (pr.right <= pr.left) return;
    if (vertical) ScrollKitRotateRect(pr);
    const bool arrowDisabled = (part == kPartArrow1 && (b.flags & kBarArrow1Disabled)) ||
                               (part == kPartArrow2 && (b.flags & kBarArrow2Disabled));
    // Part numbers are the same on both bars, so the bar has to match too, or a press would light
    // up its twin on the other bar.
    const bool pressed = part == pressedPart && bar == m_bar;
    const bool hot = b.style == 2 && m_hoverBar == bar && part == m_hoverPart && !arrowDisabled;
    ScrollKitNotifyPart(m_window, dc, bar, pr, part, pressed, hot, arrowDisabled || !active);
  };
  // The normal layout needs some track between the arrows. With a length of 100 and arrows of 17,
  // the arrows cover 0 to 17 and 83 to 100, and the track is 66 long.
  if (len > 2 * a) {
    send(kPartArrow1, RECT{r.left, r.top, r.left + a, r.bottom});
    send(kPartArrow2, RECT{r.right - a, r.top, r.right, r.bottom});
    const int track = len - 2 * a;
    const bool bothDisabled = (b.flags & 3u) == 3u;
    if (size > 0 && size <= track && ScrollKitIsBarActive(b) && !bothDisabled) {
      send(kPartPage1, RECT{r.left + a, r.top, start, r.bottom});
      send(kPartPage2, RECT{start + size, r.top, r.right - a, r.bottom});
      send(kPartThumb, RECT{start, r.top, start + size, r.bottom});
    } else {
      // Without a usable thumb the whole track is drawn as a single page area.
      send(kPartPage2, RECT{r.left + a, r.top, r.right - a, r.bottom});
    }
  } else {
    // On a short bar the arrows share the length. A length of 25 gives halves of 12, at 0 to 12
    // and 13 to 25, and the odd pixel between them is filled as page area.
    const int half = len / 2;
    send(kPartArrow1, RECT{r.left, r.top, r.left + half, r.bottom});
    send(kPartArrow2, RECT{r.right - half, r.top, r.right, r.bottom});
    if (len % 2 != 0) send(kPartPage2, RECT{r.left + half, r.top, r.left + half + 1, r.bottom});
  }
  ScrollKitNotifyStage(m_window, dc, static_cast<int>(b.type), 2);
}

// Shrinks the caller's rectangle, and DrawPart goes on to place the glyph in the smaller one.
// LineTo leaves out its end point and each line starts one pixel in, so the four corner pixels
// stay unpainted and the frame looks rounded.
void CSkinScrollBars::DrawStateFrame(HDC dc, RECT& r, UINT state) {
  r.right -= 2;
  r.bottom -= 1;
  HPEN pen = state == kScrollStateHot ? m_pens[1] : state == kScrollStatePressed ? m_pens[2] : m_pens[0];
  HGDIOBJ old = ::SelectObject(dc, pen);
  ::MoveToEx(dc, r.left + 1, r.top, nullptr);
  ::LineTo(dc, r.right, r.top);
  ::MoveToEx(dc, r.right, r.top + 1, nullptr);
  ::LineTo(dc, r.right, r.bottom);
  ::MoveToEx(dc, r.right - 1, r.bottom, nullptr);
  ::LineTo(dc, r.left, r.bottom);
  ::MoveToEx(dc, r.left, r.bottom - 1, nullptr);
  ::LineTo(dc, r.left, r.top);
  ::SelectObject(dc, old);
}

// CDRF_SKIPDEFAULT tells the sender that the drawing was done here. It is returned even when a
// bitmap is absent, so the part then keeps whatever was beneath it.
LRESULT CSkinScrollBars::OnCustomDraw(ScrollKitCustomDraw& cd) {
  if (cd.stage == CDDS_PREPAINT) return CDRF_SKIPDEFAULT;
  if (cd.stage == CDDS_POSTPAINT) return 0;
  if (cd.bar == kBarBoth) {
    // The three corner pictures have consecutive resource ids: normal, hot, pressed.
    const WORD id = static_cast<WORD>(kSbSizeBox + (cd.state == kScrollStateHot ? 1 : cd.state == kScrollStatePressed ? 2 : 0));
    if (const CBitmap bitmap{::LoadBitmapW(ob_ctl::SkinResourceModule(), MAKEINTRESOURCEW(id))}; !bitmap.IsNull()) {
      HDC memory = ::CreateCompatibleDC(cd.dc);
      HGDIOBJ old = ::SelectObject(memory, bitmap);
      ::StretchBlt(cd.dc, cd.rect.left, cd.rect.top, cd.rect.right - cd.rect.left, cd.rect.bottom - cd.rect.top, memory,
                   0, 0, 16, 16, SRCCOPY);
      ::SelectObject(memory, old);
      ::DeleteDC(memory);
    }
    return CDRF_SKIPDEFAULT;
  }
  if (cd.bar == kBarHorz) return DrawPart(cd, false);
  if (cd.bar == kBarVert) return DrawPart(cd, true);
  return 0;
}

LRESULT CSkinScrollBars::DrawPart(ScrollKitCustomDraw& cd, bool vertical) {
  RECT r = cd.rect;
  if (vertical && r.right == r.left && r.bottom == r.top) return CDRF_SKIPDEFAULT;
  const int base = vertical ? 0 : 4;
  const bool arrowOrThumb = cd.part == kPartArrow1 || cd.part == kPartArrow2 || cd.part == kPartThumb;
  // Page areas keep the track picture in any state, and so does an arrow at rest. A hot horizontal
  // arrow uses m_parts[4 + 2].
  int which = 0;  // track
  if (arrowOrThumb) {
    if (cd.state == kScrollStatePressed) {
      which = 3;
    } else if (cd.state == kScrollStateHot) {
      which = 2;
    } else if (cd.part == kPartThumb) {
      which = 1;
    }
  }
  if (HBITMAP bitmap = m_parts[base + which]) {
    HDC memory = ::CreateCompatibleDC(cd.dc);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::StretchBlt(cd.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, 0, 0, 16, 16, SRCCOPY);
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
  }
  if (!arrowOrThumb) return CDRF_SKIPDEFAULT;
  // Horizontal arrows are framed even at rest; vertical ones only when hot or pressed.
  const bool frame = !vertical || cd.part == kPartThumb || cd.state == kScrollStateHot || cd.state == kScrollStatePressed;
  if (frame) DrawStateFrame(cd.dc, r, cd.state);
  const int index = GlyphIndex(cd.part, vertical, cd.state);
  if (vertical) {
    // Centres a 16 pixel glyph across the bar: a width of 20 gives an offset of 2, a width of 17
    // gives 0.
    const int o = (cd.rect.right - cd.rect.left - 16) / 2;
    if (cd.part == kPartThumb) {
      ImageList_Draw(m_glyphs, index, cd.dc, r.left + o + 1, (r.top + r.bottom - 16) / 2, ILD_TRANSPARENT);
    } else {
      ImageList_Draw(m_glyphs, index, cd.dc, r.left + o, r.top + (cd.rect.bottom - cd.rect.top - 16) / 2, ILD_TRANSPARENT);
    }
  } else {
    const int o = (cd.rect.bottom - cd.rect.top - 16) / 2;
    if (cd.part == kPartThumb) {
      ImageList_Draw(m_glyphs, index, cd.dc, (r.right + r.left - 16) / 2, r.top + o + 1, ILD_TRANSPARENT);
    } else {
      ImageList_Draw(m_glyphs, index, cd.dc, r.left + o, r.top + o, ILD_TRANSPARENT);
    }
  }
  return CDRF_SKIPDEFAULT;
}

// Paints at once through the window's context instead of waiting for a WM_NCPAINT. The first test
// also stops the -1 that means no bar before it reaches BarState.
void CSkinScrollBars::RedrawBar(int bar, int pressedPart) {
  if (bar != kBarHorz && bar != kBarVert) return;
  if (!BarState(bar).shown) return;
  RECT r{};
  if (!BarRectInWindow(bar, &r)) return;
  HDC dc = ::GetWindowDC(m_window);
  DrawBar(dc, bar, r, pressedPart);
  ::ReleaseDC(m_window, dc);
}

int CSkinScrollBars::PartAt(int bar, POINT screen) {
  RECT r{};
  if (!ScrollKitGetBarRect(m_kit, bar, m_window, &r)) return kPartNone;
  return ScrollKitHitTest(BarState(bar), m_window, r, screen.x, screen.y);
}

// Starts a thumb drag, or a repeated arrow or page scroll. The pressed part and bar stored here
// steer the later moves, timers and release.
LRESULT CSkinScrollBars::OnNcLButtonDown(LRESULT hit, POINT screen) {
  if (hit == HTHSCROLL) {
    m_scrollMessage = WM_HSCROLL;
    m_bar = kBarHorz;
  } else {
    m_scrollMessage = WM_VSCROLL;
    m_bar = kBarVert;
  }
  ScrollKitBarState& b = BarState(m_bar);
  m_pressedPart = PartAt(m_bar, screen);
  if ((m_pressedPart == kPartArrow1 && (b.flags & kBarArrow1Disabled)) ||
      (m_pressedPart == kPartArrow2 && (b.flags & kBarArrow2Disabled)))
    return 0;
  const bool active = ScrollKitIsBarActive(b);
  if (m_pressedPart == kPartThumb && active) {
    RECT r{};
    ScrollKitGetBarRect(m_kit, m_bar, m_window, &r);
    m_thumbBounds = r;
    RECT along = r;
    ScrollKitRotateIfVert(b, along);
    ScrollKitCalcThumb(b, along, &m_thumbSize, &m_thumbPos);
    // From here OnMouseMove sends moves to TrackThumb, and the hover timer leaves the look alone.
    m_kit.tracking = TRUE;
    b.info.nTrackPos = b.info.nPos;
    // Where the thumb was gripped: a thumb at 40 pressed at 45 gives 5. TrackThumb subtracts it,
    // so the thumb does not jump to the pointer.
    m_mouseOffset = (m_bar == kBarVert ? screen.y : screen.x) - m_thumbPos;
    m_lastTrackPos = -b.info.nPos;
    m_thumbStart = m_thumbPos;
    RedrawBar(m_bar, kPartThumb);
    ::SetCapture(m_window);
  } else if (m_pressedPart >= kPartArrow1 && m_pressedPart <= kPartPage2 && active) {
    // The first step goes out at once. The first timer then adds a pause before OnTimer changes to
    // the repeating one; if it cannot be set, the id stays 0 and the press scrolls just this once.
    ScrollKitSendScroll(m_window, m_scrollMessage, m_pressedPart, 0);
    RedrawBar(m_bar, m_pressedPart);
    m_repeatPart = m_pressedPart;
    m_repeatTimer = ::SetTimer(m_window, kSbRepeatFirstTimer, kSbRepeatFirstMs, nullptr) ? kSbRepeatFirstTimer : 0;
    ::SetCapture(m_window);
  } else {
    // An inactive bar still captures, so the release ends the scroll.
    ::SetCapture(m_window);
  }
  return 0;
}

// Works along x for both bars, so a vertical drag swaps the pointer's coordinates and rotates the
// bounds. Coordinates remain on the screen until send moves them into the window.
void CSkinScrollBars::TrackThumb(POINT screen) {
  ScrollKitBarState& b = BarState(m_bar);
  const bool vertical = m_bar == kBarVert;
  RECT bounds = m_thumbBounds;
  if (vertical) {
    ScrollKitRotateRect(bounds);
    std::swap(screen.x, screen.y);
  }
  const int a = ScrollKitGetScrollMetric(b, FALSE);
  // The pointer may stray 48 pixels past the ends and 24 to the sides. Beyond that the thumb
  // returns to where the drag began, and that position is sent like any other.
  const RECT snap{bounds.left - 48, bounds.top - 24, bounds.right + 48, bounds.bottom + 24};
  const int trackLeft = bounds.left + a;
  const int trackRight = bounds.right - a;
  if (Inside(snap, screen)) {
    // std::clamp needs its upper bound to be no less than the lower; the max ensures that when the
    // thumb is longer than the track.
    m_thumbPos = std::clamp(screen.x - m_mouseOffset, trackLeft, std::max(trackLeft, trackRight - m_thumbSize));
  } else {
    m_thumbPos = m_thumbStart;
  }
  // The page areas and the thumb, straight into the window's context.
  RECT w{};
  ::GetWindowRect(m_window, &w);
  // The rectangles are still rotated here, so for a vertical bar the window's top is taken off x
  // and its left off y.
  const int dx = vertical ? w.top : w.left;
  const int dy = vertical ? w.left : w.top;
  HDC dc = ::GetWindowDC(m_window);
  const auto send = [&](int part, RECT pr) {
    if (pr.right <= pr.left) return;
    ::OffsetRect(&pr, -dx, -dy);
    if (vertical) ScrollKitRotateRect(pr);
    ScrollKitNotifyPart(m_window, dc, m_bar, pr, part, part == kPartThumb, false, false);
  };
  send(kPartPage1, RECT{trackLeft, bounds.top, m_thumbPos, bounds.bottom});
  send(kPartPage2, RECT{m_thumbPos + m_thumbSize, bounds.top, trackRight, bounds.bottom});
  send(kPartThumb, RECT{m_thumbPos, bounds.top, m_thumbPos + m_thumbSize, bounds.bottom});
  ::ReleaseDC(m_window, dc);
  const int range = b.info.nMax - b.info.nMin;
  const int trackLength = trackRight - trackLeft;
  // Scales the thumb's offset from its free travel to the scroll positions. For 0 to 99 with a
  // page of 10 there are 90 steps; a track of 190 with a thumb of 10 leaves 180 pixels, so an
  // offset of 90 gives position 45. MulDiv keeps the product from overflowing and rounds.
  const int position = range <= 0 ? m_thumbPos - trackLeft
                                  : ::MulDiv(m_thumbPos - trackLeft, range - static_cast<int>(b.info.nPage) + 1,
                                             trackLength - m_thumbSize);
  // Several pixels can map to one position, so only a change is sent.
  if (position != m_lastTrackPos) {
    b.info.nTrackPos = position;
    ScrollKitSendScroll(m_window, m_scrollMessage, SB_THUMBTRACK, position);
  }
  m_lastTrackPos = position;
}

bool CSkinScrollBars::OnMouseMove(POINT screen) {
  if (m_kit.tracking) {
    TrackThumb(screen);
    return true;
  }
  if (m_pressedPart != -1) {
    const int part = PartAt(m_bar, screen);
    // Off the pressed part the repeat part is -1, which draws it released and pauses the repeated
    // scrolling; coming back resumes both.
    m_repeatPart = part == m_pressedPart ? m_pressedPart : -1;
    if (part != g_lastMovePart) RedrawBar(m_bar, m_repeatPart);
    g_lastMovePart = part;
    // The moves of a held press are the bar's, as a drag's are: the window's
    // content takes none of them (no item lights up or goes dark under a
    // pointer that is on the bar).
    return true;
  }
  return false;
}

// Ends a press or a drag. The final thumb position goes out before SB_ENDSCROLL, and both need
// m_scrollMessage, so the fields are reset only afterwards.
LRESULT CSkinScrollBars::OnLButtonUp() {
  ::ReleaseCapture();
  if (m_pressedPart >= kPartArrow1 && m_pressedPart <= kPartPage2 && m_repeatTimer != 0) {
    ::KillTimer(m_window, m_repeatTimer);
  }
  if (m_kit.tracking) {
    ScrollKitSendScroll(m_window, m_scrollMessage, SB_THUMBPOSITION, m_lastTrackPos);
    m_kit.tracking = FALSE;
  }
  ScrollKitSendScroll(m_window, m_scrollMessage, SB_ENDSCROLL, 0);
  // Kept aside because the next line clears m_bar, and the redraw that drops the pressed look
  // still needs it.
  const int bar = m_bar;
  m_pressedPart = m_repeatPart = m_bar = -1;
  m_repeatTimer = 0;
  m_scrollMessage = 0;
  RedrawBar(bar, -1);
  return 0;
}

// Starts hover when the pointer comes onto another bar. Leaving is noticed by the timer, which
// polls the cursor against m_hoverRect, so no leave message is needed.
void CSkinScrollBars::OnNcMouseMove(LRESULT hit) {
  if (hit != HTHSCROLL && hit != HTVSCROLL) return;
  const int bar = hit == HTHSCROLL ? kBarHorz : kBarVert;
  if (bar == m_hoverBar) return;
  m_hoverPart = m_previousHoverPart = -1;
  ScrollKitGetBarRect(m_kit, bar, m_window, &m_hoverRect);
  m_hoverBar = bar;
  m_hoverTimer = ::SetTimer(m_window, kSbHoverTimer, kSbHoverMs, nullptr) ? kSbHoverTimer : 0;
  ScrollKitRedrawFrame(m_window, false);
}

BOOL CSkinScrollBars::OnTimer(UINT_PTR id) {
  const bool ours = id == kSbRepeatFirstTimer || id == kSbRepeatTimer || id == kSbHoverTimer;
  // KillTimer does not remove a WM_TIMER already queued, so a late one of the bars' own is
  // swallowed here; other ids go on to the window.
  if (m_repeatTimer == 0 && m_hoverTimer == 0) return ours;
  if (id == kSbHoverTimer) {
    if (m_kit.tracking) return TRUE;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    if (Inside(m_hoverRect, cursor)) {
      m_hoverPart = PartAt(m_hoverBar, cursor);
      // A redraw only when the part changes keeps the polling from repainting the bar on each
      // tick.
      if (m_hoverPart != m_previousHoverPart) RedrawBar(m_hoverBar, -1);
      m_previousHoverPart = m_hoverPart;
    } else {
      ::KillTimer(m_window, kSbHoverTimer);
      m_hoverTimer = 0;
      m_hoverBar = m_hoverPart = m_previousHoverPart = -1;
      ScrollKitRedrawFrame(m_window, false);
    }
    return TRUE;
  }
  if (id == kSbRepeatFirstTimer) {
    ::KillTimer(m_window, kSbRepeatFirstTimer);
    // The first timer is used once for the longer wait, then gives way to the steady repeat.
    m_repeatTimer = ::SetTimer(m_window, kSbRepeatTimer, kSbRepeatMs, nullptr) ? kSbRepeatTimer : 0;
    return TRUE;
  }
  if (id == kSbRepeatTimer) {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Scrolling can move the thumb under a resting pointer, so the part is looked up again on each
    // tick. A held page area thus stops scrolling once the thumb reaches the pointer.
    OnMouseMove(cursor);
    if (m_repeatPart != -1) ScrollKitSendScroll(m_window, m_scrollMessage, m_repeatPart, 0);
    return TRUE;
  }
  return FALSE;
}

// TRUE means the message is finished and result is its answer; FALSE leaves it to the window, even
// where some state was updated on the way.
BOOL CSkinScrollBars::ProcessScrollMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (!m_attached || window != m_window) return FALSE;
  switch (message) {
    case WM_NCCALCSIZE:
      result = OnNcCalcSize(wParam, lParam);
      return TRUE;
    case WM_NCPAINT:
      OnNcPaint(wParam);
      result = 0;
      return TRUE;
    // The point is in screen coordinates, like the kit's rectangles. The code returned here comes
    // back as wParam of the non-client mouse messages, which is how the cases below know the bar.
    case WM_NCHITTEST: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      for (int bar : {kBarHorz, kBarVert}) {
        RECT r{};
        if (BarState(bar).shown && ScrollKitGetBarRect(m_kit, bar, m_window, &r) && Inside(r, p)) {
          result = bar == kBarHorz ? HTHSCROLL : HTVSCROLL;
          return TRUE;
        }
      }
      return FALSE;
    }
    case WM_NCLBUTTONDOWN:
    // The second press of a quick pair arrives as a double click; handling it as a press lets fast
    // clicks on an arrow each scroll.
    case WM_NCLBUTTONDBLCLK:
      if (wParam != static_cast<WPARAM>(HTHSCROLL) && wParam != static_cast<WPARAM>(HTVSCROLL)) {
        m_pressedPart = -1;
        return FALSE;
      }
      result = OnNcLButtonDown(static_cast<LRESULT>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return TRUE;
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONUP:
      // Right and middle clicks on a bar end here and reach neither the window nor its default
      // processing.
      if (wParam == static_cast<WPARAM>(HTHSCROLL) || wParam == static_cast<WPARAM>(HTVSCROLL)) {
        result = 0;
        return TRUE;
      }
      return FALSE;
    case WM_NCMOUSEMOVE:
      // Input taken before the press set the capture comes in the non-client
      // form: while the thumb is held it is a move of the drag all the same.
      if (m_kit.tracking && OnMouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) {
        result = 0;
        return TRUE;
      }
      OnNcMouseMove(static_cast<LRESULT>(wParam));
      return FALSE;
    case WM_NCLBUTTONUP:
      // The same for the release: it ends the press or the drag.
      if (m_pressedPart == -1 && !m_kit.tracking) return FALSE;
      result = OnLButtonUp();
      return TRUE;
    case WM_MOUSEMOVE:
      if (OnMouseMove(MessagePoint())) {
        result = 0;
        return TRUE;
      }
      return FALSE;
    case WM_LBUTTONUP:
      // A release with no press or drag under way belongs to the window's content.
      if (m_pressedPart == -1 && !m_kit.tracking) return FALSE;
      result = OnLButtonUp();
      return TRUE;
    case WM_TIMER:
      if (OnTimer(static_cast<UINT_PTR>(wParam))) {
        result = 0;
        return TRUE;
      }
      return FALSE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      // Notifications from child controls come through here too; only those the kit sends for this
      // very window are cast to its draw structure.
      if (header == nullptr || header->code != kScrollKitNotify || header->hwndFrom != m_window) return FALSE;
      result = OnCustomDraw(*reinterpret_cast<ScrollKitCustomDraw*>(lParam));
      return TRUE;
    }
    case WM_STYLECHANGED:
      // Keeps the bar's side in step with the extended style; the next WM_NCCALCSIZE uses it to
      // cut the space from the left or the right.
      if (static_cast<int>(wParam) == GWL_EXSTYLE && !m_kit.ownStyleChange) {
        const auto* change = reinterpret_cast<const STYLESTRUCT*>(lParam);
        m_kit.leftScrollBar = (change->styleNew & WS_EX_LEFTSCROLLBAR) != 0;
      }
      return FALSE;
    // The last message a window gets. The pictures stay loaded until the next LoadSkin or the
    // destructor.
    case WM_NCDESTROY:
      ScrollKitDetach(m_window);
      m_attached = false;
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace ob_panels
