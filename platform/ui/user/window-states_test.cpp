// The controls' per-window records: one record per window, destroyed under the
// map's lock at WM_NCDESTROY, and none left behind by any control kind, nor by a
// thread that ends with its controls still open.
#include <gtest/gtest.h>

#include <cwchar>
#include <thread>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/window-states.h"

using platform::ui::detail::CWindowStates;
using platform::ui::detail::LiveWindowStates;

namespace {

struct CProbe;
CWindowStates<CProbe>* g_probes = nullptr;
int g_destroyed = 0;
int g_destroyedUnderLock = 0;

struct CProbe {
  int value = 0;
  ~CProbe() {
    ++g_destroyed;
    if (g_probes && g_probes->LockedElsewhere()) ++g_destroyedUnderLock;
  }
};

HWND Window(HWND parent = nullptr) {
  return CreateWindowExW(0, L"Static", L"", parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent, nullptr, nullptr,
                         nullptr);
}

TEST(WindowStates, OneRecordPerWindowDestroyedUnderTheLock) {
  RegisterStandardControls();
  CWindowStates<CProbe> probes;
  g_probes = &probes;
  g_destroyed = g_destroyedUnderLock = 0;
  HWND a = Window(), b = Window();
  const std::size_t live = LiveWindowStates();
  probes.Get(a).value = 1;
  probes.Get(b).value = 2;
  EXPECT_EQ(probes.Get(a).value, 1);  // the same record again
  EXPECT_EQ(probes.Find(b)->value, 2);
  EXPECT_EQ(probes.Size(), 2u);
  EXPECT_EQ(LiveWindowStates(), live + 2);

  probes.Drop(a);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(g_destroyedUnderLock, 1);
  EXPECT_EQ(probes.Find(a), nullptr);
  probes.Drop(a);  // twice is harmless
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(LiveWindowStates(), live + 1);
  g_probes = nullptr;
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(WindowStates, RecordsOfWindowsGoneWithoutNcDestroyAreSwept) {
  RegisterStandardControls();
  CWindowStates<CProbe> probes;
  g_destroyed = 0;
  // A thread that ends drops its windows without WM_NCDESTROY.
  std::vector<HWND> gone;
  std::thread([&] {
    for (int i = 0; i < 16; ++i) {
      HWND h = Window();
      probes.Get(h);
      gone.push_back(h);
    }
  }).join();
  for (HWND h : gone) ASSERT_FALSE(IsWindow(h));
  HWND alive = Window();
  probes.Get(alive).value = 7;  // the map has grown enough: the stale records go
  EXPECT_EQ(g_destroyed, 16);
  EXPECT_EQ(probes.Size(), 1u);
  EXPECT_EQ(probes.Find(alive)->value, 7);
  DestroyWindow(alive);
}

// Every control kind makes its record when used and drops it when destroyed,
// with its parent or on its own.
TEST(WindowStates, NoControlLeavesItsRecordBehind) {
  RegisterStandardControls();
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_INTERNET_CLASSES};
  InitCommonControlsEx(&icc);
  const wchar_t* classes[] = {L"Button",        L"Static",          L"Edit",        L"ListBox",     L"ComboBox",
                              WC_LISTVIEWW,     WC_HEADERW,         WC_TABCONTROLW, PROGRESS_CLASSW, UPDOWN_CLASSW,
                              DATETIMEPICK_CLASSW, MONTHCAL_CLASSW, WC_IPADDRESSW,  TOOLTIPS_CLASSW, MSFTEDIT_CLASS};
  for (bool withParent : {true, false}) {
    for (const wchar_t* cls : classes) {
      SCOPED_TRACE(testing::Message() << (withParent ? "with its parent: " : "on its own: ")
                                      << std::string(cls, cls + std::wcslen(cls)));
      const std::size_t before = LiveWindowStates();
      HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 400, nullptr, nullptr, nullptr, nullptr);
      const std::size_t parentOnly = LiveWindowStates();
      HWND h = CreateWindowExW(0, cls, L"x", WS_CHILD | WS_VISIBLE, 0, 0, 100, 60, parent, nullptr, nullptr, nullptr);
      ASSERT_NE(h, nullptr);
      SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
      SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"text"));
      UpdateWindow(h);
      EXPECT_GT(LiveWindowStates(), parentOnly);
      if (!withParent) {
        DestroyWindow(h);
        EXPECT_EQ(LiveWindowStates(), parentOnly);
      }
      DestroyWindow(parent);
      EXPECT_EQ(LiveWindowStates(), before);
    }
  }
}

}  // namespace
