// The handle owners: a handle goes with its owner or when the owner takes
// another, never when it is taken again or given back, and a move hands it on.
#include "platform/ui/atl/atlgdi.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

bool Alive(HGDIOBJ object) {
  BITMAP info{};
  LOGBRUSH brush{};
  return GetObjectType(object) == OBJ_BITMAP ? GetObjectW(object, sizeof info, &info) != 0
                                              : GetObjectW(object, sizeof brush, &brush) != 0;
}

TEST(HandleOwners, DeleteWhatTheyOwnOnceAndNothingElse) {
  HBITMAP first = CreateBitmap(4, 4, 1, 32, nullptr);
  HBITMAP second = CreateBitmap(2, 2, 1, 32, nullptr);
  ASSERT_TRUE(first && second);
  {
    CBitmap owner(first);
    owner.Reset(first);  // the same handle again: kept
    EXPECT_TRUE(Alive(first));
    owner.Attach(second);  // another: the first goes
    EXPECT_FALSE(Alive(first));
    EXPECT_TRUE(Alive(second));
    EXPECT_EQ(static_cast<HBITMAP>(owner), second);
  }
  EXPECT_FALSE(Alive(second));  // with its owner

  HBRUSH kept = CreateSolidBrush(RGB(1, 2, 3));
  {
    CBrush owner(kept);
    EXPECT_EQ(owner.Detach(), kept);  // given back, not deleted
    EXPECT_TRUE(owner.IsNull());
  }
  EXPECT_TRUE(Alive(kept));

  HBRUSH moved = CreateSolidBrush(RGB(4, 5, 6));
  {
    CBrush outer;
    {
      CBrush inner(moved);
      outer = std::move(inner);
    }
    EXPECT_TRUE(Alive(moved));  // the moved-from owner had nothing left to delete
    outer = std::move(outer);   // onto itself: nothing changes
    EXPECT_TRUE(Alive(moved));
    outer.Reset(kept);
    EXPECT_FALSE(Alive(moved));
  }
  EXPECT_FALSE(Alive(kept));
}

}  // namespace
