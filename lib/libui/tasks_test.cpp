// The UI thread's task queue and the modal loop.
#include <gtest/gtest.h>

#include <thread>

#include "commonlib/log/logger.h"
#include "libui/manager.h"
#include "libui/testing/fixture.h"
#include "libui/window.h"
#include "platform/base/system.h"

namespace {

// The manager is one process-wide instance shared by the tests, so a task or quit message left
// queued by one test would reach the next.
class TasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::use_headless_layer();
    m = &ui_test::test_manager();
  }
  ui::manager* m = nullptr;
};

TEST_F(TasksTest, TasksFromAWorkerRunInOrderOnTheUiThread) {
  std::vector<int> order;
  std::vector<DWORD> threads;
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i)
      m->post_task([&, i] {
        order.push_back(i);
        threads.push_back(GetCurrentThreadId());
        // PostQuitMessage addresses the calling thread, so it has to come from the task, on the
        // loop's thread, and not from the worker.
        if (i == 3) PostQuitMessage(7);
      });
  });
  // Joining first puts all three tasks in the queue before the loop starts and leaves both vectors
  // to this thread alone, so they need no lock.
  worker.join();
  // No window: the loop runs until the last task asks it to end.
  EXPECT_EQ(m->run_modal(), 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(threads, std::vector<DWORD>(3, m->ui_thread()));
}

TEST_F(TasksTest, ATaskMayPostATaskAndAThrowingTaskIsLoggedNotLost) {
  struct recorder : ob_log::ILogWriter {
    void Write(int, const char* format, va_list args) override {
      char buffer[512];
      // Formatted at once, as the va_list is valid only during the call; a line is cut at 511
      // characters.
      vsnprintf(buffer, sizeof buffer, format, args);
      lines.emplace_back(buffer);
    }
    void Reload() override {}
    std::vector<std::string> lines;
  };
  auto log = std::make_shared<recorder>();
  ob_log::SetLogWriter(log);
  std::vector<std::string> ran;
  m->post_task([&] {
    ran.push_back("first");
    // Queued behind the tasks already waiting, so it runs last, yet within the same run_tasks
    // call.
    m->post_task([&] { ran.push_back("posted by first"); });
  });
  m->post_task([&]() { throw std::logic_error("task failed"); });
  // Not a std::exception, so there is no what() to log.
  m->post_task([&] { throw 42; });
  m->post_task([&] { ran.push_back("after the throws"); });
  m->run_tasks();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "after the throws", "posted by first"}));
  ASSERT_EQ(log->lines.size(), 2u);
  EXPECT_NE(log->lines[0].find("task failed"), std::string::npos) << log->lines[0];
  EXPECT_NE(log->lines[1].find("unknown type"), std::string::npos) << log->lines[1];
  ob_log::SetLogWriter(nullptr);
  MSG msg;
  // Empties the queue without dispatching, so no message posted here reaches a later test's loop.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST_F(TasksTest, ANestedModalLoopEndsWithItsWindowAndGivesTheOwnerBack) {
  auto owner = std::dynamic_pointer_cast<ui::window>(m->create("form"));
  ASSERT_TRUE(owner);
  bool owner_disabled_inside = false;
  int inner_result = -1;
  std::thread closer;
  m->post_task([&] {
    // Opened from a task of the outer loop, as a handler would.
    auto dialog = std::dynamic_pointer_cast<ui::window>(m->create("window_dialog", owner));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parent_hwnd(), owner->hwnd());
    HWND hwnd = dialog->hwnd();
    // The UI thread is still inside the outer task, so only the nested loop can run what this
    // thread posts.
    closer = std::thread([&, hwnd] {
      m->post_task([&, hwnd] {
        owner_disabled_inside = !IsWindowEnabled(owner->hwnd());
        DestroyWindow(hwnd);  // as the user closing it
      });
    });
    inner_result = m->run_modal(dialog);
    // The outer loop goes on: a later task ends it with its own code.
    m->post_task([] { PostQuitMessage(5); });
  });
  EXPECT_EQ(m->run_modal(owner), 5);
  closer.join();
  EXPECT_EQ(inner_result, 0);
  EXPECT_TRUE(owner_disabled_inside);
  EXPECT_TRUE(IsWindowEnabled(owner->hwnd()));
}

TEST_F(TasksTest, AnOuterLoopWhoseWindowWentDuringAnInnerOneEndsToo) {
  auto owner = std::dynamic_pointer_cast<ui::window>(m->create("form"));
  ASSERT_TRUE(owner);
  HWND owner_hwnd = owner->hwnd();
  int inner_result = -1;
  m->post_task([&] {
    auto dialog = std::dynamic_pointer_cast<ui::window>(m->create("window_dialog", owner));
    ASSERT_TRUE(dialog);
    // The owner goes while its dialog runs, and takes the dialog with it.
    m->post_task([owner_hwnd] { DestroyWindow(owner_hwnd); });
    // The destroying task is already queued and runs inside this loop; once it returns, the outer
    // loop finds its own window gone and ends with 0, without a quit message.
    inner_result = m->run_modal(dialog);
  });
  EXPECT_EQ(m->run_modal(owner), 0);
  EXPECT_EQ(inner_result, 0);
  EXPECT_FALSE(IsWindow(owner_hwnd));
}

}  // namespace
