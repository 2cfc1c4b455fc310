/*
 * Statuses go into two stores under one mutex: the latest by server name, and finals by task id
 * with an arrival index that picks which to drop at the cap. Update fills both; TakeTask empties
 * the second and falls back to the first through GetTask. Row queries turn a row into a name
 * through the reader and look that name up in the first store alone. Each query locks and copies
 * for itself, so two asks about one cell can see different statuses.
 */
#include "task-status-pool.h"

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace kelvo_deploy {

bool IsFinal(const rarod::task_status_t& status) { return status.state == 1 || status.progress == 100; }

bool IsRunning(const rarod::task_status_t& status) {
  // The cast turns a negative progress into a huge number: -5 becomes 4294967291, so the task is
  // not drawn as running, though IsFinal still leaves it active.
  return status.state == 0 && static_cast<std::uint32_t>(status.progress) < 100u;
}

bool SameStatus(const rarod::task_status_t& a, const rarod::task_status_t& b) {
  return a.task_type == b.task_type && a.target == b.target && a.state == b.state && a.progress == b.progress &&
         a.message == b.message;
}

CTaskStatusPool::CTaskStatusPool(RowNameReader rowName) : m_rowName(std::move(rowName)) {}

bool CTaskStatusPool::Update(const rarod::task_status_t& status) {
  std::lock_guard guard(m_lock);
  auto found = m_statuses.find(status.target);
  // A status that differs in the task id alone stops here too, so the entry keeps its earlier id
  // and GetTask does not find the new one.
  if (found != m_statuses.end() && SameStatus(found->second, status)) return false;
  if (found == m_statuses.end())
    m_statuses.emplace(status.target, status);
  else
    found->second = status;
  if (IsFinal(status)) {
    auto kept = m_finals.find(status.task_id);
    if (kept == m_finals.end()) {
      m_finals.emplace(status.task_id, status);
      m_finalOrder.emplace(m_arrivals++, status.task_id);
      while (m_finals.size() > kMaxKeptFinals) {
        auto oldest = m_finalOrder.begin();
        m_finals.erase(oldest->second);
        m_finalOrder.erase(oldest);
      }
    } else {
      // A repeated final refreshes the record but keeps its first place in the drop order, so both
      // maps hold the same ids.
      kept->second = status;
    }
  }
  return true;
}

namespace {
[[noreturn]] void ThrowUnknownTask(std::uint32_t task_id, const std::string& where) {
  ob::ThrowError(E_FAIL, "Unknown task ID " + std::to_string(static_cast<int>(task_id)), where);
}
}  // namespace

CTaskStatusPool::Taken CTaskStatusPool::TakeTask(std::uint32_t task_id) {
  {
    std::lock_guard guard(m_lock);
    auto kept = m_finals.find(task_id);
    if (kept != m_finals.end()) {
      Taken taken{kept->second, true};
      m_finals.erase(kept);
      // The index is keyed by arrival, hence the scan. A stale id left here could later drop a
      // newer final of the same task.
      for (auto it = m_finalOrder.begin(); it != m_finalOrder.end(); ++it) {
        if (it->second == task_id) {
          m_finalOrder.erase(it);
          break;
        }
      }
      return taken;
    }
  }
  // GetTask locks again, and std::mutex is not recursive, so the block above must have released
  // it.
  return Taken{GetTask(task_id), false};
}

rarod::task_status_t CTaskStatusPool::GetTask(std::uint32_t task_id) const {
  {
    std::lock_guard guard(m_lock);
    for (const auto& [name, status] : m_statuses)
      if (status.task_id == task_id) return status;
  }
  ThrowUnknownTask(task_id, OB_WHERE);
}

bool CTaskStatusPool::HasActiveTask(const std::set<std::uint32_t>& kinds, const std::wstring& name) const {
  std::lock_guard guard(m_lock);
  for (const auto& [target, status] : m_statuses) {
    if (IsFinal(status)) continue;
    if (!kinds.empty() && !kinds.count(status.task_type)) continue;
    if (!name.empty() && status.target != name) continue;
    return true;
  }
  return false;
}

std::optional<rarod::task_status_t> CTaskStatusPool::Find(const std::wstring& name) const {
  std::lock_guard guard(m_lock);
  auto found = m_statuses.find(name);
  if (found == m_statuses.end()) return std::nullopt;
  return found->second;
}

std::size_t CTaskStatusPool::KeptFinals() const {
  std::lock_guard guard(m_lock);
  return m_finals.size();
}

std::optional<rarod::task_status_t> CTaskStatusPool::ForRow(int tab, int row) const {
  const std::wstring name = m_rowName ? m_rowName(tab, row) : std::wstring();  // read before the lock
  if (name.empty()) return std::nullopt;
  return Find(name);
}

bool CTaskStatusPool::IsRowInProgress(int tab, int row, int column) {
  if (column != 1) return false;
  auto status = ForRow(tab, row);
  return status && IsRunning(*status);
}

std::wstring CTaskStatusPool::GetRowStatusText(int tab, int row, int) {
  auto status = ForRow(tab, row);
  return status ? status->message : std::wstring();
}

int CTaskStatusPool::GetRowProgress(int tab, int row, int) {
  auto status = ForRow(tab, row);
  // Only state 0 reports its number: a failure with progress 1603 gives 0, while -5 in state 0
  // comes back as -5.
  return status && status->state == 0 ? status->progress : 0;
}

}  // namespace kelvo_deploy
