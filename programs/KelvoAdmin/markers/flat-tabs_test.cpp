// The value sheets' flat tab strip: what is painted white over the tab
// control, with flat menus and without, the selected tab first or last; and the
// gradient bands of a tab not selected.
#include "programs/KelvoAdmin/markers/flat-tabs.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using Rect = std::tuple<int, int, int, int>;

// RECT has no equality operator, while tuples compare and print in a failed expectation.
std::vector<Rect> Rects(const std::vector<RECT>& rects) {
  std::vector<Rect> out;
  for (const RECT& r : rects) out.emplace_back(r.left, r.top, r.right, r.bottom);
  return out;
}

// Both tabs have their top at 2, so the borders with flat menus are 2 wide: the right one starts
// at 298, the bottom one at 198. The expected lists also fix the order of the rectangles.
TEST(FlatTabs, OverpaintWithAndWithoutFlatMenus) {
  const std::vector<RECT> tabs{{2, 2, 60, 20}, {60, 2, 120, 20}};
  const RECT client{0, 0, 300, 200};
  struct Case {
    int selected;
    bool flat;
    std::vector<Rect> expected;
  } cases[] = {
      {0, true, {{119, 0, 300, 20}, {298, 0, 300, 200}, {0, 198, 300, 200}, {63, 0, 120, 3}, {118, 0, 300, 4},
                 {0, 0, 2, 2}, {60, 0, 63, 2}}},
      {1, true, {{123, 0, 300, 20}, {298, 0, 300, 200}, {0, 198, 300, 200}, {2, 0, 57, 3}, {0, 0, 3, 20},
                 {58, 0, 60, 2}, {120, 0, 123, 2}}},
      {1, false, {{60, 20, 120, 23}, {2, 0, 57, 3}, {0, 0, 3, 20}, {58, 0, 60, 2}, {120, 0, 123, 2}}},
      {0, false, {{2, 20, 60, 23}, {63, 0, 120, 3}, {118, 0, 300, 4}, {0, 0, 2, 2}, {60, 0, 63, 2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rects(markers::FlatTabOverpaint(tabs, c.selected, client, c.flat)), c.expected)
        << "selected " << c.selected << (c.flat ? ", flat menus" : "");
  }
  // Without tabs the list is empty in both modes, even the border strips of flat menus.
  EXPECT_TRUE(markers::FlatTabOverpaint({}, -1, client, true).empty());
  EXPECT_TRUE(markers::FlatTabOverpaint({}, -1, client, false).empty());
}

// Each pair must meet without a gap: the upper band ends at 10, where the lower begins.
TEST(FlatTabs, BandsOfATabNotSelected) {
  RECT upper{}, lower{};
  markers::FlatTabBands(RECT{60, 2, 120, 20}, false, true, &upper, &lower);
  EXPECT_EQ(Rects({upper, lower}), (std::vector<Rect>{{60, 5, 117, 10}, {60, 10, 117, 21}}));
  // As the first tab its left edge moves from 2 to 3, and not being the last it loses 2 on the
  // right, from 60 to 58.
  markers::FlatTabBands(RECT{2, 2, 60, 20}, true, false, &upper, &lower);
  EXPECT_EQ(Rects({upper, lower}), (std::vector<Rect>{{3, 5, 58, 10}, {3, 10, 58, 21}}));
}

}  // namespace
