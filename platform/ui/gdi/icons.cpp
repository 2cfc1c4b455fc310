// Icons and cursors with pixels: a colour image with its transparency, made
// from a colour and a mask bitmap (or the colour's own alpha), drawn with
// AlphaBlend; and DrawStateW's normal, disabled and single-colour forms of
// text, icons and bitmaps.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/gdi/icons.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/winuser.h"

namespace {

// Keeps icons and cursors as straight-alpha pixels in a table keyed by handle number. MakeIcon is
// the way in, for CreateIconIndirect and for icons loaded from files or resources; GetIconInfo,
// DrawIconEx and DrawStateW look handles up through FindIcon, which falls back on the system's
// pictures. A lookup returns a shared pointer, so an icon destroyed during a draw stays valid
// until that draw ends. Drawing premultiplies the pixels and passes them to Blend, which goes
// through a temporary DIB section.
struct CIcon {
  platform::ui::CIconImage image;
  BOOL isIcon = TRUE;
  DWORD hotX = 0;
  DWORD hotY = 0;
};

// Guards the table, the next handle number and the system pictures. It is not recursive: code that
// holds it must not call FindIcon or MakeIcon.
std::mutex g_lock;
// A local static is built at first use, so the table does not depend on the order in which globals
// are initialised.
std::map<std::uintptr_t, std::shared_ptr<CIcon>>& Icons() {
  static std::map<std::uintptr_t, std::shared_ptr<CIcon>> icons;
  return icons;
}
// Moves forward with each icon made and is not wound back on destruction, so a stale handle finds
// nothing rather than a newer icon.
std::uintptr_t g_next = 0x7F0004;

// The system's icons are shared handles whose pictures are made at first use
// and kept for the process.
std::shared_ptr<CIcon> FindIcon(HICON icon) {
  // Held while a system picture is made too, so each is built once. Those pictures live outside
  // the table and cannot be erased from it.
  std::lock_guard lock(g_lock);
  auto it = Icons().find(reinterpret_cast<std::uintptr_t>(icon));
  if (it != Icons().end()) return it->second;
  const WORD system = platform::ui::SystemIconId(icon);
  if (!system) return nullptr;
  static std::map<WORD, std::shared_ptr<CIcon>> pictures;
  auto& picture = pictures[system];
  if (!picture) {
    picture = std::make_shared<CIcon>();
    picture->image = platform::ui::SystemIconImage(system);
  }
  return picture;
}

// The pixels of a bitmap, top row first.
bool ReadBitmap(HBITMAP bitmap, int& w, int& h, std::vector<std::uint32_t>& px) {
  BITMAP bm{};
  // An answer shorter than a BITMAP means the handle is some other kind of object.
  if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) < static_cast<int>(sizeof bm)) return false;
  w = bm.bmWidth;
  h = std::abs(bm.bmHeight);
  if (w <= 0 || h <= 0) return false;
  px.assign(static_cast<std::size_t>(w) * h, 0);
  // The buffer is sized for 4 bytes a pixel; if fewer bytes come back, the read counts as failed.
  return GetBitmapBits(bitmap, static_cast<LONG>(px.size() * 4), px.data()) == static_cast<LONG>(px.size() * 4);
}

// A top-down 32-bit DIB section holding premultiplied pixels, drawn with
// AlphaBlend onto a context.
BOOL Blend(HDC dc, int x, int y, int cx, int cy, int w, int h, const std::vector<std::uint32_t>& premultiplied) {
  BITMAPINFO bi{};
  // The negative height makes the rows top-down, matching the order of the vector, which must hold
  // w * h pixels for the copy below.
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) return FALSE;
  std::memcpy(bits, premultiplied.data(), premultiplied.size() * 4);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bmp);
  // A constant alpha of 255 leaves the transparency to the pixels alone. The w by h source is
  // stretched to cx by cy.
  const BOOL ok = AlphaBlend(dc, x, y, cx, cy, mem, 0, 0, w, h, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
  // The bitmap has to be deselected before it can be deleted.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(bmp);
  return ok;
}

// AlphaBlend expects colours already multiplied by their alpha. Rounded to nearest, 0x80FF0000
// becomes 0x80800000: (255 * 128 + 127) / 255 = 128.
std::uint32_t Premultiply(std::uint32_t p) {
  const std::uint32_t a = p >> 24;
  auto c = [a](std::uint32_t v) { return (v * a + 127) / 255; };
  return a << 24 | c((p >> 16) & 0xFF) << 16 | c((p >> 8) & 0xFF) << 8 | c(p & 0xFF);
}

// A shape (one per pixel) filled with one colour, blended onto a context.
BOOL Shape(HDC dc, int x, int y, int w, int h, const std::vector<bool>& shape, COLORREF color) {
  // Pixels outside the shape stay 0 and leave the target alone. Those inside are opaque, so their
  // colour needs no premultiplying.
  std::vector<std::uint32_t> px(shape.size(), 0);
  // COLORREF has red in its low byte while pixels have blue there, so the channels change places:
  // RGB(255, 0, 0) becomes 0xFFFF0000.
  const std::uint32_t c = 0xFF000000u | static_cast<std::uint32_t>(GetRValue(color)) << 16 |
                          static_cast<std::uint32_t>(GetGValue(color)) << 8 | GetBValue(color);
  for (std::size_t k = 0; k < shape.size(); ++k)
    if (shape[k]) px[k] = c;
  return Blend(dc, x, y, w, h, w, h, px);
}

// The fallback is a system colour index, used when there is no brush or the handle does not
// describe one.
COLORREF BrushColor(HBRUSH brush, int fallback) {
  LOGBRUSH lb{};
  if (brush && GetObjectW(brush, sizeof lb, &lb) == static_cast<int>(sizeof lb)) return lb.lbColor;
  return GetSysColor(fallback);
}

}  // namespace

namespace platform::ui {

HICON MakeIcon(CIconImage image, bool isIcon, DWORD hotX, DWORD hotY) {
  // The users of an icon index and copy its pixels by width and height without checking again, so
  // a mismatched count must be stopped here.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto icon = std::make_shared<CIcon>();
  icon->image = std::move(image);
  icon->isIcon = isIcon;
  icon->hotX = hotX;
  icon->hotY = hotY;
  // Taken only once the icon is complete, which keeps the locked part short.
  std::lock_guard lock(g_lock);
  const std::uintptr_t h = g_next;
  g_next += 4;
  Icons().emplace(h, std::move(icon));
  return reinterpret_cast<HICON>(h);
}

// Hands out a copy, so the caller may change it freely. On failure the output is left as it was,
// and the result also tells whether a handle is still alive.
bool IconImage(HICON icon, CIconImage& out) {
  auto i = FindIcon(icon);
  if (!i) return false;
  out = i->image;
  return true;
}

}  // namespace platform::ui

namespace platform::ui::detail {

// False for an unknown handle and for the system's pictures, which are not in this table.
bool DestroyIconPixels(HICON icon) {
  std::lock_guard lock(g_lock);
  return Icons().erase(reinterpret_cast<std::uintptr_t>(icon)) > 0;
}

}  // namespace platform::ui::detail

HICON CreateIconIndirect(ICONINFO* info) {
  int w = 0, h = 0, mw = 0, mh = 0;
  std::vector<std::uint32_t> color, mask;
  // The mask is required in both forms: beside a colour bitmap it can supply the transparency, and
  // alone it holds the whole icon.
  if (!info || !ReadBitmap(info->hbmMask, mw, mh, mask)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  platform::ui::CIconImage image;
  if (info->hbmColor) {
    // The mask is indexed with the colour's pixel index, so it needs the same width and at least
    // as many rows.
    if (!ReadBitmap(info->hbmColor, w, h, color) || mw != w || mh < h) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Alpha bytes that vary are the icon's transparency; uniform ones (all 0,
    // or all opaque as GDI drawing leaves them) are no alpha, and the mask says
    // which pixels are transparent (set, that is not black).
    const std::uint32_t first = color[0] >> 24;
    // One pixel that differs is enough: all 0 but a single 0xFF counts as alpha, while 0x80
    // everywhere does not and leaves the choice to the mask.
    const bool alpha = std::any_of(color.begin(), color.end(), [first](std::uint32_t p) { return (p >> 24) != first; });
    image.pixels.resize(color.size());
    for (std::size_t k = 0; k < color.size(); ++k) {
      const bool clear = (mask[k] & 0xFFFFFF) != 0;
      const std::uint32_t a = alpha ? color[k] >> 24 : (clear ? 0u : 0xFFu);
      image.pixels[k] = a << 24 | (color[k] & 0xFFFFFF);
    }
  } else {
    // A monochrome icon: the mask's upper half is AND, its lower half XOR.
    if (mh % 2) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    w = mw;
    h = mh / 2;
    image.pixels.resize(static_cast<std::size_t>(w) * h);
    for (std::size_t k = 0; k < image.pixels.size(); ++k) {
      // For a 16 x 32 mask the icon is 16 x 16, and pixel 0 takes its AND from mask[0] and its XOR
      // from mask[256].
      const bool andBit = (mask[k] & 0xFFFFFF) != 0, xorBit = (mask[k + image.pixels.size()] & 0xFFFFFF) != 0;
      // A set AND bit makes the pixel transparent whatever XOR says; otherwise XOR picks white or
      // black.
      image.pixels[k] = andBit ? 0u : (xorBit ? 0xFFFFFFFFu : 0xFF000000u);
    }
  }
  image.width = w;
  image.height = h;
  // The pixels were copied out, so the caller keeps its two bitmaps and may delete them.
  return platform::ui::MakeIcon(std::move(image), info->fIcon != FALSE, info->xHotspot, info->yHotspot);
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  auto i = FindIcon(icon);
  if (!i || !info) {
    // A bad handle is reported ahead of a missing info pointer.
    SetLastError(i ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto& img = i->image;
  std::vector<std::uint32_t> mask(img.pixels.size());
  // Any alpha above 0 counts as covered, so a pixel at 0x40 is black in the mask. White marks the
  // transparent ones, as CreateIconIndirect reads them.
  for (std::size_t k = 0; k < mask.size(); ++k) mask[k] = (img.pixels[k] >> 24) ? 0xFF000000u : 0xFFFFFFFFu;
  info->fIcon = i->isIcon;
  // Icons report their centre, 16 for a width of 32; only cursors give back the stored hot spot.
  info->xHotspot = i->isIcon ? static_cast<DWORD>(img.width / 2) : i->hotX;
  info->yHotspot = i->isIcon ? static_cast<DWORD>(img.height / 2) : i->hotY;
  // Both bitmaps are new on each call and belong to the caller, who must delete them.
  info->hbmColor = CreateBitmap(img.width, img.height, 1, 32, img.pixels.data());
  info->hbmMask = CreateBitmap(img.width, img.height, 1, 32, mask.data());
  return info->hbmColor && info->hbmMask;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT flags) {
  auto i = FindIcon(icon);
  if (!i) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto& img = i->image;
  // A zero side means the system's icon size or, without DI_DEFAULTSIZE, the image's own.
  if (cx == 0) cx = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : img.width;
  if (cy == 0) cy = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : img.height;
  std::vector<std::uint32_t> px(img.pixels.size());
  for (std::size_t k = 0; k < px.size(); ++k) {
    const std::uint32_t p = img.pixels[k];
    // DI_NORMAL is the image and mask bits together, so comparing the masked flags tells image
    // alone, mask alone and both apart. With neither set, the call is refused after the loop.
    if ((flags & DI_NORMAL) == DI_IMAGE) px[k] = 0xFF000000u | (p & 0xFFFFFF);  // the image without its mask
    else if ((flags & DI_NORMAL) == DI_MASK) px[k] = (p >> 24) ? 0xFF000000u : 0;  // black where it covers
    else px[k] = Premultiply(p);
  }
  if (!(flags & DI_NORMAL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blend(dc, x, y, cx, cy, img.width, img.height, px);
}

// Zero sizes with DI_DEFAULTSIZE draw at the system's icon size, whatever size the image has.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE); }

BOOL DrawStateW(HDC dc, HBRUSH fore, DRAWSTATEPROC, LPARAM lData, WPARAM wData, int x, int y, int cx, int cy,
                UINT flags) {
  // The low four bits give the type and the next eight the state. DSS_RIGHT lies above both, so it
  // is tested on the flags themselves.
  const UINT type = flags & 0x000F;
  const UINT state = flags & 0x0FF0;
  const bool disabled = state & DSS_DISABLED, mono = state & DSS_MONO;
  if (type == DST_TEXT || type == DST_PREFIXTEXT) {
    const auto* text = reinterpret_cast<LPCWSTR>(lData);
    if (!text) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // A length of 0 means the text ends at its terminator.
    const int length = wData ? static_cast<int>(wData) : static_cast<int>(std::wcslen(text));
    UINT format = DT_LEFT | DT_TOP | DT_SINGLELINE;
    if (type == DST_TEXT) format |= DT_NOPREFIX;
    if (flags & DSS_HIDEPREFIX) format |= DT_HIDEPREFIX;
    if (flags & DSS_PREFIXONLY) format |= DT_PREFIXONLY;
    if (flags & DSS_RIGHT) format |= DT_RIGHT;
    RECT r{x, y, x + cx, y + cy};
    // Only the sides given as 0 are measured: text 40 wide at x = 10 gets the right edge 50.
    if (cx == 0 || cy == 0) {
      RECT measured{0, 0, 0, 0};
      DrawTextW(dc, text, length, &measured, format | DT_CALCRECT);
      if (cx == 0) r.right = x + measured.right;
      if (cy == 0) r.bottom = y + measured.bottom;
    }
    // An opaque background would let the second pass of disabled text wipe out the highlight drawn
    // by the first.
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor = GetTextColor(dc);
    // Disabled wins over single-colour: a highlight one pixel down and right, then the
    // shadow-coloured text over it.
    if (disabled) {
      RECT lit = r;
      OffsetRect(&lit, 1, 1);
      SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
      DrawTextW(dc, text, length, &lit, format);
      SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
    } else if (mono) {
      SetTextColor(dc, BrushColor(fore, COLOR_WINDOWTEXT));
    }
    DrawTextW(dc, text, length, &r, format);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
    return TRUE;
  }
  // Icons and bitmaps: the image, or its shape in one colour.
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  std::vector<bool> shape;
  if (type == DST_ICON) {
    auto i = FindIcon(reinterpret_cast<HICON>(lData));
    if (!i) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    w = i->image.width;
    h = i->image.height;
    px = i->image.pixels;
    // A single-colour shape has no partial cover, so pixels at least about half opaque belong to
    // it and fainter ones drop out.
    for (std::uint32_t p : px) shape.push_back((p >> 24) >= 128);
  } else if (type == DST_BITMAP) {
    if (!ReadBitmap(reinterpret_cast<HBITMAP>(lData), w, h, px)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // A bitmap's shape is what is not white, its background when made single-coloured.
    for (std::uint32_t& p : px) {
      shape.push_back((p & 0xFFFFFF) != 0xFFFFFF);
      // The top byte of a bitmap may be 0, which premultiplying would turn into an invisible
      // pixel.
      p |= 0xFF000000u;
    }
  } else {
    // Reached by any other type, including DST_COMPLEX, since the callback parameter is not used.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (cx == 0) cx = w;
  if (cy == 0) cy = h;
  // A larger request is cut to the image: 48 asked of a 32-wide image draws 32.
  cx = std::min(cx, w);
  cy = std::min(cy, h);
  // Only the part cx by cy of the image is drawn, unscaled.
  auto crop = [&](auto& v) {
    // Generic because it runs on both the pixels and the flags. It steps by the full width w, so
    // cx and cy must be final before it is called.
    std::remove_reference_t<decltype(v)> out;
    for (int r = 0; r < cy; ++r)
      for (int c = 0; c < cx; ++c) out.push_back(v[static_cast<std::size_t>(r) * w + c]);
    v = std::move(out);
  };
  crop(px);
  crop(shape);
  if (disabled) {
    // The order matters: the shadow colour has to land on top of the offset highlight.
    return Shape(dc, x + 1, y + 1, cx, cy, shape, GetSysColor(COLOR_BTNHIGHLIGHT)) &&
           Shape(dc, x, y, cx, cy, shape, GetSysColor(COLOR_BTNSHADOW));
  }
  if (mono) return Shape(dc, x, y, cx, cy, shape, BrushColor(fore, COLOR_WINDOWTEXT));
  for (auto& p : px) p = Premultiply(p);
  // After cropping the pixels are exactly cx by cy, so source and target sizes agree and nothing
  // is stretched.
  return Blend(dc, x, y, cx, cy, cx, cy, px);
}
