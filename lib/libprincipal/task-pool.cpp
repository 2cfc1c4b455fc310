/*
 * Runs each periodic task as a chain of single timer waits, where the completion of one wait runs
 * the task and arms the next. The handle and the pending completion share one State, which
 * therefore survives a release that does not wait. Releasing the handle sets a flag, cancels the
 * timer and waits for a promise that the timer's completion fulfils. The State's lock guards the
 * flags, the timer and the promise, but is not held while the task runs.
 */
#include "libprincipal/task-pool.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/exceptions.hpp>

#include "commonlib/format.h"
#include "commonlib/log/logger.h"

struct CTaskHandle::State : std::enable_shared_from_this<CTaskHandle::State> {
  std::mutex lock;
  std::function<void()> task;
  std::unique_ptr<boost::asio::deadline_timer> timer;
  std::function<unsigned()> period;
  std::promise<void> completion;
  bool completed = false;
  bool shutdown = false;
  std::string name;
  std::function<bool()> onWorker;

  // Under the lock: arms the timer for the next run.
  void Schedule() {
    if (!period) throw std::bad_function_call();
    boost::system::error_code ec;
    // Milliseconds become microseconds in 64 bits: an hour, 3600000 ms, gives 3600000000, which
    // would not fit in 32 signed bits.
    timer->expires_from_now(boost::posix_time::microseconds(static_cast<std::int64_t>(period()) * 1000), ec);
    if (ec) throw boost::system::system_error(ec, "expires_from_now");
    // The handler's own shared pointer keeps the State, and with it the timer, alive until the
    // completion has run.
    timer->async_wait([self = shared_from_this()](const boost::system::error_code& error) { self->TimerProc(error); });
  }

  // Under the lock: the task is over.
  void Complete() {
    // A second set_value on a promise throws, so later calls do nothing.
    if (completed) return;
    completed = true;
    completion.set_value();
  }

  void TimerProc(const boost::system::error_code& error) {
    if (error) {
      ob_log::Print(5, "** [CTaskHandle::TimerProc] Task %s canceled with code 0x%x", name.c_str(),
                    static_cast<unsigned>(error.value()));
      std::lock_guard<std::mutex> guard(lock);
      Complete();
      return;
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      // A cancel can come too late, when the expired wait is already queued and arrives without an
      // error. The flag catches that case.
      if (shutdown) {
        Complete();
        return;
      }
    }
    // Runs without the lock, because the task may release its own handle, whose destructor takes
    // it. An exception is swallowed, or it would leave io.run() and end the worker.
    try {
      task();
    } catch (...) {
    }
    std::lock_guard<std::mutex> guard(lock);
    // A release during the run found no wait to cancel, so the promise is fulfilled here. Check
    // and re-arming share one lock: a release either is seen here or finds the new wait to cancel.
    if (shutdown) {
      Complete();
      return;
    }
    try {
      Schedule();
    } catch (...) {
      // A task that cannot be armed again ends as if cancelled.
      Complete();
    }
  }
};

// Off a worker this blocks until the completion is delivered, so some thread must still be running
// the I/O service.
CTaskHandle::~CTaskHandle() {
  const std::string scope = ob_str::Format("[CAsyncPool::ShutdownTask] %s", m_state->name);
  ob_log::Print(4, "=> %s", scope.c_str());
  std::future<void> done;
  try {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->shutdown = true;
    boost::system::error_code ignored;
    m_state->timer->cancel(ignored);
    done = m_state->completion.get_future();
  } catch (...) {
  }
  if (m_state->onWorker && m_state->onWorker()) {
    // Waiting here could wait for this very thread: the task is stopped and its
    // timer finishes on its own.
    ob_log::Print(2, "** [CAsyncPool::ShutdownTask] %s released on a worker of the pool: not waited for",
                  m_state->name.c_str());
  } else if (done.valid()) {
    done.wait();
  }
  ob_log::Print(4, "<= %s", scope.c_str());
}

// Both pointers are borrowed. The work guard keeps io.run() from returning while nothing is
// queued.
CAsyncPool::CAsyncPool(int threadCount, IIoServiceProvider* io, IThreadFactory* threads)
    : m_threadCount(threadCount),
      m_io(io),
      m_factory(threads),
      m_work(std::make_shared<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io->IoService().get_executor())),
      m_threads(std::make_shared<std::vector<std::shared_ptr<boost::thread>>>()),
      m_workerIds(std::make_shared<std::vector<boost::thread::id>>()),
      m_workerLock(std::make_shared<std::mutex>()) {}

// Dropping the guard lets run() return once the work is done. The threads are not joined here;
// that is what Join is for.
CAsyncPool::~CAsyncPool() {
  m_threads.reset();
  m_work.reset();
}

void CAsyncPool::Start() {
  for (int i = 0; i < m_threadCount; ++i) {
    boost::asio::io_context& io = m_io->IoService();
    auto thread = m_factory->CreateThread([&io] { io.run(); });
    std::lock_guard<std::mutex> guard(*m_workerLock);
    m_threads->push_back(thread);
    m_workerIds->push_back(thread->get_id());
  }
}

bool CAsyncPool::IsWorkerThread() const {
  std::lock_guard<std::mutex> guard(*m_workerLock);
  for (const auto& id : *m_workerIds) {
    if (id == boost::this_thread::get_id()) return true;
  }
  return false;
}

std::shared_ptr<CTaskHandle>& CAsyncPool::Submit(std::shared_ptr<CTaskHandle>& out, std::function<void()> task,
                                                 unsigned periodMs, const char* name) {
  return NewTask(out, std::move(task), [periodMs] { return periodMs; }, name);
}

std::shared_ptr<CTaskHandle>& CAsyncPool::SubmitAndRun(std::shared_ptr<CTaskHandle>& out, std::function<void()> task,
                                                       unsigned periodMs, const char* name) {
  // Posts a copy first; the move in the next line leaves the task unusable.
  Post(task);
  return Submit(out, std::move(task), periodMs, name);
}

void CAsyncPool::Post(std::function<void()> task) { boost::asio::post(m_io->IoService(), std::move(task)); }

std::shared_ptr<CTaskHandle>& CAsyncPool::NewTask(std::shared_ptr<CTaskHandle>& out, std::function<void()> task,
                                                  std::function<unsigned()> period, const char* name) {
  const std::string scope = ob_str::Format("[CAsyncPool::NewTask] %s", std::string(name ? name : ""));
  ob_log::Print(4, "=> %s", scope.c_str());
  auto state = std::make_shared<CTaskHandle::State>();
  state->task = std::move(task);
  state->timer = std::make_unique<boost::asio::deadline_timer>(m_io->IoService());
  state->period = std::move(period);
  state->name = name ? name : "<unnamed>";
  auto ids = m_workerIds;
  auto idsLock = m_workerLock;
  // Captures the shared id list and its lock instead of the pool, so the check does not depend on
  // the pool object's lifetime.
  state->onWorker = [ids, idsLock] {
    std::lock_guard<std::mutex> guard(*idsLock);
    for (const auto& id : *ids) {
      if (id == boost::this_thread::get_id()) return true;
    }
    return false;
  };
  // Assigning drops the handle that out held before, which can shut down that earlier task and
  // wait for it.
  out = std::make_shared<CTaskHandle>(state);
  try {
    std::lock_guard<std::mutex> guard(state->lock);
    state->Schedule();
  } catch (...) {
    {
      // Without this the handle's destructor would wait for a completion that no timer brings. The
      // inner block frees the lock, which the destructor takes again.
      std::lock_guard<std::mutex> guard(state->lock);
      state->Complete();
    }
    out.reset();
    ob_log::Print(4, "<= %s", scope.c_str());
    throw;
  }
  ob_log::Print(4, "<= %s", scope.c_str());
  return out;
}

// The work guard keeps idle workers running, so the I/O service has to be stopped before this can
// return. Before Start the list is empty and nothing is waited for.
void CAsyncPool::Join() {
  for (int i = 0; i < m_threadCount && i < static_cast<int>(m_threads->size()); ++i) {
    const auto& thread = (*m_threads)[static_cast<std::size_t>(i)];
    if (thread->get_id() == boost::this_thread::get_id()) {
      boost::throw_exception(boost::thread_resource_error(36, "boost thread: trying joining itself"));
    }
    thread->join();
  }
}
