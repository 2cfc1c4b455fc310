// CHyperLinkImpl<T>: a hyperlink made of an existing static control (or any
// window) by subclassing it.
//
// The label is the window's text when it is subclassed; the link rectangle is
// the label's extent in the link font (word-wrapped within the client area,
// placed by SS_CENTER / SS_RIGHT), or the whole client area for a static that
// shows no text (icon, bitmap, rectangle, frame, owner-drawn). Over the link
// rectangle, when there is a target or the link acts as a command button, the
// pointer is the hand and, with HLINK_UNDERLINEHOVER, the link is drawn in the
// link font (underlined) while hovered. A click released on the link, and Enter
// or Space typed to it, call T::Navigate: as a command button the parent gets
// WM_COMMAND (id, BN_CLICKED) from the window, as a notify button WM_NOTIFY
// (NM_CLICK); otherwise the shell opens the target ("open", SW_SHOWNORMAL) and
// a success (a result above 32) marks the link visited. Mouse messages are
// relayed to the link's tooltip (tool 1, the link rectangle, the target's
// text) unless HLINK_NOTOOLTIP is set.
//
// T may replace Navigate, DoEraseBackground (here: the parent's
// WM_CTLCOLORSTATIC brush) and DoPaint. The object owns the fonts it made
// itself and its tooltip window; it must outlive the window. One thread.
#pragma once

#include <algorithm>
#include <cwctype>
#include <string>
#include <utility>

#include "platform/ui/atl/atlwin.h"
#include "platform/ui/user/parameters.h"

inline constexpr DWORD HLINK_UNDERLINED = 0x00000000;
inline constexpr DWORD HLINK_NOTUNDERLINED = 0x00000001;
inline constexpr DWORD HLINK_UNDERLINEHOVER = 0x00000002;
inline constexpr DWORD HLINK_COMMANDBUTTON = 0x00000004;
inline constexpr DWORD HLINK_NOTIFYBUTTON = 0x00000008;
inline constexpr DWORD HLINK_NOTOOLTIP = 0x00000040;

namespace platform::ui::atl {
// The shell's "open" of a target (a document, folder or address), shown
// normally; its result is above 32 on success.
HINSTANCE ShellOpen(HWND owner, LPCWSTR target);
// The text drawing flags of a label in a static of this style.
UINT LabelFormat(DWORD staticStyle);
}  // namespace platform::ui::atl

template <typename T, typename TBase = CWindow>
class CHyperLinkImpl : public CWindowImpl<T, TBase> {
  using Base = CWindowImpl<T, TBase>;

 public:
  std::wstring m_label;
  std::wstring m_hyperLink;
  HCURSOR m_hCursor = nullptr;
  HFONT m_hFontNormal = nullptr;
  HFONT m_hFontLink = nullptr;
  RECT m_rcLink{};
  HWND m_tip = nullptr;
  COLORREF m_clrLink = RGB(0, 0, 255);
  COLORREF m_clrVisited = RGB(128, 0, 128);
  DWORD m_dwExtendedStyle = HLINK_UNDERLINED;
  bool m_bPaintLabel = true;
  bool m_bVisited = false;
  bool m_bHover = false;
  bool m_bInternalNormalFont = false;
  bool m_bInternalLinkFont = false;

  CHyperLinkImpl() = default;
  CHyperLinkImpl(const CHyperLinkImpl&) = delete;
  CHyperLinkImpl& operator=(const CHyperLinkImpl&) = delete;
  ~CHyperLinkImpl() override {
    if (m_bInternalNormalFont) ::DeleteObject(m_hFontNormal);
    if (m_bInternalLinkFont) ::DeleteObject(m_hFontLink);
  }

  BOOL SubclassWindow(HWND hwnd) {
    if (!Base::SubclassWindow(hwnd)) return FALSE;
    static_cast<T*>(this)->Init();
    return TRUE;
  }

  DWORD GetHyperLinkExtendedStyle() const { return m_dwExtendedStyle; }
  // With mask 0 the style becomes `style`; otherwise only the masked bits change.
  DWORD SetHyperLinkExtendedStyle(DWORD style, DWORD mask = 0) {
    const DWORD old = m_dwExtendedStyle;
    m_dwExtendedStyle = mask ? ((m_dwExtendedStyle & ~mask) | (style & mask)) : style;
    return old;
  }
  const std::wstring& GetLabel() const { return m_label; }
  void SetLabel(LPCWSTR label) {
    m_label = label ? label : L"";
    if (this->m_hWnd) CalcLabelRect();
  }
  const std::wstring& GetHyperLink() const { return m_hyperLink; }
  void SetHyperLink(LPCWSTR target) {
    m_hyperLink = target ? target : L"";
    if (m_tip) {
      ::SendMessageW(m_tip, TTM_ACTIVATE, TRUE, 0);
      SetTip(m_hyperLink);
    }
  }
  HFONT GetLinkFont() const { return m_hFontLink; }
  // The caller keeps the font; a link font the object made goes.
  void SetLinkFont(HFONT font) {
    if (m_bInternalLinkFont) ::DeleteObject(m_hFontLink);
    m_bInternalLinkFont = false;
    m_hFontLink = font;
    if (this->m_hWnd) CalcLabelRect();
  }
  BOOL GetLinkRect(LPRECT rect) const {
    if (!rect) return FALSE;
    *rect = m_rcLink;
    return TRUE;
  }
  bool IsCommandButton() const { return (m_dwExtendedStyle & HLINK_COMMANDBUTTON) != 0; }
  bool IsNotifyButton() const { return (m_dwExtendedStyle & HLINK_NOTIFYBUTTON) != 0; }

  // What subclassing sets up (see the header's comment).
  void Init() {
    HWND hwnd = this->m_hWnd;
    wchar_t cls[16] = {};
    ::GetClassNameW(hwnd, cls, 16);
    if (IsStatic(cls)) {
      this->ModifyStyle(0, SS_NOTIFY);
      switch (this->GetStyle() & SS_TYPEMASK) {
        case SS_ICON: case 0x4: case 0x5: case 0x6: case 0x7: case 0x8: case 0x9:  // rectangles and frames
        case 0xD: case SS_BITMAP: case 0xF:  // owner-drawn, bitmap, enhanced metafile
          m_bPaintLabel = false;
          break;
        default: break;
      }
    }
    m_hCursor = ::LoadCursorW(nullptr, IDC_HAND);
    if (!m_hFontNormal) {
      LOGFONTW lf{};
      ::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0);
      m_hFontNormal = ::CreateFontIndirectW(&lf);
      m_bInternalNormalFont = true;
    }
    if (!m_hFontLink) MakeLinkFont();
    m_tip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, L"", WS_POPUP, 0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
    m_label = this->GetWindowText();
    CalcLabelRect();
    if (!m_hyperLink.empty() || IsCommandButton()) {
      if (m_tip) {
        ::SendMessageW(m_tip, TTM_ACTIVATE, TRUE, 0);
        SetTip(m_hyperLink.empty() ? m_label : m_hyperLink);
      }
    } else {
      SetHyperLink(m_label.c_str());
    }
  }

  // The label's extent in the link font, placed as the static places text.
  void CalcLabelRect() {
    HWND hwnd = this->m_hWnd;
    RECT client{};
    ::GetClientRect(hwnd, &client);
    if (!m_bPaintLabel) {
      m_rcLink = client;
      return;
    }
    const std::wstring& text = m_label.empty() ? m_hyperLink : m_label;
    HDC dc = ::GetDC(hwnd);
    HGDIOBJ old = ::SelectObject(dc, m_hFontLink ? m_hFontLink : m_hFontNormal);
    RECT r = client;
    ::DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd, dc);
    const int w = std::min(r.right - r.left, client.right - client.left), h = r.bottom - r.top;
    const DWORD style = this->GetStyle();
    int left = client.left;
    if ((style & SS_TYPEMASK) == SS_CENTER) left = client.left + (client.right - client.left - w) / 2;
    else if ((style & SS_TYPEMASK) == SS_RIGHT) left = client.right - w;
    m_rcLink = RECT{left, client.top, left + w, client.top + h};
    if (m_tip) {
      TOOLINFOW ti = Tool();
      ::SendMessageW(m_tip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }

  bool Navigate() {
    HWND hwnd = this->m_hWnd;
    HWND parent = ::GetParent(hwnd);
    const int id = ::GetDlgCtrlID(hwnd);
    if (IsCommandButton()) {
      ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
      return true;
    }
    if (IsNotifyButton()) {
      NMHDR nm{hwnd, static_cast<UINT_PTR>(id), NM_CLICK};
      ::SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&nm));
      return true;
    }
    const auto result = reinterpret_cast<INT_PTR>(platform::ui::atl::ShellOpen(hwnd, m_hyperLink.c_str()));
    if (result <= 32) return false;
    m_bVisited = true;
    this->Invalidate();
    return true;
  }

  void DoEraseBackground(HDC dc) {
    HWND hwnd = this->m_hWnd;
    auto brush = reinterpret_cast<HBRUSH>(
        ::SendMessageW(::GetParent(hwnd), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    RECT client{};
    ::GetClientRect(hwnd, &client);
    ::FillRect(dc, &client, brush ? brush : ::GetSysColorBrush(COLOR_BTNFACE));
  }

  void DoPaint(HDC dc) {
    ::SetBkMode(dc, TRANSPARENT);
    const COLORREF color = !this->IsWindowEnabled() ? ::GetSysColor(COLOR_GRAYTEXT)
                           : m_bVisited             ? m_clrVisited
                                                    : m_clrLink;
    const COLORREF oldColor = ::SetTextColor(dc, color);
    HGDIOBJ oldFont = ::SelectObject(dc, LinkFontNow() ? m_hFontLink : m_hFontNormal);
    const std::wstring& text = m_label.empty() ? m_hyperLink : m_label;
    RECT r = m_rcLink;
    ::DrawTextW(dc, text.c_str(), -1, &r, DT_WORDBREAK | DT_NOPREFIX | platform::ui::atl::LabelFormat(this->GetStyle()));
    if (::GetFocus() == this->m_hWnd) {
      RECT focus = m_rcLink;
      ::InflateRect(&focus, 1, 1);
      ::DrawFocusRect(dc, &focus);
    }
    ::SelectObject(dc, oldFont);
    ::SetTextColor(dc, oldColor);
  }

  BEGIN_MSG_MAP(CHyperLinkImpl)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    MESSAGE_HANDLER(WM_GETFONT, OnGetFont)
    MESSAGE_HANDLER(WM_SETFONT, OnSetFont)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (!m_bPaintLabel) handled = FALSE;
    return 1;  // the painting covers the whole client area
  }
  LRESULT OnPaint(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (!m_bPaintLabel) {
      handled = FALSE;
      return 0;
    }
    T* self = static_cast<T*>(this);
    if (wParam) {
      self->DoEraseBackground(reinterpret_cast<HDC>(wParam));
      self->DoPaint(reinterpret_cast<HDC>(wParam));
    } else {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(this->m_hWnd, &ps);
      self->DoEraseBackground(dc);
      self->DoPaint(dc);
      ::EndPaint(this->m_hWnd, &ps);
    }
    return 0;
  }
  LRESULT OnFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (m_bPaintLabel) this->Invalidate();
    else handled = FALSE;
    return 0;
  }
  LRESULT OnMouseMove(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&) {
    Relay(msg, wParam, lParam);
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (Active() && ::PtInRect(&m_rcLink, pt)) {
      ::SetCursor(m_hCursor);
      if ((m_dwExtendedStyle & HLINK_UNDERLINEHOVER) && !m_bHover) {
        m_bHover = true;
        ::InvalidateRect(this->m_hWnd, &m_rcLink, TRUE);
        this->UpdateWindow();
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, this->m_hWnd, 0};
        ::TrackMouseEvent(&track);
      }
    } else if (m_bHover) {
      Unhover();
    }
    return 0;
  }
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
    if (m_bHover) Unhover();
    return 0;
  }
  LRESULT OnLButtonDown(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&) {
    Relay(msg, wParam, lParam);
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (::PtInRect(&m_rcLink, pt)) {
      this->SetFocus();
      ::SetCapture(this->m_hWnd);
    }
    return 0;
  }
  LRESULT OnLButtonUp(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&) {
    Relay(msg, wParam, lParam);
    if (::GetCapture() != this->m_hWnd) return 0;
    ::ReleaseCapture();
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (::PtInRect(&m_rcLink, pt)) static_cast<T*>(this)->Navigate();
    return 0;
  }
  LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam == L'\r' || wParam == L' ') static_cast<T*>(this)->Navigate();
    else handled = FALSE;
    return 0;
  }
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTCHARS; }
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
    POINT pt{};
    ::GetCursorPos(&pt);
    ::ScreenToClient(this->m_hWnd, &pt);
    if (Active() && ::PtInRect(&m_rcLink, pt)) {
      ::SetCursor(m_hCursor);
      return TRUE;
    }
    handled = FALSE;
    return FALSE;
  }
  LRESULT OnEnable(UINT, WPARAM, LPARAM, BOOL&) {
    this->Invalidate();
    this->UpdateWindow();
    return 0;
  }
  LRESULT OnGetFont(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(m_hFontNormal); }
  LRESULT OnSetFont(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    if (m_bInternalNormalFont) ::DeleteObject(m_hFontNormal);
    m_bInternalNormalFont = false;
    m_hFontNormal = reinterpret_cast<HFONT>(wParam);
    if (m_bInternalLinkFont) {
      ::DeleteObject(m_hFontLink);
      m_hFontLink = nullptr;
      m_bInternalLinkFont = false;
      MakeLinkFont();
    }
    CalcLabelRect();
    if (lParam) this->Invalidate();
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (m_tip) ::DestroyWindow(std::exchange(m_tip, nullptr));
    handled = FALSE;
    return 0;
  }

 private:
  static bool IsStatic(const wchar_t* cls) {
    const wchar_t* s = L"static";
    for (; *cls && *s; ++cls, ++s)
      if (std::towlower(*cls) != static_cast<std::wint_t>(*s)) return false;
    return !*cls && !*s;
  }
  // The pointer's hand and the hover only for a link that leads somewhere.
  bool Active() const { return !m_hyperLink.empty() || IsCommandButton() || IsNotifyButton(); }
  bool LinkFontNow() const {
    if (!m_hFontLink || (m_dwExtendedStyle & HLINK_NOTUNDERLINED)) return false;
    return !(m_dwExtendedStyle & HLINK_UNDERLINEHOVER) || m_bHover;
  }
  void MakeLinkFont() {
    LOGFONTW lf{};
    if (!m_hFontNormal || !::GetObjectW(m_hFontNormal, sizeof lf, &lf)) return;
    lf.lfUnderline = TRUE;
    m_hFontLink = ::CreateFontIndirectW(&lf);
    m_bInternalLinkFont = m_hFontLink != nullptr;
  }
  void Unhover() {
    m_bHover = false;
    ::InvalidateRect(this->m_hWnd, &m_rcLink, TRUE);
    this->UpdateWindow();
  }
  void Relay(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!m_tip || (m_dwExtendedStyle & HLINK_NOTOOLTIP)) return;
    MSG m{this->m_hWnd, msg, wParam, lParam, 0, {}};
    ::SendMessageW(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  }
  TOOLINFOW Tool() {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = this->m_hWnd;
    ti.uId = 1;
    ti.rect = m_rcLink;
    return ti;
  }
  void SetTip(const std::wstring& text) {
    std::wstring copy = text;
    TOOLINFOW ti = Tool();
    ti.lpszText = copy.data();
    if (!m_tipAdded) m_tipAdded = ::SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)) != 0;
    else ::SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  }

  bool m_tipAdded = false;
};
