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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/atl/atlapp.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/user/parameters.h"

inline constexpr DWORD HLINK_UNDERLINED = 0x00000000;
inline constexpr DWORD HLINK_NOTUNDERLINED = 0x00000001;
inline constexpr DWORD HLINK_UNDERLINEHOVER = 0x00000002;
inline constexpr DWORD HLINK_COMMANDBUTTON = 0x00000004;
inline constexpr DWORD HLINK_NOTIFYBUTTON = 0x00000008;
inline constexpr DWORD HLINK_NOTOOLTIP = 0x00000040;

namespace platform::ui::atl {
// The shell's "open" of a link's target, shown normally: an http, https or
// mailto address goes to the desktop's handler; any other target (a file, a
// program, another scheme) is refused with SE_ERR_NOASSOC, so a link never
// starts a program. The result is above 32 on success.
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
    // A static's class asks for double clicks: the second press of two quick
    // ones (a click soon after a box the first one opened was closed from the
    // keyboard) comes as WM_LBUTTONDBLCLK and is a press like any other.
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDown)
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

// ---- CBitmapButton ----
//
// CBitmapButtonImpl<T>: a push button drawn from an image list. Four image
// indexes (-1: none) are shown by state: disabled, else pushed (pressed, or
// checked with BMPBTN_CHECK), else focused (or, with BMPBTN_HOVER, the mouse over
// it), else normal; a missing one falls back to the normal image. The image is
// drawn at the client's origin, one pixel down and right while pressed when a 3D
// border is asked for and there is no pushed image. Extended styles:
//   BMPBTN_HOVER            the third image and the raised border follow the mouse
//                           (tracked with TrackMouseEvent) instead of the focus;
//   BMPBTN_AUTO3D_SINGLE/DOUBLE  a thin or thick raised border, sunken while pressed,
//                           and (without hover) a focus rectangle inside it;
//   BMPBTN_AUTOSIZE         the button takes the size of one image when the image
//                           list is set (and when it is subclassed);
//   BMPBTN_SHAREIMAGELISTS  the image list is the caller's: the button never
//                           destroys it;
//   BMPBTN_CHECK            the button shows its check state (SetCheck);
//   BMPBTN_AUTOCHECK        a click toggles the check state before BN_CLICKED;
//   BMPBTN_AUTOFIRE         while held (mouse or Space), the parent gets BN_CLICKED
//                           again and again: after the keyboard delay, then at the
//                           keyboard repeat rate (SPI_GETKEYBOARDDELAY, _SPEED),
//                           only while the pointer stays on it; the repeat stops on
//                           release, on losing the capture or focus, and when the
//                           button is disabled.
// The button is a "Button" of style BS_OWNERDRAW (set when subclassing), so the
// clicks and the Space key reach the parent as BN_CLICKED from the control
// itself. A tooltip (SetToolTipText) sees the mouse messages. The object owns
// its image list unless shared, and its tooltip; one thread.
inline constexpr DWORD BMPBTN_HOVER = 0x00000001;
inline constexpr DWORD BMPBTN_AUTO3D_SINGLE = 0x00000002;
inline constexpr DWORD BMPBTN_AUTO3D_DOUBLE = 0x00000004;
inline constexpr DWORD BMPBTN_AUTOSIZE = 0x00000008;
inline constexpr DWORD BMPBTN_SHAREIMAGELISTS = 0x00000010;
inline constexpr DWORD BMPBTN_AUTOFIRE = 0x00000020;
inline constexpr DWORD BMPBTN_CHECK = 0x00000040;
inline constexpr DWORD BMPBTN_AUTOCHECK = 0x00000080;

template <typename T, typename TBase = CWindow>
class CBitmapButtonImpl : public CWindowImpl<T, TBase> {
  using Base = CWindowImpl<T, TBase>;

 public:
  enum { _nImageNormal = 0, _nImagePushed, _nImageFocusOrHover, _nImageDisabled, _nImageCount = 4 };

  HIMAGELIST m_ImageList = nullptr;
  int m_nImage[_nImageCount] = {-1, -1, -1, -1};
  HWND m_tip = nullptr;
  std::wstring m_toolTipText;
  DWORD m_dwExtendedStyle;
  bool m_fMouseOver = false;
  bool m_fFocus = false;
  bool m_fPressed = false;
  bool m_fChecked = false;

  explicit CBitmapButtonImpl(DWORD extendedStyle = BMPBTN_AUTOSIZE, HIMAGELIST imageList = nullptr)
      : m_ImageList(imageList), m_dwExtendedStyle(extendedStyle) {}
  CBitmapButtonImpl(const CBitmapButtonImpl&) = delete;
  CBitmapButtonImpl& operator=(const CBitmapButtonImpl&) = delete;
  ~CBitmapButtonImpl() override {
    if (m_ImageList && !(m_dwExtendedStyle & BMPBTN_SHAREIMAGELISTS)) ::ImageList_Destroy(m_ImageList);
  }

  // A new owner-drawn "Button" child, subclassed at once.
  HWND Create(HWND parent, const RECT& rect, LPCWSTR text = nullptr, DWORD style = WS_CHILD | WS_VISIBLE,
              DWORD exStyle = 0, UINT_PTR id = 0) {
    HWND h = ::CreateWindowExW(exStyle, L"Button", text ? text : L"", style | BS_OWNERDRAW, rect.left, rect.top,
                               rect.right - rect.left, rect.bottom - rect.top, parent,
                               reinterpret_cast<HMENU>(id), nullptr, nullptr);
    if (h && !SubclassWindow(h)) {
      ::DestroyWindow(h);
      return nullptr;
    }
    return h;
  }
  BOOL SubclassWindow(HWND hwnd) {
    if (!Base::SubclassWindow(hwnd)) return FALSE;
    static_cast<T*>(this)->Init();
    return TRUE;
  }

  DWORD GetBitmapButtonExtendedStyle() const { return m_dwExtendedStyle; }
  // With mask 0 the style becomes `style`; otherwise only the masked bits change.
  DWORD SetBitmapButtonExtendedStyle(DWORD style, DWORD mask = 0) {
    const DWORD old = m_dwExtendedStyle;
    m_dwExtendedStyle = mask ? ((m_dwExtendedStyle & ~mask) | (style & mask)) : style;
    return old;
  }
  HIMAGELIST GetImageList() const { return m_ImageList; }
  // Takes the list (owned unless BMPBTN_SHAREIMAGELISTS) and returns the one it
  // had, which the caller then owns.
  HIMAGELIST SetImageList(HIMAGELIST list) {
    HIMAGELIST old = std::exchange(m_ImageList, list);
    if (this->m_hWnd && (m_dwExtendedStyle & BMPBTN_AUTOSIZE)) SizeToImage();
    return old;
  }
  void SetImages(int normal, int pushed = -1, int focusOrHover = -1, int disabled = -1) {
    if (normal != -1) m_nImage[_nImageNormal] = normal;
    m_nImage[_nImagePushed] = pushed;
    m_nImage[_nImageFocusOrHover] = focusOrHover;
    m_nImage[_nImageDisabled] = disabled;
    if (this->m_hWnd) this->Invalidate();
  }
  int GetToolTipTextLength() const { return static_cast<int>(m_toolTipText.size()); }
  const std::wstring& GetToolTipText() const { return m_toolTipText; }
  bool SetToolTipText(LPCWSTR text) {
    m_toolTipText = text ? text : L"";
    if (!m_tip) return true;
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = this->m_hWnd;
    ti.uId = 1;
    this->GetClientRect(&ti.rect);
    std::wstring copy = m_toolTipText;
    ti.lpszText = copy.data();
    if (!m_tipAdded) m_tipAdded = ::SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)) != 0;
    else ::SendMessageW(m_tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    return true;
  }
  bool GetCheck() const { return m_fChecked; }
  void SetCheck(bool checked, bool redraw = true) {
    m_fChecked = checked;
    if (redraw && this->m_hWnd) {
      this->Invalidate();
      this->UpdateWindow();
    }
  }
  bool IsHoverMode() const { return (m_dwExtendedStyle & BMPBTN_HOVER) != 0; }
  bool IsCheckMode() const { return (m_dwExtendedStyle & (BMPBTN_CHECK | BMPBTN_AUTOCHECK)) != 0; }

  // The client area becomes one image's size.
  BOOL SizeToImage() {
    int cx = 0, cy = 0;
    if (!this->m_hWnd || !m_ImageList || !::ImageList_GetIconSize(m_ImageList, &cx, &cy)) return FALSE;
    RECT window{}, client{};
    this->GetWindowRect(&window);
    this->GetClientRect(&client);
    const int frameX = (window.right - window.left) - (client.right - client.left);
    const int frameY = (window.bottom - window.top) - (client.bottom - client.top);
    return this->SetWindowPos(nullptr, 0, 0, cx + frameX, cy + frameY,
                              SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The image list index the state shows (see the header comment).
  int CurrentImage() const {
    int image = -1;
    if (!this->IsWindowEnabled()) image = m_nImage[_nImageDisabled];
    else if (m_fPressed || (IsCheckMode() && m_fChecked)) image = m_nImage[_nImagePushed];
    else if (IsHoverMode() ? m_fMouseOver : m_fFocus) image = m_nImage[_nImageFocusOrHover];
    return image == -1 ? m_nImage[_nImageNormal] : image;
  }

  void Init() {
    this->ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
    m_tip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, L"", WS_POPUP, 0, 0, 0, 0, this->m_hWnd, nullptr, nullptr,
                              nullptr);
    if (m_tip && !m_toolTipText.empty()) SetToolTipText(std::wstring(m_toolTipText).c_str());
    if (m_ImageList && (m_dwExtendedStyle & BMPBTN_AUTOSIZE)) SizeToImage();
  }

  void DoPaint(HDC dc) {
    const bool border = (m_dwExtendedStyle & (BMPBTN_AUTO3D_SINGLE | BMPBTN_AUTO3D_DOUBLE)) != 0;
    const bool single = (m_dwExtendedStyle & BMPBTN_AUTO3D_SINGLE) != 0;
    const int shift = m_fPressed && border && m_nImage[_nImagePushed] == -1 ? 1 : 0;
    const int image = CurrentImage();
    if (m_ImageList && image >= 0) ::ImageList_Draw(m_ImageList, image, dc, shift, shift, ILD_NORMAL);
    if (!border) return;
    RECT r{};
    this->GetClientRect(&r);
    if (m_fPressed) ::DrawEdge(dc, &r, single ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
    else if (!IsHoverMode() || m_fMouseOver) ::DrawEdge(dc, &r, single ? BDR_RAISEDINNER : EDGE_RAISED, BF_RECT);
    if (!IsHoverMode() && m_fFocus) {
      ::InflateRect(&r, -2 * ::GetSystemMetrics(SM_CXEDGE), -2 * ::GetSystemMetrics(SM_CYEDGE));
      ::DrawFocusRect(dc, &r);
    }
  }

  BEGIN_MSG_MAP(CBitmapButtonImpl)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_RANGE_HANDLER(WM_MOUSEFIRST, WM_MOUSELAST, OnMouseMessage)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
  END_MSG_MAP()

  static constexpr UINT_PTR kAutoFireTimer = 1;

  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    StopAutoFire();
    if (m_tip) ::DestroyWindow(std::exchange(m_tip, nullptr));
    m_tipAdded = false;
    handled = FALSE;
    return 0;
  }
  // The tooltip sees every mouse message; the map goes on with it.
  LRESULT OnMouseMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    if (m_tip && m_tipAdded) {
      MSG m{this->m_hWnd, msg, wParam, lParam, 0, {}};
      ::SendMessageW(m_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnPaint(UINT, WPARAM wParam, LPARAM, BOOL&) {
    if (wParam) {
      static_cast<T*>(this)->DoPaint(reinterpret_cast<HDC>(wParam));
    } else {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(this->m_hWnd, &ps);
      static_cast<T*>(this)->DoPaint(dc);
      ::EndPaint(this->m_hWnd, &ps);
    }
    return 0;
  }
  LRESULT OnFocus(UINT msg, WPARAM, LPARAM, BOOL& handled) {
    m_fFocus = msg == WM_SETFOCUS;
    if (!m_fFocus) StopAutoFire();
    if (!m_fFocus && m_fPressed) {
      m_fPressed = false;
      if (::GetCapture() == this->m_hWnd) ::ReleaseCapture();
    }
    this->Invalidate();
    handled = FALSE;
    return 0;
  }
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_fPressed = true;
    StartAutoFire();
    this->Invalidate();
    handled = FALSE;  // the button takes the focus and the capture
    return 0;
  }
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    const bool click = m_fPressed && ::GetCapture() == this->m_hWnd && Inside(lParam);
    m_fPressed = false;
    StopAutoFire();
    if (click && (m_dwExtendedStyle & BMPBTN_AUTOCHECK)) m_fChecked = !m_fChecked;
    this->Invalidate();
    handled = FALSE;  // the button sends BN_CLICKED
    return 0;
  }
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL& handled) {
    StopAutoFire();
    if (m_fPressed) {
      m_fPressed = false;
      this->Invalidate();
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnMouseMove(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    handled = FALSE;
    const bool inside = Inside(lParam);
    if (::GetCapture() == this->m_hWnd && (wParam & MK_LBUTTON)) {
      // Pressed only while the pointer stays on the button.
      if (inside != m_fPressed) {
        m_fPressed = inside;
        this->Invalidate();
      }
    }
    if (IsHoverMode() && inside && !m_fMouseOver) {
      m_fMouseOver = true;
      this->Invalidate();
      TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, this->m_hWnd, 0};
      ::TrackMouseEvent(&track);
    } else if (m_fMouseOver && !inside) {
      m_fMouseOver = false;
      this->Invalidate();
    }
    return 0;
  }
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (m_fMouseOver) {
      m_fMouseOver = false;
      this->Invalidate();
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam == VK_SPACE && !m_fPressed) {
      m_fPressed = true;
      StartAutoFire();
      this->Invalidate();
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnKeyUp(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam == VK_SPACE && m_fPressed) {
      m_fPressed = false;
      StopAutoFire();
      if (m_dwExtendedStyle & BMPBTN_AUTOCHECK) m_fChecked = !m_fChecked;
      this->Invalidate();
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnEnable(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    // A button disabled while held clicks no more.
    if (!wParam) {
      StopAutoFire();
      m_fPressed = false;
    }
    this->Invalidate();
    handled = FALSE;
    return 0;
  }
  LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam != kAutoFireTimer || !m_autoFire) {
      handled = FALSE;
      return 0;
    }
    if (!this->IsWindowEnabled()) {
      StopAutoFire();
      return 0;
    }
    if (!m_repeating) {
      m_repeating = true;
      UINT speed = 31;
      ::SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
      ::SetTimer(this->m_hWnd, kAutoFireTimer, 400 - std::min(speed, 31u) * 12, nullptr);
    }
    if (m_fPressed) {
      HWND hwnd = this->m_hWnd;
      const int id = ::GetDlgCtrlID(hwnd);
      ::SendMessageW(::GetParent(hwnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
    }
    return 0;
  }

 private:
  void StartAutoFire() {
    if (!(m_dwExtendedStyle & BMPBTN_AUTOFIRE) || m_autoFire) return;
    UINT delay = 1;
    ::SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
    m_autoFire = ::SetTimer(this->m_hWnd, kAutoFireTimer, (std::min(delay, 3u) + 1) * 250, nullptr) != 0;
    m_repeating = false;
  }
  void StopAutoFire() {
    if (!m_autoFire) return;
    ::KillTimer(this->m_hWnd, kAutoFireTimer);
    m_autoFire = false;
    m_repeating = false;
  }
  bool Inside(LPARAM lParam) const {
    RECT r{};
    this->GetClientRect(&r);
    return ::PtInRect(&r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != 0;
  }
  bool m_tipAdded = false;
  bool m_autoFire = false;
  bool m_repeating = false;
};

class CBitmapButton : public CBitmapButtonImpl<CBitmapButton> {
 public:
  explicit CBitmapButton(DWORD extendedStyle = BMPBTN_AUTOSIZE, HIMAGELIST imageList = nullptr)
      : CBitmapButtonImpl<CBitmapButton>(extendedStyle, imageList) {}
  BEGIN_MSG_MAP(CBitmapButton)
    CHAIN_MSG_MAP(CBitmapButtonImpl<CBitmapButton>)
  END_MSG_MAP()
};

// ---- CSortListViewImpl ----
//
// CSortListViewImpl<T>: a report list view (a SysListView32 that T subclasses)
// that sorts its items by a column. Each column has a sort type (LVCOLSORT_*, text by
// default; columns inserted or deleted through the list keep the types in step);
// a left click on a column's header sorts by that column, ascending when it was
// not the sort column, else in the other direction, and the header shows the
// direction as an arrow on that column only. Every sort that is done tells the
// parent with WM_NOTIFY SLVN_SORTCHANGED (NMSORTLISTVIEW: the new and the old
// sort column). Texts compare as they stand (LVCOLSORT_TEXT) or without case;
// numbers and dates are read with the user's locale (its digit grouping and
// decimal point; %x and %X for dates and times), and a text that does not read
// counts as 0. LVCOLSORT_CUSTOM asks T::CompareItemsCustom(p1, p2, column) for
// the ascending order (negative, 0, positive); the direction is applied here.
// Equal items keep their order. A list of owner data (LVS_OWNERDATA) is not
// sorted (DoSortItems answers false). One thread.
inline constexpr WORD LVCOLSORT_NONE = 0;
inline constexpr WORD LVCOLSORT_TEXT = 1;
inline constexpr WORD LVCOLSORT_TEXTNOCASE = 2;
inline constexpr WORD LVCOLSORT_LONG = 3;
inline constexpr WORD LVCOLSORT_DOUBLE = 4;
inline constexpr WORD LVCOLSORT_DECIMAL = 5;
inline constexpr WORD LVCOLSORT_DATETIME = 6;
inline constexpr WORD LVCOLSORT_DATE = 7;
inline constexpr WORD LVCOLSORT_TIME = 8;
inline constexpr WORD LVCOLSORT_CUSTOM = 9;
inline constexpr WORD LVCOLSORT_LAST = LVCOLSORT_CUSTOM;

// The header keeps the shell's arrows either way; the flag is kept for callers.
inline constexpr DWORD SORTLV_USESHELLBITMAPS = 0x00000001;

inline constexpr UINT SLVN_SORTCHANGED = LVN_LAST;

struct NMSORTLISTVIEW {
  NMHDR hdr;
  int iNewSortColumn;
  int iOldSortColumn;
};

// One item as the comparison sees it: its index before the sort, its item data,
// its text in the sort column and the value read from that text.
struct LVCompareParam {
  int iItem = 0;
  DWORD_PTR dwItemData = 0;
  const wchar_t* pszValue = L"";
  long long lValue = 0;       // LVCOLSORT_LONG
  long double dblValue = 0;   // DOUBLE, DECIMAL; seconds for the date and time types
};

namespace platform::ui::atl {
// Reads the value of a column of sort type `type` from `text` (the user's locale).
void ReadSortValue(WORD type, const std::wstring& text, LVCompareParam& param);
// The ascending order of two items for the types TEXT to TIME.
int CompareSortValues(WORD type, const LVCompareParam& a, const LVCompareParam& b);
// A list view item's text in a sub-item, whatever its length.
std::wstring ListItemText(HWND list, int item, int subItem);
}  // namespace platform::ui::atl

template <typename T>
class CSortListViewImpl {
 public:
  int m_iSortColumn = -1;
  bool m_bSortDescending = false;
  bool m_bUseWaitCursor = true;
  DWORD m_dwSortLVExtendedStyle = SORTLV_USESHELLBITMAPS;
  mutable std::vector<WORD> m_arrColSortType;

  DWORD GetSortListViewExtendedStyle() const { return m_dwSortLVExtendedStyle; }
  DWORD SetSortListViewExtendedStyle(DWORD style, DWORD mask = 0) {
    const DWORD old = m_dwSortLVExtendedStyle;
    m_dwSortLVExtendedStyle = mask ? ((m_dwSortLVExtendedStyle & ~mask) | (style & mask)) : style;
    return old;
  }
  int GetSortColumn() const { return m_iSortColumn; }
  bool IsSortDescending() const { return m_bSortDescending; }
  // Marks a column as the sort column (the arrow), without sorting.
  bool SetSortColumn(int column) {
    if (column < -1 || column >= GetColumnCount()) return false;
    m_iSortColumn = column;
    SetSortArrows();
    return true;
  }
  int GetColumnCount() const {
    HWND header = Header();
    return header ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  }
  WORD GetColumnSortType(int column) const {
    if (column < 0) return LVCOLSORT_NONE;
    SyncTypes();
    return static_cast<std::size_t>(column) < m_arrColSortType.size() ? m_arrColSortType[column] : LVCOLSORT_NONE;
  }
  bool SetColumnSortType(int column, WORD type) {
    if (column < 0 || column >= GetColumnCount() || type > LVCOLSORT_LAST) return false;
    SyncTypes();
    m_arrColSortType[static_cast<std::size_t>(column)] = type;
    return true;
  }

  // Sorts by `column` in the direction asked; false for a column without a sort
  // type (or none), or a list that cannot be sorted.
  bool DoSortItems(int column, bool descending = false) {
    T* self = static_cast<T*>(this);
    HWND list = self->m_hWnd;
    const WORD type = GetColumnSortType(column);
    if (!list || type == LVCOLSORT_NONE) return false;
    std::optional<CWaitCursor> wait;
    if (m_bUseWaitCursor) wait.emplace();
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    std::vector<std::wstring> texts(static_cast<std::size_t>(count));
    std::vector<LVCompareParam> params(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      LVCompareParam& p = params[static_cast<std::size_t>(i)];
      p.iItem = i;
      LVITEMW item{};
      item.mask = LVIF_PARAM;
      item.iItem = i;
      if (::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        p.dwItemData = static_cast<DWORD_PTR>(item.lParam);
      texts[static_cast<std::size_t>(i)] = platform::ui::atl::ListItemText(list, i, column);
      p.pszValue = texts[static_cast<std::size_t>(i)].c_str();
      if (type != LVCOLSORT_CUSTOM) platform::ui::atl::ReadSortValue(type, texts[static_cast<std::size_t>(i)], p);
    }
    SortContext context{self, &params, column, type, descending};
    if (!::SendMessageW(list, LVM_SORTITEMSEX, reinterpret_cast<WPARAM>(&context),
                        reinterpret_cast<LPARAM>(&CompareItems)))
      return false;
    const int old = m_iSortColumn;
    m_iSortColumn = column;
    m_bSortDescending = descending;
    SetSortArrows();
    NMSORTLISTVIEW nm{};
    nm.hdr.hwndFrom = list;
    nm.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(list));
    nm.hdr.code = SLVN_SORTCHANGED;
    nm.iNewSortColumn = column;
    nm.iOldSortColumn = old;
    ::SendMessageW(::GetParent(list), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
    return true;
  }

  // LVCOLSORT_CUSTOM columns: T replaces this.
  int CompareItemsCustom(LVCompareParam*, LVCompareParam*, int /*column*/) { return 0; }

  BEGIN_MSG_MAP(CSortListViewImpl)
    MESSAGE_HANDLER(LVM_INSERTCOLUMNW, OnInsertColumn)
    MESSAGE_HANDLER(LVM_DELETECOLUMN, OnDeleteColumn)
    NOTIFY_CODE_HANDLER(HDN_ITEMCLICKW, OnHeaderItemClick)
  END_MSG_MAP()

  LRESULT OnInsertColumn(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&) {
    SyncTypes();
    HWND list = static_cast<T*>(this)->m_hWnd;
    const LRESULT index = ::CallWindowProcW(Super(), list, msg, wParam, lParam);
    if (index >= 0) {
      const auto at = std::min(static_cast<std::size_t>(index), m_arrColSortType.size());
      m_arrColSortType.insert(m_arrColSortType.begin() + static_cast<std::ptrdiff_t>(at), LVCOLSORT_TEXT);
      if (m_iSortColumn >= static_cast<int>(index)) ++m_iSortColumn;
    }
    return index;
  }
  LRESULT OnDeleteColumn(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&) {
    SyncTypes();
    HWND list = static_cast<T*>(this)->m_hWnd;
    const LRESULT done = ::CallWindowProcW(Super(), list, msg, wParam, lParam);
    const int column = static_cast<int>(wParam);
    if (done && column >= 0 && static_cast<std::size_t>(column) < m_arrColSortType.size()) {
      m_arrColSortType.erase(m_arrColSortType.begin() + column);
      if (m_iSortColumn == column) m_iSortColumn = -1;
      else if (m_iSortColumn > column) --m_iSortColumn;
    }
    return done;
  }
  LRESULT OnHeaderItemClick(int, LPNMHDR pnmh, BOOL& handled) {
    const auto* nm = reinterpret_cast<const NMHEADERW*>(pnmh);
    handled = FALSE;  // the list goes on to tell its parent (LVN_COLUMNCLICK)
    if (nm->iButton != 0 || nm->iItem < 0) return 0;
    const bool descending = nm->iItem == m_iSortColumn ? !m_bSortDescending : false;
    static_cast<T*>(this)->DoSortItems(nm->iItem, descending);
    return 0;
  }

 private:
  struct SortContext {
    T* self;
    std::vector<LVCompareParam>* params;
    int column;
    WORD type;
    bool descending;
  };
  static int CALLBACK CompareItems(LPARAM a, LPARAM b, LPARAM data) {
    auto* c = reinterpret_cast<SortContext*>(data);
    LVCompareParam& p1 = (*c->params)[static_cast<std::size_t>(a)];
    LVCompareParam& p2 = (*c->params)[static_cast<std::size_t>(b)];
    const int order = c->type == LVCOLSORT_CUSTOM ? c->self->CompareItemsCustom(&p1, &p2, c->column)
                                                  : platform::ui::atl::CompareSortValues(c->type, p1, p2);
    return c->descending ? -order : order;
  }
  HWND Header() const {
    HWND list = static_cast<const T*>(this)->m_hWnd;
    return list ? reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0)) : nullptr;
  }
  WNDPROC Super() const {
    // The list's own procedure, below the subclassing object.
    return static_cast<const T*>(this)->SuperWindowProc();
  }
  void SyncTypes() const {
    const auto count = static_cast<std::size_t>(std::max(GetColumnCount(), 0));
    if (m_arrColSortType.size() < count) m_arrColSortType.resize(count, LVCOLSORT_TEXT);
  }
  void SetSortArrows() {
    HWND header = Header();
    if (!header) return;
    const int count = GetColumnCount();
    for (int i = 0; i < count; ++i) {
      HDITEMW item{};
      item.mask = HDI_FORMAT;
      if (!::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item))) continue;
      int fmt = item.fmt & ~(HDF_SORTUP | HDF_SORTDOWN);
      if (i == m_iSortColumn) fmt |= m_bSortDescending ? HDF_SORTDOWN : HDF_SORTUP;
      if (fmt == item.fmt) continue;
      item.fmt = fmt;
      ::SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
  }
};

// The list view class of its own: a subclassed SysListView32 with sorting.
class CSortListViewCtrl : public CWindowImpl<CSortListViewCtrl>, public CSortListViewImpl<CSortListViewCtrl> {
 public:
  BEGIN_MSG_MAP(CSortListViewCtrl)
    CHAIN_MSG_MAP(CSortListViewImpl<CSortListViewCtrl>)
  END_MSG_MAP()
};
