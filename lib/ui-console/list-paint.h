// Painting shared by the console's lists: the rounded gradient selection, the
// image strips of the resource module cut into square images, and the image
// routine of the cells. Window thread only.
#pragma once

#include <cstddef>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"

namespace ob_console {

struct SelectionColours {
  COLORREF outer;
  COLORREF inner;
  COLORREF top;
  COLORREF bottom;
};
// The skinned list view's colours (focused and not) and the tree list's.
inline constexpr SelectionColours kListFocused{RGB(125, 162, 206), RGB(235, 244, 253), RGB(220, 235, 252),
                                               RGB(193, 219, 252)};
inline constexpr SelectionColours kListUnfocused{RGB(217, 217, 217), RGB(250, 250, 251), RGB(248, 248, 248),
                                                 RGB(229, 229, 229)};

// A rounded frame (5 x 5 corners in `outer`, 2 x 2 in `inner` one pixel in)
// filled with `fill`; the rectangle shrinks by one pixel.
void DrawRoundedFrame(HDC dc, RECT& rect, COLORREF outer, COLORREF inner, COLORREF fill);
// The selection image of a row (`row`, at the origin), rotated down by
// `rowShift` rows, as a bitmap the caller owns.
HBITMAP CreateSelectionBitmap(HWND window, const RECT& row, const SelectionColours& colours, COLORREF fill,
                              int rowShift);
// Fills `cell` (in the DC's coordinates) with the part of the row's selection
// image that lies under it; `rowBounds` is the row in the same coordinates.
// The image is kept (per thread, for the last few row sizes, colours, fills
// and shifts), so the cells of a row and rows alike are drawn from one image.
void FillSelection(HDC dc, HWND window, const RECT& rowBounds, const RECT& cell, const SelectionColours& colours,
                   COLORREF fill, int rowShift);
// The selection images kept by this thread, and dropping them (tests).
std::size_t SelectionImageCountForTesting();
void ClearSelectionImagesForTesting();

// The bitmap resource of the console's resource module as an image list of
// square images as high as the bitmap, magenta transparent; null without it.
HIMAGELIST LoadSquareImageList(UINT bitmapId, HINSTANCE resources = nullptr);

// With index -1 nothing; otherwise the image at (rect.left, rect.top), the text
// edge moved after it and the rectangle's left advanced by the image's width.
void DrawImageListItem(HDC dc, HIMAGELIST images, int index, RECT* rect, LONG* textLeft);

}  // namespace ob_console
