// The widget framework headless: a 500-view tree made from a layout document,
// laid out and painted into its window's back buffer (target 50 ms), against
// Cairo-free raw work of the same shape (the same rectangles filled with GDI);
// one post_task round trip from a worker thread to the UI thread and back
// (target: median 100 us), against a bare condition-variable round trip; and
// the document reader on a 200 KB document against Boost.JSON's own parse of
// it (target: at most 2x).
//
//   bench-libui [repetitions]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bench-run.h"
#include "bench/bench-stats.h"
#include "libui/json.h"
#include "libui/manager.h"
#include "libui/window.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// A window with 20 rows of 24 views (501 views), each with a border, a fill and a hover
// state.
ui::json::object tree_document() {
  // Children are keyed by name within their own parent, so c0 to c23 can repeat in every row while
  // r0 to r19 tell the rows apart.
  ui::json::object rows;
  for (int r = 0; r < 20; ++r) {
    ui::json::object cells;
    for (int c = 0; c < 24; ++c) {
      // The rect is left, top, width, height. Column 5 starts at 202 and is 36 wide, so it ends at
      // 238, four pixels before column 6 at 242. The last column ends at 958, inside the window's
      // 980.
      ui::json::object cell_default{{"rect", ui::json::array{c * 40 + 2, 2, 36, 16}},
                                    {"background_color", ui::json::array{200, 210, 220, 255}},
                                    {"border_color", ui::json::array{60, 60, 60, 255}},
                                    {"tab_stop", true}};
      ui::json::object cell_hover{{"background_color", ui::json::array{180, 190, 250, 255}}};
      cells["c" + std::to_string(c)] =
          ui::json::object{{"type", "view"}, {"default", cell_default}, {"default:hover", cell_hover}};
    }
    // The width of 0 is a placeholder, since the row takes its width from the parent; only the
    // height of 20 is fixed. Row 19 starts at 418 and ends at 438, inside the window's 450.
    ui::json::object row_default{{"rect", ui::json::array{0, r * 22, 0, 20}},
                                 {"resize", ui::json::array{"parent", "fixed"}},
                                 {"children", cells}};
    rows["r" + std::to_string(r)] = ui::json::object{{"type", "view"}, {"default", row_default}};
  }
  ui::json::object window_default{{"window_type", "popup"},
                                  {"rect", ui::json::array{0, 0, 980, 450}},
                                  {"background_color", ui::json::array{255, 255, 255, 255}},
                                  {"children", rows}};
  return ui::json::object{{"type", "window"}, {"default", window_default}};
}

// Counts the view itself and then everything below it, so for the window the sum is 1 + 20 + 480 =
// 501.
std::size_t count_views(const ui::view& v) {
  std::size_t n = 1;
  for (const auto& c : v.children()) n += count_views(*c);
  return n;
}

// Each repetition builds a new window and then does the raw drawing, so the two series are taken
// in turn under like conditions. The document is built once, outside the timing.
void tree(int repetitions) {
  auto& m = ui::manager::instance();
  const auto document = tree_document();
  std::vector<double> framework, raw;
  std::size_t views = 0;
  for (int i = 0; i < repetitions; ++i) {
    auto start = clock_type::now();
    // The window is released at the end of the iteration, after both samples are taken, so its
    // destruction counts in neither. The cast relies on the document's top type being window.
    auto w = std::dynamic_pointer_cast<ui::window>(m.create_from("tree", document, nullptr));
    ui::paint_context ctx{w->back_buffer(), w.get(), nullptr};
    w->paint(ctx);
    framework.push_back(ms_since(start));
    views = count_views(*w);
    // The raw anchor: the same rectangles filled and framed into a bitmap.
    start = clock_type::now();
    // Creating and deleting the bitmap and its device context is inside the timing, just as the
    // framework's figure includes creating its window.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 980, 450);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH fill = CreateSolidBrush(RGB(200, 210, 220)), frame = CreateSolidBrush(RGB(60, 60, 60));
    for (int r = 0; r < 20; ++r)
      for (int c = 0; c < 24; ++c) {
        // RECT holds edges, not sizes, and the row's offset is added here because there is no
        // parent to supply it. Row 3, column 5 gives 202, 68, 238, 84, the same 36 by 16 pixels as
        // in the document.
        RECT rc{c * 40 + 2, r * 22 + 2, c * 40 + 38, r * 22 + 18};
        FillRect(dc, &rc, fill);
        FrameRect(dc, &rc, frame);
      }
    DeleteObject(fill);
    DeleteObject(frame);
    // The bitmap has to be selected out of the device context before it is deleted, because GDI
    // does not delete a bitmap that is still selected.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    raw.push_back(ms_since(start));
  }
  const auto f = bench::Of(framework), r = bench::Of(raw);
  std::printf("tree of %zu views, create + layout + paint: %.2f ms (%.2f, %.2f); raw fills %.2f ms (%.2f, %.2f); "
              "target 50 ms\n",
              views, f.median, f.min, f.max, r.median, r.min, r.max);
}

// This thread plays the UI thread inside run_modal while a worker posts tasks to it one at a time.
// The second half repeats the hand-over with two plain threads, with as many trips: 20,000 each at
// the default of 10 repetitions.
void round_trips(int repetitions) {
  auto& m = ui::manager::instance();
  const int trips = 2000;
  std::vector<double> framework;
  std::thread worker([&] {
    std::mutex lock;
    std::condition_variable done;
    for (int rep = 0; rep < repetitions; ++rep) {
      for (int i = 0; i < trips; ++i) {
        bool ran = false;
        const auto start = clock_type::now();
        // The task holds references to the worker's locals. That works because the worker does not
        // leave the iteration, or go on to the next, until the task has set ran.
        m.post_task([&] {
          std::lock_guard<std::mutex> g(lock);
          ran = true;
          done.notify_one();
        });
        std::unique_lock<std::mutex> g(lock);
        // The task may finish before the wait begins. The predicate is checked first, so a
        // notification sent too early is not lost, and a spurious wakeup does not end the trip.
        done.wait(g, [&] { return ran; });
        framework.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
      }
    }
    // PostQuitMessage acts on the queue of the thread that calls it, so it has to run as a task on
    // the UI thread. Posted after the last trip, it ends run_modal.
    m.post_task([] { PostQuitMessage(0); });
  });
  // This must come before the join: the worker waits for tasks that this thread runs, so joining
  // first would block both. After the join, the samples the worker wrote can be read without a
  // lock.
  m.run_modal();
  worker.join();
  // The anchor: the same hand-over between two bare threads.
  std::vector<double> raw;
  std::mutex lock;
  std::condition_variable to_peer, back;
  // Both counters are guarded by lock and differ by at most one. With asked at 3 and answered at 2
  // the peer has work; it raises answered to 3, and the equality releases the caller.
  int asked = 0, answered = 0;
  bool stop = false;
  std::thread peer([&] {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      // Waiting gives up the lock and waking takes it back, so the peer holds it whenever it
      // touches the counters.
      to_peer.wait(g, [&] { return stop || asked > answered; });
      if (stop) return;
      ++answered;
      back.notify_one();
    }
  });
  for (int i = 0; i < trips * repetitions; ++i) {
    const auto start = clock_type::now();
    std::unique_lock<std::mutex> g(lock);
    ++asked;
    to_peer.notify_one();
    back.wait(g, [&] { return answered == asked; });
    raw.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
  }
  {
    // Changed under the lock, so the peer cannot test the old value and then go to sleep past the
    // notification.
    std::lock_guard<std::mutex> g(lock);
    stop = true;
  }
  to_peer.notify_one();
  peer.join();
  std::printf("post_task round trip: median %.1f us, p99 %.1f us; bare threads median %.1f us, p99 %.1f us; "
              "target median 100 us\n",
              bench::Median(framework), bench::Percentile(framework, 0.99), bench::Median(raw),
              bench::Percentile(raw, 0.99));
}

void parse(int repetitions) {
  std::string text = "{\n";
  // The size is tested before each entry is added, so the text ends slightly above 204,800 bytes.
  // The number in the key keeps every member name different.
  for (int i = 0; text.size() < 200 * 1024; ++i) {
    text += "  \"view_" + std::to_string(i) +
            "\": {\"type\": \"view\", \"default\": {\"rect\": [1, 2, 300, 40], \"background_color\": \"BG_DEFAULT\", "
            "\"tooltip\": \"Подсказка номер " +
            std::to_string(i) + "\", \"visible\": true}, \"default:hover\": {\"border_thickness\": 2}},\n";
  }
  // Every entry above ends in a comma, which JSON does not allow before a closing brace, so one
  // last member without a comma finishes the object.
  text += "  \"end\": null\n}\n";
  std::vector<double> ours, library;
  // A parse is short, so it gets five times the repetitions: 50 samples of each parser by default.
  // Both results are freed at the end of the iteration, outside either timing.
  for (int i = 0; i < repetitions * 5; ++i) {
    auto start = clock_type::now();
    std::string error;
    auto v = ui::parse_json(text, &error);
    ours.push_back(ms_since(start));
    // A document the reader rejects would give a meaninglessly short time, so the run stops
    // instead of reporting it. The check comes after the sample and adds nothing to it.
    if (!v) std::abort();
    start = clock_type::now();
    auto w = boost::json::parse(text);
    library.push_back(ms_since(start));
  }
  const auto o = bench::Of(ours), l = bench::Of(library);
  std::printf("parse of %zu KB: reader %.3f ms (%.3f, %.3f), Boost.JSON %.3f ms (%.3f, %.3f), ratio %.2f; target 2\n",
              text.size() / 1024, o.median, o.min, o.max, l.median, l.min, l.max, o.median / l.median);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("KELVO_UI_HEADLESS", "1", 1);
  const bench::CRun benchRun(argc, argv, "The widget framework headless: a 500-view tree made from a layout document, laid out and painted into its window's back buffer (target 50 ms), against Cairo-free raw work of the same shape (the same rectangles filled with GDI); one post_task round trip from a worker thread to the UI thread and back (target: median 100 us), against a bare condition-variable round trip; and the document reader on a 200 KB document against Boost.JSON's own parse of it (target: at most 2x).  bench-libui [repetitions]", {{"repetitions", 10}});
  const int repetitions = benchRun.Int(0);
  // The manager is first used on the main thread, which later runs its loop, before any worker
  // thread reaches it.
  ui::manager::instance();
  tree(repetitions);
  round_trips(repetitions);
  parse(repetitions);
  return 0;
}
