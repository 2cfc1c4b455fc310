/*
 * Exercises registered waits from the caller's side, with a shared callback that counts its calls
 * and reports them through events. A test signals the watched event and waits for the callback's
 * report; once the watch is over, it signals again and takes that signal itself, which shows that
 * nothing else consumed it. The callback gets a bare pointer to the SCalls object, so a
 * registration has to be ended, and a running callback seen to finish, before that object goes out
 * of scope.
 */
#include <atomic>
#include <thread>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/kernel_fixture.h"

namespace {

using RegisteredWaitTest = KernelTest;

// What a callback saw; `called` is set after each call, `gate` (when set) is
// waited for inside the call.
struct SCalls {
  std::atomic<int> count{0};
  // Also set when the callback is told of a timeout, so false means the right thread and a real
  // signal.
  std::atomic<bool> onCallerThread{false};
  std::thread::id caller = std::this_thread::get_id();
  HANDLE called = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE entered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE gate = nullptr;
  ~SCalls() {
    CloseHandle(called);
    CloseHandle(entered);
    if (gate) CloseHandle(gate);
  }
};

void Callback(PVOID context, BOOLEAN timedOut) {
  auto* calls = static_cast<SCalls*>(context);
  if (std::this_thread::get_id() == calls->caller || timedOut) calls->onCallerThread = true;
  SetEvent(calls->entered);
  if (calls->gate) WaitForSingleObject(calls->gate, INFINITE);
  // Raised before `called` is set, so a test that has waited for `called` reads the new count.
  ++calls->count;
  SetEvent(calls->called);
}

TEST_F(RegisteredWaitTest, OneTimeAndRepeatedWaitsCallOnTheWaitThread) {
  for (const ULONG flags : {WT_EXECUTEONLYONCE, WT_EXECUTEDEFAULT}) {
    SCalls calls;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE wait = nullptr;
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, Callback, &calls, INFINITE, flags));
    SetEvent(event);
    ASSERT_EQ(WaitForSingleObject(calls.called, INFINITE), WAIT_OBJECT_0);
    // The call took the auto-reset event's signal.
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(event);
    if (flags == WT_EXECUTEONLYONCE) {
      // No second call: the signal stays with the event.
      EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
      EXPECT_EQ(calls.count, 1);
    } else {
      ASSERT_EQ(WaitForSingleObject(calls.called, INFINITE), WAIT_OBJECT_0);
      EXPECT_EQ(calls.count, 2);
    }
    EXPECT_FALSE(calls.onCallerThread);
    // A fired one-time registration stays in the pool until it is ended, so this succeeds for both
    // flags.
    EXPECT_TRUE(UnregisterWaitEx(wait, INVALID_HANDLE_VALUE));
    CloseHandle(event);
  }
}

TEST_F(RegisteredWaitTest, UnregisteringWaitsForARunningCallbackAndEndsTheWatch) {
  for (const HANDLE completion : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    SCalls calls;
    calls.gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE wait = nullptr;
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, event, Callback, &calls, INFINITE, WT_EXECUTEDEFAULT));
    SetEvent(event);
    // Without this wait the unregister could come before the callback has started, and there would
    // be no running call to wait for or to report as pending.
    ASSERT_EQ(WaitForSingleObject(calls.entered, INFINITE), WAIT_OBJECT_0);
    if (completion == INVALID_HANDLE_VALUE) {
      // The callback is held at its gate; the end returns after it has returned.
      std::thread opener([&] { SetEvent(calls.gate); });
      EXPECT_TRUE(UnregisterWaitEx(wait, completion));
      EXPECT_EQ(calls.count, 1);
      opener.join();
    } else {
      // FALSE here still ends the registration: the pool erases it first, then reports that its
      // callback is running.
      EXPECT_FALSE(UnregisterWaitEx(wait, completion));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
      SetEvent(calls.gate);
      ASSERT_EQ(WaitForSingleObject(calls.called, INFINITE), WAIT_OBJECT_0);
    }
    // Ended: a signal now stays with the event.
    SetEvent(event);
    // If the wait thread still takes this signal with its older set of objects, it finds the
    // registration gone and gives the signal back, so the wait has no time limit.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(calls.count, 1);
    CloseHandle(event);
  }
}

TEST_F(RegisteredWaitTest, BadArgumentsAreRefused) {
  SCalls calls;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE wait = nullptr;
  // Each row breaks one rule: a finite timeout, a flag other than WT_EXECUTEONLYONCE, and a handle
  // that names no object.
  const struct {
    HANDLE object;
    ULONG ms, flags;
    DWORD error;
  } cases[] = {{event, 1000, WT_EXECUTEONLYONCE, ERROR_INVALID_PARAMETER},
               {event, INFINITE, 0x4, ERROR_INVALID_PARAMETER},
               {reinterpret_cast<HANDLE>(0x7777), INFINITE, 0, ERROR_INVALID_HANDLE}};
  for (const auto& c : cases) {
    EXPECT_FALSE(RegisterWaitForSingleObject(&wait, c.object, Callback, &calls, c.ms, c.flags));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(UnregisterWaitEx(reinterpret_cast<HANDLE>(0x7777), INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

}  // namespace
