// Update regions as GDI regions (InvalidateRgn, ValidateRgn, GetUpdateRgn) and
// RedrawWindow's invalidation, validation and painting now.
#include "platform/ui/gdi/internal.h"
#include "platform/ui/user/internal.h"

using namespace platform::ui::detail;

namespace {

// The rectangles of a region object, or nothing when it is none.
bool RegionOf(HRGN region, CRegion& out) {
  // Callers read a null handle as the whole window before they get here, so finding nothing, or
  // another kind of object, means a bad handle. On failure out is left untouched.
  auto o = platform::ui::gdi::FindObject(region);
  if (!o || o->type != OBJ_REGION) return false;
  out = std::get<platform::ui::gdi::CRgn>(o->value).region;
  return true;
}

// Two separate squares held as two rectangles give COMPLEXREGION; with one of them validated, the
// other is SIMPLEREGION.
int Complexity(const CRegion& r) {
  return r.Empty() ? NULLREGION : r.Rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Which children an invalidation reaches: as the style says, all, or none.
enum class Children { ByStyle, All, None };

// The caller holds s.lock. A null area means the whole window, while an area without rectangles
// invalidates nothing.
void Invalidate(CState& s, CWindow* w, const CRegion* area, bool erase, Children children) {
  if (children == Children::ByStyle) {
    if (!area) return InvalidateLocked(s, w, nullptr, erase);
    for (const RECT& r : area->Rects()) InvalidateLocked(s, w, &r, erase);
    return;
  }
  // Every descendant over the part it covers, whatever their clipping (All), or
  // the window alone (None).
  const bool all = children == Children::All;
  const DWORD style = w->style;
  // InvalidateLocked leaves the children of a window with WS_CLIPCHILDREN alone, so None borrows
  // that style for these calls. The real style is put back while the caller still holds the lock.
  if (!all) w->style = style | WS_CLIPCHILDREN;
  if (!area) InvalidateLocked(s, w, nullptr, erase, all);
  else
    for (const RECT& r : area->Rects()) InvalidateLocked(s, w, &r, erase, all);
  w->style = style;
}

}  // namespace

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase) {
  CRegion area;
  if (region && !RegionOf(region, area)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Find(s, hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Invalidate(s, w, region ? &area : nullptr, erase != FALSE, Children::ByStyle);
  return TRUE;
}

BOOL ValidateRgn(HWND hwnd, HRGN region) {
  CRegion area;
  if (region && !RegionOf(region, area)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!region) return ValidateRect(hwnd, nullptr);
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Find(s, hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  for (const RECT& r : area.Rects()) w->update.Subtract(r);
  // Whatever is still invalid keeps its erase request, which ends only when the update region is
  // empty.
  if (w->update.Empty()) w->erase = false;
  return TRUE;
}

int GetUpdateRgn(HWND hwnd, HRGN region, BOOL erase) {
  CRegion update;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return ERROR_REGION;
    }
    // Copied so that the state lock is released before the GDI table is locked and before the
    // erase below, which sends WM_ERASEBKGND to the window's procedure.
    update = w->update;
  }
  {
    auto o = platform::ui::gdi::FindObject(region);
    if (!o || o->type != OBJ_REGION) {
      SetLastError(ERROR_INVALID_HANDLE);
      return ERROR_REGION;
    }
    auto& t = platform::ui::gdi::Table();
    std::lock_guard lock(t.lock);
    std::get<platform::ui::gdi::CRgn>(o->value).region = update;
  }
  // Asked to, the background is erased now, as GetUpdateRect does.
  if (erase && !update.Empty()) {
    RECT ignored;
    GetUpdateRect(hwnd, &ignored, TRUE);
  }
  // Judged from the copy, so the result describes the region as handed out, not what the erase
  // left.
  return Complexity(update);
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
  if (!hwnd) hwnd = GetDesktopWindow();
  CRegion area;
  if (region && !RegionOf(region, area)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A region wins over a rectangle when both are given; only with neither is the whole window
  // meant.
  if (!region && rect) area.Add(*rect);
  const bool whole = !region && !rect;
  const Children children = (flags & RDW_NOCHILDREN)    ? Children::None
                            : (flags & RDW_ALLCHILDREN) ? Children::All
                                                        : Children::ByStyle;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // RDW_INVALIDATE wins over RDW_VALIDATE. With neither, the update region stays as it is and
    // the flags further down act on what was already pending.
    if (flags & RDW_INVALIDATE) {
      Invalidate(s, w, whole ? nullptr : &area, (flags & RDW_ERASE) != 0, children);
      // Asked for, the frame is drawn even where there is none to see.
      if ((flags & RDW_FRAME) && Visible(s, w)) w->frameDirty = true;
    } else if (flags & RDW_VALIDATE) {
      if (whole) w->update.Clear();
      else
        for (const RECT& r : area.Rects()) w->update.Subtract(r);
      if (w->update.Empty() || (flags & RDW_NOERASE)) w->erase = false;
      if (flags & RDW_NOFRAME) w->frameDirty = false;
    }
  }
  // The state lock is released by now, as window procedures run from here on. The frame goes
  // first, so WM_NCPAINT arrives before WM_PAINT.
  if ((flags & RDW_FRAME) && (flags & (RDW_UPDATENOW | RDW_ERASENOW)) && (flags & RDW_INVALIDATE))
    SendPendingNcPaint(hwnd);
  if (flags & RDW_UPDATENOW) {
    // UpdateWindow would paint the children too, so for None this window gets WM_PAINT directly,
    // and only if part of it is invalid.
    if (children == Children::None) {
      RECT r;
      if (GetUpdateRect(hwnd, &r, FALSE)) SendMessageW(hwnd, WM_PAINT, 0, 0);
    } else {
      UpdateWindow(hwnd);
    }
  } else if (flags & RDW_ERASENOW) {
    // Only the background is erased now; WM_PAINT is left to the message loop.
    RECT r;
    GetUpdateRect(hwnd, &r, TRUE);
  }
  return TRUE;
}
