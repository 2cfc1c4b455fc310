#include "ui-console/list-paint.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/gdi/wingdi.h"

namespace {

using ob_console::SelectionColours;

// The pixels of a `w` x `h` bitmap, row by row.
std::vector<COLORREF> Pixels(HBITMAP bitmap, int w, int h) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  std::vector<COLORREF> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(GetPixel(dc, x, y));
  SelectObject(dc, old);
  DeleteDC(dc);
  return out;
}

struct Case {
  const char* what;
  RECT row;  // in the target's coordinates
  SelectionColours colours;
  COLORREF fill;
  int shift;
};

constexpr SelectionColours kRed{RGB(200, 0, 0), RGB(255, 230, 230), RGB(250, 200, 200), RGB(220, 100, 100)};

// Each row drawn cell by cell through the kept images equals the row's image
// built afresh: after a change of size, colours, fill or shift the kept image
// of another row is never reused, and a kept one still draws right when it
// comes back after others have pushed it out.
TEST(ListPaintTest, SelectionCellsMatchTheRowImageAcrossChanges) {
  ob_console::ClearSelectionImagesForTesting();
  const Case cases[] = {
      {"focused list", {4, 3, 124, 23}, ob_console::kListFocused, RGB(255, 255, 255), 0},
      {"same row again", {4, 3, 124, 23}, ob_console::kListFocused, RGB(255, 255, 255), 0},
      {"unfocused colours", {4, 3, 124, 23}, ob_console::kListUnfocused, RGB(255, 255, 255), 0},
      {"wider row", {4, 3, 164, 23}, ob_console::kListFocused, RGB(255, 255, 255), 0},
      {"taller row", {4, 3, 124, 28}, ob_console::kListFocused, RGB(255, 255, 255), 0},
      {"other fill", {4, 3, 124, 23}, ob_console::kListFocused, RGB(0, 0, 0), 0},
      {"shifted", {4, 3, 124, 23}, ob_console::kListFocused, RGB(255, 255, 255), 3},
      {"shift past the height", {4, 3, 124, 23}, ob_console::kListFocused, RGB(255, 255, 255), 23},
      {"negative shift", {4, 3, 124, 23}, ob_console::kListFocused, RGB(255, 255, 255), -2},
      {"one colour changed", {4, 3, 124, 23}, kRed, RGB(255, 255, 255), 0},
      {"first one back", {4, 3, 124, 23}, ob_console::kListFocused, RGB(255, 255, 255), 0},
      {"unfocused back", {4, 3, 124, 23}, ob_console::kListUnfocused, RGB(255, 255, 255), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int w = c.row.right - c.row.left;
    const int h = c.row.bottom - c.row.top;
    HBITMAP expected = ob_console::CreateSelectionBitmap(nullptr, RECT{0, 0, w, h}, c.colours, c.fill, c.shift);
    ASSERT_NE(expected, nullptr);

    const int targetW = c.row.right + 5;
    const int targetH = c.row.bottom + 5;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP target = CreateCompatibleBitmap(dc, targetW, targetH);
    HGDIOBJ old = SelectObject(dc, target);
    // Cells of uneven widths across the row, the last one ending at its edge.
    const int edges[] = {c.row.left, c.row.left + 17, c.row.left + 40, c.row.left + 41, c.row.right};
    for (std::size_t i = 0; i + 1 < std::size(edges); ++i) {
      const RECT cell{edges[i], c.row.top, edges[i + 1], c.row.bottom};
      ob_console::FillSelection(dc, nullptr, c.row, cell, c.colours, c.fill, c.shift);
    }
    // The row cut out of the target.
    HDC cut = CreateCompatibleDC(nullptr);
    HBITMAP drawn = CreateCompatibleBitmap(cut, w, h);
    HGDIOBJ oldCut = SelectObject(cut, drawn);
    BitBlt(cut, 0, 0, w, h, dc, c.row.left, c.row.top, SRCCOPY);
    SelectObject(cut, oldCut);
    DeleteDC(cut);
    SelectObject(dc, old);
    DeleteDC(dc);

    EXPECT_EQ(Pixels(drawn, w, h), Pixels(expected, w, h));
    EXPECT_LE(ob_console::SelectionImageCountForTesting(), 4u);
    DeleteObject(drawn);
    DeleteObject(target);
    DeleteObject(expected);
  }
  // The first cases' images are really different, so a reused wrong one shows.
  const auto a = ob_console::CreateSelectionBitmap(nullptr, RECT{0, 0, 120, 20}, ob_console::kListFocused, 0xFFFFFF, 0);
  const auto b = ob_console::CreateSelectionBitmap(nullptr, RECT{0, 0, 120, 20}, ob_console::kListFocused, 0xFFFFFF, 3);
  EXPECT_NE(Pixels(a, 120, 20), Pixels(b, 120, 20));
  DeleteObject(a);
  DeleteObject(b);
  ob_console::ClearSelectionImagesForTesting();
  EXPECT_EQ(ob_console::SelectionImageCountForTesting(), 0u);
}

}  // namespace
