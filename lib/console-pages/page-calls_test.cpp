// A page's daemon calls on its worker, against the stand-in through the real
// client library: the calls run off the window thread one after another and
// their answers are applied on the window thread in call order, a refused call
// reaches its apply as the error, a command waits for the answers of the calls
// out, and a page closed during a held call returns at once and applies
// nothing, even once the call has answered.
#include "console-pages/page-calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmid/testing/own-call.h"
#include "console-pages/testing/standin-connection.h"
#include "platform/ui/testing/pump.h"
#include "tools/rarod-standin/standin-scenario.h"

namespace {

using platform::ui::testing::Pump;
using platform::ui::testing::PumpUntil;
using rarod_standin::CallId;

console::CPageCalls* g_calls = nullptr;

LRESULT CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == console::kPageCallAnsweredMessage) {
    if (g_calls) g_calls->Deliver();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class PageCallsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW page{};
    page.lpfnWndProc = &PageProc;
    page.lpszClassName = L"PageCallsTestPage";
    RegisterClassW(&page);
    s_conn = new console_test::CStandinConnection();
  }
  static void TearDownTestSuite() {
    delete s_conn;
    s_conn = nullptr;
  }
  void SetUp() override {
    m_page = CreateWindowExW(0, L"PageCallsTestPage", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    calls = std::make_unique<console::CPageCalls>();
    calls->Attach(m_page);
    g_calls = calls.get();
    m_levelsBefore = LevelCalls();
  }
  void TearDown() override {
    g_calls = nullptr;
    calls.reset();
    DestroyWindow(m_page);
    // A worker a closed page left behind ends with the call it is in; a call of
    // this thread's waits on the connection's lock until that one is answered,
    // so no worker is still inside the connection when the suite takes the
    // stand-in away and the process ends. The test's own call: off this thread,
    // which has windows.
    (void)ob_test::OwnCall([] { return ReadLevels(); });
  }
  // One marker call made on the worker: the number of levels it read.
  static std::size_t ReadLevels() {
    std::vector<rarod::smarker_info_t> levels;
    cmidEnumSmarkerLevels(&levels);
    return levels.size();
  }

  // The marker level reads the stand-in has served: the suite shares one
  // stand-in, so a count is only meaningful against the one taken at SetUp.
  static std::size_t LevelCalls() {
    return s_conn->model.CallCount(static_cast<std::int32_t>(CallId::EnumSmarkerLevels));
  }
  std::size_t LevelCallsSinceSetUp() const { return LevelCalls() - m_levelsBefore; }

  static console_test::CStandinConnection* s_conn;
  std::size_t m_levelsBefore = 0;
  HWND m_page = nullptr;
  std::unique_ptr<console::CPageCalls> calls;
};
console_test::CStandinConnection* PageCallsTest::s_conn = nullptr;

TEST_F(PageCallsTest, CallsRunOnTheWorkerInOrderAndAnswersApplyOnTheWindowThread) {
  rarod_standin::CScenario scenario(s_conn->model);
  scenario.Nth<CallId::EnumSmarkerLevels>(1).Hold("first");
  scenario.Nth<CallId::EnumSmarkerLevels>(2).Refuse(5, "busy");
  const auto window = std::this_thread::get_id();
  std::vector<std::thread::id> callThreads;
  std::vector<std::string> applied;
  for (int i = 1; i <= 3; ++i)
    calls->Run(
        [&callThreads] {
          callThreads.push_back(std::this_thread::get_id());
          return ReadLevels();
        },
        [&, i](const console::CCallAnswer<std::size_t>& answer) {
          EXPECT_EQ(std::this_thread::get_id(), window);
          try {
            answer.Get();
            applied.push_back(std::to_string(i) + " ok");
          } catch (const std::exception&) {
            applied.push_back(std::to_string(i) + " refused");
          }
        });
  EXPECT_TRUE(calls->Busy());
  ASSERT_TRUE(scenario.WaitHeld("first"));
  // The window thread goes on while the first call is held; the others wait behind it.
  for (int i = 0; i < 5; ++i) Pump();
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(LevelCallsSinceSetUp(), 1u);
  bool commandRan = false;
  calls->WhenIdle([&] {
    commandRan = true;
    EXPECT_EQ(applied.size(), 3u);  // after every answer
  });
  EXPECT_FALSE(commandRan);
  scenario.Release("first");
  ASSERT_TRUE(PumpUntil([&] { return commandRan; }));
  EXPECT_EQ(applied, (std::vector<std::string>{"1 ok", "2 refused", "3 ok"}));
  EXPECT_FALSE(calls->Busy());
  ASSERT_EQ(callThreads.size(), 3u);
  for (const auto& id : callThreads) EXPECT_NE(id, window);
  // Idle: a command runs at once.
  bool now = false;
  calls->WhenIdle([&] { now = true; });
  EXPECT_TRUE(now);
}

TEST_F(PageCallsTest, AnApplyThatStartsTheNextCallKeepsTheCommandWaiting) {
  std::vector<int> order;
  std::function<void(int)> step = [&](int i) {
    calls->Run([] { return ReadLevels(); },
               [&, i](const console::CCallAnswer<std::size_t>&) {
                 order.push_back(i);
                 if (i < 3) step(i + 1);
               });
  };
  step(1);
  calls->WhenIdle([&] { order.push_back(0); });
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 4u; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
}

TEST_F(PageCallsTest, ClosedDuringAHeldCallReturnsWithinItsBoundAndAppliesNothing) {
  bool applied = false, commandRan = false;
  {
    rarod_standin::CScenario scenario(s_conn->model);
    scenario.Nth<CallId::EnumSmarkerLevels>(1).Hold("held");
    calls->Run([] { return ReadLevels(); }, [&](const console::CCallAnswer<std::size_t>&) { applied = true; });
    calls->Run([] { return ReadLevels(); }, [&](const console::CCallAnswer<std::size_t>&) { applied = true; });
    calls->WhenIdle([&] { commandRan = true; });
    ASSERT_TRUE(scenario.WaitHeld("held"));
    const auto before = LevelCalls();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(calls->Close());  // the worker is let go with its call
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_FALSE(calls->Busy());
    EXPECT_TRUE(calls->Closed());
    scenario.Release("held");
    // The call answers; nothing is posted or applied, and the queued call never goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 5; ++i) Pump();
    EXPECT_EQ(LevelCalls(), before);
  }
  EXPECT_FALSE(applied);
  EXPECT_FALSE(commandRan);
  // Closed: nothing more is taken.
  calls->Run([] { return ReadLevels(); }, [&](const console::CCallAnswer<std::size_t>&) { applied = true; });
  EXPECT_FALSE(calls->Busy());
}

// Another thread (a loader) waits until the calls queued so far have been made,
// not for their answers to be applied; a close ends the wait.
TEST_F(PageCallsTest, ALoaderWaitsForTheQueuedCallsToBeMade) {
  rarod_standin::CScenario scenario(s_conn->model);
  scenario.Nth<CallId::EnumSmarkerLevels>(2).Hold("second");
  bool applied = false;
  EXPECT_TRUE(calls->WaitQueuedMade(100));  // none queued
  calls->Run([] { return ReadLevels(); }, [&](const console::CCallAnswer<std::size_t>&) { applied = true; });
  calls->Run([] { return ReadLevels(); }, [&](const console::CCallAnswer<std::size_t>&) {});
  ASSERT_TRUE(scenario.WaitHeld("second"));
  bool waited = false, made = false;
  std::thread loader([&] {
    made = calls->WaitQueuedMade(20000);
    waited = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(waited);  // the second call is still held
  scenario.Release("second");
  loader.join();
  EXPECT_TRUE(made);
  EXPECT_FALSE(applied);  // made, not yet applied: the window thread has not pumped
  ASSERT_TRUE(PumpUntil([&] { return !calls->Busy(); }));
  EXPECT_TRUE(applied);

  // Closed while a loader waits on a held call: the wait ends, not made.
  scenario.Nth<CallId::EnumSmarkerLevels>(3).Hold("third");
  calls->Run([] { return ReadLevels(); }, [](const console::CCallAnswer<std::size_t>&) {});
  ASSERT_TRUE(scenario.WaitHeld("third"));
  std::thread closing([&] { made = calls->WaitQueuedMade(20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  calls->Close();
  closing.join();
  EXPECT_FALSE(made);
  scenario.Release("third");
}

// Calls owned by something that outlives the page: the page goes while a call
// is held and another waits; nothing is applied or posted, every call queued
// (before and after) is still made in order, and the owner waits for them off
// any window.
TEST_F(PageCallsTest, ADetachedPageLeavesItsCallsToBeMade) {
  rarod_standin::CScenario scenario(s_conn->model);
  scenario.Nth<CallId::EnumSmarkerLevels>(1).Hold("held");
  bool applied = false, commandRan = false;
  std::vector<int> made;
  std::mutex madeLock;
  const auto call = [&](int i) {
    return [&, i] {
      const std::size_t levels = ReadLevels();
      std::lock_guard<std::mutex> guard(madeLock);
      made.push_back(i);
      return levels;
    };
  };
  calls->Run(call(1), [&](const console::CCallAnswer<std::size_t>&) { applied = true; }, true);
  calls->Run(call(2), [&](const console::CCallAnswer<std::size_t>&) { applied = true; });
  calls->WhenIdle([&] { commandRan = true; });
  ASSERT_TRUE(scenario.WaitHeld("held"));
  calls->Detach();
  EXPECT_FALSE(calls->Busy());
  EXPECT_FALSE(calls->SetCursorWhileBusy());
  calls->Run(call(3), [&](const console::CCallAnswer<std::size_t>&) { applied = true; });
  EXPECT_FALSE(calls->Busy()) << "no page waits for the answer";
  bool allMade = false;
  std::thread owner([&] { allMade = calls->WaitQueuedMade(20000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  scenario.Release("held");
  owner.join();
  EXPECT_TRUE(allMade);
  EXPECT_EQ(LevelCallsSinceSetUp(), 3u);
  {
    std::lock_guard<std::mutex> guard(madeLock);
    EXPECT_EQ(made, (std::vector<int>{1, 2, 3}));
  }
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, m_page, console::kPageCallAnsweredMessage, console::kPageCallAnsweredMessage,
                            PM_NOREMOVE))
      << "an answer was posted to the page gone";
  for (int i = 0; i < 5; ++i) Pump();
  EXPECT_FALSE(applied);
  EXPECT_FALSE(commandRan);
  EXPECT_TRUE(calls->Close());
}

// A dialog's message map entry: its WM_DESTROY drops what is queued and
// returns at once while the daemon holds the call running; that call is still
// made, on the worker let go, and applies nothing.
struct CDialogUnderTest {
  console::CPageCalls calls;
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM, LPARAM, LRESULT& lResult) {
    PAGE_CALLS_DIALOG_HANDLER(calls)
    return FALSE;
  }
};
CDialogUnderTest* g_dialog = nullptr;

LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  if (g_dialog && g_dialog->ProcessWindowMessage(hwnd, msg, wp, lp, result)) return result;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(PageCallsTest, ADialogGoesAtOnceWhileItsCallIsHeld) {
  WNDCLASSW dialogClass{};
  dialogClass.lpfnWndProc = &DialogProc;
  dialogClass.lpszClassName = L"PageCallsTestDialog";
  RegisterClassW(&dialogClass);
  struct SCase {
    const char* name;
    bool destroy;  // the window goes (WM_DESTROY), else the object alone
  };
  for (const SCase& c : {SCase{"WM_DESTROY", true}, SCase{"destructor", false}}) {
    SCOPED_TRACE(c.name);
    rarod_standin::CScenario scenario(s_conn->model);
    scenario.Nth<CallId::EnumSmarkerLevels>(1).Hold("held");
    auto dialog = std::make_unique<CDialogUnderTest>();
    g_dialog = dialog.get();
    HWND window =
        CreateWindowExW(0, L"PageCallsTestDialog", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    dialog->calls.Attach(window);
    bool applied = false;
    auto made = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2; ++i)
      dialog->calls.Run([made] { ReadLevels(); ++*made; },
                        [&](const console::CCallAnswer<void>&) { applied = true; }, true);
    ASSERT_TRUE(scenario.WaitHeld("held"));
    const auto start = std::chrono::steady_clock::now();
    if (c.destroy) DestroyWindow(window);
    g_dialog = nullptr;
    dialog.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(500)) << "the window thread waited for the daemon";
    // The program's end waits for the worker let go while the daemon holds it.
    EXPECT_FALSE(console::CPageCalls::WaitLetGoCalls(100));
    scenario.Release("held");
    // The running call answers on its worker; the queued one is dropped.
    EXPECT_TRUE(console::CPageCalls::WaitLetGoCalls(20000));
    EXPECT_EQ(*made, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 5; ++i) Pump();
    EXPECT_EQ(*made, 1);
    EXPECT_FALSE(applied);
    if (!c.destroy) DestroyWindow(window);
  }
}

}  // namespace
