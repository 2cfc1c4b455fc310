// Mutexes. Ownership, recursion and abandonment are a robust, recursive pthread
// mutex (process-shared when named): when the owning thread ends, in whatever way,
// the kernel marks the mutex so that the next taker learns it was abandoned. The
// wait word is changed on every full release, for waits on several objects; such a
// wait also tries again every few milliseconds, since nobody wakes it when an owner
// dies. A wait on the mutex alone blocks in the mutex itself and wakes at once.
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/never-destroyed.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/named.h"
#include "platform/kernel/object.h"

namespace platform::kernel {
namespace {

constexpr DWORD kRecheckMs = 10;

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

struct SMutexState {
  std::atomic<std::uint32_t> word;
  pthread_mutex_t mutex;
  // Written by the owner only: the owning thread (0: none) and its depth.
  std::atomic<pid_t> ownerTid;
  std::atomic<pid_t> ownerPid;
  std::uint32_t depth;
};
static_assert(sizeof(SMutexState) <= detail::kStateSize);

void InitialiseState(void* memory, bool shared) {
  auto* s = new (memory) SMutexState{};
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  pthread_mutex_init(&s->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

// Whether a live thread of this process owns the mutex.
bool OwnedHere(const SMutexState* state) {
  const pid_t owner = state->ownerTid.load();
  return state->ownerPid.load() == ::getpid() && owner != 0 && ::syscall(SYS_tgkill, ::getpid(), owner, 0) == 0;
}

// Mutexes whose last handle was closed while a thread of this process owned them.
// Their memory stays mapped until nobody here owns them any more: the owning
// thread's list of robust mutexes (walked by the C library on every lock and
// unlock, and by the kernel at thread exit) links through it.
class CParked {
 public:
  void Add(const SMutexState* state, std::shared_ptr<void> keeper) {
    std::lock_guard lock(m_mutex);
    m_parked.emplace_back(state, std::move(keeper));
  }
  void Sweep() {
    std::vector<std::shared_ptr<void>> released;  // let go after the lock
    std::lock_guard lock(m_mutex);
    std::erase_if(m_parked, [&](auto& entry) {
      if (OwnedHere(entry.first)) return false;
      released.push_back(std::move(entry.second));
      return true;
    });
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<const SMutexState*, std::shared_ptr<void>>> m_parked;
};

CParked& Parked() {
  static platform::TNeverDestroyed<CParked> parked;
  return *parked;
}

class CMutexObject final : public CWaitableObject {
 public:
  CMutexObject(SMutexState* state, std::shared_ptr<void> keeper) : m_state(state), m_keeper(std::move(keeper)) {}

  ~CMutexObject() override {
    if (OwnedHere(m_state)) Parked().Add(m_state, m_keeper);
    Parked().Sweep();
  }

  std::atomic<std::uint32_t>& WaitWord() noexcept override { return m_state->word; }

  EAcquire TryAcquire() noexcept override { return Taken(pthread_mutex_trylock(&m_state->mutex)); }

  void UndoAcquire() noexcept override { Release(); }

  DWORD RecheckIntervalMs() const noexcept override { return kRecheckMs; }

  bool WaitAlone(DWORD milliseconds, EAcquire& result) noexcept override {
    int r;
    if (milliseconds == INFINITE) {
      r = pthread_mutex_lock(&m_state->mutex);
    } else {
      timespec deadline{};
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_sec += milliseconds / 1000;
      deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
      if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
      }
      r = pthread_mutex_clocklock(&m_state->mutex, CLOCK_MONOTONIC, &deadline);
    }
    result = Taken(r);
    return true;
  }

  bool Release() noexcept {
    const pid_t self = ThreadId();
    if (m_state->ownerTid.load() != self) return false;
    const bool last = --m_state->depth == 0;
    if (last) m_state->ownerTid.store(0);
    if (pthread_mutex_unlock(&m_state->mutex) != 0) {
      ++m_state->depth;
      m_state->ownerTid.store(self);
      return false;
    }
    if (last) {
      WakeWaiters(m_state->word);
      Parked().Sweep();
    }
    return true;
  }

 private:
  EAcquire Taken(int result) noexcept {
    EAcquire taken = EAcquire::kAcquired;
    if (result == EOWNERDEAD) {
      // The owner ended while holding it: the mutex stays usable, and this wait
      // reports the abandonment once.
      pthread_mutex_consistent(&m_state->mutex);
      m_state->depth = 0;
      taken = EAcquire::kAbandoned;
    } else if (result != 0) {
      return EAcquire::kNotSignalled;
    }
    if (m_state->depth++ == 0) {
      m_state->ownerPid.store(::getpid());
      m_state->ownerTid.store(ThreadId());
    }
    return taken;
  }

  SMutexState* m_state;
  std::shared_ptr<void> m_keeper;
};

struct SPrivateMutex {
  alignas(SMutexState) unsigned char memory[sizeof(SMutexState)];
};

HANDLE CreateMutexImpl(bool initialOwner, const wchar_t* name) {
  std::shared_ptr<CMutexObject> mutex;
  bool existed = false;
  if (!name || !*name) {
    auto owned = std::make_shared<SPrivateMutex>();
    InitialiseState(owned->memory, false);
    auto* state = reinterpret_cast<SMutexState*>(owned->memory);
    mutex = std::make_shared<CMutexObject>(state, std::move(owned));
  } else {
    detail::SOpened opened =
        detail::OpenNamed(name, detail::EKind::kMutex, true, 0, [](void* state) { InitialiseState(state, true); });
    if (!opened.file) {
      ::SetLastError(opened.error);
      return nullptr;
    }
    existed = opened.existed;
    mutex = std::make_shared<CMutexObject>(static_cast<SMutexState*>(opened.file->State()), opened.file);
  }
  // Only a new mutex is given to its creator; an existing one is left as it is.
  if (initialOwner && !existed) mutex->TryAcquire();
  HANDLE handle = InsertObject(mutex, MUTEX_ALL_ACCESS);
  if (!handle) {
    if (initialOwner && !existed) mutex->Release();
    return nullptr;
  }
  ::SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenMutexImpl(DWORD desiredAccess, const wchar_t* name) {
  if (!name) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  detail::SOpened opened = detail::OpenNamed(name, detail::EKind::kMutex, false, 0, nullptr);
  if (!opened.file) {
    ::SetLastError(opened.error);
    return nullptr;
  }
  auto mutex = std::make_shared<CMutexObject>(static_cast<SMutexState*>(opened.file->State()), opened.file);
  HANDLE handle = InsertObject(std::move(mutex), desiredAccess);
  if (handle) ::SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return CreateMutexImpl(initialOwner != FALSE, name);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  std::wstring wide;
  if (!detail::WideName(name, wide)) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return CreateMutexImpl(initialOwner != FALSE, name ? wide.c_str() : nullptr);
}

HANDLE OpenMutexW(DWORD desiredAccess, BOOL, LPCWSTR name) { return OpenMutexImpl(desiredAccess, name); }

HANDLE OpenMutexA(DWORD desiredAccess, BOOL, LPCSTR name) {
  std::wstring wide;
  if (!detail::WideName(name, wide)) {
    ::SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return OpenMutexImpl(desiredAccess, name ? wide.c_str() : nullptr);
}

BOOL ReleaseMutex(HANDLE mutex) {
  std::shared_ptr<CMutexObject> m = ReferenceObjectAs<CMutexObject>(mutex);
  if (!m) return FALSE;
  if (!m->Release()) {
    ::SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
