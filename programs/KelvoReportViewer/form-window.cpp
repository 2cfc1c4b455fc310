/*
 * Registers the forms' window classes and runs a modal form's own message loop until its flag
 * turns true.
 */
#include "KelvoReportViewer/form-window.h"

#include <mutex>
#include <set>
#include <string>

namespace rview {

void RegisterFormClass(const wchar_t* name, WNDPROC proc, LPCWSTR cursor) {
  static std::mutex lock;
  static std::set<std::wstring> registered;
  std::lock_guard guard(lock);
  // The name is noted before the registration, so a failed one is not tried again.
  if (!registered.insert(name).second) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = name;
  wc.hCursor = LoadCursorW(nullptr, cursor);
  RegisterClassExW(&wc);
}

void RunModalForm(HWND form, HWND owner, const bool& done) {
  if (owner) EnableWindow(owner, FALSE);
  MSG msg{};
  while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(form, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (owner) {
    // Enabled before it is activated, because a disabled window cannot take the activation.
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
}

}  // namespace rview
