/*
 * Exercises handles from the caller's side: closed and forged values are refused, real ones stay
 * small, and an object type defined here works through the same calls as the built-in ones. Each
 * test makes its own handles, so the tests do not depend on each other. The waitable class goes in
 * through InsertObject, is found again by its type, and is signalled from a second thread while
 * the test waits on its handle.
 */
#include <array>
#include <thread>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object.h"
#include "platform/kernel/testing/kernel_fixture.h"

namespace {

using HandleTest = KernelTest;
using namespace platform::kernel;

TEST_F(HandleTest, BadHandlesAreRejected) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  const HANDLE closed = event;
  ASSERT_TRUE(CloseHandle(event));
  HANDLE live = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // may reuse the closed one's slot
  int onStack = 0;
  // live + 1 breaks the multiple-of-4 rule that the next test checks. Flipping bit 22 leaves the
  // low bits alone, so that value still looks well formed.
  const auto bad = std::to_array<HANDLE>({
      nullptr,
      closed,
      reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(live) + 1),
      reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(live) ^ (1u << 22)),
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7FFFFFFC)),
      reinterpret_cast<HANDLE>(&onStack),
  });
  for (size_t i = 0; i < bad.size(); ++i) {
    // A row equal to live would make the loop close the good handle, so the test stops there.
    ASSERT_NE(bad[i], live) << "row " << i;
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad[i])) << "row " << i;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "row " << i;
    EXPECT_FALSE(SetEvent(bad[i])) << "row " << i;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "row " << i;
    EXPECT_EQ(WaitForSingleObject(bad[i], 0), WAIT_FAILED) << "row " << i;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "row " << i;
  }
  EXPECT_EQ(WaitForSingleObject(live, 0), WAIT_OBJECT_0) << "the live handle was not disturbed";
  EXPECT_TRUE(CloseHandle(live));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
  // The pseudo handle still works after being closed; the wait times out because the process is
  // running.
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
}

TEST_F(HandleTest, HandlesFitThirtyTwoBits) {
  std::vector<HANDLE> handles;
  // All 1000 stay open until the second loop, so no value can be a reused one.
  for (int i = 0; i < 1000; ++i) handles.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  for (HANDLE h : handles) {
    ASSERT_NE(h, nullptr);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(h), 0x80000000u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % 4, 0u);
    EXPECT_TRUE(CloseHandle(h));
  }
}

// What another family builds on the table: its own waitable kind that its own
// thread signals, found again by handle with its type checked.
class CTestSignal : public CWaitableObject {
 public:
  std::atomic<std::uint32_t>& WaitWord() noexcept override { return word; }
  // Taking it leaves done set, so one Finish satisfies every later wait and UndoAcquire has
  // nothing to give back.
  EAcquire TryAcquire() noexcept override { return done.load() ? EAcquire::kAcquired : EAcquire::kNotSignalled; }
  void UndoAcquire() noexcept override {}
  void OnHandleClosed() noexcept override { ++closes; }
  void Finish() {
    // Set before the wake: a waiter woken earlier would still find the object unsignalled.
    done.store(true);
    WakeWaiters(word);
  }
  std::atomic<std::uint32_t> word{0};
  std::atomic<bool> done{false};
  int closes = 0;
};

TEST_F(HandleTest, OtherFamiliesInsertTheirOwnWaitableObjects) {
  auto signal = std::make_shared<CTestSignal>();
  HANDLE handle = InsertObject(signal, SYNCHRONIZE);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ReferenceObjectAs<CTestSignal>(handle), signal);
  EXPECT_EQ(ReferenceObjectAs<CEventObject>(handle), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The handle lacks EVENT_MODIFY_STATE too, but the wrong kind must be reported, not
  // ERROR_ACCESS_DENIED.
  EXPECT_FALSE(SetEvent(handle));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  std::thread worker([keep = ReferenceObjectAs<CTestSignal>(handle)] { keep->Finish(); });
  EXPECT_EQ(WaitForSingleObject(handle, 60000), WAIT_OBJECT_0);
  worker.join();
  EXPECT_TRUE(CloseHandle(handle));
  // signal still refers to the object, so the count comes from closing the handle, not from
  // destruction.
  EXPECT_EQ(signal->closes, 1);

  // An event made by a family and handed out as a handle: SetEvent on the handle
  // reaches the family's object.
  auto event = CEventObject::Create(FALSE, FALSE);
  HANDLE eventHandle = InsertObject(event, EVENT_ALL_ACCESS);
  ASSERT_TRUE(SetEvent(eventHandle));
  EXPECT_TRUE(event->IsSignalled());
  CloseHandle(eventHandle);
}

}  // namespace
