// Requests the client sends to its local authentication service from inside the
// service's own open login call: the caller queues a task and waits; the login's
// worker takes one task at each still-online poll, executes it there and wakes
// the caller. CChangeLevelTask is the one kind of task.
//
// A task is queued, then either executed once or cancelled; a cancelled task is
// never executed. Its lock guards completion and cancellation alike and is held
// for no call out. The wait is bounded: a waiter whose task is neither executed
// nor cancelled in time cancels it itself and gets CObError ERROR_TIMEOUT.
//
// CTaskQueue is first in, first out. Once closed (its login call has ended, or the
// queue is destroyed) it cancels what it holds and every task added later, so no
// caller waits for a poll that will not come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace ctrl {

class IRpcTask {
 public:
  virtual ~IRpcTask() = default;
  virtual const std::string& GetInstanceId() const = 0;
  virtual const char* GetName() const = 0;
  virtual void Cancel() = 0;
  virtual bool IsCancelled() const = 0;
  virtual void Execute() = 0;
  virtual void WaitForComplete(std::chrono::milliseconds bound) = 0;
};

class CRpcTask : public IRpcTask {
 public:
  CRpcTask(std::string instanceId, const char* name) : m_instanceId(std::move(instanceId)), m_name(name) {}

  const std::string& GetInstanceId() const override { return m_instanceId; }
  const char* GetName() const override { return m_name; }
  void Cancel() override;
  bool IsCancelled() const override;
  // Runs Call and records its failure; never throws.
  void Execute() override;
  // Rethrows a recorded failure as CObError with its code and text; a cancelled
  // task without failure returns normally.
  void WaitForComplete(std::chrono::milliseconds bound) override;

 protected:
  virtual void Call() = 0;

 private:
  std::string m_instanceId;
  const char* m_name;
  mutable std::mutex m_lock;
  std::condition_variable m_done;
  bool m_cancelled = false;
  bool m_complete = false;
  std::int32_t m_errorCode = 0;
  std::string m_errorText;
};

// RequestNewLevel(level) on the instance; made only from inside a still-online
// poll of the login call, on the login's own binding.
class CChangeLevelTask : public CRpcTask {
 public:
  CChangeLevelTask(std::string instanceId, std::int32_t level)
      : CRpcTask(std::move(instanceId), "Change session level"), m_level(level) {}

 protected:
  void Call() override;

 private:
  std::int32_t m_level;
};

class CTaskQueue {
 public:
  CTaskQueue() = default;
  ~CTaskQueue() { Close(); }
  CTaskQueue(const CTaskQueue&) = delete;
  CTaskQueue& operator=(const CTaskQueue&) = delete;

  // Appends the task; a closed queue cancels it at once instead.
  void Add(const std::shared_ptr<IRpcTask>& task);
  // The first task, taken out; null when there is none.
  std::shared_ptr<IRpcTask> Get();
  // Cancels every task held, in order, and every task added from now on.
  void Close();

 private:
  std::mutex m_lock;
  std::deque<std::shared_ptr<IRpcTask>> m_tasks;
  bool m_closed = false;
};

}  // namespace ctrl
