/*
 * Shows a small topmost window with one line of text, either at start-up or while the main window
 * is busy. Both Run overloads work out a position and a text and pass them to Show, which creates
 * the window on first use and afterwards moves and relabels the same one. The close notifier only
 * hides the window; the destructor destroys it. In a silent run no window is created, so the
 * handle stays null.
 */
#include "KelvoReportViewer/splash-window.h"

#include <stdexcept>

#include "KelvoReportViewer/form-window.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/resources.h"
#include "commonlib/utf8.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/metrics.h"

namespace rview {

namespace {

constexpr const wchar_t* kClass = L"KelvoReportViewerSplash";

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The brush returned here fills the label's background with white. It is a stock object, so
  // nobody has to delete it.
  if (msg == WM_CTLCOLORSTATIC) return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

frmSplash::frmSplash() : m_culture(Configuration::Instance().GetLocale()) {
  if (!IsCultureName(m_culture)) throw std::invalid_argument("'" + m_culture + "' is not a culture name");
}

// The members go after this body has run, so m_font still exists while the label that uses it is
// being destroyed.
frmSplash::~frmSplash() {
  if (m_hwnd) DestroyWindow(m_hwnd);
}

// For a client origin of (100, 130) and an outer size of 800 x 600 this gives x = 100 + 400 - 259
// = 241 and y = 130 + 300 - 25 = 405.
POINT frmSplash::WaitPosition(POINT origin, SIZE outer) {
  return {origin.x + outer.cx / 2 - kWidth / 2, origin.y + outer.cy / 2 - kHeight / 2};
}

void frmSplash::Show(HWND parent, const std::string& text, int textX, POINT at) {
  if (Global::IsSilent) return;
  RegisterFormClass(kClass, &Proc, IDC_WAIT);
  if (!m_hwnd) {
    m_hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP | WS_BORDER, at.x, at.y, kWidth,
                             kHeight, parent, nullptr, nullptr, nullptr);
    LOGFONTW lf{};
    // A negative height asks for a character height of 11 units, not a cell height.
    lf.lfHeight = -11;
    lf.lfWeight = 400;
    const wchar_t face[] = L"Tahoma";
    // std::end of the array lies past its terminating zero, so the zero is copied too.
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    m_font.Reset(CreateFontIndirectW(&lf));
    HWND label = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, textX, 18, kWidth - textX - 4, 16, m_hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMessage)), nullptr, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.Get()), FALSE);
  }
  // Repeated after creation because a later call may bring another position and text offset. The
  // label's width follows the offset: 518 - 138 - 4 = 376 for the start-up text and 518 - 196 - 4
  // = 318 for the wait text.
  SetWindowPos(m_hwnd, HWND_TOPMOST, at.x, at.y, kWidth, kHeight, SWP_NOACTIVATE);
  HWND label = GetDlgItem(m_hwnd, kMessage);
  SetWindowPos(label, nullptr, textX, 18, kWidth - textX - 4, 16, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowTextW(label, FromUtf8(text).c_str());
  // Shown without activation, so the splash does not take the keyboard focus.
  ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
  UpdateWindow(m_hwnd);
}

void frmSplash::Run() {
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  Show(nullptr, LoadResourceString("frmSplash", "label1.Text"), 138,
       {(screenW - kWidth) / 2, (screenH - kHeight) / 2});
}

void frmSplash::Run(HWND parent) {
  POINT origin{0, 0};
  ClientToScreen(parent, &origin);
  RECT outer{};
  GetWindowRect(parent, &outer);
  Show(parent, LoadResourceString("frmSplash", "lblWait.Text"), 196,
       WaitPosition(origin, {outer.right - outer.left, outer.bottom - outer.top}));
}

// The callable holds a plain pointer to this splash, so it must not be called after the splash is
// gone. Calling it before a window exists does nothing.
std::function<void()> frmSplash::GetCloseNotifier() {
  return [this] {
    if (m_hwnd) ShowWindow(m_hwnd, SW_HIDE);
  };
}

std::string frmSplash::GetErrMsg() const { return LoadResourceString("frmSplash", "ERR_ERROR.Text"); }
std::string frmSplash::GetErrMsgStartFromClient() const {
  return LoadResourceString("frmSplash", "ERR_START_FROM_CLIENT_LBL.Text");
}
std::string frmSplash::GetErrMsgUserNotAuthentificated() const {
  return LoadResourceString("frmSplash", "ERR_USER_NOT_ATHENTIFICATED_LBL.Text");
}

}  // namespace rview
