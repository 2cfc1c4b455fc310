// The store's small pieces: the caller-buffer writer, the counted pointer and
// the reader/writer lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nodestore/buffer-writer.h"
#include "nodestore/counted-ptr.h"
#include "nodestore/store-lock.h"

namespace {

using nodestore::CBufferWriter;

TEST(BufferWriter, KeepsCountingOnceFull) {
  std::uint8_t buffer[10] = {};
  const std::uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  const std::uint8_t eight[8] = {};
  CBufferWriter writer(buffer, sizeof buffer);
  EXPECT_EQ(writer.Append(six, 6), buffer);
  EXPECT_EQ(writer.Append(eight, 8), nullptr);
  EXPECT_EQ(writer.GetSize(), 14u);
  EXPECT_EQ(writer.Append(six, 2), nullptr);  // would fit after the first, but not now
  EXPECT_EQ(writer.GetSize(), 16u);
  EXPECT_EQ(buffer[6], 0);

  CBufferWriter measure(nullptr, 0);
  EXPECT_EQ(measure.AppendText(u""), nullptr);
  EXPECT_EQ(measure.AppendText(u"abc"), nullptr);
  EXPECT_EQ(measure.GetSize(), 2u + 8u);

  // A null buffer is never written, whatever capacity comes with it.
  CBufferWriter nothing(nullptr, 100);
  EXPECT_EQ(nothing.Append(six, 6), nullptr);
  EXPECT_EQ(nothing.GetSize(), 6u);
}

struct SCounted {
  explicit SCounted(int* d) : destroyed(d) {}
  ~SCounted() { ++*destroyed; }
  int* destroyed;
};

TEST(CountedPtr, HoldersAndOwnership) {
  int destroyed = 0;
  using Ptr = nodestore::CCountedPtr<SCounted>;
  Ptr empty(nullptr, true);
  EXPECT_EQ(empty.Get(), nullptr);
  EXPECT_EQ(empty.Reset(), 0);

  auto* object = new SCounted(&destroyed);
  Ptr a(object, true);
  Ptr b = a;
  EXPECT_EQ(b.Reset(), 1);
  // The same object through a second, non-owning holder: assignment changes nothing.
  Ptr other(object, false);
  a.Assign(other);
  EXPECT_EQ(a.Get(), object);
  EXPECT_EQ(other.Reset(), 0);  // its holder goes, the object stays
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(a.Reset(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(ResourceLock, ReentrantOwnerAndRefusedUpgrade) {
  nodestore::CResourceLock lock;
  ASSERT_TRUE(lock.AcquireExclusive());
  lock.AcquireShared();
  ASSERT_TRUE(lock.AcquireExclusive());
  lock.Release();
  lock.Release();

  // Still held exclusively: another thread's shared request waits.
  std::atomic<bool> got{false};
  std::thread reader([&] {
    lock.AcquireShared();
    got = true;
    // A shared holder asking for more is refused, not hung.
    EXPECT_FALSE(lock.AcquireExclusive());
    lock.AcquireShared();
    lock.Release();
    lock.Release();
  });
  std::this_thread::yield();
  EXPECT_FALSE(got.load());
  lock.Release();
  reader.join();
  EXPECT_TRUE(got.load());

  // Two readers at once: the second does not wait for the first to leave.
  lock.AcquireShared();
  std::thread second([&] {
    lock.AcquireShared();
    lock.Release();
  });
  second.join();
  lock.Release();
}

}  // namespace
