// The store's reader/writer lock and the scoped guards of a flat-API call.
//
// CResourceLock: any number of shared holders or one exclusive holder. The
// exclusive owner may take it again, shared or exclusive, each undone by one
// Release (deleting a tree re-enters the API under the exclusive lock). A shared
// holder may take it shared again, even while a writer waits. A thread that holds
// it shared and asks for it exclusively could never be granted it; that request
// is refused (AcquireExclusive returns false, nothing taken, an error line
// logged) instead of hanging the thread. Waiting writers keep new readers out,
// so writers are not starved. Waits have no time-out. A reader that finds no
// writer holding or waiting takes and gives back its share without the mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace nodestore {

class CNodeTree;

class CResourceLock {
 public:
  CResourceLock() = default;
  CResourceLock(const CResourceLock&) = delete;
  CResourceLock& operator=(const CResourceLock&) = delete;

  void AcquireShared();
  bool AcquireExclusive();
  // Gives up one shared or exclusive hold of the calling thread.
  void Release();

 private:
  int& ThreadShared();

  // The count of shared holds, with kBlocked set while a writer holds the lock
  // or waits for it; kBlocked changes only under the mutex.
  static constexpr std::uint32_t kBlocked = 0x80000000u;
  std::atomic<std::uint32_t> m_state{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Read without the mutex only by a thread asking whether it is the owner.
  std::atomic<std::thread::id> m_owner{};
  int m_ownerDepth = 0;
  int m_writersWaiting = 0;
};

// Takes the store's lock for one call: mode 0 shared, 1 exclusive.
class CStoreLock {
 public:
  explicit CStoreLock(int mode);
  ~CStoreLock();
  CStoreLock(const CStoreLock&) = delete;
  CStoreLock& operator=(const CStoreLock&) = delete;
  // False only when an exclusive request was refused (see CResourceLock).
  bool Held() const { return m_held; }

 private:
  bool m_held = false;
};

// Holds one tree's critical section (re-entrant); the mode records intent only.
class CTreeLock {
 public:
  CTreeLock(CNodeTree* tree, int mode);
  ~CTreeLock();
  CTreeLock(const CTreeLock&) = delete;
  CTreeLock& operator=(const CTreeLock&) = delete;

 private:
  CNodeTree* m_tree;
};

}  // namespace nodestore
