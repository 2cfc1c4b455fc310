// Registered waits over one wait thread per process. The thread sleeps on its
// control event and on every active registration's object at once (the wait
// functions' futex wait); a registration or its end sets the control event, so
// the thread takes the new set of objects. A callback runs on the wait thread;
// while it runs, the other registrations wait for it.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/never-destroyed.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object.h"

namespace platform::kernel {
namespace {

struct SRegistration {
  std::shared_ptr<CWaitableObject> object;
  WAITORTIMERCALLBACK callback = nullptr;
  PVOID context = nullptr;
  bool once = false;
  bool fired = false;  // a one-time registration whose call has been made
};

class CWaitPool {
 public:
  static CWaitPool& Get() {
    // Never destroyed: the wait thread may still sleep when the process ends.
    static platform::TNeverDestroyed<CWaitPool> pool;
    return *pool;
  }

  BOOL Register(PHANDLE newWait, std::shared_ptr<CWaitableObject> object, WAITORTIMERCALLBACK callback,
                PVOID context, bool once) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t active = 0;
    for (const auto& [id, registration] : m_registrations) active += registration.fired ? 0 : 1;
    if (active + 1 >= MAXIMUM_WAIT_OBJECTS) {
      ::SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return FALSE;
    }
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    const std::uintptr_t id = m_next++;
    m_registrations[id] = SRegistration{std::move(object), callback, context, once, false};
    *newWait = reinterpret_cast<HANDLE>(id);
    lock.unlock();
    m_control->Set();
    return TRUE;
  }

  BOOL Unregister(HANDLE wait, bool waitForCallback) {
    const auto id = reinterpret_cast<std::uintptr_t>(wait);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_registrations.erase(id) == 0) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    m_control->Set();
    if (m_running == id && std::this_thread::get_id() != m_thread.get_id()) {
      if (!waitForCallback) {
        ::SetLastError(ERROR_IO_PENDING);
        return FALSE;
      }
      m_done.wait(lock, [&] { return m_running != id; });
    }
    return TRUE;
  }

 private:
  friend class platform::TNeverDestroyed<CWaitPool>;
  CWaitPool() : m_control(CEventObject::Create(false, false)) {}

  void Run() {
    for (;;) {
      std::vector<std::shared_ptr<CWaitableObject>> objects{m_control};
      std::vector<std::uintptr_t> ids;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, registration] : m_registrations) {
          if (registration.fired) continue;
          objects.push_back(registration.object);
          ids.push_back(id);
        }
      }
      const DWORD result = WaitForObjects(objects, false, INFINITE);
      DWORD index = result;
      if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + MAXIMUM_WAIT_OBJECTS) {
        index = result - WAIT_ABANDONED_0;
      }
      if (index == 0 || index >= objects.size()) continue;
      SRegistration call;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_registrations.find(ids[index - 1]);
        if (found == m_registrations.end()) {
          // Ended while the wait was satisfied: the object keeps its signal.
          objects[index]->UndoAcquire();
          continue;
        }
        if (found->second.once) found->second.fired = true;
        call = found->second;
        m_running = found->first;
      }
      call.callback(call.context, FALSE);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = 0;
      }
      m_done.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_done;
  std::map<std::uintptr_t, SRegistration> m_registrations;
  std::uintptr_t m_next = 1;
  std::uintptr_t m_running = 0;
  std::shared_ptr<CEventObject> m_control;
  std::thread m_thread;
};

}  // namespace
}  // namespace platform::kernel

BOOL RegisterWaitForSingleObject(PHANDLE newWaitObject, HANDLE object, WAITORTIMERCALLBACK callback, PVOID context,
                                 ULONG milliseconds, ULONG flags) {
  using namespace platform::kernel;
  if (!newWaitObject || !callback || milliseconds != INFINITE || (flags & ~WT_EXECUTEONLYONCE) != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ACCESS_MASK access = 0;
  std::shared_ptr<CWaitableObject> waitable = ReferenceObjectAs<CWaitableObject>(object, &access);
  if (!waitable) return FALSE;
  if ((access & SYNCHRONIZE) == 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return CWaitPool::Get().Register(newWaitObject, std::move(waitable), callback, context,
                                   (flags & WT_EXECUTEONLYONCE) != 0);
}

BOOL UnregisterWaitEx(HANDLE waitHandle, HANDLE completionEvent) {
  if (completionEvent != nullptr && completionEvent != INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return platform::kernel::CWaitPool::Get().Unregister(waitHandle, completionEvent == INVALID_HANDLE_VALUE);
}
