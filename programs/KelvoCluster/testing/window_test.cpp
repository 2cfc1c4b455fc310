// The reservation wizard as a program under the GUI bench's X server, reaching
// the daemon stand-in through instance "1": the page as the server's options
// fill it, an edited number saved with the keyboard, and the options written.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

// The page's interval between checks.
constexpr int kIdInterval = 1056;

using platform::ui::testing::CBench;
using platform::ui::testing::CBenchOptions;
using rarod::CallId;

// The wizard's bench and the daemon's world: the administrator logged in,
// automatic failover on with a check every 900 seconds.
struct SClusterBench {
  CBench bench{CBenchOptions{.goldens = CLUSTER_GOLDENS, .shots = CLUSTER_SHOTS}};
  rarod_standin::CWorld& world = rarod_standin::CWorld::Get({.prefix = "cluster-x11", .instances = {"", "1"}});
  rarod_standin::CSettingsModel settings;

  SClusterBench() {
    world.Reset();
    settings.Install(world.Model());
    settings.AddPrincipal({L"Администратор", L"admin@R", L"", 0x1, 0, 0});
    settings.SetCurrentPrincipal(L"admin@R");
    settings.SetOption(L"EnableAutoFailover", L"1");
    settings.SetOption(L"FmPollingInterval", L"900");
  }
};

TEST(ClusterWindow, ThePageShowsTheOptionsAndSaves) {
  SClusterBench on;
  auto& [bench, world, settings] = on;
  ASSERT_EQ(bench.Error(), "");

  auto program = bench.Start(KELVO_CLUSTER, {"-i", "1"});
  const xcb_window_t top = bench.WaitForWindow("Мастер настройки горячего резервирования");
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(top, "cluster-page.png"));
  {
    auto second = bench.Start(KELVO_CLUSTER, {"-i", "1"});
    EXPECT_EQ(second->Wait(std::chrono::seconds(5)), 255) << second->Output();
  }

  // A click into the interval, its number replaced by one out of range: Return
  // presses the default button ("Сохранить") and the wizard's message dialog
  // refuses it; its OK gives the field back selected, and a good number saves.
  EXPECT_TRUE(bench.ClickControl(top, kIdInterval));
  EXPECT_TRUE(bench.Keys({"End"}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bench.Keys({"BackSpace"}));
  EXPECT_TRUE(bench.Type("5"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.ScreenMatches("cluster-refused.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.Type("600"));
  EXPECT_TRUE(bench.WindowMatches(top, "cluster-page-edited.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  for (const auto& o : settings.State().options) {
    if (o.name == L"FmPollingInterval") { EXPECT_EQ(o.value, L"600"); }
    if (o.name == L"FmForceSwitchRoles") { EXPECT_EQ(o.value, L"0"); }
  }
  const auto calls = settings.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), CallId::SetOptions), 1);
}

// Finish while the daemon holds the write: the wizard keeps painting its page,
// its cancel question comes up, and Yes ends the program within the worker's
// bound with the call still held.
TEST(ClusterWindow, AHeldWriteLeavesTheWizardPaintingAndCancellable) {
  SClusterBench on;
  auto& [bench, world, settings] = on;
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CScenario scenario(world.Model());
  scenario.ChangeStep(static_cast<std::int32_t>(CallId::SetOptions), 1, [](rarod_standin::CStep& step) { step.hold = "held"; });

  const std::string title = "Мастер настройки горячего резервирования";
  auto program = bench.Start(KELVO_CLUSTER, {"-i", "1"});
  const xcb_window_t top = bench.WaitForWindow(title);
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(top, "cluster-page.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(scenario.WaitHeld("held"));
  // A typed digit shows in the field: the window thread reads input and paints.
  EXPECT_TRUE(bench.ClickControl(top, kIdInterval));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Type("7"));
  std::string typed;
  for (int i = 0; i < 100 && typed != "9007"; ++i) {
    typed = bench.ControlText(top, 1056);
    if (typed != "9007") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(typed, "9007");
  const auto known = bench.Windows(title);
  EXPECT_TRUE(bench.Keys({"Escape"}));
  EXPECT_NE(bench.WaitForNewWindow(title, known, std::chrono::seconds(10)), 0u) << "no cancel question";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_EQ(program->Wait(std::chrono::seconds(15)), 0) << program->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  scenario.Release("held");
}

}  // namespace
