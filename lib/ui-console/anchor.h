// How a page's controls follow its size: each control's rectangle from the
// template, moved and stretched by what the page grew beyond the template's
// size (never less: below it nothing moves further). A rule's bits: 1 moves
// right, 2 moves down, 4 stretches right, 8 stretches down.
#pragma once

#include <algorithm>

#include "platform/ui/user/winuser.h"

namespace ob_console {

inline constexpr int kAnchorMoveX = 1, kAnchorMoveY = 2, kAnchorSizeX = 4, kAnchorSizeY = 8;

// What `now` is beyond `initial`, each way at least 0.
inline SIZE GrowthBeyond(SIZE initial, SIZE now) {
  return SIZE{std::max<LONG>(0, now.cx - initial.cx), std::max<LONG>(0, now.cy - initial.cy)};
}

inline RECT AnchoredRect(RECT initial, int rule, SIZE growth) {
  if (rule & kAnchorMoveX) ::OffsetRect(&initial, growth.cx, 0);
  if (rule & kAnchorMoveY) ::OffsetRect(&initial, 0, growth.cy);
  if (rule & kAnchorSizeX) initial.right += growth.cx;
  if (rule & kAnchorSizeY) initial.bottom += growth.cy;
  return initial;
}

}  // namespace ob_console
