// Input for the headless window layer: what a display backend or a test feeds in.
// Keys go to the focus window of the foreground thread (or its active window when
// nothing has the focus), mouse input to the window under the point or the
// window holding the capture. Each call posts the messages a real device would
// make; the receiving thread sees them in its queue and its key state follows
// them as it takes them out, as on Windows.
#pragma once

#include "platform/ui/user/winuser.h"

namespace platform::ui {

// A key press or release. Letters, digits, space, Enter, Tab, Backspace and
// Escape carry their character for TranslateMessage.
// A display passes the key's scan code, which goes into the messages' lParam,
// and the character its keyboard gave the press (0: none known), which goes
// with the press's message: TranslateMessage gives that character however late
// it runs, whatever the keyboard's state is by then.
void InjectKey(UINT virtualKey, bool down, UINT scanCode = 0, wchar_t character = 0);
// A key pressed and released.
void InjectKeyPress(UINT virtualKey);
// Characters typed without a key (text in any script): WM_CHAR each.
void InjectText(const std::wstring& text);
// The pointer moved to a screen point / a button went down or up there.
// button: VK_LBUTTON, VK_RBUTTON or VK_MBUTTON.
void InjectMouseMove(POINT screen);
void InjectMouseButton(UINT button, bool down, POINT screen);
// A click: down and up at the same point.
void InjectClick(POINT screen);
// The wheel turned by `delta` (WHEEL_DELTA a notch, positive away from the
// user) with the pointer at a screen point: WM_MOUSEWHEEL for `target` (the
// focus the display chose), queued as input, in order with the pointer's moves
// and buttons around it.
void InjectMouseWheel(HWND target, short delta, WPARAM keys, POINT screen);
// The pointer left the program's windows at a screen point (for the desktop or
// another program's window, which the layer does not know): the windows that
// track the pointer's leave hear of it, and no window gets a move. Held by a
// capture, the pointer is still the capturing window's: nothing is posted.
void InjectPointerLeft(POINT screen);

}  // namespace platform::ui
