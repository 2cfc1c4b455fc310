// Image lists: images of one size as premultiplied 32-bit pixels, drawn with
// AlphaBlend. A masked list makes the pixels its mask marks (or that match its
// transparent colour) fully transparent; 32-bit images that carry alpha keep it.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>
#include <utility>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/icons.h"

// What an HIMAGELIST points to. Each entry of images holds cx * cy pixels, and an image's index is
// its place in the vector, so removing one renumbers those after it.
struct _IMAGELIST {
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
  // CLR_NONE means no background: transparent parts let the target show through.
  COLORREF background = CLR_NONE;
  std::vector<std::vector<std::uint32_t>> images;  // top-down, premultiplied BGRA
};

namespace {

// Guards the set of live handles; the contents of a list are read and changed outside it.
std::mutex g_lock;
// A local static is built on first use, so a list can be created during another file's static
// initialisation.
std::set<HIMAGELIST>& Lists() {
  static std::set<HIMAGELIST> lists;
  return lists;
}

// Looks the pointer up without following it, so a null or already destroyed handle fails with
// ERROR_INVALID_HANDLE instead of being read.
bool Valid(HIMAGELIST list) {
  std::lock_guard lock(g_lock);
  if (list && Lists().count(list)) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

// The pixels of a bitmap, top-down; empty when it is not one.
std::vector<std::uint32_t> Pixels(HBITMAP bitmap, int* width, int* height) {
  BITMAP bm{};
  if (!bitmap || !GetObjectW(bitmap, sizeof bm, &bm)) return {};
  *width = bm.bmWidth;
  *height = std::abs(bm.bmHeight);
  std::vector<std::uint32_t> px(static_cast<std::size_t>(*width) * *height);
  GetBitmapBits(bitmap, static_cast<LONG>(px.size() * 4), px.data());
  return px;
}

// Cuts a strip of images out of a bitmap and adds them; `transparent(x, y, p)`
// says which pixels the mask takes out.
template <typename F>
int AddStrip(HIMAGELIST list, HBITMAP image, F transparent) {
  if (!Valid(list)) return -1;
  int w = 0, h = 0;
  auto px = Pixels(image, &w, &h);
  // The bitmap must hold at least one whole image.
  if (px.empty() || w < list->cx || h < list->cy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Decided once for the whole bitmap: alpha counts only if some pixel is partly transparent. GDI
  // drawing commonly leaves the alpha bytes at 0, and taking those at their word would make the
  // images invisible.
  bool hasAlpha = false;
  if ((list->flags & 0xFE) == ILC_COLOR32)
    hasAlpha = std::any_of(px.begin(), px.end(), [](std::uint32_t p) { return (p >> 24) != 0 && (p >> 24) != 0xFF; });
  // The caller gets the index of the first new image; the rest of the strip follows it.
  const int first = static_cast<int>(list->images.size());
  // Columns that do not fill an image are ignored: a bitmap 50 wide with cx = 16 gives three
  // images and leaves 2 columns.
  for (int x0 = 0; x0 + list->cx <= w; x0 += list->cx) {
    std::vector<std::uint32_t> img(static_cast<std::size_t>(list->cx) * list->cy);
    for (int y = 0; y < list->cy; ++y)
      for (int x = 0; x < list->cx; ++x) {
        std::uint32_t p = px[static_cast<std::size_t>(y) * w + x0 + x];
        if (hasAlpha) {
          // Straight alpha in the file; kept premultiplied here.
          const std::uint32_t a = p >> 24;
          // Rounds to the nearest value: colour 200 at alpha 128 is stored as 100.
          auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
          p = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
        } else if ((list->flags & ILC_MASK) && transparent(x0 + x, y, p)) {
          // The colour has to be zero as well, since AlphaBlend adds premultiplied colour even
          // where alpha is 0.
          p = 0;
        } else {
          p |= 0xFF000000u;
        }
        img[static_cast<std::size_t>(y) * list->cx + x] = p;
      }
    list->images.push_back(std::move(img));
  }
  return first;
}

}  // namespace

// The last two arguments are ignored, as the vector grows when images are added. The caller owns
// the list and ends it with ImageList_Destroy.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* list = new _IMAGELIST;
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  std::lock_guard lock(g_lock);
  Lists().insert(list);
  return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  {
    std::lock_guard lock(g_lock);
    // Erasing under the lock lets just one call succeed for a handle, so the list is deleted once.
    if (!list || !Lists().erase(list)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete list;
  return TRUE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
  int mw = 0, mh = 0;
  // With no mask this is empty, and the test below then marks no pixel. Pixels outside a smaller
  // mask stay opaque too.
  const auto m = Pixels(mask, &mw, &mh);
  return AddStrip(list, image, [&](int x, int y, std::uint32_t) {
    // A set (white) mask pixel is transparent.
    return !m.empty() && x < mw && y < mh && (m[static_cast<std::size_t>(y) * mw + x] & 0xFFFFFF) != 0;
  });
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask) {
  // A COLORREF has red in its low byte, while the pixels have blue there. RGB(255, 128, 0) is
  // 0x0080FF as a COLORREF and 0xFF8000 as the key.
  const std::uint32_t key = (GetRValue(mask) << 16) | (GetGValue(mask) << 8) | GetBValue(mask);
  return AddStrip(list, image, [key](int, int, std::uint32_t p) { return (p & 0xFFFFFF) == key; });
}

int ImageList_ReplaceIcon(HIMAGELIST list, int, HICON) {
  // Icons carry no pixels in the layer yet.
  if (!Valid(list)) return -1;
  SetLastError(ERROR_NOT_SUPPORTED);
  return -1;
}

HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
  if (!Valid(list)) return nullptr;
  if (index < 0 || index >= static_cast<int>(list->images.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The icon keeps the image's transparency: its straight colours and alpha.
  platform::ui::CIconImage image;
  image.width = list->cx;
  image.height = list->cy;
  for (std::uint32_t p : list->images[static_cast<std::size_t>(index)]) {
    const std::uint32_t a = p >> 24;
    // Undoes the premultiplying. Alpha 0 would divide by zero and gives black instead. Rounding
    // can cost a step: 200 at alpha 128 was stored as 100 and comes back as 199.
    auto c = [a](std::uint32_t v) { return a ? std::min<std::uint32_t>(255, (v * 255 + a / 2) / a) : 0; };
    image.pixels.push_back(a << 24 | c((p >> 16) & 0xFF) << 16 | c((p >> 8) & 0xFF) << 8 | c(p & 0xFF));
  }
  return platform::ui::MakeIcon(std::move(image), true);
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
  if (!Valid(list)) return FALSE;
  // An index of -1 empties the list.
  if (index == -1) {
    list->images.clear();
    return TRUE;
  }
  if (index < 0 || index >= static_cast<int>(list->images.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  list->images.erase(list->images.begin() + index);
  return TRUE;
}

// 0 means an empty list or a bad handle; the latter also sets the last error.
int ImageList_GetImageCount(HIMAGELIST list) { return Valid(list) ? static_cast<int>(list->images.size()) : 0; }

BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count) {
  if (!Valid(list)) return FALSE;
  // New images are fully transparent; a smaller count drops images from the end.
  list->images.resize(count, std::vector<std::uint32_t>(static_cast<std::size_t>(list->cx) * list->cy, 0));
  return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  if (!Valid(list) || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* info) {
  if (!Valid(list) || !info || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  // The images are not kept in a bitmap the caller could draw from.
  *info = IMAGEINFO{};
  info->rcImage = RECT{0, 0, list->cx, list->cy};
  return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
  if (!Valid(list)) return CLR_NONE;
  // Returns the colour that was set before.
  return std::exchange(list->background, color);
}

HIMAGELIST ImageList_Duplicate(HIMAGELIST list) {
  if (!Valid(list)) return nullptr;
  HIMAGELIST copy = ImageList_Create(list->cx, list->cy, list->flags, 0, 0);
  // Copies the pixels, so later changes to either list do not reach the other. The copy needs its
  // own ImageList_Destroy.
  copy->images = list->images;
  copy->background = list->background;
  return copy;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
  if (!Valid(list) || index < 0 || index >= static_cast<int>(list->images.size())) return FALSE;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = list->cx;
  // A negative height makes the bitmap top-down like the stored images, so pixels can be copied by
  // one running index.
  bi.bmiHeader.biHeight = -list->cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) return FALSE;
  auto* out = static_cast<std::uint32_t*>(bits);
  const auto& img = list->images[static_cast<std::size_t>(index)];
  const bool opaqueBack = list->background != CLR_NONE && !(style & ILD_TRANSPARENT);
  for (std::size_t k = 0; k < img.size(); ++k) {
    std::uint32_t p = img[k];
    // Draws the mask itself: black where the image has any alpha, white elsewhere. Both are
    // opaque, so the background step below passes them by.
    if (style & ILD_MASK) p = (p >> 24) ? 0xFF000000u : 0xFFFFFFFFu;
    if (opaqueBack && (p >> 24) != 0xFF) {
      const std::uint32_t a = p >> 24;
      const COLORREF b = list->background;
      // The colour is already multiplied by alpha, so only the background is scaled. At alpha 128,
      // a stored 100 over 255 gives 100 + 127 = 227.
      auto mix = [a](std::uint32_t c, std::uint32_t back) { return c + (back * (255 - a) + 127) / 255; };
      p = 0xFF000000u | (mix((p >> 16) & 0xFF, GetRValue(b)) << 16) | (mix((p >> 8) & 0xFF, GetGValue(b)) << 8) |
          mix(p & 0xFF, GetBValue(b));
    }
    out[k] = p;
  }
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bmp);
  // Scales the whole image on top of its own alpha; ILD_BLEND50 wins when both flags are set.
  const BYTE constant = (style & ILD_BLEND50) ? 128 : (style & ILD_BLEND25) ? 191 : 255;
  const BOOL ok = AlphaBlend(dc, x, y, list->cx, list->cy, mem, 0, 0, list->cx, list->cy,
                             BLENDFUNCTION{AC_SRC_OVER, 0, constant, AC_SRC_ALPHA});
  // A bitmap that is still selected into a DC cannot be deleted, so it is taken out first.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(bmp);
  return ok;
}
