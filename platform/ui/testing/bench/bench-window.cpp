// A tiny window program for the GUI bench's own tests: a window "Bench" with an
// edit field and a button. Its title tells what it received, so a test can wait
// for it: "typed: <the field's text>" after each change of the field, "pressed N"
// after the button's N-th press. Ends when the window is closed.
#include <string>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/winuser.h"

namespace {

constexpr int kEdit = 10;
constexpr int kButton = 11;
int g_presses = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_COMMAND && LOWORD(w) == kEdit && HIWORD(w) == EN_CHANGE) {
    wchar_t text[256] = {};
    GetWindowTextW(reinterpret_cast<HWND>(l), text, 256);
    SetWindowTextW(window, (std::wstring(L"typed: ") + text).c_str());
    return 0;
  }
  if (message == WM_COMMAND && LOWORD(w) == kButton && HIWORD(w) == BN_CLICKED) {
    SetWindowTextW(window, (L"pressed " + std::to_wstring(++g_presses)).c_str());
    return 0;
  }
  if (message == WM_NEXTDLGCTL) {
    // IsDialogMessageW asks for the next control; a plain window moves there itself.
    if (HWND next = GetNextDlgTabItem(window, GetFocus(), w != 0)) SetFocus(next);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int main() {
  RegisterStandardControls();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WindowProc;
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = L"BenchWindow";
  if (RegisterClassExW(&wc) == 0) return 1;
  HWND top = CreateWindowExW(0, L"BenchWindow", L"Bench", WS_OVERLAPPEDWINDOW, 40, 30, 320, 160, nullptr, nullptr,
                             nullptr, nullptr);
  if (top == nullptr) return 1;
  CreateWindowExW(0, L"Static", L"Name:", WS_CHILD | WS_VISIBLE, 10, 14, 60, 20, top, nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 75,
                              10, 200, 24, top, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEdit)), nullptr, nullptr);
  CreateWindowExW(0, L"Button", L"Press", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 10, 60, 90, 28, top,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButton)), nullptr, nullptr);
  ShowWindow(top, SW_SHOW);
  SetFocus(edit);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab moves between the field and the button, as in a dialog.
    if (IsDialogMessageW(top, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
