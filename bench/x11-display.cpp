// The X11 display under Xvfb (started here, 1920x1080), beside a shared-memory
// put of a full frame of the same size to an X window of its own (the floor of
// any frame sent whole) and Cairo's blit of it over the socket:
// - a page scroll of a maximised owner-data list view of 100,000 rows (one
//   frame: the scroll, its repaint, and the server having the pixels; median and
//   99th percentile),
// - the repaint of one button of a window full of them (a hover),
// - the full repaint of a window full of text (labels and a multi-line edit),
// - the full repaint of the list's window.
#include <cairo-xcb.h>
#include <cairo.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench/bench-listview.h"
#include "bench/bench-stats.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/x11/internal.h"
#include "platform/ui/x11/x11.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080, kRows = 100000;

// The server has done all the display asked of it.
void Sync(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

template <typename F>
std::vector<double> Time(int n, F f) {
  std::vector<double> out;
  for (int k = 0; k < n; ++k) {
    const auto start = Clock::now();
    f(k);
    out.push_back(Ms(start));
  }
  return out;
}

void Print(const char* what, const std::vector<double>& v) {
  std::printf("  %-46s median %7.3f ms, p99 %7.3f ms\n", what, bench::Median(v), bench::Percentile(v, 0.99));
}

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

HWND MakeTop(const wchar_t* title) {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &PlainProc;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"BenchPlain";
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  return CreateWindowExW(0, L"BenchPlain", title, WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                         nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The X11 display under Xvfb (started here, 1920x1080), beside a shared-memory put of a full frame of the same size to an X window of its own (the floor of any frame sent whole) and Cairo's blit of it over the socket: - a page scroll of a maximised owner-data list view of 100,000 rows (one frame: the scroll, its repaint, and the server having the pixels; median and 99th percentile), - the repaint of one button of a window full of them (a hover), - the full repaint of a window full of text (labels and a multi-line edit), - the full repaint of the list's window.", {});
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
  const auto* link = platform::ui::x11::Link();

  // The list view, scrolled page by page.
  const auto [parent, list] = bench::MakeOwnerDataList(kWidth, kHeight, kRows, 6, 300);
  UpdateWindow(parent);
  Sync(conn);
  const auto scrolls = Time(300, [&](int) {
    SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(list);
    Sync(conn);
  });
  const auto lineScrolls = Time(300, [&](int) {
    SendMessageW(list, WM_VSCROLL, SB_LINEDOWN, 0);
    UpdateWindow(list);
    Sync(conn);
  });
  const auto listRepaints = Time(60, [&](int) {
    InvalidateRect(parent, nullptr, TRUE);
    UpdateWindow(parent);
    Sync(conn);
  });
  DestroyWindow(parent);

  // A window of buttons, one repainted at a time (as a hover does).
  HWND buttons = MakeTop(L"Buttons");
  std::vector<HWND> each;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const std::wstring text = L"Кнопка " + std::to_wstring(y * 10 + x);
      each.push_back(CreateWindowExW(0, L"Button", text.c_str(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                                     20 + x * 180, 20 + y * 60, 160, 32, buttons, nullptr, nullptr, nullptr));
    }
  UpdateWindow(buttons);
  Sync(conn);
  const auto hovers = Time(300, [&](int k) {
    HWND b = each[static_cast<std::size_t>(k) % each.size()];
    InvalidateRect(b, nullptr, TRUE);
    UpdateWindow(b);
    Sync(conn);
  });
  DestroyWindow(buttons);

  // A window full of text: 40 rows of 6 labels and a multi-line edit.
  HWND text = MakeTop(L"Text");
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 6; ++x) {
      const std::wstring label = L"Поле " + std::to_wstring(y) + L"." + std::to_wstring(x) + L": значение параметра";
      CreateWindowExW(0, L"Static", label.c_str(), WS_CHILD | WS_VISIBLE, 10 + x * 210, 10 + y * 26, 200, 20, text,
                      nullptr, nullptr, nullptr);
    }
  std::wstring body;
  for (int i = 0; i < 60; ++i) body += L"Строка журнала " + std::to_wstring(i) + L": пользователь вошёл в систему\r\n";
  CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", body.c_str(), WS_CHILD | WS_VISIBLE | ES_MULTILINE | WS_VSCROLL, 1280, 10,
                  620, 1040, text, nullptr, nullptr, nullptr);
  UpdateWindow(text);
  Sync(conn);
  const auto textRepaints = Time(60, [&](int) {
    InvalidateRect(text, nullptr, TRUE);
    UpdateWindow(text);
    Sync(conn);
  });
  DestroyWindow(text);

  // The anchors: a full frame put through shared memory, and Cairo's blit of it
  // over the socket, each to an X window of its own.
  const xcb_window_t win = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, win, link->screen->root, 0, 0, kWidth, kHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, link->screen->root_visual, 0, nullptr);
  xcb_map_window(conn, win);
  const xcb_gcontext_t gc = xcb_generate_id(conn);
  uint32_t noExposures = 0;
  xcb_create_gc(conn, gc, win, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
  std::vector<double> shmPuts;
  const int shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmId >= 0) {
    auto* at = static_cast<std::uint8_t*>(shmat(shmId, nullptr, 0));
    const xcb_shm_seg_t seg = xcb_generate_id(conn);
    xcb_generic_error_t* err = xcb_request_check(conn, xcb_shm_attach_checked(conn, seg, static_cast<uint32_t>(shmId), 0));
    shmctl(shmId, IPC_RMID, nullptr);
    if (!err) {
      for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>((i * 7) | 0x80);
      Sync(conn);
      shmPuts = Time(60, [&](int) {
        xcb_shm_put_image(conn, win, gc, kWidth, kHeight, 0, 0, kWidth, kHeight, 0, 0, link->screen->root_depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg, 0);
        Sync(conn);
      });
      xcb_shm_detach(conn, seg);
      Sync(conn);
    }
    free(err);
    shmdt(at);
  }
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  {
    unsigned char* data = cairo_image_surface_get_data(src);
    const int stride = cairo_image_surface_get_stride(src);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < stride; ++x) data[y * stride + x] = static_cast<unsigned char>((x * 7 + y * 13) | 0x80);
    cairo_surface_mark_dirty(src);
  }
  xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(link->screen); d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == link->screen->root_visual) {
        visual = v.data;
        break;
      }
  cairo_surface_t* xsurface = cairo_xcb_surface_create(conn, win, visual, kWidth, kHeight);
  const auto xblits = Time(60, [&](int) {
    cairo_t* cr = cairo_create(xsurface);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(xsurface);
    Sync(conn);
  });
  cairo_surface_destroy(xsurface);
  cairo_surface_destroy(src);

  std::printf("X11 display on Xvfb, %dx%d, shared memory %s\n", kWidth, kHeight,
              platform::ui::DisplayUsesSharedMemory() ? "on" : "off");
  Print("list view page scroll (100,000 rows)", scrolls);
  Print("list view line scroll", lineScrolls);
  Print("one-button repaint (hover)", hovers);
  Print("full repaint, window of text", textRepaints);
  Print("full repaint, list view window", listRepaints);
  if (!shmPuts.empty()) Print("anchor: shared-memory put of a full frame", shmPuts);
  Print("anchor: cairo blit of a full frame (socket)", xblits);
  if (!shmPuts.empty())
    std::printf("  ratio page scroll / shared-memory put: %.1f\n", bench::Median(scrolls) / bench::Median(shmPuts));
  return 0;
}
