// The skinned list of 1,000 principals under the GUI bench, filled through the
// management client library from the daemon stand-in beside it: sorting by each
// column, checking rows, filtering, resizing and reordering columns by mouse, F5
// fetching again (Ctrl+F5 not), the layout kept in the registry for the next run,
// and the stand-in's ordered log holding exactly one enumeration per fill.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/testing/standin-beside.h"
#include "ui-console/column-layout.h"
#include "ui-console/settings-store.h"
#include "ui-console/testing/principals.h"

namespace {

using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CLoggedCall;

// One fill: the marker cache's levels, categories and principals' markers, then
// the principals.
std::vector<CLoggedCall> Fill(std::uint64_t connection) {
  return {Call<CallId::EnumSmarkerLevels>(connection), Call<CallId::EnumSmarkerCategories>(connection),
          Call<CallId::GetObjectsSmarkers>(connection, {rarod::partaker_type_t::User}),
          Call<CallId::EnumPrincipals>(connection, {L"*", false})};
}

std::vector<CLoggedCall> Join(std::initializer_list<std::vector<CLoggedCall>> parts) {
  std::vector<CLoggedCall> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr const char* kStart = "Console lists: 1000 shown, 0 checked, sort -1 up";
// Window coordinates: the header row, the first list row and the filter field.
constexpr int kHeaderY = 72;
constexpr int kFirstRowY = 91;
constexpr int kRowHeight = 17;
// The tree window: its first row and the expand band of a top-level row.
constexpr int kTreeFirstRowY = 58;
constexpr int kTreeRowHeight = 16;
constexpr int kTreeBandX = 18;

void Drag(CBench& bench, xcb_window_t window, int x0, int y0, int x1, int y1) {
  const auto place = bench.Geometry(window);
  bench.Move(place.x + x0, place.y + y0);
  bench.X().Button(1, true);
  for (int step = 1; step <= 8; ++step)
    bench.Move(place.x + x0 + (x1 - x0) * step / 8, place.y + y0 + (y1 - y0) * step / 8);
  bench.X().Button(1, false);
}

TEST(ConsoleListsX11, SortCheckFilterAndKeepTheLayout) {
  CBench bench({.goldens = LISTS_DATA, .shots = LISTS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  // The world after the bench: the programs started find its stand-in through
  // the machine root it names.
  auto& world = rarod_standin::CWorld::Get({.prefix = "console-lists"});
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CDirectoryModel directory;
  directory.Install(beside.Model());
  directory.SetState(console_test::ThousandPrincipals());
  {
    auto program = bench.Start(LISTS_HOST);
    const xcb_window_t top = bench.WaitForWindow(kStart);
    ASSERT_NE(top, 0u) << program->Output();
    EXPECT_TRUE(bench.WindowMatches(top, "lists-start.png"));

    // The filter (focused at start) keeps the rows whose texts hold the typed
    // text, as typed; emptying it brings every row back.
    EXPECT_TRUE(bench.Type("user-00"));
    EXPECT_TRUE(bench.WaitForTitle(top, "Console lists: 10 shown, 0 checked, sort -1 up")) << bench.Title(top);
    EXPECT_TRUE(bench.Type("1"));
    EXPECT_TRUE(bench.WaitForTitle(top, "Console lists: 1 shown, 0 checked, sort -1 up")) << bench.Title(top);
    EXPECT_TRUE(bench.WindowMatches(top, "lists-filtered.png"));
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(bench.Keys({"BackSpace"}));
    EXPECT_TRUE(bench.WaitForTitle(top, kStart)) << bench.Title(top);

    // Each column sorts; a second click on the same column turns the order round.
    // (Two clicks on a column are apart, so that they do not make a double click.)
    const struct {
      int x;
      const char* title;
    } sorts[] = {
        {60, "Console lists: 1000 shown, 0 checked, sort 0 up"},
        {160, "Console lists: 1000 shown, 0 checked, sort 0 down"},
        {260, "Console lists: 1000 shown, 0 checked, sort 1 up"},
        {360, "Console lists: 1000 shown, 0 checked, sort 1 down"},
        {500, "Console lists: 1000 shown, 0 checked, sort 2 up"},
        {100, "Console lists: 1000 shown, 0 checked, sort 0 up"},
    };
    for (const auto& s : sorts) {
      bench.Click(top, s.x, kHeaderY);
      EXPECT_TRUE(bench.WaitForTitle(top, s.title)) << bench.Title(top);
    }
    EXPECT_TRUE(bench.WindowMatches(top, "lists-sorted.png"));

    // A click on a row's box ticks that row.
    for (int row : {1, 3, 5}) bench.Click(top, 19, kFirstRowY + row * kRowHeight);
    EXPECT_TRUE(bench.WaitForTitle(top, "Console lists: 1000 shown, 3 checked, sort 0 up")) << bench.Title(top);
    EXPECT_TRUE(bench.WindowMatches(top, "lists-checked.png"));

    // Widen the first column, then drag the third to the front.
    Drag(bench, top, 208, kHeaderY, 268, kHeaderY);
    Drag(bench, top, 520, kHeaderY, 30, kHeaderY);
    EXPECT_TRUE(bench.WindowMatches(top, "lists-rearranged.png"));

    // F5 fetches the list once more (the checks stay); Ctrl+F5 does not.
    ASSERT_EQ(world.Model().LoggedCallCount(), 4u);
    EXPECT_TRUE(bench.Keys({"Control_L", "F5"}));
    EXPECT_TRUE(bench.Keys({"F5"}));
    EXPECT_TRUE(world.Model().WaitForCalls(8));
    EXPECT_TRUE(bench.WaitForTitle(top, "Console lists: 1000 shown, 3 checked, sort 0 up")) << bench.Title(top);
    bench.Click(top, 627, 10);  // the frame's close box
    EXPECT_EQ(program->Wait(), 0) << program->Output();
  }

  // The layout went to the user's registry...
  ob_console::CCfgImpl cfg;
  const ob_console::ListColumnsLayout& stored = cfg.GetPincList();
  EXPECT_EQ(stored.order, (std::vector<int>{2, 0, 1}));
  ASSERT_EQ(stored.widths.size(), 3u);
  EXPECT_GT(stored.widths[0], 40.0f);

  // ...and a second run shows it.
  auto again = bench.Start(LISTS_HOST);
  const xcb_window_t top = bench.WaitForWindow(kStart);
  ASSERT_NE(top, 0u) << again->Output();
  EXPECT_TRUE(bench.WindowMatches(top, "lists-second-run.png"));
  again->Stop();
  // Exactly one enumeration per fill: two fills on the first run's connection
  // (start and F5), one on the second run's.
  beside.Expect(Join({Fill(1), Fill(1), Fill(2)}));
}

// Waits (twenty seconds at most) for a title that starts with `prefix`; the
// title then, or the last one seen.
std::string WaitForTitleStart(CBench& bench, xcb_window_t window, const std::string& prefix) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string title;
  for (;;) {
    title = bench.Title(window);
    if (title.rfind(prefix, 0) == 0 || std::chrono::steady_clock::now() > end) return title;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The title ends with the cells the last paint asked for, which depends on how
// many paints the steps brought (the tests read it from the title): the
// pictures leave the caption's text after its first words out.
const platform::ui::testing::CTolerance kTitleCellsLeftOut{.unchecked = {{.x = 260, .y = 2, .width = 330, .height = 16}}};

// The cells a paint asked for, from the title's end ("..., 120 cells").
int Cells(const std::string& title) {
  const auto comma = title.rfind(", ");
  return comma == std::string::npos ? -1 : std::atoi(title.c_str() + comma + 2);
}

// The 100,000-row tree list paged, expanded and collapsed by keys and clicks:
// each paint asks the row source only for the rows it shows.
TEST(ConsoleListsX11, PagesExpandsAndCollapsesTheTreeList) {
  CBench bench({.goldens = LISTS_DATA, .shots = LISTS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto program = bench.Start(LISTS_HOST, {"--tree"});
  const xcb_window_t top = bench.WaitForWindow("Console tree", std::chrono::seconds(30));
  ASSERT_NE(top, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(top, "tree-start.png", kTitleCellsLeftOut));
  // A page shows 26 rows (25 whole); a paint asks a few times for each row it
  // shows (texts, images, state), never for the rows out of sight.
  constexpr int kMaxCells = (26 + 2) * 6;

  // A click selects the first host; Page Down pages on, one page a press.
  bench.Click(top, 120, kTreeFirstRowY);
  std::string title = WaitForTitleStart(bench, top, "Console tree: 100000 rows, top 0, row 0, ");
  EXPECT_EQ(title.rfind("Console tree: 100000 rows, top 0, row 0, ", 0), 0u) << title;
  const struct {
    const char* key;
    const char* title;
  } pages[] = {
      {"Page_Down", "Console tree: 100000 rows, top 0, row 25, opened 0, "},
      {"Page_Down", "Console tree: 100000 rows, top 25, row 50, opened 0, "},
      {"Page_Down", "Console tree: 100000 rows, top 50, row 75, opened 0, "},
      {"Page_Up", "Console tree: 100000 rows, top 50, row 50, opened 0, "},
      {"End", "Console tree: 100000 rows, top 99974, row 99999, opened 0, "},
      {"Home", "Console tree: 100000 rows, top 0, row 0, opened 0, "},
  };
  for (const auto& p : pages) {
    EXPECT_TRUE(bench.Keys({p.key}));
    title = WaitForTitleStart(bench, top, p.title);
    EXPECT_EQ(title.rfind(p.title, 0), 0u) << p.key << ": " << title;
    EXPECT_LE(Cells(title), kMaxCells) << title;
  }

  // Space collapses the focused host and expands it again; Down then Left goes
  // back to the parent row; Right on an unmarked machine asks its owner to open it.
  EXPECT_TRUE(bench.Keys({"space"}));
  title = WaitForTitleStart(bench, top, "Console tree: 99991 rows, top 0, row 0, ");
  EXPECT_EQ(title.rfind("Console tree: 99991 rows, top 0, row 0, ", 0), 0u) << title;
  EXPECT_TRUE(bench.WindowMatches(top, "tree-collapsed.png", kTitleCellsLeftOut));
  EXPECT_TRUE(bench.Keys({"space"}));
  title = WaitForTitleStart(bench, top, "Console tree: 100000 rows, top 0, row 0, ");
  EXPECT_EQ(title.rfind("Console tree: 100000 rows, top 0, row 0, ", 0), 0u) << title;
  EXPECT_TRUE(bench.Keys({"Down"}));
  EXPECT_TRUE(bench.Keys({"Down"}));
  EXPECT_TRUE(bench.Keys({"Right"}));
  title = WaitForTitleStart(bench, top, "Console tree: 100000 rows, top 0, row 2, opened 1, ");
  EXPECT_EQ(title.rfind("Console tree: 100000 rows, top 0, row 2, opened 1, ", 0), 0u) << title;
  EXPECT_TRUE(bench.Keys({"Left"}));
  title = WaitForTitleStart(bench, top, "Console tree: 100000 rows, top 0, row 0, opened 1, ");
  EXPECT_EQ(title.rfind("Console tree: 100000 rows, top 0, row 0, opened 1, ", 0), 0u) << title;

  // A click on the expand band of the second host collapses it, another expands it.
  const int secondHostY = kTreeFirstRowY + 10 * kTreeRowHeight;
  bench.Click(top, kTreeBandX, secondHostY);
  title = WaitForTitleStart(bench, top, "Console tree: 99991 rows, top 0, row 10, ");
  EXPECT_EQ(title.rfind("Console tree: 99991 rows, top 0, row 10, ", 0), 0u) << title;
  EXPECT_TRUE(bench.WindowMatches(top, "tree-band-collapsed.png", kTitleCellsLeftOut));
  // Two clicks apart in time make no double click: the pointer moves off and back.
  bench.Move(0, 0);
  bench.Click(top, kTreeBandX, secondHostY);
  title = WaitForTitleStart(bench, top, "Console tree: 100000 rows, top 0, row 10, ");
  EXPECT_EQ(title.rfind("Console tree: 100000 rows, top 0, row 10, ", 0), 0u) << title;

  // A click on the scroll bar's track below the thumb pages down; End goes to
  // the last row.
  bench.Click(top, 620, 300);
  title = WaitForTitleStart(bench, top, "Console tree: 100000 rows, top 26, ");
  EXPECT_EQ(title.rfind("Console tree: 100000 rows, top 26, ", 0), 0u) << title;
  EXPECT_LE(Cells(title), kMaxCells) << title;
  EXPECT_TRUE(bench.Keys({"End"}));
  title = WaitForTitleStart(bench, top, "Console tree: 100000 rows, top 99974, row 99999, ");
  EXPECT_EQ(title.rfind("Console tree: 100000 rows, top 99974, row 99999, ", 0), 0u) << title;
  EXPECT_TRUE(bench.WindowMatches(top, "tree-end.png", kTitleCellsLeftOut));
  program->Stop();
}

}  // namespace
