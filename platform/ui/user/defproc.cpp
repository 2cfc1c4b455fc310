// The default window procedure: what a window does with a message its own
// procedure passes on.
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ui/gdi/internal.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/display.h"
#include "platform/ui/user/internal.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/user/metrics.h"

using namespace platform::ui::detail;

namespace {

inline constexpr WPARAM SC_CLOSE_COMMAND = 0xF060;
// Scroll bar names of the dialog side's header, which this file does not include.
inline constexpr int SB_HORZ_BAR = 0;
inline constexpr int SB_VERT_BAR = 1;
inline constexpr WORD kEndScroll = 8;  // SB_ENDSCROLL

// The client rectangle inside a window rectangle: the frame, then the scroll bars.
void ClientFromWindow(HWND hwnd, RECT* r) {
  DWORD style;
  DWORD exStyle;
  bool menu;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) return;
    style = w->style;
    exStyle = w->exStyle;
    menu = w->menu && !(style & WS_CHILD);
  }
  const RECT in = FrameInsets(style, exStyle, menu);
  r->left += in.left;
  r->top += in.top;
  r->right -= in.right;
  r->bottom -= in.bottom;
  if (style & WS_VSCROLL) {
    if (exStyle & WS_EX_LEFTSCROLLBAR)
      r->left += GetSystemMetrics(SM_CXVSCROLL);
    else
      r->right -= GetSystemMetrics(SM_CXVSCROLL);
  }
  if (style & WS_HSCROLL) r->bottom -= GetSystemMetrics(SM_CYHSCROLL);
  r->right = std::max(r->right, r->left);
  r->bottom = std::max(r->bottom, r->top);
}

// WM_NCPAINT's region (screen coordinates) in the window's coordinates; false
// when it is no region.
bool NcPaintRegion(HWND hwnd, HRGN region, CRegion* out) {
  auto o = platform::ui::gdi::FindObject(region);
  if (!o || o->type != OBJ_REGION) return false;
  {
    auto& t = platform::ui::gdi::Table();
    std::lock_guard lock(t.lock);
    *out = std::get<platform::ui::gdi::CRgn>(o->value).region;
  }
  RECT wr;
  if (!GetWindowRect(hwnd, &wr)) return false;
  out->Offset(-wr.left, -wr.top);
  return true;
}

// The pointer's screen point in a move or a release of the left button that a
// press's loop waits for: in the client area's form (the capture's) or, when
// the release was queued before the capture was taken, the non-client form.
bool PointerOf(HWND hwnd, const MSG& m, POINT* at) {
  switch (m.message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      *at = POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      ClientToScreen(hwnd, at);
      return true;
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONUP:
      *at = POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      return true;
    default: return false;
  }
}

// The caption's close box, in window coordinates, where the frame's drawing puts it.
RECT CloseBox(HWND hwnd) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
  RECT wr;
  GetWindowRect(hwnd, &wr);
  // The frame and the caption above the client area (no menu bar, no edges).
  const RECT in = FrameInsets(style, exStyle & ~static_cast<DWORD>(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false);
  const int height = GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
  const int top = in.top - height, right = wr.right - wr.left - in.right;
  return RECT{right - (height - 2), top + 2, right - 2, top + height - 1 - 2};
}

// A press on the close box: Close when the button comes up over it (at once
// when no button is held), nothing while the window menu disables Close.
void PressCloseBox(HWND hwnd) {
  if (!platform::ui::detail::SystemCloseEnabled(hwnd)) return;
  if (GetKeyState(VK_LBUTTON) < 0) {
    RECT box = CloseBox(hwnd), wr;
    GetWindowRect(hwnd, &wr);
    OffsetRect(&box, wr.left, wr.top);
    SetCapture(hwnd);
    bool over = true;
    for (;;) {
      MSG m;
      const BOOL got = GetMessageW(&m, nullptr, 0, 0);
      if (got <= 0) {
        if (got == 0) PostQuitMessage(static_cast<int>(m.wParam));
        return;
      }
      POINT at;
      if (m.hwnd == hwnd && PointerOf(hwnd, m, &at)) {
        over = PtInRect(&box, at) != FALSE;
        if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) break;
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
      if (!IsWindow(hwnd) || GetCapture() != hwnd) return;
    }
    if (GetCapture() == hwnd) ReleaseCapture();
    if (!over) return;
  }
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE_COMMAND, 0);
}

LRESULT HitTest(HWND hwnd, POINT screen) {
  RECT wr;
  if (!GetWindowRect(hwnd, &wr) || !PtInRect(&wr, screen)) return HTNOWHERE;
  RECT cr;
  GetClientRect(hwnd, &cr);
  POINT o{0, 0};
  ClientToScreen(hwnd, &o);
  OffsetRect(&cr, o.x, o.y);
  if (PtInRect(&cr, screen)) return HTCLIENT;
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  if ((style & WS_VSCROLL) && screen.y >= cr.top && screen.y < cr.bottom) {
    const int sb = GetSystemMetrics(SM_CXVSCROLL);
    if (screen.x >= cr.right && screen.x < cr.right + sb) return HTVSCROLL;
  }
  if ((style & WS_HSCROLL) && screen.x >= cr.left && screen.x < cr.right) {
    const int sb = GetSystemMetrics(SM_CYHSCROLL);
    if (screen.y >= cr.bottom && screen.y < cr.bottom + sb) return HTHSCROLL;
  }
  if (GetMenu(hwnd)) {
    RECT bar = platform::ui::detail::MenuBarRect(hwnd);
    OffsetRect(&bar, wr.left, wr.top);
    if (PtInRect(&bar, screen)) return HTMENU;
  }
  if ((style & (WS_CAPTION | WS_SYSMENU)) == (WS_CAPTION | WS_SYSMENU)) {
    RECT box = CloseBox(hwnd);
    OffsetRect(&box, wr.left, wr.top);
    if (PtInRect(&box, screen)) return HTCLOSE;
  }
  if ((style & WS_CAPTION) == WS_CAPTION && screen.y < cr.top) {
    const RECT in = FrameInsets(style, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)), false);
    if (screen.y >= wr.top + in.bottom) return HTCAPTION;
  }
  return HTBORDER;
}

// A press on an arrow or the track of a window's own bar, held: after a first
// delay the request repeats at a steady rate while the pointer stays on the part
// pressed (for the track, on its side of the thumb, so paging stops under the
// pointer), until the button comes up or the capture goes. The timer runs on the
// layer's clock; its messages never reach the window.
inline constexpr UINT_PTR kRepeatTimer = 0xFFF0;
inline constexpr UINT kFirstRepeatMs = 400;
inline constexpr UINT kRepeatMs = 100;

void RepeatWhileHeld(HWND hwnd, int bar, int code, POINT at) {
  const UINT request = bar == SB_VERT_BAR ? WM_VSCROLL : WM_HSCROLL;
  SetCapture(hwnd);
  SetTimer(hwnd, kRepeatTimer, kFirstRepeatMs, nullptr);
  bool first = true;
  for (;;) {
    MSG m;
    const BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (m.hwnd == hwnd && m.message == WM_TIMER && m.wParam == kRepeatTimer) {
      if (first) {
        SetTimer(hwnd, kRepeatTimer, kRepeatMs, nullptr);
        first = false;
      }
      if (platform::ui::detail::WindowScrollBarHit(hwnd, bar, at) == code)
        SendMessageW(hwnd, request, MAKEWPARAM(static_cast<WORD>(code), 0), 0);
      if (!IsWindow(hwnd)) return;
      continue;
    }
    if (m.hwnd == hwnd && PointerOf(hwnd, m, &at)) {
      if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) break;
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
    if (!IsWindow(hwnd) || GetCapture() != hwnd) break;
  }
  if (!IsWindow(hwnd)) return;
  KillTimer(hwnd, kRepeatTimer);
  if (GetCapture() == hwnd) ReleaseCapture();
}

// Where a window's drawing starts in WM_PRINT's context, in screen coordinates:
// its top-left corner with PRF_NONCLIENT, else its client area's.
POINT PrintOrigin(HWND hwnd, LPARAM flags) {
  if (flags & PRF_NONCLIENT) {
    RECT r;
    GetWindowRect(hwnd, &r);
    return POINT{r.left, r.top};
  }
  POINT o{0, 0};
  ClientToScreen(hwnd, &o);
  return o;
}

// Another window printed into the same context, its origin moved to its place
// (`from`: where the context's origin is on the screen) and clipped to it.
void PrintAt(HWND other, HDC dc, LPARAM flags, POINT from) {
  const POINT at = PrintOrigin(other, flags);
  RECT r;
  GetWindowRect(other, &r);
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, r.left - from.x, r.top - from.y, r.right - from.x, r.bottom - from.y);
  OffsetViewportOrgEx(dc, at.x - from.x, at.y - from.y, nullptr);
  SendMessageW(other, WM_PRINT, reinterpret_cast<WPARAM>(dc), flags);
  RestoreDC(dc, saved);
}

// The default WM_PRINT: the frame, the background and the client area, then
// the children and the owned pop-ups, each at its place, bottom of the z-order
// first so what is on top is drawn last.
void Print(HWND hwnd, HDC dc, LPARAM flags) {
  if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd)) return;
  const POINT origin = PrintOrigin(hwnd, flags);
  if (flags & PRF_NONCLIENT) platform::ui::detail::DrawNonClient(hwnd, dc);
  if (flags & (PRF_ERASEBKGND | PRF_CLIENT)) {
    // The client area's drawing starts at its own corner, clipped to it.
    POINT client{0, 0};
    ClientToScreen(hwnd, &client);
    RECT cr;
    GetClientRect(hwnd, &cr);
    const int saved = SaveDC(dc);
    const int dx = client.x - origin.x, dy = client.y - origin.y;
    IntersectClipRect(dc, dx, dy, dx + cr.right, dy + cr.bottom);
    OffsetViewportOrgEx(dc, dx, dy, nullptr);
    if (flags & PRF_ERASEBKGND) SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    if (flags & PRF_CLIENT) SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), flags);
    RestoreDC(dc, saved);
  }
  if (flags & PRF_CHILDREN) {
    POINT client{0, 0};
    ClientToScreen(hwnd, &client);
    RECT cr;
    GetClientRect(hwnd, &cr);
    const int saved = SaveDC(dc);
    // Children show only inside the client area.
    IntersectClipRect(dc, client.x - origin.x, client.y - origin.y, client.x - origin.x + cr.right,
                      client.y - origin.y + cr.bottom);
    // A child shown in its parent prints even when the parent itself is hidden
    // (a window printed off the screen).
    for (HWND c = GetWindow(GetWindow(hwnd, GW_CHILD), GW_HWNDLAST); c; c = GetWindow(c, GW_HWNDPREV))
      if (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) PrintAt(c, dc, flags, origin);
    RestoreDC(dc, saved);
  }
  if (flags & PRF_OWNED) {
    std::vector<HWND> owned;
    for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); t; t = GetWindow(t, GW_HWNDNEXT))
      if (t != hwnd && GetWindow(t, GW_OWNER) == hwnd && IsWindowVisible(t)) owned.push_back(t);
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) PrintAt(*it, dc, flags, origin);
  }
}

}  // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
        CState& s = State();
        std::lock_guard lock(s.lock);
        if (CWindow* w = Find(s, hwnd)) w->text = cs->lpszName;
      }
      return TRUE;
    }
    case WM_NCCALCSIZE:
      if (lParam) ClientFromWindow(hwnd, reinterpret_cast<RECT*>(lParam));
      return 0;
    case WM_NCPAINT: {
      // wParam 1: the whole frame; else a region of the screen to draw in.
      CRegion part;
      const bool clipped = wParam != 1 && NcPaintRegion(hwnd, reinterpret_cast<HRGN>(wParam), &part);
      platform::ui::detail::PaintNonClient(hwnd, -1, clipped ? &part : nullptr);
      return 0;
    }
    case WM_NCHITTEST:
      return HitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {
      // A press on the window's own scroll bar asks the window to scroll, as a
      // scroll bar control asks its owner: the request, then SB_ENDSCROLL.
      const auto hit = static_cast<LRESULT>(wParam);
      if (hit == HTCLOSE) {
        PressCloseBox(hwnd);
        return 0;
      }
      if (hit == HTMENU) {
        // A press on the menu bar opens the item's menu under it.
        const int item = platform::ui::detail::MenuBarItemAt(
            hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (item >= 0) platform::ui::detail::OpenMenuBar(hwnd, item, true);
        return 0;
      }
      if (hit != HTVSCROLL && hit != HTHSCROLL) return 0;
      const int bar = hit == HTVSCROLL ? SB_VERT_BAR : SB_HORZ_BAR;
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const int code = platform::ui::detail::WindowScrollBarHit(hwnd, bar, at);
      if (code < 0) {
        platform::ui::detail::TrackWindowScrollThumb(hwnd, bar, at);
        return 0;
      }
      const UINT request = bar == SB_VERT_BAR ? WM_VSCROLL : WM_HSCROLL;
      SendMessageW(hwnd, request, MAKEWPARAM(static_cast<WORD>(code), 0), 0);
      // Held, the press repeats until the button comes up.
      if (GetKeyState(VK_LBUTTON) < 0) RepeatWhileHeld(hwnd, bar, code, at);
      SendMessageW(hwnd, request, MAKEWPARAM(kEndScroll, 0), 0);
      return 0;
    }
    case WM_SETICON: {
      // The window's own big or small icon; the one it had comes back.
      CState& s = State();
      std::lock_guard lock(s.lock);
      CWindow* w = Find(s, hwnd);
      if (!w || (wParam != ICON_SMALL && wParam != ICON_BIG)) return 0;
      HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
      return reinterpret_cast<LRESULT>(std::exchange(slot, reinterpret_cast<HICON>(lParam)));
    }
    case WM_GETICON: {
      CState& s = State();
      std::lock_guard lock(s.lock);
      CWindow* w = Find(s, hwnd);
      if (!w) return 0;
      switch (wParam) {
        case ICON_BIG: return reinterpret_cast<LRESULT>(w->iconBig);
        case ICON_SMALL: return reinterpret_cast<LRESULT>(w->iconSmall);
        case ICON_SMALL2: {
          // The small icon to show: the window's, else its class's, else a big one.
          HICON shown = w->iconSmall ? w->iconSmall : w->cls->iconSmall;
          if (!shown) shown = w->iconBig ? w->iconBig : w->cls->icon;
          return reinterpret_cast<LRESULT>(shown);
        }
        default: return 0;
      }
    }
    case WM_NCACTIVATE:
      // The caption shows the state at once (lParam -1: the caller draws it).
      if (lParam != -1 && IsWindowVisible(hwnd) &&
          (static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & WS_CAPTION) == WS_CAPTION)
        platform::ui::detail::PaintNonClient(hwnd, wParam ? 1 : 0);
      return TRUE;
    case WM_MOUSEACTIVATE:
      return 1;  // MA_ACTIVATE
    case WM_SETTEXT: {
      {
        CState& s = State();
        std::lock_guard lock(s.lock);
        CWindow* w = Find(s, hwnd);
        if (!w) return FALSE;
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        w->text = text ? text : L"";
        // A caption bar shows the text: it is drawn again with the next paint.
        if ((w->style & WS_CAPTION) == WS_CAPTION && Visible(s, w)) w->frameDirty = true;
      }
      // The title shown by the display follows, however the text was set.
      if (auto* display = Display()) display->WindowChanged(hwnd);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<LPWSTR>(lParam);
      if (!buffer || wParam == 0) return 0;
      CState& s = State();
      std::lock_guard lock(s.lock);
      CWindow* w = Find(s, hwnd);
      if (!w) return 0;
      const std::size_t n = std::min(w->text.size(), static_cast<std::size_t>(wParam) - 1);
      std::copy_n(w->text.begin(), n, buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      CState& s = State();
      std::lock_guard lock(s.lock);
      CWindow* w = Find(s, hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // Close is refused while the window menu has it disabled, greyed or not.
      if ((wParam & 0xFFF0) == SC_CLOSE_COMMAND && platform::ui::detail::SystemCloseEnabled(hwnd))
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
      if ((wParam & 0xFFF0) == SC_KEYMENU) platform::ui::detail::MenuBarKey(GetAncestor(hwnd, GA_ROOT), static_cast<wchar_t>(lParam));
      return 0;
    case WM_SYSCHAR:
      // Alt with a letter opens the menu of the bar it names.
      if (GetMenu(GetAncestor(hwnd, GA_ROOT))) SendMessageW(hwnd, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 asks the top-level window to close.
      if (wParam == VK_F4 && (lParam & (1 << 29))) {
        PostMessageW(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE_COMMAND, 0);
        return 0;
      }
      if (wParam == VK_F10 && GetMenu(GetAncestor(hwnd, GA_ROOT))) {
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      {
        CState& s = State();
        std::lock_guard lock(s.lock);
        CWindow* w = Find(s, hwnd);
        if (w) brush = w->cls->background;
      }
      if (!brush) return 0;
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    case WM_WINDOWPOSCHANGING: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
      if (!wp || (wp->flags & SWP_NOSIZE)) return 0;
      const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
      if (!((style & WS_THICKFRAME) || !(style & (WS_POPUP | WS_CHILD)))) return 0;
      MINMAXINFO mmi{};
      const SIZE d = platform::ui::DesktopSize();
      mmi.ptMaxSize = POINT{d.cx, d.cy};
      mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMIN), GetSystemMetrics(SM_CYMIN)};
      mmi.ptMaxTrackSize = POINT{d.cx + 2 * GetSystemMetrics(SM_CXFRAME), d.cy + 2 * GetSystemMetrics(SM_CYFRAME)};
      SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
      if (style & WS_THICKFRAME) {
        wp->cx = std::clamp<int>(wp->cx, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
        wp->cy = std::clamp<int>(wp->cy, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!wp) return 0;
      RECT client;
      GetClientRect(hwnd, &client);
      POINT origin{0, 0};
      {
        CState& s = State();
        std::lock_guard lock(s.lock);
        if (CWindow* w = Find(s, hwnd)) {
          origin = POINT{w->client.left, w->client.top};
          // Heard now, not again at the first show.
          if ((wp->flags & (SWP_NOCLIENTMOVE | SWP_NOCLIENTSIZE)) != (SWP_NOCLIENTMOVE | SWP_NOCLIENTSIZE))
            w->sizeMovePending = false;
        }
      }
      if (!(wp->flags & SWP_NOCLIENTMOVE))
        SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
      if (!(wp->flags & SWP_NOCLIENTSIZE))
        SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(static_cast<DWORD>(wParam)) != WA_INACTIVE) SetFocus(hwnd);
      return 0;
    case WM_PRINT:
      Print(hwnd, reinterpret_cast<HDC>(wParam), lParam);
      return 0;
    default:
      return 0;
  }
}
