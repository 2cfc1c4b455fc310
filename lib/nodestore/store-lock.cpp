#include "nodestore/store-lock.h"

#include <utility>
#include <vector>

#include "commonlib/log/logger.h"
#include "nodestore/node-store.h"
#include "nodestore/node-tree.h"

namespace nodestore {

namespace {
// The shared holds of the calling thread, per lock.
thread_local std::vector<std::pair<const CResourceLock*, int>> t_sharedHolds;
}  // namespace

int& CResourceLock::ThreadShared() {
  for (auto& [lock, count] : t_sharedHolds) {
    if (lock == this) return count;
  }
  t_sharedHolds.emplace_back(this, 0);
  return t_sharedHolds.back().second;
}

void CResourceLock::AcquireShared() {
  const auto self = std::this_thread::get_id();
  if (m_owner.load() == self) {
    std::lock_guard guard(m_mutex);
    ++m_ownerDepth;
    return;
  }
  int& mine = ThreadShared();
  if (mine != 0) {
    // Already a reader: no wait, even behind a waiting writer.
    ++mine;
    m_state.fetch_add(1);
    return;
  }
  std::uint32_t state = m_state.load();
  while ((state & kBlocked) == 0) {
    if (m_state.compare_exchange_weak(state, state + 1)) {
      ++mine;
      return;
    }
  }
  std::unique_lock guard(m_mutex);
  for (;;) {
    m_changed.wait(guard, [&] { return (m_state.load() & kBlocked) == 0; });
    // No writer can block readers again while the mutex is held; only other
    // readers move the count.
    state = m_state.load();
    while ((state & kBlocked) == 0) {
      if (m_state.compare_exchange_weak(state, state + 1)) {
        ++mine;
        return;
      }
    }
  }
}

bool CResourceLock::AcquireExclusive() {
  const auto self = std::this_thread::get_id();
  if (m_owner.load() == self) {
    std::lock_guard guard(m_mutex);
    ++m_ownerDepth;
    return true;
  }
  if (ThreadShared() != 0) {
    ob_log::Error("node store: a thread holding the store shared asked for it exclusively; refused");
    return false;
  }
  std::unique_lock guard(m_mutex);
  ++m_writersWaiting;
  m_state.fetch_or(kBlocked);
  m_changed.wait(guard, [&] { return m_ownerDepth == 0 && (m_state.load() & ~kBlocked) == 0; });
  --m_writersWaiting;
  m_owner.store(self);
  m_ownerDepth = 1;
  return true;
}

void CResourceLock::Release() {
  const auto self = std::this_thread::get_id();
  if (m_owner.load() == self) {
    std::lock_guard guard(m_mutex);
    if (--m_ownerDepth == 0) {
      m_owner.store(std::thread::id());
      if (m_writersWaiting == 0) m_state.fetch_and(~kBlocked);
      m_changed.notify_all();
    }
    return;
  }
  int& mine = ThreadShared();
  if (mine == 0) return;
  --mine;
  const std::uint32_t state = m_state.fetch_sub(1) - 1;
  // The last reader out wakes a waiting writer; the mutex orders the wake-up
  // after the writer's look at the count.
  if (state == kBlocked) {
    std::lock_guard guard(m_mutex);
    m_changed.notify_all();
  }
}

CStoreLock::CStoreLock(int mode) { m_held = CNodeStore::Instance().AcquireLock(mode); }

CStoreLock::~CStoreLock() {
  if (m_held) CNodeStore::Instance().ReleaseLock();
}

CTreeLock::CTreeLock(CNodeTree* tree, int mode) : m_tree(tree) { m_tree->Lock(); }

CTreeLock::~CTreeLock() { m_tree->Unlock(); }

}  // namespace nodestore
