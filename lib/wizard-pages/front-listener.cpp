/*
 * Runs a thread that waits on an event and brings the wizard's window to the front when it is
 * signalled. The destructor sets the stop flag, signals the same event to wake the thread and
 * joins it, so the event and the sheet variable must outlive the listener.
 */
#include "wizard-pages/front-listener.h"

#include <utility>

#include "commonlib/log/logger.h"

namespace ob_wzd {

CFrontListener::CFrontListener(HANDLE event, std::atomic<HWND>& sheet, std::string startedLine)
    : m_event(event), m_sheet(sheet), m_startedLine(std::move(startedLine)) {
  // Started in the body, when every member that Loop uses has been initialised.
  m_thread = std::thread([this] { Loop(); });
}

CFrontListener::~CFrontListener() {
  m_stop = true;
  SetEvent(m_event);
  m_thread.join();
}

void CFrontListener::Loop() {
  ob_log::Info(m_startedLine);
  try {
    for (;;) {
      WaitForSingleObject(m_event, INFINITE);
      ResetEvent(m_event);
      // Tested after the wait, because the destructor's signal looks the same as one from a second
      // start.
      if (m_stop) return;
      HWND sheet = m_sheet.load();
      if (sheet == nullptr || !IsWindow(sheet)) continue;
      // Making the window topmost and at once normal again raises it without leaving it pinned
      // above the others.
      SetWindowPos(sheet, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      SetWindowPos(sheet, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
  } catch (...) {
    ob_log::Error("Exception in single instance listener thread");
  }
}

}  // namespace ob_wzd
