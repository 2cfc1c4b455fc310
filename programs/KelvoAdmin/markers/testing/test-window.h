// A top-level window for the markers' control tests: its class registered with
// the test's procedure on first use, its user data the test's recorder (the
// procedure finds it there).
#pragma once

#include <gtest/gtest.h>

#include "platform/ui/user/winuser.h"

namespace markers_test {

// Opens a window of the class `name` at the screen's corner; the class is
// registered once, with `proc`.
inline HWND OpenTestWindow(const wchar_t* name, WNDPROC proc, DWORD style, int width, int height, void* self) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(nullptr, name, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    EXPECT_NE(RegisterClassExW(&wc), 0) << "the window class of the test";
  }
  HWND hwnd = CreateWindowExW(0, name, L"", style, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  return hwnd;
}

}  // namespace markers_test
