#include "progress-cell.h"

#include <gtest/gtest.h>

#include "platform/ui/atl/atlimage.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/user/winuser.h"

namespace {

using kelvo_deploy::DrawProgressCell;
using kelvo_deploy::ITaskProgressSource;

// What the cell asks, with its answers and the number of asks.
struct Source : ITaskProgressSource {
  bool running = true;
  int progress = 0;
  std::wstring text = L"Copying";
  int asks = 0;
  bool IsRowInProgress(int, int, int column) override {
    ++asks;
    return running && column == 1;
  }
  std::wstring GetRowStatusText(int, int, int) override {
    ++asks;
    return text;
  }
  int GetRowProgress(int, int, int) override {
    ++asks;
    return progress;
  }
};

constexpr int kWidth = 120, kHeight = 20;

std::uint32_t Pixel(CImage& canvas, int x, int y) {
  const COLORREF c = canvas.GetPixel(x, y);
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// The cells at 0, 1, 50, 100 and 101 per cent, one under the other, each on a
// white row the list would have painted, with the list's default drawing (its
// text) marked where the cell leaves it to the list.
TEST(ProgressCell, PercentagesAgainstGolden) {
  const int percents[] = {0, 1, 50, 100, 101};
  CImage canvas;
  ASSERT_TRUE(canvas.Create(kWidth, kHeight * 5, 32));
  HDC dc = canvas.GetDC();
  RECT all{0, 0, kWidth, kHeight * 5};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  DeleteObject(white);
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HGDIOBJ oldFont = SelectObject(dc, font);
  std::vector<bool> complete;
  for (int i = 0; i < 5; ++i) {
    Source source;
    source.progress = percents[i];
    const RECT cell{0, kHeight * i, kWidth, kHeight * (i + 1)};
    complete.push_back(DrawProgressCell(dc, &source, 0, i, 1, cell));
  }
  SelectObject(dc, oldFont);
  canvas.ReleaseDC();
  EXPECT_EQ(complete, (std::vector<bool>{false, true, true, true, true}));

  // The 50 per cent bar: the frame's outer colour at the top edge's middle, the
  // bar up to the middle of the inner rectangle (116 * 50 / 100 = 58 wide + 1),
  // the frame's fill after it.
  const int y = kHeight * 2 + kHeight / 2;
  EXPECT_EQ(Pixel(canvas, 60, kHeight * 2 + 1), 0x7DA2CEu);
  EXPECT_EQ(Pixel(canvas, 3, y), 0x2EB8F3u);
  EXPECT_EQ(Pixel(canvas, 2 + 58, y - 6), 0x2EB8F3u);
  EXPECT_EQ(Pixel(canvas, 2 + 59, y - 6), 0xC1DBFCu);
  // 1 per cent: one pixel of bar (width 1 + 1).
  EXPECT_EQ(Pixel(canvas, 3, kHeight + kHeight / 2 - 6), 0x2EB8F3u);
  EXPECT_EQ(Pixel(canvas, 4, kHeight + kHeight / 2 - 6), 0xC1DBFCu);
  // 100 and 101 per cent are the same full bar.
  for (int x = 0; x < kWidth; ++x)
    for (int r = 0; r < kHeight; ++r)
      ASSERT_EQ(Pixel(canvas, x, kHeight * 3 + r), Pixel(canvas, x, kHeight * 4 + r)) << x << "," << r;

  platform::ui::testing::CImage shot;
  shot.width = canvas.GetWidth();
  shot.height = canvas.GetHeight();
  for (int yy = 0; yy < shot.height; ++yy)
    for (int x = 0; x < shot.width; ++x) shot.pixels.push_back(Pixel(canvas, x, yy));
  EXPECT_TRUE(platform::ui::testing::MatchesGolden(shot, "progress-cells.png"));
}

TEST(ProgressCell, NothingWithoutSourceOrWhenNotRunningAndFiveAsksForARunningCell) {
  CImage canvas;
  ASSERT_TRUE(canvas.Create(kWidth, kHeight, 32));
  HDC dc = canvas.GetDC();
  RECT cell{0, 0, kWidth, kHeight};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &cell, white);
  DeleteObject(white);
  EXPECT_FALSE(DrawProgressCell(dc, nullptr, 0, 0, 1, cell));
  Source idle;
  idle.running = false;
  EXPECT_FALSE(DrawProgressCell(dc, &idle, 0, 0, 1, cell));
  EXPECT_EQ(idle.asks, 1);
  Source other;
  EXPECT_FALSE(DrawProgressCell(dc, &other, 0, 0, 2, cell));  // only the status column
  Source running;
  running.progress = 40;
  EXPECT_TRUE(DrawProgressCell(dc, &running, 0, 0, 1, cell));
  EXPECT_EQ(running.asks, 3);  // in progress, progress, text (read once, drawn twice)
  Source silent;
  silent.progress = 40;
  silent.text.clear();
  EXPECT_TRUE(DrawProgressCell(dc, &silent, 0, 0, 1, cell));
  canvas.ReleaseDC();
  EXPECT_EQ(Pixel(canvas, 60, 0), 0xFFFFFFu);  // outside the frame: untouched
}

}  // namespace
