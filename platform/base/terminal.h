// The terminal a program writes to.
#pragma once

namespace platform {

// The width in columns of the terminal the descriptor writes to (the console
// screen buffer's width on Windows); 0 when it is no terminal or tells no width.
int TerminalColumns(int fd);

}  // namespace platform
