// The session list: keys, replacement, the new connection, the tray icon from
// the states, removal, and calls from other threads posted to the window thread.
#include "client/session-list.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

struct fake_session : app::listed_session {
  explicit fake_session(std::string k, std::int32_t s = 0, bool autoLogin = false)
      : key(std::move(k)), st(s), autoLog(autoLogin) {}
  std::string registration_key() const override { return key; }
  bool auto_login() const override { return autoLog; }
  std::future<int> start_connect() override {
    ++connects;
    return connectResult.get_future();
  }
  void delete_settings() override { ++deletions; }
  std::int32_t state() const override { return st; }
  void update_realms() override { ++realmUpdates; }

  std::string key;
  std::int32_t st;
  bool autoLog;
  int connects = 0, deletions = 0, realmUpdates = 0;
  std::promise<int> connectResult;
};

// The window thread's queue, run by the test's thread when it says so.
struct window_queue {
  void post(std::function<void()> task) {
    std::lock_guard guard(lock);
    tasks.push_back(std::move(task));
    changed.notify_all();
  }
  // Runs tasks until `count` have run (bounded).
  bool run(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::function<void()> task;
      {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(20), [&] { return !tasks.empty(); })) return false;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
    return true;
  }
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
};

struct SessionList : ::testing::Test {
  app::session_list::hooks Hooks() {
    app::session_list::hooks h;
    h.post = [this](std::function<void()> t) { queue.post(std::move(t)); };
    h.set_tray_icon = [this](int icon) { icons.push_back(icon); };
    h.refill_servers = [this] { ++refills; };
    return h;
  }
  window_queue queue;
  std::vector<int> icons;
  int refills = 0;
};

TEST_F(SessionList, KeysReplacementAndTheNewConnection) {
  app::session_list list(Hooks());
  auto a = std::make_shared<fake_session>("1");
  auto b = std::make_shared<fake_session>("1", 0, true);
  list.new_connection(a);
  list.new_connection(b);  // same key: replaces, and logs in automatically
  EXPECT_EQ(list.find_session("1"), b);
  EXPECT_EQ(b->connects, 1);
  EXPECT_EQ(list.pending(), 1u);
  b->connectResult.set_value(0);

  auto n1 = std::make_shared<fake_session>("");
  auto n2 = std::make_shared<fake_session>("");
  list.new_connection(n1);
  list.new_connection(n2);
  EXPECT_EQ(list.find_session(app::kNewConnectionKey), n2);
  // Registered: under its key and still under "new_connection".
  n2->key = "2";
  list.on_session_registered(n2);
  EXPECT_EQ(list.find_session("2"), n2);
  EXPECT_EQ(list.find_session(app::kNewConnectionKey), n2);
  EXPECT_EQ(refills, 1);

  list.remove_session("nope");
  list.remove_session("2");
  EXPECT_EQ(list.find_session("2"), nullptr);
  EXPECT_EQ(n2->deletions, 1);
  list.on_instances_changed();
  EXPECT_EQ(b->realmUpdates, 1);
  EXPECT_EQ(n2->realmUpdates, 1);  // as "new_connection"
  EXPECT_EQ(refills, 3);
  list.finish_pending(std::chrono::seconds(1));
  EXPECT_EQ(list.pending(), 0u);
}

TEST_F(SessionList, TheTrayIconFollowsTheStates) {
  struct Case {
    std::vector<std::int32_t> states;
    int icon;
  };
  for (const Case& c : {Case{{}, 5015}, Case{{0, 1, 3, 6, 7}, 5015}, Case{{0, 4, 0}, 5014}, Case{{2}, 5014},
                        Case{{5, 7}, 5014}}) {
    icons.clear();
    app::session_list list(Hooks());
    int key = 0;
    for (const auto s : c.states) list.new_connection(std::make_shared<fake_session>(std::to_string(++key), s));
    list.update_tray_icon();
    EXPECT_EQ(icons, std::vector<int>{c.icon});
  }
}

// From another thread, the list is reached only through the window thread's
// queue: nothing happens until the window thread runs the task.
TEST_F(SessionList, OtherThreadsPostToTheWindowThread) {
  app::session_list list(Hooks());
  auto a = std::make_shared<fake_session>("1");
  std::thread([&] { list.new_connection(a); }).join();
  EXPECT_EQ(list.find_session("1"), nullptr);
  ASSERT_TRUE(queue.run(1));
  EXPECT_EQ(list.find_session("1"), a);

  auto found = std::async(std::launch::async, [&] { return list.find_session("1"); });
  ASSERT_TRUE(queue.run(1));
  EXPECT_EQ(found.get(), a);

  std::thread([&] { list.remove_session("1"); }).join();
  EXPECT_EQ(a->deletions, 0);
  ASSERT_TRUE(queue.run(1));
  EXPECT_EQ(a->deletions, 1);
  EXPECT_EQ(list.find_session("1"), nullptr);
}

}  // namespace
