#include "ui-console/anchor.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/ui/user/winuser.h"

namespace {

using ob_console::CAnchoredControls;

// A control's left, top, right and bottom in its page.
using Edges = std::array<LONG, 4>;

Edges PlaceOf(HWND page, int id) {
  RECT r{};
  ::GetWindowRect(::GetDlgItem(page, id), &r);
  ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right, r.bottom};
}

// A page made at 300 by 200 with four controls, three of them ruled (and a
// rule for a control it does not have), grown and shrunk: each ruled control
// moves and stretches by what the page grew beyond the size it had when taken,
// never by less than nothing; the unruled one stays where it is.
TEST(AnchoredControls, ControlsFollowTheGrowthBeyondTheTakenSize) {
  HWND page = CreateWindowExW(0, L"Static", L"page", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(page, nullptr);
  struct SControl {
    int id;
    RECT at;
  };
  const SControl controls[] = {{1, {10, 10, 290, 30}}, {2, {10, 40, 200, 190}}, {3, {210, 160, 290, 190}},
                               {4, {210, 40, 290, 60}}};
  for (const SControl& c : controls)
    ASSERT_NE(CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, c.at.left, c.at.top, c.at.right - c.at.left,
                              c.at.bottom - c.at.top, page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                              nullptr, nullptr),
              nullptr);
  using ob_console::kAnchorMoveX, ob_console::kAnchorMoveY, ob_console::kAnchorSizeX, ob_console::kAnchorSizeY;
  const CAnchoredControls::SRule rules[] = {
      {1, kAnchorSizeX}, {2, kAnchorSizeX | kAnchorSizeY}, {3, kAnchorMoveX | kAnchorMoveY}, {9, kAnchorMoveX}};
  CAnchoredControls anchors;
  EXPECT_TRUE(anchors.Empty());
  anchors.Capture(page, rules);
  EXPECT_FALSE(anchors.Empty());

  struct SCase {
    const char* name;
    SIZE page;
    Edges first, second, third;
  };
  const SCase cases[] = {
      {"grown both ways", {350, 260}, {10, 10, 340, 30}, {10, 40, 250, 250}, {260, 220, 340, 250}},
      {"grown across only", {320, 200}, {10, 10, 310, 30}, {10, 40, 220, 190}, {230, 160, 310, 190}},
      {"smaller than taken", {250, 150}, {10, 10, 290, 30}, {10, 40, 200, 190}, {210, 160, 290, 190}},
      {"grown down only, after shrinking", {250, 230}, {10, 10, 290, 30}, {10, 40, 200, 220}, {210, 190, 290, 220}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::SetWindowPos(page, nullptr, 0, 0, c.page.cx, c.page.cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    anchors.Apply(page);
    EXPECT_EQ(PlaceOf(page, 1), c.first);
    EXPECT_EQ(PlaceOf(page, 2), c.second);
    EXPECT_EQ(PlaceOf(page, 3), c.third);
    EXPECT_EQ(PlaceOf(page, 4), (Edges{210, 40, 290, 60}));
  }
  DestroyWindow(page);
}

}  // namespace
