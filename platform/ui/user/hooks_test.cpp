// WH_GETMESSAGE hooks: they see and may change what the queue hands out, in
// chain order, for their own thread only.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/base/system.h"
#include "platform/ui/user/winuser.h"

namespace {

// Two hook procedures append to one shared trace as messages leave the queue, so the test can
// compare call order and the wParam that Older saw. Newer passes each message on to Older, which
// adds 100 to a kPing's wParam. The test removes the hooks one at a time, clearing the trace
// between checks.
std::string g_trace;
HHOOK g_first = nullptr;
HHOOK g_second = nullptr;
constexpr UINT kPing = WM_USER + 7;

LRESULT CALLBACK Older(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (msg->message == kPing) {
    g_trace += "older(" + std::to_string(msg->wParam) + (wParam == PM_REMOVE ? ",remove)" : ",keep)");
    msg->wParam += 100;  // a hook may change the message
  }
  return CallNextHookEx(g_first, code, wParam, lParam);
}

LRESULT CALLBACK Newer(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (msg->message == kPing) g_trace += "newer ";
  // Without this call Older would not run: the newest hook is entered first and hands the message
  // down.
  return CallNextHookEx(g_second, code, wParam, lParam);
}

TEST(Hooks, GetMessageHooksRunNewestFirstAndMayChangeTheMessage) {
  g_first = SetWindowsHookExW(WH_GETMESSAGE, Older, nullptr, GetCurrentThreadId());
  // Thread id 0 covers every thread, while Older is bound to this one.
  g_second = SetWindowsHookExW(WH_GETMESSAGE, Newer, nullptr, 0);
  ASSERT_NE(g_first, nullptr);
  ASSERT_NE(g_second, nullptr);

  PostThreadMessageW(GetCurrentThreadId(), kPing, 1, 0);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, kPing, kPing, PM_NOREMOVE));
  EXPECT_EQ(g_trace, "newer older(1,keep)");
  g_trace.clear();
  // The peek's change did not reach the queued message: Older sees 1 again, and the result is 101,
  // not 201.
  ASSERT_EQ(GetMessageW(&msg, nullptr, kPing, kPing), TRUE);
  EXPECT_EQ(g_trace, "newer older(1,remove)");
  EXPECT_EQ(msg.wParam, 101u);

  // Another thread runs only the hook for every thread.
  std::thread([] {
    // The unlocked trace can be shared because the main thread waits in join.
    g_trace.clear();
    PostThreadMessageW(GetCurrentThreadId(), kPing, 2, 0);
    MSG m{};
    EXPECT_TRUE(PeekMessageW(&m, nullptr, kPing, kPing, PM_REMOVE));
    EXPECT_EQ(g_trace, "newer ");
    EXPECT_EQ(m.wParam, 2u);
  }).join();

  EXPECT_TRUE(UnhookWindowsHookEx(g_second));
  EXPECT_FALSE(UnhookWindowsHookEx(g_second));
  g_trace.clear();
  PostThreadMessageW(GetCurrentThreadId(), kPing, 3, 0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, kPing, kPing, PM_REMOVE));
  EXPECT_EQ(g_trace, "older(3,remove)");
  EXPECT_TRUE(UnhookWindowsHookEx(g_first));
  g_trace.clear();
  PostThreadMessageW(GetCurrentThreadId(), kPing, 4, 0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, kPing, kPing, PM_REMOVE));
  EXPECT_EQ(g_trace, "");
  EXPECT_EQ(msg.wParam, 4u);

  // Cleared so that the error read below comes from the refused call.
  SetLastError(0);
  EXPECT_EQ(SetWindowsHookExW(2, Older, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

}  // namespace
