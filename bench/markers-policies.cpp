// The policies of a set and the policy sets page, headless against the daemon
// stand-in in this process:
// - the policy list with 500 policies in 30 groups in the editor's list: every
//   group unfolded through the list control as a user does it (its rows
//   inserted below it) and painted (target 50 ms), then paged through a screen
//   at a time, each page painted (target 16 ms a page);
// - the policy sets page with 200 sets (each with its switched-on groups)
//   reloaded and painted, beside the two reads from the stand-in alone (target:
//   at most 200 ms beyond them).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench/bench-stats.h"
#include "cmid/cmid.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "programs/KelvoAdmin/markers/policy-list-view.h"
#include "programs/KelvoAdmin/markers/policy-list.h"
#include "programs/KelvoAdmin/markers/policy-sets-page.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::wstring Text(unsigned id) { return std::to_wstring(id); }

// The list's host: its notifications go to the list view of the run.
markers::CPolicyListView* g_view = nullptr;
LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  if (g_view != nullptr && g_view->Reflect(msg, wp, lp, result)) return result;
  if (msg == WM_NOTIFY && g_view != nullptr) g_view->OnNotify(reinterpret_cast<NMHDR*>(lp));
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The policies of a set and the policy sets page, headless against the daemon stand-in in this process: - the policy list with 500 policies in 30 groups in the editor's list: every group unfolded through the list control as a user does it (its rows inserted below it) and painted (target 50 ms), then paged through a screen at a time, each page painted (target 16 ms a page); - the policy sets page with 200 sets (each with its switched-on groups) reloaded and painted, beside the two reads from the stand-in alone (target: at most 200 ms beyond them).", {}, {.pinAllocator = true});
  setenv("KELVO_UI_HEADLESS", "1", 1);
  InitCommonControls();
  rarod_standin::CRarodModel model;
  model.SetCallLog(false);
  rarod_standin::CSettingsModel settings;
  settings.Install(model);
  rarod_standin::CRarodStandin server{model};
  std::wstring host = L"127.0.0.1";
  std::wstring port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 60);

  // 30 groups of about 17 policies each, every third switched on.
  auto state = settings.State();
  state.policyGroups.clear();
  rarod_standin::SPolicySet big;
  for (int g = 1; g <= 30; ++g) {
    state.policyGroups.push_back({g, L"Group " + std::to_wstring(g), L"policies of group " + std::to_wstring(g)});
    big.groups.push_back({g, {}});
  }
  for (int p = 0; p < 500; ++p) {
    const std::wstring id = L"p" + std::to_wstring(p);
    big.policies.push_back({id, L"Policy " + std::to_wstring(1000 + p), L"", p % 3 == 0,
                            {rarod::policy_value_t{'N', L"n", L"5", L"Value", true, L"min=0|max=9"}}});
    big.groups[static_cast<std::size_t>(p % 30)].members.push_back({id, false, std::nullopt});
  }
  big.set = {1, L"Big", L"", {}};
  state.policySets = {big};
  state.nextPolicySetId = 2;
  // 199 more sets with a few groups switched on each.
  for (int s = 2; s <= 200; ++s) {
    rarod_standin::SPolicySet set;
    set.set = {s, L"Set " + std::to_wstring(s), L"a set of the bench", {}};
    for (int g = 1; g <= 30; g += 7) set.set.entries.push_back({(g + s) % 30 + 1, true});
    state.policySets.push_back(set);
  }
  state.nextPolicySetId = 201;
  settings.SetState(state);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &HostProc;
  wc.lpszClassName = L"MarkersBenchHost";
  RegisterClassExW(&wc);
  HWND top = CreateWindowExW(0, L"MarkersBenchHost", L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 600,
                             nullptr, nullptr, nullptr, nullptr);

  // ---- The policy list
  std::vector<double> unfold, page;
  for (int run = 0; run < 9; ++run) {
    HWND list = CreateWindowExW(0, L"ListBox", L"",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_OWNERDRAWVARIABLE | LBS_NOTIFY |
                                    LBS_NOINTEGRALHEIGHT | LBS_EXTENDEDSEL,
                                0, 0, 600, 400, top, reinterpret_cast<HMENU>(static_cast<INT_PTR>(1136)), nullptr, nullptr);
    markers::CPolicyListController controller(&Text);
    markers::CPolicyListView view(controller);
    g_view = &view;
    view.Attach(list);
    controller.LoadForEditor(1);
    view.Fill();
    UpdateWindow(list);
    auto start = Clock::now();
    // Each folded group unfolded as the list does it for the user (its rows
    // inserted below it).
    std::vector<markers::CPolicyListItem*> groups;
    for (int row = 0; row < view.Control().Count(); ++row)
      if (view.Control().GetItem(row)->IsCategory()) groups.push_back(view.Control().GetItem(row));
    for (markers::CPolicyListItem* group : groups)
      SendMessageW(list, markers::WM_PL_EXPAND, 0, reinterpret_cast<LPARAM>(group));
    UpdateWindow(list);
    unfold.push_back(Ms(start));
    RECT client{};
    GetClientRect(list, &client);
    const int perPage = std::max(1, static_cast<int>(client.bottom / SendMessageW(list, LB_GETITEMHEIGHT, 0, 0)));
    const int rows = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int top = 0; top + perPage < rows; top += perPage) {
      start = Clock::now();
      SendMessageW(list, WM_VSCROLL, SB_PAGEDOWN, 0);
      UpdateWindow(list);
      page.push_back(Ms(start));
    }
    g_view = nullptr;
    DestroyWindow(list);
  }

  // ---- The policy sets page
  std::vector<double> reload, reads;
  markers::CPolicySetsPage setsPage;
  HWND pageWindow = setsPage.Create(top);
  SetWindowPos(pageWindow, nullptr, 0, 0, 880, 560, SWP_NOZORDER);
  for (int run = 0; run < 9; ++run) {
    auto start = Clock::now();
    std::vector<rarod::policy_group_info_t> groups;
    std::vector<rarod::policy_set_t> sets;
    cmidEnumPolicyGroups(&groups);
    cmidEnumPolicySets(&sets);
    reads.push_back(Ms(start));
    start = Clock::now();
    SendMessageW(pageWindow, WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), 0);
    UpdateWindow(pageWindow);
    reload.push_back(Ms(start));
  }

  const auto u = bench::Of(unfold), p = bench::Of(page), r = bench::Of(reload), s = bench::Of(reads);
  std::printf("policy list 500 policies in 30 groups, every group unfolded and painted: median %.1f ms (min %.1f, max %.1f), goal 50 ms\n",
              u.median, u.min, u.max);
  std::printf("  a page down, painted: median %.2f ms (max %.2f), goal 16 ms\n", p.median, p.max);
  std::printf("policy sets page, 200 sets reloaded and painted: median %.1f ms (min %.1f, max %.1f)\n", r.median, r.min,
              r.max);
  std::printf("  the stand-in's two reads alone: median %.1f ms; the page beyond them: %.1f ms, goal 200 ms\n", s.median,
              r.median - s.median);
  DestroyWindow(top);
  return 0;
}
