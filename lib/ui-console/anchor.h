// How a page's controls follow its size: each control's rectangle from the
// template, moved and stretched by what the page grew beyond the template's
// size (never less: below it nothing moves further). A rule's bits: 1 moves
// right, 2 moves down, 4 stretches right, 8 stretches down.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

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

// A page's controls kept by their rules: the page's size and each control's
// rectangle as the template made them, taken once, then the controls moved and
// stretched by what the page grew beyond that size.
class CAnchoredControls {
 public:
  struct SRule {
    int id;
    unsigned flags;
  };

  // Takes the page's client size and the rectangle of each control a rule
  // names; a control the page does not have is passed over.
  void Capture(HWND page, std::span<const SRule> rules) {
    RECT client{};
    ::GetClientRect(page, &client);
    m_initial = SIZE{client.right, client.bottom};
    m_anchors.clear();
    for (const SRule& rule : rules) {
      HWND control = ::GetDlgItem(page, rule.id);
      if (control == nullptr) continue;
      RECT r{};
      ::GetWindowRect(control, &r);
      ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
      m_anchors.push_back(SAnchor{rule.id, rule.flags, r});
    }
  }

  bool Empty() const { return m_anchors.empty(); }

  // Places the controls for the page's size now, then repaints the page.
  void Apply(HWND page) const {
    RECT client{};
    ::GetClientRect(page, &client);
    const SIZE growth = GrowthBeyond(m_initial, SIZE{client.right, client.bottom});
    for (const SAnchor& anchor : m_anchors) {
      const RECT r = AnchoredRect(anchor.rect, static_cast<int>(anchor.flags), growth);
      ::SetWindowPos(::GetDlgItem(page, anchor.id), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::InvalidateRect(page, nullptr, TRUE);
  }

 private:
  struct SAnchor {
    int id;
    unsigned flags;
    RECT rect;
  };
  SIZE m_initial{};
  std::vector<SAnchor> m_anchors;
};

}  // namespace ob_console
