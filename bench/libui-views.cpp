// The widget framework's views headless: a keystroke into a focused text view
// holding 2,000 characters, through the framework's routing (filter, read-back,
// text event) to the repainted window (target 16 ms), against the same key into
// a bare rich edit; and a 1,000-item table scrolled by one page, laid out and
// painted into its window's back buffer (target 16 ms per page).
//
//   bench-libui-views [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench-run.h"
#include "bench/bench-stats.h"
#include "libui/manager.h"
#include "libui/table.h"
#include "libui/text.h"
#include "libui/window.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/input.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Empties the message queue without blocking. The framework sees each message first, and only
// those for which pre_translate returns true are dispatched. Posted tasks run after the queue is
// empty, so their effects fall within the same call, but messages they post in turn wait for the
// next one.
void pump() {
  auto& m = ui::manager::instance();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    if (m.pre_translate(msg)) DispatchMessageW(&msg);
  }
  m.run_tasks();
}

// The loop stops at or just past 2,000 characters and the resize trims the rest, perhaps in the
// middle of a word. All of it is ASCII, so bytes and characters agree, which the plain widening
// copy in keystrokes depends on.
std::string long_text() {
  std::string s;
  for (int i = 0; s.size() < 2000; ++i) s += "word" + std::to_string(i % 100) + " ";
  s.resize(2000);
  return s;
}

// The window is shown and brought to the foreground because injected keys go to the foreground
// window's focus. The caller holds the returned pointer for as long as it needs the window.
std::shared_ptr<ui::window> popup(int width, int height) {
  ui::json::object layout{
      {"type", "window"},
      {"default", ui::json::object{{"window_type", "popup"},
                                   {"rect", ui::json::array{0, 0, width, height}},
                                   {"background_color", ui::json::array{255, 255, 255, 255}}}}};
  auto w = std::dynamic_pointer_cast<ui::window>(ui::manager::instance().create_from("bench", layout, nullptr));
  w->set_visible(true);
  SetForegroundWindow(w->hwnd());
  return w;
}

// Times the same alternating keys twice, first through the framework's text view and then into a
// bare control, each sample running from the injected key to the finished repaint.
void keystrokes(int repetitions) {
  auto& m = ui::manager::instance();
  auto w = popup(640, 420);
  const std::string text = long_text();
  ui::json::object layout{
      {"type", "text"},
      {"default", ui::json::object{{"rect", ui::json::array{10, 10, 620, 400}},
                                   {"font", ui::json::object{{"face", "DejaVu Sans"}, {"size", 9}}},
                                   {"text_color", ui::json::array{0, 0, 0, 255}},
                                   {"editable", true},
                                   {"multiline", true},
                                   {"wordbreak", true},
                                   {"string", text}}}};
  auto field = std::dynamic_pointer_cast<ui::text>(m.create_from("field", layout, w));
  m.set_focus(field);
  // Clears the messages left by creation and the change of focus, so that the first sample does
  // not pay for them.
  pump();
  const int keys = 50;
  std::vector<double> framework, raw;
  for (int rep = 0; rep < repetitions; ++rep) {
    for (int i = 0; i < keys; ++i) {
      const auto start = clock_type::now();
      // Even turns type a letter and odd turns delete it, so the text goes from 2,000 characters
      // to 2,001 and back. With 50 keys, an even number, each repetition ends at the length it
      // started with.
      platform::ui::InjectKeyPress(i % 2 ? VK_BACK : 'A');
      pump();
      // UpdateWindow repaints at once, but only the window it is given and only if part of it is
      // invalid. The text view has an edit window of its own, so both are updated inside the
      // timing.
      UpdateWindow(w->hwnd());
      UpdateWindow(field->edit());
      framework.push_back(ms_since(start));
    }
  }
  const std::size_t chars = field->wtext().size();
  // Takes the focus off the text view before the second half, whose keys are meant for the bare
  // control.
  m.set_focus(w);
  // The anchor: the same keys into a bare rich edit of the same text and size.
  HWND top = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 420, nullptr, nullptr, nullptr,
                             nullptr);
  HWND edit = CreateWindowExW(0, L"RichEdit20W", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 10, 620, 400, top,
                              nullptr, nullptr, nullptr);
  const std::wstring wide(text.begin(), text.end());
  SetWindowTextW(edit, wide.c_str());
  // The top window comes to the foreground first and the focus goes to its child second, so the
  // injected keys land in the edit and not in its parent.
  SetForegroundWindow(top);
  SetFocus(edit);
  pump();
  for (int rep = 0; rep < repetitions; ++rep) {
    for (int i = 0; i < keys; ++i) {
      const auto start = clock_type::now();
      platform::ui::InjectKeyPress(i % 2 ? VK_BACK : 'A');
      pump();
      UpdateWindow(edit);
      raw.push_back(ms_since(start));
    }
  }
  // Destroying the parent destroys the edit with it.
  DestroyWindow(top);
  const auto f = bench::Of(framework), r = bench::Of(raw);
  std::printf("keystroke to repaint, text view of %zu characters: median %.3f ms, p99 %.3f ms (max %.3f); "
              "bare rich edit median %.3f ms, p99 %.3f ms; target 16 ms\n",
              chars, f.median, bench::Percentile(framework, 0.99), f.max, r.median, bench::Percentile(raw, 0.99));
}

// Walks the whole table from top to bottom in steps of its visible height and times each step up
// to the painted back buffer.
void table_pages(int repetitions) {
  auto& m = ui::manager::instance();
  auto w = popup(400, 420);
  // The table's rect is all zeros because both of its dimensions come from the parent. Each item
  // takes the table's width and keeps its own height of 28, the figure the scroll range below is
  // worked out from.
  ui::json::object layout{
      {"type", "table"},
      {"default",
       ui::json::object{
           {"rect", ui::json::array{0, 0, 0, 0}},
           {"resize", ui::json::array{"parent", "parent"}},
           {"item_template",
            ui::json::object{{"type", "text"},
                             {"default", ui::json::object{{"rect", ui::json::array{0, 0, 0, 28}},
                                                          {"resize", ui::json::array{"parent", "fixed"}},
                                                          {"font", ui::json::object{{"face", "DejaVu Sans"}}},
                                                          {"text_color", ui::json::array{0, 0, 0, 255}},
                                                          {"border_color", ui::json::array{220, 220, 220, 255}}}}}}}}};
  auto list = std::dynamic_pointer_cast<ui::table>(m.create_from("list", layout, w));
  // One callback answers two questions. Index -1, the largest unsigned value, asks for the number
  // of items; any other index asks for that item's view to be filled in, and the result is then 0.
  // The static cast holds because the item template's type is text.
  list->set_item_callback([](unsigned i, std::shared_ptr<ui::view> item) -> unsigned {
    if (i == static_cast<unsigned>(-1)) return 1000;
    std::static_pointer_cast<ui::text>(item)->set_string("Row " + std::to_string(i));
    return 0;
  });
  // The layout has to run before the height is read below. With the document's own height of 0,
  // the scroll loop would step by 0 and not end.
  w->request_layout({});
  pump();
  UpdateWindow(w->hwnd());
  std::vector<double> pages;
  const int page = list->rect().height;
  // Scroll positions go negative towards the end, and the last one leaves the final item at the
  // bottom edge. With a page of 420 this is 420 - 28,000 = -27,580, so the loop makes 65 full
  // steps, from -420 to -27,300. The 1000 and the 28 must match the callback and the template.
  const int bottom = page - 1000 * 28;
  for (int rep = 0; rep < repetitions; ++rep) {
    // The jump back to the top is outside the timing; only steps of one page are measured.
    list->set_scroll_position({0, 0});
    for (int y = -page; y >= bottom; y -= page) {
      const auto start = clock_type::now();
      list->set_scroll_position({0, y});
      ui::paint_context ctx{w->back_buffer(), w.get(), nullptr};
      // Paints only if the scroll marked the buffer dirty. The flag is cleared afterwards, so the
      // next step's paint depends on that step alone.
      if (w->back_buffer_dirty()) w->paint(ctx);
      w->set_back_buffer_dirty(false);
      pages.push_back(ms_since(start));
    }
  }
  const auto p = bench::Of(pages);
  std::printf("table of %u items, one page (%d px) scrolled, laid out and painted: median %.3f ms, p99 %.3f ms "
              "(max %.3f) over %zu pages; target 16 ms\n",
              list->item_count(), page, p.median, bench::Percentile(pages, 0.99), p.max, pages.size());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("KELVO_UI_HEADLESS", "1", 1);
  const bench::CRun benchRun(argc, argv, "The widget framework's views headless: a keystroke into a focused text view holding 2,000 characters, through the framework's routing (filter, read-back, text event) to the repainted window (target 16 ms), against the same key into a bare rich edit; and a 1,000-item table scrolled by one page, laid out and painted into its window's back buffer (target 16 ms per page).  bench-libui-views [repetitions]", {{"repetitions", 5}});
  // With the default of 5 repetitions, each half of keystrokes takes 250 samples.
  const int repetitions = benchRun.Int(0);
  ui::manager::instance();
  keystrokes(repetitions);
  table_pages(repetitions);
  return 0;
}
