// Independent check of the list view's page scroll on an X display: an X server
// of the run's own (Xvfb, 1920x1080, depth 24), one top-level window maximised
// holding an owner-data list view in report mode of 100,000 rows and four
// columns (or as many as asked) that fills its client area, its texts given row by row when the list
// asks (LVN_GETDISPINFOW). A page scroll is the scroll bar's page-down
// (WM_VSCROLL, SB_PAGEDOWN) and the window updated, timed until the server holds
// the new pixels: after the frame the driver reads back, on a connection of its
// own, a strip of the first and of the last whole row of the list from the
// window, and reads again until both differ from the page before (so a reply
// that overtook the layer's drawing is not taken for the frame).
//
// Beside it, in the same repetition and on the same server, the anchors, on the
// driver's own connection to a window of the screen's size it maps on top for
// their turn (and unmaps before the list's, so the list is never covered while
// it is timed): a full frame put to the window through MIT-SHM from the segment
// it was drawn in, then a round trip (and the same with the frame copied into
// the segment first); and Cairo (cairo-xcb) painting an
// image surface of the screen's size onto the window, flushed, then a round
// trip. glibc's defaults.
//
//   indep-x11-scroll [pages a repetition (200)] [repetitions (5)] [columns (4)]
#include <cairo-xcb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "indep.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/parameters.h"
#include "platform/ui/user/winuser.h"
#include "platform/ui/x11/x11.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kRows = 100000;
constexpr int kListId = 100;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

HWND g_list = nullptr;
int g_columns = 4;

// The four columns' texts of a row, made when the list asks for them.
void RowText(int row, int column, wchar_t* out, int size) {
  switch (column % 4) {
    case 0:
      std::swprintf(out, static_cast<std::size_t>(size), L"workstation-%06d.branch.example", row);
      break;
    case 1:
      std::swprintf(out, static_cast<std::size_t>(size), L"10.%d.%d.%d", (row >> 16) & 255, (row >> 8) & 255,
                    row & 255);
      break;
    case 2:
      std::swprintf(out, static_cast<std::size_t>(size), L"2026-%02d-%02d %02d:%02d:%02d", row % 12 + 1,
                    row % 28 + 1, row % 24, row % 60, (row * 7) % 60);
      break;
    default:
      std::swprintf(out, static_cast<std::size_t>(size), L"Event %d of the agent on host %d: state %s", row * 3,
                    row, row % 3 == 0 ? L"online" : (row % 3 == 1 ? L"offline" : L"updating"));
      break;
  }
}

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      RECT client;
      GetClientRect(hwnd, &client);
      g_list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0, 0,
                               client.right, client.bottom, hwnd, reinterpret_cast<HMENU>(kListId), nullptr, nullptr);
      if (!g_list) return -1;
      // Four columns of their own widths, or as many as asked of 300 pixels each,
      // their kinds of text in turn.
      const wchar_t* titles[] = {L"Computer", L"Address", L"Last seen", L"Last event"};
      const int widths[] = {380, 200, 240, 760};
      for (int i = 0; i < g_columns; ++i) {
        std::wstring title = titles[i % 4];
        if (i >= 4) title += L" " + std::to_wstring(i / 4 + 1);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = g_columns == 4 ? widths[i] : 300;
        column.pszText = title.data();
        SendMessageW(g_list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
      }
      SendMessageW(g_list, LVM_SETITEMCOUNT, kRows, 0);
      return 0;
    }
    case WM_SIZE:
      if (g_list) MoveWindow(g_list, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lp);
      if (header->code == LVN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(lp);
        if (info->item.mask & LVIF_TEXT)
          RowText(info->item.iItem, info->item.iSubItem, info->item.pszText, info->item.cchTextMax);
        return 0;
      }
      break;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Every message queued on this thread dispatched, as a program's loop does
// between two inputs.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The messages of a while dispatched: the window settles after a change of the
// screen (the anchors' window unmapped above it).
void Settle(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Pump();
}

void RoundTrip(xcb_connection_t* conn) { free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }

// The driver's own connection to the server: the list's pixels read back, and
// the anchors' window.
class CX {
 public:
  CX() {
    m_conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_conn)) Fail("cannot connect to the X server");
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
    for (auto d = xcb_screen_allowed_depths_iterator(m_screen); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == m_screen->root_visual) m_visual = v.data;
    if (!m_visual) Fail("no root visual");
  }
  ~CX() { xcb_disconnect(m_conn); }
  CX(const CX&) = delete;
  CX& operator=(const CX&) = delete;

  xcb_connection_t* Conn() const { return m_conn; }
  xcb_screen_t* Screen() const { return m_screen; }
  xcb_visualtype_t* Visual() const { return m_visual; }

  // A checksum of a rectangle of a window's pixels as the server holds them.
  std::uint64_t Strip(xcb_window_t win, const RECT& r) {
    auto* reply = xcb_get_image_reply(
        m_conn,
        xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, win, static_cast<int16_t>(r.left), static_cast<int16_t>(r.top),
                      static_cast<uint16_t>(r.right - r.left), static_cast<uint16_t>(r.bottom - r.top), ~0u),
        nullptr);
    if (!reply) Fail("the server gave no image of the list");
    const auto* p = xcb_get_image_data(reply);
    const int n = xcb_get_image_data_length(reply);
    std::uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    free(reply);
    return h;
  }

 private:
  xcb_connection_t* m_conn = nullptr;
  xcb_screen_t* m_screen = nullptr;
  xcb_visualtype_t* m_visual = nullptr;
};

// The anchors' window, of the screen's size, with a shared-memory segment of a
// full frame and a Cairo surface on it.
class CAnchorWindow {
 public:
  explicit CAnchorWindow(CX& x) : m_x(x) {
    xcb_connection_t* c = x.Conn();
    m_win = xcb_generate_id(c);
    const uint32_t values[] = {1, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_win, x.Screen()->root, 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x.Screen()->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    m_gc = xcb_generate_id(c);
    const uint32_t noExposures[] = {0};
    xcb_create_gc(c, m_gc, m_win, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    const auto* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (!ext || !ext->present) Fail("the server has no MIT-SHM");
    m_bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    // Two frames of the screen's size to put by turns, so no put repeats the
    // last; each also drawn in a segment of its own, and a third segment the
    // frames are copied into.
    for (int f = 0; f < 2; ++f) {
      m_frames[f].resize(static_cast<std::size_t>(kWidth) * kHeight);
      for (int y = 0; y < kHeight; ++y)
        for (int xx = 0; xx < kWidth; ++xx)
          m_frames[f][static_cast<std::size_t>(y) * kWidth + xx] =
              f == 0 ? 0xFFFFFFu - static_cast<uint32_t>((xx ^ y) & 0x3F) : 0x003366u + static_cast<uint32_t>(y & 0xFF);
    }
    for (int k = 0; k < 3; ++k) {
      const int id = shmget(IPC_PRIVATE, m_bytes, IPC_CREAT | 0600);
      if (id < 0) Fail("shmget failed");
      m_shm[k] = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
      if (m_shm[k] == reinterpret_cast<std::uint8_t*>(-1)) Fail("shmat failed");
      m_seg[k] = xcb_generate_id(c);
      xcb_shm_attach(c, m_seg[k], static_cast<uint32_t>(id), 0);
      RoundTrip(c);
      shmctl(id, IPC_RMID, nullptr);
      if (k < 2) std::memcpy(m_shm[k], m_frames[k].data(), m_bytes);
    }
    for (int f = 0; f < 2; ++f) {
      m_images[f] = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(m_frames[f].data()),
                                                        CAIRO_FORMAT_RGB24, kWidth, kHeight, kWidth * 4);
    }
    m_surface = cairo_xcb_surface_create(c, m_win, x.Visual(), kWidth, kHeight);
    m_cairo = cairo_create(m_surface);
  }
  ~CAnchorWindow() {
    cairo_destroy(m_cairo);
    cairo_surface_destroy(m_surface);
    for (auto* s : m_images) cairo_surface_destroy(s);
    xcb_connection_t* c = m_x.Conn();
    for (auto seg : m_seg) xcb_shm_detach(c, seg);
    RoundTrip(c);
    for (auto* shm : m_shm) shmdt(shm);
    xcb_free_gc(c, m_gc);
    xcb_destroy_window(c, m_win);
    xcb_flush(c);
  }
  CAnchorWindow(const CAnchorWindow&) = delete;
  CAnchorWindow& operator=(const CAnchorWindow&) = delete;

  // Maps the window above everything and waits for its first exposure.
  void Show() {
    xcb_connection_t* c = m_x.Conn();
    xcb_map_window(c, m_win);
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, m_win, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_flush(c);
    for (;;) {
      xcb_generic_event_t* e = xcb_wait_for_event(c);
      if (!e) Fail("the X connection broke");
      const bool exposed = (e->response_type & 0x7F) == XCB_EXPOSE;
      free(e);
      if (exposed) break;
    }
  }
  void Hide() {
    xcb_unmap_window(m_x.Conn(), m_win);
    RoundTrip(m_x.Conn());
    Drain();
  }

  // One full frame through shared memory, drawn in its segment already (the
  // floor of a frame sent whole): put, and a round trip after it. With `copy`,
  // the frame is first copied into the one segment, as a program drawing
  // elsewhere copies it.
  void PutShm(int turn, bool copy) {
    xcb_connection_t* c = m_x.Conn();
    int k = turn & 1;
    if (copy) {
      std::memcpy(m_shm[2], m_frames[k].data(), m_bytes);
      k = 2;
    }
    xcb_shm_put_image(c, m_win, m_gc, kWidth, kHeight, 0, 0, kWidth, kHeight, 0, 0, m_x.Screen()->root_depth,
                      XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m_seg[k], 0);
    RoundTrip(c);
  }

  // One full frame through Cairo: the image surface painted on the window,
  // flushed, and a round trip after it.
  void PaintCairo(int turn) {
    cairo_set_source_surface(m_cairo, m_images[turn & 1], 0, 0);
    cairo_set_operator(m_cairo, CAIRO_OPERATOR_SOURCE);
    cairo_paint(m_cairo);
    cairo_surface_flush(m_surface);
    RoundTrip(m_x.Conn());
  }

  // Events of the window's own, not looked at.
  void Drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(m_x.Conn())) free(e);
  }

 private:
  CX& m_x;
  xcb_window_t m_win = 0;
  xcb_gcontext_t m_gc = 0;
  xcb_shm_seg_t m_seg[3] = {};
  std::uint8_t* m_shm[3] = {};
  std::size_t m_bytes = 0;
  std::vector<uint32_t> m_frames[2];
  cairo_surface_t* m_images[2] = {};
  cairo_surface_t* m_surface = nullptr;
  cairo_t* m_cairo = nullptr;
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[at];
}

// The median (min, max) of the repetitions' own medians, the median and p99 of
// every timing of all repetitions.
void Report(const char* what, const std::vector<std::vector<double>>& reps) {
  std::vector<double> medians, all;
  for (const auto& r : reps) {
    medians.push_back(indep::Of(r).median);
    all.insert(all.end(), r.begin(), r.end());
  }
  const indep::Spread s = indep::Of(medians);
  std::printf("%-44s %8.3f ms (%.3f, %.3f) over %zu repetitions; all %zu: median %.3f, p99 %.3f ms\n", what,
              s.median * 1e3, s.min * 1e3, s.max * 1e3, reps.size(), all.size(), indep::Of(all).median * 1e3,
              Percentile(all, 0.99) * 1e3);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv,
               "indep-x11-scroll [pages a repetition (200)] [repetitions (5)] [columns (4)]\n"
               "  On an Xvfb of its own at 1920x1080: page scrolls (WM_VSCROLL, SB_PAGEDOWN, the window updated)\n"
               "  of a maximised owner-data list view of 100,000 rows and four columns, each until the server\n"
               "  holds the new pixels (strips of the first and last rows read back until both changed); beside\n"
               "  them, in each repetition, a full frame put to a window through MIT-SHM and Cairo (cairo-xcb)\n"
               "  painting an image surface of the screen's size on it, each with a round trip after it.\n"
               "  Printed: the median (min, max) of the repetitions' medians, the median and p99 of all, and the\n"
               "  ratios of the medians. glibc's defaults.");
  const long pages = indep::Arg(argc, argv, 1, 200);
  const long repetitions = indep::Arg(argc, argv, 2, 5);
  g_columns = static_cast<int>(indep::Arg(argc, argv, 3, 4));
  if (g_columns > 8) {
    std::fprintf(stderr, "bad argument 3: %d columns (8 at most)\n", g_columns);
    return 2;
  }
  if ((pages + 1) * (repetitions + 1) * 40 > kRows) Fail("too many pages for the list's rows");
  std::printf("allocator: glibc's defaults\n");
  std::fflush(stdout);
  indep::CMachineRoot root;
  platform::ui::testing::CXvfb xvfb;
  std::string error;
  if (!xvfb.Start(&error, std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24")) Fail(error);
  if (!platform::ui::HasDisplay()) Fail("the window layer has no display: " + platform::ui::NoDisplayMessage());
  RegisterCommonControls();

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &FrameProc;
  wc.lpszClassName = L"IndepScrollFrame";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (!RegisterClassExW(&wc)) Fail("RegisterClassExW failed");
  // Maximised: the window takes the work area (the whole screen, with no panel
  // on this server), as a program restores a maximised window.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  HWND frame = CreateWindowExW(0, L"IndepScrollFrame", L"Computers", WS_OVERLAPPEDWINDOW | WS_MAXIMIZE, work.left,
                               work.top, work.right - work.left, work.bottom - work.top, nullptr, nullptr, nullptr,
                               nullptr);
  if (!frame || !g_list) Fail("the window was not made");
  ShowWindow(frame, SW_SHOWMAXIMIZED);
  UpdateWindow(frame);
  SetFocus(g_list);
  Settle(300);
  const xcb_window_t xwin = platform::ui::X11WindowOf(frame);
  if (!xwin) Fail("the window has no X window");
  RECT frameRect, listRect;
  GetWindowRect(frame, &frameRect);
  GetClientRect(g_list, &listRect);
  std::printf("display: shared memory %s; window %ldx%ld, list client %ldx%ld, %ld rows a page, %d columns\n",
              platform::ui::DisplayUsesSharedMemory() ? "yes" : "no", static_cast<long>(frameRect.right - frameRect.left),
              static_cast<long>(frameRect.bottom - frameRect.top), static_cast<long>(listRect.right),
              static_cast<long>(listRect.bottom), static_cast<long>(SendMessageW(g_list, LVM_GETCOUNTPERPAGE, 0, 0)),
              g_columns);
  std::fflush(stdout);

  // The strips read back: the first column of the first and of the last whole
  // row of a page, in the X window's coordinates (the top-level window's own).
  const int perPage = static_cast<int>(SendMessageW(g_list, LVM_GETCOUNTPERPAGE, 0, 0));
  if (perPage < 10) Fail("the list shows too few rows");
  auto rowStrip = [&](int index) {
    RECT r{};
    r.left = LVIR_LABEL;
    SendMessageW(g_list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(g_list, nullptr, corners, 2);
    return RECT{corners[0].x - frameRect.left, corners[0].y - frameRect.top, corners[1].x - frameRect.left,
                corners[1].y - frameRect.top};
  };

  CX x;
  CAnchorWindow anchorWindow(x);
  std::uint64_t lastTop = 0, lastBottom = 0;
  long rereads = 0, reread = 0;
  // One page down, timed until the server shows it.
  auto scrollPage = [&]() {
    const int before = static_cast<int>(SendMessageW(g_list, LVM_GETTOPINDEX, 0, 0));
    const double start = indep::Seconds();
    SendMessageW(g_list, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(frame);
    Pump();
    const int top = static_cast<int>(SendMessageW(g_list, LVM_GETTOPINDEX, 0, 0));
    const RECT first = rowStrip(top), last = rowStrip(top + perPage - 1);
    for (int tries = 0;; ++tries) {
      const std::uint64_t a = x.Strip(xwin, first), b = x.Strip(xwin, last);
      if (a != lastTop && b != lastBottom) {
        lastTop = a;
        lastBottom = b;
        break;
      }
      if (tries > 100000) Fail("the server never showed the scrolled page");
      if (tries == 0) ++reread;
      ++rereads;
    }
    const double took = indep::Seconds() - start;
    if (top <= before) Fail("the list did not scroll");
    return took;
  };
  auto resetList = [&]() {
    SendMessageW(g_list, WM_VSCROLL, SB_TOP, 0);
    UpdateWindow(frame);
    Settle(50);
    const int top = static_cast<int>(SendMessageW(g_list, LVM_GETTOPINDEX, 0, 0));
    lastTop = x.Strip(xwin, rowStrip(top));
    lastBottom = x.Strip(xwin, rowStrip(top + perPage - 1));
  };

  // Warm-up: a repetition's worth of pages, and each anchor a few times.
  resetList();
  for (long i = 0; i < std::min<long>(pages, 50); ++i) scrollPage();
  anchorWindow.Show();
  for (int i = 0; i < 10; ++i) {
    anchorWindow.PutShm(i, false);
    anchorWindow.PutShm(i, true);
    anchorWindow.PaintCairo(i);
  }
  anchorWindow.Hide();
  Settle(100);
  rereads = reread = 0;

  std::vector<std::vector<double>> scrolls, puts, copies, cairos;
  long scrolled = 0;
  for (long r = 0; r < repetitions; ++r) {
    // The anchors first in even repetitions, the list first in odd ones.
    for (int turn = 0; turn < 2; ++turn) {
      const bool anchors = (turn == 0) == (r % 2 == 0);
      if (anchors) {
        anchorWindow.Show();
        std::vector<double> put, copied, cairo;
        for (long i = 0; i < pages; ++i) {
          double start = indep::Seconds();
          anchorWindow.PutShm(static_cast<int>(i), false);
          put.push_back(indep::Seconds() - start);
          start = indep::Seconds();
          anchorWindow.PutShm(static_cast<int>(i), true);
          copied.push_back(indep::Seconds() - start);
          start = indep::Seconds();
          anchorWindow.PaintCairo(static_cast<int>(i));
          cairo.push_back(indep::Seconds() - start);
        }
        anchorWindow.Hide();
        Settle(100);
        puts.push_back(put);
        copies.push_back(copied);
        cairos.push_back(cairo);
      } else {
        // The list goes on down from where it was, so every page shows rows
        // no page of the run has shown before.
        std::vector<double> page;
        for (long i = 0; i < pages; ++i) page.push_back(scrollPage());
        scrolled += pages;
        scrolls.push_back(page);
      }
    }
  }
  Report("page scroll of the list, until shown", scrolls);
  Report("anchor: full frame put through MIT-SHM", puts);
  Report("anchor: the same, copied into the segment", copies);
  Report("anchor: Cairo (cairo-xcb) paint of a frame", cairos);
  auto medianOf = [](const std::vector<std::vector<double>>& reps) {
    std::vector<double> all;
    for (const auto& r : reps) all.insert(all.end(), r.begin(), r.end());
    return indep::Of(all).median;
  };
  std::printf("page scroll / shared-memory put %.2fx, / copy and put %.2fx, / Cairo paint %.2fx (medians of all); "
              "%ld of %ld pages read back more than once (%ld rereads)\n",
              medianOf(scrolls) / medianOf(puts), medianOf(scrolls) / medianOf(copies),
              medianOf(scrolls) / medianOf(cairos), reread, scrolled, rereads);
  DestroyWindow(frame);
  Pump();
  return 0;
}
