// The users page with 10,000 principals: from making the page (its loader
// starts at once) to its list filled and painted, beside the bare
// cmidEnumPrincipals of the same principals measured alone. Headless window
// layer; the daemon stand-in on loopback serves the principals and markers.
// Goal: the page within 300 ms beyond the bare enumeration.
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>

#include "bench-run.h"
#include "bench-stats.h"
#include "cmid/cmid.h"
#include "platform/ui/commctrl/commctrl.h"
#include "programs/KelvoAdmin/users/testing/users-standin.h"
#include "programs/KelvoAdmin/users/users-page.h"

namespace {

// True while the window, or a shown window inside it, has something left to
// paint.
bool LeftToPaint(HWND window) {
  if (GetUpdateRect(window, nullptr, FALSE)) return true;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
    if (IsWindowVisible(child) && LeftToPaint(child)) return true;
  return false;
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  std::this_thread::yield();
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The users page with 10,000 principals: from making the page (its loader starts at once) to its list filled and painted, beside the bare cmidEnumPrincipals of the same principals measured alone. Headless window layer; the daemon stand-in on loopback serves the principals and markers. Goal: the page within 300 ms beyond the bare enumeration.", {}, {.pinAllocator = true});
  setenv("KELVO_UI_HEADLESS", "1", 1);
  InitCommonControls();
  users_test::CUsersStandin standin;
  for (int i = 0; i < 10000; ++i) {
    const std::wstring name = L"user" + std::to_wstring(i) + L"@KELVO.TEST";
    standin.settings.AddPrincipal(kelvo_users::MakeUserInfo(name, name));
    if (i % 10 == 0) standin.settings.SetPartaker({name, rarod::partaker_type_t::User, 3000, 0, 0});
  }
  standin.model.SetCallLog(false);
  using clock = std::chrono::steady_clock;
  std::vector<double> bare, page;
  for (int run = 0; run < 7; ++run) {
    auto t0 = clock::now();
    std::vector<rarod::user_info_t> users;
    cmidEnumPrincipals(L"", false, &users);
    bare.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());

    HWND host = CreateWindowExW(0, L"Static", L"host", WS_POPUP | WS_VISIBLE, 0, 0, 800, 500, nullptr, nullptr,
                                nullptr, nullptr);
    t0 = clock::now();
    auto p = std::make_unique<kelvo_users::CUsersPage>(nullptr);
    p->Create(host);
    SetWindowPos(p->GetHwnd(), nullptr, 0, 0, 800, 500, SWP_NOZORDER | SWP_SHOWWINDOW);
    while (SendMessageW(p->List(), LVM_GETITEMCOUNT, 0, 0) < 10000) Pump();
    // Painted as the page paints itself once its rows are in: what it and its
    // controls invalidated, through their own paint messages, until nothing in
    // the host is left to paint.
    const auto deadline = clock::now() + std::chrono::seconds(60);
    while (LeftToPaint(host)) {
      if (clock::now() > deadline) {
        std::fprintf(stderr, "the page was not painted within a minute\n");
        return 1;
      }
      Pump();
    }
    page.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
    DestroyWindow(p->GetHwnd());
    p.reset();
    DestroyWindow(host);
  }
  // The first visit builds what later visits find made (the page's classes,
  // fonts, the heap the list grows into): it is reported on its own, and the
  // repeats apart.
  const double firstBare = bare.front(), firstPage = page.front();
  const auto b = bench::Of({bare.begin() + 1, bare.end()});
  const auto s = bench::Of({page.begin() + 1, page.end()});
  std::printf("first visit: cmidEnumPrincipals %.1f ms, users page made to painted %.1f ms, beyond it %.1f ms (goal 300)\n",
              firstBare, firstPage, firstPage - firstBare);
  std::printf("repeats (6): cmidEnumPrincipals, 10,000 principals: median %.1f ms (min %.1f, max %.1f)\n", b.median, b.min, b.max);
  std::printf("repeats (6): users page, made to painted:         median %.1f ms (min %.1f, max %.1f)\n", s.median, s.min, s.max);
  std::printf("repeats: beyond the enumeration %.1f ms (goal 300)\n", s.median - b.median);
  return 0;
}
