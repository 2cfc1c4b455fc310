// The allowed marker combinations dialog with 5 levels and 64 categories,
// headless at the window layer's own size: opened (the three reads from the
// daemon stand-in in this process, the grid filled with 320 check cells) and
// painted, then repainted whole. Target: opened and painted within 100 ms.
// The stand-in's answer time is measured beside it: the three reads alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench-run.h"
#include "bench/bench-stats.h"
#include "cmid/cmid.h"
#include "platform/base/system.h"
#include "platform/ui/dialog/dialogs.h"
#include "programs/KelvoAdmin/markers/matrix-dlg.h"
#include "tools/rarod-standin/standin-markerdialogs.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

HHOOK g_hook = nullptr;
UINT_PTR g_timer = 0;
Clock::time_point g_start;
double g_opened = 0, g_repaint = 0;

// The first timer of the modal loop comes once its queue is empty (created,
// filled and painted); the whole dialog is painted again to be sure, then timed
// once more on its own.
LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp) {
  auto* msg = reinterpret_cast<MSG*>(lp);
  if (code == HC_ACTION && wp == PM_REMOVE && msg->hwnd == nullptr && msg->message == WM_TIMER && msg->wParam == g_timer) {
    HWND dialog = GetActiveWindow();
    if (dialog != nullptr) {
      RedrawWindow(dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
      g_opened = Ms(g_start);
      const auto start = Clock::now();
      RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      g_repaint = Ms(start);
      EndDialog(dialog, IDCANCEL);
    }
  }
  return CallNextHookEx(g_hook, code, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The allowed marker combinations dialog with 5 levels and 64 categories, headless at the window layer's own size: opened (the three reads from the daemon stand-in in this process, the grid filled with 320 check cells) and painted, then repainted whole. Target: opened and painted within 100 ms. The stand-in's answer time is measured beside it: the three reads alone.", {}, {.pinAllocator = true});
  setenv("KELVO_UI_HEADLESS", "1", 1);
  InitCommonControls();
  rarod_standin::CRarodModel model;
  model.SetCallLog(false);
  rarod_standin::CSettingsModel settings;
  rarod_standin::CMarkerDialogsModel dialogs;
  settings.Install(model);
  dialogs.Install(model);
  rarod_standin::CRarodStandin server{model};
  std::wstring host = L"127.0.0.1";
  std::wstring port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 60);

  std::vector<rarod::smarker_pair_t> matrix;
  for (int c = 1; c <= 64; ++c) {
    settings.AddCategoryAt({c, L"Category " + std::to_wstring(c), L"", static_cast<std::int32_t>(0x010101 * (c * 3))});
    for (int l = 1; l <= 5; ++l) matrix.push_back({l * 1000, c, (c + l) % 2 == 0});
  }
  dialogs.SetMatrix(matrix);

  std::vector<double> opened, repaint, reads;
  for (int run = 0; run < 15; ++run) {
    auto start = Clock::now();
    std::vector<rarod::smarker_pair_t> pairs;
    std::vector<rarod::smarker_info_t> categories, levels;
    cmidGetAllowedSmarkerCombinationsMatrix(&pairs);
    cmidEnumSmarkerCategories(&categories);
    cmidEnumSmarkerLevelsEx(&levels);
    reads.push_back(Ms(start));

    markers::CSmarkersMatrixDlg dialog;
    g_hook = SetWindowsHookExW(WH_GETMESSAGE, &Hook, nullptr, GetCurrentThreadId());
    g_timer = SetTimer(nullptr, 0, 1, nullptr);
    g_start = Clock::now();
    dialog.DoModal(nullptr);
    KillTimer(nullptr, g_timer);
    UnhookWindowsHookEx(g_hook);
    opened.push_back(g_opened);
    repaint.push_back(g_repaint);
  }
  const auto o = bench::Of(opened), r = bench::Of(repaint), s = bench::Of(reads);
  std::printf("matrix 5 x 64 opened and painted: median %.1f ms (min %.1f, max %.1f), goal 100 ms\n", o.median, o.min,
              o.max);
  std::printf("  whole repaint: median %.1f ms (min %.1f, max %.1f)\n", r.median, r.min, r.max);
  std::printf("  the stand-in's three reads alone: median %.1f ms\n", s.median);
  return 0;
}
