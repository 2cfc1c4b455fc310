// Global memory blocks: fixed and movable handles, lock counts, bad handles.
#include "platform/memory/global.h"

#include <gtest/gtest.h>

#include "platform/base/errors.h"

namespace {

TEST(GlobalMemory, FixedAndMovableBlocks) {
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 16);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed);  // a fixed block's handle is its memory
  EXPECT_EQ(GlobalSize(fixed), 16u);
  HGLOBAL movable = GlobalAlloc(GHND, 8);
  auto* p = static_cast<unsigned char*>(GlobalLock(movable));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0] | p[7], 0);
  EXPECT_TRUE(GlobalLock(movable));
  EXPECT_TRUE(GlobalUnlock(movable));   // still locked once
  EXPECT_FALSE(GlobalUnlock(movable));  // unlocked
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GlobalFree(movable), nullptr);
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  EXPECT_EQ(GlobalFree(movable), movable);  // gone: no double free
  EXPECT_EQ(GlobalLock(movable), nullptr);
  EXPECT_EQ(GlobalAlloc(0x8000, 4), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
