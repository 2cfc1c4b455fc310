// The wizard as a program under the GUI bench's X server on the workstation's
// road: its pages as the registrations and the source fill them, driven by the
// keyboard to the end; a second start ends at once and leaves the first.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "KelvoForest/testing/forest-world.h"
#include "platform/ui/testing/bench.h"

namespace {

// The wizard sheet's Next and Finish buttons.
constexpr int kIdNext = 12324;
constexpr int kIdFinish = 12325;

using platform::ui::testing::CBench;
using platform::ui::testing::CTolerance;

// Whether `upper` lies above `lower` among the root's children (bottom first).
bool IsAbove(CBench& bench, xcb_window_t upper, xcb_window_t lower) {
  xcb_connection_t* conn = bench.X().Conn();
  auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, bench.X().Root()), nullptr);
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  int up = -1, low = -1;
  for (int k = 0; k < xcb_query_tree_children_length(tree); ++k) {
    if (children[k] == upper) up = k;
    if (children[k] == lower) low = k;
  }
  free(tree);
  return up >= 0 && low >= 0 && up > low;
}

TEST(ForestWindow, PagesByKeyboardToTheEnd) {
  CBench bench({.goldens = FOREST_WINDOW_GOLDENS, .shots = FOREST_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& world = forest_test::ForestWorld();
  world.Reset();
  forest_test::RemoveRegistrations();
  rarod_standin::CSettingsModel source;
  source.Install(world.Model());
  source.AddPrincipal({L"admin@R", L"admin@R", L"", 0x1, 0, 0});
  source.AddPrincipal({L"ad@R", L"AD", L"", 0x4, 0, 0});
  source.SetCurrentPrincipal(L"admin@R");
  source.AddCategory(L"Red", L"", 0xFF0000);
  forest_test::CTarget target;
  world.SetInstance("2", {.port = std::to_string(target.standin.Port())});
  forest_test::RegisterInstance("1", L"SRC");
  forest_test::RegisterInstance("2", L"TGT-A");

  auto program = bench.Start(KELVO_FOREST, {"-i", "1"});
  const xcb_window_t top = bench.WaitForWindow("Мастер синхронизации настроек");
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(top, "forest-targets.png"));
  {
    // Another program's window covers the wizard...
    xcb_connection_t* conn = bench.X().Conn();
    const xcb_window_t cover = bench.X().MakeWindow(0, 600, 400);
    xcb_map_window(conn, cover);
    bench.X().Sync();
    EXPECT_TRUE(IsAbove(bench, cover, top));
    auto second = bench.Start(KELVO_FOREST, {"-i", "1"});
    // ...a second start for the same instance signals the first and ends, and
    // the first comes above the cover.
    EXPECT_EQ(second->Wait(std::chrono::seconds(5)), 255) << second->Output();
    EXPECT_TRUE(program->Running());
    const auto raisedBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!IsAbove(bench, top, cover) && std::chrono::steady_clock::now() < raisedBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(IsAbove(bench, top, cover));
    xcb_destroy_window(conn, cover);
    bench.X().Sync();
  }

  // The target list keeps Return for itself (the page ignores its command):
  // the page stays; Next is clicked.
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(top, "forest-targets.png"));
  EXPECT_TRUE(bench.ClickControl(top, kIdNext));
  // The picture is the headless one's too, which has no pointer: the pointer
  // leaves Next, which would otherwise show its hover colour.
  bench.Move(0, 0);
  EXPECT_TRUE(bench.WindowMatches(top, "forest-settings.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  // The worker's run ends on the finish page, whose sheet has no Cancel button:
  // wait for that before the picture.
  const auto cancelGone = [&] {
    const auto image = bench.Window(top);
    return image.width > 500 && (image.At(500, 374) & 0xFFFFFF) == 0xFFFFFF;
  };
  for (int i = 0; i < 200 && !cancelGone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(cancelGone());
  EXPECT_TRUE(bench.WindowMatches(top, "forest-finish.png"));
  EXPECT_EQ(target.settings.State().principals.size(), 2u);
  // The report box takes Return for itself: Finish is clicked.
  EXPECT_TRUE(bench.ClickControl(top, kIdFinish));
  EXPECT_EQ(program->Wait(), 0) << program->Output();
}

}  // namespace
