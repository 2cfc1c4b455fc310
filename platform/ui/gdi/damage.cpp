// The damage of the top-level windows' surfaces: drawn rectangles and moved pixels.
#include "platform/ui/gdi/damage.h"

#include <map>
#include <mutex>

namespace platform::ui::gdi {

using platform::ui::detail::CRegion;

void CDamageTracker::Add(const RECT& r) {
  m_rects.Add(r);
  if (m_rects.Rects().size() > kMaxRects) {
    const RECT bounds = m_rects.Bounds();
    m_rects.Clear();
    m_rects.Add(bounds);
  }
}

void CDamageTracker::Move(const RECT& from, int dx, int dy) {
  if (IsRectEmpty(&from) || (dx == 0 && dy == 0)) return;
  RECT to = from;
  OffsetRect(&to, dx, dy);
  // The damage under the destination is covered; the damage in the source
  // travels with its pixels.
  CRegion moved = m_rects;
  moved.Clip(from);
  moved.Offset(dx, dy);
  m_rects.Subtract(to);
  for (const RECT& r : moved.Rects()) m_rects.Add(r);
  m_moves.push_back(CMove{from, POINT{to.left, to.top}});
  if (m_moves.size() > kMaxMoves) {
    // Too many to replay: a move changes pixels only inside its destination, so
    // sending every destination makes up for all of them.
    for (const CMove& m : m_moves)
      m_rects.Add(RECT{m.to.x, m.to.y, m.to.x + m.from.right - m.from.left, m.to.y + m.from.bottom - m.from.top});
    m_moves.clear();
  }
  if (m_rects.Rects().size() > kMaxRects) {
    const RECT bounds = m_rects.Bounds();
    m_rects.Clear();
    m_rects.Add(bounds);
  }
}

CDamage CDamageTracker::Take() {
  CDamage d;
  d.moves = std::move(m_moves);
  d.rects = m_rects.Rects();
  m_moves.clear();
  m_rects.Clear();
  return d;
}

namespace {

struct CDamageTable {
  std::mutex lock;
  std::map<HWND, CDamageTracker> roots;
};

CDamageTable& Damage() {
  static auto* table = new CDamageTable;  // used until the process ends
  return *table;
}

}  // namespace

void AddDamage(HWND root, const CRegion& area) {
  if (area.Empty()) return;
  auto& t = Damage();
  std::lock_guard lock(t.lock);
  auto& tracker = t.roots[root];
  for (const RECT& r : area.Rects()) tracker.Add(r);
}

void AddDamage(HWND root, const RECT& area) {
  auto& t = Damage();
  std::lock_guard lock(t.lock);
  t.roots[root].Add(area);
}

void MoveDamage(HWND root, const RECT& from, int dx, int dy) {
  auto& t = Damage();
  std::lock_guard lock(t.lock);
  t.roots[root].Move(from, dx, dy);
}

CDamage TakeDamage(HWND root) {
  auto& t = Damage();
  std::lock_guard lock(t.lock);
  auto it = t.roots.find(root);
  if (it == t.roots.end()) return {};
  CDamage d = it->second.Take();
  t.roots.erase(it);
  return d;
}

void ForgetDamage(HWND root) {
  auto& t = Damage();
  std::lock_guard lock(t.lock);
  t.roots.erase(root);
}

}  // namespace platform::ui::gdi
