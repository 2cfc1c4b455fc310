// The wait functions over futexes. One object: FUTEX_WAIT on its word. Several:
// futex_waitv, which sleeps on all words at once; where the kernel lacks it (before
// 5.16, or a filter forbids it), the waiter sleeps on the first word in slices of
// a few milliseconds and tries all objects after each. Futex calls are the shared
// (not private) kind throughout, so the same word works in process memory and in
// a mapping several processes share.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object.h"

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif

namespace platform::kernel {
namespace {

constexpr DWORD kFallbackSliceMs = 5;

std::atomic<bool> g_noWaitv{false};

timespec Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

timespec AddMs(timespec t, DWORD ms) {
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sleeps until one of the words differs from its snapshot, a wake arrives, or the
// absolute monotonic deadline passes (null: no deadline). Spurious returns are
// fine: the caller tries again.
void SleepOnWords(const std::vector<std::atomic<std::uint32_t>*>& words, const std::vector<std::uint32_t>& seen,
                  const timespec* deadline) {
  if (words.size() > 1 && !g_noWaitv.load(std::memory_order_relaxed)) {
    futex_waitv waiters[MAXIMUM_WAIT_OBJECTS] = {};
    for (size_t i = 0; i < words.size(); ++i) {
      waiters[i].val = seen[i];
      waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(words[i]);
      waiters[i].flags = FUTEX_32;
    }
    const long r = ::syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(words.size()), 0u, deadline,
                             CLOCK_MONOTONIC);
    if (r >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL)) return;
    g_noWaitv.store(true, std::memory_order_relaxed);
  }
  timespec until{};
  const timespec* limit = deadline;
  if (words.size() > 1) {
    until = AddMs(Now(), kFallbackSliceMs);
    if (!deadline || Before(until, *deadline)) limit = &until;
  }
  ::syscall(SYS_futex, words[0], FUTEX_WAIT_BITSET, seen[0], limit, nullptr, FUTEX_BITSET_MATCH_ANY);
}

DWORD Wait(const std::vector<std::shared_ptr<CWaitableObject>>& objects, bool all, DWORD milliseconds) {
  if (EAcquire alone{}; objects.size() == 1 && objects[0]->WaitAlone(milliseconds, alone)) {
    if (alone == EAcquire::kAcquired) return WAIT_OBJECT_0;
    return alone == EAcquire::kAbandoned ? WAIT_ABANDONED_0 : WAIT_TIMEOUT;
  }
  const bool forever = milliseconds == INFINITE;
  const timespec deadline = AddMs(Now(), forever ? 0 : milliseconds);
  DWORD recheck = 0;
  for (const auto& o : objects) {
    const DWORD r = o->RecheckIntervalMs();
    if (r != 0) recheck = recheck == 0 ? r : std::min(recheck, r);
  }
  std::vector<std::atomic<std::uint32_t>*> words;
  for (const auto& o : objects) words.push_back(&o->WaitWord());
  std::vector<std::uint32_t> seen(words.size());
  std::vector<EAcquire> taken(objects.size());

  for (;;) {
    for (size_t i = 0; i < words.size(); ++i) seen[i] = words[i]->load(std::memory_order_acquire);
    if (!all) {
      for (size_t i = 0; i < objects.size(); ++i) {
        const EAcquire r = objects[i]->TryAcquire();
        if (r == EAcquire::kAcquired) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        if (r == EAcquire::kAbandoned) return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
      }
    } else {
      // Take every object or none: what was taken before one that is not
      // signalled is given back, and the wait goes on.
      size_t got = 0;
      for (; got < objects.size(); ++got) {
        taken[got] = objects[got]->TryAcquire();
        if (taken[got] == EAcquire::kNotSignalled) break;
      }
      if (got == objects.size()) {
        for (size_t i = 0; i < objects.size(); ++i) {
          if (taken[i] == EAcquire::kAbandoned) return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        }
        return WAIT_OBJECT_0;
      }
      while (got > 0) objects[--got]->UndoAcquire();
    }

    const timespec now = Now();
    if (!forever && !Before(now, deadline)) return WAIT_TIMEOUT;
    timespec limit = deadline;
    bool limited = !forever;
    if (recheck != 0) {
      const timespec slice = AddMs(now, recheck);
      if (!limited || Before(slice, limit)) limit = slice;
      limited = true;
    }
    SleepOnWords(words, seen, limited ? &limit : nullptr);
  }
}

}  // namespace

DWORD WaitForObjects(const std::vector<std::shared_ptr<CWaitableObject>>& objects, bool all, DWORD milliseconds) {
  return Wait(objects, all, milliseconds);
}

void WakeWaiters(std::atomic<std::uint32_t>& word) noexcept {
  word.fetch_add(1, std::memory_order_acq_rel);
  ::syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace platform::kernel

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  using namespace platform::kernel;
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<CWaitableObject>> objects;
  for (DWORD i = 0; i < count; ++i) {
    ACCESS_MASK access = 0;
    std::shared_ptr<CWaitableObject> object = ReferenceObjectAs<CWaitableObject>(handles[i], &access);
    if (!object) return WAIT_FAILED;
    if ((access & SYNCHRONIZE) == 0) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  return Wait(objects, waitAll != FALSE && count > 1, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
