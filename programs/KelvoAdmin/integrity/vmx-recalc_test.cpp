// The background recalculation, built with the address checks: the worker
// holds copies, so the page may reload its rows (or go) while it runs; the
// results are applied by uid to the rows that hold them afterwards; failures of
// single machines are collected into one text; a second run waits its turn.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "vmx-recalc.h"

namespace vmx_diff_ui {
namespace {

// A gate the fake daemon call waits at until the test opens it.
struct CGate {
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void Wait() {
    std::unique_lock g(lock);
    ++waiting;
    cv.notify_all();
    cv.wait(g, [&] { return open; });
  }
  bool WaitForCaller(std::chrono::milliseconds bound) {
    std::unique_lock g(lock);
    return cv.wait_for(g, bound, [&] { return waiting > 0; });
  }
  void Open() {
    std::lock_guard g(lock);
    open = true;
    cv.notify_all();
  }
};

struct SRow {
  std::wstring uid;
  wchar_t state;
};

// The page's window: counts the worker's messages.
struct CWindow {
  HWND hwnd = ::CreateWindowExW(0, L"STATIC", L"page", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ~CWindow() { ::DestroyWindow(hwnd); }
  int Done() {
    int done = 0;
    MSG msg;
    while (::PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) done += msg.message == kMsgRecalcDone;
    return done;
  }
};

const std::vector<SRecalcJob> kJobs = {{L"uid-1", L"alpha", L"esx", L"/a.vmx"},
                                       {L"uid-2", L"beta", L"esx", L"/b.vmx"},
                                       {L"uid-3", L"", L"esx", L"/c.vmx"}};

TEST(VmxRecalculation, AReloadInTheMiddleGetsTheStatesByUid) {
  CWindow page;
  auto gate = std::make_shared<CGate>();
  CRecalculation run([gate](const SRecalcJob& job) {
    if (job.uid == L"uid-1") gate->Wait();
    if (job.uid == L"uid-2") throw std::runtime_error("Datastore is not accessible");
    if (job.uid == L"uid-3") throw std::runtime_error("Timeout");
  });
  std::vector<SRow> rows = {{L"uid-1", 'F'}, {L"uid-2", 'X'}, {L"uid-3", 'F'}};
  ASSERT_TRUE(run.Start(page.hwnd, kJobs));
  ASSERT_TRUE(gate->WaitForCaller(std::chrono::seconds(10)));
  EXPECT_TRUE(run.Busy());
  EXPECT_FALSE(run.Start(page.hwnd, kJobs)) << "one run at a time";

  // F5 in the middle: the rows are read again, in another order, one gone.
  rows.clear();
  rows.shrink_to_fit();
  rows = {{L"uid-4", 'S'}, {L"uid-1", 'F'}};
  gate->Open();
  ASSERT_TRUE(run.WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(page.Done(), 1);
  const SRecalcResults results = run.TakeResults();
  EXPECT_EQ(ApplyRecalcStates(rows, results, [](const SRow& r) { return r.uid; },
                              [](SRow& r, wchar_t s) { r.state = s; }),
            1u);
  EXPECT_EQ(rows[0].state, L'S');
  EXPECT_EQ(rows[1].state, L'R');
  const std::wstring rule = std::wstring(72, L'-') + L"\r\n";
  EXPECT_EQ(results.errors, L"\"beta\" : \"Datastore is not accessible\"\r\n" + rule +
                                L"\"uid-3\" : \"Timeout\"\r\n" + rule);
  EXPECT_TRUE(run.TakeResults().states.empty()) << "taken once";
}

TEST(VmxRecalculation, ThePageMayGoWhileTheWorkerRuns) {
  auto gate = std::make_shared<CGate>();
  auto page = std::make_unique<CWindow>();
  {
    CRecalculation run([gate](const SRecalcJob&) { gate->Wait(); });
    ASSERT_TRUE(run.Start(page->hwnd, {kJobs[0]}));
    ASSERT_TRUE(gate->WaitForCaller(std::chrono::seconds(10)));
    EXPECT_FALSE(run.WaitFor(std::chrono::milliseconds(0))) << "still busy: the bound ends the wait";
  }
  page.reset();  // WM_DESTROY gone by: the worker must touch nothing of it
  auto probe = std::make_unique<CRecalculation>([](const SRecalcJob&) {});
  gate->Open();
  // The detached worker ends on its own; a new run on another object works.
  CWindow other;
  ASSERT_TRUE(probe->Start(other.hwnd, {kJobs[0]}));
  ASSERT_TRUE(probe->WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(probe->TakeResults().states.at(L"uid-1"), L'R');
}

}  // namespace
}  // namespace vmx_diff_ui
