// The message loop every modal window of the layer runs (dialog boxes, property
// sheets, the shell's dialogs): messages are taken until the window says it is
// done or is gone, keyboard navigation goes through the window's own filter.
#pragma once

#include <functional>
#include <optional>

#include "platform/ui/dialog/dialogs.h"

namespace platform::ui {

// Returns the code of a quit request that ended the loop; the caller posts it
// again once its window is gone, so the outer loop ends too.
inline std::optional<int> RunModalLoop(HWND window, const std::function<bool()>& done,
                                       const std::function<bool(MSG&)>& filter = {}) {
  MSG msg;
  while (IsWindow(window) && !done()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got < 0) break;
    if (!(filter ? filter(msg) : IsDialogMessageW(window, &msg))) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return std::nullopt;
}

}  // namespace platform::ui
