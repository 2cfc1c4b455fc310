// The console's navigation panel on its product description: commands reach
// the parent as "leave, then show", ids 173 and 175 select their items by name
// (inside their groups), the default item comes back on WM_USER+2, and the
// panel matches its reviewed golden.
#include "panels/panel-frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

namespace ob_panels {
namespace {

// Global because a window procedure is a plain function without access to the fixture. The order
// of the entries matters: the tests check that leaving is asked before showing.
std::vector<std::pair<UINT, WPARAM>> g_sent;
// What the host answers to the leave message; anything but 0 refuses the change of page.
LRESULT g_leaveAnswer = 0;

LRESULT CALLBACK HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kMsgLeavePage || m == kMsgShowPage) {
    g_sent.emplace_back(m, wp);
    return m == kMsgLeavePage ? g_leaveAnswer : 0;
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

class PanelFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host covers x 20 to 223 and y 20 to 450, so this point keeps the pointer off the panel
    // and no item starts out hovered.
    platform::ui::InjectMouseMove(POINT{1000, 740});
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HostProc;
    // The class stays registered after the first test. Later registrations just fail, and the
    // windows are made from the class already there.
    wc.lpszClassName = L"PanelFrameTestHost";
    ::RegisterClassExW(&wc);
    m_host = ::CreateWindowExW(0, L"PanelFrameTestHost", L"host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 20, 20, 203,
                               430, nullptr, nullptr, nullptr, nullptr);
    m_frame.SetDescriptionFile(L"NavigationPanel.xml");
    ASSERT_NE(m_frame.Create(m_host, RECT{0, 0, 203, 430}, nullptr,
                             WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
              nullptr);
    ASSERT_TRUE(m_frame.LoadPanel(m_frame.GetDescriptionFile(), m_frame.GetDescriptionFile()));
    platform::ui::testing::Pump();
    // Cleared only after the pump, so that messages caused by creating and loading the panel do
    // not count in a test.
    g_sent.clear();
    g_leaveAnswer = 0;
  }
  // Destroying the host takes the child panel window with it, while the m_frame object still
  // exists to receive its last messages.
  void TearDown() override { ::DestroyWindow(m_host); }

  using Sent = std::vector<std::pair<UINT, WPARAM>>;
  CPanelFrameWnd m_frame;
  HWND m_host = nullptr;
};

TEST_F(PanelFrameTest, CommandsByIdSelectTheirItemsAndReachTheHost) {
  m_frame.FocusItemByCommand(173);
  EXPECT_EQ(m_frame.CurrentItem(), L"s01_link2");
  EXPECT_EQ(m_frame.CurrentGroup(), L"s01") << "found inside its group";
  EXPECT_EQ(g_sent, (Sent{{kMsgLeavePage, 0}, {kMsgShowPage, 173}}));
  EXPECT_EQ(::GetFocus(), m_frame.m_hWnd);
  g_sent.clear();
  // The name already equals the current one, so SelectPage skips the command but still sets the
  // tracker's focus.
  m_frame.FocusItemByCommand(173);
  EXPECT_EQ(g_sent, Sent{}) << "the current item again sends nothing";
  EXPECT_EQ(m_frame.CurrentGroup(), L"s01");

  m_frame.FocusItemByCommand(175);
  EXPECT_EQ(m_frame.CurrentItem(), L"s03_headerlink1");
  EXPECT_EQ(m_frame.CurrentGroup(), L"s03");
  EXPECT_EQ(g_sent, (Sent{{kMsgLeavePage, 0}, {kMsgShowPage, 175}}));

  g_sent.clear();
  // This id has no item of its own, so it goes straight to the host and the current item is reset
  // afterwards.
  m_frame.FocusItemByCommand(200);
  EXPECT_EQ(g_sent, (Sent{{kMsgLeavePage, 0}, {kMsgShowPage, 200}}));
  EXPECT_EQ(m_frame.CurrentItem(), L"") << "no current item after a command without an item";
  EXPECT_EQ(m_frame.LastCommand(), 200);

  // The current page refuses to go: no show, the id is still remembered.
  g_sent.clear();
  // From here the host refuses to leave, so the show message must not follow.
  g_leaveAnswer = 1;
  m_frame.FocusItemByCommand(331);
  EXPECT_EQ(g_sent, (Sent{{kMsgLeavePage, 0}}));
  EXPECT_EQ(m_frame.LastCommand(), 331);
  g_leaveAnswer = 0;

  // A command text that is no number sends nothing.
  g_sent.clear();
  // Both texts convert to 0. They also replace the 331 remembered above, which is why the last
  // command is 0 at the end.
  m_frame.OnItemActivated(nullptr, L"0");
  m_frame.OnItemActivated(nullptr, L"");
  EXPECT_EQ(g_sent, Sent{});
  EXPECT_EQ(m_frame.LastCommand(), 0);
}

TEST_F(PanelFrameTest, DefaultItemComesBackAndClicksActivate) {
  ::SendMessageW(m_frame.m_hWnd, kMsgShowPage, 0, 0);
  EXPECT_EQ(g_sent, Sent{}) << "no default item";
  // The item's name and its command are the same number here, so the checks below look for 1271
  // both as text and as the id sent.
  m_frame.SetDefaultItem(L"1271");
  ::SendMessageW(m_frame.m_hWnd, kMsgShowPage, 0, 0);
  EXPECT_EQ(m_frame.CurrentItem(), L"1271");
  EXPECT_EQ(g_sent, (Sent{{kMsgLeavePage, 0}, {kMsgShowPage, 1271}}));
  g_sent.clear();
  ::SendMessageW(m_frame.m_hWnd, kMsgShowPage, 0, 0);
  EXPECT_EQ(g_sent, Sent{}) << "the default item is already current";

  // A click on a link activates its page.
  CSkinPanelItem* users = nullptr;
  m_frame.Panel().FindItemByName(L"171", nullptr, &users);
  ASSERT_NE(users, nullptr);
  const RECT r = users->GetRect();
  // Ten pixels in from the left edge and halfway down the link. The window messages take this
  // point in client coordinates, while the injected move needs it on the screen.
  POINT p{r.left + 10, (r.top + r.bottom) / 2};
  POINT screen = p;
  ::ClientToScreen(m_frame.m_hWnd, &screen);
  // Each pointer move the layer queued is taken before the next message is
  // sent: one taken later would put the pointer back over the link.
  platform::ui::InjectMouseMove(screen);
  platform::ui::testing::Pump();
  ::SendMessageW(m_frame.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
  ::SendMessageW(m_frame.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
  ::SendMessageW(m_frame.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  EXPECT_EQ(m_frame.CurrentItem(), L"171");
  EXPECT_EQ(m_frame.CurrentGroup(), L"s02");
  EXPECT_EQ(g_sent, (Sent{{kMsgLeavePage, 0}, {kMsgShowPage, 171}}));
  // The pointer leaves the link before the picture is taken. The move to (150, 425), near the
  // bottom of the 430-pixel panel, lets the panel drop the hover look, which would otherwise show
  // in the golden image.
  platform::ui::InjectMouseMove(POINT{1000, 740});
  platform::ui::testing::Pump();
  ::SendMessageW(m_frame.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(150, 425));
  platform::ui::testing::Pump();
  ::RedrawWindow(m_host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_host, "navigation-panel.png"));
}

TEST_F(PanelFrameTest, FocusFromElsewhereLandsOnTheFirstOrAfterShiftTabTheLast) {
  // This window is never shown; only its handle matters. A handle other than null tells the panel
  // that the focus comes from another window, so it picks an item anew.
  HWND other = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ::SendMessageW(m_frame.m_hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(other), 0);
  ASSERT_NE(m_frame.Tracker().GetFocusItem(), nullptr);
  // The name is copied because the second focus message moves the tracker to another item.
  const std::wstring first = m_frame.Tracker().GetFocusItem()->name;
  m_frame.SetBackward(true);
  ::SendMessageW(m_frame.m_hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(other), 0);
  ASSERT_NE(m_frame.Tracker().GetFocusItem(), nullptr);
  EXPECT_EQ(m_frame.Tracker().GetFocusItem()->name, L"172") << "the last link";
  EXPECT_NE(first, L"172");
  ::DestroyWindow(other);
}

}  // namespace
}  // namespace ob_panels
