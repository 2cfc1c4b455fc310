/*
 * Asks the kernel for a terminal's width, with 0 for whatever has none.
 */
#include "platform/base/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

int TerminalColumns(int fd) {
  if (::isatty(fd) != 1) return 0;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace platform
