// The panel engine's windows in a program of their own under the GUI bench,
// driven only by XTest, with the daemon stand-in beside: the navigation panel
// from a file and then from the console module, clicked, driven by keyboard
// and scrolled with its skinned bar; the message dialog's three choices; both
// wizard choice pages; a sets page switching sets and opening its full-screen
// views. Every step matches its reviewed golden, and the stand-in logs no call.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Writing goldens takes the first picture: give the program time to paint the
// step first. A comparison run waits for the picture itself.
void SettleForGoldens() {
  if (std::getenv("OB_UPDATE_GOLDENS") != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(600));
}

// The host copied into the bench's root, with or without a description file
// of its own beside it.
std::string HostCopy(CBench& bench, bool withFile) {
  const std::filesystem::path folder = bench.Root() / (withFile ? "host-with-file" : "host-alone");
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "panels-host";
  std::filesystem::copy_file(PANELS_HOST, program, std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path description = folder / "NavigationPanel.xml";
  if (withFile) {
    std::ifstream in(std::string(PANELS_RES) + "/NavigationPanel.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    const std::string from = "value=\"Navigation\"";
    xml.replace(xml.find(from), from.size(), "value=\"Navigation (file)\"");
    std::ofstream(description) << xml;
  } else {
    std::filesystem::remove(description);
  }
  return program.string();
}

TEST(PanelsOnTheBench, NavigationPanelFromFileThenFromTheModule) {
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CStandinBeside beside(rarod_standin::CWorld::Get({.prefix = "panels-bench"}));
  {
    bench.Move(900, 700);
    auto program = bench.Start(HostCopy(bench, true), {"nav"});
    const xcb_window_t top = bench.WaitForWindow("1271 Navigation (file)");
    ASSERT_NE(top, 0u) << program->Output();
    auto at = WaitForPlaces(*program, "panelend");
    ASSERT_EQ(at.count("panelend"), 1u) << program->Output();
    SettleForGoldens();
    EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-file.png"));
    // The link under the pointer lights up.
    bench.Move(at["174"].x, at["174"].y);
    SettleForGoldens();
    EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-hover.png"));
    // A click shows the page; Tab moves the focus on and Return shows that one.
    bench.Click(at["171"].x, at["171"].y);
    EXPECT_TRUE(bench.WaitForTitle(top, "171 Navigation (file)")) << bench.Title(top);
    bench.Keys({"Tab"});
    bench.Keys({"Return"});
    EXPECT_TRUE(bench.WaitForTitle(top, "286 Navigation (file)")) << bench.Title(top);
    bench.Move(at["panel"].x + 150, at["panel"].y + 5);
    SettleForGoldens();
    EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-keyboard.png"));
    EXPECT_EQ(program->Stop(), 128 + SIGTERM);
  }
  bench.Move(900, 700);  // away from the window: nothing hovered
  auto program = bench.Start(HostCopy(bench, false), {"nav"});
  const xcb_window_t top = bench.WaitForWindow("1271 Navigation");
  ASSERT_NE(top, 0u) << program->Output();
  auto at = WaitForPlaces(*program, "panelend");
  ASSERT_EQ(at.count("panelend"), 1u) << program->Output();
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-resource.png"));
  // The skinned bar: the wheel, a page click in the track, a drag of the thumb.
  const int barX = at["panelend"].x - 8;
  bench.Move(at["panel"].x + 100, at["panel"].y + 100);
  bench.Click(at["panel"].x + 100, at["panel"].y + 100, 5);
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-wheeled.png"));
  bench.Click(at["panel"].x + 100, at["panel"].y + 100, 4);
  bench.Click(barX, at["panelend"].y - 24);
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-paged.png"));
  // Back to the top by the wheel, then the thumb dragged 60 pixels down.
  for (int i = 0; i < 4; ++i) bench.Click(at["panel"].x + 100, at["panel"].y + 100, 4);
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-top-again.png")) << "at the top again";
  bench.Move(barX, at["panel"].y + 30);
  // The thumb lit under the pointer: the program has seen where it is.
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-thumb-hot.png"));
  bench.X().Button(1, true);
  // The thumb drawn pressed: the program has taken the press where it was.
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-thumb-pressed.png"));
  for (int y = 40; y <= 90; y += 10) bench.Move(barX, at["panel"].y + y);
  // The content follows the thumb while the button is held.
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-dragging.png"));
  bench.X().Button(1, false);
  bench.Move(at["panel"].x + 5, at["panel"].y + 5);
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-nav-dragged.png"));
  EXPECT_EQ(program->Stop(), 128 + SIGTERM);
}

TEST(PanelsOnTheBench, MessageDialogAnswersTheChoiceClicked) {
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CStandinBeside beside(rarod_standin::CWorld::Get({.prefix = "panels-bench"}));
  auto program = bench.Start(PANELS_HOST, {"dialog"});
  const xcb_window_t top = bench.WaitForWindow("Dialog host");
  ASSERT_NE(top, 0u) << program->Output();
  auto at = WaitForPlaces(*program, "ask");
  ASSERT_EQ(at.count("ask"), 1u) << program->Output();
  // The third choice by its box, hovered first.
  bench.Click(at["ask"].x, at["ask"].y);
  xcb_window_t dialog = bench.WaitForWindow("Import checksums");
  ASSERT_NE(dialog, 0u);
  const auto box = bench.Geometry(dialog);
  bench.Move(box.x + 120, box.y + 196);
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(dialog, "x11-dialog-hover.png"));
  bench.Click(box.x + 120, box.y + 196);
  EXPECT_TRUE(bench.WaitForTitle(top, "Result 102")) << bench.Title(top);
  // The second by keyboard; then Escape gives Cancel.
  bench.Click(at["ask"].x, at["ask"].y);
  dialog = bench.WaitForWindow("Import checksums");
  ASSERT_NE(dialog, 0u);
  // Return belongs to the dialog; Space chooses the focused choice.
  bench.Keys({"Down"});
  bench.Keys({"space"});
  EXPECT_TRUE(bench.WaitForTitle(top, "Result 101")) << bench.Title(top);
  bench.Click(at["ask"].x, at["ask"].y);
  dialog = bench.WaitForWindow("Import checksums");
  ASSERT_NE(dialog, 0u);
  bench.Keys({"Escape"});
  EXPECT_TRUE(bench.WaitForTitle(top, "Result 2")) << bench.Title(top);
  EXPECT_EQ(program->Stop(), 128 + SIGTERM);
}

TEST(PanelsOnTheBench, RuleChoicePageByArrowsAndNext) {
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CStandinBeside beside(rarod_standin::CWorld::Get({.prefix = "panels-bench"}));
  auto program = bench.Start(PANELS_HOST, {"rule"});
  const xcb_window_t sheet = bench.WaitForWindow("Новые правила доступа");
  ASSERT_NE(sheet, 0u) << program->Output();
  auto at = WaitForPlaces(*program, "choice2");
  ASSERT_EQ(at.count("choice2"), 1u) << program->Output();
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(sheet, "x11-rule-first.png"));
  // A click on the first choice gives the panel the keys; Down picks the second.
  bench.Click(at["choice1"].x, at["choice1"].y);
  bench.Keys({"Down"});
  bench.Move(at["next"].x, at["next"].y - 60);
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(sheet, "x11-rule-second.png"));
  bench.Click(at["next"].x, at["next"].y);
  EXPECT_TRUE(bench.WaitForTitle(sheet, "Reached 5010")) << bench.Title(sheet);
  EXPECT_NE(program->Output().find("templates 0"), std::string::npos) << program->Output();
  EXPECT_EQ(program->Stop(), 128 + SIGTERM);
}

TEST(PanelsOnTheBench, PolicyChoicePageByDoubleClick) {
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CStandinBeside beside(rarod_standin::CWorld::Get({.prefix = "panels-bench"}));
  auto program = bench.Start(PANELS_HOST, {"policy"});
  const xcb_window_t sheet = bench.WaitForWindow("Мастер создания набора политик");
  ASSERT_NE(sheet, 0u) << program->Output();
  auto at = WaitForPlaces(*program, "choice2");
  ASSERT_EQ(at.count("choice2"), 1u) << program->Output();
  // Up twice comes back to the first choice.
  bench.Click(at["choice1"].x, at["choice1"].y);
  bench.Keys({"Up"});
  bench.Keys({"Up"});
  bench.Move(at["next"].x, at["next"].y - 60);
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(sheet, "x11-policy-first.png"));
  // A double click on the second goes on at once.
  bench.Click(at["choice2"].x + 150, at["choice2"].y + 20);
  bench.Click(at["choice2"].x + 150, at["choice2"].y + 20);
  EXPECT_TRUE(bench.WaitForTitle(sheet, "Reached 345")) << bench.Title(sheet);
  EXPECT_NE(program->Output().find("choice 1 chosen 0 set 9"), std::string::npos) << program->Output();
  EXPECT_EQ(program->Stop(), 128 + SIGTERM);
}

TEST(PanelsOnTheBench, SetsSwitchAndOpenTheFullScreenViews) {
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CStandinBeside beside(rarod_standin::CWorld::Get({.prefix = "panels-bench"}));
  auto program = bench.Start(PANELS_HOST, {"sets"});
  const xcb_window_t top = bench.WaitForWindow("Sets seta.xml seta.xml");
  ASSERT_NE(top, 0u) << program->Output();
  auto at = WaitForPlaces(*program, "close");
  ASSERT_EQ(at.count("close"), 1u) << program->Output();
  const SPoint rest{at["close"].x + 150, at["close"].y + 140};
  bench.Move(rest.x, rest.y);
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-sets-start.png"));
  // The second entry moves to its next set (a taller box).
  bench.Click(at["next2"].x, at["next2"].y);
  EXPECT_TRUE(bench.WaitForTitle(top, "Sets seta.xml setb.xml")) << bench.Title(top);
  bench.Move(rest.x, rest.y);
  SettleForGoldens();
  EXPECT_TRUE(bench.WindowMatches(top, "x11-sets-switched.png"));
  // The taller box of the second set moves on to the first set again.
  bench.Click(at["next2"].x, at["next2"].y);
  EXPECT_TRUE(bench.WaitForTitle(top, "Sets seta.xml seta.xml")) << bench.Title(top);
  // Each kind of view opens (over the window for 0 and 1, over the page for 2
  // and 3), shows its data, and closes by its close item or Escape. A closed
  // view gives the page the keyboard focus, so the page comes back as at the
  // start (the host's white border repainted where a view over the window lay)
  // with the focus rectangle on the item that opened the view.
  struct Kind {
    const char* item;
    const char* golden;
    const char* closed;
    bool escape;
  };
  for (const Kind k : {Kind{"full0", "x11-sets-view0.png", "x11-sets-closed0.png", true},
                       Kind{"full1", "x11-sets-view0.png", "x11-sets-closed1.png", false},
                       Kind{"full2", "x11-sets-view2.png", "x11-sets-closed2.png", true},
                       Kind{"full3", "x11-sets-view2.png", "x11-sets-closed3.png", true}}) {
    bench.Click(at[k.item].x, at[k.item].y);
    EXPECT_TRUE(bench.WaitForTitle(top, "Sets seta.xml seta.xml view")) << k.item << ": " << bench.Title(top);
    bench.Move(rest.x, rest.y);
    SettleForGoldens();
    EXPECT_TRUE(bench.WindowMatches(top, k.golden)) << k.item;
    if (k.escape) {
      bench.Keys({"Escape"});
    } else {
      bench.Click(at["close"].x, at["close"].y);
    }
    EXPECT_TRUE(bench.WaitForTitle(top, "Sets seta.xml seta.xml")) << k.item << ": " << bench.Title(top);
    bench.Move(rest.x, rest.y);
    SettleForGoldens();
    EXPECT_TRUE(bench.WindowMatches(top, k.closed)) << k.item << " closed";
  }
  EXPECT_EQ(program->Stop(), 128 + SIGTERM);
}

}  // namespace
