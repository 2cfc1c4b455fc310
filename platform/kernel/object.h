// Kernel objects of the platform layer and the one handle table of the process.
//
// Every family that hands out handles derives its object from CKernelObject and
// puts it in the table with InsertObject: those closed by CloseHandle (events,
// mutexes and sections here; registry change notifications, service and process
// handles elsewhere) and those closed by a call of their own (registry keys,
// service manager and service handles, event sources). A handle is a small number from the table (index and generation,
// never an address), so a stale or forged handle is found invalid instead of
// being dereferenced, and handle values fit a 32-bit field.
//
// Objects are owned by shared pointers: the table holds one per handle, and a
// family that must keep an object past its handle (a watcher thread that will set
// an event the caller may close meanwhile) takes its own with ReferenceObject.
// All functions here may be called from any thread; none throws except for
// std::bad_alloc.
//
// Waiting: a waitable object exposes a 32-bit wait word. Whoever may have made the
// object signalled calls WakeWaiters on that word, which changes it and wakes every
// thread sleeping on it (futex), in this process or, when the word lies in a shared
// mapping, in any process. The wait functions snapshot the words, try each object,
// then sleep until a word changes, so a wake between the try and the sleep is never
// lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/types.h"

namespace platform::kernel {

class CKernelObject {
 public:
  CKernelObject() = default;
  CKernelObject(const CKernelObject&) = delete;
  CKernelObject& operator=(const CKernelObject&) = delete;
  virtual ~CKernelObject() = default;

  // Called once for every handle of this object that CloseHandle removes, after it
  // has left the table (the object itself lives on while referenced elsewhere).
  virtual void OnHandleClosed() noexcept {}
  // False for a family whose handles only its own call closes (a registry key):
  // CloseHandle refuses them as handles of the wrong kind.
  virtual bool ClosedByCloseHandle() const noexcept { return true; }
};

enum class EAcquire { kNotSignalled, kAcquired, kAbandoned };

class CWaitableObject : public CKernelObject {
 public:
  // The word that changes whenever the object may have become signalled.
  virtual std::atomic<std::uint32_t>& WaitWord() noexcept = 0;
  // Tries to satisfy a wait of the calling thread without blocking, taking what a
  // satisfied wait takes (an auto-reset event's signal, a mutex's ownership).
  virtual EAcquire TryAcquire() noexcept = 0;
  // Gives back what a successful TryAcquire took; used by a wait for all objects
  // that could not take every one of them.
  virtual void UndoAcquire() noexcept = 0;
  // 0 when every change to the signalled state comes with WakeWaiters. Otherwise
  // the longest a waiter may sleep before trying again (a mutex whose owner dies
  // is not woken by anyone).
  virtual DWORD RecheckIntervalMs() const noexcept { return 0; }
  // A wait on this object alone, when the object has a better way to block than
  // its wait word (a mutex learns of its owner's death at once). Returns false
  // when it has none; otherwise sets `result` (kNotSignalled at the timeout).
  virtual bool WaitAlone(DWORD milliseconds, EAcquire& result) noexcept { return false; }
};

// Changes the word and wakes every thread that sleeps on it, in any process.
void WakeWaiters(std::atomic<std::uint32_t>& word) noexcept;

// The wait of WaitForMultipleObjects over referenced objects (its results).
DWORD WaitForObjects(const std::vector<std::shared_ptr<CWaitableObject>>& objects, bool all, DWORD milliseconds);

// An event: the object families reuse when they need something another thread
// sets and a WaitFor* call waits on. Set and Reset may be called from any thread.
class CEventObject : public CWaitableObject {
 public:
  // The event's state, in process memory or in a mapping shared between processes.
  struct SState {
    std::atomic<std::uint32_t> word;
    std::atomic<std::uint32_t> signalled;
    std::uint32_t manualReset;
  };

  // An unnamed event in this process.
  static std::shared_ptr<CEventObject> Create(bool manualReset, bool initialState);
  // An event over state owned by `keeper` (a named object's mapping).
  CEventObject(SState* state, std::shared_ptr<void> keeper);

  void Set() noexcept;
  void Reset() noexcept;
  bool IsSignalled() const noexcept;

  std::atomic<std::uint32_t>& WaitWord() noexcept override;
  EAcquire TryAcquire() noexcept override;
  void UndoAcquire() noexcept override;

 private:
  SState* m_state;
  std::shared_ptr<void> m_keeper;
};

// Puts an object in the table and returns its new handle, granting `access` (the
// rights the object's family checks). Null with ERROR_NOT_ENOUGH_MEMORY when the
// table is full.
HANDLE InsertObject(std::shared_ptr<CKernelObject> object, ACCESS_MASK access);

// The object behind a handle, with the rights the handle grants when asked for.
// Null with ERROR_INVALID_HANDLE for a handle that is not in the table. The
// current-process pseudo handle yields an object that is never signalled.
std::shared_ptr<CKernelObject> ReferenceObject(HANDLE handle, ACCESS_MASK* access = nullptr);

// Sets ERROR_INVALID_HANDLE as the calling thread's last error (kept out of line so
// this header does not pull in the error table).
void SetInvalidHandleError() noexcept;

// The object behind a handle when it is of type T; otherwise null with
// ERROR_INVALID_HANDLE, as Windows answers a handle of the wrong kind.
template <typename T>
std::shared_ptr<T> ReferenceObjectAs(HANDLE handle, ACCESS_MASK* access = nullptr) {
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(ReferenceObject(handle, access));
  if (!typed) SetInvalidHandleError();
  return typed;
}

// Families whose handles are closed by a call of their own (registry keys) keep
// their objects in the same table and reach them by kind; these leave the last
// error alone, since those families answer with status codes.
using ObjectKind = bool (*)(const CKernelObject& object);
std::shared_ptr<CKernelObject> FindObjectOfKind(HANDLE handle, ObjectKind isKind);
// Takes the handle out of the table when its object is of the kind.
std::shared_ptr<CKernelObject> RemoveObjectOfKind(HANDLE handle, ObjectKind isKind);

template <typename T>
bool IsObjectOf(const CKernelObject& object) {
  return dynamic_cast<const T*>(&object) != nullptr;
}

}  // namespace platform::kernel
