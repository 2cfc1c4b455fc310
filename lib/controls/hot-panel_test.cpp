/*
 * Drives a real panel, built from a layout resource, inside a host window that logs what the panel
 * reports. Input is injected in screen coordinates and pumped through, then the tests compare the
 * log, the panel's flags, the style bits of its items and single pixels. A manual clock stands in
 * for real time, so the hover timer fires only when a test advances it.
 */
#include "controls/hot-panel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/utf8.h"
#include "controls/ini-controls.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::CMessageLog;
using platform::ui::testing::Pump;

namespace {

// The told list holds the host's messages as text in order of arrival, and refuse is read at the
// moment the panel asks. m_control owns the panel; panel and panelWindow only point into it and
// are stale once it is reset.
class HotPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the panel exists, so that its timer runs on the manual clock from the
    // start.
    platform::ui::SetUiClock(m_clock);
    platform::ui::InjectMouseMove(POINT{1000, 700});  // the pointer far from the panel
    m_host = m_log.Create("host", WS_POPUP | WS_VISIBLE, 0, 0, 500, 400);
    SetActiveWindow(m_host);
    // One handler serves the three notifications, so their relative order shows in the list. The
    // answer to the first is what lets a click through or stops it.
    for (UINT m : {ob_ctl::kHotPanelMayChange, ob_ctl::kHotPanelClicked, ob_ctl::kHotPanelCommand})
      m_log.On(m, [this](HWND, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == ob_ctl::kHotPanelMayChange) {
          told.push_back("may change?");
          return refuse ? 1 : 0;
        }
        if (msg == ob_ctl::kHotPanelClicked)
          told.push_back(std::string("clicked ") + (reinterpret_cast<HWND>(wp) == panelWindow ? "panel" : "?") + " " +
                         std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(lp))));
        else
          told.push_back("command " + std::to_string(wp));
        return 0;
      });
    // Clicks arrive as panel notifications instead, so an entry from here means the panel passed a
    // child's command on. The code is logged to show that it came through unchanged.
    m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
      told.push_back("host command " + std::to_string(LOWORD(static_cast<DWORD>(wp))) + " code " +
                     std::to_string(HIWORD(static_cast<DWORD>(wp))));
      return 0;
    });
    m_placeholder = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 20, 30, 300, 160, m_host,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(1001)), nullptr, nullptr);
    m_layout.Load(176);
    ob_ctl::ISkinControl* out = nullptr;
    // Making the control for the placeholder also creates the panel window, which is why the
    // handle can be checked straight away.
    ASSERT_TRUE(ob_ctl::CreateIniControl(m_layout, m_placeholder, out));
    m_control.reset(out);
    panel = dynamic_cast<ob_ctl::CHotPanel*>(out);
    ASSERT_NE(panel, nullptr);
    panelWindow = panel->GetHwnd();
    ASSERT_NE(panelWindow, nullptr);
    Pump();
    // Drops whatever the host was told during creation, so each test starts with an empty list.
    told.clear();
  }
  void TearDown() override {
    // The panel window goes with its host and clears the handle in the panel object, so resetting
    // the control afterwards has no window left to destroy. The clock is given back last, when no
    // panel uses it.
    DestroyWindow(m_host);
    m_control.reset();
    platform::ui::SetUiClock(nullptr);
  }
  POINT Screen(HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    return p;
  }
  void MoveTo(POINT p) {
    platform::ui::InjectMouseMove(p);
    Pump();
  }
  void Click(POINT p) {
    platform::ui::InjectClick(p);
    Pump();
  }
  COLORREF Pixel(int x, int y) {
    // Pending paints are carried out first; otherwise the pixel could still show the previous
    // state.
    UpdateWindow(m_host);
    HDC dc = GetDC(panelWindow);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(panelWindow, dc);
    return c;
  }
  // Reads the item's own style bit, which does not depend on whether its parents are visible.
  bool Shown(int id) { return (GetWindowLongW(GetDlgItem(panelWindow, id), GWL_STYLE) & WS_VISIBLE) != 0; }

  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>();
  CMessageLog m_log;
  HWND m_host = nullptr;
  HWND m_placeholder = nullptr;
  ob_ctl::CIniLayout m_layout;
  std::unique_ptr<ob_ctl::ISkinControl> m_control;
  ob_ctl::CHotPanel* panel = nullptr;
  HWND panelWindow = nullptr;
  std::vector<std::string> told;
  bool refuse = false;
};

TEST_F(HotPanelTest, TakesThePlaceholdersPlace) {
  RECT r{};
  GetWindowRect(panelWindow, &r);
  // Two points are mapped, the corners of the rectangle. The placeholder at (20, 30) with a size
  // of 300 x 160 gives the right edge 320 and the bottom edge 190.
  MapWindowPoints(nullptr, m_host, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array<LONG, 4>{20, 30, 320, 190}));
  EXPECT_FALSE(GetWindowLongW(m_placeholder, GWL_STYLE) & WS_VISIBLE);
  EXPECT_TRUE(GetWindowLongW(panelWindow, GWL_STYLE) & WS_TABSTOP);
  // The next window in order is also the next in the tab order, so the panel takes over the
  // placeholder's turn.
  EXPECT_EQ(GetWindow(m_placeholder, GW_HWNDNEXT), panelWindow);
  EXPECT_EQ(panel->ControlCount(), 2u);  // the blue button and the selector's line
  EXPECT_EQ(panel->Selector(), GetDlgItem(panelWindow, 3002));
  EXPECT_TRUE(Shown(2001));
  EXPECT_FALSE(Shown(2002));
  EXPECT_EQ(Pixel(150, 100), RGB(255, 255, 255));

  // A template that does not exist: no panel window, the placeholder still hidden.
  HWND other = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 20, 200, 100, 50, m_host,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(1002)), nullptr, nullptr);
  ob_ctl::ISkinControl* out = nullptr;
  // The factory still succeeds and returns a control object; only its window is missing.
  ASSERT_TRUE(ob_ctl::CreateIniControl(m_layout, other, out));
  std::unique_ptr<ob_ctl::ISkinControl> owned(out);
  EXPECT_EQ(out->GetHwnd(), nullptr);
  EXPECT_FALSE(GetWindowLongW(other, GWL_STYLE) & WS_VISIBLE);
}

// What the parent is told of clicks, with a parent that refuses and one that
// lets the click through; other commands of the children reach it unchanged.
TEST_F(HotPanelTest, ClickNotifications) {
  HWND go = GetDlgItem(panelWindow, 3001);
  // Each row gives the parent's answer, the panel's state, the point clicked and the full list
  // expected. An active panel ignores clicks on its background, while its button still reports.
  struct SCase {
    const char* name;
    bool refuse;
    bool active;
    POINT where;
    std::vector<std::string> told;
  };
  const std::vector<SCase> cases = {
      {"child button", false, false, Screen(go, 10, 8), {"may change?", "clicked panel 3001", "command 3001"}},
      {"refused", true, false, Screen(go, 10, 8), {"may change?"}},
      {"background", false, false, Screen(panelWindow, 280, 140),
       {"may change?", "clicked panel 3001", "command 3001"}},
      {"background of an active panel", false, true, Screen(panelWindow, 280, 140), {}},
      {"child of an active panel", false, true, Screen(go, 10, 8),
       {"may change?", "clicked panel 3001", "command 3001"}},
  };
  for (const SCase& c : cases) {
    refuse = c.refuse;
    // Sent for every row, since the state left by the row before would otherwise carry over. The
    // null item leaves the selector where it is.
    SendMessageW(panelWindow, c.active ? ob_ctl::kHotPanelActivate : ob_ctl::kHotPanelDeactivate, 0, 0);
    told.clear();
    Click(c.where);
    EXPECT_EQ(told, c.told) << c.name;
  }
  told.clear();
  SetFocus(GetDlgItem(panelWindow, 3003));
  platform::ui::InjectText(L"x");
  Pump();
  ASSERT_FALSE(told.empty());
  // Only the last entry is compared, because the edit control also reports other codes, such as
  // the focus it gained, before the change.
  EXPECT_EQ(told.back(), "host command 3003 code " + std::to_string(EN_CHANGE));
}

TEST_F(HotPanelTest, ActivationMovesTheSelectorAndPaints) {
  HWND go = GetDlgItem(panelWindow, 3001);
  HWND selector = GetDlgItem(panelWindow, 3002);
  EXPECT_EQ(SendMessageW(panelWindow, ob_ctl::kHotPanelActivate, 0, reinterpret_cast<LPARAM>(go)), 0);
  EXPECT_TRUE(panel->Active());
  RECT item{}, sel{};
  GetWindowRect(go, &item);
  GetWindowRect(selector, &sel);
  // The same centring as in the panel, written as a distance: an item 24 high and a selector 10
  // high leave (24 - 10) / 2 = 7 above it.
  EXPECT_EQ(sel.top - item.top, ((item.bottom - item.top) - (sel.bottom - sel.top)) / 2);
  EXPECT_TRUE(GetWindowLongW(selector, GWL_STYLE) & WS_VISIBLE);
  EXPECT_TRUE(Shown(2003));
  EXPECT_FALSE(Shown(2001));
  // Rows 0 and 159 are the first and last of the panel's 160. The active background runs from
  // green 255 down to about 128, and the tolerance of 4 allows for rounding in the gradient.
  const COLORREF top = Pixel(150, 0);
  const COLORREF bottom = Pixel(150, 159);
  EXPECT_NEAR(GetGValue(top), 255, 4);
  EXPECT_NEAR(GetGValue(bottom), 128, 4);
  EXPECT_EQ(GetRValue(top), 0);

  SendMessageW(panelWindow, ob_ctl::kHotPanelDeactivate, 0, 0);
  EXPECT_FALSE(GetWindowLongW(selector, GWL_STYLE) & WS_VISIBLE);
  EXPECT_TRUE(Shown(2001));
  // The pointer is still far away, so without the active mark the panel falls back to its normal
  // white and not to the hover background.
  EXPECT_EQ(Pixel(150, 100), RGB(255, 255, 255));
}

// Over the background the panel is hovered (its bordered gradient, picture
// 2002); over a child it stays hovered and polls every 300 ms until the pointer
// is outside, then paints as normal and stops polling.
TEST_F(HotPanelTest, HoverPollsWhileOverAChild) {
  MoveTo(Screen(panelWindow, 280, 140));
  EXPECT_TRUE(panel->Hovered());
  EXPECT_TRUE(Shown(2002));
  EXPECT_EQ(Pixel(0, 120), RGB(255, 0, 0)) << "the hover border";
  // The panel is 300 wide and 160 high, so column 299 and row 159 are its last; the border there
  // shows that the background fits the panel exactly.
  EXPECT_EQ(Pixel(299, 120), RGB(255, 0, 0));
  EXPECT_EQ(Pixel(150, 0), RGB(255, 0, 0));
  EXPECT_EQ(Pixel(150, 159), RGB(255, 0, 0));
  EXPECT_NEAR(GetBValue(Pixel(150, 150)), 255, 12);
  // Over the background itself the leave message is enough, so no timer runs yet.
  EXPECT_FALSE(panel->Polling());

  HWND go = GetDlgItem(panelWindow, 3001);
  // The panel receives a leave message although the pointer is still within its rectangle, and
  // that starts the polling.
  MoveTo(Screen(go, 10, 8));
  EXPECT_TRUE(panel->Hovered());
  EXPECT_TRUE(panel->Polling());
  // One full interval with the pointer still inside: the tick changes nothing and the timer goes
  // on.
  m_clock->Advance(ob_ctl::kHoverPollMs);
  Pump();
  EXPECT_TRUE(panel->Hovered());
  EXPECT_TRUE(panel->Polling());

  // The pointer goes from the child straight to the host, so the panel hears nothing of it and
  // stays hovered until the next tick.
  MoveTo(Screen(m_host, 450, 350));
  // 299 ms after the last tick nothing may happen yet; the one millisecond that follows completes
  // the 300.
  m_clock->Advance(ob_ctl::kHoverPollMs - 1);
  Pump();
  EXPECT_TRUE(panel->Hovered()) << "polled before its time";
  m_clock->Advance(1);
  Pump();
  EXPECT_FALSE(panel->Hovered());
  EXPECT_FALSE(panel->Polling());
  EXPECT_TRUE(Shown(2001));
  EXPECT_EQ(Pixel(150, 100), RGB(255, 255, 255));
}

// Each static background cuts a bitmap for a brush; the bitmap is freed once
// the brush is made, and the previous brush goes with the next one.
TEST_F(HotPanelTest, StaticBackgroundsLeaveNoBitmaps) {
  // Hovering gives the panel a patterned background. With the plain one it would return its own
  // brush and no bitmap would be cut.
  MoveTo(Screen(panelWindow, 280, 140));
  ASSERT_TRUE(panel->Hovered());
  HWND label = GetDlgItem(panelWindow, 3004);
  HDC dc = GetDC(label);
  // Made only for its handle value, which marks where the search for leftover objects begins. The
  // search relies on later handles being larger, in steps of 4.
  HGDIOBJ mark = CreateSolidBrush(0);
  DeleteObject(mark);
  HGDIOBJ previous = nullptr;
  for (int i = 0; i < 20; ++i) {
    auto brush = reinterpret_cast<HGDIOBJ>(
        SendMessageW(panelWindow, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label)));
    ASSERT_EQ(GetObjectType(brush), OBJ_BRUSH);
    if (previous) {
      // A type of 0 means the handle no longer names an object, so the brush of the previous round
      // has been freed.
      EXPECT_EQ(GetObjectType(previous), 0u);
    }
    previous = brush;
  }
  ReleaseDC(label, dc);
  int liveBitmaps = 0;
  // Covers the handles between the mark and the last brush. A bitmap kept in every round would
  // show up here about 20 times.
  for (auto h = reinterpret_cast<std::uintptr_t>(mark); h < reinterpret_cast<std::uintptr_t>(previous); h += 4)
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(h)) == OBJ_BITMAP) {
      // Not the 1 x 1 bitmap every memory context is born with (the layer keeps those).
      BITMAP b{};
      GetObjectW(reinterpret_cast<HGDIOBJ>(h), sizeof b, &b);
      if (b.bmWidth > 1 || b.bmHeight > 1) ++liveBitmaps;
    }
  EXPECT_EQ(liveBitmaps, 0);
}

}  // namespace

namespace {

// The item's layout shares the host's private copy of the layout text: the
// host goes on reading it after the item is gone, and the item's copy outlives
// the host's layout.
TEST_F(HotPanelTest, LayoutTextLivesWhileEitherHoldsIt) {
  ASSERT_TRUE(m_layout.HoldsTempFile());
  // Kept apart, because the file is still looked for after the layout that knows its path has been
  // replaced.
  const std::wstring path = m_layout.FilePath();
  m_control.reset();
  // The first panel is gone, yet the host can still read its layout, so the panel's end did not
  // remove the shared text.
  EXPECT_EQ(m_layout.GetClass(1001), L"hotpanelitem");

  // A new placeholder with the same id, so that a second panel is made from the same layout entry.
  HWND again = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 20, 30, 300, 160, m_host,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(1001)), nullptr, nullptr);
  ob_ctl::ISkinControl* out = nullptr;
  ASSERT_TRUE(ob_ctl::CreateIniControl(m_layout, again, out));
  m_control.reset(out);
  m_layout = ob_ctl::CIniLayout();  // the host lets its layout go
  EXPECT_EQ(std::filesystem::exists(std::filesystem::path(ToUtf8(path))), true) << "the panel still holds the text";
  m_control.reset();
  // The panel held the last share, so the file goes with it.
  EXPECT_EQ(std::filesystem::exists(std::filesystem::path(ToUtf8(path))), false);
}

}  // namespace
