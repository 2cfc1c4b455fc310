// The configuration changes dialog, headless: from the call to the daemon (the
// stand-in, call 120, 200 device groups of 20 attributes) to the dialog painted
// (target 500 ms, and at most 3 times the call with its decoding alone),
// beside the call and decoding alone, and the painted figure's own call and
// the dialog after it apart. Median, min and max of each, in wall time and in
// the processor time of the process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "bench-run.h"
#include "bench/bench-stats.h"
#include "cmid/cmid.h"
#include "commonlib/testing/test-machine.h"
#include "programs/KelvoAdmin/integrity/vmx-changes-dlg.h"
#include "programs/KelvoAdmin/integrity/vmx-processor.h"
#include "tools/rarod-standin/standin-integrity.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The processor time of the process (every thread, the stand-in's included):
// what a step costs apart from the waits a loaded machine adds.
double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

constexpr UINT kShown = WM_APP + 7;

class CTimedDlg : public vmx_diff_ui::CVMXChangesDlg {
 public:
  using CVMXChangesDlg::CVMXChangesDlg;
  std::function<void()> onShown;
  BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override {
    if (m == kShown) {
      ::RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      if (onShown) onShown();
      EndDialog(IDCANCEL);
      return TRUE;
    }
    const BOOL handled = CVMXChangesDlg::ProcessWindowMessage(h, m, w, l, r, id);
    if (m == WM_INITDIALOG) ::PostMessageW(h, kShown, 0, 0);
    return handled;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The configuration changes dialog, headless: from the call to the daemon (the stand-in, call 120, 200 device groups of 20 attributes) to the dialog painted (target 500 ms, and at most 3 times the call with its decoding alone), beside the call and decoding alone, and the painted figure's own call and the dialog after it apart. Median, min and max of each, in wall time and in the processor time of the process.", {{"rounds", 10}}, {.pinAllocator = true});
  const int rounds = benchRun.Int(0);
  // A machine root with the product installed, as the tests have it: the
  // resource modules are found through it.
  ob_test::CTestMachine machine("bench-vmx-dialog");
  machine.SetUp();
  rarod_standin::CRarodModel model;
  rarod_standin::CIntegrityModel integrity;
  integrity.Install(model);
  integrity.SetVmxDiff(L"vm-bench", rarod_standin::CIntegrityModel::LargeDiff(200, 20));
  rarod_standin::CRarodStandin server(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 60);

  std::vector<double> decode, painted, decodeCpu, paintedCpu, ownCall, dialogAlone;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    double cpu = CpuNow();
    {
      // Its answer is not freed within the figure (the painted figure's is
      // handed to the dialog).
      vmx_diff_ui::VmxProcessor p(L"ESX", L"vm-bench", L"bench.vmx");
      decode.push_back(Ms(start));
      decodeCpu.push_back(CpuNow() - cpu);
    }

    start = Clock::now();
    cpu = CpuNow();
    vmx_diff_ui::VmxProcessor processor(L"ESX", L"vm-bench", L"bench.vmx");
    const double called = Ms(start);
    ownCall.push_back(called);
    CTimedDlg dialog(L"vm-bench", true);
    dialog.SetData(vmx_diff_ui::DeviceChangesOf(processor.TakeDiff(), vmx_diff_ui::kTypeDisk), {});
    dialog.onShown = [&] {
      painted.push_back(Ms(start));
      dialogAlone.push_back(painted.back() - called);
      paintedCpu.push_back(CpuNow() - cpu);
    };
    dialog.DoModal(nullptr);
  }
  const auto d = bench::Of(decode);
  const auto p = bench::Of(painted);
  std::printf("call 120 and decoding, 200 x 20: median %.1f ms (min %.1f, max %.1f)\n", d.median, d.min, d.max);
  std::printf("call to painted dialog:         median %.1f ms (min %.1f, max %.1f), %.2fx the call (goal 500 ms, 3x)\n",
              p.median, p.min, p.max, p.median / d.median);
  const auto own = bench::Of(ownCall);
  const auto alone = bench::Of(dialogAlone);
  std::printf("of which the call: median %.1f ms; the dialog after it: median %.1f ms (min %.1f, max %.1f)\n", own.median,
              alone.median, alone.min, alone.max);
  const auto dc = bench::Of(decodeCpu);
  const auto pc = bench::Of(paintedCpu);
  std::printf("processor time, call and decoding: median %.1f ms; call to painted: median %.1f ms, %.2fx\n", dc.median,
              pc.median, pc.median / dc.median);
  machine.TearDown();
  return 0;
}
