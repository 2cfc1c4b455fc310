// The GUI bench as a window program's test uses it: the bench's X server, a
// window program started under it with the daemon stand-in beside, XTest typing,
// keys and clicks it reacts to, screenshots of named steps against goldens, and
// at the end an empty call log (this program makes no call).
#include <gtest/gtest.h>

#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CBenchOptions;

CBenchOptions Options() { return {.goldens = GUI_BENCH_DATA, .shots = GUI_BENCH_SHOTS}; }

TEST(GuiBench, DrivesAWindowProgramWithTheStandinBeside) {
  CBench bench(Options());
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CStandinBeside beside(rarod_standin::CWorld::Get({.prefix = "gui-bench"}));
  auto program = bench.Start(BENCH_WINDOW);
  const xcb_window_t top = bench.WaitForWindow("Bench");
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(top, "bench-window-start.png"));

  // Text with capitals and punctuation goes to the focused field.
  EXPECT_TRUE(bench.Type("Alice, 42!"));
  EXPECT_TRUE(bench.WaitForTitle(top, "typed: Alice, 42!")) << bench.Title(top);
  EXPECT_TRUE(bench.Keys({"BackSpace"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "typed: Alice, 42")) << bench.Title(top);
  // Tab moves to the button, space presses it; a click presses it again.
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"space"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "pressed 1")) << bench.Title(top);
  const auto place = bench.Geometry(top);
  EXPECT_EQ(place.width, 320);
  EXPECT_EQ(place.height, 160);
  bench.Click(top, 58, 96);
  EXPECT_TRUE(bench.WaitForTitle(top, "pressed 2")) << bench.Title(top);
  // A click at the field's right end puts the caret after its text.
  bench.Click(top, 260, 45);
  EXPECT_TRUE(bench.Type("@x.org"));
  EXPECT_TRUE(bench.WaitForTitle(top, "typed: Alice, 42@x.org")) << bench.Title(top);
  EXPECT_TRUE(bench.ScreenMatches("bench-screen-typed.png"));
  EXPECT_EQ(program->Stop(), 128 + SIGTERM);
}

// A screen of 900x620 where a test asks for one.
TEST(GuiBench, SmallerScreenOnRequest) {
  CBenchOptions options = Options();
  options.width = 900;
  options.height = 620;
  CBench bench(options);
  ASSERT_EQ(bench.Error(), "");
  const auto screen = bench.Screen();
  EXPECT_EQ(screen.width, 900);
  EXPECT_EQ(screen.height, 620);
}

}  // namespace
