// CScrollImpl<T>: a scroll view mixed into a window class T (T derives from
// CWindowImpl<T> and CScrollImpl<T>, chains its map to CScrollImpl<T>'s main
// map and, for the scroll commands, to its alternate map 1).
//
// The view shows a content of m_sizeAll pixels through its client area,
// starting at m_ptOffset. WM_PAINT and WM_PRINTCLIENT call T::DoPaint(HDC) with
// the context's viewport origin moved by minus the offset, so T draws in content
// coordinates. Scroll bar messages, the wheels and the commands ID_SCROLL_* step
// the offset through T::DoScroll; line and page steps are limited to the
// content; the offset stays within 0 .. content - client.
//
// T may replace, by declaring its own: DoPaint, DoScroll (the step itself),
// ScrollWindowEx (how the window follows a changed offset: here the window's
// ScrollWindowEx, so the pixels drawn and the children move with the content and
// only the uncovered strip is repainted), and the scroll bar calls SetScrollInfo,
// GetScrollInfo and SetScrollPos (CWindow's go to the window's own bars).
//
// The wheel accumulates its delta times the system's wheel lines (or raw for
// page steps, or times the wheel characters horizontally); every 120 units make
// one step and the rest stays for the next turn. Everything runs on the
// window's thread.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "platform/ui/atl/atlwin.h"
#include "platform/ui/user/parameters.h"

inline constexpr DWORD SCRL_SCROLLCHILDREN = 0x00000001;
inline constexpr DWORD SCRL_ERASEBACKGROUND = 0x00000002;
inline constexpr DWORD SCRL_NOTHUMBTRACKING = 0x00000004;
inline constexpr DWORD SCRL_DISABLENOSCROLLV = 0x00000010;
inline constexpr DWORD SCRL_DISABLENOSCROLLH = 0x00000020;
inline constexpr DWORD SCRL_DISABLENOSCROLL = SCRL_DISABLENOSCROLLV | SCRL_DISABLENOSCROLLH;

// The scroll commands, in this order: line up, line down, page up, page down,
// top, bottom, line left, line right, page left, page right, all left, all right.
inline constexpr int ID_SCROLL_UP = 57712;
inline constexpr int ID_SCROLL_DOWN = 57713;
inline constexpr int ID_SCROLL_PAGE_UP = 57714;
inline constexpr int ID_SCROLL_PAGE_DOWN = 57715;
inline constexpr int ID_SCROLL_TOP = 57716;
inline constexpr int ID_SCROLL_BOTTOM = 57717;
inline constexpr int ID_SCROLL_LEFT = 57718;
inline constexpr int ID_SCROLL_RIGHT = 57719;
inline constexpr int ID_SCROLL_PAGE_LEFT = 57720;
inline constexpr int ID_SCROLL_PAGE_RIGHT = 57721;
inline constexpr int ID_SCROLL_ALL_LEFT = 57722;
inline constexpr int ID_SCROLL_ALL_RIGHT = 57723;

namespace platform::ui::atl {
inline constexpr int kWheelDelta = 120;
// The wheel-lines setting that asks for a page per notch.
inline constexpr UINT kWheelPageScroll = 0xFFFFFFFFu;
// The window-scrolling flags CScrollImpl passes to ScrollWindowEx.
inline constexpr UINT kScrollChildren = 0x0001;
inline constexpr UINT kScrollInvalidate = 0x0002;
inline constexpr UINT kScrollErase = 0x0004;
}  // namespace platform::ui::atl

template <typename T>
class CScrollImpl {
 public:
  POINT m_ptOffset{0, 0};
  SIZE m_sizeAll{0, 0};
  SIZE m_sizeLine{0, 0};
  SIZE m_sizePage{0, 0};
  SIZE m_sizeClient{0, 0};
  int m_zDelta = 0;
  int m_zHDelta = 0;
  UINT m_nWheelLines = 3;
  UINT m_nHWheelChars = 3;
  DWORD m_dwExtendedStyle = SCRL_SCROLLCHILDREN | SCRL_ERASEBACKGROUND;

  DWORD GetScrollExtendedStyle() const { return m_dwExtendedStyle; }
  // With mask 0 the style becomes `style`; otherwise only the masked bits change.
  DWORD SetScrollExtendedStyle(DWORD style, DWORD mask = 0) {
    const DWORD old = m_dwExtendedStyle;
    m_dwExtendedStyle = mask ? ((m_dwExtendedStyle & ~mask) | (style & mask)) : style;
    return old;
  }

  // The content size; the offset goes back to 0 (or is kept as far as it fits),
  // and the line and page steps go back to their defaults.
  void SetScrollSize(int cx, int cy, BOOL redraw = TRUE, bool resetOffset = true) {
    T* self = static_cast<T*>(this);
    m_sizeAll = SIZE{cx, cy};
    POINT next{0, 0};
    if (!resetOffset) next = Clamped(m_ptOffset);
    const int dx = m_ptOffset.x - next.x, dy = m_ptOffset.y - next.y;
    m_ptOffset = next;
    SetBar(SB_HORZ, redraw);
    SetBar(SB_VERT, redraw);
    SetScrollLine(0, 0);
    SetScrollPage(0, 0);
    if ((dx || dy) && redraw) self->ScrollWindowEx(dx, dy, WindowScrollFlags());
    if (redraw) ::InvalidateRect(self->m_hWnd, nullptr, TRUE);
  }
  void SetScrollSize(SIZE size, BOOL redraw = TRUE, bool resetOffset = true) {
    SetScrollSize(size.cx, size.cy, redraw, resetOffset);
  }
  void GetScrollSize(SIZE& size) const { size = m_sizeAll; }

  // A line step; 0 is a hundredth of the content (at least 1 pixel).
  void SetScrollLine(int cx, int cy) {
    m_sizeLine = SIZE{Step(cx, m_sizeAll.cx, m_sizeAll.cx / 100), Step(cy, m_sizeAll.cy, m_sizeAll.cy / 100)};
  }
  void GetScrollLine(SIZE& size) const { size = m_sizeLine; }
  // A page step; 0 is the client size.
  void SetScrollPage(int cx, int cy) {
    m_sizePage = SIZE{Step(cx, m_sizeAll.cx, m_sizeClient.cx), Step(cy, m_sizeAll.cy, m_sizeClient.cy)};
  }
  void GetScrollPage(SIZE& size) const { size = m_sizePage; }

  void SetScrollOffset(int x, int y, BOOL redraw = TRUE) {
    T* self = static_cast<T*>(this);
    const POINT next = Clamped(POINT{x, y});
    const int dx = m_ptOffset.x - next.x, dy = m_ptOffset.y - next.y;
    m_ptOffset = next;
    self->SetScrollPos(SB_HORZ, next.x, redraw);
    self->SetScrollPos(SB_VERT, next.y, redraw);
    if ((dx || dy) && redraw) self->ScrollWindowEx(dx, dy, WindowScrollFlags());
  }
  void SetScrollOffset(POINT offset, BOOL redraw = TRUE) { SetScrollOffset(offset.x, offset.y, redraw); }
  void GetScrollOffset(POINT& offset) const { offset = m_ptOffset; }

  // One step of one bar: `offset` moves by the code's amount within the content.
  void DoScroll(int bar, int code, LONG& offset, int sizeAll, int sizePage, int sizeLine) {
    T* self = static_cast<T*>(this);
    const int client = bar == SB_VERT ? m_sizeClient.cy : m_sizeClient.cx;
    const int last = std::max(0, sizeAll - client);
    int next = offset;
    switch (code) {
      case SB_TOP: next = 0; break;
      case SB_BOTTOM: next = last; break;
      case SB_LINEUP: next -= sizeLine; break;
      case SB_LINEDOWN: next += sizeLine; break;
      case SB_PAGEUP: next -= sizePage; break;
      case SB_PAGEDOWN: next += sizePage; break;
      case SB_THUMBTRACK:
        if (m_dwExtendedStyle & SCRL_NOTHUMBTRACKING) return;
        [[fallthrough]];
      case SB_THUMBPOSITION: {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_TRACKPOS;
        if (!self->GetScrollInfo(bar, &si)) return;
        next = si.nTrackPos;
        break;
      }
      default:
        return;
    }
    next = std::clamp(next, 0, last);
    if (next == offset) return;
    const int delta = offset - next;
    offset = next;
    self->SetScrollPos(bar, next, TRUE);
    if (bar == SB_VERT)
      self->ScrollWindowEx(0, delta, WindowScrollFlags());
    else
      self->ScrollWindowEx(delta, 0, WindowScrollFlags());
  }

  // The new client size: bar ranges and pages follow, the offset is kept within
  // the content.
  void DoSize(int cx, int cy) {
    T* self = static_cast<T*>(this);
    m_sizeClient = SIZE{cx, cy};
    SetBar(SB_HORZ, TRUE);
    SetBar(SB_VERT, TRUE);
    const POINT next = Clamped(m_ptOffset);
    const int dx = m_ptOffset.x - next.x, dy = m_ptOffset.y - next.y;
    if (dx || dy) {
      m_ptOffset = next;
      self->SetScrollPos(SB_HORZ, next.x, TRUE);
      self->SetScrollPos(SB_VERT, next.y, TRUE);
      self->ScrollWindowEx(dx, dy, WindowScrollFlags());
    }
  }

  void DoPaint(HDC) {}

  // Moves the client area's pixels (and the children, when asked) by (dx, dy)
  // and repaints what they uncover.
  void ScrollWindowEx(int dx, int dy, UINT flags) {
    static_assert(platform::ui::atl::kScrollChildren == SW_SCROLLCHILDREN &&
                  platform::ui::atl::kScrollInvalidate == SW_INVALIDATE && platform::ui::atl::kScrollErase == SW_ERASE);
    ::ScrollWindowEx(static_cast<T*>(this)->m_hWnd, dx, dy, nullptr, nullptr, nullptr, nullptr, flags);
  }

  void GetSystemSettings() {
    UINT lines = 3, chars = 3;
    if (::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0)) m_nWheelLines = lines;
    if (::SystemParametersInfoW(SPI_GETWHEELSCROLLCHARS, 0, &chars, 0)) m_nHWheelChars = chars;
  }

  void ScrollLineUp() { Vertical(SB_LINEUP); }
  void ScrollLineDown() { Vertical(SB_LINEDOWN); }
  void ScrollPageUp() { Vertical(SB_PAGEUP); }
  void ScrollPageDown() { Vertical(SB_PAGEDOWN); }
  void ScrollTop() { Vertical(SB_TOP); }
  void ScrollBottom() { Vertical(SB_BOTTOM); }
  void ScrollLineLeft() { Horizontal(SB_LINEUP); }
  void ScrollLineRight() { Horizontal(SB_LINEDOWN); }
  void ScrollPageLeft() { Horizontal(SB_PAGEUP); }
  void ScrollPageRight() { Horizontal(SB_PAGEDOWN); }
  void ScrollAllLeft() { Horizontal(SB_TOP); }
  void ScrollAllRight() { Horizontal(SB_BOTTOM); }

  BEGIN_MSG_MAP(CScrollImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_VSCROLL, OnVScroll)
    MESSAGE_HANDLER(WM_HSCROLL, OnHScroll)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
    MESSAGE_HANDLER(WM_MOUSEHWHEEL, OnMouseHWheel)
    MESSAGE_HANDLER(WM_SETTINGCHANGE, OnSettingChange)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
  ALT_MSG_MAP(1)
    COMMAND_ID_HANDLER(ID_SCROLL_UP, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_DOWN, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_PAGE_UP, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_PAGE_DOWN, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_TOP, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_BOTTOM, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_LEFT, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_RIGHT, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_PAGE_LEFT, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_PAGE_RIGHT, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_ALL_LEFT, OnScrollCommand)
    COMMAND_ID_HANDLER(ID_SCROLL_ALL_RIGHT, OnScrollCommand)
  END_MSG_MAP()

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    GetSystemSettings();
    handled = FALSE;
    return 0;
  }
  LRESULT OnVScroll(UINT, WPARAM wParam, LPARAM, BOOL&) {
    Vertical(LOWORD(static_cast<DWORD>(wParam)));
    return 0;
  }
  LRESULT OnHScroll(UINT, WPARAM wParam, LPARAM, BOOL&) {
    Horizontal(LOWORD(static_cast<DWORD>(wParam)));
    return 0;
  }
  LRESULT OnMouseWheel(UINT, WPARAM wParam, LPARAM, BOOL&) {
    const int delta = static_cast<short>(HIWORD(static_cast<DWORD>(wParam)));
    const bool pages = m_nWheelLines == platform::ui::atl::kWheelPageScroll;
    m_zDelta += pages ? delta : delta * static_cast<int>(m_nWheelLines);
    const int code = pages ? (m_zDelta > 0 ? SB_PAGEUP : SB_PAGEDOWN) : (m_zDelta > 0 ? SB_LINEUP : SB_LINEDOWN);
    const int steps = std::abs(m_zDelta) / platform::ui::atl::kWheelDelta;
    m_zDelta %= platform::ui::atl::kWheelDelta;
    const bool vertical = m_sizeAll.cy > m_sizeClient.cy;
    for (int i = 0; i < steps; ++i) {
      if (vertical)
        Vertical(code);
      else
        Horizontal(code);
      ::UpdateWindow(static_cast<T*>(this)->m_hWnd);
    }
    return 0;
  }
  // A positive delta turns to the right.
  LRESULT OnMouseHWheel(UINT, WPARAM wParam, LPARAM, BOOL&) {
    const int delta = static_cast<short>(HIWORD(static_cast<DWORD>(wParam)));
    m_zHDelta += delta * static_cast<int>(m_nHWheelChars);
    const int code = m_zHDelta > 0 ? SB_LINEDOWN : SB_LINEUP;
    const int steps = std::abs(m_zHDelta) / platform::ui::atl::kWheelDelta;
    m_zHDelta %= platform::ui::atl::kWheelDelta;
    for (int i = 0; i < steps; ++i) {
      Horizontal(code);
      ::UpdateWindow(static_cast<T*>(this)->m_hWnd);
    }
    return 0;
  }
  LRESULT OnSettingChange(UINT, WPARAM, LPARAM, BOOL&) {
    GetSystemSettings();
    return 0;
  }
  LRESULT OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
    static_cast<T*>(this)->DoSize(LOWORD(static_cast<DWORD>(lParam)), HIWORD(static_cast<DWORD>(lParam)));
    return 0;
  }
  LRESULT OnPaint(UINT, WPARAM wParam, LPARAM, BOOL&) {
    T* self = static_cast<T*>(this);
    if (wParam) {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // The context's origin may already be moved (WM_PRINT of a parent
      // places its children so): the offset goes on top of it.
      POINT old{};
      ::GetViewportOrgEx(dc, &old);
      ::SetViewportOrgEx(dc, old.x - m_ptOffset.x, old.y - m_ptOffset.y, nullptr);
      self->DoPaint(dc);
      ::SetViewportOrgEx(dc, old.x, old.y, nullptr);
    } else {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(self->m_hWnd, &ps);
      ::SetViewportOrgEx(dc, -m_ptOffset.x, -m_ptOffset.y, nullptr);
      self->DoPaint(dc);
      ::EndPaint(self->m_hWnd, &ps);
    }
    return 0;
  }
  LRESULT OnScrollCommand(WORD, WORD id, HWND, BOOL&) {
    switch (id) {
      case ID_SCROLL_UP: ScrollLineUp(); break;
      case ID_SCROLL_DOWN: ScrollLineDown(); break;
      case ID_SCROLL_PAGE_UP: ScrollPageUp(); break;
      case ID_SCROLL_PAGE_DOWN: ScrollPageDown(); break;
      case ID_SCROLL_TOP: ScrollTop(); break;
      case ID_SCROLL_BOTTOM: ScrollBottom(); break;
      case ID_SCROLL_LEFT: ScrollLineLeft(); break;
      case ID_SCROLL_RIGHT: ScrollLineRight(); break;
      case ID_SCROLL_PAGE_LEFT: ScrollPageLeft(); break;
      case ID_SCROLL_PAGE_RIGHT: ScrollPageRight(); break;
      case ID_SCROLL_ALL_LEFT: ScrollAllLeft(); break;
      case ID_SCROLL_ALL_RIGHT: ScrollAllRight(); break;
      default: break;
    }
    return 0;
  }

 private:
  void Vertical(int code) {
    static_cast<T*>(this)->DoScroll(SB_VERT, code, m_ptOffset.y, m_sizeAll.cy, m_sizePage.cy, m_sizeLine.cy);
  }
  void Horizontal(int code) {
    static_cast<T*>(this)->DoScroll(SB_HORZ, code, m_ptOffset.x, m_sizeAll.cx, m_sizePage.cx, m_sizeLine.cx);
  }

  UINT WindowScrollFlags() const {
    UINT flags = platform::ui::atl::kScrollInvalidate;
    if (m_dwExtendedStyle & SCRL_SCROLLCHILDREN) flags |= platform::ui::atl::kScrollChildren;
    if (m_dwExtendedStyle & SCRL_ERASEBACKGROUND) flags |= platform::ui::atl::kScrollErase;
    return flags;
  }

  POINT Clamped(POINT p) const {
    return POINT{std::clamp<LONG>(p.x, 0, std::max<LONG>(0, m_sizeAll.cx - m_sizeClient.cx)),
                 std::clamp<LONG>(p.y, 0, std::max<LONG>(0, m_sizeAll.cy - m_sizeClient.cy))};
  }

  static int Step(int asked, int all, int fallback) {
    int step = asked > 0 ? asked : fallback;
    if (step > all) step = all;
    return std::max(step, 1);
  }

  // One bar's range, page and position from the content and the client size.
  void SetBar(int bar, BOOL redraw) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_PAGE | SIF_RANGE | SIF_POS;
    const DWORD disable = bar == SB_VERT ? SCRL_DISABLENOSCROLLV : SCRL_DISABLENOSCROLLH;
    if (m_dwExtendedStyle & disable) si.fMask |= SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = (bar == SB_VERT ? m_sizeAll.cy : m_sizeAll.cx) - 1;
    si.nPage = static_cast<UINT>(std::max<LONG>(0, bar == SB_VERT ? m_sizeClient.cy : m_sizeClient.cx));
    si.nPos = bar == SB_VERT ? m_ptOffset.y : m_ptOffset.x;
    static_cast<T*>(this)->SetScrollInfo(bar, &si, redraw);
  }
};
