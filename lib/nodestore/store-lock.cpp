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
  std::unique_lock guard(m_mutex);
  if (m_owner == self) {
    ++m_ownerDepth;
    return;
  }
  int& mine = ThreadShared();
  if (mine == 0) m_changed.wait(guard, [&] { return m_ownerDepth == 0 && m_writersWaiting == 0; });
  ++mine;
  ++m_readers;
}

bool CResourceLock::AcquireExclusive() {
  const auto self = std::this_thread::get_id();
  std::unique_lock guard(m_mutex);
  if (m_owner == self) {
    ++m_ownerDepth;
    return true;
  }
  if (ThreadShared() != 0) {
    guard.unlock();
    ob_log::Error("node store: a thread holding the store shared asked for it exclusively; refused");
    return false;
  }
  ++m_writersWaiting;
  m_changed.wait(guard, [&] { return m_ownerDepth == 0 && m_readers == 0; });
  --m_writersWaiting;
  m_owner = self;
  m_ownerDepth = 1;
  return true;
}

void CResourceLock::Release() {
  const auto self = std::this_thread::get_id();
  std::lock_guard guard(m_mutex);
  if (m_owner == self) {
    if (--m_ownerDepth == 0) {
      m_owner = std::thread::id();
      m_changed.notify_all();
    }
    return;
  }
  int& mine = ThreadShared();
  if (mine == 0) return;
  --mine;
  if (--m_readers == 0) m_changed.notify_all();
}

CStoreLock::CStoreLock(int mode) { m_held = CNodeStore::Instance().AcquireLock(mode); }

CStoreLock::~CStoreLock() {
  if (m_held) CNodeStore::Instance().ReleaseLock();
}

CTreeLock::CTreeLock(CNodeTree* tree, int mode) : m_tree(tree) { m_tree->Lock(); }

CTreeLock::~CTreeLock() { m_tree->Unlock(); }

}  // namespace nodestore
