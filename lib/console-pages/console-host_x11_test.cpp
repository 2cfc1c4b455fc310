// The console's dialog host under the GUI bench with the daemon stand-in beside:
// the general page comes up once its loader has posted, showing the build's
// version; a page whose enumeration is held at the stand-in stays hidden while
// the user moves away and back, and shows once loaded; F5 loads it again and
// Ctrl+F5 does not; closing the host during a held enumeration takes the window
// down within the loader's bound, while the call is still held, and the program
// ends cleanly (built with the address checks) once the call returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-directory.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CProgramUnderTest;
using rarod::CallId;
using rarod_standin::Call;

// Waits (twenty seconds at most) until the program has printed `text`.
bool WaitForOutput(const CProgramUnderTest& program, const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (program.Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ConsoleHostX11, PagesComeUpThroughTheirLoaders) {
  CBench bench({.goldens = HOST_DATA, .shots = HOST_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& world = rarod_standin::CWorld::Get({.prefix = "console-host"});
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CDirectoryModel directory;
  directory.Install(beside.Model());
  rarod_standin::CDirectoryModel::SState state;
  for (const wchar_t* name : {L"alice@CORP.EXAMPLE", L"bob@CORP.EXAMPLE", L"carol@CORP.EXAMPLE"})
    state.principals.push_back({name, L"", L"", 0, 0, 0});
  directory.SetState(state);
  rarod_standin::CScenario scenario(beside.Model());
  scenario.Nth<CallId::EnumPrincipals>(1).Hold("first");
  scenario.Nth<CallId::EnumPrincipals>(3).Hold("third");

  auto program = bench.Start(CONSOLE_HOST);
  const xcb_window_t top = bench.WaitForWindow("Console host: General loaded 1");
  ASSERT_NE(top, 0u) << program->Output();
  // The build's version, short and full.
  static_assert(std::string_view(PROJECT_VERSION) == "1.0.0", "the golden shows version 1.0.0.0");
  EXPECT_TRUE(bench.WindowMatches(top, "host-general.png"));

  // The principals' enumeration is held: the page stays hidden, here and after
  // moving away and back.
  EXPECT_TRUE(bench.Keys({"Control_L", "2"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loading")) << bench.Title(top);
  ASSERT_TRUE(scenario.WaitHeld("first"));
  EXPECT_TRUE(bench.WindowMatches(top, "host-loading.png"));
  EXPECT_TRUE(bench.Keys({"Control_L", "1"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: General loaded 1")) << bench.Title(top);
  EXPECT_TRUE(bench.Keys({"Control_L", "2"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loading")) << bench.Title(top);
  scenario.Release("first");
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loaded 1")) << bench.Title(top);
  EXPECT_TRUE(bench.WindowMatches(top, "host-principals.png"));
  EXPECT_TRUE(bench.RowsAre(top, 1101, {{"alice@CORP.EXAMPLE"}, {"bob@CORP.EXAMPLE"}, {"carol@CORP.EXAMPLE"}}));

  // Ctrl+F5 is no reload; F5 is.
  EXPECT_TRUE(bench.Keys({"Control_L", "F5"}));
  EXPECT_TRUE(bench.Keys({"F5"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loaded 2")) << bench.Title(top);
  EXPECT_EQ(beside.Model().LoggedCallCount(), 2u);

  // Closing during a held enumeration: the window goes at once while the call
  // is still held; the program ends once it returns.
  EXPECT_TRUE(bench.Keys({"F5"}));
  ASSERT_TRUE(scenario.WaitHeld("third"));
  bench.Click(top, 627, 10);  // the frame's close box
  EXPECT_TRUE(WaitForOutput(*program, "closed")) << program->Output();
  EXPECT_TRUE(program->Running());
  scenario.Release("third");
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_NE(program->Output().find("ended"), std::string::npos) << program->Output();

  beside.Expect({Call<CallId::EnumPrincipals>(1, {L"*", false}), Call<CallId::EnumPrincipals>(1, {L"*", false}),
                 Call<CallId::EnumPrincipals>(1, {L"*", false})});
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The marker dialog over two principals sets a level and a category: one marker
// call per object, each keeping its own friends bits. The export dialog, typed
// "events" with the CSV type, writes "events.csv" with the awkward fields quoted,
// and asks before overwriting it.
TEST(ConsoleHostX11, MarksTwoPrincipalsAndExportsTheList) {
  CBench bench({.goldens = HOST_DATA, .shots = HOST_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& world = rarod_standin::CWorld::Get({.prefix = "console-host"});
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CDirectoryModel directory;
  directory.Install(beside.Model());
  rarod_standin::CDirectoryModel::SState state;
  for (int l = 1; l <= 5; ++l) state.levels.push_back({l * 1000, L"Level " + std::to_wstring(l), L"", 0});
  state.categories = {{1, L"Finance", L"money", 0x0000FF}, {2, L"Staff", L"people", 0x00AA00}};
  state.principals = {{L"alice@CORP.EXAMPLE", L"Admin \"main\", floor 2", L"", 0, 0, 0},
                      {L"bob@CORP.EXAMPLE", L"two\r\nlines", L"", 0, 0, 0},
                      {L"carol@CORP.EXAMPLE", L"tab\tinside", L"", 0, 0, 0}};
  state.markers[{L"alice@CORP.EXAMPLE", rarod::partaker_type_t::User}] = {2000, 0x6, 1};
  state.markers[{L"bob@CORP.EXAMPLE", rarod::partaker_type_t::User}] = {1000, 0x1, 0};
  directory.SetState(state);
  const std::filesystem::path folder = world.Folder() / "exports";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);

  ::setenv("KELVO_UI_LANG", "en", 1);  // this road is walked in English
  auto program = bench.Start(CONSOLE_HOST, {"--folder", folder.string()});
  const xcb_window_t top = bench.WaitForWindow("Console host: General loaded 1");
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Control_L", "2"}));
  ASSERT_TRUE(bench.WaitForTitle(top, "Console host: Principals loaded 1")) << bench.Title(top);

  // Alice and Bob selected; a level and a category ticked in the marker dialog.
  bench.Click(top, 60, 58);
  EXPECT_TRUE(bench.Keys({"Shift_L", "Down"}));
  EXPECT_TRUE(bench.Keys({"Control_L", "m"}));
  const xcb_window_t marker = bench.WaitForWindow("Security marker");
  ASSERT_NE(marker, 0u) << program->Output();
  // The dialog shows at once; its lists fill when its first read answers.
  EXPECT_TRUE(bench.RowsAre(marker, 1101, {{"Level 1"}, {"Level 2"}, {"Level 3"}, {"Level 4"}, {"Level 5"}}));
  bench.Click(marker, 22, 93);   // level 4's box
  bench.Click(marker, 263, 81);  // the second category's box
  EXPECT_TRUE(bench.WindowMatches(marker, "host-marker-dialog.png"));
  bench.Click(marker, 450, 324);  // OK
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loaded 1, marked 2")) << bench.Title(top);
  const auto markers = directory.State().markers;
  EXPECT_EQ(markers.at({L"alice@CORP.EXAMPLE", rarod::partaker_type_t::User}), (rarod::smarker_t{4000, 0x6, 3}));
  EXPECT_EQ(markers.at({L"bob@CORP.EXAMPLE", rarod::partaker_type_t::User}), (rarod::smarker_t{4000, 0x6, 3}));

  // The export: "events", the second type (CSV), Return.
  EXPECT_TRUE(bench.Keys({"Control_L", "e"}));
  const xcb_window_t save = bench.WaitForWindow("Save As");
  ASSERT_NE(save, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("events"));
  bench.Click(save, 242, 318);  // the list of types opens,
  EXPECT_TRUE(bench.Keys({"Down"}));  // its second, CSV, is chosen,
  bench.Click(save, 242, 318);  // and it closes
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loaded 1, exported events.csv")) << bench.Title(top);
  const std::string golden = FileBytes(HOST_DATA "/principals-export.golden");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(FileBytes(folder / "events.csv"), golden);

  // Again over an existing file: the question comes before anything is written.
  { std::ofstream(folder / "events.csv", std::ios::binary | std::ios::trunc) << "old"; }
  EXPECT_TRUE(bench.Keys({"Control_L", "2"}));
  ASSERT_TRUE(bench.WaitForTitle(top, "Console host: Principals loaded 1")) << bench.Title(top);
  EXPECT_TRUE(bench.Keys({"Control_L", "e"}));
  ASSERT_NE(bench.WaitForWindow("Save As"), 0u) << program->Output();
  EXPECT_TRUE(bench.Type("events"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  // The dialog's folder field and the question name the test's own temporary
  // folder, whose letters differ from run to run (and with them where the
  // question's lines wrap): those two are left out, the rest is compared.
  const platform::ui::testing::CTolerance folderLeftOut{
      .unchecked = {{.x = 196, .y = 100, .width = 326, .height = 15}, {.x = 215, .y = 236, .width = 350, .height = 48}}};
  EXPECT_TRUE(bench.ScreenMatches("host-export-overwrite.png", folderLeftOut));
  EXPECT_EQ(FileBytes(folder / "events.csv"), "old");
  EXPECT_TRUE(bench.Type("y"));
  EXPECT_TRUE(bench.WaitForTitle(top, "Console host: Principals loaded 1, exported events.csv")) << bench.Title(top);
  EXPECT_EQ(FileBytes(folder / "events.csv"), golden);
  program->Stop();

  // The dialog starts from the first object's marker, and one call sets the
  // chosen one on both (after asking the daemon's role).
  const std::wstring alice = L"alice@CORP.EXAMPLE", bob = L"bob@CORP.EXAMPLE";
  const auto user = rarod::partaker_type_t::User;
  beside.Expect({Call<CallId::EnumPrincipals>(1, {L"*", false}), Call<CallId::GetObjectSmarker>(1, {alice, user}),
                 Call<CallId::EnumSmarkerLevels>(1), Call<CallId::EnumSmarkerLevelsEx>(1),
                 Call<CallId::EnumSmarkerCategories>(1), Call<CallId::GetProxyRole>(1),
                 Call<CallId::SetObjectSmarkers>(1, {{}, {alice, bob}, user, {4000, 0x6, 3}})});
}

// Waits (twenty seconds at most) for a title that holds `part`; the title then.
std::string WaitForTitlePart(CBench& bench, xcb_window_t window, const std::string& part) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string title;
  for (;;) {
    title = bench.Title(window);
    if (title.find(part) != std::string::npos || std::chrono::steady_clock::now() > end) return title;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ComboTop(const std::string& title) {
  const auto at = title.find("combo at ");
  return at == std::string::npos ? -1 : std::atoi(title.c_str() + at + 9);
}

// A page with a collapsible pane, a check-list combo and the bitmap and caption
// buttons: Tab and Shift+Tab go through them in order (into the pane once it is
// open, in its frame's place), the expand button shows its collapsed and
// expanded pictures, each lit under the pointer, and moves the controls below it,
// Space opens the combo's list, clicks and Space tick its items without closing it,
// and the pointer over the active bitmap button changes its look.
TEST(ConsoleHostX11, ControlsPageTabsExpandsAndHovers) {
  CBench bench({.goldens = HOST_DATA, .shots = HOST_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& world = rarod_standin::CWorld::Get({.prefix = "console-host"});
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  rarod_standin::CStandinBeside beside(world);
  auto program = bench.Start(CONSOLE_HOST);
  const xcb_window_t top = bench.WaitForWindow("Console host: General loaded 1");
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Control_L", "3"}));
  std::string title = WaitForTitlePart(bench, top, "focus 7101");
  ASSERT_NE(title.find("focus 7101, pane closed"), std::string::npos) << title;
  const int comboTop = ComboTop(title);
  EXPECT_TRUE(bench.WindowMatches(top, "host-controls.png"));

  // Tab order with the pane closed, and back.
  for (const char* focus : {"focus 7103", "focus 7104", "focus 7105"}) {
    EXPECT_TRUE(bench.Keys({"Tab"}));
    title = WaitForTitlePart(bench, top, focus);
    EXPECT_NE(title.find(focus), std::string::npos) << title;
  }
  EXPECT_TRUE(bench.Keys({"Shift_L", "Tab"}));
  title = WaitForTitlePart(bench, top, "focus 7104");
  EXPECT_NE(title.find("focus 7104"), std::string::npos) << title;

  // The expand button's pictures: collapsed (above), collapsed under the
  // pointer, then expanded under the pointer and away from it.
  const auto where = bench.Geometry(top);
  bench.Move(where.x + 20, where.y + 64);
  EXPECT_TRUE(bench.WindowMatches(top, "host-controls-expand-hot.png"));

  // The expand button opens the pane: the controls below move down, and the
  // pane's field joins the Tab order.
  bench.Click(top, 20, 64);
  title = WaitForTitlePart(bench, top, "pane open");
  ASSERT_NE(title.find("pane open"), std::string::npos) << title;
  EXPECT_GT(ComboTop(title), comboTop) << title;
  EXPECT_TRUE(bench.WindowMatches(top, "host-controls-open.png"));
  bench.Move(0, 0);
  EXPECT_TRUE(bench.WindowMatches(top, "host-controls-open-away.png"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  title = WaitForTitlePart(bench, top, "focus 7111");
  EXPECT_NE(title.find("focus 7111"), std::string::npos) << title;
  EXPECT_TRUE(bench.Keys({"Tab"}));
  title = WaitForTitlePart(bench, top, "focus 7103");
  EXPECT_NE(title.find("focus 7103"), std::string::npos) << title;

  // The bitmap button: pressed it turns active; the pointer over it then
  // brings its hover look.
  bench.Click(top, 298, 144);  // the bitmap button
  title = WaitForTitlePart(bench, top, "bitmap 1");
  EXPECT_NE(title.find("bitmap 1"), std::string::npos) << title;
  bench.Move(0, 0);
  EXPECT_TRUE(bench.WindowMatches(top, "host-controls-bitmap-away.png"));
  const auto place = bench.Geometry(top);
  bench.Move(place.x + 298, place.y + 144);
  EXPECT_TRUE(bench.WindowMatches(top, "host-controls-bitmap-over.png"));

  // Space on the closed check-list combo (Shift+Tab back to it) opens its list.
  EXPECT_TRUE(bench.Keys({"Shift_L", "Tab"}));
  title = WaitForTitlePart(bench, top, "focus 7103");
  EXPECT_NE(title.find("focus 7103"), std::string::npos) << title;
  EXPECT_TRUE(bench.Keys({"space"}));
  EXPECT_TRUE(bench.ScreenMatches("host-controls-combo.png"));
  // Clicks in the open list tick items, the list staying open.
  bench.Click(top, 56, 165);  // "Error"
  title = WaitForTitlePart(bench, top, "checked Error,");
  EXPECT_NE(title.find("checked Error,"), std::string::npos) << title;
  bench.Move(0, 0);
  bench.Click(top, 56, 191);  // "Information"
  title = WaitForTitlePart(bench, top, "checked Error; Information,");
  EXPECT_NE(title.find("checked Error; Information,"), std::string::npos) << title;
  EXPECT_TRUE(bench.ScreenMatches("host-controls-ticked.png"));
  // Down moves the selection in the open list (from none to the first item,
  // then the second), Space ticks it.
  EXPECT_TRUE(bench.Keys({"Down"}));
  EXPECT_TRUE(bench.Keys({"Down"}));
  EXPECT_TRUE(bench.Keys({"space"}));
  title = WaitForTitlePart(bench, top, "checked Error; Warning; Information,");
  EXPECT_NE(title.find("checked Error; Warning; Information,"), std::string::npos) << title;

  program->Stop();
}

}  // namespace
