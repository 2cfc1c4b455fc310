/*
 * Drives a real message box window through its fold and unfold cycle, then checks the log line and
 * the silent case. The box's controls are found by their identifiers, and messages are pumped
 * after each change before the window is measured. The steps share the log file and
 * Global::IsSilent, so their order matters.
 */
#include "KelvoReportViewer/msgbox-window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KelvoReportViewer/log.h"
#include "commonlib/utf8.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/pump.h"

namespace rview {
namespace {

std::string Text(HWND w) {
  wchar_t buf[256] = {};
  GetWindowTextW(w, buf, 255);
  return ToUtf8(buf);
}

int Height(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r.bottom - r.top;
}

TEST(MessageBoxWindowTest, OpensFoldedAndTogglesItsDetails) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rview-mb-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "Logs");
  Log::Instance().SetPath((dir / "Logs" / "v.log").string());
  // Must be false before Create, which otherwise returns null.
  Global::IsSilent = false;

  frmMessageBox box("Kelvo Report Viewer", "Не удалось показать отчет", "connection refused", "at ShowReport",
                    MsgIcon::WARNING);
  const HWND w = box.Create(nullptr);
  ASSERT_NE(w, nullptr);
  platform::ui::testing::Pump();
  EXPECT_EQ(Text(w), "Kelvo Report Viewer");
  EXPECT_EQ(Height(w), 196);
  const HWND details = GetDlgItem(w, frmMessageBox::kDetailsButton);
  EXPECT_EQ(Text(details), "&Детали >>");
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, frmMessageBox::kDetailsBox)));
  EXPECT_EQ(Text(GetDlgItem(w, frmMessageBox::kMessage)), "Не удалось показать отчет");

  // BM_CLICK makes the button send WM_COMMAND to its parent, so the click passes through Proc to
  // Resize as a user's would.
  SendMessageW(details, BM_CLICK, 0, 0);
  platform::ui::testing::Pump();
  EXPECT_EQ(Height(w), 349);
  EXPECT_EQ(Text(details), "&Детали <<");
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, frmMessageBox::kDetailsBox)));
  SendMessageW(details, BM_CLICK, 0, 0);
  platform::ui::testing::Pump();
  EXPECT_EQ(Height(w), 196);
  EXPECT_EQ(Text(details), "&Детали >>");

  std::ifstream in(dir / "Logs" / "v.log", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  // The details stand before the box's text in the line, and the level is Error although the box
  // was made with WARNING.
  EXPECT_NE(log.str().find("\tError\tОшибка: connection refused\r\n\r\nСтек: at ShowReport\tНе удалось показать отчет\r\n"),
            std::string::npos)
      << log.str();

  // The unattended run: only the log line, no window.
  Global::IsSilent = true;
  frmMessageBox quiet("c", "quiet text", "m", "s", MsgIcon::ERR);
  quiet.ShowDialog(nullptr);
  EXPECT_EQ(quiet.Handle(), nullptr);
  // The flag is global, so it is put back for tests that run later in the same process.
  Global::IsSilent = false;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rview
