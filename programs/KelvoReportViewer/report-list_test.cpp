/*
 * Checks the list model with plain numbers: heights after loading and toggling, the route of the
 * keyboard position, and the selection by click. Expected heights are written as sums of headers
 * (48) and bars (42), so a failing one can be traced to its rows. The first test also counts the
 * warnings in a log file of its own.
 */
#include "KelvoReportViewer/report-list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KelvoReportViewer/log.h"

namespace rview {
namespace {

// Fills all four fields, since a row with one of them missing is left out by Load.
ReportRow Row(const std::string& key, const std::string& group) { return {key, group, "Name " + key, "About " + key}; }

TEST(ReportListTest, BuildsHeightsAndCollapses) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rview-list-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "Logs");
  // The log is a shared instance, so it is pointed at this test's folder before Load writes the
  // warnings counted below.
  Log::Instance().SetPath((dir / "Logs" / "v.log").string());

  CReportList list;
  const std::map<std::string, std::string> groups = {
      {GROUP_SETTINGS, "Настройки"}, {GROUP_COMPLIANCE, "Соответствие"}, {"group_other", "?"}};
  // Three rows for each of two groups are kept; the last three are left out, one for its unknown
  // group, one without a key and one without a description.
  list.Load(groups, {Row("s1", GROUP_SETTINGS), Row("s2", GROUP_SETTINGS), Row("s3", GROUP_SETTINGS),
                     Row("c1", GROUP_COMPLIANCE), Row("c2", GROUP_COMPLIANCE), Row("c3", GROUP_COMPLIANCE),
                     Row("x", "group_other"), {std::nullopt, GROUP_SETTINGS, "n", "d"},
                     {"nodescr", GROUP_SETTINGS, "n", std::nullopt}});
  EXPECT_EQ(list.Group(1).panelHeight, 126);
  EXPECT_EQ(list.Group(3).panelHeight, 150);
  EXPECT_EQ(list.Group(0).caption, "Загрузка...");
  EXPECT_EQ(list.Group(0).bodyRowHeight, 94);  // never built: its design height, not counted
  EXPECT_EQ(list.TableHeight(), 4 * 48 + 126 + 150);
  EXPECT_EQ(list.Group(1).bars.size(), 3u);
  EXPECT_EQ(list.Group(1).bars[2].y, 84);

  list.ChangeGroupState(1);
  EXPECT_EQ(list.Group(1).panelHeight, 1);
  // A collapsed body still has a height of 1, hence 125 and not 126.
  EXPECT_EQ(list.TableHeight(), 4 * 48 + 126 + 150 - 125);
  list.ChangeGroupState(1);
  EXPECT_EQ(list.Group(1).panelHeight, 126);
  list.ChangeGroupState(3);
  list.ChangeGroupState(3);
  EXPECT_EQ(list.Group(3).panelHeight, 126);  // the compliance extra is not added back
  EXPECT_EQ(list.TableHeight(), 4 * 48 + 126 + 150);

  std::ifstream in(dir / "Logs" / "v.log");
  std::stringstream log;
  log << in.rdbuf();
  std::size_t warnings = 0;
  // The tabs around the word match it as a field of the log line, so a message that merely
  // contains it is not counted.
  for (std::size_t at = log.str().find("\tWarning\t"); at != std::string::npos;
       at = log.str().find("\tWarning\t", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 4u);  // the unknown caption, the unknown row, two rows with NULLs
  std::filesystem::remove_all(dir);
}

TEST(ReportListTest, KeyboardNavigationAcrossGroups) {
  CReportList list;
  list.Load({{GROUP_TOPS, "T"}, {GROUP_SETTINGS, "S"}, {GROUP_AUDIT, "A"}},
            {Row("t1", GROUP_TOPS), Row("t2", GROUP_TOPS), Row("a1", GROUP_AUDIT)});
  using E = CReportList::Element;
  EXPECT_EQ(list.NextControl(), (E{0, -1}));  // the first call only initialises
  // Group 1 has no reports and group 3 was not loaded, so both offer only their captions. The
  // repeated last entry checks that the position stops at the end.
  const std::vector<E> down = {{0, 0}, {0, 1}, {1, -1}, {2, -1}, {2, 0}, {3, -1}, {3, -1}};
  for (const E& e : down) EXPECT_EQ(list.NextControl(), e);
  // The way back enters group 2 at its bar and group 0 at its last bar, then stops at the first
  // caption.
  const std::vector<E> up = {{2, 0}, {2, -1}, {1, -1}, {0, 1}, {0, 0}, {0, -1}, {0, -1}};
  for (const E& e : up) EXPECT_EQ(list.PrevControl(), e);
  // A collapsed group's bars are skipped both ways.
  list.ChangeGroupState(0);
  EXPECT_EQ(list.NextControl(), (E{1, -1}));
  EXPECT_EQ(list.PrevControl(), (E{0, -1}));
  list.ChangeGroupState(0);
  // A click selects a bar; the next key moves on from it.
  EXPECT_TRUE(list.SelectReport(2, 0));
  // Group 1 has no bar 0. The refused call leaves the position on the bar selected before, which
  // the next check relies on.
  EXPECT_FALSE(list.SelectReport(1, 0));
  // The terms are the header and two bars of group 0, the header and empty body of group 1, and
  // the header of group 2.
  EXPECT_EQ(list.ControlTopPosition(), 48 + 84 + 48 + 0 + 48);
  EXPECT_EQ(list.NextControl(), (E{3, -1}));
  // The caption of group 3 lies one bar lower, at 270, because the body of group 2 now counts as
  // well.
  EXPECT_EQ(list.ControlTopPosition(), 48 + 84 + 48 + 0 + 48 + 42);
}

TEST(ReportListTest, ClickBeforeAnyKeyOnlyHighlights) {
  CReportList list;
  list.Load({{GROUP_AUDIT, "A"}}, {Row("a1", GROUP_AUDIT), Row("a2", GROUP_AUDIT)});
  EXPECT_TRUE(list.SelectReport(2, 1));
  EXPECT_FALSE(list.Initialized());
  // The first key call returns the clicked bar without moving on from it.
  EXPECT_EQ(list.NextControl(), (CReportList::Element{2, 1}));
}

// A new box counts as having its details shown, so the first Resize, made on opening, hides them
// and leaves the arrows as they are.
TEST(MessageBoxTest, DetailsToggleHeightsAndButton) {
  CMessageBoxDetails box("&Детали >>");
  box.Resize();  // opened: details hidden
  EXPECT_EQ(box.Height(), 196);
  EXPECT_EQ(box.ButtonText(), "&Детали >>");
  box.Resize();
  EXPECT_EQ(box.Height(), 349);
  EXPECT_EQ(box.ButtonText(), "&Детали <<");
  box.Resize();
  EXPECT_EQ(box.Height(), 196);
  EXPECT_EQ(box.ButtonText(), "&Детали >>");
}

}  // namespace
}  // namespace rview
