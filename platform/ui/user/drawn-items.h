// Items a window draws inside itself (links and pictures of a panel, not child
// windows), as the window lists them for a test that looks at the process from
// outside: the control look-up of the X11 display (platform/ui/x11/inspect.h)
// sends the message below to every child window it describes. A window that
// draws no named items leaves it to DefWindowProcW, which answers 0.
//
//   SendMessageW(hwnd, DrawnItemsMessage(), 0, reinterpret_cast<LPARAM>(&items));
//
// lParam points to a std::vector<SDrawnItem> the window appends to; the answer
// is the number appended. On the window's own thread only.
#pragma once

#include <string>

#include "platform/ui/user/winuser.h"

namespace platform::ui {

struct SDrawnItem {
  std::wstring name;  // the item's name in the window's own description
  std::wstring text;  // what it shows, empty for a picture
  RECT rect{};        // in the window's client coordinates
  bool visible = true;
  bool enabled = true;
  bool selected = false;
};

// The registered message that asks a window for its drawn items.
inline UINT DrawnItemsMessage() {
  static const UINT message = RegisterWindowMessageW(L"KelvoDrawnItems");
  return message;
}

}  // namespace platform::ui
