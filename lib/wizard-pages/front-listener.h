// The single-instance listener both administrator wizards run beside their
// sheet: each time a second start signals the instance event, the sheet is
// brought to the front. Stopped and joined when the listener goes.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/ui/user/winuser.h"

namespace ob_wzd {

class CFrontListener {
 public:
  // `sheet` is the wizard's window (none until it is made), set on the window
  // thread and read here; `startedLine` is the log line the thread begins with.
  CFrontListener(HANDLE event, std::atomic<HWND>& sheet, std::string startedLine);
  ~CFrontListener();
  CFrontListener(const CFrontListener&) = delete;
  CFrontListener& operator=(const CFrontListener&) = delete;

 private:
  void Loop();

  HANDLE m_event;
  std::atomic<HWND>& m_sheet;
  std::string m_startedLine;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace ob_wzd
