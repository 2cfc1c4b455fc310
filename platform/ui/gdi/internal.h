// The drawing side's own state: the object table, bitmaps as pixel buffers with
// Cairo surfaces over them, and device contexts. Cairo and Pango stay in the
// drawing sources; nothing above the layer sees them.
#pragma once

#include <cairo.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/internal.h"

namespace platform::ui::gdi {

using platform::ui::detail::CRegion;

// A bitmap's pixels, in one block that stays where it is for the bitmap's life
// (its Cairo surface draws on it). Filled by the C library's wide fills: a
// window's surface is megabytes, and a vector's own fill, built with the
// programs' faults-as-exceptions option, is a loop of single stores several
// times slower. A large block, freed, is kept a while for the next bitmap it
// holds (a window's surface, each paint's back buffer): fresh memory costs a
// page fault per page at its first touch.
// A window's surface may keep its pixels in memory its display gives (shared
// with the display's server, which then reads the frame where it is drawn).
class CPixelBuffer {
 public:
  enum class EUse { kBitmap, kWindowSurface };
  CPixelBuffer(std::size_t count, std::uint32_t fill, EUse use = EUse::kBitmap);
  ~CPixelBuffer();
  CPixelBuffer(const CPixelBuffer&) = delete;
  CPixelBuffer& operator=(const CPixelBuffer&) = delete;
  std::uint32_t* data() { return m_pixels; }
  const std::uint32_t* data() const { return m_pixels; }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::uint32_t& operator[](std::size_t i) { return m_pixels[i]; }
  const std::uint32_t& operator[](std::size_t i) const { return m_pixels[i]; }
  std::uint32_t* begin() { return data(); }
  std::uint32_t* end() { return data() + m_size; }
  const std::uint32_t* begin() const { return data(); }
  const std::uint32_t* end() const { return data() + m_size; }
  // The other buffer's pixels, which must be as many.
  void CopyFrom(const CPixelBuffer& other);

 private:
  std::unique_ptr<std::uint32_t[]> m_data;  // none: the display's memory
  std::uint32_t* m_pixels = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};
// How many freed blocks are kept now; the second frees them all, so that a
// test starts from none whatever ran before it in the process.
std::size_t KeptPixelBlocksForTesting();
void DropKeptPixelBlocksForTesting();

// The display's memory for windows' surfaces: `take` gives a block of the bytes
// asked for, or nullptr (the surface then takes an ordinary block); `giveBack`
// has a block it gave back. Set once the display is open, before any window
// of it draws; called under the table's lock, on any thread.
struct CSurfaceMemory {
  void* (*take)(std::size_t bytes) = nullptr;
  void (*giveBack)(void* block, std::size_t bytes) = nullptr;
};
void SetSurfaceMemory(CSurfaceMemory memory);
// Whether simple lines are shaped by their words (on) or whole, for the tests
// that compare the two; this thread's shaped texts are forgotten.
void SetWordShapingForTesting(bool on);
// Whether text is shaped through HarfBuzz by the layer (on) or by Pango alone,
// for the tests that compare the two; this thread's shaped texts are forgotten.
void SetDirectShapingForTesting(bool on);

// 32-bit pixels, BGRA in memory. A bottom-up bitmap keeps its last row first, as a
// DIB with a positive height does; Cairo draws on it through a flipped matrix.
// The Cairo context kept with a bitmap for the drawing calls on it (see
// CCairo): made once, with the clip and transform of the last call pushed over
// its fresh state, and what they were made from, so that a call with the same
// context state pushes only its own level. Used under the table's lock.
struct CKeptCairo {
  cairo_t* cr = nullptr;
  bool busy = false;  // a CCairo draws with it now
  bool set = false;   // the clip and transform of the fields below are pushed
  POINT origin{0, 0};
  bool hasSystemClip = false;
  std::vector<RECT> systemClip;
  bool hasClip = false;
  std::vector<RECT> clip;

  CKeptCairo() = default;
  ~CKeptCairo() {
    if (cr) cairo_destroy(cr);
  }
  CKeptCairo(const CKeptCairo&) = delete;
  CKeptCairo& operator=(const CKeptCairo&) = delete;
};

struct CBitmap {
  int width = 0;
  int height = 0;
  bool bottomUp = false;
  bool dibSection = false;
  CPixelBuffer pixels;
  cairo_surface_t* surface = nullptr;
  CKeptCairo kept;  // last: its context lets the surface go before the pixels do

  // Every pixel `fill` (0: transparent black).
  CBitmap(int w, int h, bool up, std::uint32_t fill = 0, CPixelBuffer::EUse use = CPixelBuffer::EUse::kBitmap);
  ~CBitmap();
  CBitmap(const CBitmap&) = delete;
  CBitmap& operator=(const CBitmap&) = delete;
  // The pixel at a top-down position; the caller keeps inside the bitmap.
  std::uint32_t& At(int x, int y) { return pixels[static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * width + x]; }
  void BeginRaw() { cairo_surface_flush(surface); }
  void EndRaw() { cairo_surface_mark_dirty(surface); }
};

struct CBrush {
  UINT style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;
  std::shared_ptr<CBitmap> pattern;
  int sysColor = -1;  // a system colour brush follows its colour
};

struct CPen {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct CFont {
  LOGFONTW log{};
};

struct CRgn {
  CRegion region;
};

using CObject = std::variant<std::shared_ptr<CBitmap>, CBrush, CPen, CFont, CRgn>;

struct CGdiObject {
  DWORD type;
  CObject value;
  bool stock = false;
  int selectedIn = 0;  // device contexts a bitmap is selected into
};

struct CDcState {
  HGDIOBJ brush = nullptr;
  HGDIOBJ pen = nullptr;
  HGDIOBJ font = nullptr;
  COLORREF text = RGB(0, 0, 0);
  COLORREF back = RGB(255, 255, 255);
  COLORREF dcBrush = RGB(255, 255, 255);
  COLORREF dcPen = RGB(0, 0, 0);
  int bkMode = OPAQUE;
  UINT textAlign = TA_LEFT | TA_TOP;
  int stretchMode = BLACKONWHITE;
  POINT viewportOrg{0, 0};
  POINT windowOrg{0, 0};
  POINT brushOrg{0, 0};
  POINT position{0, 0};
  std::optional<CRegion> clip;  // device coordinates; none: no clipping of the program's own
};

struct CDc {
  bool memory = false;
  HWND hwnd = nullptr;
  HGDIOBJ bitmap = nullptr;                 // memory contexts: the selected bitmap
  HGDIOBJ ownBitmap = nullptr;              // memory contexts: the 1x1 bitmap it was made with
  std::shared_ptr<CBitmap> windowSurface;   // window contexts: the top-level window's surface
  POINT deviceOrigin{0, 0};                 // where the context's (0,0) sits on the surface
  CRegion systemClip;                       // surface coordinates: what the window may paint
  bool hasSystemClip = false;
  bool touched = false;                     // window contexts: its surface was reached (drawn on)
  CDcState state;
  std::vector<CDcState> saved;
};

struct CTable {
  std::recursive_mutex lock;
  std::map<std::uintptr_t, std::shared_ptr<CGdiObject>> objects;
  std::map<std::uintptr_t, std::unique_ptr<CDc>> dcs;
  std::uintptr_t next = 0x30010;
  std::map<HWND, std::shared_ptr<CBitmap>> windowSurfaces;
};

CTable& Table();
std::shared_ptr<CGdiObject> FindObject(HGDIOBJ h);
CDc* FindDc(HDC dc);  // under the table's lock

// Runs `f` on the context of a handle under the table's lock; `failed`, with
// ERROR_INVALID_HANDLE, when the handle names no context.
template <typename F>
auto WithDc(HDC dc, F f, decltype(f(std::declval<CDc&>())) failed) {
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  CDc* d = FindDc(dc);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failed;
  }
  return f(*d);
}
HGDIOBJ AddObject(DWORD type, CObject value, bool stock = false);

// The bitmap a context draws on, or nullptr (a memory context with the 1x1 default).
std::shared_ptr<CBitmap> Surface(CDc& dc);
// Logical to surface coordinates.
POINT ToDevice(const CDc& dc, POINT p);
// The region a drawing call may touch, in surface coordinates.
CRegion Clip(CDc& dc);

// A Cairo context on a device context's surface: clipped, in logical
// coordinates, with antialiasing off for shapes, its source, path and every
// other setting as cairo_create leaves them. It is the surface's kept context
// with a level of its own pushed (popped when this ends), or a fresh one while
// the kept one is drawing.
class CCairo {
 public:
  explicit CCairo(CDc& dc);
  ~CCairo();
  CCairo(const CCairo&) = delete;
  CCairo& operator=(const CCairo&) = delete;
  cairo_t* get() const { return m_cr; }
  explicit operator bool() const { return m_cr != nullptr; }

 private:
  cairo_t* m_cr = nullptr;
  std::shared_ptr<CBitmap> m_kept;  // the surface whose kept context m_cr is
};

void SetColor(cairo_t* cr, COLORREF c);
// Sets a brush as the source (solid, hatch or pattern from the brush origin);
// false for a null brush.
bool SetBrushSource(cairo_t* cr, CDc& dc, HGDIOBJ brush);

// Window contexts for the window manager: a context for a window's client area,
// clipped to a region in client coordinates (nullptr: the whole client area).
HDC MakeWindowDc(HWND hwnd, const CRegion* clientClip, bool whole);
void FreeWindowDc(HDC dc);
void ForgetWindow(HWND hwnd);

// Counts the fonts added from memory. Pango keeps a font map per thread, and a
// map made before a font came does not know it: each thread's text code
// compares this with what it saw last and has its own map forget its fonts.
unsigned AddedFontsGeneration();

}  // namespace platform::ui::gdi
