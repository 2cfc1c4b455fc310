// Scroll bars: the scroll information of windows with WS_HSCROLL/WS_VSCROLL and
// of "ScrollBar" controls, and the WM_HSCROLL/WM_VSCROLL requests a scroll bar
// makes when the user presses its keys or clicks its parts. A scroll bar never
// moves itself: its owner answers a request with SetScrollPos or SetScrollInfo.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/internal.h"
#include "platform/ui/user/metrics.h"

namespace {

struct CBar {
  int min = 0;
  int max = 100;
  UINT page = 0;
  int pos = 0;
  int track = 0;
  bool enabled = true;
  bool shown = true;
};

std::mutex g_lock;
std::map<std::pair<HWND, int>, CBar>& Bars() {
  static auto* m = new std::map<std::pair<HWND, int>, CBar>;
  return *m;
}

// The bar of a window (SB_HORZ, SB_VERT) or of a scroll bar control (SB_CTL).
CBar* Find(HWND hwnd, int bar) {
  if (!IsWindow(hwnd) || bar < SB_HORZ || bar > SB_CTL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(g_lock);
  auto [it, inserted] = Bars().try_emplace({hwnd, bar});
  CBar* result = &it->second;
  if (inserted && bar != SB_CTL) it->second.max = 0;  // a window's bars start empty
  // Bars of windows that are gone are dropped as they are found (handles are
  // never reused, so a stale entry can only be a leak).
  if (inserted)
    std::erase_if(Bars(), [](const auto& e) { return !IsWindow(e.first.first); });
  return result;
}

// The position stays where a whole page still fits.
void Clamp(CBar& b) {
  const int span = b.max - b.min + 1;
  b.page = std::min<UINT>(b.page, static_cast<UINT>(std::max(span, 0)));
  const int top = b.max - std::max(static_cast<int>(b.page) - 1, 0);
  b.pos = std::clamp(b.pos, b.min, std::max(b.min, top));
}

// A window's own bar (SB_HORZ, SB_VERT) drawn again where it is: WM_NCPAINT
// with the bar's rectangle of the screen, as the frame's other parts stay.
void RedrawWindowBar(HWND hwnd, int bar) {
  const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  if (!IsWindowVisible(hwnd) || !(style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL))) return;
  const RECT r = platform::ui::detail::WindowScrollBarRect(hwnd, bar);
  HRGN region = CreateRectRgnIndirect(&r);
  SendMessageW(hwnd, WM_NCPAINT, reinterpret_cast<WPARAM>(region), 0);
  DeleteObject(region);
}

int ApplyInfo(HWND hwnd, int bar, const SCROLLINFO* si, BOOL redraw) {
  CBar* b = Find(hwnd, bar);
  if (!b || !si || (si->cbSize != sizeof(SCROLLINFO) && si->cbSize != sizeof(SCROLLINFO) - sizeof(int))) return 0;
  if (si->fMask & SIF_RANGE) {
    b->min = si->nMin;
    b->max = si->nMax;
  }
  if (si->fMask & SIF_PAGE) b->page = si->nPage;
  if (si->fMask & SIF_POS) b->pos = si->nPos;
  Clamp(*b);
  const int pos = b->pos;
  if (bar == SB_CTL) {
    if (redraw) InvalidateRect(hwnd, nullptr, TRUE);
    return pos;
  }
  // A window's bar is there while its range has more than a page: a new range or
  // page shows or removes it (or, with SIF_DISABLENOSCROLL, disables it).
  if (si->fMask & (SIF_RANGE | SIF_PAGE)) {
    const bool needed = b->max > b->min && (b->page == 0 || static_cast<int>(b->page) <= b->max - b->min);
    const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    const bool shown = (style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL)) != 0;
    if (si->fMask & SIF_DISABLENOSCROLL) {
      b->enabled = needed;
      if (!shown) ShowScrollBar(hwnd, bar, TRUE);
    } else {
      b->enabled = true;
      if (needed != shown) {
        ShowScrollBar(hwnd, bar, needed);
        return pos;  // the frame change drew it
      }
    }
  }
  if (redraw) RedrawWindowBar(hwnd, bar);
  return pos;
}

}  // namespace

namespace platform::ui::detail {

// Dragging the thumb of a window's own bar, as Windows does it: a loop of the
// window's messages until the button comes up (or the capture goes), asking the
// window with SB_THUMBTRACK at each new position (GetScrollInfo's nTrackPos
// says it), then SB_THUMBPOSITION and SB_ENDSCROLL.
void TrackWindowScrollThumb(HWND hwnd, int bar, POINT screen) {
  const bool vertical = bar == SB_VERT;
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  if (!GetScrollInfo(hwnd, bar, &si)) return;
  const RECT r = WindowScrollBarRect(hwnd, bar);
  const CScrollParts parts = ScrollParts(r, vertical, &si, true);
  if (!parts.active || !PtInRect(&parts.thumb, screen)) return;
  const int grab = vertical ? screen.y - parts.thumb.top : screen.x - parts.thumb.left;
  const int free = vertical ? (parts.track.bottom - parts.track.top) - (parts.thumb.bottom - parts.thumb.top)
                            : (parts.track.right - parts.track.left) - (parts.thumb.right - parts.thumb.left);
  const int room = std::max(1, si.nMax - si.nMin + 1 - std::max(static_cast<int>(si.nPage), 1));
  const UINT request = vertical ? WM_VSCROLL : WM_HSCROLL;
  auto positionAt = [&](POINT p) {
    const int along = (vertical ? p.y - parts.track.top : p.x - parts.track.left) - grab;
    return si.nMin + (free > 0 ? MulDiv(std::clamp(along, 0, free), room, free) : 0);
  };
  auto setTrack = [&](int pos) {
    std::lock_guard lock(g_lock);
    auto it = Bars().find({hwnd, bar});
    if (it != Bars().end()) it->second.track = pos;
  };
  int last = si.nPos;
  setTrack(last);
  SetCapture(hwnd);
  for (;;) {
    MSG m;
    const BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    // The client area's forms under the capture; the non-client ones (screen
    // points) when they were queued before the capture was taken.
    const bool client = m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONUP;
    const bool frame = m.message == WM_NCMOUSEMOVE || m.message == WM_NCLBUTTONUP;
    if (m.hwnd == hwnd && (client || frame)) {
      POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      if (client) ClientToScreen(hwnd, &p);
      const bool up = m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP;
      const int pos = positionAt(p);
      if (pos != last || up) {
        last = pos;
        setTrack(pos);
        SendMessageW(hwnd, request, MAKEWPARAM(up ? SB_THUMBPOSITION : SB_THUMBTRACK, static_cast<WORD>(pos)), 0);
      }
      if (up) {
        SendMessageW(hwnd, request, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
        break;
      }
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
    if (!IsWindow(hwnd) || GetCapture() != hwnd) break;
  }
  if (IsWindow(hwnd) && GetCapture() == hwnd) ReleaseCapture();
}

}  // namespace platform::ui::detail

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* si, BOOL redraw) { return ApplyInfo(hwnd, bar, si, redraw); }

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* si) {
  CBar* b = Find(hwnd, bar);
  if (!b || !si) return FALSE;
  if (si->fMask & SIF_RANGE) {
    si->nMin = b->min;
    si->nMax = b->max;
  }
  if (si->fMask & SIF_PAGE) si->nPage = b->page;
  if (si->fMask & SIF_POS) si->nPos = b->pos;
  if (si->fMask & SIF_TRACKPOS) si->nTrackPos = b->track;
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  CBar* b = Find(hwnd, bar);
  if (!b) return 0;
  const int old = b->pos;
  b->pos = pos;
  Clamp(*b);
  if (redraw && bar == SB_CTL) InvalidateRect(hwnd, nullptr, TRUE);
  else if (redraw) RedrawWindowBar(hwnd, bar);
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  CBar* b = Find(hwnd, bar);
  return b ? b->pos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_RANGE, min, max, 0, 0, 0};
  ApplyInfo(hwnd, bar, &si, redraw);
  return IsWindow(hwnd);
}

BOOL GetScrollRange(HWND hwnd, int bar, LPINT min, LPINT max) {
  CBar* b = Find(hwnd, bar);
  if (!b || !min || !max) return FALSE;
  *min = b->min;
  *max = b->max;
  return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  if (bar == SB_CTL) return ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE), TRUE;
  // A window's bars are its WS_HSCROLL and WS_VSCROLL styles: the frame changes.
  const DWORD bits = bar == SB_HORZ ? WS_HSCROLL : bar == SB_VERT ? WS_VSCROLL : (WS_HSCROLL | WS_VSCROLL);
  const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  const DWORD next = show ? (style | bits) : (style & ~bits);
  if (next != style) {
    SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(next));
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  return IsWindow(hwnd);
}

BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows) {
  CBar* b = Find(hwnd, static_cast<int>(bar));
  if (!b) return FALSE;
  b->enabled = arrows != ESB_DISABLE_BOTH;
  return TRUE;
}

namespace {

// The scroll request a click at `along` pixels into a bar of `length` makes.
WORD PartAt(const CBar& b, int along, int length, int arrow) {
  if (along < arrow) return SB_LINEUP;
  if (along >= length - arrow) return SB_LINEDOWN;
  const int span = std::max(1, b.max - b.min + 1 - std::max(static_cast<int>(b.page) - 1, 0));
  const int track = std::max(1, length - 2 * arrow);
  const int thumb = arrow + static_cast<int>(static_cast<long long>(b.pos - b.min) * track / span);
  return along < thumb ? SB_PAGEUP : SB_PAGEDOWN;
}

void Request(HWND target, bool vertical, WORD code, HWND control) {
  const UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
  SendMessageW(target, msg, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(control));
  SendMessageW(target, msg, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(control));
}

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const bool vertical = (GetWindowLongW(hwnd, GWL_STYLE) & SBS_VERT) != 0;
  switch (msg) {
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case SBM_SETPOS: return SetScrollPos(hwnd, SB_CTL, static_cast<int>(wp), static_cast<BOOL>(lp));
    case SBM_GETPOS: return GetScrollPos(hwnd, SB_CTL);
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      const int old = GetScrollPos(hwnd, SB_CTL);
      SetScrollRange(hwnd, SB_CTL, static_cast<int>(wp), static_cast<int>(lp), msg == SBM_SETRANGEREDRAW);
      return old;
    }
    case SBM_GETRANGE: return GetScrollRange(hwnd, SB_CTL, reinterpret_cast<LPINT>(wp), reinterpret_cast<LPINT>(lp));
    case SBM_SETSCROLLINFO: return SetScrollInfo(hwnd, SB_CTL, reinterpret_cast<const SCROLLINFO*>(lp), static_cast<BOOL>(wp));
    case SBM_GETSCROLLINFO: return GetScrollInfo(hwnd, SB_CTL, reinterpret_cast<SCROLLINFO*>(lp));
    case WM_KEYDOWN: {
      WORD code;
      switch (wp) {
        case VK_UP:
        case VK_LEFT: code = SB_LINEUP; break;
        case VK_DOWN:
        case VK_RIGHT: code = SB_LINEDOWN; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: return 0;
      }
      Request(GetParent(hwnd), vertical, code, hwnd);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      RECT r;
      GetClientRect(hwnd, &r);
      CBar* b = Find(hwnd, SB_CTL);
      if (!b || !b->enabled) return 0;
      const int length = vertical ? r.bottom : r.right;
      const int arrow = std::min(vertical ? GetSystemMetrics(SM_CYVSCROLL) : GetSystemMetrics(SM_CXHSCROLL), length / 2);
      Request(GetParent(hwnd), vertical, PartAt(*b, vertical ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp), length, arrow), hwnd);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps{};
      HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
      RECT r;
      GetClientRect(hwnd, &r);
      // Drawn as a window's own bar is; the parent may give the track's brush,
      // as for every control.
      HWND parent = GetParent(hwnd);
      const LRESULT brush = parent ? SendMessageW(parent, WM_CTLCOLORSCROLLBAR, reinterpret_cast<WPARAM>(dc),
                                                  reinterpret_cast<LPARAM>(hwnd))
                                   : 0;
      SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
      const bool known = GetScrollInfo(hwnd, SB_CTL, &si);
      CBar* b = Find(hwnd, SB_CTL);
      platform::ui::detail::DrawScrollBar(dc, r, vertical, known ? &si : nullptr,
                                          b && b->enabled && IsWindowEnabled(hwnd), reinterpret_cast<HBRUSH>(brush));
      if (msg == WM_PAINT) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCDESTROY: {
      std::lock_guard lock(g_lock);
      Bars().erase({hwnd, SB_CTL});
      break;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void RegisterScrollBar() {
  static const bool done = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS;
    wc.lpfnWndProc = &ScrollBarProc;
    wc.lpszClassName = L"ScrollBar";
    RegisterClassExW(&wc);
    return true;
  }();
  (void)done;
}
