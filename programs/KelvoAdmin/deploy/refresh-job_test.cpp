#include "refresh-job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "console-pages/page-calls.h"

namespace {

using namespace kelvo_deploy;

TargetRow Named(const wchar_t* name, int port = 0) {
  TargetRow row;
  row.name = name;
  row.port = port;
  return row;
}

// The window thread's mailbox: what the job's Done posts.
struct Mailbox {
  std::mutex lock;
  std::condition_variable changed;
  int posted = 0;
  void Post() {
    std::lock_guard guard(lock);
    ++posted;
    changed.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return posted >= count; });
  }
};

TEST(RefreshJob, FetchesAwayAndSwapsOnTheWindowThreadOneJobAtATime) {
  std::array<Rows, kTabCount> rows;
  rows[kTabEsx][L"old"] = Named(L"old");
  Mailbox mailbox;
  std::mutex gate;
  gate.lock();  // holds the fetch until the test lets it go
  CRefreshJob job;
  ASSERT_TRUE(job.Start(kTabEsx, [&] {
    std::lock_guard hold(gate);
    Rows fresh;
    fresh[L"esx1"] = Named(L"esx1");
    fresh[L"esx2"] = Named(L"esx2");
    return fresh;
  }, [&] { mailbox.Post(); }));
  // A second refresh while the first runs is ignored; the rows are untouched.
  EXPECT_FALSE(job.Start(kTabVCenters, [] { return Rows{}; }, nullptr));
  EXPECT_FALSE(job.Complete(rows).has_value());
  EXPECT_EQ(rows[kTabEsx].count(L"old"), 1u);
  gate.unlock();
  ASSERT_TRUE(mailbox.WaitFor(1));
  auto outcome = job.Complete(rows);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(outcome->tab, kTabEsx);
  EXPECT_EQ(rows[kTabEsx].size(), 2u);
  EXPECT_EQ(rows[kTabEsx].count(L"old"), 0u);
  EXPECT_FALSE(job.Running());
  EXPECT_TRUE(job.Start(kTabVCenters, [] { return Rows{}; }, [&] { mailbox.Post(); }));
  ASSERT_TRUE(mailbox.WaitFor(2));
  ASSERT_TRUE(job.Complete(rows).has_value());
}

TEST(RefreshJob, AFailedFetchLeavesTheRowsAsTheyWere) {
  std::array<Rows, kTabCount> rows;
  rows[kTabWebClients][L"web1"] = Named(L"web1");
  Mailbox mailbox;
  CRefreshJob job;
  ASSERT_TRUE(job.Start(kTabWebClients, []() -> Rows { throw std::runtime_error("enumeration refused"); },
                        [&] { mailbox.Post(); }));
  ASSERT_TRUE(mailbox.WaitFor(1));
  auto outcome = job.Complete(rows);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->error, "enumeration refused");
  EXPECT_EQ(rows[kTabWebClients].count(L"web1"), 1u);
}

// The page goes (on the window thread) while its refresh is held at the daemon:
// the job's end returns at once and the job is let go, counted with the
// console's calls let go until its fetch answers, so the program's end waits
// for it; its Done, after the job has gone, is not run. A job that has ended
// before it goes is not counted.
TEST(RefreshJob, AJobGoneWhileItsFetchIsHeldIsLetGoAndCountedUntilItEnds) {
  const int before = console::CPageCalls::LetGoCount();
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  auto fetched = std::make_shared<std::atomic<int>>(0);
  auto told = std::make_shared<std::atomic<int>>(0);
  auto job = std::make_unique<CRefreshJob>();
  ASSERT_TRUE(job->Start(kTabVCenters, [entered, held = release->get_future().share(), fetched] {
    entered->set_value();
    held.wait();
    ++*fetched;
    Rows fresh;
    fresh[L"vc1"] = Named(L"vc1");
    return fresh;
  }, [told] { ++*told; }));
  ASSERT_EQ(entered->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  const auto start = std::chrono::steady_clock::now();
  job.reset();
  // (Only a "did not wait" check: the job's end used to wait 5 s.)
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the job's end waited for its fetch";
  EXPECT_EQ(console::CPageCalls::LetGoCount(), before + 1);
  EXPECT_FALSE(console::CPageCalls::WaitLetGoCalls(100));
  release->set_value();
  EXPECT_TRUE(console::CPageCalls::WaitLetGoCalls(20000));
  EXPECT_EQ(console::CPageCalls::LetGoCount(), before);
  EXPECT_EQ(*fetched, 1);
  EXPECT_EQ(*told, 0) << "Done ran after its job had gone";

  // Ended, its outcome not taken: nothing is let go.
  Mailbox mailbox;
  job = std::make_unique<CRefreshJob>();
  ASSERT_TRUE(job->Start(kTabEsx, [] { return Rows{}; }, [&] { mailbox.Post(); }));
  ASSERT_TRUE(mailbox.WaitFor(1));
  job.reset();
  EXPECT_EQ(console::CPageCalls::LetGoCount(), before);
  EXPECT_TRUE(console::CPageCalls::WaitLetGoCalls(0));
}

}  // namespace
