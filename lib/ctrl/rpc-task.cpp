/*
 * Carries a call from a waiting thread to the thread that drains the queue, and brings the outcome
 * back. A task goes in through CTaskQueue::Add and out through Get; Execute then stores the error
 * code and text together with the completion flag, and WaitForComplete wakes on that flag or on
 * cancellation and turns a stored code into an exception. Each task's lock guards its flags and
 * stored error, each queue's lock its deque and closed flag. Close cancels tasks while it holds
 * the queue's lock, so the lock order is queue first, then task.
 */
#include "ctrl/rpc-task.h"

#include "authsvc-contract/rpc-contract.h"
#include "authsvc-client/authsvc-clients.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "ctrl/clui.h"
#include "platform/base/errors.h"

namespace ctrl {

// Raises the flag and wakes the waiter, nothing more: a Call already running is not interrupted,
// and Execute still records its outcome.
void CRpcTask::Cancel() {
  const ob_log::CTextTrace trace(ob_str::Format("[CRpcTask::Cancel] '%s'", m_name));
  std::lock_guard guard(m_lock);
  m_cancelled = true;
  m_done.notify_all();
}

bool CRpcTask::IsCancelled() const {
  std::lock_guard guard(m_lock);
  return m_cancelled;
}

// Does not look at m_cancelled. A task whose waiter timed out stays in the deque until Get hands
// it out, so whoever takes a task has to ask IsCancelled before running it.
void CRpcTask::Execute() {
  const ob_log::CTextTrace trace(ob_str::Format("[CRpcTask::Execute] '%s'", m_name));
  std::int32_t code = 0;
  std::string text;
  try {
    // Runs without the lock, so a long request blocks neither Cancel nor a waiter whose time runs
    // out.
    Call();
  } catch (const std::exception& e) {
    code = ob::GetExceptionCode(e);
    // WaitForComplete reads 0 as success, so a failure that carries no code must get one here.
    if (code == 0) code = static_cast<std::int32_t>(E_UNEXPECTED);
    text = ob::GetExceptionText(e);
    ob_log::Print(ob_log::WARNING_LEVEL, "** [CRpcTask::Execute] 0x%x %s", static_cast<unsigned>(code), text.c_str());
  }
  std::lock_guard guard(m_lock);
  m_errorCode = code;
  m_errorText = text;
  m_complete = true;
  m_done.notify_all();
}

void CRpcTask::WaitForComplete(std::chrono::milliseconds bound) {
  const ob_log::CTextTrace trace(ob_str::Format("[CRpcTask::WaitForComplete] '%s'", m_name));
  std::unique_lock lock(m_lock);
  // The predicate is tested before the first wait, so a task already executed or cancelled returns
  // at once, and a spurious wake-up goes back to waiting.
  if (!m_done.wait_for(lock, bound, [this] { return m_complete || m_cancelled; })) {
    // Nobody took it in time: it must not run after its caller has given up.
    m_cancelled = true;
    lock.unlock();
    ob_log::Print(ob_log::DEBUG_LEVEL, "** [CRpcTask::WaitForComplete] %s", "Timed out");
    ob::ThrowCode(ERROR_TIMEOUT, ob::FormatWhere("RpcTask", "70", "CRpcTask::WaitForComplete"));
  }
  // A task taken before its cancellation still completes; its outcome counts.
  const bool cancelled = m_cancelled && !m_complete;
  ob_log::Print(ob_log::DEBUG_LEVEL, "** [CRpcTask::WaitForComplete] %s", cancelled ? "Cancelled" : "Completed");
  if (m_errorCode != 0)
    ob::ThrowError(m_errorCode, m_errorText, ob::FormatWhere("RpcTask", "70", "CRpcTask::WaitForComplete"));
}

void CChangeLevelTask::Call() { RequestNewLevel(GetInstanceId(), m_level); }

void CTaskQueue::Add(const std::shared_ptr<IRpcTask>& task) {
  const ob_log::CTextTrace trace("[CTaskQueue::Add]");
  std::unique_lock lock(m_lock);
  if (m_closed) {
    lock.unlock();
    task->Cancel();
    return;
  }
  m_tasks.push_back(task);
  ob_log::Print(ob_log::DEBUG_LEVEL, "** [CTaskQueue::Add] Task '%s' added to queue", task->GetName());
}

std::shared_ptr<IRpcTask> CTaskQueue::Get() {
  std::lock_guard guard(m_lock);
  if (m_tasks.empty()) return {};
  auto task = m_tasks.front();
  m_tasks.pop_front();
  ob_log::Print(ob_log::DEBUG_LEVEL, "** [CTaskQueue::Get] Task '%s' removed from queue", task->GetName());
  return task;
}

// A second call finds the deque empty and does no harm, which matters because the destructor calls
// it again. A task already taken by Get is out of reach here and ends through Execute.
void CTaskQueue::Close() {
  std::lock_guard guard(m_lock);
  m_closed = true;
  for (const auto& task : m_tasks) task->Cancel();
  m_tasks.clear();
}

}  // namespace ctrl
