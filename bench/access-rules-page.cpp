// The access rules page with 2,000 protected servers of 10 rules each (and a
// vCenter's rules that every host inherits), headless, against the daemon
// stand-in on loopback: from selecting a server to its rules drawn (goal 50 ms),
// and from one keystroke of the search to the filtered list drawn (goal 30 ms).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench-run.h"
#include "bench-stats.h"
#include "cmid/cmid.h"
#include "platform/ui/commctrl/commctrl.h"
#include "programs/KelvoAdmin/rules/rules-page.h"
#include "tools/rarod-standin/standin-access.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

namespace {

// Tests `done` before each drain of the message queue, so a condition that already holds
// dispatches nothing. It returns the same way whether the condition came true or 60 seconds
// passed. The condition runs on this thread between batches of messages, so it can query windows
// directly.
void PumpUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < until) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::this_thread::yield();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The access rules page with 2,000 protected servers of 10 rules each (and a vCenter's rules that every host inherits), headless, against the daemon stand-in on loopback: from selecting a server to its rules drawn (goal 50 ms), and from one keystroke of the search to the filtered list drawn (goal 30 ms).", {}, {.pinAllocator = true});
  // Set ahead of the first common controls and window calls; the last argument replaces a value
  // inherited from the shell.
  setenv("KELVO_UI_HEADLESS", "1", 1);
  InitCommonControls();
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CInfraModel infra;
  rarod_standin::CAccessModel access;
  rarod_standin::CRarodStandin server{model};
  settings.Install(model);
  infra.Install(model);
  access.Install(model, &infra);
  model.SetCallLog(false);
  // A copy: the targets added below reach the model only through SetState.
  auto world = infra.State();
  world.networkingMode = 2;
  // Names run from ESX-0 to ESX-1999, and i % 40 puts 50 servers in each of 40 racks, all under
  // VC1.
  for (int i = 0; i < 2000; ++i) {
    const std::wstring name = L"ESX-" + std::to_wstring(i);
    world.targets.emplace_back(name, rarod::TARGET_ESXI, L"VMware ESXi 7", L"Rack " + std::to_wstring(i % 40), L"VC1",
                               2, 443, L"", 0);
    // Ten rules per server make 20,000 in total, told apart within a server by user, description
    // and port (400 to 409).
    for (int r = 0; r < 10; ++r) {
      rarod::rule_t rule;
      rule.target = name;
      rule.user = L"user" + std::to_wstring(r) + L"@KELVO.TEST";
      rule.description = L"Rule " + std::to_wstring(r);
      rule.protocol = 6;
      rule.target_port = static_cast<std::uint32_t>(400 + r);
      access.AddRule(rule);
    }
  }
  // These five belong to VC1 itself. A selected host should list its own 10 and these 5, the 15
  // checked below, so changing either loop's count means changing that check too.
  for (int r = 0; r < 5; ++r) {
    rarod::rule_t rule;
    rule.target = L"VC1";
    rule.user = L"vc" + std::to_wstring(r) + L"@KELVO.TEST";
    access.AddRule(rule);
  }
  infra.SetState(world);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 30);

  HWND parent = CreateWindowExW(0, L"Static", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 1000, 700, nullptr, nullptr,
                                nullptr, nullptr);
  auto page = std::make_unique<kelvo_rules::CRulesPage>(nullptr);
  page->Create(parent);
  SetWindowPos(page->GetHwnd(), nullptr, 0, 0, 1000, 700, SWP_NOZORDER | SWP_SHOWWINDOW);
  // Waits for the whole target list, so that the first load stays out of the timings; the number
  // must match the server loop.
  PumpUntil([&] { return SendMessageW(page->TargetsList(), LVM_GETITEMCOUNT, 0, 0) == 2000; });

  using clock = std::chrono::steady_clock;
  // RDW_UPDATENOW paints before RedrawWindow returns, child windows included, so a clock read
  // right after it covers the drawing.
  const auto drawn = [&] {
    RedrawWindow(page->GetHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  };
  std::vector<double> select, keystroke;
  for (int i = 0; i < 50; ++i) {
    const auto t0 = clock::now();
    // Steps of 37 spread the selections: 0, 37, 74 and so on up to 49 * 37 = 1813, so no server is
    // selected twice.
    page->SelectTargets({(i * 37) % 2000});
    drawn();
    select.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
    // Counted after the sample is taken, so the check costs the figure nothing. No messages are
    // pumped in between, so the rules must be in the list by the time SelectTargets and the redraw
    // return.
    if (SendMessageW(page->RulesList(), LVM_GETITEMCOUNT, 0, 0) != 15) {
      std::fprintf(stderr, "the rules were not all listed\n");
      return 1;
    }
  }
  const std::wstring typed = L"esx-12";
  for (int round = 0; round < 10; ++round) {
    // Grows the text as typing would, "e", "es", up to "esx-12": 6 samples a round, 60 in total.
    for (std::size_t n = 1; n <= typed.size(); ++n) {
      const auto t0 = clock::now();
      page->OnTextChanged(typed.substr(0, n));
      drawn();
      keystroke.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
      // Printed once the sample is stored, so console output is not part of the time.
      if (round == 0 && std::getenv("BENCH_VERBOSE")) std::printf("  \"%ls\": %.1f ms\n", typed.substr(0, n).c_str(), keystroke.back());
    }
    // Empties the search outside the timing, so that the next round begins from no filter.
    page->OnTextChanged(L"");
  }
  const auto s = bench::Of(select);
  const auto k = bench::Of(keystroke);
  std::printf("select a server to its 15 rules drawn (2,000 servers): median %.1f ms, max %.1f ms (goal 50)\n",
              s.median, s.max);
  std::printf("one search keystroke to the filtered list drawn:      median %.1f ms, max %.1f ms (goal 30)\n",
              k.median, k.max);
  // The handle is read through the page, so the window goes before the object, and the parent
  // last.
  DestroyWindow(page->GetHwnd());
  page.reset();
  DestroyWindow(parent);
  return 0;
}
