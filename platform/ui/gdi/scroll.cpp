// Moving the pixels of a surface (ScrollDC, and ScrollWindowEx through it).
#include <algorithm>
#include <cstring>

#include "platform/ui/gdi/damage.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/user/display.h"

namespace platform::ui::gdi {

namespace {

// Whether a region (of disjoint rectangles) covers a whole rectangle.
bool Covers(const CRegion& region, const RECT& r) {
  CRegion inside = region;
  inside.Clip(r);
  long long area = 0;
  for (const RECT& p : inside.Rects()) area += static_cast<long long>(p.right - p.left) * (p.bottom - p.top);
  return area == static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
}

RECT Offset(RECT r, int dx, int dy) {
  OffsetRect(&r, dx, dy);
  return r;
}

}  // namespace

bool MoveBits(HDC dc, const RECT& scroll, const RECT& clip, int dx, int dy, RECT* moved) {
  *moved = RECT{0, 0, 0, 0};
  HWND hwnd = nullptr;
  RECT from{}, to{};
  // An early end inside leaves `hwnd` unset: nothing drawn to tell the window of.
  const bool done = WithDc(
      dc,
      [&](CDc& found) {
        CDc* d = &found;
        const POINT o = ToDevice(*d, POINT{0, 0});
        // Reaching the surface marks a window context drawn on; a move is damage of its own kind.
        const bool touched = d->touched;
        auto s = Surface(*d);
        const CRegion allowed = Clip(*d);
        d->touched = touched;
        if (!s) return false;
        // Pixels moved off what the context may touch are gone.
        RECT dst, within;
        const RECT landing = Offset(scroll, dx, dy);
        const RECT reach = Offset(allowed.Bounds(), -o.x, -o.y);
        if (!IntersectRect(&within, &landing, &clip) || !IntersectRect(&dst, &within, &reach)) return true;
        *moved = dst;
        to = Offset(dst, o.x, o.y);
        from = Offset(to, -dx, -dy);
        if (!Covers(allowed, to) || !Covers(allowed, from)) return false;
        if (dx == 0 && dy == 0) return true;
        s->BeginRaw();
        const int w = from.right - from.left, h = from.bottom - from.top;
        // Rows in the order that reads each before it is overwritten.
        for (int k = 0; k < h; ++k) {
          const int row = dy > 0 ? h - 1 - k : k;
          std::memmove(&s->At(to.left, to.top + row), &s->At(from.left, from.top + row), static_cast<std::size_t>(w) * 4);
        }
        s->EndRaw();
        if (d->windowSurface) hwnd = d->hwnd;
        return true;
      },
      false);
  if (!done) return false;
  if (hwnd) {
    HWND root = hwnd == GetDesktopWindow() ? hwnd : GetAncestor(hwnd, GA_ROOT);
    if (root) {
      MoveDamage(root, from, dx, dy);
      if (auto* display = platform::ui::detail::Display()) display->SurfaceDrawn(root, to);
    }
  }
  return true;
}

}  // namespace platform::ui::gdi

BOOL ScrollDC(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect) {
  using namespace platform::ui::gdi;
  {
    CTable& t = Table();
    std::lock_guard lock(t.lock);
    if (!FindDc(dc)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  RECT area;
  if (scroll) {
    area = *scroll;
  } else if (GetClipBox(dc, &area) == RGN_ERROR) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  RECT limit = clip ? *clip : RECT{-(1 << 28), -(1 << 28), 1 << 28, 1 << 28};
  RECT moved;
  const bool done = MoveBits(dc, area, limit, dx, dy, &moved);
  // What is left to paint: the source's part inside the clip not covered by the
  // moved pixels (all of it, and the destination, when nothing could move).
  CRegion uncovered;
  RECT inside;
  if (IntersectRect(&inside, &area, &limit)) uncovered.Add(inside);
  if (done) {
    uncovered.Subtract(moved);
  } else {
    uncovered.Add(moved);
  }
  if (updateRect) *updateRect = uncovered.Bounds();
  if (update) {
    CTable& t = Table();
    std::lock_guard lock(t.lock);
    auto o = FindObject(update);
    if (o && o->type == OBJ_REGION) std::get<CRgn>(o->value).region = uncovered;
  }
  return TRUE;
}
