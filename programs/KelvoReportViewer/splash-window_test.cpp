/*
 * Checks the wait splash's position as plain arithmetic, then the silent case, and last a real
 * start-up splash from showing to hiding.
 */
#include "KelvoReportViewer/splash-window.h"

#include <gtest/gtest.h>

#include "KelvoReportViewer/log.h"
#include "commonlib/utf8.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/pump.h"

namespace rview {
namespace {

TEST(SplashWindowTest, StartAndWaitSplashes) {
  const POINT a = frmSplash::WaitPosition({100, 130}, {800, 600});
  EXPECT_EQ(a.x, 100 + 400 - 259);
  EXPECT_EQ(a.y, 130 + 300 - 25);
  // A main window on a second monitor to the left: the splash follows it.
  const POINT b = frmSplash::WaitPosition({-1900, 40}, {1000, 700});
  EXPECT_EQ(b.x, -1900 + 500 - 259);
  EXPECT_EQ(b.y, 40 + 350 - 25);

  // The flag is global: it must be set before Run, which reads it through Show, and cleared again
  // or the second splash would have no window either.
  Global::IsSilent = true;
  frmSplash quiet;
  quiet.Run();
  EXPECT_EQ(quiet.Handle(), nullptr);
  Global::IsSilent = false;

  frmSplash splash;
  splash.Run();
  platform::ui::testing::Pump();
  ASSERT_NE(splash.Handle(), nullptr);
  EXPECT_TRUE(IsWindowVisible(splash.Handle()));
  RECT r{};
  GetWindowRect(splash.Handle(), &r);
  EXPECT_EQ(r.right - r.left, frmSplash::kWidth);
  EXPECT_EQ(r.bottom - r.top, frmSplash::kHeight);
  wchar_t text[128] = {};
  GetWindowTextW(GetDlgItem(splash.Handle(), frmSplash::kMessage), text, 127);
  // The expected texts are Russian, and the test sets no UI language itself.
  EXPECT_EQ(ToUtf8(text), "Запуск приложения, пожалуйста, подождите...");
  splash.GetCloseNotifier()();
  // The notifier hides the window without destroying it, so the handle is still valid for this
  // query.
  EXPECT_FALSE(IsWindowVisible(splash.Handle()));
  EXPECT_EQ(splash.GetErrMsg(), "Ошибка");
}

}  // namespace
}  // namespace rview
