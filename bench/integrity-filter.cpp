// The integrity page's filter over 20,000 machines: each keystroke of a typed
// filter (the list refilled and repainted), beside a plain substring scan of
// the same names, then the same keystrokes with the list sorted by name.
// Headless window layer; the daemon stand-in on loopback serves the machines
// and the markers. Goal: 30 ms a keystroke at the 99th percentile.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "cmid/cmid.h"
#include "integrity-page.h"
#include "platform/ui/commctrl/commctrl.h"
#include "tools/rarod-standin/standin-integrity.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

// Runs the whole measurement on one thread: the models are filled, the server is started on them,
// the page is loaded from it, and then the same typed sequence is timed twice, first with the list
// as loaded and then after a click on its header.
int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The integrity page's filter over 20,000 machines: each keystroke of a typed filter (the list refilled and repainted), beside a plain substring scan of the same names, then the same keystrokes with the list sorted by name. Headless window layer; the daemon stand-in on loopback serves the machines and the markers. Goal: 30 ms a keystroke at the 99th percentile.", {}, {.pinAllocator = true});
  // Set before the first call into the window layer, so the value is already in place whenever
  // that layer reads it.
  setenv("KELVO_UI_HEADLESS", "1", 1);
  InitCommonControls();
  constexpr int kMachines = 20000;
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  settings.SetState(rarod_standin::CSettingsModel::FreshState());
  settings.Install(model);
  rarod_standin::CIntegrityModel integrity;
  rarod_standin::CIntegrityModel::SInventory inventory;
  // The three prefixes take turns, so machine 0 is web-0, 1 is db-1 and 2 is build-2, which leaves
  // 6,667 names starting with web-. The 40 hosts get 500 machines each, and every seventh machine
  // has a description, 2,858 in all.
  for (int i = 0; i < kMachines; ++i) {
    rarod::vm_info_t vm;
    vm.name = (i % 3 == 0 ? L"web-" : i % 3 == 1 ? L"db-" : L"build-") + std::to_wstring(i);
    vm.uid = L"564d" + std::to_wstring(100000 + i);
    vm.host = L"esx" + std::to_wstring(i % 40) + L".lab";
    vm.description = i % 7 == 0 ? L"front end" : L"";
    vm.number_b = i % 2 ? 1 : 'X';
    inventory.machines.push_back(vm);
  }
  integrity.SetInventory(inventory);
  integrity.Install(model);
  model.SetCallLog(false);
  // The model is complete by now, and the port is read back from the running server, so no fixed
  // port number has to be free.
  rarod_standin::CRarodStandin server{model};
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 30);

  integrity::SIntegritySeams seams;
  // Answers with fixed credentials and ignores the window it is given, so loading needs nobody at
  // the keyboard.
  seams.credentials = [](HWND) {
    return std::optional<console::SObtainedCreds>(console::SObtainedCreds{rarod::creds_t(L"vc", L"u", {}), {}});
  };
  seams.storedListView = [] { return true; };
  HWND window = CreateWindowExW(0, L"Static", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 900, 600, nullptr, nullptr,
                                nullptr, nullptr);
  auto page = std::make_unique<integrity::CIntegrityControlPage>(nullptr, seams);
  page->Create(window);
  SetWindowPos(page->GetHwnd(), nullptr, 0, 0, 900, 600, SWP_NOZORDER | SWP_SHOWWINDOW);
  // The page's window belongs to this thread, so its messages must be dispatched here while it
  // loads. PeekMessageW does not block, and the yield gives other threads a turn between polls.
  while (!page->IsLoaded()) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::this_thread::yield();
  }
  using clock = std::chrono::steady_clock;
  // The 18 texts move between narrow and wide results. In the scan below, esx is found in every
  // host, esx1 in 11 hosts (esx1 and esx10 to esx19, so 5,500 machines), front only in
  // descriptions, and the closing empty text matches everything.
  const std::vector<std::wstring> typed = {L"w", L"we", L"web", L"web-", L"web-1", L"web-12", L"web-1", L"web-",
                                           L"web", L"e", L"es", L"esx", L"esx1", L"f", L"fr", L"fro", L"front", L""};
  std::vector<double> keystrokes, fills, scans, sortedKeystrokes;
  // Ten rounds of 18 texts give 180 samples for each call. The caller picks the vector for the
  // full keystroke; the refill and scan times go into the shared vectors, and only when scan is
  // true.
  const auto type = [&](std::vector<double>& times, bool scan) {
    for (int round = 0; round < 10; ++round) {
      for (const auto& text : typed) {
        auto t0 = clock::now();
        page->OnTextChanged(text);
        const auto filled = clock::now();
        // RDW_UPDATENOW paints before the call returns, which puts the painting inside the
        // measured time. Without it the paint would wait for a message loop, and none runs here.
        RedrawWindow(page->GetHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
        if (!scan) continue;
        fills.push_back(std::chrono::duration<double, std::milli>(filled - t0).count());
        t0 = clock::now();
        std::size_t hits = 0;
        // The cheapest form of the same question: three case-sensitive searches that stop at the
        // first field that matches, with no list to fill.
        for (const auto& vm : page->Machines())
          if (vm.name.find(text) != std::wstring::npos || vm.host.find(text) != std::wstring::npos ||
              vm.description.find(text) != std::wstring::npos)
            ++hits;
        scans.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
        // The count cannot get this high, so nothing is printed. The test makes use of hits, which
        // keeps the optimizer from dropping the scan as work without a result.
        if (hits == static_cast<std::size_t>(-1)) std::printf("?");
      }
    }
  };
  type(keystrokes, true);
  // The name column's header clicked: every refill sorts its rows.
  NMHEADERW click{};
  // The click is built by hand and sent to the list, which is the header's parent. The zeroed
  // structure leaves iItem at 0, the first column, and SendMessageW returns only once the list has
  // handled it, so the order is set before the next timing.
  click.hdr.hwndFrom = reinterpret_cast<HWND>(SendMessageW(page->ListWindow(), LVM_GETHEADER, 0, 0));
  click.hdr.code = HDN_ITEMCLICKW;
  SendMessageW(page->ListWindow(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&click));
  type(sortedKeystrokes, false);
  // The last text typed was empty, so this row count is taken with no filter text.
  std::printf("machines: %d, rows shown at the end: %d\n", kMachines, page->Rows());
  std::printf("keystroke (filter, refill, paint): median %.2f ms, p99 %.2f ms, max %.2f ms (goal p99 30 ms)\n",
              bench::Median(keystrokes), bench::Percentile(keystrokes, 0.99), bench::Of(keystrokes).max);
  std::printf("  of which the refill:                 median %.2f ms, p99 %.2f ms\n", bench::Median(fills),
              bench::Percentile(fills, 0.99));
  std::printf("plain substring scan:               median %.2f ms, p99 %.2f ms\n", bench::Median(scans),
              bench::Percentile(scans, 0.99));
  std::printf("keystroke, sorted by name:          median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              bench::Median(sortedKeystrokes), bench::Percentile(sortedKeystrokes, 0.99),
              bench::Of(sortedKeystrokes).max);
  // The window goes first, while the page object still exists to receive the messages sent during
  // destruction. The host window goes last because it is the parent.
  DestroyWindow(page->GetHwnd());
  page.reset();
  DestroyWindow(window);
  return 0;
}
