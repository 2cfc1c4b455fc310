// The client's windows as a person meets them, on the GUI bench's X server with
// a tray manager played by the test: the icon docks and the servers page comes
// up (in Russian); closing hides the window to the tray and a double click on
// the icon brings it back; a tray manager that restarts gets the icon again; a
// second start with "-q" ends the first, which exits 0.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/ui/testing/bench.h"
#include "programs/client/testing/test-tray.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CXClient;

constexpr char kTitleRu[] = "Клиент аутентификации Kelvo";
// The tray menu's "Open" by its command id (app::kCommandOpen).
constexpr char kOpenItem[] = "5001";

bool Viewable(CXClient& x, xcb_window_t w) {
  auto* r = xcb_get_window_attributes_reply(x.Conn(), xcb_get_window_attributes(x.Conn(), w), nullptr);
  const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  free(r);
  return viewable;
}

// Waits, within a bound, until the window's map state is what is wanted.
bool WaitViewable(CXClient& x, xcb_window_t w, bool wanted) {
  for (int i = 0; i < 2000; ++i) {
    if (Viewable(x, w) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// What a window manager sends when the user closes a window.
void AskToClose(CXClient& x, xcb_window_t w) {
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = w;
  m.type = x.Atom("WM_PROTOCOLS");
  m.data.data32[0] = x.Atom("WM_DELETE_WINDOW");
  m.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x.Conn(), 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  x.Sync();
}

TEST(ClientWindows, DocksShowsTheServersHidesToTheTrayComesBackAndQuits) {
  CBench bench({.goldens = CLIENT_GOLDENS, .shots = CLIENT_SHOTS});
  ASSERT_TRUE(bench.Error().empty()) << bench.Error();
  CXClient trayConnection;
  client_test::CTestTray tray(trayConnection);
  tray.Start();

  auto program = bench.Start(CLIENT_PROGRAM, {});
  const xcb_window_t icon = tray.Dock();
  ASSERT_NE(icon, 0u) << program->Output();
  const xcb_window_t top = bench.WaitForWindow(kTitleRu);
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(top, "servers-empty-ru.png"));
  EXPECT_TRUE(bench.WindowMatches(tray.Window(), "tray-disconnected.png"));

  // Closing hides the window; the icon stays.
  AskToClose(bench.X(), top);
  EXPECT_TRUE(WaitViewable(bench.X(), top, false));
  EXPECT_TRUE(program->Running());
  // A double click on the icon (the window the client docked) brings it back.
  // (10 pixels into it: the menu below opens where the pointer is.)
  const auto at = bench.Geometry(icon);
  ASSERT_GT(at.width, 10);
  ASSERT_GT(at.height, 10);
  bench.Click(icon, 10, 10);
  bench.Click(icon, 10, 10);
  EXPECT_TRUE(WaitViewable(bench.X(), top, true)) << program->Output();

  // Closed again, the icon's menu brings it back: its item "Open", found by
  // its command id in the menu that opens where the pointer is.
  AskToClose(bench.X(), top);
  ASSERT_TRUE(WaitViewable(bench.X(), top, false));
  bench.Click(icon, 10, 10, 3);
  EXPECT_TRUE(bench.ScreenMatches("tray-menu-ru.png", {}, std::chrono::seconds(5)));
  const xcb_window_t menu = bench.WaitForPopup();
  ASSERT_NE(menu, 0u);
  const auto open = bench.Item(menu, kOpenItem);
  ASSERT_TRUE(open.has_value()) << program->Output();
  EXPECT_EQ(open->text, "&Открыть");
  EXPECT_TRUE(open->enabled);
  EXPECT_TRUE(bench.ClickItem(menu, kOpenItem));
  EXPECT_TRUE(WaitViewable(bench.X(), top, true)) << program->Output();

  // A tray manager that restarts gets the icon docked again.
  tray.Stop();
  tray.Start();
  EXPECT_NE(tray.Dock(), 0u) << program->Output();

  auto second = bench.Start(CLIENT_PROGRAM, {"-q"});
  EXPECT_EQ(second->Wait(), 0) << second->Output();
  EXPECT_EQ(program->Wait(), 0) << program->Output();
}

// "-?" shows the option table in a box captioned "Help" with OK alone, and
// nothing on standard output; OK ends the run with 0.
TEST(ClientWindows, TheHelpOptionShowsTheHelpBox) {
  CBench bench({.goldens = CLIENT_GOLDENS, .shots = CLIENT_SHOTS});
  ASSERT_TRUE(bench.Error().empty()) << bench.Error();
  auto program = bench.Start(CLIENT_PROGRAM, {"-?"});
  const xcb_window_t box = bench.WaitForWindow("Help");
  ASSERT_NE(box, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(box, "help-box.png"));
  EXPECT_TRUE(program->Running());
  for (int i = 0; i < 2000 && !bench.X().HasFocus(box); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(bench.X().HasFocus(box));
  ASSERT_TRUE(bench.Keys({"Return"}));
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_EQ(program->Output().find("show help"), std::string::npos) << program->Output();
}

}  // namespace
