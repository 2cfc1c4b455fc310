// The notification popup's place beside the taskbar (or, with no taskbar
// window, in the corner of the work area) and its countdown.
//
// The countdown is one atomic value: the window thread sets it (a new
// notification: 3000 ms; the mouse over the popup: -1, paused; the mouse
// leaving: 3000 again) and the countdown's thread takes 10 ms off per step. The
// thread is owned by popup_countdown and joined when it goes; it reaches the
// popup only through the weak reference it was given and the window thread only
// through the posted close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace app {

struct screen_rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct popup_point {
  std::int32_t x = 0, y = 0;
  bool operator==(const popup_point&) const = default;
};

// The popup's top-left corner for its size beside the taskbar's rectangle; the
// current corner when the taskbar's edge cannot be told. Without a taskbar, the
// bottom right corner of the work area, 10 pixels in.
popup_point place_popup(const std::optional<screen_rect>& taskbar, const screen_rect& workArea, popup_point current,
                        std::int32_t width, std::int32_t height);

inline constexpr std::int32_t kPopupShowMs = 3000;
inline constexpr std::int32_t kCountdownStepMs = 10;

class popup_countdown {
 public:
  using sleeper = std::function<void(std::chrono::milliseconds)>;
  // `sleep` waits one step (tests inject their own clock); `close` is called
  // once, on the countdown's thread, when the time is up: it posts the close.
  popup_countdown(sleeper sleep, std::function<void()> close);
  ~popup_countdown();
  popup_countdown(const popup_countdown&) = delete;
  popup_countdown& operator=(const popup_countdown&) = delete;

  // A notification shown: a full period, starting the thread for `popup` when
  // none runs. The thread ends when the popup is gone.
  void restart(const std::weak_ptr<void>& popup);
  void pause() { m_left = -1; }
  void resume() { m_left = kPopupShowMs; }
  std::int32_t left() const { return m_left.load(); }

 private:
  struct shared {
    std::atomic<bool> stop{false};
  };
  sleeper m_sleep;
  std::function<void()> m_close;
  std::atomic<std::int32_t> m_left{0};
  std::shared_ptr<shared> m_shared = std::make_shared<shared>();
  std::thread m_thread;
  std::atomic<bool> m_running{false};
};

}  // namespace app
