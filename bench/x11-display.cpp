// The X11 display under Xvfb (started here, 1920x1080): a maximised window
// holding an owner-data list view of 100,000 rows scrolled page by page (one
// frame: the scroll, its repaint, and the server having the pixels; median and
// 99th percentile), and the full repaint of the whole window, beside Cairo's raw
// blit of a surface of the same size to an X window of its own (cairo-xcb) and
// between two images in memory.
#include <cairo-xcb.h>
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench-listview.h"
#include "bench/bench-stats.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/x11/internal.h"
#include "platform/ui/x11/x11.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server has done all the display asked of it.
void Sync(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

}  // namespace

int main() {
  constexpr int kWidth = 1920, kHeight = 1080, kRows = 100000;
  platform::ui::testing::CXvfb xvfb;
  std::string error;
  if (!xvfb.Start(&error, "1920x1080x24")) {
    std::fprintf(stderr, "bench-x11-display: %s\n", error.c_str());
    return 1;
  }
  if (!platform::ui::HasDisplay()) {
    std::fprintf(stderr, "bench-x11-display: the layer did not take the display\n");
    return 1;
  }
  xcb_connection_t* conn = platform::ui::x11::Link()->conn;
  const auto [parent, list] = bench::MakeOwnerDataList(kWidth, kHeight, kRows, 6, 300);
  UpdateWindow(parent);
  Sync(conn);

  std::vector<double> frames;
  for (int k = 0; k < 300; ++k) {
    const auto start = Clock::now();
    SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(list);
    Sync(conn);
    frames.push_back(Ms(start));
  }
  std::vector<double> repaints;
  for (int k = 0; k < 60; ++k) {
    const auto start = Clock::now();
    InvalidateRect(parent, nullptr, TRUE);
    UpdateWindow(parent);
    Sync(conn);
    repaints.push_back(Ms(start));
  }

  // The anchors: Cairo blitting a surface of the window's size to an X window, and
  // between two images in memory.
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  {
    unsigned char* data = cairo_image_surface_get_data(src);
    const int stride = cairo_image_surface_get_stride(src);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < stride; ++x) data[y * stride + x] = static_cast<unsigned char>((x * 7 + y * 13) | 0x80);
    cairo_surface_mark_dirty(src);
  }
  const auto* link = platform::ui::x11::Link();
  const xcb_window_t win = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, win, link->screen->root, 0, 0, kWidth, kHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, link->screen->root_visual, 0, nullptr);
  xcb_map_window(conn, win);
  xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(link->screen); d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == link->screen->root_visual) {
        visual = v.data;
        break;
      }
  cairo_surface_t* xsurface = cairo_xcb_surface_create(conn, win, visual, kWidth, kHeight);
  auto blit = [&](cairo_surface_t* to) {
    cairo_t* cr = cairo_create(to);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(to);
  };
  std::vector<double> xblits;
  for (int k = 0; k < 60; ++k) {
    const auto start = Clock::now();
    blit(xsurface);
    Sync(conn);
    xblits.push_back(Ms(start));
  }
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  std::vector<double> blits;
  for (int k = 0; k < 60; ++k) {
    const auto start = Clock::now();
    blit(dst);
    blits.push_back(Ms(start));
  }
  cairo_surface_destroy(xsurface);
  cairo_surface_destroy(dst);
  cairo_surface_destroy(src);

  const double repaint = bench::Median(repaints), xblit = bench::Median(xblits);
  std::printf("X11 display on Xvfb, %dx%d, shared memory %s\n", kWidth, kHeight,
              platform::ui::DisplayUsesSharedMemory() ? "on" : "off");
  std::printf("  list view page scroll (%d rows): median %.3f ms, p99 %.3f ms\n", kRows, bench::Median(frames),
              bench::Percentile(frames, 0.99));
  std::printf("  full repaint of the window: median %.3f ms, p99 %.3f ms\n", repaint, bench::Percentile(repaints, 0.99));
  std::printf("  cairo blit to an X window: median %.3f ms; image to image: median %.3f ms\n", xblit,
              bench::Median(blits));
  std::printf("  ratio repaint/X blit: %.1f\n", repaint / xblit);
  DestroyWindow(parent);
  return 0;
}
