/*
 * Shows a modal message whose size is worked out from its text. The constructor normalises the
 * texts and settles the buttons; on initialisation the layout measures and wraps the texts and
 * records a collapsed and an expanded window height, and the details toggle then switches between
 * the two. The layout therefore has to run before the details are filled in, shown or copied. The
 * buttons end the dialog with the standard message-box results.
 */
#include "console-message-dlg.h"

#include <algorithm>
#include <vector>

#include "commonlib/winres.h"
#include "controls/window-utils.h"
#include "platform/memory/global.h"
#include "platform/ui/desktop/clipboard.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/parameters.h"

namespace admin {

namespace {

constexpr int kMargin = 12;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 24;
constexpr int kIconSize = 32;
constexpr int kDetailsHeight = 120;

// A text that begins with this placeholder counts as a missing string and becomes empty, so a
// control never shows the placeholder.
std::wstring Ui(UINT id) {
  const std::wstring text = ob_res::LoadString(id);
  return text.rfind(L"<string resource", 0) == 0 ? std::wstring() : text;
}

// Splits at CR LF only, so the text must be normalised first. The result has at least one entry:
// an empty text gives one empty line, and a trailing break gives an empty last line.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(L"\r\n", start);
    lines.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 2;
  }
  return lines;
}

}  // namespace

CConsoleMessageDlg::CConsoleMessageDlg(const SConsoleMessage& message)
    : m_message(message),
      m_text(NormalizeMessageText(message.text)),
      m_details(NormalizeMessageText(message.details)),
      m_iconKind(message.type & 0xF0),
      m_buttons(message.type & 0x0F) {
  // Other button sets fall back to a single OK: MB_YESNOCANCEL (3), for instance, becomes MB_OK.
  if (m_buttons != MB_OKCANCEL && m_buttons != MB_YESNO) m_buttons = MB_OK;
  const bool yesNo = m_buttons == MB_YESNO;
  // An id of 0 asks for the default label of the button set.
  if (m_message.firstButton == 0) m_message.firstButton = yesNo ? 10106 : 2506;
  if (m_message.secondButton == 0) m_message.secondButton = yesNo ? 10107 : 2507;
  m_showLabel = Ui(yesNo ? 2503 : 2501);
  m_hideLabel = Ui(yesNo ? 2504 : 2502);
  m_brush.Reset(::CreateSolidBrush(RGB(255, 255, 255)));
}

CConsoleMessageDlg::~CConsoleMessageDlg() = default;

LRESULT CConsoleMessageDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_accelerators = ::LoadAcceleratorsW(platform::ui::atl::ResourceInstance(), MAKEINTRESOURCEW(kMessageAccelerators));
  // Paired with the removal in OnDestroy.
  ob_ctl::InstallDialogHook(m_hWnd, m_accelerators);
  ::SetWindowTextW(m_hWnd, m_message.caption.c_str());
  ::SetDlgItemTextW(m_hWnd, kFirstButton, Ui(m_message.firstButton).c_str());
  ::SetDlgItemTextW(m_hWnd, kSecondButton, Ui(m_message.secondButton).c_str());
  ::SetDlgItemTextW(m_hWnd, kDetailsToggle, m_showLabel.c_str());
  const LPCWSTR icon = m_iconKind == 0x10   ? IDI_ERROR
                       : m_iconKind == 0x20 ? IDI_QUESTION
                       : m_iconKind == 0x30 ? IDI_WARNING
                       : m_iconKind == 0x40 ? IDI_INFORMATION
                                            : nullptr;
  if (icon) ::SendDlgItemMessageW(m_hWnd, kIconStatic, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconW(nullptr, icon)), 0);
  ::ShowWindow(::GetDlgItem(m_hWnd, kIconStatic), icon ? SW_SHOW : SW_HIDE);
  // Layout comes first: it may wrap the details that are put in the box next, and it computes the
  // heights that ShowDetails applies. Centring follows last because it needs the final window
  // size.
  Layout();
  if (!m_details.empty()) ::SetDlgItemTextW(m_hWnd, kDetailsBox, m_details.c_str());
  ::EnableWindow(::GetDlgItem(m_hWnd, kDetailsToggle), m_details.empty() ? FALSE : TRUE);
  ShowDetails(false);
  // Centred on the owner, or on the work area without one. An owner from x = 100 to 900 and a
  // dialog 300 wide give a left edge of 100 + (800 - 300) / 2 = 350.
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  RECT area{}, own{};
  if (owner) ::GetWindowRect(owner, &area);
  else ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  ::GetWindowRect(m_hWnd, &own);
  ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - (own.right - own.left)) / 2,
                 area.top + (area.bottom - area.top - (own.bottom - own.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetFocus(::GetDlgItem(m_hWnd, kFirstButton));
  // FALSE tells the dialog manager to leave the focus where it was just set.
  return FALSE;
}

void CConsoleMessageDlg::Layout() {
  HWND message = ::GetDlgItem(m_hWnd, kMessageStatic);
  HDC dc = ::GetDC(message);
  // The texts have to be measured in the dialog's own font; a fresh DC would measure with its
  // default one. The old font goes back before the DC is released.
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
  const auto width = [dc](const std::wstring& line) {
    SIZE size{};
    ::GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
    return static_cast<int>(size.cx);
  };
  SIZE probe{};
  ::GetTextExtentPoint32W(dc, L"Ag", 2, &probe);
  // At least 1, so that a failed measurement does not give the text a height of zero.
  const int lineHeight = std::max(1, static_cast<int>(probe.cy));
  // With a full-screen width of 1920 and an edge of 2 this is 1916 * 65 / 100 = 1245 pixels.
  const int limit =
      (::GetSystemMetrics(SM_CXFULLSCREEN) - 2 * ::GetSystemMetrics(SM_CXEDGE)) * 65 / 100;
  auto lines = Lines(m_text);
  // The extra 5 pixels match the allowance in WordWrap, so both agree on what fits. Text that fits
  // is left alone, since wrapping would drop spaces at the start of a line.
  if (std::any_of(lines.begin(), lines.end(), [&](const std::wstring& l) { return width(l) + 5 > limit; })) {
    m_text = WordWrap(m_text, limit, width);
    lines = Lines(m_text);
  }
  int textWidth = 0;
  for (const auto& l : lines) textWidth = std::max(textWidth, width(l) + 5);
  const int textHeight = lineHeight * static_cast<int>(lines.size());
  int detailsWidth = 0;
  for (const auto& l : Lines(m_details)) detailsWidth = std::max(detailsWidth, width(l) + 5);

  const bool icon = m_iconKind >= 0x10 && m_iconKind <= 0x40;
  const int textX = kMargin + (icon ? kIconSize + kMargin : 0);
  // A text lower than the icon is centred beside it: one line of 16 pixels starts at 12 + (32 -
  // 16) / 2 = 20.
  const int textTop = kMargin + (icon && textHeight < kIconSize ? (kIconSize - textHeight) / 2 : 0);
  const bool two = m_buttons == MB_OKCANCEL || m_buttons == MB_YESNO;
  HWND toggle = ::GetDlgItem(m_hWnd, kDetailsToggle);
  const int toggleWidth = m_details.empty() ? 0 : std::max(kButtonWidth, width(m_hideLabel) + 24);
  const int buttonsWidth = (two ? 2 * kButtonWidth + 8 : kButtonWidth);
  // The wider of the text row and the button row wins. Two buttons and a toggle of 88 need 12 + 88
  // + 16 + 184 + 12 = 312. The text's share stops at the limit because a single long word cannot
  // be wrapped.
  int clientWidth = std::max(textX + std::min(textWidth, limit) + kMargin,
                             kMargin + toggleWidth + (toggleWidth ? 16 : 0) + buttonsWidth + kMargin);
  // The details may widen the box: by their shortfall, at most 0.7 of the
  // message's width (the message is never wider than its static here), and
  // never beyond the limit; details that still do not fit are wrapped.
  constexpr int kScrollBar = 18;
  // For a client width of 400 this is 400 - 24 - 18 = 358. Details 700 wide under a message 300
  // wide lack 342 but may add only 210, so, given a limit of 610 or more, the box grows to 610 and
  // the details wrap at 568.
  const int boxText = clientWidth - 2 * kMargin - kScrollBar;
  if (!m_details.empty() && detailsWidth > boxText) {
    const int cap = textWidth * 7 / 10;
    int extra = std::min(detailsWidth - boxText, cap);
    extra = std::max(0, std::min(extra, limit - clientWidth));
    clientWidth += extra;
    if (detailsWidth > boxText + extra) m_details = WordWrap(m_details, boxText + extra, width);
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(message, dc);
  // The buttons go below whichever ends lower, the text or the icon.
  const int contentBottom = std::max(textTop + textHeight, icon ? kMargin + kIconSize : 0);
  const int buttonsTop = contentBottom + 16;
  ::MoveWindow(::GetDlgItem(m_hWnd, kIconStatic), kMargin, kMargin, kIconSize, kIconSize, FALSE);
  ::MoveWindow(message, textX, textTop, clientWidth - textX - kMargin, textHeight, FALSE);
  ::SetWindowTextW(message, m_text.c_str());
  // Buttons are placed from the right edge leftwards, so the second is outermost and the first
  // stands left of it.
  int x = clientWidth - kMargin - kButtonWidth;
  HWND first = ::GetDlgItem(m_hWnd, kFirstButton), second = ::GetDlgItem(m_hWnd, kSecondButton);
  if (two) {
    ::MoveWindow(second, x, buttonsTop, kButtonWidth, kButtonHeight, FALSE);
    x -= kButtonWidth + 8;
  }
  ::ShowWindow(second, two ? SW_SHOW : SW_HIDE);
  ::MoveWindow(first, x, buttonsTop, kButtonWidth, kButtonHeight, FALSE);
  ::MoveWindow(toggle, kMargin, buttonsTop, std::max(toggleWidth, kButtonWidth), kButtonHeight, FALSE);
  ::ShowWindow(toggle, m_details.empty() ? SW_HIDE : SW_SHOW);
  const int detailsTop = buttonsTop + kButtonHeight + 10;
  ::MoveWindow(::GetDlgItem(m_hWnd, kDetailsBox), kMargin, detailsTop, clientWidth - 2 * kMargin, kDetailsHeight, FALSE);
  const int collapsedClient = buttonsTop + kButtonHeight + kMargin;
  // The details lie below the buttons, so expanding only adds height at the bottom: 10 + 120
  // pixels. The window frame is the same in both states, which is why this client difference can
  // be added to the outer height.
  const int expandedClient = detailsTop + kDetailsHeight + kMargin;
  RECT outer{0, 0, clientWidth, collapsedClient};
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
  ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  m_collapsedHeight = outer.bottom - outer.top;
  m_expandedHeight = m_collapsedHeight + (expandedClient - collapsedClient);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, outer.right - outer.left, m_collapsedHeight, SWP_NOMOVE | SWP_NOZORDER);
}

// Applies the state to the box, the window height and the toggle's label together. A request to
// show empty details leaves the dialog collapsed.
void CConsoleMessageDlg::ShowDetails(bool show) {
  m_expanded = show && !m_details.empty();
  HWND box = ::GetDlgItem(m_hWnd, kDetailsBox);
  LONG_PTR style = ::GetWindowLongPtrW(box, GWL_STYLE);
  // The tab stop goes together with the visibility, so the keyboard reaches the box only while it
  // is shown.
  style = m_expanded ? (style | WS_VISIBLE | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_VISIBLE | WS_TABSTOP));
  ::SetWindowLongPtrW(box, GWL_STYLE, style);
  ::ShowWindow(box, m_expanded ? SW_SHOW : SW_HIDE);
  RECT r{};
  ::GetWindowRect(m_hWnd, &r);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, r.right - r.left, m_expanded ? m_expandedHeight : m_collapsedHeight,
                 SWP_NOMOVE | SWP_NOZORDER);
  ::SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, m_expanded ? 1 : 0);
  ::SetDlgItemTextW(m_hWnd, kDetailsToggle, (m_expanded ? m_hideLabel : m_showLabel).c_str());
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

LRESULT CConsoleMessageDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  ob_ctl::RemoveDialogHook(m_hWnd);
  // Left unhandled so that the default processing of the message still runs.
  handled = FALSE;
  return 0;
}

LRESULT CConsoleMessageDlg::OnCtlColor(UINT, WPARAM wParam, LPARAM, BOOL&) {
  ::SetBkMode(reinterpret_cast<HDC>(wParam), OPAQUE);
  ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
  // The system paints with this brush after the return, so it is a member that lives as long as
  // the dialog, not one made per call.
  return reinterpret_cast<LRESULT>(m_brush.Get());
}

LRESULT CConsoleMessageDlg::OnFirst(WORD, WORD, HWND, BOOL&) {
  // The control ids are the dialog's own, so they are translated into the results that callers of
  // a message box compare with.
  EndDialog(m_buttons == MB_YESNO ? IDYES : IDOK);
  return 0;
}

LRESULT CConsoleMessageDlg::OnSecond(WORD, WORD, HWND, BOOL&) {
  EndDialog(m_buttons == MB_YESNO ? IDNO : IDCANCEL);
  return 0;
}

LRESULT CConsoleMessageDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  // Escape and the close box arrive here whatever the button set, so a Yes-No question can also
  // end with IDCANCEL; callers should not expect just IDYES or IDNO.
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT CConsoleMessageDlg::OnToggle(WORD, WORD, HWND, BOOL&) {
  ShowDetails(!m_expanded);
  return 0;
}

std::wstring CConsoleMessageDlg::CopyText() const {
  return MessageClipboardText(m_message.caption, m_text, m_details, m_expanded);
}

LRESULT CConsoleMessageDlg::OnCopy(WORD, WORD, HWND, BOOL&) {
  HWND box = ::GetDlgItem(m_hWnd, kDetailsBox);
  // With the focus in the details box its own selection is copied instead of the whole message.
  if (::GetFocus() == box) {
    ::SendMessageW(box, WM_COPY, 0, 0);
    return 0;
  }
  const std::wstring text = CopyText();
  // Room for the terminator, which the zero-filled allocation supplies: 10 characters take 22
  // bytes. The clipboard requires a movable block.
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (block == nullptr) return 0;
  if (void* memory = ::GlobalLock(block)) {
    std::copy(text.begin(), text.end(), static_cast<wchar_t*>(memory));
    ::GlobalUnlock(block);
  } else {
    ::GlobalFree(block);
    return 0;
  }
  // Until SetClipboardData succeeds the block belongs to this method, so each earlier exit has to
  // free it.
  if (!::OpenClipboard(m_hWnd)) {
    ::GlobalFree(block);
    return 0;
  }
  ::EmptyClipboard();
  // The clipboard owns the block once it took it; freed here only when it did not.
  if (::SetClipboardData(CF_UNICODETEXT, block) == nullptr) ::GlobalFree(block);
  ::CloseClipboard();
  return 0;
}

LRESULT CConsoleMessageDlg::OnSelectAll(WORD, WORD, HWND, BOOL&) {
  HWND box = ::GetDlgItem(m_hWnd, kDetailsBox);
  // The range 0 to -1 selects the whole text; with the focus elsewhere the command does nothing.
  if (::GetFocus() == box) ::SendMessageW(box, EM_SETSEL, 0, -1);
  return 0;
}

int RunConsoleMessageDialog(const SConsoleMessage& message) {
  CConsoleMessageDlg dialog(message);
  // DoModal gives -1 when the dialog cannot be created; the caller in the error reporter tests for
  // it and falls back to the system's box.
  const INT_PTR result = dialog.DoModal(message.parent != nullptr ? message.parent : ::GetActiveWindow());
  return static_cast<int>(result);
}

}  // namespace admin
