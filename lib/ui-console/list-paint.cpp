/*
 * Paints list selections and cell images. FillSelection looks up a whole row's picture in a cache
 * per thread, has CreateSelectionBitmap build it when needed, and copies out the part under one
 * cell. LoadSquareImageList makes the image lists that DrawImageListItem can draw from, moving the
 * cell's rectangle past the image.
 */
#include "ui-console/list-paint.h"

#include "controls/kept-bitmaps.h"
#include "controls/skin-button.h"
#include "controls/skin-fill.h"

namespace ob_console {

void DrawRoundedFrame(HDC dc, RECT& rect, COLORREF outer, COLORREF inner, COLORREF fill) {
  HPEN outerPen = CreatePen(PS_SOLID, 1, outer);
  HBRUSH brush = CreateSolidBrush(fill);
  HGDIOBJ oldPen = SelectObject(dc, outerPen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  // Covers the corner pixels too, which the rounded shape below leaves out.
  FillRect(dc, &rect, brush);
  RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, 5, 5);
  InflateRect(&rect, -1, -1);
  HPEN innerPen = CreatePen(PS_SOLID, 1, inner);
  SelectObject(dc, innerPen);
  RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, 2, 2);
  // Both pens and the brush must be out of the DC before they are deleted.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(outerPen);
  DeleteObject(innerPen);
  DeleteObject(brush);
}

HBITMAP CreateSelectionBitmap(HWND window, const RECT& row, const SelectionColours& colours, COLORREF fill,
                              int rowShift) {
  const int w = row.right - row.left;
  const int h = row.bottom - row.top;
  if (w <= 0 || h <= 0) return nullptr;
  HDC screen = GetDC(window);
  HDC first = CreateCompatibleDC(screen);
  HDC second = CreateCompatibleDC(screen);
  // Made from the window's DC: a new memory DC holds a monochrome bitmap, and a bitmap compatible
  // with it would be monochrome as well.
  HBITMAP image = CreateCompatibleBitmap(screen, w, h);
  HBITMAP shifted = CreateCompatibleBitmap(screen, w, h);
  ReleaseDC(window, screen);
  HGDIOBJ old1 = SelectObject(first, image);
  HGDIOBJ old2 = SelectObject(second, shifted);
  RECT r{0, 0, w, h};
  DrawRoundedFrame(first, r, colours.outer, colours.inner, fill);
  InflateRect(&r, -1, -1);
  ob_ctl::FillGradientRect(first, r, true, colours.top, colours.bottom);
  // Brings negative and large shifts into 0 to h - 1: with h = 20, -3 gives 17 and 23 gives 3.
  const int shift = h > 0 ? ((rowShift % h) + h) % h : 0;
  BitBlt(second, 0, shift, w, h - shift, first, 0, 0, SRCCOPY);
  if (shift) BitBlt(second, 0, 0, w, shift, first, 0, h - shift, SRCCOPY);
  SelectObject(first, old1);
  SelectObject(second, old2);
  DeleteDC(first);
  DeleteDC(second);
  DeleteObject(image);
  return shifted;
}

namespace {

// The selection images drawn lately, so that the cells of one row (and the
// rows of one list, which share size and colours) blit from one image instead
// of each building the whole row's gradient again. A few entries cover a
// focused and an unfocused list side by side; the oldest goes first.
struct SelectionKey {
  // Whatever changes the picture must be part of the key, otherwise rows that differ would share
  // one image.
  int width;
  int height;
  COLORREF outer, inner, top, bottom, fill;
  int shift;
  bool operator==(const SelectionKey&) const = default;
};

using CSelectionImageCache = ob_ctl::CKeptBitmaps<SelectionKey>;

// Painting runs on each window thread; every thread keeps its own images.
CSelectionImageCache& SelectionImages() {
  thread_local CSelectionImageCache cache;
  return cache;
}

}  // namespace

std::size_t SelectionImageCountForTesting() { return SelectionImages().Count(); }

void ClearSelectionImagesForTesting() { SelectionImages().Clear(); }

void FillSelection(HDC dc, HWND window, const RECT& rowBounds, const RECT& cell, const SelectionColours& colours,
                   COLORREF fill, int rowShift) {
  const int w = rowBounds.right - rowBounds.left;
  const int h = rowBounds.bottom - rowBounds.top;
  // Also keeps the modulo below from dividing by zero.
  if (w <= 0 || h <= 0) return;
  // The image depends on the shift only modulo the row's height.
  const int shift = ((rowShift % h) + h) % h;
  const SelectionKey key{w, h, colours.outer, colours.inner, colours.top, colours.bottom, fill, shift};
  // The image is built at the origin, so rows at different positions can share it. The cache keeps
  // the handle; it must not be deleted here.
  HBITMAP image = SelectionImages().Get(
      key, [&] { return CreateSelectionBitmap(window, RECT{0, 0, key.width, key.height}, colours, fill, shift); });
  if (!image) return;
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(memory, image);
  // The source offset is the cell's place within its row: a cell at x = 60 in a row starting at 10
  // copies from x = 50.
  BitBlt(dc, cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top, memory, cell.left - rowBounds.left,
         cell.top - rowBounds.top, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
}

HIMAGELIST LoadSquareImageList(UINT bitmapId, HINSTANCE resources) {
  HBITMAP bitmap =
      ::LoadBitmapW(resources != nullptr ? resources : ob_ctl::SkinResourceModule(), MAKEINTRESOURCEW(bitmapId));
  if (!bitmap) return nullptr;
  BITMAP info{};
  ::GetObjectW(bitmap, sizeof info, &info);
  // The height gives the side of each square, so a strip of 64 x 16 yields four images.
  const int side = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  HIMAGELIST images = ImageList_Create(side, side, ILC_COLOR32 | ILC_MASK, 1, 0);
  // The list takes a copy of the pixels, so the bitmap can be deleted afterwards; the caller owns
  // the list.
  if (images) ImageList_AddMasked(images, bitmap, RGB(255, 0, 255));
  ::DeleteObject(bitmap);
  return images;
}

void DrawImageListItem(HDC dc, HIMAGELIST images, int index, RECT* rect, LONG* textLeft) {
  if (index == -1 || !images || !rect) return;
  ImageList_Draw(images, index, dc, rect->left, rect->top, ILD_TRANSPARENT);
  int cx = 0;
  int cy = 0;
  ImageList_GetIconSize(images, &cx, &cy);
  // Set before rect->left moves, so both end at the same edge: left 4 and a width of 16 give 20.
  // On the early return neither changes.
  if (textLeft) *textLeft = rect->left + cx;
  rect->left += cx;
}

}  // namespace ob_console
