// The control look-up of the X11 display, for tests that drive a window program
// from another process (the GUI bench, platform/ui/testing/bench.h). Child
// controls are drawn inside their top-level's X window, so an X client cannot
// find them; when the program's environment has KELVO_UI_INSPECT=1 the display
// answers a client message of type "_KELVO_CONTROLS" sent to a top-level window
// (data32[0] a serial the asker chooses) with the window's control tree, written
// on the window's thread, from its own message loop, into the window's property
// of the same name (UTF8_STRING). Without the variable nothing is answered.
//
// The answer, one record a line, fields parted by tabs; in a text field a
// backslash, tab, line feed and carriage return are written \\ \t \n \r:
//   kelvo-controls 1 <serial>
//   C <depth> <id> <class> <x> <y> <width> <height> <flags> <text>
//   R <x> <y> <width> <height> <cell> <cell> ...
//                              a row of the control above, as its own messages
//                              give it, with its place (all 0 where it has none)
//   I <depth> <name> <x> <y> <width> <height> <flags> <text>   an item it draws itself
//   end                        (or "truncated" when the bound cut the answer short)
// Rectangles are in the top-level window's coordinates (its X window's), depth
// counts from 1 for the top-level's children, and flags are letters: v visible,
// e enabled, c checked (or a drawn item selected), p a password edit, whose text
// is never published; "-" for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/user/winuser.h"

namespace platform::ui::x11 {

inline constexpr const char* kInspectAtom = "_KELVO_CONTROLS";

// Whether the environment asked for the look-up (KELVO_UI_INSPECT=1), read once.
bool InspectAsked();

// The answer for a top-level window, at most `bound` bytes. On the window's thread.
std::string DescribeControls(HWND top, std::uint32_t serial, std::size_t bound);

}  // namespace platform::ui::x11
