// Shapes, fills, gradients and blits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/ui/gdi/internal.h"

using namespace platform::ui::gdi;

namespace {

std::uint32_t ToPixel(COLORREF c) {
  return 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
         (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}
COLORREF ToColor(std::uint32_t p) {
  return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
}

// The pen of a context, or nullopt for a null pen.
std::optional<CPen> PenOf(CDc& d) {
  auto o = FindObject(d.state.pen);
  if (!o || o->type != OBJ_PEN) return std::nullopt;
  CPen p = std::get<CPen>(o->value);
  if (p.style == PS_NULL) return std::nullopt;
  if (p.color == CLR_INVALID) p.color = d.state.dcPen;
  return p;
}

template <typename F>
BOOL Draw(HDC dc, F f) {
  return WithDc(
      dc,
      [&](CDc& d) -> BOOL {
        CCairo cr(d);
        if (cr) f(d, cr.get());  // else nothing visible to draw on
        return TRUE;
      },
      FALSE);
}

// Outlines with a 1-pixel pen run through pixel centres; wider pens are centred
// on the outline, as GDI draws them.
void StrokeWithPen(cairo_t* cr, const CPen& pen) {
  SetColor(cr, pen.color);
  cairo_set_line_width(cr, pen.width);
  if (pen.style == PS_DOT || pen.style == PS_DASH) {
    const double dots[] = {pen.style == PS_DOT ? 1.0 : 6.0, pen.style == PS_DOT ? 1.0 : 2.0};
    cairo_set_dash(cr, dots, 2, 0);
  }
  cairo_stroke(cr);
}

// Direct pixel work: gives each part of a device rectangle inside the clip,
// with the surface it lies on.
template <typename F>
void ForClippedRects(CDc& d, RECT device, F f) {
  auto s = Surface(d);
  if (!s) return;
  const CRegion clip = Clip(d);
  s->BeginRaw();
  for (const RECT& c : clip.Rects()) {
    RECT r;
    if (IntersectRect(&r, &c, &device)) f(*s, r);
  }
  s->EndRaw();
}

// Visits every surface pixel of a device rectangle inside the clip.
template <typename F>
void ForClipped(CDc& d, RECT device, F f) {
  ForClippedRects(d, device, [&](CBitmap& s, const RECT& r) {
    for (int y = r.top; y < r.bottom; ++y) {
      std::uint32_t* row = &s.At(r.left, y);
      for (int x = r.left; x < r.right; ++x) f(row[x - r.left], x, y);
    }
  });
}

RECT DeviceRect(CDc& d, int l, int t, int r, int b) {
  const POINT a = ToDevice(d, POINT{std::min(l, r), std::min(t, b)});
  const POINT z = ToDevice(d, POINT{std::max(l, r), std::max(t, b)});
  return RECT{a.x, a.y, z.x, z.y};
}

// A solid brush's colour, or nullopt for a brush of another kind (or none).
std::optional<COLORREF> SolidColour(const CDc& d, HGDIOBJ brush) {
  auto o = FindObject(brush);
  if (!o || o->type != OBJ_BRUSH) return std::nullopt;
  const CBrush& b = std::get<CBrush>(o->value);
  if (b.style != BS_SOLID) return std::nullopt;
  return b.sysColor == -2 ? d.state.dcBrush : b.sysColor >= 0 ? GetSysColor(b.sysColor) : b.color;
}

// A device rectangle of the surface set to one pixel value, row by row through
// the C library's wide fill (vector stores chosen for the processor): a list's
// or a window's background is megabytes a paint, and Cairo's way to the same
// pixels (an opaque colour over anything is that colour) ends in pixman's
// narrower store loop after setting up a composite.
static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
void FillPixels(CBitmap& s, const RECT& r, std::uint32_t pixel) {
  const auto n = static_cast<std::size_t>(r.right - r.left);
  for (int y = r.top; y < r.bottom; ++y) std::wmemset(reinterpret_cast<wchar_t*>(&s.At(r.left, y)), static_cast<wchar_t>(pixel), n);
}

}  // namespace

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  COLORREF result = CLR_INVALID;
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  CDc* d = FindDc(dc);
  if (!d) return CLR_INVALID;
  const POINT p = ToDevice(*d, POINT{x, y});
  ForClipped(*d, RECT{p.x, p.y, p.x + 1, p.y + 1}, [&](std::uint32_t& px, int, int) {
    px = ToPixel(color);
    result = color & 0xFFFFFF;
  });
  return result;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  CDc* d = FindDc(dc);
  if (!d) return CLR_INVALID;
  auto s = Surface(*d);
  const POINT p = ToDevice(*d, POINT{x, y});
  if (!s || !Clip(*d).Contains(p)) return CLR_INVALID;
  s->BeginRaw();
  return ToColor(s->At(p.x, p.y));
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old) {
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  CDc* d = FindDc(dc);
  if (!d) return FALSE;
  if (old) *old = d->state.position;
  d->state.position = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  return Draw(dc, [&](CDc& d, cairo_t* cr) {
    const POINT from = d.state.position;
    d.state.position = POINT{x, y};
    auto pen = PenOf(d);
    if (!pen) return;
    if (pen->width == 1 && (from.x == x || from.y == y)) {
      // Straight 1-pixel lines cover the pixels from the start up to, not
      // including, the end.
      SetColor(cr, pen->color);
      const int l = std::min(from.x, x), r = std::max(from.x, x), t = std::min(from.y, y), b = std::max(from.y, y);
      if (from.y == y)
        cairo_rectangle(cr, from.x <= x ? from.x : x + 1, y, r - l, 1);
      else
        cairo_rectangle(cr, x, from.y <= y ? from.y : y + 1, 1, b - t);
      cairo_fill(cr);
      return;
    }
    if (pen->width == 1 && pen->style == PS_SOLID) {
      // A slanted 1-pixel line: one pixel per step along its longer axis, the
      // other coordinate rounded to the nearest pixel (halves downwards and to
      // the right), from the start up to, not including, the end.
      auto surface = Surface(d);
      if (!surface) return;
      SetColor(cr, pen->color);
      const long long dx = static_cast<long long>(x) - from.x, dy = static_cast<long long>(y) - from.y;
      const long long steps = std::max(std::llabs(dx), std::llabs(dy));
      const auto along = [&](long long i, long long delta, int origin) {
        // origin + round(i * delta / steps), exactly, in integers.
        const long long n = 2 * i * delta + steps, q = 2 * steps;
        return origin + (n >= 0 ? n / q : -((-n + q - 1) / q));
      };
      // Only the steps that can fall on the surface are walked (a line may run
      // far outside it): both coordinates move monotonically along the line.
      const POINT o = ToDevice(d, POINT{0, 0});
      double first = 0, last = static_cast<double>(steps);
      const auto keep = [&](long long origin, long long delta, long long low, long long high) {
        if (delta == 0) {
          if (origin < low || origin >= high) last = -1;
          return;
        }
        const double a = double(low - origin) * double(steps) / double(delta);
        const double b = double(high - origin) * double(steps) / double(delta);
        first = std::max(first, std::min(a, b) - 1);
        last = std::min(last, std::max(a, b) + 1);
      };
      keep(from.x, dx, -o.x, surface->width - o.x);
      keep(from.y, dy, -o.y, surface->height - o.y);
      for (long long i = static_cast<long long>(std::max(first, 0.0)); i < steps && i <= last; ++i)
        cairo_rectangle(cr, static_cast<double>(along(i, dx, from.x)), static_cast<double>(along(i, dy, from.y)), 1, 1);
      cairo_fill(cr);
      return;
    }
    cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
    cairo_line_to(cr, x + 0.5, y + 0.5);
    StrokeWithPen(cr, *pen);
  });
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return FALSE;
  // A small number is a system colour plus one, as window classes give it.
  if (reinterpret_cast<UINT_PTR>(brush) > 0 && reinterpret_cast<UINT_PTR>(brush) <= 31)
    brush = GetSysColorBrush(static_cast<int>(reinterpret_cast<UINT_PTR>(brush)) - 1);
  return WithDc(
      dc,
      [&](CDc& d) -> BOOL {
        if (const std::optional<COLORREF> colour = SolidColour(d, brush)) {
          const std::uint32_t pixel = ToPixel(*colour);
          ForClippedRects(d, DeviceRect(d, rect->left, rect->top, rect->right, rect->bottom),
                          [pixel](CBitmap& s, const RECT& r) { FillPixels(s, r, pixel); });
          return TRUE;
        }
        CCairo cr(d);
        if (!cr || !SetBrushSource(cr.get(), d, brush)) return TRUE;  // nothing visible, or no brush
        cairo_rectangle(cr.get(), rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        cairo_fill(cr.get());
        return TRUE;
      },
      FALSE);
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect || IsRectEmpty(rect)) return FALSE;
  return Draw(dc, [&](CDc& d, cairo_t* cr) {
    if (!SetBrushSource(cr, d, brush)) return;
    const RECT& r = *rect;
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, 1);
    cairo_rectangle(cr, r.left, r.bottom - 1, r.right - r.left, 1);
    cairo_rectangle(cr, r.left, r.top + 1, 1, r.bottom - r.top - 2);
    cairo_rectangle(cr, r.right - 1, r.top + 1, 1, r.bottom - r.top - 2);
    cairo_fill(cr);
  });
}

BOOL InvertRect(HDC dc, const RECT* rect) {
  if (!rect) return FALSE;
  return PatBlt(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, DSTINVERT);
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  return Draw(dc, [&](CDc& d, cairo_t* cr) {
    auto pen = PenOf(d);
    if (SetBrushSource(cr, d, d.state.brush)) {
      const int inset = pen ? 1 : 0;
      cairo_rectangle(cr, left + inset, top + inset, right - left - 2 * inset, bottom - top - 2 * inset);
      cairo_fill(cr);
    }
    if (pen) {
      cairo_rectangle(cr, left + 0.5, top + 0.5, right - left - 1, bottom - top - 1);
      StrokeWithPen(cr, *pen);
    }
  });
}

namespace {

void RoundedPath(cairo_t* cr, double l, double t, double r, double b, double rx, double ry) {
  rx = std::min(rx, (r - l) / 2);
  ry = std::min(ry, (b - t) / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, l, t, r - l, b - t);
    return;
  }
  cairo_new_sub_path(cr);
  const auto corner = [&](double cx, double cy, double a0) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
    cairo_restore(cr);
  };
  corner(r - rx, t + ry, -M_PI / 2);
  corner(r - rx, b - ry, 0);
  corner(l + rx, b - ry, M_PI / 2);
  corner(l + rx, t + ry, M_PI);
  cairo_close_path(cr);
}

}  // namespace

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height) {
  return Draw(dc, [&](CDc& d, cairo_t* cr) {
    auto pen = PenOf(d);
    if (SetBrushSource(cr, d, d.state.brush)) {
      RoundedPath(cr, left, top, right, bottom, width / 2.0, height / 2.0);
      cairo_fill(cr);
    }
    if (pen) {
      RoundedPath(cr, left + 0.5, top + 0.5, right - 0.5, bottom - 0.5, width / 2.0, height / 2.0);
      StrokeWithPen(cr, *pen);
    }
  });
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  return RoundRect(dc, left, top, right, bottom, right - left, bottom - top);
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
  if (!points || count < 2) return FALSE;
  return Draw(dc, [&](CDc& d, cairo_t* cr) {
    auto path = [&](double off) {
      cairo_move_to(cr, points[0].x + off, points[0].y + off);
      for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x + off, points[i].y + off);
      cairo_close_path(cr);
    };
    if (SetBrushSource(cr, d, d.state.brush)) {
      path(0);
      cairo_fill(cr);
    }
    if (auto pen = PenOf(d)) {
      path(0.5);
      StrokeWithPen(cr, *pen);
    }
  });
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  if (rop == PATCOPY) {
    const RECT r{x, y, x + width, y + height};
    CTable& t = Table();
    std::lock_guard lock(t.lock);
    CDc* d = FindDc(dc);
    if (!d) return FALSE;
    return FillRect(dc, &r, static_cast<HBRUSH>(d->state.brush)) ? TRUE : FALSE;
  }
  return WithDc(dc, [&](CDc& d) -> BOOL {
    const RECT r = DeviceRect(d, x, y, x + width, y + height);
    switch (rop) {
      case BLACKNESS: ForClipped(d, r, [](std::uint32_t& p, int, int) { p = 0xFF000000u; }); return TRUE;
      case WHITENESS: ForClipped(d, r, [](std::uint32_t& p, int, int) { p = 0xFFFFFFFFu; }); return TRUE;
      case DSTINVERT: ForClipped(d, r, [](std::uint32_t& p, int, int) { p ^= 0x00FFFFFFu; }); return TRUE;
      default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
  }, FALSE);
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  if (!rect) return FALSE;
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  CDc* d = FindDc(dc);
  if (!d) return FALSE;
  // Every other pixel of the outline inverted: drawn twice, it is gone. The
  // outline's four sides, each pixel once (the corners with the rows).
  const RECT r = DeviceRect(*d, rect->left, rect->top, rect->right, rect->bottom);
  if (r.left >= r.right || r.top >= r.bottom) return TRUE;
  const auto invert = [](std::uint32_t& p, int x, int y) {
    if (((x + y) & 1) == 0) p ^= 0x00FFFFFFu;
  };
  ForClipped(*d, RECT{r.left, r.top, r.right, r.top + 1}, invert);
  if (r.bottom - 1 > r.top) ForClipped(*d, RECT{r.left, r.bottom - 1, r.right, r.bottom}, invert);
  if (r.bottom - r.top > 2) {
    ForClipped(*d, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, invert);
    if (r.right - 1 > r.left) ForClipped(*d, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, invert);
  }
  return TRUE;
}

BOOL GradientFill(HDC dc, TRIVERTEX* vertices, ULONG vertexCount, void* mesh, ULONG meshCount, ULONG mode) {
  if (!vertices || !mesh || (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
  for (ULONG i = 0; i < meshCount; ++i)
    if (rects[i].UpperLeft >= vertexCount || rects[i].LowerRight >= vertexCount) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  CDc* d = FindDc(dc);
  if (!d) return FALSE;
  for (ULONG i = 0; i < meshCount; ++i) {
    TRIVERTEX a = vertices[rects[i].UpperLeft];
    TRIVERTEX b = vertices[rects[i].LowerRight];
    if (a.x > b.x) std::swap(a.x, b.x);
    if (a.y > b.y) std::swap(a.y, b.y);
    const RECT r = DeviceRect(*d, a.x, a.y, b.x, b.y);
    const bool horizontal = mode == GRADIENT_FILL_RECT_H;
    const int span = horizontal ? r.right - r.left : r.bottom - r.top;
    // Each colour runs linearly from the first edge's value to the last's; a
    // channel is 16 bits, of which the pixel keeps the top 8. A pixel's colour
    // depends on its column (or row) alone: each is worked out once.
    const auto colourAt = [&](int pos) {
      const auto mix = [&](COLOR16 from, COLOR16 to) {
        const long long v = from + (static_cast<long long>(to) - from) * pos / std::max(span, 1);
        return static_cast<std::uint32_t>(v >> 8) & 0xFF;
      };
      return 0xFF000000u | (mix(a.Red, b.Red) << 16) | (mix(a.Green, b.Green) << 8) | mix(a.Blue, b.Blue);
    };
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(std::max(span, 0)));
    for (int pos = 0; pos < span; ++pos) colours[static_cast<std::size_t>(pos)] = colourAt(pos);
    ForClipped(*d, r, [&](std::uint32_t& p, int x, int y) {
      const int pos = horizontal ? x - r.left : y - r.top;
      p = pos >= 0 && pos < span ? colours[static_cast<std::size_t>(pos)] : colourAt(pos);
    });
  }
  return TRUE;
}

namespace {

// A source rectangle read through a context: the pixel at a logical position of
// the source context, or nullopt when outside its bitmap.
struct CSource {
  std::shared_ptr<CBitmap> bitmap;
  POINT origin;  // device position of logical (0,0)
  std::optional<std::uint32_t> At(int x, int y) const {
    const int dx = x + origin.x;
    const int dy = y + origin.y;
    if (!bitmap || dx < 0 || dy < 0 || dx >= bitmap->width || dy >= bitmap->height) return std::nullopt;
    return bitmap->At(dx, dy);
  }
};

std::uint32_t Rop(DWORD rop, std::uint32_t s, std::uint32_t d) {
  switch (rop) {
    case SRCCOPY: return s;
    case SRCPAINT: return (s | d) & 0x00FFFFFFu;
    case SRCAND: return s & d & 0x00FFFFFFu;
    case SRCINVERT: return (s ^ d) & 0x00FFFFFFu;
    case NOTSRCCOPY: return ~s & 0x00FFFFFFu;
    default: return d;
  }
}

// Blits a row at a time: `rows(target, source, origin, r, a)` draws the part
// `a` (inside the clip) of the destination device rectangle `r`, reading the
// source bitmap whose device position of logical (0,0) is `origin`.
template <typename Rows>
BOOL BlitByRows(HDC dest, int x, int y, int width, int height, HDC src, Rows rows) {
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  CDc* d = FindDc(dest);
  CDc* s = FindDc(src);
  if (!d || !s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::shared_ptr<CBitmap> source = Surface(*s);
  if (!source) return FALSE;
  const POINT origin = ToDevice(*s, POINT{0, 0});
  source->BeginRaw();
  std::shared_ptr<CBitmap> target = Surface(*d);
  if (!target) return TRUE;
  // Copying within one surface reads from a snapshot, so overlapping moves work.
  if (source == target) {
    auto snapshot = std::make_shared<CBitmap>(source->width, source->height, source->bottomUp);
    snapshot->pixels.CopyFrom(source->pixels);
    source = snapshot;
  }
  const RECT r = DeviceRect(*d, x, y, x + width, y + height);
  const CRegion clip = Clip(*d);
  target->BeginRaw();
  for (const RECT& c : clip.Rects()) {
    RECT a;
    if (IntersectRect(&a, &c, &r)) rows(*target, source, origin, r, a);
  }
  target->EndRaw();
  return TRUE;
}

// An unscaled blit: `combine(dest, source, n)` merges n source pixels into n
// destination pixels. The same pixels as Blit with a source picked at the same
// offset, without a call and a bounds test per pixel.
template <typename CombineRow>
BOOL BlitRows(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, CombineRow combine) {
  return BlitByRows(dest, x, y, width, height, src,
                    [&](CBitmap& target, const std::shared_ptr<CBitmap>& bitmap, POINT origin, const RECT& r,
                        const RECT& a) {
                      CBitmap& source = *bitmap;
                      // Destination device pixel (px, py) reads source device pixel
                      // (px + shiftX, py + shiftY); those outside the source are left alone.
                      const int shiftX = srcX + origin.x - r.left;
                      const int shiftY = srcY + origin.y - r.top;
                      const RECT inSource{-shiftX, -shiftY, source.width - shiftX, source.height - shiftY};
                      RECT b;
                      if (!IntersectRect(&b, &a, &inSource)) return;
                      const int n = b.right - b.left;
                      for (int py = b.top; py < b.bottom; ++py)
                        combine(&target.At(b.left, py), &source.At(b.left + shiftX, py + shiftY), n);
                    });
}

// A blit pixel by pixel: `pick` maps a destination pixel (relative to the
// destination rectangle) to the source value to combine, or nullopt to skip.
template <typename Pick, typename Combine>
BOOL Blit(HDC dest, int x, int y, int width, int height, HDC src, Pick pick, Combine combine) {
  return BlitByRows(dest, x, y, width, height, src,
                    [&](CBitmap& target, const std::shared_ptr<CBitmap>& bitmap, POINT origin, const RECT& r,
                        const RECT& a) {
                      const CSource source{bitmap, origin};
                      for (int py = a.top; py < a.bottom; ++py)
                        for (int px = a.left; px < a.right; ++px)
                          if (auto v = pick(source, px - r.left, py - r.top))
                            target.At(px, py) = combine(*v, target.At(px, py));
                    });
}

// The source position a destination pixel takes, for a stretch.
int Scale(int i, int destSize, int srcSize) {
  return static_cast<int>((static_cast<long long>(2 * i + 1) * srcSize) / (2LL * destSize));
}

// The source positions of a stretch's destination columns (or rows), mirrored
// or not: worked out once per blit rather than per pixel, for any size a
// window can have; beyond that, per pixel.
class CScaleMap {
 public:
  CScaleMap(int destSize, int srcSize, bool mirror) : m_dest(destSize), m_src(srcSize), m_mirror(mirror) {
    if (destSize <= 0 || destSize > 1 << 15) return;
    m_table.resize(static_cast<std::size_t>(destSize));
    for (int i = 0; i < destSize; ++i) m_table[static_cast<std::size_t>(i)] = Source(i);
  }
  int operator()(int i) const {
    return i >= 0 && static_cast<std::size_t>(i) < m_table.size() ? m_table[static_cast<std::size_t>(i)] : Source(i);
  }

 private:
  int Source(int i) const { return Scale(m_mirror ? m_dest - 1 - i : i, m_dest, m_src); }
  int m_dest;
  int m_src;
  bool m_mirror;
  std::vector<int> m_table;
};

// A stretch: destination pixel (px, py) takes the source pixel at
// (srcX + columns(px - left), srcY + rows(py - top)), merged by
// `combine(source, dest)`; one whose source lies outside the source bitmap is
// left alone. The same pixels as Blit with that pick, a row at a time.
template <typename Combine>
BOOL BlitScaled(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, const CScaleMap& columns,
                const CScaleMap& rows, Combine combine) {
  return BlitByRows(dest, x, y, width, height, src,
                    [&](CBitmap& target, const std::shared_ptr<CBitmap>& bitmap, POINT origin, const RECT& r,
                        const RECT& a) {
                      CBitmap& source = *bitmap;
                      const int baseX = srcX + origin.x, baseY = srcY + origin.y;
                      for (int py = a.top; py < a.bottom; ++py) {
                        const int sy = baseY + rows(py - r.top);
                        if (sy < 0 || sy >= source.height) continue;
                        std::uint32_t* out = &target.At(a.left, py);
                        const std::uint32_t* in = &source.At(0, sy);
                        for (int px = a.left; px < a.right; ++px) {
                          const int sx = baseX + columns(px - r.left);
                          if (sx < 0 || sx >= source.width) continue;
                          out[px - a.left] = combine(in[sx], out[px - a.left]);
                        }
                      }
                    });
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  if (rop == BLACKNESS || rop == WHITENESS || rop == DSTINVERT || rop == PATCOPY)
    return PatBlt(dest, x, y, width, height, rop);
  if (rop != SRCCOPY && rop != SRCPAINT && rop != SRCAND && rop != SRCINVERT && rop != NOTSRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A plain copy takes the source's alpha byte along, as 32-bit blits do.
  if (rop == SRCCOPY)
    return BlitRows(dest, x, y, width, height, src, srcX, srcY,
                    [](std::uint32_t* d, const std::uint32_t* s, int n) { std::copy_n(s, n, d); });
  return BlitRows(dest, x, y, width, height, src, srcX, srcY, [&](std::uint32_t* d, const std::uint32_t* s, int n) {
    for (int i = 0; i < n; ++i) d[i] = 0xFF000000u | Rop(rop, s[i], d[i]);
  });
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
  if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) return FALSE;
  if (rop != SRCCOPY && rop != SRCPAINT && rop != SRCAND && rop != SRCINVERT && rop != NOTSRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int mode = COLORONCOLOR;
  {
    CTable& t = Table();
    std::lock_guard lock(t.lock);
    if (CDc* d = FindDc(dest)) mode = d->state.stretchMode;
  }
  // Negative sizes mirror.
  const bool mirrorX = (width < 0) != (srcWidth < 0);
  const bool mirrorY = (height < 0) != (srcHeight < 0);
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  if (srcWidth < 0) {
    srcX += srcWidth;
    srcWidth = -srcWidth;
  }
  if (srcHeight < 0) {
    srcY += srcHeight;
    srcHeight = -srcHeight;
  }
  const CScaleMap columns(width, srcWidth, mirrorX), rows(height, srcHeight, mirrorY);
  if (mode != HALFTONE || (srcWidth <= width && srcHeight <= height))
    return BlitScaled(dest, x, y, width, height, src, srcX, srcY, columns, rows,
                      [&](std::uint32_t s, std::uint32_t d) { return 0xFF000000u | Rop(rop, s, d); });
  return Blit(
      dest, x, y, width, height, src,
      [&](const CSource& s, int dx, int dy) -> std::optional<std::uint32_t> {
        if (mode != HALFTONE || (srcWidth <= width && srcHeight <= height))
          return s.At(srcX + columns(dx), srcY + rows(dy));
        const int mx = mirrorX ? width - 1 - dx : dx;
        const int my = mirrorY ? height - 1 - dy : dy;
        // HALFTONE shrinking averages the source pixels a destination pixel covers.
        const int x0 = srcX + mx * srcWidth / width, x1 = std::max(x0 + 1, srcX + (mx + 1) * srcWidth / width);
        const int y0 = srcY + my * srcHeight / height, y1 = std::max(y0 + 1, srcY + (my + 1) * srcHeight / height);
        unsigned long long sum[3] = {0, 0, 0};
        int n = 0;
        for (int sy = y0; sy < y1; ++sy)
          for (int sx = x0; sx < x1; ++sx)
            if (auto v = s.At(sx, sy)) {
              sum[0] += (*v >> 16) & 0xFF;
              sum[1] += (*v >> 8) & 0xFF;
              sum[2] += *v & 0xFF;
              ++n;
            }
        if (!n) return std::nullopt;
        return static_cast<std::uint32_t>(((sum[0] + n / 2) / n) << 16 | ((sum[1] + n / 2) / n) << 8 |
                                          ((sum[2] + n / 2) / n));
      },
      [&](std::uint32_t s, std::uint32_t d) { return 0xFF000000u | Rop(rop, s, d); });
}

namespace {

// The compiler's vector types that hold kPixels pixels as bytes and as 16-bit
// lanes.
template <int kPixels>
struct SPixelLanes;
template <>
struct SPixelLanes<2> {
  using Bytes = std::uint8_t __attribute__((vector_size(8)));
  using Lanes = std::uint16_t __attribute__((vector_size(16)));
};
template <>
struct SPixelLanes<4> {
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  using Lanes = std::uint16_t __attribute__((vector_size(32)));
};

// kPixels source pixels weighed into as many destination pixels at one weight
// (and the rest at 255 less), opaque: their channels side by side in 16-bit
// lanes, x / 255 as (x + 1 + (x >> 8)) >> 8.
template <int kPixels>
void BlendPixelsAtOneWeight(std::uint32_t* d, const std::uint32_t* s, std::uint16_t weight, std::uint16_t rest) {
  using Bytes = typename SPixelLanes<kPixels>::Bytes;
  using Lanes = typename SPixelLanes<kPixels>::Lanes;
  Bytes source, target, opaque;
  std::memcpy(&source, s, sizeof source);
  std::memcpy(&target, d, sizeof target);
  std::uint32_t alpha[kPixels];
  std::fill(alpha, alpha + kPixels, 0xFF000000u);
  std::memcpy(&opaque, alpha, sizeof opaque);
  Lanes v = __builtin_convertvector(source, Lanes) * weight + __builtin_convertvector(target, Lanes) * rest + 127;
  v = (v + 1 + (v >> 8)) >> 8;
  const Bytes out = __builtin_convertvector(v, Bytes) | opaque;
  std::memcpy(d, &out, sizeof out);
}

}  // namespace

BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, BLENDFUNCTION blend) {
  if (blend.BlendOp != AC_SRC_OVER || width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0 ||
      (blend.AlphaFormat & ~AC_SRC_ALPHA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) return TRUE;
  {
    // The source rectangle must lie inside the source bitmap.
    CTable& t = Table();
    std::lock_guard lock(t.lock);
    CDc* s = FindDc(src);
    if (!s) return FALSE;
    auto b = Surface(*s);
    const POINT o = ToDevice(*s, POINT{srcX, srcY});
    if (!b || o.x < 0 || o.y < 0 || o.x + srcWidth > b->width || o.y + srcHeight > b->height) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  const std::uint32_t constant = blend.SourceConstantAlpha;
  const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
  const auto combine = [constant, perPixel](std::uint32_t s, std::uint32_t d) {
    // Source colours are premultiplied by their alpha; the constant alpha
    // scales colour and alpha alike.
    const auto channel = [](std::uint32_t v, int shift) { return (v >> shift) & 0xFF; };
    std::uint32_t sr = channel(s, 16) * constant / 255, sg = channel(s, 8) * constant / 255,
                  sb = channel(s, 0) * constant / 255;
    const std::uint32_t sa = perPixel ? channel(s, 24) * constant / 255 : constant;
    if (!perPixel) {
      const auto mix = [&](std::uint32_t sc, std::uint32_t dc) { return (channel(s, sc) * sa + dc * (255 - sa) + 127) / 255; };
      return 0xFF000000u | (mix(16, channel(d, 16)) << 16) | (mix(8, channel(d, 8)) << 8) | mix(0, channel(d, 0));
    }
    // Colour and alpha alike: Src + (1 - Src.Alpha) * Dst, so a transparent
    // image stays transparent where nothing covers it.
    const auto over = [&](std::uint32_t sc, std::uint32_t dc) {
      return std::min<std::uint32_t>(255, sc + (dc * (255 - sa) + 127) / 255);
    };
    return (over(sa, channel(d, 24)) << 24) | (over(sr, channel(d, 16)) << 16) | (over(sg, channel(d, 8)) << 8) |
           over(sb, channel(d, 0));
  };
  if (width == srcWidth && height == srcHeight) {
    if (!perPixel && constant == 255)
      return BlitRows(dest, x, y, width, height, src, srcX, srcY, [](std::uint32_t* d, const std::uint32_t* s, int n) {
        for (int i = 0; i < n; ++i) d[i] = 0xFF000000u | s[i];
      });
    if (!perPixel) {
      // One weight for every pixel: each channel is (s * a + d * (255 - a) + 127) / 255,
      // with x / 255 as (x + 1 + (x >> 8)) >> 8, exact below 65,535 (no sum passes
      // 65,152). Four pixels, then two, at a time; one pixel alone with red and
      // blue side by side in a word.
      return BlitRows(dest, x, y, width, height, src, srcX, srcY,
                      [constant](std::uint32_t* d, const std::uint32_t* s, int n) {
                        const std::uint32_t keep = 255 - constant;
                        const auto weigh = [&](std::uint32_t source, std::uint32_t dest) {
                          const auto rb = (source & 0x00FF00FFu) * constant + (dest & 0x00FF00FFu) * keep + 0x007F007Fu;
                          const auto g = ((source >> 8) & 0xFFu) * constant + ((dest >> 8) & 0xFFu) * keep + 0x7Fu;
                          return 0xFF000000u | (((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu) |
                                 (((g + 1 + (g >> 8)) >> 8) << 8);
                        };
                        const auto c = static_cast<std::uint16_t>(constant);
                        const auto k = static_cast<std::uint16_t>(keep);
                        int i = 0;
                        for (; i + 4 <= n; i += 4) BlendPixelsAtOneWeight<4>(d + i, s + i, c, k);
                        for (; i + 2 <= n; i += 2) BlendPixelsAtOneWeight<2>(d + i, s + i, c, k);
                        for (; i < n; ++i) d[i] = weigh(s[i], d[i]);
                      });
    }
    return BlitRows(dest, x, y, width, height, src, srcX, srcY, [&](std::uint32_t* d, const std::uint32_t* s, int n) {
      for (int i = 0; i < n; ++i) {
        // At full constant alpha an opaque source pixel is itself and a clear
        // one (premultiplied: all zero) leaves the destination as it is.
        if (constant == 255) {
          if ((s[i] >> 24) == 0xFFu) {
            d[i] = s[i];
            continue;
          }
          if (s[i] == 0) continue;
        }
        d[i] = combine(s[i], d[i]);
      }
    });
  }
  const CScaleMap columns(width, srcWidth, false), rows(height, srcHeight, false);
  return BlitScaled(dest, x, y, width, height, src, srcX, srcY, columns, rows, combine);
}

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent) {
  if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::uint32_t key = ToPixel(transparent) & 0x00FFFFFFu;
  const CScaleMap columns(width, srcWidth, false), rows(height, srcHeight, false);
  return BlitScaled(dest, x, y, width, height, src, srcX, srcY, columns, rows, [key](std::uint32_t s, std::uint32_t d) {
    return (s & 0x00FFFFFFu) == key ? d : 0xFF000000u | s;
  });
}
