// CConsolePageImpl<T>: the window base of the console's pages. It makes a
// modeless child dialog (template T::IDD) look and behave like a console page: a
// white background, transparent static texts (the caption, item 1006, in dark
// grey), the controls' notifications, owner-draw and colour requests passed up to
// the parent (the console shell reflects them back to the control), F5 as the
// page's refresh command (WM_COMMAND with the page's own id and code 0x412), Tab
// and Shift+Tab crossing nested child dialogs, and the questions of the page's
// loader answered on the window thread.
//
// A page chains this map last: CHAIN_MSG_MAP(CConsolePageImpl<T>). A page with a
// loader answers kLoaderQuestionMessage by providing OnLoaderQuestion().
// Window thread only.
#pragma once

#include "console-pages/data-loader.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/gdi/wingdi.h"

namespace console {

inline constexpr WORD kRefreshCommand = 0x412;
inline constexpr int kPageCaptionId = 1006;

// The window walks of the Tab handling.
HWND GetFirstTabStopChild(HWND window);
HWND GetLastTabStopChild(HWND window);
HWND GetFirstVisibleSibling(HWND window);
HWND GetLastVisibleSibling(HWND window);
HWND GetPrevVisibleSibling(HWND window);
bool IsDescendantWindow(HWND parent, HWND window);

// Tab and Shift+Tab across a dialog nested inside another; true when the key was
// consumed. Keys with the focus outside `dialog`, or with Ctrl held, never are.
bool HandleDialogTabKey(const MSG& message, HWND dialog);

// The part of the page's keyboard handling that runs before dispatch: F5 without
// Ctrl becomes the refresh command sent to the page, then the Tab handling.
bool PreTranslatePageMessage(const MSG& message, HWND page);

// The page's colour answer: transparent text, the caption in RGB(70,70,70); the
// hollow brush for controls of nested dialogs, else the page's brush.
LRESULT PageCtlColor(HWND page, HDC dc, HWND control, HBRUSH background);

template <typename T>
class CConsolePageImpl : public CDialogImpl<T> {
 public:
  CConsolePageImpl() : m_background(CreateSolidBrush(RGB(255, 255, 255))) {}
  ~CConsolePageImpl() override = default;

  HWND GetHwnd() const { return this->m_hWnd; }
  // The modeless page under parent; null with ERROR_OUTOFMEMORY when the
  // dialog could not be made.
  HWND Create(HWND parent, LPARAM parameter = 0) {
    HWND h = CDialogImpl<T>::Create(parent, parameter);
    if (!h) SetLastError(ERROR_OUTOFMEMORY);
    return h;
  }
  bool PreTranslateMessage(MSG* message) { return message && PreTranslatePageMessage(*message, this->m_hWnd); }

  BEGIN_MSG_MAP(CConsolePageImpl)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(kLoaderQuestionMessage, OnLoaderQuestionMessage)
    if (IsForwarded(uMsg)) {
      lResult = ::SendMessageW(::GetParent(hWnd), uMsg, wParam, lParam);
      return TRUE;
    }
  END_MSG_MAP()

  static bool IsForwarded(UINT message) {
    switch (message) {
      case WM_DRAWITEM: case WM_MEASUREITEM: case WM_DELETEITEM: case WM_VKEYTOITEM: case WM_CHARTOITEM:
      case WM_COMPAREITEM: case WM_NOTIFY: case WM_COMMAND: case WM_HSCROLL: case WM_VSCROLL:
      case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN:
      case WM_CTLCOLORSCROLLBAR: case WM_PARENTNOTIFY:
        return true;
      default:
        return false;
    }
  }

 protected:
  HBRUSH Background() const { return m_background.Get(); }

 private:
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL& handled) {
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(this->m_hWnd, &ps);
    RECT client{};
    ::GetClientRect(this->m_hWnd, &client);
    ::FillRect(dc, &client, m_background);
    ::EndPaint(this->m_hWnd, &ps);
    handled = FALSE;  // default processing goes on
    return 0;
  }
  LRESULT OnEraseBackground(UINT, WPARAM wParam, LPARAM, BOOL&) {
    RECT client{};
    ::GetClientRect(this->m_hWnd, &client);
    ::FillRect(reinterpret_cast<HDC>(wParam), &client, m_background);
    return 1;
  }
  LRESULT OnCtlColor(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    return PageCtlColor(this->m_hWnd, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), m_background);
  }
  LRESULT OnLoaderQuestionMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
    if constexpr (requires(T& t) { t.OnLoaderQuestion(); }) static_cast<T*>(this)->OnLoaderQuestion();
    else handled = FALSE;
    return 0;
  }

  CBrush m_background;  // the page's white
};

}  // namespace console
