/*
 * Works out the popup's corner from plain rectangles and runs its timed close on a worker thread.
 * restart() sets the time before it looks for a running thread, so a live loop carries on with the
 * new time. The loop ends on stop, at zero, on an exception or once the popup has expired, and
 * calls m_close only at zero.
 */
#include "client/popup-timing.h"

#include <algorithm>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"

namespace app {

popup_point place_popup(const std::optional<screen_rect>& taskbar, const screen_rect& workArea, popup_point current,
                        std::int32_t width, std::int32_t height) {
  if (!taskbar) return {workArea.right - 10 - width, workArea.bottom - 10 - height};
  const auto [l, t, r, b] = *taskbar;
  if (l <= 0 && t <= 0 && r < b) return {r + 10, b - 10 - height};  // left edge
  // For a bar {0, 1040, 1920, 1080} and a 260 by 100 popup: x = 1920 - 10 - 260 = 1650, y = 1040 -
  // 10 - 100 = 930.
  if (l <= 0 && t > 0) return {r - 10 - width, t - 10 - height};    // bottom
  if (l > 0 && t <= 0) return {l - 10 - width, b - 10 - height};    // right edge
  if (l <= 0 && t <= 0 && r > b) return {r - 10 - width, b + 10};   // top
  return current;
}

popup_countdown::popup_countdown(sleeper sleep, std::function<void()> close)
    : m_sleep(std::move(sleep)), m_close(std::move(close)) {}

popup_countdown::~popup_countdown() {
  m_shared->stop = true;
  if (m_thread.joinable()) m_thread.join();
}

void popup_countdown::restart(const std::weak_ptr<void>& popup) {
  m_left = kPopupShowMs;
  if (m_running.load()) return;
  if (m_thread.joinable()) m_thread.join();  // an earlier popup's thread, ended
  m_running = true;
  m_thread = std::thread([this, popup, shared = m_shared] {
    try {
      for (;;) {
        if (shared->stop.load()) break;
        std::int32_t left = m_left.load();
        // Taken off only while counting: the window thread's pause or restart
        // between the read and the write wins.
        while (left > 0 && !m_left.compare_exchange_weak(left, std::max(0, left - kCountdownStepMs))) {
        }
        if (m_left.load() == 0) {
          m_running = false;
          m_close();
          return;
        }
        m_sleep(std::chrono::milliseconds(kCountdownStepMs));
        if (popup.expired()) break;
      }
    } catch (const std::exception& e) {
      ob_log::ErrorFormat("Exception in: the notification's countdown [Description: %1%]", ob::GetExceptionText(e));
    }
    m_running = false;
  });
}

}  // namespace app
