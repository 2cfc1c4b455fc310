// CAsyncPool runs periodic tasks (chiefly the polling of PKCS#11 tokens) on an
// I/O service its owner provides, with worker threads made by a thread factory
// its owner provides. A task runs, waits its period (asked anew before every
// wait), runs again, and so on until the last release of its handle
// (CTaskHandle), which shuts it down: no run starts after the release returns.
//
// A release that comes while the task runs ends the task after that run. The
// release waits for the task's timer to finish, which needs a worker; so a
// release on a worker of the pool (it could wait for itself) does not wait: it
// stops the task and returns, logged at WARNING. Join from a worker throws.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>

class IIoServiceProvider {
 public:
  virtual ~IIoServiceProvider() = default;
  virtual boost::asio::io_context& IoService() = 0;
};

class IThreadFactory {
 public:
  virtual ~IThreadFactory() = default;
  virtual std::shared_ptr<boost::thread> CreateThread(std::function<void()> body) = 0;
};

class CAsyncPool;

class CTaskHandle {
 public:
  // The task's state, shared with its timer's completions.
  struct State;
  explicit CTaskHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  // ShutdownTask: cancels the task and, off the pool's workers, waits until its
  // timer has seen the cancellation.
  ~CTaskHandle();
  CTaskHandle(const CTaskHandle&) = delete;
  CTaskHandle& operator=(const CTaskHandle&) = delete;

 private:
  std::shared_ptr<State> m_state;
};

class CAsyncPool {
 public:
  CAsyncPool(int threadCount, IIoServiceProvider* io, IThreadFactory* threads);
  ~CAsyncPool();
  CAsyncPool(const CAsyncPool&) = delete;
  CAsyncPool& operator=(const CAsyncPool&) = delete;

  void Start();
  std::shared_ptr<CTaskHandle>& Submit(std::shared_ptr<CTaskHandle>& out, std::function<void()> task,
                                       unsigned periodMs, const char* name);
  // Runs the task once at once, then as Submit does.
  std::shared_ptr<CTaskHandle>& SubmitAndRun(std::shared_ptr<CTaskHandle>& out, std::function<void()> task,
                                             unsigned periodMs, const char* name);
  void Post(std::function<void()> task);
  std::shared_ptr<CTaskHandle>& NewTask(std::shared_ptr<CTaskHandle>& out, std::function<void()> task,
                                        std::function<unsigned()> period, const char* name);
  // Waits for every worker; from a worker: boost::thread_resource_error (36).
  void Join();
  bool IsWorkerThread() const;

 private:
  int m_threadCount;
  IIoServiceProvider* m_io;
  IThreadFactory* m_factory;
  std::shared_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
  std::shared_ptr<std::vector<std::shared_ptr<boost::thread>>> m_threads;
  std::shared_ptr<std::vector<boost::thread::id>> m_workerIds;
  std::shared_ptr<std::mutex> m_workerLock;
};
