// Collapsible panes: the pane made in its frame and hidden while its button is
// collapsed, each click toggling pane, companion and the controls below after
// their shift rules (0 stays, 1 moves, 3 moves its top edge; a control level with
// the pane's top stays), and clicks on other buttons consumed.
#include "console-pages/pane-page.h"

#include <gtest/gtest.h>

#include "platform/ui/testing/pump.h"

namespace {

INT_PTR CALLBACK PaneProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

int g_parentCommands = 0;
LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND) ++g_parentCommands;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class CTestPanePage : public console::CPanePageImpl<CTestPanePage> {
 public:
  static constexpr int IDD = 1320;
  CTestPanePage() {
    RegisterChildPane(202, [](HWND page) {
      return CreateDialogParamW(nullptr, MAKEINTRESOURCEW(202), page, &PaneProc, 0);
    });
    SetShiftRule(1091, 3);
    SetShiftRule(1092, 0);
  }
  BEGIN_MSG_MAP(CTestPanePage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(console::CPanePageImpl<CTestPanePage>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    InitPanes(m_hWnd, IDD, nullptr);
    return TRUE;
  }
};

RECT Placed(HWND page, int id) {
  WINDOWPLACEMENT p{};
  p.length = sizeof p;
  GetWindowPlacement(GetDlgItem(page, id), &p);
  return p.rcNormalPosition;
}

TEST(PanePage, ButtonsTogglePanesAndShiftTheControlsBelow) {
  WNDCLASSW host{};
  host.lpfnWndProc = &HostProc;
  host.lpszClassName = L"PanePageTestHost";
  RegisterClassW(&host);
  HWND parent = CreateWindowExW(0, L"PanePageTestHost", L"", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
  CTestPanePage page;
  HWND hwnd = page.Create(parent);
  ASSERT_TRUE(hwnd);
  HWND pane = page.PaneWindow(202);
  ASSERT_TRUE(pane);
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd, 1072)));  // a frame only marks the place
  EXPECT_EQ(GetWindowLongW(pane, GWL_STYLE) & WS_VISIBLE, 0);  // the button starts collapsed
  EXPECT_EQ(GetWindowLongW(GetDlgItem(hwnd, 1094), GWL_STYLE) & WS_VISIBLE, 0);
  const RECT frame = Placed(hwnd, 1072);
  const int height = frame.bottom - frame.top;
  ASSERT_GT(height, 0);

  struct Snapshot {
    RECT moves, grows, stays, level;
  };
  auto snap = [&] { return Snapshot{Placed(hwnd, 1090), Placed(hwnd, 1091), Placed(hwnd, 1092), Placed(hwnd, 1093)}; };
  const Snapshot collapsed = snap();
  HWND button = GetDlgItem(hwnd, 1080);
  EXPECT_FALSE(page.IsPaneExpanded(1080, button));

  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(1080, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  EXPECT_TRUE(page.IsPaneExpanded(1080, button));
  EXPECT_NE(GetWindowLongW(pane, GWL_STYLE) & WS_VISIBLE, 0);
  EXPECT_NE(GetWindowLongW(GetDlgItem(hwnd, 1094), GWL_STYLE) & WS_VISIBLE, 0);
  const Snapshot open = snap();
  EXPECT_EQ(open.moves.top, collapsed.moves.top + height);
  EXPECT_EQ(open.moves.bottom, collapsed.moves.bottom + height);
  EXPECT_EQ(open.grows.top, collapsed.grows.top + height);
  EXPECT_EQ(open.grows.bottom, collapsed.grows.bottom);
  EXPECT_EQ(open.stays.top, collapsed.stays.top);
  EXPECT_EQ(open.level.top, collapsed.level.top);

  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(1080, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  const Snapshot closed = snap();
  EXPECT_EQ(closed.moves.top, collapsed.moves.top);
  EXPECT_EQ(closed.grows.top, collapsed.grows.top);
  EXPECT_EQ(closed.grows.bottom, collapsed.grows.bottom);
  EXPECT_EQ(GetWindowLongW(pane, GWL_STYLE) & WS_VISIBLE, 0);

  // A click on an ordinary button is consumed by the base, not passed up.
  g_parentCommands = 0;
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(1095, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, 1095)));
  EXPECT_EQ(g_parentCommands, 0);
  EXPECT_EQ(page.GetShiftRule(1090), 1);
  DestroyWindow(hwnd);
  DestroyWindow(parent);
}

}  // namespace
