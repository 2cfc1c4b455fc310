#include "libprincipal/task-pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "libprincipal/testing/task-pool-doubles.h"

namespace {

using ob_test::CIo;
using ob_test::CThreads;

// A count that a test waits to reach.
class CCount {
 public:
  void Add() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_value;
    m_changed.notify_all();
  }
  void WaitFor(int value) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_value >= value; });
  }
  int Value() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_value;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_value = 0;
};

class Pool : public ::testing::Test {
 protected:
  void SetUp() override { m_pool.Start(); }
  void TearDown() override {
    m_io.IoService().stop();
    m_pool.Join();
  }
  // Runs a job on the worker and waits for it: whatever the worker had queued
  // before has run.
  void Drain() {
    CCount done;
    m_pool.Post([&] { done.Add(); });
    done.WaitFor(1);
  }

  CIo m_io;
  CThreads m_threads;
  CAsyncPool m_pool{1, &m_io, &m_threads};
};

}  // namespace

// A task that throws keeps being called; its release returns once the task is
// stopped, and it is not called afterwards.
TEST_F(Pool, ThrowingTaskRepeatsUntilReleased) {
  CCount runs;
  std::shared_ptr<CTaskHandle> handle;
  m_pool.Submit(handle, [&] {
    runs.Add();
    throw std::runtime_error("every time");
  }, 0, "thrower");
  runs.WaitFor(3);
  handle.reset();
  const int after = runs.Value();
  Drain();
  Drain();
  EXPECT_EQ(runs.Value(), after);
}

// SubmitAndRun runs at once; a task waiting a long period is released without
// another run.
TEST_F(Pool, SubmitAndRunThenReleaseWhileWaiting) {
  CCount runs;
  std::shared_ptr<CTaskHandle> handle;
  m_pool.SubmitAndRun(handle, [&] { runs.Add(); }, 3600 * 1000, nullptr);
  runs.WaitFor(1);
  handle.reset();
  Drain();
  EXPECT_EQ(runs.Value(), 1);
  // An empty period function is refused at once.
  std::shared_ptr<CTaskHandle> bad;
  EXPECT_THROW(m_pool.NewTask(bad, [] {}, std::function<unsigned()>(), "bad"), std::bad_function_call);
  EXPECT_FALSE(bad);
}

// A release that comes while the task runs ends the task after that run,
// whichever of the release and the end of the run comes first: once the
// release returns, the task is not called again.
TEST_F(Pool, ReleaseWhileTheTaskRuns) {
  CCount started;
  std::mutex gate;
  std::unique_lock<std::mutex> closed(gate);
  std::shared_ptr<CTaskHandle> handle;
  m_pool.Submit(handle, [&] {
    started.Add();
    std::lock_guard<std::mutex> pass(gate);
  }, 0, "runner");
  started.WaitFor(1);
  std::thread releaser([&] { handle.reset(); });
  closed.unlock();
  releaser.join();
  const int after = started.Value();
  Drain();
  Drain();
  EXPECT_EQ(started.Value(), after);
}

// Releasing a task's last handle on the pool's only worker does not wait for
// that worker (it would wait for itself); the task stops. Join on a worker throws.
TEST_F(Pool, ReleaseAndJoinOnAWorker) {
  CCount runs;
  auto handle = std::make_shared<std::shared_ptr<CTaskHandle>>();
  CCount released;
  m_pool.Submit(*handle, [&, handle] {
    runs.Add();
    handle->reset();
    released.Add();
  }, 0, "self-release");
  released.WaitFor(1);
  Drain();
  EXPECT_EQ(runs.Value(), 1);

  CCount joined;
  bool threw = false;
  m_pool.Post([&] {
    try {
      m_pool.Join();
    } catch (const boost::thread_resource_error& e) {
      threw = e.code().value() == 36;
    }
    joined.Add();
  });
  joined.WaitFor(1);
  EXPECT_TRUE(threw);
}
