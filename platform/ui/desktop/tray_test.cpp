// Notification icons under Xvfb with a tray manager played by the test: no
// manager, no icon; the icon docked (XEmbed) with its tip and drawn (scaled, its
// transparency over the icon window's background); a click on it reaching
// the program's window; a balloon as tray messages; the icons docked again when
// the manager restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/desktop/shellapi.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/tray-manager.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"

using platform::ui::testing::CTestTray;
using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;
using platform::ui::testing::PumpUntil;

namespace {

constexpr UINT kCallback = WM_APP + 7;
std::vector<std::pair<WPARAM, LPARAM>> g_calls;

LRESULT CALLBACK Owner(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kCallback) g_calls.emplace_back(w, l);
  return DefWindowProcW(h, m, w, l);
}

// The icon windows' background colour, under an icon's transparent parts.
constexpr uint32_t kBackground = 0xD4D0C8u;

// A 4x4 icon of four 2x2 quadrants (0xAARRGGBB, straight alpha) made through
// the colour and mask bitmaps; without alpha bytes the mask says which pixels
// are transparent.
HICON QuadrantIcon(const uint32_t (&quadrants)[4], const bool (&clear)[4]) {
  uint32_t color[16], mask[16];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const int q = (y / 2) * 2 + x / 2;
      color[y * 4 + x] = quadrants[q];
      mask[y * 4 + x] = clear[q] ? 0xFFFFFFu : 0;
    }
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = CreateBitmap(4, 4, 1, 32, color);
  info.hbmMask = CreateBitmap(4, 4, 1, 32, mask);
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return icon;
}

// A pixel over the background: each channel c * a + background * (1 - a).
uint32_t Over(uint32_t argb) {
  const double a = (argb >> 24) / 255.0;
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const double c = ((argb >> shift) & 0xFF) * a + ((kBackground >> shift) & 0xFF) * (1 - a);
    out |= static_cast<uint32_t>(std::lround(c)) << shift;
  }
  return out;
}

// Whether a 22x22 image shows the four quadrants' colours (within rounding),
// looked at away from the seams where scaling may mix them.
bool ShowsQuadrants(const std::vector<uint32_t>& image, const uint32_t (&expected)[4]) {
  if (image.size() != 22u * 22u) return false;
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 22; ++x) {
      if (std::abs(2 * x - 21) < 5 || std::abs(2 * y - 21) < 5) continue;
      const uint32_t want = expected[(y / 11) * 2 + x / 11], got = image[static_cast<std::size_t>(y) * 22 + x];
      for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((want >> shift) & 0xFF) - static_cast<int>((got >> shift) & 0xFF)) > 2)
          return false;
    }
  return true;
}

// The test's tray manager (a wide tray window).
constexpr std::uint16_t kTrayWidth = 200;

class TrayX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    std::string error;
    ASSERT_TRUE(m_xvfb.Start(&error)) << error;
    ASSERT_TRUE(platform::ui::HasDisplay());
    m_x = std::make_unique<CXClient>();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Owner;
    wc.lpszClassName = L"TrayTestOwner";
    RegisterClassExW(&wc);
    m_owner = CreateWindowExW(0, L"TrayTestOwner", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                              nullptr, nullptr);
    m_nid = NOTIFYICONDATAW{};
    m_nid.cbSize = sizeof m_nid;
    m_nid.hWnd = m_owner;
    m_nid.uID = 5;
    m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_nid.uCallbackMessage = kCallback;
    m_nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    std::wcscpy(m_nid.szTip, L"Kelvo agent \u2014 \u0430\u0433\u0435\u043D\u0442");
  }
  void TearDown() override {
    if (IsWindow(m_owner)) DestroyWindow(m_owner);
  }

  std::string Name(xcb_window_t win) {
    auto* r = xcb_get_property_reply(
        m_x->Conn(),
        xcb_get_property(m_x->Conn(), 0, win, m_x->Atom("_NET_WM_NAME"), m_x->Atom("UTF8_STRING"), 0, 256), nullptr);
    std::string name(static_cast<const char*>(xcb_get_property_value(r)),
                     static_cast<std::size_t>(xcb_get_property_value_length(r)));
    free(r);
    return name;
  }
  bool HasXembedInfo(xcb_window_t win) {
    const xcb_atom_t info = m_x->Atom("_XEMBED_INFO");
    auto* r = xcb_get_property_reply(m_x->Conn(), xcb_get_property(m_x->Conn(), 0, win, info, info, 0, 2), nullptr);
    const bool has = r && xcb_get_property_value_length(r) == 8 &&
                     static_cast<const uint32_t*>(xcb_get_property_value(r))[1] == 1;  // mapped
    free(r);
    return has;
  }

  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_x;
  HWND m_owner = nullptr;
  NOTIFYICONDATAW m_nid{};
};

TEST_F(TrayX11, IconDocksTakesClicksShowsBalloonsAndComesBackAfterRestart) {
  const uint32_t first[4] = {0xFFFF0000u, 0x0000FF00u, 0x800000FFu, 0xFFFFFFFFu};
  const bool noMask[4] = {};
  HICON given = QuadrantIcon(first, noMask);
  ASSERT_NE(given, nullptr);
  m_nid.hIcon = given;

  // No tray manager yet: as Windows with no taskbar.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &m_nid));

  CTestTray tray(*m_x, kTrayWidth);
  tray.Start();
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &m_nid));
  DestroyIcon(given);  // the tray keeps its own copy
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &m_nid));  // the same icon twice
  xcb_client_message_event_t dock{};
  ASSERT_TRUE(tray.Opcode(0, &dock)) << "no dock request";
  const xcb_window_t icon = dock.data.data32[2];
  EXPECT_TRUE(HasXembedInfo(icon));
  EXPECT_EQ(Name(icon), "Kelvo agent \xE2\x80\x94 \xD0\xB0\xD0\xB3\xD0\xB5\xD0\xBD\xD1\x82");
  tray.Embed(icon);

  // Once embedded, the icon is drawn: scaled from 4x4 to the window's 22x22,
  // its alpha over the background.
  const uint32_t firstShown[4] = {0xFF0000u, kBackground, Over(0x800000FFu), 0xFFFFFFu};
  EXPECT_TRUE(PumpUntil([&] { return ShowsQuadrants(m_x->Image(icon, 22, 22), firstShown); }))
      << "the icon's pixels are not in the tray";
  // A new icon redraws: no alpha bytes, its mask clearing the upper half.
  const uint32_t second[4] = {0x00FF0000u, 0x00FF0000u, 0x0000FF00u, 0x00000080u};
  const bool upperClear[4] = {true, true, false, false};
  NOTIFYICONDATAW change = m_nid;
  change.uFlags = NIF_ICON;
  change.hIcon = QuadrantIcon(second, upperClear);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &change));
  DestroyIcon(change.hIcon);
  const uint32_t secondShown[4] = {kBackground, kBackground, 0x00FF00u, 0x000080u};
  EXPECT_TRUE(PumpUntil([&] { return ShowsQuadrants(m_x->Image(icon, 22, 22), secondShown); }))
      << "the new icon was not drawn";

  // A left click: button down and up, with the icon's id, in the old form.
  g_calls.clear();
  m_x->Click(10 + 11, 10 + 11);
  ASSERT_TRUE(PumpUntil([] { return g_calls.size() >= 2; }));
  EXPECT_EQ(g_calls[0], std::make_pair(WPARAM{5}, LPARAM{WM_LBUTTONDOWN}));
  EXPECT_EQ(g_calls[1], std::make_pair(WPARAM{5}, LPARAM{WM_LBUTTONUP}));

  // Version 4: the message and id in lParam, a context menu after the right button.
  m_nid.uVersion = NOTIFYICON_VERSION_4;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &m_nid));
  g_calls.clear();
  m_x->Click(10 + 11, 10 + 11, 3);
  ASSERT_TRUE(PumpUntil([] { return g_calls.size() >= 3; }));
  EXPECT_EQ(g_calls[0].second, MAKELPARAM(WM_RBUTTONDOWN, 5));
  EXPECT_EQ(g_calls[1].second, MAKELPARAM(WM_RBUTTONUP, 5));
  EXPECT_EQ(g_calls[2].second, MAKELPARAM(WM_CONTEXTMENU, 5));
  EXPECT_EQ(g_calls[2].first, MAKEWPARAM(21, 21));  // where, on the screen

  // Two left clicks in a row: the second press is a double click, as the
  // shell tells one (down, up, double click, up).
  g_calls.clear();
  m_x->Click(10 + 11, 10 + 11);
  m_x->Click(10 + 11, 10 + 11);
  ASSERT_TRUE(PumpUntil([] { return g_calls.size() >= 6; }));
  const std::vector<LPARAM> twice = {MAKELPARAM(WM_LBUTTONDOWN, 5), MAKELPARAM(WM_LBUTTONUP, 5),
                                     MAKELPARAM(NIN_SELECT, 5),     MAKELPARAM(WM_LBUTTONDBLCLK, 5),
                                     MAKELPARAM(WM_LBUTTONUP, 5),   MAKELPARAM(NIN_SELECT, 5)};
  for (std::size_t i = 0; i < twice.size(); ++i) EXPECT_EQ(g_calls[i].second, twice[i]) << "message " << i;

  // A balloon goes to the manager as a tray message; the window hears it showed.
  m_nid.uFlags = NIF_INFO;
  std::wcscpy(m_nid.szInfoTitle, L"Update");
  std::wcscpy(m_nid.szInfo, L"Policies were applied to 12 computers.");
  m_nid.uTimeout = 5000;
  g_calls.clear();
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &m_nid));
  xcb_client_message_event_t begin{};
  ASSERT_TRUE(tray.Opcode(1, &begin));
  EXPECT_EQ(begin.window, icon);
  EXPECT_EQ(begin.data.data32[2], 5000u);
  EXPECT_EQ(tray.BalloonText(begin.data.data32[3]), "Update\nPolicies were applied to 12 computers.");
  ASSERT_TRUE(PumpUntil([] { return !g_calls.empty(); }));
  EXPECT_EQ(g_calls[0].second, MAKELPARAM(NIN_BALLOONSHOW, 5));

  // The manager restarts: the icon asks the new one to dock it.
  tray.Stop();
  CTestTray again(*m_x, kTrayWidth);
  again.Start();
  xcb_client_message_event_t redock{};
  ASSERT_TRUE(again.Opcode(0, &redock)) << "the icon did not come back";
  EXPECT_EQ(redock.data.data32[2], icon);

  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &m_nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &m_nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &m_nid));
}

// A tray that sizes its icons by what they ask for (trayer, a GTK tray, reads
// the embedded window's size hints) docks the icon at its full size, its
// picture drawn there.
TEST_F(TrayX11, ATrayThatSizesIconsByTheirRequestGivesTheIconItsSize) {
  ASSERT_EQ(access("/usr/bin/trayer", X_OK), 0) << "trayer is not installed (scripts/install-deps.sh installs it)";
  const pid_t trayer = fork();
  ASSERT_GE(trayer, 0);
  if (trayer == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execl("/usr/bin/trayer", "trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
          "--SetDockType", "false", "--SetPartialStrut", "false", "--transparent", "false",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  auto owner = [&] {
    auto* r = xcb_get_selection_owner_reply(
        m_x->Conn(), xcb_get_selection_owner(m_x->Conn(), m_x->Atom("_NET_SYSTEM_TRAY_S0")), nullptr);
    const xcb_window_t w = r ? r->owner : static_cast<xcb_window_t>(XCB_NONE);
    free(r);
    return w;
  };
  ASSERT_TRUE(PumpUntil([&] { return owner() != XCB_NONE; })) << "trayer took no tray selection";
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &m_nid));
  // The icon window is the one under the tray with the XEmbed information.
  std::function<xcb_window_t(xcb_window_t)> find = [&](xcb_window_t under) -> xcb_window_t {
    auto* r = xcb_query_tree_reply(m_x->Conn(), xcb_query_tree(m_x->Conn(), under), nullptr);
    if (!r) return XCB_NONE;
    std::vector<xcb_window_t> children(xcb_query_tree_children(r),
                                       xcb_query_tree_children(r) + xcb_query_tree_children_length(r));
    free(r);
    for (xcb_window_t c : children) {
      if (HasXembedInfo(c) && Name(c).rfind("Kelvo agent", 0) == 0) return c;
      if (xcb_window_t found = find(c)) return found;
    }
    return XCB_NONE;
  };
  xcb_window_t icon = XCB_NONE;
  ASSERT_TRUE(PumpUntil([&] { return (icon = find(m_x->Root())) != XCB_NONE; })) << "the icon did not dock";
  auto MapState = [&](xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(m_x->Conn(), xcb_get_window_attributes(m_x->Conn(), w), nullptr);
    const int state = a ? a->map_state : -1;
    free(a);
    return state;
  };
  auto size = [&] {
    auto* g = xcb_get_geometry_reply(m_x->Conn(), xcb_get_geometry(m_x->Conn(), icon), nullptr);
    const std::pair<int, int> wh = g ? std::make_pair(int{g->width}, int{g->height}) : std::make_pair(0, 0);
    free(g);
    return wh;
  };
  EXPECT_TRUE(PumpUntil([&] {
    auto* a = xcb_get_window_attributes_reply(m_x->Conn(), xcb_get_window_attributes(m_x->Conn(), icon), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    // As wide as it asks; the tray may give it its own height.
    return viewable && size().first == 22 && size().second >= 22;
  }))
      << "docked at " << size().first << "x" << size().second << ", map state " << MapState(icon);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &m_nid));
  kill(trayer, SIGTERM);
  int status = 0;
  waitpid(trayer, &status, 0);
}

}  // namespace
