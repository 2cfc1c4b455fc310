// Thread queues: sending across threads (with the caller serving what is sent to
// it meanwhile), posting, the order the loop hands messages out in, quitting, and
// timers on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/base/system.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/display.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/winuser.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;

namespace {

constexpr UINT kAsk = WM_USER + 1;
constexpr UINT kAnswer = WM_USER + 2;
constexpr UINT kStop = WM_USER + 3;

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::SetUiClock(m_clock);
    m_log.Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_NCHITTEST, WM_PAINT, WM_ERASEBKGND});
  }
  void TearDown() override { platform::ui::SetUiClock(nullptr); }

  // Drains the calling thread's queue without waiting; returns what came out.
  Lines Drain() {
    Lines out;
    const auto record = [&](MSG& msg) {
      out.push_back(m_log.Label(msg.hwnd) + ":" + platform::ui::MessageName(msg.message) + ":" +
                    std::to_string(msg.wParam));
      return false;
    };
    platform::ui::testing::Pump({.take = record, .translate = false});
    return out;
  }

  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>();
  CMessageLog m_log;
};

// A thread that owns one window and runs a message loop until kStop.
struct CWindowThread {
  std::promise<HWND> made;
  std::thread thread;
  std::atomic<DWORD> threadId{0};

  explicit CWindowThread(CMessageLog& log, const std::string& label) {
    thread = std::thread([this, &log, label] {
      threadId = GetCurrentThreadId();
      HWND h = log.Create(label, WS_OVERLAPPED, 0, 0, 50, 50);
      made.set_value(h);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == kStop) break;
        DispatchMessageW(&msg);
      }
      DestroyWindow(h);
    });
  }
  ~CWindowThread() {
    if (thread.joinable()) thread.join();
  }
};

TEST_F(QueueTest, CrossThreadSendBlocksAndServesSendsBackToTheCaller) {
  const DWORD mainThread = GetCurrentThreadId();
  HWND mine = m_log.Create("main", WS_OVERLAPPED, 0, 0, 50, 50);
  std::atomic<DWORD> answeredOn{0};
  m_log.On(kAnswer, [&](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    answeredOn = GetCurrentThreadId();
    return static_cast<LRESULT>(wp) * 10;
  });
  // The other thread's window asks back, while the first send is still open.
  m_log.On(kAsk, [&](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    return SendMessageW(mine, kAnswer, wp + 1, 0) + 1;
  });
  CWindowThread other(m_log, "other");
  HWND theirs = other.made.get_future().get();
  m_log.Clear();

  EXPECT_EQ(SendMessageW(theirs, kAsk, 4, 0), 51);
  EXPECT_EQ(answeredOn.load(), mainThread);
  EXPECT_EQ(m_log.Take(), (Lines{"other:0x0401", "main:0x0402"}));

  PostMessageW(theirs, kStop, 0, 0);
  other.thread.join();
  // The window went with its thread: a send to it fails at once.
  SetLastError(0);
  EXPECT_EQ(SendMessageW(theirs, kAsk, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(mine);
}

// A call the display's event thread hands to a window's thread waits for no
// answer, so the calling thread may end before the call runs: the window's
// thread then runs it (or, ending itself, drops it) without reaching the caller's
// queue, which went with the caller. Under ASan a dangling sender shows here.
TEST_F(QueueTest, ACallNobodyWaitsForOutlivesTheThreadThatMadeIt) {
  struct CCase {
    const char* name;
    bool ownerServes;  // the window's thread serves the call; otherwise it ends first
  };
  for (const CCase& c : {CCase{"served after the caller ended", true}, CCase{"owner ends before serving", false}}) {
    SCOPED_TRACE(c.name);
    std::promise<HWND> made;
    std::promise<void> release;
    std::atomic<bool> ran{false};
    std::thread owner([&] {
      HWND h = m_log.Create("owner", WS_OVERLAPPED, 0, 0, 50, 50);
      made.set_value(h);
      release.get_future().wait();
      if (c.ownerServes) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
        DestroyWindow(h);
      }
    });
    HWND target = made.get_future().get();
    std::thread caller([&] {
      EXPECT_TRUE(platform::ui::detail::RunOnWindowThread(target, [&] { ran = true; }));
    });
    caller.join();  // its queue goes with it
    release.set_value();
    owner.join();
    EXPECT_EQ(ran.load(), c.ownerServes);
  }
}

TEST_F(QueueTest, AnExceptionInAnotherThreadsProcedureReachesTheSender) {
  m_log.On(kAsk, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("refused"); });
  CWindowThread other(m_log, "other");
  HWND theirs = other.made.get_future().get();
  EXPECT_THROW(SendMessageW(theirs, kAsk, 0, 0), std::runtime_error);
  PostMessageW(theirs, kStop, 0, 0);
}

TEST_F(QueueTest, SentBeforePostedThenQuitThenPaintThenTimers) {
  HWND w = m_log.Create("w", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 50);
  Drain();  // the paint of its creation
  SetTimer(w, 7, 10, nullptr);
  m_clock->Advance(10);
  InvalidateRect(w, nullptr, TRUE);
  PostMessageW(w, kAsk, 1, 0);
  PostQuitMessage(3);
  PostMessageW(w, kAsk, 2, 0);
  EXPECT_EQ(Drain(), (Lines{"w:0x0401:1", "w:0x0401:2", "?:WM_QUIT:3", "w:WM_PAINT:0", "w:WM_TIMER:7"}));
  // The quit request is handed out once.
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  DestroyWindow(w);
}

// Posted messages come before input, as on Windows: a message posted while keys,
// clicks and the wheel are still queued (a handler's "enable the button" for the next key)
// is handed out before them, and the input keeps its own order.
TEST_F(QueueTest, PostedMessagesComeBeforeTheInputQueuedAheadOfThem) {
  HWND w = m_log.Create("w", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
  SetForegroundWindow(w);
  SetFocus(w);
  Drain();
  platform::ui::InjectKey('A', true, 30, L'a');
  platform::ui::InjectKey('A', false, 30);
  platform::ui::InjectClick(POINT{20, 20});
  platform::ui::InjectMouseWheel(w, POINT{20, 20}, -120);
  PostMessageW(w, kAsk, 1, 0);
  Lines out;
  const auto record = [&](MSG& msg) {
    if (msg.message == WM_MOUSEMOVE) return true;
    out.push_back(platform::ui::MessageName(msg.message) + ":" + std::to_string(msg.wParam & 0xFF));
    // The first key's handler posts while the rest of the input waits.
    if (msg.message == WM_KEYDOWN) PostMessageW(w, kAsk, 2, 0);
    return true;
  };
  platform::ui::testing::Pump({.take = record, .translate = false, .rounds = 3});
  EXPECT_EQ(out, (Lines{"0x0401:1", "WM_KEYDOWN:65", "0x0401:2", "WM_KEYUP:65", "WM_LBUTTONDOWN:1", "WM_LBUTTONUP:0",
                        "WM_MOUSEWHEEL:0"}));
  DestroyWindow(w);
}

// A look at the windows asked from another thread (a test's control look-up)
// waits for the input queued before it: the keys, the click and the wheel are
// handled first, whatever the thread posts meanwhile; a call run as a sent
// message still comes ahead of them all, and a filtered look that leaves input
// in the queue does not run the queued call.
TEST_F(QueueTest, ACallQueuedBehindTheInputRunsOnceTheInputAheadOfItIsHandled) {
  HWND w = m_log.Create("w", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
  SetForegroundWindow(w);
  SetFocus(w);
  Drain();
  Lines out;
  platform::ui::InjectKey('A', true, 30, L'a');
  platform::ui::InjectKey('A', false, 30);
  platform::ui::InjectClick(POINT{20, 20});
  platform::ui::InjectMouseWheel(w, POINT{20, 20}, -120);
  std::thread([&] {
    EXPECT_TRUE(platform::ui::detail::RunAfterQueuedInput(w, [&] { out.push_back("after the input"); }));
    EXPECT_TRUE(platform::ui::detail::RunOnWindowThread(w, [&] { out.push_back("as sent"); }));
  }).join();
  PostMessageW(w, kAsk, 1, 0);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(out, Lines{"as sent"});
  const auto record = [&](MSG& m) {
    if (m.message == WM_MOUSEMOVE) return true;
    out.push_back(platform::ui::MessageName(m.message) + ":" + std::to_string(m.wParam & 0xFF));
    return true;
  };
  platform::ui::testing::Pump({.take = record, .translate = false, .rounds = 3});
  EXPECT_EQ(out, (Lines{"as sent", "0x0401:1", "WM_KEYDOWN:65", "WM_KEYUP:65", "WM_LBUTTONDOWN:1", "WM_LBUTTONUP:0",
                        "WM_MOUSEWHEEL:0", "after the input"}));
  DestroyWindow(w);
  EXPECT_FALSE(platform::ui::detail::RunAfterQueuedInput(w, [] {}));
}

TEST_F(QueueTest, FiltersPickByWindowAndRange) {
  HWND a = m_log.Create("a", WS_OVERLAPPED, 0, 0, 50, 50);
  HWND child = m_log.Create("child", WS_CHILD, 0, 0, 10, 10, a, 5);
  HWND b = m_log.Create("b", WS_OVERLAPPED, 0, 0, 50, 50);
  PostMessageW(b, kAsk, 1, 0);
  PostMessageW(child, kAnswer, 2, 0);
  PostThreadMessageW(GetCurrentThreadId(), kStop, 3, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, a, 0, 0, PM_NOREMOVE));  // a's own and its children's
  EXPECT_EQ(msg.hwnd, child);
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));  // thread messages only
  EXPECT_EQ(msg.message, kStop);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, kAnswer, kStop, PM_REMOVE));
  EXPECT_EQ(msg.message, kAnswer);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, b);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  SetLastError(0);
  EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(0x7777), 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFFF0u, kAsk, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(QueueTest, TimersFireOnTheInjectedClockEarliestFirstWithoutPilingUp) {
  HWND w = m_log.Create("w", WS_OVERLAPPED, 0, 0, 50, 50);
  EXPECT_EQ(SetTimer(w, 1, 100, nullptr), 1u);
  EXPECT_EQ(SetTimer(w, 0xFFFFFFF2u, 250, nullptr), 0xFFFFFFF2u);
  struct Step {
    std::uint64_t advance;
    Lines fired;
  };
  const auto steps = std::to_array<Step>({
      {99, {}},
      {1, {"w:WM_TIMER:1"}},
      {150, {"w:WM_TIMER:1", "w:WM_TIMER:4294967282"}},
      // Ten periods pass, but a timer fires once when its thread looks.
      {1000, {"w:WM_TIMER:1", "w:WM_TIMER:4294967282"}},
  });
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i);
    m_clock->Advance(steps[i].advance);
    EXPECT_EQ(Drain(), steps[i].fired);
  }
  EXPECT_TRUE(KillTimer(w, 1));
  EXPECT_FALSE(KillTimer(w, 1));
  m_clock->Advance(250);
  EXPECT_EQ(Drain(), (Lines{"w:WM_TIMER:4294967282"}));
  DestroyWindow(w);
  // The window's timers went with it.
  m_clock->Advance(1000);
  EXPECT_EQ(Drain(), Lines{});
}

std::atomic<int> g_procCalls{0};
void CALLBACK CountingTimerProc(HWND, UINT, UINT_PTR, DWORD) { g_procCalls++; }

TEST_F(QueueTest, ThreadTimersCallTheirProcedureWhenDispatched) {
  g_procCalls = 0;  // the count of this run only, when the test runs again
  const UINT_PTR id = SetTimer(nullptr, 0, 55, &CountingTimerProc);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(SetTimer(nullptr, id, 20, &CountingTimerProc), id);  // same timer, new period
  m_clock->Advance(20);
  Drain();
  EXPECT_EQ(g_procCalls.load(), 1);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(QueueTest, AWaitingLoopWakesWhenTheClockMoves) {
  std::promise<void> ready;
  std::promise<UINT_PTR> fired;
  std::thread loop([&] {
    HWND h = m_log.Create("t", WS_OVERLAPPED, 0, 0, 10, 10);
    SetTimer(h, 42, 300, nullptr);
    ready.set_value();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_TIMER) {
        fired.set_value(msg.wParam);
        break;
      }
    }
    DestroyWindow(h);
  });
  ready.get_future().get();
  m_clock->Advance(300);
  EXPECT_EQ(fired.get_future().get(), 42u);
  loop.join();
}

TEST_F(QueueTest, KeysTranslateToCharactersAndKeyStateFollowsTheQueue) {
  HWND w = m_log.Create("w", WS_OVERLAPPED, 0, 0, 50, 50);
  const auto key = [&](UINT vk, bool down) { PostMessageW(w, down ? WM_KEYDOWN : WM_KEYUP, vk, down ? 1 : 0xC0000001); };
  key(VK_SHIFT, true);
  key('A', true);
  key('A', false);
  key(VK_SHIFT, false);
  key('B', true);
  Lines got;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    std::string line = platform::ui::MessageName(msg.message);
    if (msg.message == WM_CHAR) line += std::string(":") + static_cast<char>(msg.wParam);
    if (msg.message == WM_KEYDOWN && msg.wParam == 'A') line += (GetKeyState(VK_SHIFT) < 0) ? ":shift" : ":no-shift";
    got.push_back(line);
  }
  EXPECT_EQ(got, (Lines{"WM_KEYDOWN", "WM_KEYDOWN:shift", "WM_CHAR:A", "WM_KEYUP", "WM_KEYUP", "WM_KEYDOWN",
                        "WM_CHAR:b"}));
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  EXPECT_LT(GetKeyState('B'), 0);
  DestroyWindow(w);
}

TEST_F(QueueTest, APressTranslatesToTheCharacterItsKeyboardGaveItHoweverLateItIsTaken) {
  // A display's presses of one key, first as "w", then with Shift as "W", both
  // queued before the window thread takes either: each press keeps its own.
  HWND w = m_log.Create("w", WS_OVERLAPPED, 0, 0, 50, 50);
  SetForegroundWindow(w);
  SetFocus(w);
  constexpr UINT kScan = 17;
  platform::ui::InjectKey('W', true, kScan, L'w');
  platform::ui::InjectKey('W', false, kScan);
  platform::ui::InjectKey('W', true, kScan, L'W');
  platform::ui::InjectKey('W', false, kScan);
  platform::ui::InjectKey(0xBA, true, 39, L';');  // a key without a letter of its own
  platform::ui::InjectKey(0xBA, false, 39);
  std::wstring typed;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    if (msg.message == WM_CHAR) typed += static_cast<wchar_t>(msg.wParam);
  }
  EXPECT_EQ(typed, L"wW;");
  DestroyWindow(w);
}

}  // namespace
