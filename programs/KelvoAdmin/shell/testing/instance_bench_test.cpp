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

#include "console-bench.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;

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
  EXPECT_TRUE(admin_test::Within(std::chrono::seconds(20), [&] { return world.Model().LoggedCallCount() >= 6; }))
      << program->Output();
  EXPECT_TRUE(admin_test::WaitForItem(bench, frame, "01authserver_reconnect_cmd").has_value());
  EXPECT_TRUE(bench.ClickItem(frame, "01authserver_reconnect_cmd"));
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();

  // The frame lives while the read is out: a hover, another page, a move and
  // a resize, and a close that ends the program with 1 within the bound.
  admin_test::ExpectTheConsoleLivesWhileHeld(bench, frame, *program, scenario);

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
