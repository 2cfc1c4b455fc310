// The X11 display of the window layer. A process shows its windows on the X
// display that DISPLAY names unless KELVO_UI_HEADLESS says otherwise; each
// top-level window becomes one X window showing the window's surface, and the
// keyboard, pointer, focus and window manager's moves come back as input.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/user/winuser.h"

namespace platform::ui {

// Whether the process shows its windows on an X display.
bool HasDisplay();
// Why a window program cannot show its windows: empty when a display is open
// or drawing in memory was asked (KELVO_UI_HEADLESS set, not "0"), else the
// text that says no display is open and why. A program that would otherwise
// wait on windows nobody sees prints it and ends.
std::string NoDisplayMessage();
// The X window that shows a top-level window, or 0 (headless, hidden, or not a
// top-level window).
std::uint32_t X11WindowOf(HWND hwnd);
// The display's dots per inch (Xft.dpi when set, else the screen's size in
// millimetres), 96 headless.
int DisplayDpi();
// Whether the server shares images through shared memory with this process.
bool DisplayUsesSharedMemory();

}  // namespace platform::ui
