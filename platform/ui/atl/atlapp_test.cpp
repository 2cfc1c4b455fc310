// The message loop's filters and idle handlers, the module's loops per thread,
// the wait cursor.
#include "platform/ui/atl/atlapp.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/system.h"

namespace {

// Runs a real message loop on posted messages and compares one shared log with the exact order
// expected. A scripted idle handler posts the next batch whenever the queue runs empty, the
// filters and the window log what reaches them, and the third idle call posts the quit. The
// message numbers are consecutive, so the window's map and the filters can select them as one
// range. The remaining tests call the idle classification, the loop registry and the wait cursor
// directly.
constexpr UINT kPlain = WM_USER + 10;
constexpr UINT kEatenByFirst = WM_USER + 11;
constexpr UINT kEatenBySecond = WM_USER + 12;
constexpr UINT kDropSecond = WM_USER + 13;

std::string Name(UINT message) {
  switch (message) {
    case kPlain: return "plain";
    case kEatenByFirst: return "eaten-by-first";
    case kEatenBySecond: return "eaten-by-second";
    case kDropSecond: return "drop-second";
    default: return std::to_string(message);
  }
}

class CLoggedWindow : public CWindowImpl<CLoggedWindow> {
 public:
  explicit CLoggedWindow(std::vector<std::string>& log) : m_log(log) {}
  BEGIN_MSG_MAP(CLoggedWindow)
    MESSAGE_RANGE_HANDLER(kPlain, kDropSecond, OnMessage)
  END_MSG_MAP()
  LRESULT OnMessage(UINT msg, WPARAM, LPARAM, BOOL&) {
    m_log.push_back("window:" + Name(msg));
    return 0;
  }

 private:
  // Borrowed from the test and shared with the filters and the idle handler, so that one list
  // shows the order across all of them.
  std::vector<std::string>& m_log;
};

class CLoggedFilter : public CMessageFilter {
 public:
  CLoggedFilter(std::string name, UINT eats, std::vector<std::string>& log)
      : m_name(std::move(name)), m_eats(eats), m_log(log) {}
  CMessageLoop* loop = nullptr;
  // Unregistered when kDropSecond arrives; loop must be set along with it.
  CMessageFilter* victim = nullptr;
  BOOL PreTranslateMessage(MSG* msg) override {
    // Other messages of the thread, such as paints, pass unlogged, which keeps the expected list
    // exact.
    if (msg->message < kPlain || msg->message > kDropSecond) return FALSE;
    m_log.push_back(m_name + ":" + Name(msg->message));
    if (msg->message == kDropSecond && victim) loop->RemoveMessageFilter(victim);
    return msg->message == m_eats;
  }

 private:
  std::string m_name;
  UINT m_eats;
  std::vector<std::string>& m_log;
};

class CScriptedIdle : public CIdleHandler {
 public:
  CScriptedIdle(HWND target, std::vector<std::string>& log) : m_target(target), m_log(log) {}
  BOOL OnIdle() override {
    m_log.push_back("idle");
    // The count before the increment picks the step: call 0 posts three messages, call 1 posts
    // two, call 2 quits with code 7.
    switch (m_calls++) {
      case 0:
        // Each of these messages sets the loop idle again, but PeekMessageW still finds the rest,
        // so the next "idle" is logged only after the third.
        for (UINT m : {kPlain, kEatenByFirst, kEatenBySecond}) ::PostMessageW(m_target, m, 0, 0);
        break;
      case 1:
        ::PostMessageW(m_target, kDropSecond, 0, 0);
        ::PostMessageW(m_target, kEatenBySecond, 0, 0);
        break;
      default:
        ::PostQuitMessage(7);
    }
    // CMessageLoop::OnIdle ignores this answer and returns FALSE itself, so TRUE brings no second
    // call in the same idle period.
    return TRUE;
  }

 private:
  HWND m_target;
  std::vector<std::string>& m_log;
  int m_calls = 0;
};

TEST(AtlMessageLoopTest, FiltersNewestFirstIdleOncePerPeriodAndTheQuitCode) {
  std::vector<std::string> log;
  CLoggedWindow window(log);
  RECT r{0, 0, 50, 50};
  ASSERT_NE(window.Create(nullptr, r, L"loop", WS_POPUP), nullptr);
  CMessageLoop loop;
  CLoggedFilter first("first", kEatenByFirst, log), second("second", kEatenBySecond, log);
  ASSERT_TRUE(loop.AddMessageFilter(&first));
  ASSERT_TRUE(loop.AddMessageFilter(&second));
  EXPECT_FALSE(loop.AddMessageFilter(&second));  // once only
  // The older filter, asked after the newer one, unregisters the newer one when it
  // sees kDropSecond: from the next message on the newer one is not asked.
  first.loop = &loop;
  first.victim = &second;
  CScriptedIdle idle(window.m_hWnd, log);
  ASSERT_TRUE(loop.AddIdleHandler(&idle));

  EXPECT_EQ(loop.Run(), 7);
  // A filter's TRUE ends the walk: kEatenBySecond stops at the newer filter and never reaches
  // "first" or the window, while kEatenByFirst passes "second" and stops at "first".
  const std::vector<std::string> expected{
      "idle",
      "second:plain", "first:plain", "window:plain",
      "second:eaten-by-first", "first:eaten-by-first",
      "second:eaten-by-second",
      "idle",
      "second:drop-second", "first:drop-second", "window:drop-second",
      // The second filter is gone: nobody eats this one any more.
      "first:eaten-by-second", "window:eaten-by-second",
      "idle",
  };
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(loop.RemoveIdleHandler(&idle));
  EXPECT_FALSE(loop.RemoveIdleHandler(&idle));
  // Already unregistered by the older filter during Run.
  EXPECT_FALSE(loop.RemoveMessageFilter(&second));
  window.DestroyWindow();
}

TEST(AtlMessageLoopTest, InputStartsAnIdlePeriodMouseMovesAndPaintsDoNot) {
  // WM_TIMER counts as input although the caret's own timer message does not; kPlain stands for
  // messages that take the default branch.
  constexpr auto kCases = std::to_array<std::pair<UINT, BOOL>>({
      {WM_KEYDOWN, TRUE},
      {WM_LBUTTONDOWN, TRUE},
      {WM_TIMER, TRUE},
      {kPlain, TRUE},
      {WM_MOUSEMOVE, FALSE},
      {WM_NCMOUSEMOVE, FALSE},
      {WM_PAINT, FALSE},
      {0x0118, FALSE},
  });
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    MSG msg{};
    msg.message = kCases[i].first;
    EXPECT_EQ(CMessageLoop::IsIdleMessage(&msg), kCases[i].second) << "row " << i;
  }
}

TEST(AtlAppModuleTest, OneLoopPerThreadFoundByThread) {
  CAppModule module;
  CMessageLoop loop, second, other;
  EXPECT_FALSE(module.AddMessageLoop(&loop));  // not initialised
  // The module stores and returns this value without using it here, so it need not be a loaded
  // module.
  HINSTANCE self = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(0x400000));
  ASSERT_EQ(module.Init(nullptr, self), S_OK);
  EXPECT_EQ(module.GetModuleInstance(), self);
  EXPECT_EQ(module.GetMessageLoop(), nullptr);
  ASSERT_TRUE(module.AddMessageLoop(&loop));
  EXPECT_FALSE(module.AddMessageLoop(&second));
  EXPECT_EQ(module.GetMessageLoop(), &loop);

  DWORD otherThread = 0;
  // Starts non-null, so that the null checked below can only come from the lookup inside the
  // thread.
  CMessageLoop* seenThere = reinterpret_cast<CMessageLoop*>(1);
  // The join lets the results be read without a lock. The thread's entry stays after it ends,
  // since only RemoveMessageLoop on that thread or Term drops it.
  std::thread([&] {
    seenThere = module.GetMessageLoop();
    EXPECT_TRUE(module.AddMessageLoop(&other));
    otherThread = GetCurrentThreadId();
  }).join();
  EXPECT_EQ(seenThere, nullptr);
  EXPECT_EQ(module.GetMessageLoop(otherThread), &other);
  EXPECT_EQ(module.GetMessageLoop(), &loop);

  EXPECT_TRUE(module.RemoveMessageLoop());
  EXPECT_FALSE(module.RemoveMessageLoop());
  EXPECT_EQ(module.GetMessageLoop(), nullptr);
  module.Term();
  // Term dropped this entry although its thread never removed it.
  EXPECT_EQ(module.GetMessageLoop(otherThread), nullptr);
}

TEST(AtlWaitCursorTest, ShowsTheWaitCursorForItsLifetime) {
  HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
  HCURSOR wait = ::LoadCursorW(nullptr, IDC_WAIT);
  // If both cursors were the same handle, the checks below would prove nothing.
  ASSERT_NE(arrow, wait);
  ::SetCursor(arrow);
  {
    CWaitCursor busy;
    EXPECT_EQ(::GetCursor(), wait);
    // The refused second Set also leaves the remembered cursor alone; otherwise Restore would
    // bring back the wait cursor instead of the arrow.
    EXPECT_FALSE(busy.Set());
    EXPECT_TRUE(busy.Restore());
    EXPECT_EQ(::GetCursor(), arrow);
    // Shown again so that the destructor has something to restore.
    EXPECT_TRUE(busy.Set());
    EXPECT_EQ(::GetCursor(), wait);
  }
  EXPECT_EQ(::GetCursor(), arrow);
  {
    // Nothing was shown, so the destructor's Restore leaves the cursor as it is.
    CWaitCursor later(false);
    EXPECT_EQ(::GetCursor(), arrow);
  }
  EXPECT_EQ(::GetCursor(), arrow);
}

}  // namespace
