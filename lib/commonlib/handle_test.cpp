/*
 * Checks the ownership rules of ob::TResource with a fake close function that only counts its
 * calls and remembers the last value. The handles are plain numbers that nothing dereferences.
 */
#include "commonlib/handle.h"

#include <gtest/gtest.h>

namespace {

int g_closed = 0;
int g_lastClosed = 0;
BOOL CloseFake(HANDLE h) {
  ++g_closed;
  g_lastClosed = static_cast<int>(reinterpret_cast<std::intptr_t>(h));
  return TRUE;
}
HANDLE H(int v) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(v)); }

using CFakeHandle = ob::TResource<ob::TGenericHandleTraits<HANDLE, &CloseFake>>;

}  // namespace

TEST(HandleHolder, NullHandleThrowsLastError) {
  SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
  try {
    CFakeHandle holder(nullptr);
    FAIL() << "no throw";
  } catch (const CObError& e) {
    // 1060 is the value of ERROR_SERVICE_DOES_NOT_EXIST, set as the last error above.
    EXPECT_EQ(e.Code(), 1060);
    EXPECT_EQ(&e.code().category(), &ob::SystemCategory());
    EXPECT_NE(e.Where().find("commonlib/handle:60 ("), std::string::npos) << e.Where();
    EXPECT_NE(e.Where().find("CheckValue"), std::string::npos) << e.Where();
  }
}

TEST(HandleHolder, ResetAndDestroyCloseExactlyOnce) {
  g_closed = 0;
  {
    CFakeHandle holder(H(1));
    SetLastError(ERROR_ACCESS_DENIED);
    // Reset checks the new handle before it closes the old one, so a failed call leaves handle 1
    // open and owned.
    EXPECT_THROW(holder.Reset(nullptr), CObError);
    EXPECT_EQ(g_closed, 0);
    EXPECT_EQ(holder.Get(), H(1));
    holder.Reset(H(2));
    EXPECT_EQ(g_closed, 1);
    EXPECT_EQ(g_lastClosed, 1);
    CFakeHandle moved(std::move(holder));
    EXPECT_EQ(g_closed, 1);
  }
  // The move left holder with a null handle, so only moved closes handle 2 at the end of the
  // scope.
  EXPECT_EQ(g_closed, 2);
  EXPECT_EQ(g_lastClosed, 2);
}
