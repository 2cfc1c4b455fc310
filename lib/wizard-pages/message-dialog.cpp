/*
 * Builds and runs a modal message box from a dialog template, sized at run time to fit its text.
 * The entry points gather their arguments into one options struct, and a dialog object on the
 * stack prepares normalised text, labels and a brush from it before the window exists.
 * WM_INITDIALOG then ties the object to the window, fills the controls, lays them out, applies the
 * collapsed height and centres the result, each step relying on the sizes left by the one before.
 * A button press ends the modal loop with a standard ID, which comes back as the return value.
 */
#include "wizard-pages/message-dialog.h"

#include <algorithm>

#include "controls/wizard.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/parameters.h"

namespace ob_wzd {

namespace {

// These are pixels, not dialog units: they go straight to MoveWindow.
constexpr int kMargin = 12;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 24;
constexpr int kButtonGap = 8;
constexpr int kIconSize = 32;
constexpr int kDetailsHeight = 120;

constexpr UINT kStrYes = 32794;
constexpr UINT kStrNo = 32795;
constexpr UINT kStrOk = 2506;
constexpr UINT kStrCancel = 2507;
constexpr UINT kStrShowDetails = 2501;
constexpr UINT kStrHideDetails = 2502;
constexpr UINT kStrShowDetailsYesNo = 2503;
constexpr UINT kStrHideDetailsYesNo = 2504;

// A label, with a plain fallback when the program's module lacks the string.
std::wstring Label(UINT id, const wchar_t* fallback) {
  std::wstring text = ob_ctl::LoadUiString(id);
  return text.empty() ? std::wstring(fallback) : text;
}

// "\r\n" and "\r" become "\n", then every "\n" "\r\n": the edit box and the
// static show one line break either way.
std::wstring Normalise(const std::wstring& text) {
  std::wstring lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone "\r" and a "\r\n" pair each give one "\n"; the extra step skips the pair's second
    // half, so "a\r\nb" does not turn into two breaks. The bound check covers a "\r" at the very
    // end.
    if (text[i] == L'\r') {
      lf.push_back(L'\n');
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else {
      lf.push_back(text[i]);
    }
  }
  std::wstring out;
  out.reserve(lf.size() + 8);
  for (wchar_t c : lf) {
    if (c == L'\n') out.push_back(L'\r');
    out.push_back(c);
  }
  return out;
}

// One showing of the dialog. The window keeps this object's address, so it must not be copied or
// moved and must outlive the modal loop.
class CMessageDlg {
 public:
  // The low four bits of the type are the button set, the next four the icon: MB_YESNO |
  // MB_ICONERROR is 0x14, so buttons 0x04 and icon 0x10. Higher bits, such as the default-button
  // flags, are dropped.
  explicit CMessageDlg(const MessageDlgOptions& options)
      : m_options(options),
        m_text(Normalise(options.text)),
        m_details(Normalise(options.details)),
        m_icon(options.type & 0xF0),
        m_buttons(options.type & 0x0F) {
    // Other sets, such as MB_RETRYCANCEL, fold into MB_OK here, so the later code has just three
    // cases to tell apart.
    if (m_buttons != MB_OKCANCEL && m_buttons != MB_YESNO) m_buttons = MB_OK;
    const bool yesNo = m_buttons == MB_YESNO;
    m_first = options.firstLabelId ? ob_ctl::LoadUiString(options.firstLabelId)
                                   : yesNo ? Label(kStrYes, L"Yes") : Label(kStrOk, L"OK");
    m_second = options.secondLabelId ? ob_ctl::LoadUiString(options.secondLabelId)
                                     : yesNo ? Label(kStrNo, L"No") : Label(kStrCancel, L"Cancel");
    m_show = Label(yesNo ? kStrShowDetailsYesNo : kStrShowDetails, L"Details >>");
    m_hide = Label(yesNo ? kStrHideDetailsYesNo : kStrHideDetails, L"Details <<");
    // Owned by this object, because the dialog only borrows the brush that Proc returns; it has to
    // exist for as long as the window paints.
    m_brush = ::CreateSolidBrush(RGB(255, 255, 255));
  }
  ~CMessageDlg() {
    if (m_brush) ::DeleteObject(m_brush);
  }
  CMessageDlg(const CMessageDlg&) = delete;
  CMessageDlg& operator=(const CMessageDlg&) = delete;

  int Run(HWND parent) {
    // With a null module the template is looked up in the running executable. `this` travels as
    // the init parameter, which Proc receives with WM_INITDIALOG.
    const INT_PTR result = ::DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kMessageDlgId), parent, &CMessageDlg::Proc,
                                             reinterpret_cast<LPARAM>(this));
    return static_cast<int>(result);
  }

 private:
  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<CMessageDlg*>(lp);
      ::SetWindowLongPtrW(window, DWLP_USER, lp);
      // Set before OnInit, since the helpers it calls reach the controls through m_window.
      self->m_window = window;
      self->OnInit();
      return FALSE;  // the focus is set
    }
    auto* self = reinterpret_cast<CMessageDlg*>(::GetWindowLongPtrW(window, DWLP_USER));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, while the slot is still zero.
    if (self == nullptr) return FALSE;
    switch (message) {
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLOREDIT:
        ::SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
        ::SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        // For the colour messages a dialog procedure returns the brush itself, not TRUE.
        return reinterpret_cast<INT_PTR>(self->m_brush);
      case WM_COMMAND:
        return self->OnCommand(LOWORD(wp)) ? TRUE : FALSE;
      default:
        return FALSE;
    }
  }

  bool OnCommand(int id) {
    const bool yesNo = m_buttons == MB_YESNO;
    switch (id) {
      case kMsgFirstButton:
        ::EndDialog(m_window, yesNo ? IDYES : IDOK);
        return true;
      case kMsgSecondButton:
        ::EndDialog(m_window, yesNo ? IDNO : IDCANCEL);
        return true;
      // Escape and the window's close command both arrive as IDCANCEL, in a Yes/No box too, so a
      // caller there must expect a third answer besides IDYES and IDNO.
      case IDCANCEL:
        ::EndDialog(m_window, IDCANCEL);
        return true;
      case kMsgDetailsToggle:
        ShowDetails(!m_expanded);
        return true;
      default:
        return false;
    }
  }

  void OnInit() {
    ::SetWindowTextW(m_window, m_options.caption.c_str());
    ::SetDlgItemTextW(m_window, kMsgFirstButton, m_first.c_str());
    ::SetDlgItemTextW(m_window, kMsgSecondButton, m_second.c_str());
    // Icon bits outside these four give null, which hides the icon and makes Layout reserve no
    // room for it.
    const LPCWSTR icon = m_icon == 0x10   ? IDI_ERROR
                         : m_icon == 0x20 ? IDI_QUESTION
                         : m_icon == 0x30 ? IDI_WARNING
                         : m_icon == 0x40 ? IDI_INFORMATION
                                          : nullptr;
    HWND iconStatic = ::GetDlgItem(m_window, kMsgIcon);
    if (icon) ::SendMessageW(iconStatic, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconW(nullptr, icon)), 0);
    ::ShowWindow(iconStatic, icon ? SW_SHOW : SW_HIDE);
    ::SetDlgItemTextW(m_window, kMsgDetails, m_details.c_str());
    // Layout comes before ShowDetails, which sizes the window from the width and heights computed
    // there; centring then needs that final size.
    Layout(icon != nullptr);
    ShowDetails(false);
    // Over the owner when it shows, else in the work area's middle.
    RECT area{}, me{};
    // Half the spare room goes on each side: with an owner spanning 100 to 900 and a dialog 300
    // wide, the left edge is 100 + (800 - 300) / 2 = 350.
    HWND owner = ::GetWindow(m_window, GW_OWNER);
    if (owner && ::IsWindowVisible(owner)) {
      ::GetWindowRect(owner, &area);
    } else {
      ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    ::GetWindowRect(m_window, &me);
    ::SetWindowPos(m_window, nullptr, area.left + (area.right - area.left - (me.right - me.left)) / 2,
                   area.top + (area.bottom - area.top - (me.bottom - me.top)) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetFocus(::GetDlgItem(m_window, kMsgFirstButton));
    // Runs last, so the callback sees the final texts, size and focus.
    if (m_options.onInit) m_options.onInit(m_window);
  }

  void Layout(bool icon) {
    HWND text = ::GetDlgItem(m_window, kMsgText);
    HDC dc = ::GetDC(text);
    // A fresh device context holds the system font, so without the dialog's own font the measured
    // size would not match what is drawn. The old font goes back before the context is released.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_window, WM_GETFONT, 0, 0)));
    // On a 1920-pixel screen with 2-pixel edges this is 1916 * 65 / 100 = 1245.
    const int limit = (::GetSystemMetrics(SM_CXFULLSCREEN) - 2 * ::GetSystemMetrics(SM_CXEDGE)) * 65 / 100;
    // DT_CALCRECT takes this width as the wrapping limit and writes back the real extent, so short
    // text gives a narrow box. Empty text is measured as one blank to keep a line's height.
    RECT measured{0, 0, std::max(limit, 100), 0};
    ::DrawTextW(dc, m_text.empty() ? L" " : m_text.c_str(), -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SIZE toggleText{};
    ::GetTextExtentPoint32W(dc, m_hide.c_str(), static_cast<int>(m_hide.size()), &toggleText);
    ::SelectObject(dc, old);
    ::ReleaseDC(text, dc);
    const int textWidth = measured.right - measured.left + 4;
    const int textHeight = measured.bottom - measured.top;

    const bool two = m_buttons != MB_OK;
    const bool details = !m_details.empty();
    const int textX = kMargin + (icon ? kIconSize + kMargin : 0);
    // Text lower than the icon is centred beside it: a height of 16 gives 12 + (32 - 16) / 2 = 20.
    const int textTop = kMargin + (icon && textHeight < kIconSize ? (kIconSize - textHeight) / 2 : 0);
    const int toggleWidth = details ? std::max<int>(kButtonWidth, toggleText.cx + 24) : 0;
    const int buttonsWidth = two ? 2 * kButtonWidth + kButtonGap : kButtonWidth;
    // The wider of the text column and the button row decides. With an icon, text 104 wide, two
    // buttons and no details, that is 56 + 104 + 12 = 172 against 12 + 184 + 12 = 208, so the row
    // wins.
    const int clientWidth = std::max(textX + textWidth + kMargin,
                                     kMargin + toggleWidth + (details ? 2 * kButtonGap : 0) + buttonsWidth + kMargin);
    const int contentBottom = std::max(textTop + textHeight, icon ? kMargin + kIconSize : 0);
    const int buttonsTop = contentBottom + 16;

    ::MoveWindow(::GetDlgItem(m_window, kMsgIcon), kMargin, kMargin, kIconSize, kIconSize, FALSE);
    ::MoveWindow(text, textX, textTop, clientWidth - textX - kMargin, textHeight, FALSE);
    ::SetWindowTextW(text, m_text.c_str());
    HWND first = ::GetDlgItem(m_window, kMsgFirstButton);
    HWND second = ::GetDlgItem(m_window, kMsgSecondButton);
    // Buttons are placed from the right: the second takes the right edge and pushes the first
    // left, while a lone first button gets the edge itself.
    int x = clientWidth - kMargin - kButtonWidth;
    if (two) {
      ::MoveWindow(second, x, buttonsTop, kButtonWidth, kButtonHeight, FALSE);
      x -= kButtonWidth + kButtonGap;
    }
    ::ShowWindow(second, two ? SW_SHOW : SW_HIDE);
    ::EnableWindow(second, two);
    ::MoveWindow(first, x, buttonsTop, kButtonWidth, kButtonHeight, FALSE);
    // Hidden controls are disabled as well, so that the mnemonic in a label cannot trigger them.
    HWND toggle = ::GetDlgItem(m_window, kMsgDetailsToggle);
    ::MoveWindow(toggle, kMargin, buttonsTop, std::max(toggleWidth, kButtonWidth), kButtonHeight, FALSE);
    ::ShowWindow(toggle, details ? SW_SHOW : SW_HIDE);
    ::EnableWindow(toggle, details);
    const int detailsTop = buttonsTop + kButtonHeight + 10;
    ::MoveWindow(::GetDlgItem(m_window, kMsgDetails), kMargin, detailsTop, clientWidth - 2 * kMargin, kDetailsHeight,
                 FALSE);
    // SetWindowPos takes outer sizes, so the frame and caption are added to the client area here.
    RECT outer{0, 0, clientWidth, buttonsTop + kButtonHeight + kMargin};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(m_window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(m_window, GWL_EXSTYLE));
    ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    m_width = outer.right - outer.left;
    m_collapsedHeight = outer.bottom - outer.top;
    // With buttonsTop 60 the collapsed client height is 60 + 24 + 12 = 96. The details box spans
    // 94 to 214, and a margin of 12 makes 226, which is 96 + 120 + 10.
    m_expandedHeight = m_collapsedHeight + kDetailsHeight + 10;
  }

  // Without details a request to show them leaves the window collapsed. The position is kept, so
  // the window grows downwards.
  void ShowDetails(bool show) {
    m_expanded = show && !m_details.empty();
    HWND box = ::GetDlgItem(m_window, kMsgDetails);
    ::ShowWindow(box, m_expanded ? SW_SHOW : SW_HIDE);
    ::EnableWindow(box, m_expanded);
    ::SetWindowPos(m_window, nullptr, 0, 0, m_width, m_expanded ? m_expandedHeight : m_collapsedHeight,
                   SWP_NOMOVE | SWP_NOZORDER);
    ::SetDlgItemTextW(m_window, kMsgDetailsToggle, (m_expanded ? m_hide : m_show).c_str());
    ::InvalidateRect(m_window, nullptr, TRUE);
  }

  MessageDlgOptions m_options;
  std::wstring m_text, m_details;
  UINT m_icon, m_buttons;
  std::wstring m_first, m_second, m_show, m_hide;
  HBRUSH m_brush = nullptr;
  HWND m_window = nullptr;
  bool m_expanded = false;
  // Outer sizes in pixels, zero until Layout has run.
  int m_width = 0, m_collapsedHeight = 0, m_expandedHeight = 0;
};

}  // namespace

int DoMessageDialog(HWND parent, const MessageDlgOptions& options) {
  CMessageDlg dialog(options);
  // The active window may be null as well; the dialog then has no owner and is centred in the work
  // area.
  return dialog.Run(parent ? parent : ::GetActiveWindow());
}

int DoMessageDialog(HWND parent, const std::wstring& text, const std::wstring& caption, UINT type,
                    const std::wstring& details, UINT firstLabelId, UINT secondLabelId) {
  MessageDlgOptions options;
  options.text = text;
  options.caption = caption;
  options.type = type;
  options.details = details;
  options.firstLabelId = firstLabelId;
  options.secondLabelId = secondLabelId;
  return DoMessageDialog(parent, options);
}

void UseWizardMessageDialog() {
  // The console's box signature carries no details or label ids, so those take their defaults. The
  // lambda captures nothing and can stay installed for the life of the process.
  ob_ctl::SetConsoleMessageBox([](HWND parent, const std::wstring& text, const std::wstring& caption, UINT type) {
    return DoMessageDialog(parent, text, caption, type);
  });
}

}  // namespace ob_wzd
