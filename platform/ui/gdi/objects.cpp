// Drawing objects: the table, stock objects, brushes, pens, fonts, bitmaps, DIB
// sections and regions.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>

#include "platform/ui/gdi/internal.h"

namespace platform::ui::gdi {

namespace {

// The large blocks freed lately: at most kKeptBlocks of them and kKeptBytes in
// all, each handed to a bitmap it holds without wasting more than half.
constexpr std::size_t kKeptMinimum = 64 * 1024;  // pixels
constexpr std::size_t kKeptBlocks = 4;
constexpr std::size_t kKeptBytes = 64u << 20;

// `capacity` counts 32-bit pixels, not bytes, and can be larger than the bitmap last held there: a
// reused block keeps its real size.
struct SKeptBlock {
  std::unique_ptr<std::uint32_t[]> data;
  std::size_t capacity = 0;
};

struct SKeptBlocks {
  std::mutex lock;
  std::vector<SKeptBlock> blocks;  // the newest last
};

// Allocated once and not destroyed, so a pixel buffer freed while the program's statics are torn
// down can still reach the list and its lock.
SKeptBlocks& Kept() {
  static auto* kept = new SKeptBlocks;
  return *kept;
}

// Searches newest first. For a count of 100000, a block of 200000 pixels fits (its half is not
// above the count) but one of 200002 is passed over. Counts under kKeptMinimum skip the lock and
// go straight to the heap. The contents are whatever was there before; the caller has to fill
// them.
SKeptBlock TakeBlock(std::size_t count) {
  if (count >= kKeptMinimum) {
    SKeptBlocks& kept = Kept();
    std::lock_guard guard(kept.lock);
    for (auto it = kept.blocks.rbegin(); it != kept.blocks.rend(); ++it) {
      if (it->capacity < count || it->capacity / 2 > count) continue;
      SKeptBlock block = std::move(*it);
      // A reverse iterator's base() points one element past the one it names, so base() of the
      // next iterator is this very element. The erase invalidates `it`, so the block is moved out
      // first and the loop is left at once.
      kept.blocks.erase(std::next(it).base());
      return block;
    }
  }
  // Plain `new[]` without parentheses leaves the pixels uninitialised, which spares writing them
  // twice, as the constructor fills them anyway.
  return {std::unique_ptr<std::uint32_t[]>(new std::uint32_t[count]), count};
}

void KeepBlock(std::unique_ptr<std::uint32_t[]> data, std::size_t capacity) {
  // A block that fails here is freed when `data` goes out of scope. Refusing one larger than
  // kKeptBytes (16777216 pixels) also means that the trimming below ends, at the latest, with the
  // new block alone in the list.
  if (!data || capacity < kKeptMinimum || capacity * sizeof(std::uint32_t) > kKeptBytes) return;
  SKeptBlocks& kept = Kept();
  std::lock_guard guard(kept.lock);
  kept.blocks.push_back({std::move(data), capacity});
  std::size_t bytes = 0;
  for (const SKeptBlock& b : kept.blocks) bytes += b.capacity * sizeof(std::uint32_t);
  // The oldest go first.
  while (kept.blocks.size() > kKeptBlocks || bytes > kKeptBytes) {
    bytes -= kept.blocks.front().capacity * sizeof(std::uint32_t);
    kept.blocks.erase(kept.blocks.begin());
  }
}

std::atomic<CSurfaceMemory*> g_surfaceMemory{nullptr};

}  // namespace

// The previous record is not deleted, so a thread that has just loaded its pointer can still use
// it. A buffer gives its memory back through the record set at that moment, not the one it took
// from, so a replacement has to accept blocks of the one before.
void SetSurfaceMemory(CSurfaceMemory memory) { g_surfaceMemory = new CSurfaceMemory(memory); }

// Pixels come from the display's memory for a window surface when there is one, otherwise from the
// kept blocks or the heap. `m_data` is set only in the second case, and the destructor tells the
// two apart by that.
CPixelBuffer::CPixelBuffer(std::size_t count, std::uint32_t fill, EUse use) : m_size(count) {
  static_assert(sizeof(wchar_t) == sizeof(std::uint32_t), "a 32-bit fill through wmemset");
  if (count == 0) return;
  if (const CSurfaceMemory* display = g_surfaceMemory.load(); display && use == EUse::kWindowSurface)
    m_pixels = static_cast<std::uint32_t*>(display->take(count * sizeof(std::uint32_t)));
  // Also reached when the display's take() returned null, so a window surface then falls back to
  // ordinary memory.
  if (!m_pixels) {
    SKeptBlock block = TakeBlock(count);
    m_data = std::move(block.data);
    m_capacity = block.capacity;
    m_pixels = m_data.get();
  }
  // The fill is needed even for zero, since a reused block still holds another bitmap's pixels.
  // memset repeats a single byte, so other values go through wmemset, whose count is in 32-bit
  // elements and not in bytes.
  if (fill == 0) {
    std::memset(m_pixels, 0, count * sizeof(std::uint32_t));
  } else {
    std::wmemset(reinterpret_cast<wchar_t*>(m_pixels), static_cast<wchar_t>(fill), count);
  }
}

// The block is returned with its full capacity rather than `m_size`: a 150000-pixel block reused
// for 100000 pixels goes back as 150000. Display memory is returned with the same byte count it
// was taken with. An empty buffer has neither and does nothing.
CPixelBuffer::~CPixelBuffer() {
  if (m_data)
    KeepBlock(std::move(m_data), m_capacity);
  else if (m_pixels)
    g_surfaceMemory.load()->giveBack(m_pixels, m_size * sizeof(std::uint32_t));
}

std::size_t KeptPixelBlocksForTesting() {
  SKeptBlocks& kept = Kept();
  std::lock_guard guard(kept.lock);
  return kept.blocks.size();
}

void DropKeptPixelBlocksForTesting() {
  SKeptBlocks& kept = Kept();
  std::lock_guard guard(kept.lock);
  kept.blocks.clear();
}

// Buffers of different sizes are left as they are, without an error. Only the pixel count is
// compared, so the caller must see to it that width, height and row order agree. The zero test
// keeps null pointers away from memcpy.
void CPixelBuffer::CopyFrom(const CPixelBuffer& other) {
  if (other.m_size == m_size && m_size != 0) std::memcpy(m_pixels, other.m_pixels, m_size * sizeof(std::uint32_t));
}

// The cairo surface wraps the pixel buffer without copying it, so drawing through cairo and direct
// access touch the same memory. Rows are packed at `w * 4` bytes with no padding, which the copies
// elsewhere in these functions rely on.
CBitmap::CBitmap(int w, int h, bool up, std::uint32_t fill, CPixelBuffer::EUse use)
    : width(w), height(h), bottomUp(up), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill, use) {
  surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32,
                                                w, h, w * 4);
}

// The surface goes in the destructor's body, before the member `pixels` is destroyed, because
// cairo still points into that memory.
CBitmap::~CBitmap() { cairo_surface_destroy(surface); }

CTable& Table() {
  static auto* t = [] {
    auto* table = new CTable;
    return table;
  }();
  return *t;
}

// A handle is a key into the table, not an address. The counter moves on by 4 for each object and
// does not go back on deletion, so a stale handle is not found instead of naming a newer object.
HGDIOBJ AddObject(DWORD type, CObject value, bool stock) {
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  const auto h = t.next;
  t.next += 4;
  t.objects[h] = std::make_shared<CGdiObject>(CGdiObject{type, std::move(value), stock, 0});
  return reinterpret_cast<HGDIOBJ>(h);
}

// The shared pointer keeps the object alive after the lock is released, even if another thread
// deletes the handle meanwhile; it does not guard the contents. ScrollDC calls this with the table
// locked, so the lock has to allow the same thread to take it again.
std::shared_ptr<CGdiObject> FindObject(HGDIOBJ h) {
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(h));
  return it == t.objects.end() ? nullptr : it->second;
}

}  // namespace platform::ui::gdi

using namespace platform::ui::gdi;

namespace {

// The classic colour scheme.
constexpr COLORREF kSysColors[] = {
    RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128), RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240), RGB(192, 192, 192), RGB(49, 106, 197),
    RGB(236, 233, 216),
};
constexpr int kSysColorCount = static_cast<int>(sizeof kSysColors / sizeof kSysColors[0]);

// Slots that Stock() does not fill stay null, and GetStockObject returns that null for an index in
// range that has no object.
struct CStock {
  HGDIOBJ objects[20] = {};
  HGDIOBJ sysBrushes[kSysColorCount] = {};
};

LOGFONTW DefaultGuiFont() {
  LOGFONTW lf{};
  // A negative height asks for the height of the characters, without the internal leading that a
  // positive cell height includes.
  lf.lfHeight = -11;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  const wchar_t* face = L"MS Shell Dlg";
  std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return lf;
}

// Builds all the objects on the first call, within the thread-safe initialisation of a static.
// They carry the stock flag, which makes DeleteObject leave them in the table.
CStock& Stock() {
  static CStock* stock = [] {
    auto* s = new CStock;
    // The last field of a brush tells where its colour comes from: -1 for an ordinary brush, -2
    // for DC_BRUSH, and 0 or more for the index of a system colour.
    auto brush = [](COLORREF c) { return AddObject(OBJ_BRUSH, CBrush{BS_SOLID, c, 0, nullptr, -1}, true); };
    s->objects[WHITE_BRUSH] = brush(RGB(255, 255, 255));
    s->objects[LTGRAY_BRUSH] = brush(RGB(192, 192, 192));
    s->objects[GRAY_BRUSH] = brush(RGB(128, 128, 128));
    s->objects[DKGRAY_BRUSH] = brush(RGB(64, 64, 64));
    s->objects[BLACK_BRUSH] = brush(RGB(0, 0, 0));
    s->objects[NULL_BRUSH] = AddObject(OBJ_BRUSH, CBrush{BS_NULL, 0, 0, nullptr, -1}, true);
    s->objects[WHITE_PEN] = AddObject(OBJ_PEN, CPen{PS_SOLID, 1, RGB(255, 255, 255)}, true);
    s->objects[BLACK_PEN] = AddObject(OBJ_PEN, CPen{PS_SOLID, 1, RGB(0, 0, 0)}, true);
    s->objects[NULL_PEN] = AddObject(OBJ_PEN, CPen{PS_NULL, 1, 0}, true);
    const LOGFONTW gui = DefaultGuiFont();
    s->objects[SYSTEM_FONT] = AddObject(OBJ_FONT, CFont{gui}, true);
    s->objects[DEFAULT_GUI_FONT] = AddObject(OBJ_FONT, CFont{gui}, true);
    // DC_BRUSH and DC_PEN take the context's own colours when drawn.
    s->objects[DC_BRUSH] = AddObject(OBJ_BRUSH, CBrush{BS_SOLID, 0, 0, nullptr, -2}, true);
    s->objects[DC_PEN] = AddObject(OBJ_PEN, CPen{PS_SOLID, 1, CLR_INVALID}, true);
    for (int i = 0; i < kSysColorCount; ++i)
      s->sysBrushes[i] = AddObject(OBJ_BRUSH, CBrush{BS_SOLID, kSysColors[i], 0, nullptr, i}, true);
    return s;
  }();
  return *stock;
}

}  // namespace

HGDIOBJ GetStockObject(int which) {
  if (which < 0 || which >= 20) return nullptr;
  return Stock().objects[which];
}

// An index out of range gives 0, which is also the value of black, so a caller cannot tell the two
// apart.
COLORREF GetSysColor(int index) { return (index >= 0 && index < kSysColorCount) ? kSysColors[index] : 0; }

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= kSysColorCount) return nullptr;
  return static_cast<HBRUSH>(Stock().sysBrushes[index]);
}

// An unknown handle fails with an error code, while an object in use fails without setting one.
// The table stays locked from the lookup to the erase, so the iterator remains valid.
BOOL DeleteObject(HGDIOBJ object) {
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(object));
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting a stock object succeeds and does nothing, so callers may delete what
  // CreateBrushIndirect gave them even when it is the shared null brush.
  if (it->second->stock) return TRUE;
  // An object selected into a context stays until it is deselected, as Windows
  // refuses to delete it.
  for (auto& [h, dc] : t.dcs) {
    const CDcState& s = dc->state;
    if (s.brush == object || s.pen == object || s.font == object || dc->bitmap == object) return FALSE;
  }
  // This drops only the table's reference. A caller that got the object from FindObject keeps it
  // until its own pointer goes.
  t.objects.erase(it);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ object) {
  if (auto o = FindObject(object)) return o->type;
  // Contexts are not in the object table. FindDc hands back a plain pointer, so the lock is held
  // while it is read.
  CTable& t = Table();
  std::lock_guard lock(t.lock);
  if (CDc* dc = FindDc(reinterpret_cast<HDC>(object))) return dc->memory ? OBJ_MEMDC : OBJ_DC;
  return 0;
}

// Returns the number of bytes written or, with a null buffer, the size needed. A DIB section
// reports the size of BITMAP in that case, though it fills a whole DIBSECTION when given the room.
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  auto o = FindObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->type) {
    case OBJ_BITMAP: {
      auto& b = std::get<std::shared_ptr<CBitmap>>(o->value);
      BITMAP bm{0, b->width, b->height, b->width * 4, 1, 32, b->dibSection ? b->pixels.data() : nullptr};
      if (b->dibSection && buffer && size >= static_cast<int>(sizeof(DIBSECTION))) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        // The sign of the height carries the row order: a top-down section of 100 rows reports
        // -100.
        ds.dsBmih = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), b->width, b->bottomUp ? b->height : -b->height,
                                     1, 32, BI_RGB, static_cast<DWORD>(b->width * 4 * b->height), 0, 0, 0, 0};
        std::memcpy(buffer, &ds, sizeof ds);
        return sizeof(DIBSECTION);
      }
      if (!buffer) return sizeof(BITMAP);
      if (size < static_cast<int>(sizeof(BITMAP))) return 0;
      std::memcpy(buffer, &bm, sizeof bm);
      return sizeof(BITMAP);
    }
    case OBJ_FONT: {
      if (!buffer) return sizeof(LOGFONTW);
      const auto& f = std::get<CFont>(o->value);
      // A font may be copied in part: a smaller buffer gets the leading bytes of the LOGFONTW. The
      // other types return 0 when the buffer is too small.
      const int n = std::min<int>(size, sizeof(LOGFONTW));
      std::memcpy(buffer, &f.log, static_cast<std::size_t>(n));
      return n;
    }
    case OBJ_BRUSH: {
      if (!buffer) return sizeof(LOGBRUSH);
      if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
      const auto& b = std::get<CBrush>(o->value);
      LOGBRUSH lb{b.style, b.color, static_cast<ULONG_PTR>(b.hatch)};
      std::memcpy(buffer, &lb, sizeof lb);
      return sizeof(LOGBRUSH);
    }
    case OBJ_PEN: {
      if (!buffer) return sizeof(LOGPEN);
      if (size < static_cast<int>(sizeof(LOGPEN))) return 0;
      const auto& p = std::get<CPen>(o->value);
      LOGPEN lp{static_cast<UINT>(p.style), POINT{p.width, 0}, p.color};
      std::memcpy(buffer, &lp, sizeof lp);
      return sizeof(LOGPEN);
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

HBRUSH CreateSolidBrush(COLORREF color) {
  return static_cast<HBRUSH>(AddObject(OBJ_BRUSH, CBrush{BS_SOLID, color & 0xFFFFFF, 0, nullptr, -1}));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HBRUSH>(AddObject(OBJ_BRUSH, CBrush{BS_HATCHED, color & 0xFFFFFF, hatch, nullptr, -1}));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  auto o = FindObject(bitmap);
  if (!o || o->type != OBJ_BITMAP) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The brush keeps its own copy: the bitmap may be changed or deleted after.
  auto& src = std::get<std::shared_ptr<CBitmap>>(o->value);
  // The source is copied pixel by pixel through At(), so its row order does not matter to the
  // top-down copy. Alpha is forced to full, 0x00112233 becoming 0xFF112233, because cairo would
  // treat a pixel with zero alpha as transparent.
  auto copy = std::make_shared<CBitmap>(src->width, src->height, false);
  src->BeginRaw();
  for (int y = 0; y < src->height; ++y)
    for (int x = 0; x < src->width; ++x) copy->At(x, y) = src->At(x, y) | 0xFF000000u;
  copy->EndRaw();
  return static_cast<HBRUSH>(AddObject(OBJ_BRUSH, CBrush{BS_PATTERN, 0, 0, copy, -1}));
}

// `lbHatch` means different things by style: a hatch number for BS_HATCHED, a bitmap handle for
// BS_PATTERN.
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush) return nullptr;
  switch (brush->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(brush->lbColor);
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Widths of zero or less become 1. The mask also keeps a caller's CLR_INVALID from being stored
  // as such, since that value marks DC_PEN; it turns into white, 0xFFFFFF.
  return static_cast<HPEN>(AddObject(OBJ_PEN, CPen{style, std::max(width, 1), color & 0xFFFFFF}));
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CFont f{*font};
  // The caller's array may be filled to its last character with no terminator, so the copy is
  // always ended here.
  f.log.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(AddObject(OBJ_FONT, f));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
  LOGFONTW lf{height, width, escapement, orientation, weight, static_cast<BYTE>(italic), static_cast<BYTE>(underline),
              static_cast<BYTE>(strikeOut), static_cast<BYTE>(charSet), static_cast<BYTE>(outPrecision),
              static_cast<BYTE>(clipPrecision), static_cast<BYTE>(quality), static_cast<BYTE>(pitchAndFamily), {}};
  if (face) std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  // Device-dependent bitmaps are 32-bit here; monochrome and other depths from
  // callers' own bits are not kept.
  if (width <= 0 || height <= 0 || planes != 1 || (bitCount != 32 && bitCount != 0 && !(bitCount == 1 && !bits))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<CBitmap>(width, height, false);
  // Reads width * height * 4 bytes, so the caller's rows must be packed, from the top down.
  // Without bits the bitmap stays all zero.
  if (bits && bitCount == 32) std::memcpy(b->pixels.data(), bits, b->pixels.size() * 4);
  return static_cast<HBITMAP>(AddObject(OBJ_BITMAP, b));
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero dimension becomes 1, so 0 by 0 yields a 1 by 1 bitmap. The pixels start as opaque
  // black, unlike the zero alpha of CreateBitmap.
  auto b = std::make_shared<CBitmap>(std::max(width, 1), std::max(height, 1), false, 0xFF000000u);
  b->EndRaw();
  return static_cast<HBITMAP>(AddObject(OBJ_BITMAP, b));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared before any check, so each failure leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
      h.biBitCount != 32 || (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // The product is taken in 64 bits, since 65536 by 65536 would overflow an int. The limit is 2^28
  // pixels, or 1 GiB: 16384 by 16384 just passes.
  if (static_cast<long long>(h.biWidth) * height > (1LL << 28)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto b = std::make_shared<CBitmap>(h.biWidth, height, h.biHeight > 0);
  b->dibSection = true;
  // The caller gets the bitmap's own memory, not a copy. It is valid only while the bitmap lives;
  // afterwards the block may be handed to another one.
  if (bits) *bits = b->pixels.data();
  return static_cast<HBITMAP>(AddObject(OBJ_BITMAP, b));
}

LONG GetBitmapBits(HBITMAP bitmap, LONG count, LPVOID bits) {
  auto o = FindObject(bitmap);
  if (!o || o->type != OBJ_BITMAP || count < 0 || (count > 0 && !bits)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& b = std::get<std::shared_ptr<CBitmap>>(o->value);
  b->BeginRaw();
  // `count` is in bytes. For a 10 by 10 bitmap and a count of 100, the loop copies 40, 40 and 20
  // bytes and returns 100.
  const LONG total = std::min<LONG>(count, b->width * b->height * 4);
  auto* out = static_cast<BYTE*>(bits);
  LONG done = 0;
  // Row by row from the top, the last one cut where the count ends.
  for (int y = 0; y < b->height && done < total; ++y) {
    const LONG n = std::min<LONG>(b->width * 4, total - done);
    std::memcpy(out + done, &b->At(0, y), static_cast<std::size_t>(n));
    done += n;
  }
  return done;
}

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT) {
  auto o = FindObject(bitmap);
  if (!o || o->type != OBJ_BITMAP || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& b = std::get<std::shared_ptr<CBitmap>>(o->value);
  BITMAPINFOHEADER& h = info->bmiHeader;
  // Without a buffer this is a query: it describes the bitmap in the caller's header and copies
  // nothing.
  if (!bits) {
    h.biWidth = b->width;
    h.biHeight = b->height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(b->width * b->height * 4);
    return b->height;
  }
  if (h.biBitCount != 32 || h.biWidth != b->width) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only the sign of the requested height is used; its size is not compared with the bitmap's.
  const bool wantUp = h.biHeight > 0;
  b->BeginRaw();
  auto* out = static_cast<std::uint32_t*>(bits);
  UINT done = 0;
  // Lines past the end are left out and not counted. With a height of 10, `start` 8 and 5 lines,
  // two are copied, rows 1 and 0 if bottom-up or 8 and 9 if top-down, and the result is 2.
  for (UINT i = 0; i < lines && start + i < static_cast<UINT>(b->height); ++i, ++done) {
    // Scan line `start + i` counts from the bottom for a bottom-up request.
    const int row = static_cast<int>(start + i);
    const int y = wantUp ? b->height - 1 - row : row;
    for (int x = 0; x < b->width; ++x) out[static_cast<std::size_t>(i) * b->width + x] = b->At(x, y);
  }
  return static_cast<int>(done);
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  CRgn r;
  RECT rc{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  r.region.Add(rc);
  return static_cast<HRGN>(AddObject(OBJ_REGION, r));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

namespace {

// The pointer leads into the object held by the table, and nothing here keeps it alive after the
// return, so the region must not be deleted while the pointer is in use.
CRegion* RegionOf(HRGN h) {
  auto o = FindObject(h);
  if (!o || o->type != OBJ_REGION) return nullptr;
  return &std::get<CRgn>(o->value).region;
}

// Rewrites a region in its canonical form: horizontal bands from top to bottom,
// each a row of rectangles from left to right, touching rectangles of a band
// joined and bands with the same rectangles one above the other joined. One
// area has one form, so a region that is one rectangle is one rectangle.
void Canonicalize(CRegion& region) {
  const std::vector<RECT>& rects = region.Rects();
  if (rects.size() < 2) return;
  std::vector<LONG> edges;
  for (const RECT& r : rects) {
    edges.push_back(r.top);
    edges.push_back(r.bottom);
  }
  // The distinct top and bottom edges cut the area into strips inside which no rectangle begins or
  // ends, so each one covers a strip wholly or not at all. For (0,0,10,10) and (10,5,20,10) the
  // strips are 0-5 with span 0-10, and 5-10 with spans 0-10 and 10-20, joined to 0-20.
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  struct CBand {
    LONG top, bottom;
    std::vector<std::pair<LONG, LONG>> spans;
  };
  std::vector<CBand> bands;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    CBand band{edges[i], edges[i + 1], {}};
    for (const RECT& r : rects)
      if (r.top <= band.top && r.bottom >= band.bottom) band.spans.emplace_back(r.left, r.right);
    std::sort(band.spans.begin(), band.spans.end());
    std::vector<std::pair<LONG, LONG>> joined;
    for (const auto& span : band.spans) {
      if (!joined.empty() && span.first <= joined.back().second)
        joined.back().second = std::max(joined.back().second, span.second);
      else
        joined.push_back(span);
    }
    band.spans = std::move(joined);
    if (band.spans.empty()) continue;
    // Bands must touch to be joined, as an empty strip between them was skipped and would
    // otherwise be filled in.
    if (!bands.empty() && bands.back().bottom == band.top && bands.back().spans == band.spans)
      bands.back().bottom = band.bottom;
    else
      bands.push_back(std::move(band));
  }
  CRegion out;
  for (const CBand& band : bands)
    for (const auto& [left, right] : band.spans) out.Add(RECT{left, band.top, right, band.bottom});
  // `rects` refers into `region`, so the result is built apart and replaces it only after the last
  // read.
  region = std::move(out);
}

// Judges by the number of rectangles, which is why CombineRgn puts its result in canonical form
// first: one rectangle stored as two halves would count as complex.
int Complexity(const CRegion& r) {
  if (r.Empty()) return NULLREGION;
  return r.Rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  CRegion* d = RegionOf(dest);
  CRegion* ra = RegionOf(a);
  CRegion* rb = mode == RGN_COPY ? ra : RegionOf(b);
  if (!d || !ra || !rb) {
    SetLastError(ERROR_INVALID_HANDLE);
    return RGN_ERROR;
  }
  // The work is done on a copy and stored at the end, so `dest` may be the same region as `a` or
  // `b`, and a bad mode leaves it unchanged.
  CRegion result = *ra;
  switch (mode) {
    case RGN_COPY: break;
    case RGN_AND: result.Intersect(*rb); break;
    case RGN_OR:
      for (const RECT& r : rb->Rects()) result.Add(r);
      break;
    case RGN_DIFF:
      for (const RECT& r : rb->Rects()) result.Subtract(r);
      break;
    // Joins what is only in `a` with what is only in `b`. Both differences are taken from the
    // untouched sources: spans 0-10 and 5-15 leave 0-5 and 10-15.
    case RGN_XOR: {
      CRegion other = *rb;
      for (const RECT& r : ra->Rects()) other.Subtract(r);
      for (const RECT& r : rb->Rects()) result.Subtract(r);
      for (const RECT& r : other.Rects()) result.Add(r);
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return RGN_ERROR;
  }
  Canonicalize(result);
  *d = std::move(result);
  return Complexity(*d);
}

int OffsetRgn(HRGN region, int dx, int dy) {
  CRegion* r = RegionOf(region);
  if (!r) return RGN_ERROR;
  r->Offset(dx, dy);
  return Complexity(*r);
}

int GetRgnBox(HRGN region, LPRECT rect) {
  CRegion* r = RegionOf(region);
  if (!r || !rect) return RGN_ERROR;
  *rect = r->Bounds();
  return Complexity(*r);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  CRegion* r = RegionOf(region);
  return r && r->Contains(POINT{x, y});
}

// Compares areas, not lists of rectangles: the regions are equal when neither has anything left
// after the other is subtracted. This holds also for regions that ScrollDC stored without putting
// them in canonical form.
BOOL EqualRgn(HRGN a, HRGN b) {
  CRegion* ra = RegionOf(a);
  CRegion* rb = RegionOf(b);
  if (!ra || !rb) return FALSE;
  CRegion x = *ra;
  for (const RECT& r : rb->Rects()) x.Subtract(r);
  CRegion y = *rb;
  for (const RECT& r : ra->Rects()) y.Subtract(r);
  return x.Empty() && y.Empty();
}
