// Device contexts: memory and window contexts, their state, clipping, the
// windows' surfaces and the Cairo context drawing calls use.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ui/gdi/damage.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/user/display.h"
#include "platform/ui/user/metrics.h"

namespace platform::ui::gdi {

CDc* FindDc(HDC dc) {
  CTable& t = Table();
  auto it = t.dcs.find(reinterpret_cast<std::uintptr_t>(dc));
  return it == t.dcs.end() ? nullptr : it->second.get();
}

namespace {

HDC AddDc(std::unique_ptr<CDc> dc) {
  dc->state.brush = GetStockObject(WHITE_BRUSH);
  dc->state.pen = GetStockObject(BLACK_PEN);
  dc->state.font = GetStockObject(SYSTEM_FONT);
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  const auto h = t.next;
  t.next += 4;
  t.dcs[h] = std::move(dc);
  return reinterpret_cast<HDC>(h);
}

// The top-level window of a window and where its window rectangle sits on it.
struct CPlacement {
  HWND root = nullptr;
  SIZE rootSize{};
  POINT windowOrigin{};  // the window's rectangle on the root's surface
  POINT clientOrigin{};  // the window's client area on the root's surface
  SIZE clientSize{};
  SIZE windowSize{};
};

bool Place(HWND hwnd, CPlacement* p) {
  // The desktop is its own root: GetDC of no window draws on the screen's surface.
  p->root = hwnd && hwnd == GetDesktopWindow() ? hwnd : GetAncestor(hwnd, GA_ROOT);
  if (!p->root) return false;
  RECT rootRect, windowRect, clientRect;
  GetWindowRect(p->root, &rootRect);
  GetWindowRect(hwnd, &windowRect);
  GetClientRect(hwnd, &clientRect);
  POINT client{0, 0};
  ClientToScreen(hwnd, &client);
  p->rootSize = SIZE{std::max<LONG>(rootRect.right - rootRect.left, 1), std::max<LONG>(rootRect.bottom - rootRect.top, 1)};
  p->windowOrigin = POINT{windowRect.left - rootRect.left, windowRect.top - rootRect.top};
  p->clientOrigin = POINT{client.x - rootRect.left, client.y - rootRect.top};
  p->clientSize = SIZE{clientRect.right, clientRect.bottom};
  p->windowSize = SIZE{windowRect.right - windowRect.left, windowRect.bottom - windowRect.top};
  return true;
}

// The surface of a top-level window, made or resized to the window's size. A
// resized surface keeps what fits of the old pixels.
std::shared_ptr<CBitmap> RootSurface(HWND root, SIZE size) {
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  auto& s = t.windowSurfaces[root];
  if (!s || s->width != size.cx || s->height != size.cy) {
    auto fresh = std::make_shared<CBitmap>(size.cx, size.cy, false, 0xFF000000u, CPixelBuffer::EUse::kWindowSurface);
    if (s) {
      s->BeginRaw();
      for (int y = 0; y < std::min(s->height, fresh->height); ++y)
        for (int x = 0; x < std::min(s->width, fresh->width); ++x) fresh->At(x, y) = s->At(x, y);
    }
    fresh->EndRaw();
    s = fresh;
    AddDamage(root, RECT{0, 0, size.cx, size.cy});
  }
  return s;
}

}  // namespace

HDC MakeWindowDc(HWND hwnd, const CRegion* clientClip, bool whole) {
  CPlacement p;
  if (!Place(hwnd, &p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto dc = std::make_unique<CDc>();
  dc->hwnd = hwnd;
  dc->windowSurface = RootSurface(p.root, p.rootSize);
  const POINT origin = whole ? p.windowOrigin : p.clientOrigin;
  const SIZE size = whole ? p.windowSize : p.clientSize;
  dc->deviceOrigin = origin;
  dc->hasSystemClip = true;
  RECT area{origin.x, origin.y, origin.x + size.cx, origin.y + size.cy};
  if (clientClip) {
    dc->systemClip = *clientClip;
    dc->systemClip.Offset(origin.x, origin.y);
    dc->systemClip.Clip(area);
  } else {
    dc->systemClip.Add(area);
  }
  // Ancestors' client areas clip their children.
  for (HWND up = GetAncestor(hwnd, GA_PARENT); up && up != GetDesktopWindow(); up = GetAncestor(up, GA_PARENT)) {
    CPlacement pp;
    if (!Place(up, &pp)) break;
    dc->systemClip.Clip(RECT{pp.clientOrigin.x, pp.clientOrigin.y, pp.clientOrigin.x + pp.clientSize.cx,
                             pp.clientOrigin.y + pp.clientSize.cy});
  }
  // A window that clips its children keeps their rectangles out, as far as
  // they show: inside its client area. A child that reaches past the client
  // area leaves the frame under it to the window.
  if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CLIPCHILDREN) {
    const RECT client{p.clientOrigin.x, p.clientOrigin.y, p.clientOrigin.x + p.clientSize.cx,
                      p.clientOrigin.y + p.clientSize.cy};
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (!IsWindowVisible(c)) continue;
      CPlacement cp;
      if (!Place(c, &cp)) continue;
      const RECT child{cp.windowOrigin.x, cp.windowOrigin.y, cp.windowOrigin.x + cp.windowSize.cx,
                       cp.windowOrigin.y + cp.windowSize.cy};
      RECT shown{};
      if (IntersectRect(&shown, &child, &client)) dc->systemClip.Subtract(shown);
    }
  }
  // So does a sibling above a window that clips its siblings, and above each
  // ancestor that does: a child shows only where its parent shows.
  for (HWND w = hwnd; w && w != GetDesktopWindow() && w != p.root; w = GetAncestor(w, GA_PARENT)) {
    if (!(GetWindowLongW(w, GWL_STYLE) & WS_CLIPSIBLINGS)) continue;
    for (HWND s = GetWindow(w, GW_HWNDPREV); s; s = GetWindow(s, GW_HWNDPREV)) {
      if (!IsWindowVisible(s)) continue;
      CPlacement sp;
      if (Place(s, &sp) && sp.root == p.root)
        dc->systemClip.Subtract(RECT{sp.windowOrigin.x, sp.windowOrigin.y, sp.windowOrigin.x + sp.windowSize.cx,
                                     sp.windowOrigin.y + sp.windowSize.cy});
    }
  }
  return AddDc(std::move(dc));
}

namespace {

// A window context's drawing ends: what it may have changed is damage, which
// the display shows.
void ShowDrawn(HWND hwnd, const CRegion& area) {
  if (!hwnd || area.Empty()) return;
  HWND root = hwnd == GetDesktopWindow() ? hwnd : GetAncestor(hwnd, GA_ROOT);
  if (!root) return;
  AddDamage(root, area);
  if (auto* display = platform::ui::detail::Display()) display->SurfaceDrawn(root, area.Bounds());
}

}  // namespace

void FreeWindowDc(HDC dc) {
  HWND hwnd = nullptr;
  CRegion area;
  {
    CTable& t = Table();
    std::lock_guard lock(t.lock);
    // A context that only measured (GetDC for the text metrics) changed nothing.
    if (CDc* d = FindDc(dc); d && d->touched) {
      hwnd = d->hwnd;
      area = d->systemClip;
    }
    t.dcs.erase(reinterpret_cast<std::uintptr_t>(dc));
  }
  ShowDrawn(hwnd, area);
}

void ForgetWindow(HWND hwnd) {
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  t.windowSurfaces.erase(hwnd);
  ForgetDamage(hwnd);
  std::erase_if(t.dcs, [&](const auto& e) { return e.second->hwnd == hwnd; });
}

std::shared_ptr<CBitmap> Surface(CDc& dc) {
  if (dc.windowSurface) {
    dc.touched = true;
    return dc.windowSurface;
  }
  if (!dc.bitmap) return nullptr;
  auto o = FindObject(dc.bitmap);
  if (!o || o->type != OBJ_BITMAP) return nullptr;
  return std::get<std::shared_ptr<CBitmap>>(o->value);
}

POINT ToDevice(const CDc& dc, POINT p) {
  return POINT{p.x - dc.state.windowOrg.x + dc.state.viewportOrg.x + dc.deviceOrigin.x,
               p.y - dc.state.windowOrg.y + dc.state.viewportOrg.y + dc.deviceOrigin.y};
}

CRegion Clip(CDc& dc) {
  CRegion r;
  auto s = Surface(dc);
  if (!s) return r;
  r.Add(RECT{0, 0, s->width, s->height});
  if (dc.hasSystemClip) r.Intersect(dc.systemClip);
  if (dc.state.clip) r.Intersect(*dc.state.clip);
  return r;
}

namespace {

bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& x, const RECT& y) {
           return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
         });
}

// The context's clip (surface coordinates) and its origin, as a context made
// on the surface has them.
void SetUp(cairo_t* cr, const CBitmap& s, const CRegion& clip, POINT origin) {
  if (s.bottomUp) {
    cairo_matrix_t flip;
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, s.height);
    cairo_set_matrix(cr, &flip);
  }
  for (const RECT& r : clip.Rects()) cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_clip(cr);
  cairo_translate(cr, origin.x, origin.y);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
}

}  // namespace

CCairo::CCairo(CDc& dc) {
  auto s = Surface(dc);
  if (!s) return;
  const POINT o = ToDevice(dc, POINT{0, 0});
  CKeptCairo& k = s->kept;
  if (k.busy) {
    const CRegion clip = Clip(dc);
    if (clip.Empty()) return;
    m_cr = cairo_create(s->surface);
    SetUp(m_cr, *s, clip, o);
    return;
  }
  // The kept level stands while the context's clips and origin are those it
  // was made from (the surface, and so its size, is the bitmap's own).
  const bool same = k.set && k.origin.x == o.x && k.origin.y == o.y && k.hasSystemClip == dc.hasSystemClip &&
                    (!dc.hasSystemClip || SameRects(k.systemClip, dc.systemClip.Rects())) &&
                    k.hasClip == dc.state.clip.has_value() &&
                    (!dc.state.clip || SameRects(k.clip, dc.state.clip->Rects()));
  if (!same) {
    const CRegion clip = Clip(dc);
    if (clip.Empty()) return;
    if (!k.cr) k.cr = cairo_create(s->surface);
    if (k.set) cairo_restore(k.cr);  // back to the fresh state
    cairo_save(k.cr);
    SetUp(k.cr, *s, clip, o);
    k.set = true;
    k.origin = o;
    k.hasSystemClip = dc.hasSystemClip;
    if (dc.hasSystemClip) k.systemClip = dc.systemClip.Rects();
    k.hasClip = dc.state.clip.has_value();
    if (dc.state.clip) k.clip = dc.state.clip->Rects();
  }
  cairo_save(k.cr);
  k.busy = true;
  m_cr = k.cr;
  m_kept = std::move(s);
}

CCairo::~CCairo() {
  if (!m_cr) return;
  if (!m_kept) {
    cairo_destroy(m_cr);
    return;
  }
  CKeptCairo& k = m_kept->kept;
  // The path is not part of the saved state.
  cairo_new_path(m_cr);
  cairo_restore(m_cr);
  k.busy = false;
  // A context in error stays so: the next call makes a new one.
  if (cairo_status(m_cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(m_cr);
    k.cr = nullptr;
    k.set = false;
  }
}

void SetColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

namespace {

// The 8x8 hatch patterns, one bit a pixel, top row first.
constexpr BYTE kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

std::uint32_t Pixel(COLORREF c) {
  return 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
         (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

}  // namespace

bool SetBrushSource(cairo_t* cr, CDc& dc, HGDIOBJ brush) {
  auto o = FindObject(brush);
  if (!o || o->type != OBJ_BRUSH) return false;
  const CBrush& b = std::get<CBrush>(o->value);
  std::shared_ptr<CBitmap> tile;
  cairo_surface_t* owned = nullptr;  // a surface made here, its pixels cairo's own
  switch (b.style) {
    case BS_NULL: return false;
    case BS_SOLID:
      SetColor(cr, b.sysColor == -2 ? dc.state.dcBrush : b.sysColor >= 0 ? GetSysColor(b.sysColor) : b.color);
      return true;
    case BS_HATCHED: {
      // Hatch lines in the brush colour over the background colour (or nothing
      // when the background mode is transparent).
      // The tile must outlive this call inside the Cairo pattern, so Cairo owns
      // its pixels (a tile of our own would be freed under the pattern).
      owned = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
      cairo_surface_flush(owned);
      unsigned char* data = cairo_image_surface_get_data(owned);
      const int stride = cairo_image_surface_get_stride(owned);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const bool on = (kHatches[b.hatch][y] >> (7 - x)) & 1;
          const std::uint32_t p = on ? Pixel(b.color) : (dc.state.bkMode == OPAQUE ? Pixel(dc.state.back) : 0);
          std::memcpy(data + y * stride + x * 4, &p, 4);
        }
      cairo_surface_mark_dirty(owned);
      break;
    }
    case BS_PATTERN: tile = b.pattern; break;
    default: return false;
  }
  if (!owned && !tile) return false;
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(owned ? owned : tile->surface);
  if (owned) cairo_surface_destroy(owned);  // the pattern holds it now
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
  // Patterns line up with the brush origin, in the context's device coordinates:
  // (0, 0) is the context's own corner (a child window's client area for its
  // GetDC or BeginPaint), not the corner of the top-level surface it draws on.
  // The window and viewport origins do not move it.
  const POINT o0 = ToDevice(dc, POINT{0, 0});
  cairo_matrix_t pm;
  cairo_matrix_init_translate(&pm, o0.x - dc.deviceOrigin.x - dc.state.brushOrg.x,
                              o0.y - dc.deviceOrigin.y - dc.state.brushOrg.y);
  cairo_pattern_set_matrix(pat, &pm);
  cairo_set_source(cr, pat);
  cairo_pattern_destroy(pat);
  return true;
}

}  // namespace platform::ui::gdi

using namespace platform::ui::gdi;

HDC CreateCompatibleDC(HDC) {
  auto dc = std::make_unique<CDc>();
  dc->memory = true;
  // A new memory context holds a 1x1 bitmap of its own, which it frees with
  // itself. DeleteObject leaves it alone, as Windows leaves its default bitmap.
  dc->bitmap = dc->ownBitmap = CreateBitmap(1, 1, 1, 32, nullptr);
  if (auto o = FindObject(dc->bitmap)) o->stock = true;
  return AddDc(std::move(dc));
}

BOOL DeleteDC(HDC dc) {
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  auto it = t.dcs.find(reinterpret_cast<std::uintptr_t>(dc));
  if (it == t.dcs.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second->bitmap) {
    if (auto o = FindObject(it->second->bitmap)) o->selectedIn--;
  }
  if (it->second->ownBitmap) t.objects.erase(reinterpret_cast<std::uintptr_t>(it->second->ownBitmap));
  t.dcs.erase(it);
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  if (!hwnd) hwnd = GetDesktopWindow();
  return MakeWindowDc(hwnd, nullptr, false);
}

HDC GetWindowDC(HWND hwnd) { return MakeWindowDc(hwnd ? hwnd : GetDesktopWindow(), nullptr, true); }

int ReleaseDC(HWND, HDC dc) {
  {
    CTable& t = Table();
    std::lock_guard lock(t.lock);
    CDc* d = FindDc(dc);
    if (!d || d->memory) return 0;
  }
  FreeWindowDc(dc);
  return 1;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto o = FindObject(object);
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  CDc* d = FindDc(dc);
  if (!d || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto swap = [&](HGDIOBJ& slot) {
    HGDIOBJ old = slot;
    slot = object;
    return old;
  };
  switch (o->type) {
    case OBJ_BRUSH: return swap(d->state.brush);
    case OBJ_PEN: return swap(d->state.pen);
    case OBJ_FONT: return swap(d->state.font);
    case OBJ_BITMAP: {
      // A bitmap goes into one memory context at a time.
      if (!d->memory || (o->selectedIn > 0 && d->bitmap != object)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      if (d->bitmap == object) return object;
      if (auto old = FindObject(d->bitmap)) old->selectedIn--;
      o->selectedIn++;
      return swap(d->bitmap);
    }
    case OBJ_REGION: {
      const int r = SelectClipRgn(dc, static_cast<HRGN>(object));
      return reinterpret_cast<HGDIOBJ>(static_cast<INT_PTR>(r));
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  return WithDc(
      dc,
      [&](CDc& d) -> HGDIOBJ {
        switch (type) {
          case OBJ_BRUSH: return d.state.brush;
          case OBJ_PEN: return d.state.pen;
          case OBJ_FONT: return d.state.font;
          case OBJ_BITMAP: return d.bitmap;
          default: return nullptr;
        }
      },
      static_cast<HGDIOBJ>(nullptr));
}

int SaveDC(HDC dc) {
  return WithDc(
      dc,
      [](CDc& d) {
        d.saved.push_back(d.state);
        return static_cast<int>(d.saved.size());
      },
      0);
}

BOOL RestoreDC(HDC dc, int saved) {
  return WithDc(
      dc,
      [&](CDc& d) -> BOOL {
        const int n = static_cast<int>(d.saved.size());
        const int index = saved < 0 ? n + saved : saved - 1;
        if (index < 0 || index >= n) return FALSE;
        d.state = d.saved[static_cast<std::size_t>(index)];
        d.saved.resize(static_cast<std::size_t>(index));
        return TRUE;
      },
      FALSE);
}

int GetDeviceCaps(HDC, int index) {
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case BITSPIXEL: return 32;
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    default: return 0;
  }
}

#define OB_DC_SETTER(Name, Type, field, failed)                                     \
  Type Name(HDC dc, Type value) {                                                   \
    return WithDc(                                                                  \
        dc, [&](CDc& d) { return std::exchange(d.state.field, value); }, failed);   \
  }
OB_DC_SETTER(SetTextColor, COLORREF, text, CLR_INVALID)
OB_DC_SETTER(SetBkColor, COLORREF, back, CLR_INVALID)
OB_DC_SETTER(SetBkMode, int, bkMode, 0)
OB_DC_SETTER(SetTextAlign, UINT, textAlign, 0xFFFFFFFFu)
OB_DC_SETTER(SetStretchBltMode, int, stretchMode, 0)
OB_DC_SETTER(SetDCBrushColor, COLORREF, dcBrush, CLR_INVALID)
OB_DC_SETTER(SetDCPenColor, COLORREF, dcPen, CLR_INVALID)
#undef OB_DC_SETTER

COLORREF GetTextColor(HDC dc) { return WithDc(dc, [](CDc& d) { return d.state.text; }, CLR_INVALID); }
COLORREF GetBkColor(HDC dc) { return WithDc(dc, [](CDc& d) { return d.state.back; }, CLR_INVALID); }
int GetBkMode(HDC dc) { return WithDc(dc, [](CDc& d) { return d.state.bkMode; }, 0); }

namespace {

BOOL SetPoint(HDC dc, POINT CDcState::*field, int x, int y, LPPOINT old, bool offset) {
  return WithDc(
      dc,
      [&](CDc& d) -> BOOL {
        POINT& p = d.state.*field;
        if (old) *old = p;
        p = offset ? POINT{p.x + x, p.y + y} : POINT{x, y};
        return TRUE;
      },
      FALSE);
}

}  // namespace

BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old) { return SetPoint(dc, &CDcState::viewportOrg, x, y, old, false); }
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT old) {
  return SetPoint(dc, &CDcState::viewportOrg, dx, dy, old, true);
}
BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old) { return SetPoint(dc, &CDcState::windowOrg, x, y, old, false); }
BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT old) { return SetPoint(dc, &CDcState::brushOrg, x, y, old, false); }
namespace {

// Logical to device points (+1) or back (-1): only the origins map (MM_TEXT).
BOOL MapPoints(HDC dc, LPPOINT points, int count, int direction) {
  if (count < 0 || (count > 0 && !points)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithDc(
      dc,
      [&](CDc& d) -> BOOL {
        const int dx = direction * (d.state.viewportOrg.x - d.state.windowOrg.x);
        const int dy = direction * (d.state.viewportOrg.y - d.state.windowOrg.y);
        for (int i = 0; i < count; ++i) {
          points[i].x += dx;
          points[i].y += dy;
        }
        return TRUE;
      },
      FALSE);
}

}  // namespace

BOOL LPtoDP(HDC dc, LPPOINT points, int count) { return MapPoints(dc, points, count, +1); }
BOOL DPtoLP(HDC dc, LPPOINT points, int count) { return MapPoints(dc, points, count, -1); }

BOOL GetCurrentPositionEx(HDC dc, LPPOINT position) {
  return WithDc(
      dc,
      [&](CDc& d) -> BOOL {
        if (position) *position = d.state.position;
        return TRUE;
      },
      FALSE);
}

BOOL GetViewportOrgEx(HDC dc, LPPOINT origin) {
  return WithDc(
      dc,
      [&](CDc& d) -> BOOL {
        if (origin) *origin = d.state.viewportOrg;
        return TRUE;
      },
      FALSE);
}

// Clipping: a selected region is in device units (the viewport origin does not
// move it); rectangles given to IntersectClipRect are logical.
int SelectClipRgn(HDC dc, HRGN region) {
  CRegion copy;
  bool have = false;
  if (region) {
    auto o = FindObject(region);
    if (!o || o->type != OBJ_REGION) {
      SetLastError(ERROR_INVALID_HANDLE);
      return ERROR_REGION;
    }
    copy = std::get<CRgn>(o->value).region;
    have = true;
  }
  return WithDc(
      dc,
      [&](CDc& d) {
        if (!have) {
          d.state.clip.reset();
          return SIMPLEREGION;
        }
        copy.Offset(d.deviceOrigin.x, d.deviceOrigin.y);
        d.state.clip = copy;
        const CRegion c = Clip(d);
        return c.Empty() ? NULLREGION : c.Rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
      },
      ERROR_REGION);
}

namespace {

int ChangeClip(HDC dc, int left, int top, int right, int bottom, bool intersect) {
  return WithDc(
      dc,
      [&](CDc& d) {
        const POINT a = ToDevice(d, POINT{left, top});
        const POINT b = ToDevice(d, POINT{right, bottom});
        const RECT r{a.x, a.y, b.x, b.y};
        if (!d.state.clip) {
          CRegion all;
          if (auto s = Surface(d)) all.Add(RECT{0, 0, s->width, s->height});
          d.state.clip = all;
        }
        if (intersect)
          d.state.clip->Clip(r);
        else
          d.state.clip->Subtract(r);
        const CRegion c = Clip(d);
        return c.Empty() ? NULLREGION : c.Rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
      },
      ERROR_REGION);
}

}  // namespace

int IntersectClipRect(HDC dc, int l, int t, int r, int b) { return ChangeClip(dc, l, t, r, b, true); }
int ExcludeClipRect(HDC dc, int l, int t, int r, int b) { return ChangeClip(dc, l, t, r, b, false); }

int GetClipBox(HDC dc, LPRECT rect) {
  return WithDc(
      dc,
      [&](CDc& d) {
        const CRegion c = Clip(d);
        RECT box = c.Bounds();
        const POINT o = ToDevice(d, POINT{0, 0});
        OffsetRect(&box, -o.x, -o.y);
        if (rect) *rect = box;
        return c.Empty() ? NULLREGION : c.Rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
      },
      ERROR_REGION);
}

namespace platform::ui {

namespace {

bool SavePng(CBitmap& b, const char* path, bool opaque) {
  b.BeginRaw();
  // PNG rows are top-down: copy through At() so bottom-up bitmaps come out upright.
  CBitmap out(b.width, b.height, false);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      std::uint32_t p = b.At(x, y);
      out.At(x, y) = opaque ? (p | 0xFF000000u) : p;
    }
  out.EndRaw();
  return cairo_surface_write_to_png(out.surface, path) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool SaveWindowPng(HWND hwnd, const char* path) {
  HWND root = GetAncestor(hwnd, GA_ROOT);
  std::shared_ptr<CBitmap> s;
  {
    CTable& t = Table();
    std::lock_guard lock(t.lock);
    auto it = t.windowSurfaces.find(root);
    if (it == t.windowSurfaces.end()) return false;
    s = it->second;
  }
  return SavePng(*s, path, true);
}

bool SaveBitmapPng(HBITMAP bitmap, const char* path) {
  auto o = FindObject(bitmap);
  if (!o || o->type != OBJ_BITMAP) return false;
  return SavePng(*std::get<std::shared_ptr<CBitmap>>(o->value), path, false);
}

}  // namespace platform::ui
