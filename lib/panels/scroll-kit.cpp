/*
 * Keeps the scroll information of bars a window draws itself, in a record the caller owns and a
 * window property points to. Reading or setting scroll information on a window without a record
 * goes to the system's own bars instead. New information is limited first and then decides whether
 * the bar should be visible; a change of visibility goes through the window style to a recomputed
 * frame. The geometry depends on the record's shown flags and border widths, which are only read
 * here, so they must be current before a rectangle is requested. Vertical bars are hit-tested by
 * swapping axes and reusing the horizontal code.
 */
#include "panels/scroll-kit.h"

#include <algorithm>

#include "platform/ui/user/metrics.h"

namespace ob_panels {
namespace {

constexpr const wchar_t* kStateProp = L"ObScrollKitState";

// Null stands for both "no record" and "not a single bar" (kBarBoth included); callers answer it
// by passing the call on to the system function.
ScrollKitBarState* BarOf(ScrollKitWindowState* s, int bar) {
  if (s == nullptr) return nullptr;
  return bar == kBarHorz ? &s->horz : bar == kBarVert ? &s->vert : nullptr;
}

// A code other than the three bar codes reaches neither bar, so the setters built on this then
// change nothing.
template <typename F>
void ForBars(ScrollKitWindowState* s, int bars, F f) {
  if (bars == kBarHorz || bars == kBarBoth) f(s->horz);
  if (bars == kBarVert || bars == kBarBoth) f(s->vert);
}

}  // namespace

ScrollKitWindowState* ScrollKitGetState(HWND window) {
  return static_cast<ScrollKitWindowState*>(::GetPropW(window, kStateProp));
}

void ScrollKitRedrawFrame(HWND window, bool frameChange) {
  // The window keeps its place and size; SWP_FRAMECHANGED alone makes the system send
  // WM_NCCALCSIZE, which is where room for a bar is gained or given up.
  if (frameChange) {
    ::SetWindowPos(window, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
  } else if (::IsWindowVisible(window)) {
    // A hidden window's frame shows nothing: it is painted when the window shows.
    ::SendMessageW(window, WM_NCPAINT, 1, 0);
  }
}

int ScrollKitAttach(HWND window, ScrollKitWindowState* state) {
  // A second attach is refused rather than replacing the first record, whose owner may still be
  // using it.
  if (state == nullptr || ScrollKitGetState(window) != nullptr) return 0;
  // Starts from the system's values so that the scroll position survives the switch. Size and mask
  // must be filled in before the call, which reads them.
  for (int bar : {SB_HORZ, SB_VERT}) {
    SCROLLINFO& info = bar == SB_HORZ ? state->horz.info : state->vert.info;
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ::GetScrollInfo(window, bar, &info);
  }
  const LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
  state->leftScrollBar = (exStyle & WS_EX_LEFTSCROLLBAR) != 0;
  ::SetPropW(window, kStateProp, state);
  const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
  // A plain assignment: any other flag the record carried is dropped when the style bit is set.
  if (style & WS_HSCROLL) state->horz.flags = kBarVisible;
  if (style & WS_VSCROLL) state->vert.flags = kBarVisible;
  // The type, not the bar code, later selects the system metrics and whether hit tests rotate.
  state->horz.type = 0;
  state->vert.type = 1;
  for (ScrollKitBarState* b : {&state->horz, &state->vert}) {
    b->style = 0;
    b->arrowLength = -1;
    b->thickness = -1;
    b->minThumb = 6;
  }
  state->ownStyleChange = FALSE;
  // Comes last because SetWindowPos sends its messages before returning, and their handlers can
  // already find the record and need it complete.
  ScrollKitRedrawFrame(window, true);
  return 1;
}

// The property goes first, so handlers run by the frame change no longer find the record. The
// stored values are not written back: the system's bars continue with their own. The record itself
// stays with its owner, who must keep it alive until this call.
HRESULT ScrollKitDetach(HWND window) {
  if (ScrollKitGetState(window) == nullptr) return E_FAIL;
  ::RemovePropW(window, kStateProp);
  ScrollKitRedrawFrame(window, true);
  return S_OK;
}

int ScrollKitSetStyle(HWND window, int bars, std::uint32_t style) {
  ScrollKitWindowState* s = ScrollKitGetState(window);
  if (s == nullptr) return 0;
  ForBars(s, bars, [style](ScrollKitBarState& b) { b.style = style; });
  ScrollKitRedrawFrame(window, false);
  return 1;
}

bool ScrollKitIsInfoActive(const SCROLLINFO& info) {
  // A page that covers the whole range leaves nothing to scroll: with 0..99, page 10 is active,
  // while page 100 is not, since 100 > 99.
  return info.nPage <= static_cast<UINT>(info.nMax) && info.nMin < info.nMax && info.nMax != 0;
}

bool ScrollKitIsBarActive(const ScrollKitBarState& bar) {
  // Both arrows disabled outweighs kBarThumbAlways; a single disabled arrow does not make the bar
  // inactive.
  if ((bar.flags & (kBarArrow1Disabled | kBarArrow2Disabled)) == (kBarArrow1Disabled | kBarArrow2Disabled))
    return false;
  return (bar.flags & kBarThumbAlways) != 0 || ScrollKitIsInfoActive(bar.info);
}

BOOL ScrollKitShowScrollBar(HWND window, int bar, BOOL show) {
  ScrollKitWindowState* s = ScrollKitGetState(window);
  ScrollKitBarState* b = BarOf(s, bar);
  if (b == nullptr) return ::ShowScrollBar(window, bar, show);
  LONG_PTR style = ::GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR bit = bar == kBarHorz ? WS_HSCROLL : WS_VSCROLL;
  if (show == 1) {
    b->flags |= kBarVisible;
  } else {
    b->flags &= ~kBarVisible;
  }
  // The style bit follows the flag so that code looking at the window style sees the same
  // visibility. The bar's shown member is left alone, and the rectangles go by that member.
  style = show ? (style | bit) : (style & ~bit);
  ::SetWindowLongPtrW(window, GWL_STYLE, style);
  ScrollKitRedrawFrame(window, true);
  return 1;
}

// Range, page and position are applied in that order because each is limited by the one before.
// Returns the position after limiting, which may differ from the one passed in.
int ScrollKitSetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (info == nullptr) return 0;
  ScrollKitWindowState* s = ScrollKitGetState(window);
  ScrollKitBarState* b = BarOf(s, bar);
  if (b == nullptr) return ::SetScrollInfo(window, bar, info, redraw);
  SCROLLINFO& stored = b->info;
  if (info->fMask & SIF_RANGE) {
    stored.nMin = info->nMin;
    stored.nMax = info->nMax;
  }
  if (info->fMask & SIF_PAGE) {
    // Uses the stored range, so a call that sets only the page is limited as well. For 0..99 the
    // range is 100 and a page of 500 becomes 100.
    const UINT range = static_cast<UINT>(stored.nMax - stored.nMin + 1);
    stored.nPage = std::min(info->nPage, range);
  }
  if (info->fMask & SIF_POS) {
    // The last position is the one that still shows a full page: 99 - (10 - 1) = 90. A page of 0
    // counts as 1, which lets the position reach the maximum itself.
    const int page = stored.nPage == 0 ? 1 : static_cast<int>(stored.nPage);
    int pos = std::max(info->nPos, stored.nMin);
    pos = std::min(pos, stored.nMax - (page - 1));
    stored.nPos = pos;
  }
  // Judged on the stored values, since the caller may have passed only some fields.
  // SIF_DISABLENOSCROLL counts for this call only and is not remembered.
  const bool wanted =
      (info->fMask & SIF_DISABLENOSCROLL) != 0 || (b->flags & kBarThumbAlways) != 0 || ScrollKitIsInfoActive(stored);
  bool frameChange = false;
  // Acting only on a difference spares the window a frame recomputation on each scroll step.
  if (wanted && !b->shown) {
    ScrollKitShowScrollBar(window, bar, 1);
    frameChange = true;
  } else if (!wanted && b->shown) {
    ScrollKitShowScrollBar(window, bar, 0);
    frameChange = true;
  }
  // While tracking, the repaint is skipped here, but a change of visibility has already recomputed
  // the frame in ScrollKitShowScrollBar.
  if (redraw && !s->tracking) ScrollKitRedrawFrame(window, frameChange);
  return stored.nPos;
}

BOOL ScrollKitGetScrollInfo(HWND window, int bar, SCROLLINFO* info) {
  if (info == nullptr) return 0;
  ScrollKitBarState* b = BarOf(ScrollKitGetState(window), bar);
  if (b == nullptr) return ::GetScrollInfo(window, bar, info);
  // Stays 0 when the mask asks for none of the four fields; fields not asked for keep the caller's
  // values.
  BOOL copied = 0;
  if (info->fMask & SIF_PAGE) {
    info->nPage = b->info.nPage;
    copied = 1;
  }
  if (info->fMask & SIF_POS) {
    info->nPos = b->info.nPos;
    copied = 1;
  }
  if (info->fMask & SIF_TRACKPOS) {
    info->nTrackPos = b->info.nTrackPos;
    copied = 1;
  }
  if (info->fMask & SIF_RANGE) {
    info->nMin = b->info.nMin;
    info->nMax = b->info.nMax;
    copied = 1;
  }
  return copied;
}

// Returns the position before the change, unlike ScrollKitSetScrollInfo, and does not reconsider
// whether the bar is visible.
int ScrollKitSetScrollPos(HWND window, int bar, int position, BOOL redraw) {
  ScrollKitWindowState* s = ScrollKitGetState(window);
  ScrollKitBarState* b = BarOf(s, bar);
  if (b == nullptr) return ::SetScrollPos(window, bar, position, redraw);
  const int previous = b->info.nPos;
  const int page = b->info.nPage == 0 ? 1 : static_cast<int>(b->info.nPage);
  b->info.nPos = std::min(std::max(position, b->info.nMin), b->info.nMax - (page - 1));
  if (redraw && !s->tracking) ScrollKitRedrawFrame(window, false);
  return previous;
}

BOOL ScrollKitEnableArrows(HWND window, int bars, UINT arrows) {
  ScrollKitWindowState* s = ScrollKitGetState(window);
  if (s == nullptr) return ::EnableScrollBar(window, static_cast<UINT>(bars), arrows);
  // Replaces just the two arrow bits, so the visible and thumb-always flags survive. Nothing is
  // repainted here.
  ForBars(s, bars, [arrows](ScrollKitBarState& b) { b.flags = (b.flags & ~3u) | (arrows & 3u); });
  return 1;
}

// Changes no visibility by itself; the flag is weighed at the next ScrollKitSetScrollInfo.
int ScrollKitSetThumbAlways(HWND window, int bars, BOOL on) {
  ScrollKitWindowState* s = ScrollKitGetState(window);
  if (s == nullptr) return 0;
  ForBars(s, bars, [on](ScrollKitBarState& b) {
    b.flags = on ? (b.flags | kBarThumbAlways) : (b.flags & ~kBarThumbAlways);
  });
  ScrollKitRedrawFrame(window, false);
  return 1;
}

int ScrollKitGetScrollMetric(const ScrollKitBarState& bar, BOOL across) {
  if (bar.type > 1) return 0;
  const int stored = across ? bar.thickness : bar.arrowLength;
  // Zero or more is a length in pixels. A negative value is multiplied out on each call, so it
  // follows the current system metric: -2 with a metric of 17 gives 34.
  if (stored >= 0) return stored;
  int metric = 0;
  if (bar.type == 0) {
    metric = ::GetSystemMetrics(across ? SM_CYHSCROLL : SM_CXHSCROLL);
  } else {
    metric = ::GetSystemMetrics(across ? SM_CXVSCROLL : SM_CYVSCROLL);
  }
  return -stored * metric;
}

// Screen coordinates. For a window spanning 100..300 by 50..200, borders 1, 2, 3, 4 (left, right,
// top, bottom) and bars 16 thick, the result is 101..282 by 180..196; a left scroll bar makes it
// 117..298 across.
BOOL ScrollKitGetHorzBarRect(const ScrollKitWindowState& s, HWND window, RECT* rect) {
  RECT w{};
  ::GetWindowRect(window, &w);
  const int h = s.horz.shown ? ScrollKitGetScrollMetric(s.horz, TRUE) : 0;
  const int v = s.vert.shown ? ScrollKitGetScrollMetric(s.vert, TRUE) : 0;
  rect->bottom = w.bottom - s.borderBottom;
  rect->top = rect->bottom - h;
  if (s.leftScrollBar) {
    rect->left = w.left + s.borderLeft + v;
    rect->right = w.right - s.borderRight;
  } else {
    rect->left = w.left + s.borderLeft;
    rect->right = w.right - s.borderRight - v;
  }
  return 1;
}

// Stops above the horizontal bar, so the square where two shown bars would meet belongs to
// neither.
BOOL ScrollKitGetVertBarRect(const ScrollKitWindowState& s, HWND window, RECT* rect) {
  RECT w{};
  ::GetWindowRect(window, &w);
  const int h = s.horz.shown ? ScrollKitGetScrollMetric(s.horz, TRUE) : 0;
  const int v = s.vert.shown ? ScrollKitGetScrollMetric(s.vert, TRUE) : 0;
  rect->top = w.top + s.borderTop;
  rect->bottom = w.bottom - s.borderBottom - h;
  if (s.leftScrollBar) {
    rect->left = w.left + s.borderLeft;
    rect->right = rect->left + v;
  } else {
    rect->right = w.right - s.borderRight;
    rect->left = rect->right - v;
  }
  return 1;
}

BOOL ScrollKitGetBarRect(const ScrollKitWindowState& s, int bar, HWND window, RECT* rect) {
  if (bar == kBarHorz) return ScrollKitGetHorzBarRect(s, window, rect);
  if (bar == kBarVert) return ScrollKitGetVertBarRect(s, window, rect);
  return 0;
}

void ScrollKitGetRealBarRect(const ScrollKitBarState&, RECT*) {}
void ScrollKitUpdateButtons(ScrollKitWindowState&, int, HWND) {}

// Works along the x axis, so a vertical bar's rectangle must be rotated first. A 200 long bar with
// arrows of 16 has a track of 168; page 10 of 0..99 gives a thumb of 17, and position 45 moves it
// by 45 * 151 / 90, rounded to 76, to start at 92.
BOOL ScrollKitCalcThumb(const ScrollKitBarState& bar, const RECT& rect, int* size, int* start) {
  const int a = ScrollKitGetScrollMetric(bar, FALSE);
  const int len = rect.right - rect.left;
  const int t = len - 2 * a;
  const int n = bar.info.nMax - bar.info.nMin + 1;
  int s = 0;
  if (bar.info.nPage == 0) {
    s = a;
  } else if (n > 0) {
    s = std::max(::MulDiv(static_cast<int>(bar.info.nPage), t, n), bar.minThumb);
  }
  int offset = 0;
  if (n > 0) {
    offset = ::MulDiv(bar.info.nPos - bar.info.nMin, t - s, n - std::max(static_cast<int>(bar.info.nPage), 1));
    // When the page equals the range the divisor is 0 and MulDiv returns -1; this turns it into 0.
    offset = std::max(offset, 0);
    offset = std::min(offset, t - s);
  }
  if (size) *size = s;
  if (start) *start = rect.left + a + offset;
  return 1;
}

int ScrollKitHitTestHorz(const ScrollKitBarState& bar, HWND, const RECT& rect, int x, int y) {
  if (y < rect.top || y >= rect.bottom) return kPartNone;
  const int a = ScrollKitGetScrollMetric(bar, FALSE);
  const int len = rect.right - rect.left;
  const int t = len - 2 * a;
  int s = 0;
  int p = 0;
  ScrollKitCalcThumb(bar, rect, &s, &p);
  // On a bar too short for both arrows each takes half, rounded down: length 31 gives 15 each.
  const int a2 = len <= 2 * a ? len / 2 : a;
  if (x >= rect.left && x < rect.left + a2) return kPartArrow1;
  if (x >= rect.right - a2 && x < rect.right) return kPartArrow2;
  // Also ends the search when the arrows leave no track at all, before the page areas are
  // compared.
  if (s >= t) return kPartNone;
  if (x >= p && x < p + s) return kPartThumb;
  if (x >= rect.left + a2 && x < p) return kPartPage1;
  if (x >= p + s && x < rect.right - a2) return kPartPage2;
  return kPartNone;
}

void ScrollKitRotateRect(RECT& r) {
  std::swap(r.left, r.top);
  std::swap(r.right, r.bottom);
}

void ScrollKitRotateIfVert(const ScrollKitBarState& bar, RECT& rect) {
  if (bar.type == 1) ScrollKitRotateRect(rect);
}

// Swaps the axes of the rectangle and the point alike. The caller's rectangle is altered during
// the test and restored by the second rotation, which undoes the first.
int ScrollKitHitTestVert(const ScrollKitBarState& bar, HWND window, RECT& rect, int x, int y) {
  ScrollKitRotateRect(rect);
  const int part = ScrollKitHitTestHorz(bar, window, rect, y, x);
  ScrollKitRotateRect(rect);
  return part;
}

int ScrollKitHitTest(const ScrollKitBarState& bar, HWND window, RECT& rect, int x, int y) {
  if (bar.type == 0) return ScrollKitHitTestHorz(bar, window, rect, x, y);
  if (bar.type == 1) return ScrollKitHitTestVert(bar, window, rect, x, y);
  return kPartNone;
}

LRESULT ScrollKitSendScroll(HWND window, UINT message, int code, int position) {
  // Both values are cut to 16 bits, so position 70000 arrives as 4464; the full one has to be read
  // through ScrollKitGetScrollInfo.
  return ::SendMessageW(window, message, MAKEWPARAM(static_cast<WORD>(code), static_cast<WORD>(position)), 0);
}

void ScrollKitNotifyPart(HWND window, HDC dc, int bar, const RECT& rect, int part, bool pressed, bool hot,
                         bool inactive) {
  ScrollKitCustomDraw cd{};
  const int id = static_cast<int>(::GetWindowLongPtrW(window, GWL_ID));
  cd.header = NMHDR{window, static_cast<UINT_PTR>(id), kScrollKitNotify};
  cd.stage = CDDS_ITEMPREPAINT;
  cd.dc = dc;
  cd.rect = rect;
  cd.part = part;
  // The first state that holds wins: a part both pressed and hot is reported as pressed.
  cd.state = pressed ? kScrollStatePressed : hot ? kScrollStateHot : inactive ? kScrollStateInactive : kScrollStateNormal;
  cd.bar = bar;
  ::SendMessageW(window, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&cd));
}

// Rectangle, part and state stay zero, and part 0 equals kPartArrow1, so a handler must look at
// the stage before the part. The window's answer is returned to the caller.
LRESULT ScrollKitNotifyStage(HWND window, HDC dc, int bar, DWORD stage) {
  ScrollKitCustomDraw cd{};
  const int id = static_cast<int>(::GetWindowLongPtrW(window, GWL_ID));
  cd.header = NMHDR{window, static_cast<UINT_PTR>(id), kScrollKitNotify};
  cd.stage = stage;
  cd.dc = dc;
  cd.bar = bar;
  return ::SendMessageW(window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&cd));
}

}  // namespace ob_panels
