// A host window for a console page under test: a visible control parent of
// 900 by 600 at the screen's corner that keeps each "loaded" message a page
// posts it (the page's handle and the load's number), in the order they came.
#pragma once

#include <utility>
#include <vector>

#include "console-pages/data-loader.h"
#include "platform/ui/user/winuser.h"

namespace console_test {

// The loaded messages the hosts heard since the last host was made.
inline std::vector<std::pair<WPARAM, LPARAM>>& LoadedMessages() {
  static std::vector<std::pair<WPARAM, LPARAM>> loaded;
  return loaded;
}

// Makes a host; what the hosts heard before is dropped.
inline HWND CreatePageTestHost() {
  static const bool registered = [] {
    WNDCLASSW host{};
    host.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg == console::kPageLoadedMessage) {
        LoadedMessages().emplace_back(wp, lp);
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    };
    host.lpszClassName = L"ConsolePageTestHost";
    return RegisterClassW(&host) != 0;
  }();
  if (!registered) return nullptr;
  LoadedMessages().clear();
  return CreateWindowExW(WS_EX_CONTROLPARENT, L"ConsolePageTestHost", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 900, 600,
                         nullptr, nullptr, nullptr, nullptr);
}

}  // namespace console_test
