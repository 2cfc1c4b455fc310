#include "task-status-pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "commonlib/error.h"

namespace {

using kelvo_deploy::CTaskStatusPool;
using rarod::task_status_t;

task_status_t Status(std::uint32_t kind, std::uint32_t id, const std::wstring& target, int state, int progress,
                     const std::wstring& text = L"step") {
  task_status_t s;
  s.task_type = kind;
  s.task_id = id;
  s.target = target;
  s.state = state;
  s.progress = progress;
  s.message = text;
  return s;
}

// Rows by tab: the names the lists show in column 0.
struct Lists {
  std::vector<std::vector<std::wstring>> names{{L"esx1", L"esx2"}, {L"vc1", L"S"}, {L"S", L"web2"}};
  CTaskStatusPool::RowNameReader Reader() {
    return [this](int tab, int row) {
      const auto& rows = names.at(tab);
      return row >= 0 && row < static_cast<int>(rows.size()) ? rows[row] : std::wstring();
    };
  }
};

TEST(TaskStatusPool, AcceptsChangesOnlyAndIgnoresTheTaskIdAlone) {
  Lists lists;
  CTaskStatusPool pool(lists.Reader());
  EXPECT_TRUE(pool.Update(Status(127, 1, L"esx1", 0, 0)));
  EXPECT_FALSE(pool.Update(Status(127, 1, L"esx1", 0, 0)));  // identical
  EXPECT_FALSE(pool.Update(Status(127, 9, L"esx1", 0, 0)));  // differs in the id alone
  EXPECT_EQ(pool.GetTask(1).task_id, 1u);
  EXPECT_THROW(pool.GetTask(9), CObError);
  EXPECT_TRUE(pool.Update(Status(127, 1, L"esx1", 0, 50)));
  EXPECT_TRUE(pool.Update(Status(127, 1, L"esx1", 0, 50, L"other text")));
}

TEST(TaskStatusPool, ANewerTaskReplacesTheEntryButTheOlderFinalIsKeptUntilTaken) {
  Lists lists;
  CTaskStatusPool pool(lists.Reader());
  ASSERT_TRUE(pool.Update(Status(127, 1, L"esx1", 0, 100, L"done")));  // final, not yet applied
  ASSERT_TRUE(pool.Update(Status(128, 2, L"esx1", 0, 10)));            // newer task of the same host
  try {
    pool.GetTask(1);
    FAIL() << "the replaced task's entry is gone";
  } catch (const CObError& error) {
    EXPECT_NE(error.What().find("Unknown task ID 1"), std::string::npos) << error.What();
  }
  // The window thread still gets the older task's end, once.
  auto taken = pool.TakeTask(1);
  EXPECT_TRUE(taken.apply_final);
  EXPECT_EQ(taken.status.progress, 100);
  EXPECT_EQ(taken.status.task_type, 127u);
  EXPECT_EQ(pool.KeptFinals(), 0u);
  EXPECT_THROW(pool.TakeTask(1), CObError);
  // A running task is taken as the latest entry, nothing to apply.
  auto running = pool.TakeTask(2);
  EXPECT_FALSE(running.apply_final);
  EXPECT_EQ(running.status.progress, 10);
  // A failure is final too; a second message for it finds the entry, not the final.
  ASSERT_TRUE(pool.Update(Status(128, 2, L"esx1", 1, 1603, L"refused")));
  EXPECT_TRUE(pool.TakeTask(2).apply_final);
  auto again = pool.TakeTask(2);
  EXPECT_FALSE(again.apply_final);
  EXPECT_EQ(again.status.message, L"refused");
}

TEST(TaskStatusPool, RowQueriesPerStateAndColumn) {
  Lists lists;
  CTaskStatusPool pool(lists.Reader());
  struct Case {
    int state, progress;
    bool running;
    int shownProgress;
    bool active;
  } cases[] = {
      {0, 0, true, 0, true},      {0, 50, true, 50, true},    {0, 100, false, 100, false},
      {1, 40, false, 0, false},   {2, 50, false, 0, true},    {0, -5, false, -5, true},
  };
  std::uint32_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " progress " << c.progress);
    ASSERT_TRUE(pool.Update(Status(155, ++id, L"vc1", c.state, c.progress, L"text")));
    EXPECT_EQ(pool.IsRowInProgress(1, 0, 1), c.running);
    EXPECT_FALSE(pool.IsRowInProgress(1, 0, 0));  // only the status column
    EXPECT_FALSE(pool.IsRowInProgress(1, 0, 2));
    EXPECT_EQ(pool.GetRowProgress(1, 0, 1), c.shownProgress);
    EXPECT_EQ(pool.GetRowStatusText(1, 0, 1), L"text");
    EXPECT_EQ(pool.HasActiveTask({155}, L"vc1"), c.active);
  }
  // No entry, no row, empty name.
  EXPECT_FALSE(pool.IsRowInProgress(0, 0, 1));
  EXPECT_EQ(pool.GetRowStatusText(0, 7, 1), L"");
  EXPECT_EQ(pool.GetRowProgress(2, 1, 1), 0);
}

TEST(TaskStatusPool, AStatusIsSeenFromEveryTabWithThatNameAndHasActiveTaskFilters) {
  Lists lists;
  CTaskStatusPool pool(lists.Reader());
  ASSERT_TRUE(pool.Update(Status(157, 3, L"S", 0, 30)));
  EXPECT_TRUE(pool.IsRowInProgress(1, 1, 1));  // the vCenter row S
  EXPECT_TRUE(pool.IsRowInProgress(2, 0, 1));  // the web client row S
  EXPECT_FALSE(pool.IsRowInProgress(0, 0, 1));
  ASSERT_TRUE(pool.Update(Status(127, 4, L"esx2", 0, 5)));
  EXPECT_TRUE(pool.HasActiveTask({127}, L""));  // any ESX deployment anywhere
  EXPECT_FALSE(pool.HasActiveTask({127}, L"esx1"));
  EXPECT_FALSE(pool.HasActiveTask({128}, L""));
  EXPECT_TRUE(pool.HasActiveTask({}, L""));
  EXPECT_TRUE(pool.HasActiveTask({}, L"S"));
}

// The listener thread writes while the window thread takes and draws: every
// final status of every task reaches the window thread exactly once, whatever
// newer task of the same host overtook it.
TEST(TaskStatusPool, EveryFinalReachesTheWindowThreadOnceUnderThreads) {
  Lists lists;
  CTaskStatusPool pool(lists.Reader());
  constexpr int kTasks = 2000;
  std::vector<std::uint32_t> posted;
  std::mutex postedLock;
  std::atomic<bool> stop{false};
  std::thread listener([&] {
    for (int i = 1; i <= kTasks; ++i) {
      const std::wstring host = (i % 2) ? L"esx1" : L"esx2";
      for (int p : {0, 50, 100}) {
        if (pool.Update(Status(127, static_cast<std::uint32_t>(i), host, 0, p))) {
          std::lock_guard guard(postedLock);
          posted.push_back(static_cast<std::uint32_t>(i));
        }
      }
    }
  });
  std::vector<int> applied(kTasks + 1, 0);
  std::size_t next = 0;
  auto drain = [&] {
    std::vector<std::uint32_t> batch;
    {
      std::lock_guard guard(postedLock);
      batch.assign(posted.begin() + static_cast<std::ptrdiff_t>(next), posted.end());
      next = posted.size();
    }
    for (auto id : batch) {
      (void)pool.IsRowInProgress(0, 0, 1);  // a drawing pass meanwhile
      try {
        auto taken = pool.TakeTask(id);
        if (taken.apply_final) ++applied[id];
      } catch (const CObError&) {
        // overtaken by a newer task and its final already applied: expected
      }
    }
  };
  while (!stop.load()) {
    drain();
    {
      std::lock_guard guard(postedLock);
      if (posted.size() == static_cast<std::size_t>(3 * kTasks)) stop = true;
    }
  }
  listener.join();
  drain();
  for (int i = 1; i <= kTasks; ++i) EXPECT_EQ(applied[i], 1) << "task " << i;
  EXPECT_EQ(pool.KeptFinals(), 0u);
}

TEST(TaskStatusPool, KeptFinalsAreBounded) {
  CTaskStatusPool pool(nullptr);
  for (std::uint32_t i = 1; i <= CTaskStatusPool::kMaxKeptFinals + 10; ++i)
    ASSERT_TRUE(pool.Update(Status(127, i, L"h" + std::to_wstring(i), 0, 100)));
  EXPECT_EQ(pool.KeptFinals(), CTaskStatusPool::kMaxKeptFinals);
  EXPECT_FALSE(pool.TakeTask(1).apply_final);  // the oldest went; its entry is still there
  EXPECT_TRUE(pool.TakeTask(CTaskStatusPool::kMaxKeptFinals + 10).apply_final);
}

}  // namespace
