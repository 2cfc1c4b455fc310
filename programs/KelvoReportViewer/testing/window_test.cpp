// The interactive start on a workstation without an instance: the error box on
// the window layer, then the authentication client started by its full path in
// the program's folder, and the exit code -1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "KelvoReportViewer/msgbox-window.h"
#include "platform/ui/testing/bench.h"

namespace {

using platform::ui::testing::CBench;

TEST(ViewerWindowTest, StartFromClientBoxThenTheClientByItsPath) {
  CBench bench({.goldens = RVIEW_GOLDENS, .shots = RVIEW_SHOTS});
  ASSERT_TRUE(bench.Error().empty()) << bench.Error();
  const std::filesystem::path app = std::filesystem::temp_directory_path() / ("rview-app-" + std::to_string(getpid()));
  std::filesystem::create_directories(app);
  std::filesystem::copy_file(KELVO_REPORT_VIEWER, app / "KelvoReportViewer");
  {
    std::ofstream client(app / "client");
    // The mark is written aside and renamed into place, so the test never
    // reads it between its making and its line.
    client << "#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho \"$0\" > \"$d/client-started.tmp\" && mv \"$d/client-started.tmp\" \"$d/client-started\"\n";
  }
  std::filesystem::permissions(app / "client", std::filesystem::perms::owner_all);

  auto program = bench.Start((app / "KelvoReportViewer").string(), {});
  const xcb_window_t box = bench.WaitForWindow("Ошибка");
  ASSERT_NE(box, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(box, "start-from-client.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_EQ(program->Wait(), 255) << program->Output();
  // The detached client writes its mark on its own time: wait for it, bounded.
  for (int i = 0; i < 200 && !std::filesystem::exists(app / "client-started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream mark(app / "client-started");
  std::string started;
  std::getline(mark, started);
  EXPECT_EQ(started, (app / "client").string());
  std::filesystem::remove_all(app);
}

TEST(ViewerWindowTest, MessageBoxFoldsAndUnfoldsItsDetails) {
  CBench bench({.goldens = RVIEW_GOLDENS, .shots = RVIEW_SHOTS});
  ASSERT_TRUE(bench.Error().empty()) << bench.Error();
  auto program = bench.Start(MSGBOX_HOST, {});
  const xcb_window_t box = bench.WaitForWindow("Kelvo Report Viewer");
  ASSERT_NE(box, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(box, "msgbox-folded.png"));
  EXPECT_TRUE(bench.ClickControl(box, rview::frmMessageBox::kDetailsButton));  // "Details >>"
  EXPECT_TRUE(bench.WindowMatches(box, "msgbox-details.png"));
  EXPECT_TRUE(bench.Keys({"Escape"}));
  EXPECT_EQ(program->Wait(), 0) << program->Output();
}

}  // namespace
