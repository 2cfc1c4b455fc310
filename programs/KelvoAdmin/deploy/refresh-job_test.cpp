#include "refresh-job.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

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

}  // namespace
