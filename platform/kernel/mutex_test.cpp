/*
 * Checks who owns a mutex, how ownership is given back, and what the next taker learns when an
 * owner ends without releasing. Ownership belongs to a thread, so the tests move calls onto other
 * threads, or into child processes, to play the second party. Both ways of waiting are covered: on
 * the mutex alone, and together with an event that is never set, so that only the mutex can end
 * the wait. Waits that should succeed after a handover are limited to 60 seconds, which turns a
 * lost wake-up into a failure instead of a hang.
 */
#include <array>
#include <future>
#include <thread>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/kernel_fixture.h"

namespace {

using MutexTest = KernelTest;

// Runs `f` on a thread of its own and returns its result.
template <typename F>
auto OnOtherThread(F f) {
  // get() blocks until the thread's function has returned, so the calls of both threads run
  // strictly one after the other.
  return std::async(std::launch::async, f).get();
}

TEST_F(MutexTest, OwnedRecursivelyByOneThread) {
  // The null name gives a mutex private to the process, the other one a process-shared mutex in a
  // mapped file; both must behave alike.
  for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"Global\\recursive"}) {
    SCOPED_TRACE(name ? "named" : "unnamed");
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
    ASSERT_NE(mutex, nullptr);
    // Creation took the mutex once and this wait takes it again, so the depth is 2 and two
    // releases are needed before another thread can have it.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
    EXPECT_EQ(OnOtherThread([&] {
                const BOOL released = ReleaseMutex(mutex);
                // Read on the thread that made the failing call, because the last error is kept
                // per thread.
                return std::pair(released, GetLastError());
              }),
              std::pair(FALSE, ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT) << "still held once";
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(OnOtherThread([&] {
                const DWORD r = WaitForSingleObject(mutex, 0);
                // Given back before the thread ends; otherwise the mutex would be left abandoned.
                ReleaseMutex(mutex);
                return r;
              }),
              WAIT_OBJECT_0);
    CloseHandle(mutex);
  }
}

TEST_F(MutexTest, ExistingMutexIsNotGivenToCreator) {
  HANDLE first = CreateMutexA(nullptr, FALSE, "Global\\{122F6C4A-0000-0000-0000-000000000000}");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  const auto [second, error, released] = OnOtherThread([] {
    HANDLE h = CreateMutexA(nullptr, TRUE, "Global\\{122F6C4A-0000-0000-0000-000000000000}");
    // Saved before ReleaseMutex, whose own failure sets ERROR_NOT_OWNER.
    const DWORD e = GetLastError();
    return std::tuple(h, e, ReleaseMutex(h));
  });
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(released);
  // WAIT_OBJECT_0, and not WAIT_ABANDONED, also shows that the finished thread owned nothing.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  ReleaseMutex(first);
  CloseHandle(second);
  CloseHandle(first);
}

TEST_F(MutexTest, ReleaseWakesWaiterOnSeveralObjects) {
  HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"wake");
  auto waiter = std::async(std::launch::async, [&] {
    HANDLE both[2] = {idle, mutex};
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, 60000);
    ReleaseMutex(mutex);
    return r;
  });
  // The waiter may not have started yet. Either order gives index 1, since idle is never set.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0 + 1);
  CloseHandle(mutex);
  CloseHandle(idle);
}

TEST_F(MutexTest, ThreadThatEndsOwningAbandonsIt) {
  HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "one object" : "several objects");
    // The first round uses a named mutex and blocks in the mutex itself; the second uses an
    // unnamed one and the wait for several objects, which tries again at short intervals.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, alone ? L"thread-alone" : nullptr);
    // Joined before the wait below, so the owner has already ended without releasing.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    HANDLE both[2] = {idle, mutex};
    EXPECT_EQ(alone ? WaitForSingleObject(mutex, 60000) : WaitForMultipleObjects(2, both, FALSE, 60000),
              alone ? WAIT_ABANDONED : WAIT_ABANDONED_0 + 1);
    // Taking over an abandoned mutex resets its depth to 0 and then counts this wait, so a single
    // release frees it.
    EXPECT_TRUE(ReleaseMutex(mutex)) << "the abandoned mutex now belongs to the waiter";
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  CloseHandle(idle);
}

TEST_F(MutexTest, ProcessThatEndsOwningAbandonsIt) {
  // This handle keeps the named object alive after the child exits; without it the object would go
  // with its last holder.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\exits-owning");
  ASSERT_EQ(Run({"take-mutex-and-exit", "Global\\exits-owning"}), 0);
  EXPECT_EQ(WaitForSingleObject(mutex, 60000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

// The waiter is asleep (or about to be) on the mutex and an idle event when the
// owner is killed: it must notice and take the mutex as abandoned.
TEST_F(MutexTest, KilledOwnerWakesWaiterAsAbandoned) {
  HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "ready");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\held");
  const pid_t child = Start({"hold-mutex", "Local\\held", "ready"});
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  // Confirms that the child really owns the mutex before it is killed.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  auto waiter = std::async(std::launch::async, [&] {
    HANDLE both[2] = {idle, mutex};
    const DWORD r = WaitForMultipleObjects(2, both, FALSE, 60000);
    ReleaseMutex(mutex);
    return r;
  });
  Kill(child);
  // A killed owner wakes nobody; the waiter finds out when it next tries the mutex, and index 1
  // gives 0x80 + 1 = 0x81.
  EXPECT_EQ(waiter.get(), WAIT_ABANDONED_0 + 1);
  for (HANDLE h : {mutex, ready, idle}) CloseHandle(h);
}

// Closing the last handle of a mutex its thread still owns must not pull its memory
// away: the thread's list of owned robust mutexes still links through it.
TEST_F(MutexTest, ClosingAnOwnedMutexKeepsItsMemory) {
  std::thread([] {
    HANDLE named = CreateMutexA(nullptr, TRUE, "closed-while-owned");
    HANDLE unnamed = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_TRUE(named && unnamed);
    EXPECT_TRUE(CloseHandle(named));
    // Unlocking a second robust mutex updates the thread's list, which still links through the
    // closed one. The release also sweeps the parked mutexes and must keep this one, as its owner
    // is alive.
    EXPECT_TRUE(ReleaseMutex(unnamed));
    EXPECT_TRUE(CloseHandle(unnamed));
  }).join();
  // The parked entry still holds the named file, so the name can be opened although its only
  // handle was closed.
  HANDLE again = OpenMutexA(SYNCHRONIZE, FALSE, "closed-while-owned");
  ASSERT_NE(again, nullptr) << "the owned mutex lives on with its owner's process";
  EXPECT_EQ(WaitForSingleObject(again, 60000), WAIT_ABANDONED);
  // This full release clears the owner, and the sweep that follows lets the parked memory go.
  ReleaseMutex(again);
  CloseHandle(again);
}

TEST_F(MutexTest, NameOfAnotherKindIsRefused) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Global\\event-name");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "mutex-name");
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, "section-name");
  ASSERT_TRUE(event && mutex && section);
  struct Case {
    HANDLE (*call)(const char*);
    const char* name;
  };
  // Each row asks for a name under a kind it does not have. "Local\mutex-name" reaches the mutex
  // created as "mutex-name", because the prefix is removed before the lookup; a "Global\" name has
  // to keep its prefix.
  const auto cases = std::to_array<Case>({
      {[](const char* n) { return CreateMutexA(nullptr, FALSE, n); }, "Global\\event-name"},
      {[](const char* n) { return OpenMutexA(SYNCHRONIZE, FALSE, n); }, "section-name"},
      {[](const char* n) { return CreateEventA(nullptr, FALSE, FALSE, n); }, "Local\\mutex-name"},
      {[](const char* n) { return OpenEventA(SYNCHRONIZE, FALSE, n); }, "section-name"},
      {[](const char* n) { return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, n); },
       "Global\\event-name"},
      {[](const char* n) { return OpenFileMappingA(FILE_MAP_READ, FALSE, n); }, "mutex-name"},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    // Cleared so that the error left by the previous row cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(cases[i].call(cases[i].name), nullptr) << "row " << i;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "row " << i;
  }
  // An event handle fails the type check before ownership is looked at, hence ERROR_INVALID_HANDLE
  // and not ERROR_NOT_OWNER.
  EXPECT_FALSE(ReleaseMutex(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HANDLE h : {event, mutex, section}) CloseHandle(h);
}

}  // namespace
