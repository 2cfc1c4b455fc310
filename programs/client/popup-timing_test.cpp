// The popup's place on each edge of the taskbar and in the work area, and its
// countdown stepped by an injected clock.
#include "client/popup-timing.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

TEST(PopupPlace, BesideEachEdgeAndInTheWorkArea) {
  struct Case {
    std::optional<app::screen_rect> taskbar;
    app::popup_point expected;
  };
  const app::screen_rect work{0, 0, 1920, 1040};
  for (const Case& c : {Case{app::screen_rect{0, 1040, 1920, 1080}, {1650, 930}},
                        Case{app::screen_rect{0, 0, 40, 1080}, {50, 970}},
                        Case{app::screen_rect{0, 0, 1920, 40}, {1650, 50}},
                        Case{app::screen_rect{1880, 0, 1920, 1080}, {1610, 970}},
                        Case{app::screen_rect{0, 0, 100, 100}, {7, 8}},      // square: stays
                        Case{app::screen_rect{5, 5, 100, 100}, {7, 8}},      // neither edge: stays
                        Case{std::nullopt, {1650, 930}}}) {                  // no taskbar: work area
    EXPECT_EQ(app::place_popup(c.taskbar, work, {7, 8}, 260, 100), c.expected);
  }
}

// A clock the test steps: each sleep takes one tick the test gave.
class test_clock {
 public:
  void sleep() {
    std::unique_lock guard(m_lock);
    ++m_calls;
    m_changed.notify_all();
    m_changed.wait(guard, [&] { return m_ticks > 0 || m_gone; });
    if (m_ticks > 0) --m_ticks;
  }
  void give(int ticks) {
    std::lock_guard guard(m_lock);
    m_ticks += ticks;
    m_changed.notify_all();
  }
  // Waits (bounded) until the countdown sleeps for the n-th time.
  bool sleeping(int n) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_calls >= n; });
  }
  void release_all() {
    std::lock_guard guard(m_lock);
    m_gone = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_calls = 0, m_ticks = 0;
  bool m_gone = false;
};

struct closes {
  void note() {
    std::lock_guard guard(lock);
    ++count;
    changed.notify_all();
  }
  bool wait(int n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return count >= n; });
  }
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
};

TEST(PopupCountdown, ClosesAfterThreeSecondsPausesAndRestarts) {
  test_clock clock;
  closes closed;
  auto popup = std::make_shared<int>(0);
  {
    app::popup_countdown countdown([&](std::chrono::milliseconds) { clock.sleep(); }, [&] { closed.note(); });
    EXPECT_EQ(countdown.left(), 0);
    countdown.restart(popup);
    ASSERT_TRUE(clock.sleeping(1));
    EXPECT_EQ(countdown.left(), 2990);
    clock.give(298);
    ASSERT_TRUE(clock.sleeping(299));
    EXPECT_EQ(countdown.left(), 10);
    // The mouse over the popup: paused however long the clock runs.
    countdown.pause();
    clock.give(500);
    ASSERT_TRUE(clock.sleeping(799));
    EXPECT_EQ(countdown.left(), -1);
    EXPECT_EQ(closed.count, 0);
    // Leaving it: a full period again, then one close.
    countdown.resume();
    clock.give(1);
    ASSERT_TRUE(clock.sleeping(800));
    EXPECT_EQ(countdown.left(), 2990);
    clock.give(299);
    ASSERT_TRUE(closed.wait(1));
    EXPECT_EQ(countdown.left(), 0);
    // A new notification after the close starts a new period and a new thread.
    countdown.restart(popup);
    clock.give(299);
    ASSERT_TRUE(closed.wait(2));
    clock.release_all();
  }
  EXPECT_EQ(closed.count, 2);
}

TEST(PopupCountdown, EndsWithoutClosingWhenThePopupIsGone) {
  test_clock clock;
  closes closed;
  {
    app::popup_countdown countdown([&](std::chrono::milliseconds) { clock.sleep(); }, [&] { closed.note(); });
    auto popup = std::make_shared<int>(0);
    countdown.restart(popup);
    ASSERT_TRUE(clock.sleeping(1));
    popup.reset();
    clock.give(1);
    // Destruction joins the thread, which has ended on its own.
  }
  EXPECT_EQ(closed.count, 0);
}

}  // namespace
