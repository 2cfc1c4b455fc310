// The console on the workstation's road ("-i 1": the authentication client's
// session is open, so no login is asked) on the GUI bench against the daemon
// stand-in: "reconnect" on the configuration page opens the session again with
// no dialog of its own, so the frame itself must live while the new
// connection's first read is held: it paints a hover, opens another page,
// moves and grows, and a close ends the program with 1 within the bound, the
// read still held. The stand-in's ordered log is compared with a table.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "console-bench.h"
#include "console-pages/page-calls.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CImage;
using rarod::CallId;
using rarod_standin::Call;

template <typename Condition>
bool Within(std::chrono::milliseconds bound, Condition condition) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Differ(const CImage& a, const CImage& b) {
  return a.width != b.width || a.height != b.height || a.pixels != b.pixels;
}

TEST(InstanceConsole, WhileAReconnectionsReadIsHeldTheFramePaintsOpensAPageMovesAndCloses) {
  CBench bench({.goldens = ADMIN_GOLDENS, .shots = ADMIN_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& world = rarod_standin::CWorld::Get({.prefix = "held-instance", .instances = {"1"}});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  rarod_standin::CSettingsModel settings;
  settings.Install(world.Model());
  world.SetInstance("1", {});
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
  rarod_standin::CScenario scenario(world.Model());
  scenario.Nth<CallId::GetCurrentPrincipal>(2).Hold("held");

  ::unsetenv("KELVO_UI_LANG");  // the run's own language: Russian
  auto program = bench.Start(KELVOADMIN, {"-i", "1"});
  const xcb_window_t frame = bench.WaitForWindow(admin_test::kFrameTitleRu);
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, "172"));  // the configuration page
  std::optional<platform::ui::testing::SControl> reconnect;
  EXPECT_TRUE(Within(std::chrono::seconds(20), [&] {
    reconnect = bench.Item(frame, "01authserver_reconnect_cmd");
    return reconnect && reconnect->visible && world.Model().LoggedCallCount() >= 6;
  })) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, "01authserver_reconnect_cmd"));
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();

  // A hover over a navigation item is painted while the read is out.
  const CImage still = bench.Window(frame);
  const auto place = bench.Geometry(frame);
  const auto hovered = bench.Item(frame, "331");  // the reports' item
  ASSERT_TRUE(hovered.has_value());
  bench.Move(place.x + hovered->rect.x + hovered->rect.width / 3, place.y + hovered->rect.y + hovered->rect.height / 2);
  EXPECT_TRUE(Within(std::chrono::seconds(2), [&] { return Differ(bench.Window(frame), still); }))
      << "the hover was not painted";
  // Another page (the general one) is opened and drawn: its title shows.
  EXPECT_TRUE(bench.ClickItem(frame, "1271"));
  EXPECT_TRUE(Within(std::chrono::seconds(5), [&] {
    for (const auto& c : bench.Controls(frame))
      if (c.id == 1006 && c.visible && c.text == "Общие сведения") return true;
    return false;
  })) << "the general page was not shown";
  // The frame moves and grows.
  const std::uint32_t values[] = {static_cast<std::uint32_t>(place.x - 30), static_cast<std::uint32_t>(place.y - 20),
                                  static_cast<std::uint32_t>(place.width + 24),
                                  static_cast<std::uint32_t>(place.height + 16)};
  xcb_configure_window(bench.X().Conn(), frame,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  xcb_flush(bench.X().Conn());
  EXPECT_TRUE(Within(std::chrono::seconds(2), [&] {
    const auto moved = bench.Geometry(frame);
    return moved.x == place.x - 30 && moved.width == place.width + 24 && bench.Window(frame).width == moved.width;
  })) << "the frame did not move and grow";

  // Closed with the read still held: the program ends within the bound with 1.
  EXPECT_TRUE(bench.ClickControl(frame, 1006));
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  const auto closing = std::chrono::steady_clock::now();
  const int status =
      program->Wait(std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs) + std::chrono::seconds(5));
  const auto took = std::chrono::steady_clock::now() - closing;
  scenario.Release("held");
  EXPECT_EQ(status, 1) << program->Output();
  EXPECT_LT(took, std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs) + std::chrono::seconds(5));
  if (status != 1) program->Wait();

  // The start's (the session's two reads, the banner's mode, the title's
  // pair), the page's (its mode and pair), then the reconnection's: the
  // title's pair (the frame is the window it names) and the held principal.
  const std::uint64_t c = world.Model().Openings().size();
  beside.Expect({Call<CallId::GetCurrentPrincipal>(c - 1), Call<CallId::GetProxyDomainName>(c - 1),
                 Call<CallId::GetKelvoMode>(c - 1), Call<CallId::GetReservationIPs>(c - 1),
                 Call<CallId::GetNetworkingMode>(c - 1), Call<CallId::GetReservationIPs>(c - 1),
                 Call<CallId::GetReservationIPs>(c), Call<CallId::GetCurrentPrincipal>(c)});
}

}  // namespace
