// The filter pane's buttons and a three-page wizard on the wizard base, in a
// window program of their own under the GUI bench, driven only by XTest, with
// the daemon stand-in beside: every step matches its reviewed golden, and the
// stand-in logs no call.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CBenchOptions;
using platform::ui::testing::CProgramUnderTest;

CBenchOptions Options() { return {.goldens = UI_TEST_DATA, .shots = UI_TEST_SHOTS}; }

using SPoint = platform::ui::testing::SPrintedPlace;
using platform::ui::testing::WaitForPlaces;

TEST(ControlsOnTheBench, FilterPaneButtons) {
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CStandinBeside beside(rarod_standin::CWorld::Get({.prefix = "controls-bench"}));
  auto program = bench.Start(CONTROLS_HOST, {"filter"});
  const xcb_window_t top = bench.WaitForWindow("Filter pane 0");
  ASSERT_NE(top, 0u) << program->Output();
  auto at = WaitForPlaces(*program, "face");
  ASSERT_EQ(at.size(), 5u) << program->Output();
  bench.Move(at["face"].x, at["face"].y);
  // At rest: the inactive and the active image, the caption buttons show nothing.
  EXPECT_TRUE(bench.WindowMatches(top, "x11-filter-rest.png"));
  // The active one under the mouse: the blue gradient; the inactive one: none.
  bench.Move(at["clearB"].x, at["clearB"].y);
  EXPECT_TRUE(bench.WindowMatches(top, "x11-filter-active-hover.png"));
  bench.Move(at["clearA"].x, at["clearA"].y);
  EXPECT_TRUE(bench.WindowMatches(top, "x11-filter-rest.png"));
  // Clicks: the clear button reaches the pane, the caption button does nothing.
  bench.Click(at["clearB"].x, at["clearB"].y);
  EXPECT_TRUE(bench.WaitForTitle(top, "Filter pane 1")) << bench.Title(top);
  bench.Click(at["captionA"].x, at["captionA"].y);
  EXPECT_TRUE(bench.WaitForTitle(top, "Filter pane 1 (1)")) << bench.Title(top);
  bench.Click(at["clearA"].x, at["clearA"].y);
  EXPECT_TRUE(bench.WaitForTitle(top, "Filter pane 2 (1)")) << bench.Title(top);
  // Locked: both drawn embossed.
  bench.Click(at["lock"].x, at["lock"].y);
  bench.Move(at["face"].x, at["face"].y);
  EXPECT_TRUE(bench.WindowMatches(top, "x11-filter-disabled.png"));
  EXPECT_EQ(program->Stop(), 128 + SIGTERM);
}

TEST(ControlsOnTheBench, ThreePageWizard) {
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CStandinBeside beside(rarod_standin::CWorld::Get({.prefix = "controls-bench"}));
  ::setenv("KELVO_UI_LANG", "en", 1);  // this road is walked in English
  auto program = bench.Start(CONTROLS_HOST, {"wizard"});
  const xcb_window_t sheet = bench.WaitForWindow("Rule wizard");
  ASSERT_NE(sheet, 0u) << program->Output();
  auto at = WaitForPlaces(*program, "cancel");
  ASSERT_EQ(at.size(), 3u) << program->Output();
  // The pointer at rest on the page's empty face, off every button.
  const auto place = bench.Geometry(sheet);
  const auto rest = [&] { bench.Move(place.x + 60, place.y + 190); };
  rest();
  EXPECT_TRUE(bench.WindowMatches(sheet, "x11-wizard-welcome.png"));

  // Next to the port page; "-1" is out of range, "abc" no number.
  bench.Click(at["next"].x, at["next"].y);
  rest();
  EXPECT_TRUE(bench.WindowMatches(sheet, "x11-wizard-port.png"));
  ASSERT_TRUE(bench.Type("-1"));
  bench.Click(at["next"].x, at["next"].y);
  xcb_window_t box = bench.WaitForWindow("Kelvo Console");
  ASSERT_NE(box, 0u);
  EXPECT_TRUE(bench.WindowMatches(box, "x11-wizard-range-error.png"));
  ASSERT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(bench.WaitForTitle(box, "")) << "the box did not go";
  // The field's text is selected and focused: typing replaces it.
  ASSERT_TRUE(bench.Type("abc"));
  bench.Click(at["next"].x, at["next"].y);
  box = bench.WaitForWindow("Kelvo Console");
  ASSERT_NE(box, 0u);
  EXPECT_TRUE(bench.WindowMatches(box, "x11-wizard-number-error.png"));
  ASSERT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(bench.WaitForTitle(box, "")) << "the box did not go";
  ASSERT_TRUE(bench.Type("8080"));
  ASSERT_TRUE(bench.Keys({"Tab"}));
  ASSERT_TRUE(bench.Type("web"));
  bench.Click(at["next"].x, at["next"].y);
  rest();
  EXPECT_TRUE(bench.WindowMatches(sheet, "x11-wizard-summary.png"));

  // Back shows the port page as it was left.
  bench.Click(at["back"].x, at["back"].y);
  rest();
  EXPECT_TRUE(bench.WindowMatches(sheet, "x11-wizard-port-filled.png"));

  // Cancel asks; No keeps the wizard, Yes ends it with 0.
  bench.Click(at["cancel"].x, at["cancel"].y);
  box = bench.WaitForWindow("Kelvo Console");
  ASSERT_NE(box, 0u);
  EXPECT_TRUE(bench.WindowMatches(box, "x11-wizard-cancel-question.png"));
  ASSERT_TRUE(bench.Keys({"Tab"}));
  ASSERT_TRUE(bench.Keys({"Return"}));  // No
  ASSERT_TRUE(bench.WaitForTitle(box, "")) << "the box did not go";
  rest();
  // Still on the port page, Cancel focused.
  EXPECT_TRUE(bench.WindowMatches(sheet, "x11-wizard-after-no.png"));
  EXPECT_TRUE(program->Running());
  bench.Click(at["cancel"].x, at["cancel"].y);
  box = bench.WaitForWindow("Kelvo Console");
  ASSERT_NE(box, 0u);
  ASSERT_TRUE(bench.Keys({"Return"}));  // Yes
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_NE(program->Output().find("result 0"), std::string::npos) << program->Output();
}

}  // namespace
