// Update regions, WM_PAINT and WM_ERASEBKGND, and the device contexts windows
// paint through.
#include <algorithm>
#include <utility>

#include "platform/ui/gdi/internal.h"
#include "platform/ui/user/display.h"
#include "platform/ui/user/internal.h"

using namespace platform::ui::detail;

namespace platform::ui::detail {

// Keeps the part of a window that waits to be painted as a list of rectangles that do not overlap,
// and turns it into paint and erase messages. Invalidation adds to a window's region and to those
// of the children it reaches, then wakes the owning thread. BeginPaint takes the region, clears it
// and returns a context clipped to it, while UpdateWindow sends the messages at once. A frame
// waits separately, in frameDirty. Window state is touched under the state's lock, which is
// released before SendMessageW, so code that needs the window afterwards finds it again by handle.
void CRegion::Add(const RECT& r) {
  if (IsRectEmpty(&r)) return;
  // Only the parts not yet covered join, so the rectangles never overlap.
  std::vector<RECT> pieces{r};
  // Each rectangle already held cuts the remaining pieces into up to four strips: above and below
  // at full width, left and right only at the overlap's height, so the strips are disjoint too.
  // Adding {0,0,10,10} where {5,5,15,15} is held leaves {0,0,10,5} and {0,5,5,10}.
  for (const RECT& have : m_rects) {
    std::vector<RECT> next;
    for (const RECT& p : pieces) {
      RECT inter;
      if (!IntersectRect(&inter, &p, &have)) {
        next.push_back(p);
        continue;
      }
      if (p.top < inter.top) next.push_back(RECT{p.left, p.top, p.right, inter.top});
      if (inter.bottom < p.bottom) next.push_back(RECT{p.left, inter.bottom, p.right, p.bottom});
      if (p.left < inter.left) next.push_back(RECT{p.left, inter.top, inter.left, inter.bottom});
      if (inter.right < p.right) next.push_back(RECT{inter.right, inter.top, p.right, inter.bottom});
    }
    pieces.swap(next);
    if (pieces.empty()) return;
  }
  m_rects.insert(m_rects.end(), pieces.begin(), pieces.end());
}

// Cuts as Add does, but on the rectangles held: a hole in the middle of one leaves four, and one
// that r covers leaves none.
void CRegion::Subtract(const RECT& r) {
  std::vector<RECT> next;
  for (const RECT& p : m_rects) {
    RECT inter;
    if (!IntersectRect(&inter, &p, &r)) {
      next.push_back(p);
      continue;
    }
    if (p.top < inter.top) next.push_back(RECT{p.left, p.top, p.right, inter.top});
    if (inter.bottom < p.bottom) next.push_back(RECT{p.left, inter.bottom, p.right, p.bottom});
    if (p.left < inter.left) next.push_back(RECT{p.left, inter.top, inter.left, inter.bottom});
    if (inter.right < p.right) next.push_back(RECT{inter.right, inter.top, p.right, inter.bottom});
  }
  m_rects.swap(next);
}

void CRegion::Clip(const RECT& r) {
  std::vector<RECT> next;
  for (const RECT& p : m_rects) {
    RECT inter;
    if (IntersectRect(&inter, &p, &r)) next.push_back(inter);
  }
  m_rects.swap(next);
}

// The overlaps of pairs stay disjoint because both lists are.
void CRegion::Intersect(const CRegion& other) {
  std::vector<RECT> next;
  for (const RECT& p : m_rects)
    for (const RECT& q : other.m_rects) {
      RECT inter;
      if (IntersectRect(&inter, &p, &q)) next.push_back(inter);
    }
  m_rects.swap(next);
}

void CRegion::Offset(int dx, int dy) {
  for (RECT& r : m_rects) OffsetRect(&r, dx, dy);
}

bool CRegion::Contains(POINT p) const {
  for (const RECT& r : m_rects)
    if (PtInRect(&r, p)) return true;
  return false;
}

RECT CRegion::Bounds() const {
  RECT b{0, 0, 0, 0};
  // UnionRect ignores an empty rectangle, so the zero start does not stretch the bounds to the
  // origin.
  for (const RECT& r : m_rects) UnionRect(&b, &b, &r);
  return b;
}

// The rectangle is in the window's client coordinates, and null means the whole client area. The
// caller holds the state's lock, as the recursion does not take it.
void InvalidateLocked(CState& s, CWindow* w, const RECT* rect, bool erase, bool allChildren) {
  if (!Visible(s, w)) return;
  const RECT client{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  RECT r = client;
  // This also writes the clipped rectangle to r. With nothing left, the window is neither marked
  // for erasing nor woken.
  if (rect && !IntersectRect(&r, rect, &client)) return;
  w->update.Add(r);
  if (erase) w->erase = true;
  Wake(s, w->threadId);
  // A parent that clips its children cannot paint over them, so they stay valid unless allChildren
  // insists.
  if ((w->style & WS_CLIPCHILDREN) && !allChildren) return;
  for (HWND h : w->children) {
    CWindow* c = Find(s, h);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    RECT inChild;
    // A child's rectangles are held in the parent's client coordinates, so r compares with them
    // directly; subtracting the child's client origin below gives the child's own coordinates.
    if (!IntersectRect(&inChild, &r, &c->window)) continue;
    // The parent's painting covers the child's frame too where it reaches it.
    RECT inClient;
    if (!IntersectRect(&inClient, &inChild, &c->client) || !EqualRect(&inClient, &inChild)) InvalidateFrameLocked(s, c);
    OffsetRect(&inChild, -c->client.left, -c->client.top);
    InvalidateLocked(s, c, &inChild, erase, allChildren);
  }
}

void InvalidateUncoveredLocked(CState& s, CWindow* w, const RECT& rect) {
  // Whatever the window's clipping: a clipped child keeps its pixels only while
  // nothing lies over it, and what lay there is gone now.
  InvalidateLocked(s, w, &rect, true, true);
}

bool HasNonClient(const CWindow* w) { return !EqualRect(&w->window, &w->client); }

// Only marks the frame; BeginPaint or SendPendingNcPaint sends the message later.
void InvalidateFrameLocked(CState& s, CWindow* w) {
  if (w->hwnd == s.desktop || !HasNonClient(w) || !Visible(s, w)) return;
  w->frameDirty = true;
  Wake(s, w->threadId);
}

void ExposeLocked(CState& s, CWindow* w) {
  if (!(w->style & WS_VISIBLE)) return;
  InvalidateFrameLocked(s, w);
  // The saved style is put back whole right after the call, so the missing bit is seen only by
  // InvalidateLocked.
  const DWORD style = w->style;
  w->style &= ~WS_CLIPCHILDREN;  // InvalidateLocked reaches the children...
  InvalidateLocked(s, w, nullptr, true);
  w->style = style;
  for (HWND h : w->children)  // ...and each of theirs, whatever they clip
    if (CWindow* c = Find(s, h)) ExposeLocked(s, c);
}

void SendPendingNcPaint(HWND hwnd) {
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w || !w->frameDirty) return;
    // Cleared before sending, so a frame that the handler dirties again is not lost.
    w->frameDirty = false;
  }
  SendMessageW(hwnd, WM_NCPAINT, 1, 0);
}

}  // namespace platform::ui::detail

namespace {

HDC NewDc(HWND hwnd, const platform::ui::detail::CRegion* clip = nullptr) {
  return platform::ui::gdi::MakeWindowDc(hwnd, clip, false);
}
void FreeDc(HDC dc) { platform::ui::gdi::FreeWindowDc(dc); }

}  // namespace

namespace platform::ui {

HWND WindowOfDC(HDC dc) {
  auto& t = gdi::Table();
  std::lock_guard lock(t.lock);
  gdi::CDc* d = gdi::FindDc(dc);
  return d ? d->hwnd : nullptr;
}

}  // namespace platform::ui

namespace platform::ui::detail {

void ForgetWindowPainting(HWND hwnd) { platform::ui::gdi::ForgetWindow(hwnd); }

}  // namespace platform::ui::detail

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  if (!hwnd) {
    // Without a window, the desktop's children are invalidated whole and rect is ignored.
    for (HWND h : Find(s, s.desktop)->children)
      if (CWindow* w = Find(s, h)) InvalidateLocked(s, w, nullptr, erase != FALSE);
    return TRUE;
  }
  CWindow* w = Find(s, hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  InvalidateLocked(s, w, rect, erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  CState& s = State();
  std::lock_guard lock(s.lock);
  CWindow* w = Find(s, hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (rect) {
    w->update.Subtract(*rect);
  } else {
    w->update.Clear();
    // Validating everything drops a waiting frame too; validating a rectangle leaves it.
    w->frameDirty = false;
  }
  // The erase mark belongs to the whole region, so it stays while any part still waits.
  if (w->update.Empty()) w->erase = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
  bool sendErase = false;
  BOOL any;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    any = w->update.Empty() ? FALSE : TRUE;
    if (rect) *rect = w->update.Bounds();
    sendErase = erase && any && w->erase;
  }
  if (sendErase) {
    HDC dc = NewDc(hwnd);
    const LRESULT erased = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    FreeDc(dc);
    CState& s = State();
    std::lock_guard lock(s.lock);
    // The handler may have destroyed the window, hence the new lookup. A zero result keeps the
    // mark, so a later BeginPaint still asks for the erase.
    if (CWindow* w = Find(s, hwnd); w && erased) w->erase = false;
  }
  return any;
}

BOOL UpdateWindow(HWND hwnd) {
  // Handles are gathered first and messages sent after the lock is gone, since a handler may
  // change the tree.
  std::vector<HWND> order;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The window, then its children, each painted now if it waits to be.
    std::vector<CWindow*> stack{w};
    while (!stack.empty()) {
      CWindow* c = stack.back();
      stack.pop_back();
      if (!(c->style & WS_VISIBLE)) continue;
      if (!c->update.Empty() || c->frameDirty) order.push_back(c->hwnd);
      // Pushed in reverse, so the first child is popped first and a window comes before its
      // children.
      for (auto it = c->children.rbegin(); it != c->children.rend(); ++it)
        if (CWindow* cc = Find(s, *it)) stack.push_back(cc);
    }
  }
  for (HWND h : order) {
    RECT r;
    // Asked again because an earlier window's painting may have changed what waits here.
    if (GetUpdateRect(h, &r, FALSE)) SendMessageW(h, WM_PAINT, 0, 0);
    SendPendingNcPaint(h);  // a frame alone, or one the procedure left undrawn
  }
  if (auto* display = Display()) display->Flush();
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool erase;
  bool ncPaint;
  CRegion region;
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    *paint = PAINTSTRUCT{};
    paint->rcPaint = w->update.Bounds();
    // Taken under the lock together with the region, so that SendPendingNcPaint does not draw the
    // same frame twice.
    ncPaint = std::exchange(w->frameDirty, false);
    // Painting over the children's frames (a parent that does not clip them)
    // has them drawn again after.
    if (!(w->style & WS_CLIPCHILDREN))
      for (HWND h : w->children) {
        CWindow* c = Find(s, h);
        if (!c || !(c->style & WS_VISIBLE) || c->frameDirty || !HasNonClient(c)) continue;
        for (const RECT& r : w->update.Rects()) {
          RECT over, inClient;
          if (!IntersectRect(&over, &r, &c->window)) continue;
          if (!IntersectRect(&inClient, &over, &c->client) || !EqualRect(&inClient, &over)) {
            InvalidateFrameLocked(s, c);
            break;
          }
        }
      }
    // Copied before the clear because the context is made from it below. What handlers invalidate
    // from here on starts a new region.
    region = w->update;
    erase = w->erase;
    w->erase = false;
    w->update.Clear();
  }
  // The frame first, as Windows does, then the background.
  if (ncPaint) SendMessageW(hwnd, WM_NCPAINT, 1, 0);
  // The context paints only what was invalid.
  HDC dc = NewDc(hwnd, &region);
  paint->hdc = dc;
  // Ends up TRUE only when an erase was due and the handler returned zero, which leaves the
  // background to the caller.
  paint->fErase = TRUE;
  if (erase && SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) paint->fErase = FALSE;
  if (!erase) paint->fErase = FALSE;
  return dc;
}

// Only frees the context; the region was already emptied by BeginPaint.
BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (paint && paint->hdc) FreeDc(paint->hdc);
  return TRUE;
}
