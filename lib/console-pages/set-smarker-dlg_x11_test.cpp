// The marker assignment dialog on an X server of its own (Xvfb), driven only by
// XTest clicks: a level and a category ticked for two hypervisors, OK pressed;
// the stand-in's log holds one marker call per object, each with that object's
// own friends bits, and the dialog at its changed state matches its golden.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "console-pages/set-smarker-dlg.h"
#include "console-pages/testing/standin-connection.h"
#include "platform/base/system.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/x-surface.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/testing/modal-driver.h"
#include "platform/ui/x11/x11.h"

namespace {

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;
using rarod::partaker_type_t;
using rarod_standin::CallId;
using Request = rarod::CallTraits<CallId::SetObjectSmarkers>::Request;

POINT CheckBoxOf(HWND list, int row) {
  RECT r{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  POINT p{r.left + 8, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  return p;
}

UINT StateImage(HWND list, int row) {
  return (static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK)) &
          LVIS_STATEIMAGEMASK) >> 12;
}

TEST(X11MarkerDialog, ClicksSetALevelAndACategoryOnTwoObjects) {
  unsetenv("KELVO_UI_HEADLESS");
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  CXvfb xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(&error, "1024x768x24")) << error;
  ASSERT_TRUE(platform::ui::HasDisplay());
  CXClient x;
  InitCommonControls();

  console_test::CStandinConnection conn;
  rarod_standin::CDirectoryModel::SState s;
  for (int l = 1; l <= 5; ++l) s.levels.push_back({l * 1000, L"Уровень " + std::to_wstring(l), L"", 0});
  s.categories = {{1, L"Финансы", L"деньги", 0x0000FF}, {2, L"Кадры", L"люди", 0x00AA00}};
  s.markers[{L"esx-1", partaker_type_t::Hypervisor}] = {2000, 0x10 | 0x4, 1};
  s.markers[{L"esx-2", partaker_type_t::Hypervisor}] = {4000, 0x2, 0};
  conn.directory.SetState(s);

  console::CSetSmarkerDlg dialog(partaker_type_t::Hypervisor, {L"esx-1", L"esx-2"}, nullptr);
  int stage = 0;
  bool golden = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A thread timer polls the dialog's state from inside its modal loop.
  const auto poll = [&] {
    HWND hwnd = GetActiveWindow();
    HWND levels = hwnd ? GetDlgItem(hwnd, 1101) : nullptr;
    HWND categories = hwnd ? GetDlgItem(hwnd, 1100) : nullptr;
    if (levels && categories) {
      // The lists fill when the dialog's first read answers.
      if (stage == 0 && !dialog.CallsOut() && platform::ui::testing::ServerShowsSurface(x, hwnd) &&
          x.HasFocus(platform::ui::X11WindowOf(hwnd))) {
        const POINT p = CheckBoxOf(levels, 3);
        x.Click(p.x, p.y);
        stage = 1;
      } else if (stage == 1 && StateImage(levels, 3) == 2) {
        const POINT p = CheckBoxOf(categories, 1);
        x.Click(p.x, p.y);
        stage = 2;
      } else if (stage == 2 && StateImage(categories, 1) == 2 && platform::ui::testing::ServerShowsSurface(x, hwnd)) {
        golden = platform::ui::testing::WindowMatchesGolden(hwnd, "x11-marker-dialog-changed.png");
        RECT ok{};
        GetWindowRect(GetDlgItem(hwnd, IDOK), &ok);
        x.Click((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
        stage = 3;
      }
    }
    if (std::chrono::steady_clock::now() > deadline && hwnd) EndDialog(hwnd, IDCANCEL);
  };
  INT_PTR result = 0;
  {
    const platform::ui::testing::CTickPoller poller(poll);
    result = dialog.DoModal(nullptr);
  }
  ASSERT_EQ(result, IDOK) << "stage " << stage;
  EXPECT_TRUE(golden);

  std::vector<Request> calls;
  for (const auto& entry : conn.model.CallLog())
    if (entry.callId == static_cast<std::int32_t>(CallId::SetObjectSmarkers))
      calls.push_back(entry.Request<CallId::SetObjectSmarkers>());
  // One call for both, with the first one's marker as the dialog showed it.
  EXPECT_EQ(calls, (std::vector<Request>{Request{{}, {L"esx-1", L"esx-2"}, partaker_type_t::Hypervisor, {4000, 0x14, 3}}}));
}

}  // namespace
