// What changed on the top-level windows' surfaces since the display last showed
// them: the rectangles drawn, and the pixels moved within a surface (a scroll),
// which the display moves on its side too instead of sending them again.
//
// Kept per top-level window and bounded: past a few dozen rectangles they merge
// into their bounds, past a few moves the moves become rectangles to send. Any
// thread may add; the display takes a window's damage on the window's thread,
// the one drawing on its surface.
#pragma once

#include <vector>

#include "platform/ui/user/internal.h"

namespace platform::ui::gdi {

// The pixels of `from` moved to `to` (the same size), surface coordinates.
struct CMove {
  RECT from;
  POINT to;
  bool operator==(const CMove& o) const {
    return EqualRect(&from, &o.from) && to.x == o.to.x && to.y == o.to.y;
  }
};

struct CDamage {
  std::vector<CMove> moves;  // done first, in order
  std::vector<RECT> rects;   // then these, sent from the surface; they do not overlap
  bool Empty() const { return moves.empty() && rects.empty(); }
};

class CDamageTracker {
 public:
  static constexpr std::size_t kMaxRects = 32;
  static constexpr std::size_t kMaxMoves = 8;

  void Add(const RECT& r);
  // Pixels moved from `from` to `from` offset by (dx, dy): what was damaged in
  // the source moves with them, what was damaged under the destination is covered.
  void Move(const RECT& from, int dx, int dy);
  CDamage Take();
  bool Empty() const { return m_moves.empty() && m_rects.Empty(); }

 private:
  std::vector<CMove> m_moves;
  platform::ui::detail::CRegion m_rects;
};

// The damage of each top-level window (by its handle), process-wide.
void AddDamage(HWND root, const platform::ui::detail::CRegion& area);
void AddDamage(HWND root, const RECT& area);
void MoveDamage(HWND root, const RECT& from, int dx, int dy);
CDamage TakeDamage(HWND root);
void ForgetDamage(HWND root);

// Moves the pixels of a device context's surface by (dx, dy): those of `scroll`
// that land inside `clip` (logical coordinates). Only when what the context may
// touch holds both the source and the destination whole; otherwise it moves
// nothing and answers false, and the caller repaints instead. `moved` receives
// the destination (logical, empty when nothing lands inside `clip`). A window
// context's move is damage its display repeats.
bool MoveBits(HDC dc, const RECT& scroll, const RECT& clip, int dx, int dy, RECT* moved);

}  // namespace platform::ui::gdi
