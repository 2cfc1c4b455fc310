/*
 * Paints a static control as a hyperlink and decides what a click does. Attach picks up the
 * control's font and subclasses it; after that Navigate either leaves the click to the base, which
 * notifies the dialog, or opens the target. Targets pass a scheme check before they reach the
 * opener, which is one setting for the whole process. The base draws with raw font handles, while
 * this class owns the fonts behind them, so the two must be kept in step.
 */
#include "controls/hot-link.h"

#include <cwctype>

#include "platform/ui/desktop/shellapi.h"

namespace ob_ctl {

namespace {

// Constructed at first use, so it can be set even during static initialisation.
LinkOpener& Opener() {
  static LinkOpener opener;
  return opener;
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  std::size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= text.size() || std::towlower(text[i]) != static_cast<std::wint_t>(prefix[i])) return false;
  return true;
}

}  // namespace

void SetLinkOpener(LinkOpener opener) { Opener() = std::move(opener); }

bool IsOpenableTarget(const std::wstring& target) {
  return StartsWithNoCase(target, L"http://") || StartsWithNoCase(target, L"https://") ||
         StartsWithNoCase(target, L"mailto:");
}

CHotLink::CHotLink() {
  m_dwExtendedStyle = kStyle;
  m_clrLink = kLinkColour;
}

CHotLink::~CHotLink() {
  if (m_hWnd) UnsubclassWindow();
  // The base must not keep pointing at fonts that go now.
  if (m_hFontNormal == m_normalFont) m_hFontNormal = nullptr;
  if (m_hFontLink == m_linkFont) m_hFontLink = nullptr;
}

// The font is asked for before subclassing, and a normal font already set is kept.
BOOL CHotLink::Attach(HWND window) {
  if (!m_hFontNormal) m_hFontNormal = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  return SubclassWindow(window);
}

// The colours are carried across the base's initialisation, so that those set before attaching
// survive it.
void CHotLink::Init() {
  const COLORREF link = m_clrLink;
  const COLORREF hover = m_hoverColour;
  Base::Init();
  m_clrLink = link;
  m_hoverColour = hover;
}

// Needs an attached window, because the base learns of the font through WM_SETFONT.
void CHotLink::SetNormalFont(HFONT font, bool redraw) {
  m_normalFont.Reset(font);
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw ? TRUE : FALSE);
}

void CHotLink::SetLinkFont(HFONT font) {
  m_linkFont.Reset(font);
  Base::SetLinkFont(font);
}

void CHotLink::SetToolTip(const std::wstring& text) {
  m_dwExtendedStyle &= ~HLINK_NOTOOLTIP;
  m_tipText = text;
  // Without a tooltip window yet, the text and the cleared bit are just kept for later.
  if (!m_tip) return;
  ::SendMessageW(m_tip, TTM_ACTIVATE, TRUE, 0);
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = m_hWnd;
  // Window and id together identify the tool, so the delete and the add below act on the same one
  // and the new text replaces the old.
  ti.uId = 1;
  ti.rect = m_rcLink;
  ::SendMessageW(m_tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  ti.lpszText = m_tipText.data();
  ::SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

bool CHotLink::Navigate() {
  if (!IsWindowEnabled()) return false;
  bool done = false;
  if (IsCommandButton() || IsNotifyButton()) {
    done = Base::Navigate();
  } else if (IsOpenableTarget(m_hyperLink)) {
    const LinkOpener& opener = Opener();
    // ShellExecute reports success as a value above 32. With an opener installed the shell is not
    // called.
    done = opener ? opener(m_hWnd, m_hyperLink)
                  : reinterpret_cast<INT_PTR>(::ShellExecuteW(m_hWnd, L"open", m_hyperLink.c_str(), nullptr, nullptr,
                                                              SW_SHOWNORMAL)) > 32;
    if (done) {
      m_bVisited = true;
      Invalidate();
    }
  }
  // Handling the click may have destroyed the window, and the focus steps below need it.
  if (!m_hWnd) return done;
  // Focus is taken if nothing has it or its holder is not a sibling; a sibling focused by the
  // click handler keeps it. If the click disabled the link, focus moves to the next tab stop, so
  // the keyboard is not left on a disabled control.
  if (IsWindowEnabled()) {
    HWND focus = ::GetFocus();
    if (!focus || ::GetParent(focus) != GetParent()) SetFocus();
  } else if (HWND next = ::GetNextDlgTabItem(GetParent(), m_hWnd, FALSE); next && next != m_hWnd) {
    ::SetFocus(next);
  }
  return done;
}

void CHotLink::DoPaint(HDC dc) {
  ::SetBkMode(dc, TRANSPARENT);
  const COLORREF colour = !IsWindowEnabled() ? ::GetSysColor(COLOR_GRAYTEXT) : m_bHover ? m_hoverColour : m_clrLink;
  const COLORREF oldColour = ::SetTextColor(dc, colour);
  // With underline on hover, the link font is used just under the mouse; without that bit it is
  // used throughout.
  const bool linkFont = m_hFontLink && (!(m_dwExtendedStyle & HLINK_UNDERLINEHOVER) || m_bHover);
  HGDIOBJ oldFont = ::SelectObject(dc, linkFont ? m_hFontLink : m_hFontNormal);
  const std::wstring& text = m_label.empty() ? m_hyperLink : m_label;
  RECT r = m_rcLink;
  UINT format = DT_WORDBREAK | DT_NOPREFIX;
  const DWORD type = GetStyle() & SS_TYPEMASK;
  if (type == SS_CENTER) format |= DT_CENTER;
  else if (type == SS_RIGHT) format |= DT_RIGHT;
  ::DrawTextW(dc, text.c_str(), -1, &r, format);
  if (::GetFocus() == m_hWnd) {
    RECT focus = m_rcLink;
    ::InflateRect(&focus, 1, 1);
    ::DrawFocusRect(dc, &focus);
  }
  ::SelectObject(dc, oldFont);
  ::SetTextColor(dc, oldColour);
}

// The base handles the message first. It stays marked as handled, so the message map does not pass
// it to the base a second time.
LRESULT CHotLink::OnKillFocus(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  LRESULT result = 0;
  Base::ProcessWindowMessage(m_hWnd, msg, wp, lp, result);
  // No trace of the focus rectangle may stay on the parent.
  WINDOWPLACEMENT wpl{};
  wpl.length = sizeof wpl;
  if (::GetWindowPlacement(m_hWnd, &wpl)) {
    // For a child window this rectangle is in the parent's client coordinates. It grows by 1, like
    // the focus rectangle in DoPaint, which reaches outside the link's text area.
    RECT r = wpl.rcNormalPosition;
    ::InflateRect(&r, 1, 1);
    ::InvalidateRect(GetParent(), &r, TRUE);
  }
  return result;
}

LRESULT CHotLink::OnEnable(UINT, WPARAM, LPARAM, BOOL&) {
  // Only marked for painting, never painted here: the dialog (which does not
  // clip its children) may still owe a paint over the link, and a link painted
  // ahead of it would have its text wiped by the dialog's background with
  // nothing left to draw it again. Painted in turn, the dialog goes first.
  Invalidate();
  return 0;
}

}  // namespace ob_ctl
