// Linked into the window layer's test program: a test that ends with messages
// still waiting in the main thread's queue (an injected key's release, a post
// to a window it made) hands them to whichever test runs next, which then sees
// a message it never caused. Every test's leftovers are taken off the queue as
// it ends, so the next test starts on an empty queue. Posts to windows the test
// has destroyed are dropped as dispatching would drop them, and so are the
// wake-ups (WM_NULL) a modal loop posts to itself; any other leftover (for a
// window still alive, or for the thread) is named, and the program fails at
// its end.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "platform/base/testing/program-end.h"
#include "platform/ui/user/winuser.h"

namespace {

std::mutex g_lock;
std::string g_left;

class CQueueGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& test) override {
    std::string messages;
    MSG msg{};
    for (int n = 0; n < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
      // Paint and timer messages are made on demand from the window's state,
      // not left behind; only queued ones count.
      if (msg.message == WM_PAINT || msg.message == WM_TIMER || msg.message == WM_NULL) continue;
      if (msg.hwnd != nullptr && !IsWindow(msg.hwnd)) continue;
      messages += " 0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%04X", msg.message);
        return std::string(hex);
      }();
    }
    if (messages.empty()) return;
    std::lock_guard lock(g_lock);
    g_left += std::string(test.test_suite_name()) + "." + test.name() + " left messages in its thread's queue:" +
              messages + "\n";
  }
};

const bool g_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CQueueGuard);
  ob_test::AtProgramEnd([] {
    std::lock_guard lock(g_lock);
    return g_left;
  });
  return true;
}();

}  // namespace
