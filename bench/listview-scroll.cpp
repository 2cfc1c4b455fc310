// Scrolling an owner-data list view of 100,000 rows page by page, headless:
// the time of one frame (the scroll and the repaint it causes, the program
// asked only for the rows it shows), median and 99th percentile, beside Cairo's
// own rate of copying a surface of the same size (the floor of any frame).
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench/bench-listview.h"
#include "bench/bench-stats.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/metrics.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "Scrolling an owner-data list view of 100,000 rows page by page, headless: the time of one frame (the scroll and the repaint it causes, the program asked only for the rows it shows), median and 99th percentile, beside Cairo's own rate of copying a surface of the same size (the floor of any frame).", {});
  constexpr int kWidth = 1024, kHeight = 768, kRows = 100000;
  platform::ui::SetDesktopSize(kWidth, kHeight);
  const auto [parent, list] = bench::MakeOwnerDataList(kWidth, kHeight, kRows, 4, 240);
  UpdateWindow(parent);

  const int pages = 400;
  std::vector<double> frames;
  bench::g_listAsked = 0;
  for (int k = 0; k < pages; ++k) {
    const auto start = Clock::now();
    SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(list);
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const auto perPage = static_cast<long>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));

  // The anchor: Cairo copying a surface of the window's size.
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  {
    // Pixels of some content, so no blank-surface shortcut applies.
    unsigned char* data = cairo_image_surface_get_data(src);
    const int stride = cairo_image_surface_get_stride(src);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < stride; ++x) data[y * stride + x] = static_cast<unsigned char>((x * 7 + y * 13) | 0x80);
    cairo_surface_mark_dirty(src);
  }
  std::vector<double> blits;
  for (int k = 0; k < 200; ++k) {
    const auto start = Clock::now();
    cairo_t* cr = cairo_create(dst);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(dst);
    blits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  cairo_surface_destroy(src);
  cairo_surface_destroy(dst);

  const double median = bench::Median(frames), p99 = bench::Percentile(frames, 0.99), blit = bench::Median(blits);
  std::printf("owner-data list view, %d rows, %dx%d, %d page scrolls\n", kRows, kWidth, kHeight, pages);
  std::printf("  frame: median %.3f ms, p99 %.3f ms (%ld rows a page, %.1f cells asked a frame)\n", median, p99, perPage,
              static_cast<double>(bench::g_listAsked) / pages);
  std::printf("  cairo full-surface copy: median %.4f ms\n", blit);
  std::printf("  ratio frame/copy: %.1f\n", median / blit);
  DestroyWindow(parent);
  return 0;
}
