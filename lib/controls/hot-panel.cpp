/*
 * Runs a template dialog as one clickable tile. Create hands the object over through a
 * thread-local pointer, DialogProc ties it to the window as a property on the first message, and
 * later messages find it there and go on to Handle. Handle turns mouse, timer and activation
 * messages into the hovered and active flags, from which Paint picks the picture and the current
 * brush and bitmap. StaticBackground uses that same pair for the labels, so a changed flag has to
 * be followed by a redraw. Notifications the panel does not answer itself go to its parent.
 */
#include "controls/hot-panel.h"

#include "controls/ini-controls.h"
#include "controls/skin-button.h"
#include "platform/resource/resource.h"
#include "platform/ui/dialog/dialogs.h"

namespace ob_ctl {

namespace {

constexpr const wchar_t* kPanelProp = L"Kelvo.HotPanel";

// The creating panel, for the messages before WM_INITDIALOG ties the window.
thread_local CHotPanel* t_creating = nullptr;

// A WM_COMMAND with code 0 is a click, which Handle reports in its own way; one with another code,
// such as EN_CHANGE, goes up unchanged. The default branch covers the whole run of WM_CTLCOLOR
// messages.
bool ForwardedToParent(UINT msg, WPARAM wp) {
  switch (msg) {
    case WM_COMMAND: return HIWORD(static_cast<DWORD>(wp)) != 0;
    case WM_NOTIFY:
    case WM_PARENTNOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
    case WM_DELETEITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL: return true;
    default: return msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC;
  }
}

// For a child window the normal position is in its parent's client coordinates, so rectangles of
// siblings can be compared and reused without mapping from the screen. The length must be set
// before the call; if the call fails the result is an empty rectangle.
RECT NormalRect(HWND w) {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  ::GetWindowPlacement(w, &wp);
  return wp.rcNormalPosition;
}

// Changes the style bit alone: nothing is repainted and no show message is sent, so the caller has
// to redraw where the change must be seen.
void SetVisibleBit(HWND w, bool visible) {
  const auto style = static_cast<DWORD>(::GetWindowLongW(w, GWL_STYLE));
  ::SetWindowLongW(w, GWL_STYLE, static_cast<LONG>(visible ? style | WS_VISIBLE : style & ~WS_VISIBLE));
}

}  // namespace

CHotPanel::CHotPanel(WORD templateId, DWORD style)
    : m_templateId(templateId), m_style(style), m_normalBrush(::CreateSolidBrush(RGB(255, 255, 255))) {}

CHotPanel::~CHotPanel() {
  // The timer is killed while the window handle is still known. Removing the property next keeps
  // the messages of the destruction away from this object, and the child controls are released
  // only after their windows are gone.
  StopPolling();
  if (m_hWnd) {
    ::RemovePropW(m_hWnd, kPanelProp);
    ::DestroyWindow(std::exchange(m_hWnd, nullptr));
  }
  m_controls.clear();
}

DWORD CHotPanel::SetPanelStyle(DWORD style, DWORD mask) {
  const DWORD old = m_style;
  // A mask of 0 replaces the whole style; otherwise only the masked bits change. With a style of
  // 0x6, a call with (0x1, 0x1) gives 0x7, so the hover and active bits survive.
  m_style = mask ? ((m_style & ~mask) | (style & mask)) : style;
  return old;
}

HWND CHotPanel::Create(HWND parent, const RECT& rect, LPARAM init) {
  t_creating = this;
  HWND h = ::CreateDialogParamW(SkinResourceModule(), MAKEINTRESOURCEW(m_templateId), parent, &DialogProc, init);
  // DialogProc has normally taken the pointer by now; clearing it here as well keeps a failed
  // creation from tying this object to the next dialog made on the thread.
  t_creating = nullptr;
  if (!h) return nullptr;
  const auto style = static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE));
  ::SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(style | WS_TABSTOP));
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  if (::GetWindowPlacement(h, &wp)) {
    // With the fit bit the panel takes the rectangle as it is. Without it the template's size
    // stays and only its position shifts: a template at (0, 0, 100, 50) with a rectangle starting
    // at (20, 30) ends at (20, 30, 120, 80).
    if (m_style & kHotPanelFit) {
      wp.rcNormalPosition = rect;
    } else {
      ::OffsetRect(&wp.rcNormalPosition, rect.left, rect.top);
    }
    ::SetWindowPlacement(h, &wp);
  }
  // Asked again because WM_INITDIALOG ran before the window was moved. A pointer already resting
  // over the panel may send no move or leave message, so the timer has to notice when it goes.
  m_hovered = CursorInWindow();
  if (m_hovered) StartPolling();
  return h;
}

void CHotPanel::SetHoverBackground(HBITMAP bitmap) {
  m_hoverBitmap.Reset(bitmap);
  m_hoverBrush.Reset(bitmap ? ::CreatePatternBrush(bitmap) : nullptr);
  // Setting a background also switches its style bit on, since Paint uses the brush only while
  // that bit is set.
  m_style |= kHotPanelHover;
}

void CHotPanel::SetActiveBackground(HBITMAP bitmap) {
  m_activeBitmap.Reset(bitmap);
  m_activeBrush.Reset(bitmap ? ::CreatePatternBrush(bitmap) : nullptr);
  m_style |= kHotPanelActive;
}

// The base panel wraps none of its children. The hook runs from WM_INITDIALOG during Create, not
// from the constructor, so an override in a derived class is reached.
bool CHotPanel::CreateControl(HWND, ISkinControl*&) { return false; }

void CHotPanel::PlaceHotPanel(HWND placeholder, CHotPanel& panel) {
  const RECT r = NormalRect(placeholder);
  panel.SetPanelStyle(kHotPanelFit, kHotPanelFit);
  if (HWND h = panel.Create(::GetParent(placeholder), r, 0))
    ::SetWindowPos(h, placeholder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Hidden even when Create failed, so a missing template leaves neither the panel nor the
  // placeholder in sight.
  SetVisibleBit(placeholder, false);
}

CHotPanel* CHotPanel::FromWindow(HWND window) { return static_cast<CHotPanel*>(::GetPropW(window, kPanelProp)); }

INT_PTR CALLBACK CHotPanel::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = static_cast<CHotPanel*>(::GetPropW(hwnd, kPanelProp));
  // The pointer is taken and cleared in one step, so a panel created while this one is
  // initialising its children can use the same variable for itself.
  if (!self && t_creating) {
    self = std::exchange(t_creating, nullptr);
    self->m_hWnd = hwnd;
    ::SetPropW(hwnd, kPanelProp, self);
  }
  if (!self) return FALSE;
  // Reached when the window is destroyed from outside, for instance along with its parent. The
  // object lives on without a window, and its destructor then has nothing left to destroy.
  if (msg == WM_NCDESTROY) {
    self->StopPolling();
    ::RemovePropW(hwnd, kPanelProp);
    self->m_hWnd = nullptr;
    return FALSE;
  }
  LRESULT result = 0;
  if (!self->Handle(msg, wp, lp, result)) return FALSE;
  // The dialog manager takes the answer to these messages from the return value itself; for others
  // it reads DWLP_MSGRESULT and TRUE only means handled. Without the distinction a background
  // brush would reach the control as 1.
  const bool direct = (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG ||
                      msg == WM_COMPAREITEM || msg == WM_VKEYTOITEM || msg == WM_CHARTOITEM;
  if (direct) return static_cast<INT_PTR>(result);
  ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

bool CHotPanel::Handle(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_INITDIALOG:
      InitChildren();
      // FALSE for WM_INITDIALOG tells the dialog manager not to set the default focus.
      return false;
    case WM_ERASEBKGND:
      Paint(reinterpret_cast<HDC>(wp));
      result = 1;
      return true;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = ::BeginPaint(m_hWnd, &ps);
      Paint(dc);
      ::EndPaint(m_hWnd, &ps);
      return true;
    }
    case kHotPanelActivate: {
      m_activeItem = reinterpret_cast<HWND>(lp);
      m_active = true;
      // A null item is allowed: the panel becomes active and the selector stays where it was.
      if (m_activeItem && m_selector) {
        const RECT item = NormalRect(m_activeItem);
        const RECT sel = NormalRect(m_selector);
        const LONG height = sel.bottom - sel.top;
        // Centres the selector on the item: an item from 40 to 64 and a selector 10 high give (104
        // - 10) / 2 = 47, which leaves 7 above and 7 below.
        const LONG top = (item.top + item.bottom - height) / 2;
        ::SetWindowPos(m_selector, nullptr, sel.left, top, sel.right - sel.left, height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        SetVisibleBit(m_selector, true);
      }
      Redraw();
      return true;
    }
    case kHotPanelDeactivate:
      m_activeItem = nullptr;
      m_active = false;
      if (m_selector) SetVisibleBit(m_selector, false);
      Redraw();
      return true;
    case WM_MOUSEMOVE: {
      // Leave tracking ends with each WM_MOUSELEAVE, so it is requested again on every move.
      TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
      ::TrackMouseEvent(&track);
      if (!m_hovered) {
        m_hovered = true;
        Redraw();
      }
      return false;
    }
    case WM_MOUSELEAVE: {
      const bool inside = CursorInWindow();
      // Moving onto a child also counts as leaving. The pointer is then still inside the rectangle
      // while its moves go to the child, so only the timer can tell when it finally goes.
      if (inside == m_hovered) {
        StartPolling();
      } else {
        m_hovered = inside;
        Redraw();
      }
      return false;
    }
    case WM_TIMER: {
      const bool inside = CursorInWindow();
      if (inside != m_hovered) {
        m_hovered = inside;
        Redraw();
      }
      if (!m_hovered) StopPolling();
      return true;
    }
    case WM_LBUTTONDOWN: {
      RECT client{};
      ::GetClientRect(m_hWnd, &client);
      // Through short, because a captured mouse can report points left of or above the panel:
      // 0xFFFB must read as -5, not 65531.
      const POINT p{static_cast<short>(LOWORD(static_cast<DWORD>(lp))), static_cast<short>(HIWORD(static_cast<DWORD>(lp)))};
      if (::PtInRect(&client, p)) ::SetCapture(m_hWnd);
      return true;
    }
    case WM_LBUTTONUP: {
      // A release counts only if the press began on this panel's background; one outside the
      // client area or on an active panel is dropped.
      if (::GetCapture() != m_hWnd) return true;
      ::ReleaseCapture();
      RECT client{};
      ::GetClientRect(m_hWnd, &client);
      const POINT p{static_cast<short>(LOWORD(static_cast<DWORD>(lp))), static_cast<short>(HIWORD(static_cast<DWORD>(lp)))};
      if (!::PtInRect(&client, p) || m_active) return true;
      for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        // The first tab stop in window order stands for the whole tile. The command is sent to the
        // panel itself, so a background click takes the same path through ClickNotification as a
        // click on the child.
        if (!(static_cast<DWORD>(::GetWindowLongW(child, GWL_STYLE)) & WS_TABSTOP)) continue;
        ::SetFocus(child);
        ::SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(::GetDlgCtrlID(child)), 0),
                       reinterpret_cast<LPARAM>(child));
        break;
      }
      return true;
    }
    case WM_CTLCOLORSTATIC: {
      bool handled = false;
      result = StaticBackground(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp), handled);
      if (handled) return true;
      // A static that is not a direct child is not answered here and falls through to the parent.
      break;
    }
    case WM_COMMAND:
      if (HIWORD(static_cast<DWORD>(wp)) == 0) {
        ClickNotification(wp, lp);
        result = 0;
        return true;
      }
      break;
    default: break;
  }
  if (ForwardedToParent(msg, wp)) {
    result = ::SendMessageW(::GetParent(m_hWnd), msg, wp, lp);
    return true;
  }
  return false;
}

void CHotPanel::InitChildren() {
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    ISkinControl* made = nullptr;
    // The panel takes ownership of each control made; a hook that reports success without an
    // object adds nothing.
    if (CreateControl(child, made) && made) m_controls.emplace_back(made);
  }
  m_hovered = CursorInWindow();
}

void CHotPanel::Paint(HDC dc) {
  const auto show = [&](int id, bool visible) {
    HWND w = ::GetDlgItem(m_hWnd, id);
    // Items already in the wanted state are left alone: this runs during painting, and showing or
    // hiding them each time would keep causing new paints. A template may lack any of the
    // pictures.
    if (!w || ((::GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0) == visible) return;
    ::ShowWindow(w, visible ? SW_SHOWNA : SW_HIDE);
  };
  const int shown = m_active ? 2003 : m_hovered ? 2002 : 2001;
  for (int id : {2001, 2002, 2003})
    if (id != shown) show(id, false);
  show(shown, true);

  // The picture follows the flags alone, but a background also needs its style bit. An active,
  // hovered panel with only the hover bit shows picture 2003 over the hover background.
  if ((m_style & kHotPanelActive) && m_active) {
    m_currentBrush = m_activeBrush;
    m_currentBitmap = m_activeBitmap;
  } else if ((m_style & kHotPanelHover) && m_hovered) {
    m_currentBrush = m_hoverBrush;
    m_currentBitmap = m_hoverBitmap;
  } else {
    m_currentBrush = m_normalBrush;
    m_currentBitmap = nullptr;
  }
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  if (!m_currentBitmap) {
    ::FillRect(dc, &client, m_currentBrush);
    return;
  }
  // A pattern drawn through a bitmap of the client size, whose origin is the
  // panel's corner whatever context the panel paints into.
  HDC mem = ::CreateCompatibleDC(dc);
  // Made from the target context, because a fresh memory context holds a monochrome bitmap and
  // would give a canvas without colours.
  HBITMAP canvas = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ old = ::SelectObject(mem, canvas);
  ::FillRect(mem, &client, m_currentBrush);
  ::BitBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
  ::SelectObject(mem, old);
  ::DeleteObject(canvas);
  ::DeleteDC(mem);
}

// RDW_UPDATENOW paints before returning, so the current brush and bitmap already match the new
// flags when the caller goes on.
void CHotPanel::Redraw() { ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW); }

bool CHotPanel::CursorInWindow() const {
  POINT p{};
  RECT r{};
  // A test against the screen rectangle, so a pointer over a child counts as inside. Without a
  // window the answer is false.
  return m_hWnd && ::GetCursorPos(&p) && ::GetWindowRect(m_hWnd, &r) && ::PtInRect(&r, p);
}

void CHotPanel::StartPolling() {
  // A running timer is not set again, since that would start its interval afresh.
  if (m_polling || !m_hWnd) return;
  ::SetTimer(m_hWnd, kHoverTimer, kHoverPollMs, nullptr);
  m_polling = true;
}

void CHotPanel::StopPolling() {
  if (!m_polling) return;
  if (m_hWnd) ::KillTimer(m_hWnd, kHoverTimer);
  m_polling = false;
}

void CHotPanel::ClickNotification(WPARAM wp, LPARAM lp) {
  HWND parent = ::GetParent(m_hWnd);
  // The parent is asked first, and any non-zero answer ends the click before either report is
  // sent.
  if (::SendMessageW(parent, kHotPanelMayChange, 0, 0) != 0) return;
  ::SendMessageW(parent, kHotPanelClicked, reinterpret_cast<WPARAM>(m_hWnd), lp);
  ::SendMessageW(parent, kHotPanelCommand, LOWORD(static_cast<DWORD>(wp)), 0);
}

LRESULT CHotPanel::StaticBackground(HDC dc, HWND control, bool& handled) {
  ::SetBkMode(dc, TRANSPARENT);
  if (::GetParent(control) != m_hWnd) return 0;
  handled = true;
  // A plain brush looks the same at every offset, so only a patterned background needs a piece cut
  // for the static.
  if (!m_currentBitmap) return reinterpret_cast<LRESULT>(m_currentBrush);
  // The part of the background under the static, as the static's own brush.
  // The cut bitmap goes as soon as the brush (which keeps a copy) is made.
  const RECT r = NormalRect(control);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  HBRUSH brush = nullptr;
  if (w > 0 && h > 0) {
    HDC to = ::CreateCompatibleDC(dc);
    HBITMAP cut = ::CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ oldTo = ::SelectObject(to, cut);
    // The background repeats over the panel as its pattern brush does.
    ::SetBrushOrgEx(to, -r.left, -r.top, nullptr);
    const RECT all{0, 0, w, h};
    ::FillRect(to, &all, m_currentBrush);
    ::SelectObject(to, oldTo);
    ::DeleteDC(to);
    brush = ::CreatePatternBrush(cut);
    ::DeleteObject(cut);
  }
  // Frees the brush handed out before, so a returned brush is valid only until the next static
  // asks. A static of zero width or height gets the panel's own brush.
  m_staticBrush.Reset(brush);
  return reinterpret_cast<LRESULT>(brush ? brush : m_currentBrush);
}

bool CHotPanelItem::CreateControl(HWND child, ISkinControl*& out) {
  const bool made = CreateIniControl(m_layout, child, out);
  // Recorded whether or not a control was made for the child; if several are marked, the last one
  // visited stays.
  if (m_layout.GetString(::GetDlgCtrlID(child), L"type") == L"selector") m_selector = child;
  return made;
}

}  // namespace ob_ctl
