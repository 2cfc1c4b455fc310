// SetDIBitsToDevice and RectVisible: a band of a caller's DIB rows copied onto
// a device context, and the question whether a rectangle can be drawn at all.
#include <algorithm>
#include <cstring>

#include "platform/ui/gdi/internal.h"

using namespace platform::ui::gdi;

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  if (!bits || !info || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
      (h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB || width > 0x7FFFFFFF ||
      height > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool bottomUp = h.biHeight > 0;
  const long long dibHeight = bottomUp ? h.biHeight : -static_cast<long long>(h.biHeight);
  const long long stride = (static_cast<long long>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  const int bytes = h.biBitCount / 8;
  // Destination row j shows scan line ySrc + height - 1 - j of a bottom-up DIB
  // (its source origin is the lower-left corner) and row ySrc + j of a top-down one.
  auto scanOf = [&](long long j) { return bottomUp ? ySrc + static_cast<long long>(height) - 1 - j : ySrc + j; };
  const long long firstScan = std::max<long long>(startScan, 0);
  const long long endScan = std::min<long long>(static_cast<long long>(startScan) + lines, dibHeight);
  long long j0 = static_cast<long long>(height), j1 = 0;  // destination rows with a scan line present
  for (long long j = 0; j < static_cast<long long>(height); ++j) {
    const long long s = scanOf(j);
    if (s >= firstScan && s < endScan) {
      j0 = std::min(j0, j);
      j1 = std::max(j1, j + 1);
    }
  }
  const long long i0 = std::max<long long>(0, -static_cast<long long>(xSrc));
  const long long i1 = std::min<long long>(static_cast<long long>(width), h.biWidth - static_cast<long long>(xSrc));
  if (j0 >= j1 || i0 >= i1) return static_cast<int>(lines);
  const int w = static_cast<int>(i1 - i0), hh = static_cast<int>(j1 - j0);
  BITMAPINFO top{};
  top.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -hh, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* pixels = nullptr;
  HBITMAP band = CreateDIBSection(nullptr, &top, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!band) return 0;
  auto* out = static_cast<std::uint32_t*>(pixels);
  const auto* in = static_cast<const BYTE*>(bits);
  for (int y = 0; y < hh; ++y) {
    // Buffer row k holds scan line startScan + k; bottom-up DIBs count their
    // scan lines from the bottom, so the buffer's first row is the lowest one.
    const long long scan = scanOf(j0 + y);
    const BYTE* row = in + (scan - startScan) * stride;
    for (int x = 0; x < w; ++x) {
      const BYTE* p = row + (xSrc + i0 + x) * bytes;
      out[static_cast<std::size_t>(y) * w + x] =
          p[0] | (p[1] << 8) | (p[2] << 16) | (bytes == 4 ? static_cast<std::uint32_t>(p[3]) << 24 : 0xFF000000u);
    }
  }
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, band);
  const BOOL done = BitBlt(dc, xDest + static_cast<int>(i0), yDest + static_cast<int>(j0), w, hh, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(band);
  return done ? static_cast<int>(lines) : 0;
}

BOOL RectVisible(HDC dc, const RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithDc(
      dc,
      [rect](CDc& d) -> BOOL {
        const POINT a = ToDevice(d, POINT{std::min(rect->left, rect->right), std::min(rect->top, rect->bottom)});
        const POINT b = ToDevice(d, POINT{std::max(rect->left, rect->right), std::max(rect->top, rect->bottom)});
        const RECT device{a.x, a.y, b.x, b.y};
        const CRegion clip = Clip(d);
        for (const RECT& r : clip.Rects()) {
          RECT common;
          if (IntersectRect(&common, &r, &device)) return TRUE;
        }
        return FALSE;
      },
      FALSE);
}
