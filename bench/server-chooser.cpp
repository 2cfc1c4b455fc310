// The infrastructure server chooser with 2,000 ESXi hosts: from opening the
// dialog (the hosts read through cmidEnumEsxes from the daemon stand-in on
// loopback, the rows inserted) to its first paint, headless. Beside it the
// bare cmidEnumEsxes of the same hosts. Goal: 200 ms from opening to painted.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench-run.h"
#include "bench-stats.h"
#include "cmid/cmid.h"
#include "platform/base/system.h"
#include "platform/ui/commctrl/commctrl.h"
#include "programs/KelvoAdmin/users/protected-servers.h"
#include "programs/KelvoAdmin/users/testing/users-standin.h"

namespace {

using clock_type = std::chrono::steady_clock;
// WM_APP starts the range for an application's private messages, so this number cannot collide
// with a system message.
constexpr UINT kMeasure = WM_APP + 0x3D1;
// A hook procedure has no parameter for user data, so main and Hook share these globals. Both run
// on the same thread, so no lock is needed.
HHOOK g_hook = nullptr;
clock_type::time_point g_start;
double g_painted = 0;

// Ends each run from inside the dialog's own message loop: when the marker message is taken from
// the queue, it forces the paint, stops the clock and closes the dialog.
LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp) {
  auto* msg = reinterpret_cast<MSG*>(lp);
  // PM_REMOVE skips mere peeks, which would otherwise measure the same marker twice. The window is
  // null because the marker is posted to the thread, not to a window.
  if (code == HC_ACTION && wp == PM_REMOVE && msg->hwnd == nullptr && msg->message == kMeasure) {
    HWND dialog = GetActiveWindow();
    // RDW_UPDATENOW paints the dialog and its children before the call returns, so the time taken
    // next includes the painting.
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    g_painted = std::chrono::duration<double, std::milli>(clock_type::now() - g_start).count();
    EndDialog(dialog, IDCANCEL);
  }
  return CallNextHookEx(g_hook, code, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The infrastructure server chooser with 2,000 ESXi hosts: from opening the dialog (the hosts read through cmidEnumEsxes from the daemon stand-in on loopback, the rows inserted) to its first paint, headless. Beside it the bare cmidEnumEsxes of the same hosts. Goal: 200 ms from opening to painted.", {}, {.pinAllocator = true});
  setenv("KELVO_UI_HEADLESS", "1", 1);
  InitCommonControls();
  users_test::CUsersStandin standin;
  auto infra = standin.infra.State();
  for (int i = 0; i < 2000; ++i)
    infra.esxes.push_back(rarod::target_t(L"esx-" + std::to_wstring(i) + L".kelvo.test", rarod::TARGET_ESXI,
                                          L"VMware ESXi", L"", L"VC.KELVO.TEST", 2, 0, L"h", 1));
  standin.infra.SetState(infra);
  standin.model.SetCallLog(false);
  const rarod::creds_t creds{L"VC.KELVO.TEST", L"administrator@vsphere.local", rarod::Password(L"vc-secret")};
  // Limited to the current thread, which is also the one that runs the dialog's modal loop.
  g_hook = SetWindowsHookExW(WH_GETMESSAGE, &Hook, nullptr, GetCurrentThreadId());
  std::vector<double> bare, chooser;
  for (int run = 0; run < 7; ++run) {
    auto t0 = clock_type::now();
    std::vector<rarod::target_t> hosts;
    cmidEnumEsxes(creds, &hosts);
    bare.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
    // The callback returns ready credentials at once, so no prompt interrupts the measured
    // opening.
    kelvo_users::CServerChooserDlg dialog(
        [&](HWND) { return std::optional<console::SObtainedCreds>(console::SObtainedCreds{creds, {}}); }, nullptr);
    // Posted before the dialog exists, the marker waits in the thread's queue until a message loop
    // removes it. The clock starts after this, so building the dialog object and posting are not
    // counted.
    PostThreadMessageW(GetCurrentThreadId(), kMeasure, 0, 0);
    g_start = clock_type::now();
    dialog.DoModal(nullptr);
    // The hook stores g_painted before it calls EndDialog, so the value is already there when
    // DoModal returns.
    chooser.push_back(g_painted);
  }
  UnhookWindowsHookEx(g_hook);
  const auto b = bench::Of(bare);
  const auto c = bench::Of(chooser);
  std::printf("cmidEnumEsxes, 2,000 hosts:        median %.1f ms (min %.1f, max %.1f)\n", b.median, b.min, b.max);
  std::printf("chooser, opened to painted:        median %.1f ms (min %.1f, max %.1f) (goal 200)\n", c.median, c.min, c.max);
  return 0;
}
