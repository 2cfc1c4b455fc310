// ScrollWindowEx and ScrollWindow: the client area's pixels move (on the display
// too) and only the strip they uncover is painted again.
#include <algorithm>

#include "platform/ui/gdi/damage.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/user/internal.h"

using namespace platform::ui::detail;

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect,
                   UINT flags) {
  RECT client;
  if (!GetClientRect(hwnd, &client)) return RGN_ERROR;
  RECT area = client, limit = client;
  if (scroll && !IntersectRect(&area, scroll, &client)) area = RECT{0, 0, 0, 0};
  if (clip && !IntersectRect(&limit, clip, &client)) limit = RECT{0, 0, 0, 0};

  if (flags & SW_SCROLLCHILDREN) {
    // Children over the scrolled part (all of them for the whole client area) move along.
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r;
      GetWindowRect(c, &r);
      MapWindowPoints(nullptr, hwnd, reinterpret_cast<LPPOINT>(&r), 2);
      RECT over;
      if (scroll && !IntersectRect(&over, &r, &area)) continue;
      SetWindowPos(c, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }

  // The pixels move only where the window shows them all; elsewhere the whole
  // part is painted again.
  RECT moved{0, 0, 0, 0};
  bool done = false;
  if (IsWindowVisible(hwnd) && !IsRectEmpty(&area) && !IsRectEmpty(&limit)) {
    HDC dc = platform::ui::gdi::MakeWindowDc(hwnd, nullptr, false);
    if (dc) {
      done = platform::ui::gdi::MoveBits(dc, area, limit, dx, dy, &moved);
      platform::ui::gdi::FreeWindowDc(dc);
    }
  }
  CRegion uncovered;
  RECT inside;
  if (IntersectRect(&inside, &area, &limit)) uncovered.Add(inside);
  if (done) {
    uncovered.Subtract(moved);
  } else {
    RECT landing = area, dst;
    OffsetRect(&landing, dx, dy);
    if (IntersectRect(&dst, &landing, &limit)) uncovered.Add(dst);
    moved = RECT{0, 0, 0, 0};
  }
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return RGN_ERROR;
    }
    if (done && !IsRectEmpty(&moved)) {
      // The part of the update region over the moved pixels moves with them.
      RECT from = moved;
      OffsetRect(&from, -dx, -dy);
      CRegion travelling = w->update;
      travelling.Clip(from);
      travelling.Offset(dx, dy);
      w->update.Subtract(moved);
      for (const RECT& r : travelling.Rects()) w->update.Add(r);
    }
    if (flags & SW_INVALIDATE)
      for (const RECT& r : uncovered.Rects()) InvalidateLocked(s, w, &r, (flags & SW_ERASE) != 0);
  }
  if (updateRect) *updateRect = uncovered.Bounds();
  if (update) {
    auto& t = platform::ui::gdi::Table();
    std::lock_guard lock(t.lock);
    auto o = platform::ui::gdi::FindObject(update);
    if (o && o->type == OBJ_REGION) std::get<platform::ui::gdi::CRgn>(o->value).region = uncovered;
  }
  return uncovered.Empty() ? NULLREGION : uncovered.Rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip) {
  return ScrollWindowEx(hwnd, dx, dy, scroll, clip, nullptr, nullptr,
                        SW_INVALIDATE | SW_ERASE | (scroll ? 0u : SW_SCROLLCHILDREN)) != RGN_ERROR;
}
