// The skinned controls, headless at 1024x768: a dialog of 40 INI-described items
// (blue buttons, links, lines, gradient bands and statics, font statics) built
// by the INI control factory and repainted in full, against the same 40 plain
// items created and repainted without skins; and the hover repaint of one blue
// button (pointer in, pointer out) against the repaint of a plain button.
// Median and 99th percentile of each, and the ratios.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench/bench-stats.h"
#include "controls/blue-button.h"
#include "controls/ini-controls.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/metrics.h"

namespace {

using Clock = std::chrono::steady_clock;
// The build loop and the check on the number of controls made both use this, while the report's
// label at the end of main spells out 40 by itself, so the two must be changed together.
constexpr int kItems = 40;

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The items of the dialog: kind by index as the layout has them.
HWND MakeItem(HWND parent, int i) {
  // The kinds repeat every eight items, so 40 items give five of each remainder: ten push buttons
  // (0 and 6), five etched lines (2), five black rectangles (3) and twenty plain statics.
  const int k = i % 8;
  const wchar_t* cls = (k == 0 || k == 6) ? L"Button" : L"Static";
  DWORD style = WS_CHILD | WS_VISIBLE;
  if (k == 2) style |= SS_ETCHEDHORZ;
  else if (k == 3) style |= SS_BLACKRECT;
  else if (k == 0 || k == 6) style |= BS_PUSHBUTTON | WS_TABSTOP;
  // Four columns and ten rows: item 39 stands at x = 10 + 3 * 250 = 760 and y = 10 + 9 * 70 = 640
  // and ends at 980 by 690, so the whole grid fits the 1024x768 parent and no item is clipped.
  const int x = 10 + (i % 4) * 250;
  const int y = 10 + (i / 4) * 70;
  const std::wstring text = L"Item " + std::to_wstring(i);
  // The ids run from 1000 to 1039. The first of them is the one main looks up in the layout before
  // it builds anything.
  HWND w = CreateWindowExW(0, cls, text.c_str(), style, x, y, 220, k == 2 ? 4 : 50, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000 + i)), nullptr, nullptr);
  // FALSE asks for no redraw here; the full repaint at the end of Build draws the text in this
  // font.
  SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return w;
}

// Owns one dialog: the parent window, its child items and the skin objects made for them. A dialog
// built without a layout has an empty list of controls.
struct SDialog {
  HWND parent = nullptr;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> controls;
  ~SDialog() {
    // Destroying the parent destroys its children too, and this comes before the skin objects are
    // deleted, so that messages sent during the teardown still find them alive.
    DestroyWindow(parent);
    controls.clear();
  }
};

// Builds either side of the comparison: with a layout the items are skinned, with null the same
// windows are left plain, so the two times differ by the skins alone.
std::unique_ptr<SDialog> Build(const ob_ctl::CIniLayout* layout) {
  auto d = std::make_unique<SDialog>();
  d->parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr, nullptr,
                              nullptr);
  SendMessageW(d->parent, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  for (int i = 0; i < kItems; ++i) {
    HWND item = MakeItem(d->parent, i);
    ob_ctl::ISkinControl* out = nullptr;
    // The object is owned here only when the factory returns true. An item it refuses stays plain
    // and leaves the list short, which main notices by the count.
    if (layout && ob_ctl::CreateIniControl(*layout, item, out)) d->controls.emplace_back(out);
  }
  // RDW_UPDATENOW paints before the call returns, which puts the painting inside the caller's
  // timing. This program runs no message loop that would paint later.
  RedrawWindow(d->parent, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  return d;
}

// The ratio is of the medians, ours over plain: 6 ms against 2 ms prints 3.00.
void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& anchor) {
  const double m = bench::Median(ours), a = bench::Median(anchor);
  std::printf("  %s: median %.3f ms, p99 %.3f ms; plain: median %.3f ms, p99 %.3f ms; ratio %.2f\n", what, m,
              bench::Percentile(ours, 0.99), a, bench::Percentile(anchor, 0.99), m / a);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The skinned controls, headless at 1024x768: a dialog of 40 INI-described items (blue buttons, links, lines, gradient bands and statics, font statics) built by the INI control factory and repainted in full, against the same 40 plain items created and repainted without skins; and the hover repaint of one blue button (pointer in, pointer out) against the repaint of a plain button. Median and 99th percentile of each, and the ratios.", {{"rounds", 200}});
  const int rounds = benchRun.Int(0);
  platform::ui::SetDesktopSize(1024, 768);
  InitCommonControls();
  ob_ctl::CIniLayout layout;
  layout.Load(500);
  // One known item stands for the whole resource, so that a run without the layout stops here
  // instead of timing anything.
  if (layout.GetClass(1000) != L"bluebutton") {
    std::fprintf(stderr, "the benchmark's layout resource is missing\n");
    return 1;
  }

  std::vector<double> skinned, plain;
  // Skinned and plain builds take turns, so a slow spell of the machine falls on both series.
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    auto d = Build(&layout);
    skinned.push_back(Ms(start));
    if (d->controls.size() != static_cast<std::size_t>(kItems)) {
      std::fprintf(stderr, "only %zu of %d controls were made\n", d->controls.size(), kItems);
      return 1;
    }
    // The skinned dialog goes before the clock starts again: its teardown is in neither figure,
    // and the plain one is not built beside it.
    d.reset();
    start = Clock::now();
    auto p = Build(nullptr);
    plain.push_back(Ms(start));
  }

  // Hover repaints: one blue button, the pointer in and out by its messages.
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr, nullptr,
                                nullptr);
  HWND blue = CreateWindowExW(0, L"Button", L"Save", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 100, 26, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(1)), nullptr, nullptr);
  HWND grey = CreateWindowExW(0, L"Button", L"Save", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 60, 100, 26, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(2)), nullptr, nullptr);
  // Lives until main returns, thus longer than its window, which goes with the parent after the
  // loop.
  ob_ctl::CBlueButton button;
  button.Attach(blue);
  UpdateWindow(parent);
  std::vector<double> hover, plainRepaint;
  // Ten steps a round, as one repaint is short: 200 rounds give 2,000 steps. Even steps move the
  // pointer in and odd ones take it out, so the button changes state at each step. The point (20,
  // 10) lies inside its 100 by 26 area.
  for (int r = 0; r < rounds * 10; ++r) {
    auto start = Clock::now();
    SendMessageW(blue, (r % 2) ? WM_MOUSELEAVE : WM_MOUSEMOVE, 0, MAKELPARAM(20, 10));
    hover.push_back(Ms(start));
    start = Clock::now();
    InvalidateRect(grey, nullptr, TRUE);
    UpdateWindow(grey);
    plainRepaint.push_back(Ms(start));
  }
  DestroyWindow(parent);

  std::printf("skinned controls, headless 1024x768, %d rounds\n", rounds);
  Report("40 INI-described controls built and repainted", skinned, plain);
  Report("blue button hover repaint", hover, plainRepaint);
  return 0;
}
