// The report page from the console's dialog host under Xvfb, against the daemon
// stand-in, driven by XTest only: the scenario's options shown, a 142x71 BMP
// chosen by typing its name in the layer's file dialog, Save sending the options
// and call 119 whose two arrays are 142x71 and 70x35 24-bit BMP files, and the
// viewer button starting the recording program from "ReportViewerDir" with
// "-i" and the console's instance; without that value the note shows and the
// button stays off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmid/cmid.h"
#include "commonlib/registry.h"
#include "controls/skin-button.h"
#include "platform/base/testing/machine-root.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/shell/commdlg.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/testing/xvfb.h"
#include "report/report-page.h"
#include "report/testing/bmp-file.h"
#include "roleswitch/testing/x11-steps.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "ui-console/dialog-host.h"
#include "ui-console/settings-store.h"

namespace {

namespace fs = std::filesystem;
using admin_test::Centre;
using platform::ui::testing::CXClient;
using platform::ui::testing::PumpUntil;
using rarod_standin::CallId;

// The keycode tapped where the period of "logo.bmp" goes; the letters get theirs from
// CXClient::KeyOf.
constexpr std::uint8_t kPeriod = 60;

// The buffer starts zeroed, so a missing control reads as an empty string; text beyond 511
// characters is cut.
std::wstring Text(HWND dialog, int id) {
  wchar_t buffer[512] = {};
  GetDlgItemTextW(dialog, id, buffer, 512);
  return buffer;
}

class X11ReportPage : public admin_test::CX11BenchTest {
 protected:
  X11ReportPage() : CX11BenchTest(UI_TEST_FONTS_CONF) {}
  void SetUp() override {
    CX11BenchTest::SetUp();
    // The base class may already have ended the test; the members below then keep their empty
    // values, which TearDown checks for.
    if (Stopped()) return;
    m_settings.Install(m_model);
    auto state = rarod_standin::CSettingsModel::FreshState();
    // IsLogoSquare is left out here on purpose of the later comparison: Save has to add it by
    // itself.
    state.options = {{L"CompanyName", L"Acme"}, {L"CompanyDesc", L"Head office"}, {L"RepSelectedThemeId", L"1"}};
    m_settings.SetState(state);
    m_server = std::make_unique<rarod_standin::CRarodStandin>(m_model);
    std::wstring host = L"127.0.0.1", port = std::to_wstring(m_server->Port());
    cmidConnectToRarod(host, port, 60);
    // The process id keeps runs side by side apart. The path is made absolute, which also tells
    // TearDown that it was set.
    m_folder = fs::absolute(fs::temp_directory_path() / ("report-x11-" + std::to_string(::getpid())));
    fs::create_directories(m_folder);
    m_before = fs::current_path();
  }
  // Copes with a SetUp that stopped early: the window is then null and both paths are empty. The
  // current folder is put back before m_folder is removed, because a test may have made m_folder
  // the current one.
  void TearDown() override {
    if (m_window) DestroyWindow(m_window);
    if (!m_before.empty()) fs::current_path(m_before);
    if (m_folder.is_absolute()) fs::remove_all(m_folder);
  }
  // The page in the test host of the dialog host, loaded and on the screen.
  HWND OpenPage(std::optional<unsigned> instance) {
    admin_report::RegisterReportPage(m_host, instance);
    m_pages = std::make_unique<ob_console::CTestPageHost>(m_host);
    RECT rect{0, 0, 560, 330};
    m_window = m_pages->Create(nullptr, rect, L"Reports");
    ShowWindow(m_window, SW_SHOW);
    EXPECT_TRUE(m_pages->ShowPage(L"Reports"));
    HWND page = m_pages->PageWindow(L"Reports");
    // Waits for the loaded option as well as the drawn window: the golden comparisons need the
    // final picture, and XTest clicks need a window that is really on the screen.
    EXPECT_TRUE(PumpUntil([&] {
      return Text(page, admin_report::kCompanyNameId) == L"Acme" && platform::ui::testing::ServerShowsSurface(*m_x, m_window);
    }));
    return page;
  }
  // The click goes through the X server, so the page handles it only once messages are pumped;
  // each caller follows it with PumpUntil.
  void Click(HWND window) {
    const POINT p = Centre(window);
    m_x->Click(p.x, p.y);
  }
  void SetViewerFolder(const std::wstring& folder) {
    // A failed ASSERT leaves only this helper: the test is marked as failed but goes on.
    CRegistryKey key(ob_console::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    ASSERT_TRUE(key.SetValue(std::wstring(L"ReportViewerDir"), folder));
  }

  ob_test::CMachineRoot m_root{{.prefix = "report-x11"}};
  rarod_standin::CRarodModel m_model;
  rarod_standin::CSettingsModel m_settings;
  // Declared after the models so that it is destroyed before them; m_pages follows m_host for the
  // same reason.
  std::unique_ptr<rarod_standin::CRarodStandin> m_server;
  ob_console::CDialogHost m_host;
  std::unique_ptr<ob_console::CTestPageHost> m_pages;
  HWND m_window = nullptr;
  fs::path m_folder;
  fs::path m_before;
};

TEST_F(X11ReportPage, ALogoChosenInTheFileDialogIsSavedAndTheViewerStarts) {
  // With an unset, empty m_folder the files below would land in whatever folder is current.
  ASSERT_TRUE(m_folder.is_absolute());
  // A row of 142 pixels takes 426 bytes, padded to 428; 71 rows and the 54 header bytes make a
  // file of 30442 bytes.
  const auto bytes = report_test::GreyBmp(142, 71);
  std::ofstream(m_folder / "logo.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const fs::path record = m_folder / "record.txt";
  // The script writes its working folder and then each argument on a line of its own. It fills a
  // ".part" file and renames it at the end, so once record.txt exists it is complete.
  std::ofstream(m_folder / "KelvoReportViewer") << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '"
                                                << record.string() << ".part'\nmv '" << record.string() << ".part' '"
                                                << record.string() << "'\n";
  fs::permissions(m_folder / "KelvoReportViewer", fs::perms::owner_all);
  SetViewerFolder(m_folder.wstring());
  // The file dialog opens in the current folder (put back by TearDown).
  fs::current_path(m_folder);

  HWND page = OpenPage(4u);
  EXPECT_EQ(Text(page, admin_report::kCompanyDescId), L"Head office");
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_window, "x11-report-page.png"));

  admin_test::CX11Steps steps;
  HWND fileDialog = nullptr;
  // The keys go to whichever window has the focus, so the step waits until the dialog's name edit
  // holds it and the dialog is visible.
  steps.Add("the file dialog", [&] {
    HWND active = GetActiveWindow();
    if (active && active != m_window && GetDlgItem(active, edt1)) fileDialog = active;
    // (Its name edit's caret blinks: the screen is not compared here.)
    return fileDialog && GetFocus() == GetDlgItem(fileDialog, edt1) && IsWindowVisible(fileDialog);
  }, [&] {
    for (char c : std::string("logo")) m_x->Tap(CXClient::KeyOf(c));
    m_x->Tap(kPeriod);
    for (char c : std::string("bmp")) m_x->Tap(CXClient::KeyOf(c));
    m_x->Tap(admin_test::kKeyEnter);
  });
  // Started before the click, so the steps are already waiting when the file dialog opens.
  steps.Start();
  Click(GetDlgItem(page, admin_report::kLogoButtonId));
  // Save becoming enabled shows that the page has taken the chosen file, not just that the keys
  // were sent.
  ASSERT_TRUE(PumpUntil([&] { return steps.Done() && IsWindowEnabled(GetDlgItem(page, admin_report::kSaveButtonId)); }));
  EXPECT_EQ(fs::path(Text(page, admin_report::kLogoTextId)), fs::canonical(m_folder) / "logo.bmp");

  // Calls made while the page loaded are already in the log; this count is the index of the first
  // call that Save makes.
  const std::size_t logged = m_model.LoggedCallCount();
  Click(GetDlgItem(page, admin_report::kSaveButtonId));
  // Save turns itself off again when it is done, which marks the moment to read the log.
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowEnabled(GetDlgItem(page, admin_report::kSaveButtonId)); }));
  const auto log = m_model.CallLog();
  std::vector<std::int32_t> ids;
  for (std::size_t i = logged; i < log.size(); ++i) ids.push_back(log[i].callId);
  // Compares the whole list, so an extra call or the reverse order fails too. It must stop the
  // test here, since the lines below index both entries.
  ASSERT_EQ(ids, (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::SetOptions),
                                            static_cast<std::int32_t>(CallId::SetReportingLogos)}));
  EXPECT_EQ(std::get<0>(log[logged].Request<CallId::SetOptions>()),
            (std::vector<rarod::option_t>{{L"CompanyName", L"Acme"},
                                          {L"CompanyDesc", L"Head office"},
                                          {L"RepSelectedThemeId", L"1"},
                                          {L"IsLogoSquare", L"0"}}));
  // Both pictures keep the logo's two-to-one shape: 142 by 71 and 70 by 35.
  const auto [large, small] = log[logged + 1].Request<CallId::SetReportingLogos>();
  EXPECT_EQ(report_test::BmpShape(large), "142x71x24");
  EXPECT_EQ(report_test::BmpShape(small), "70x35x24");

  Click(GetDlgItem(page, admin_report::kViewerButtonId));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(record); }));
  std::stringstream text;
  text << std::ifstream(record).rdbuf();
  // The shell's pwd line is compared with the canonical path, since the temporary folder may be
  // reached through a symbolic link.
  EXPECT_EQ(text.str(), fs::canonical(m_folder).string() + "\n-i\n4\n");
}

TEST_F(X11ReportPage, WithoutAViewerFolderTheNoteShowsAndTheButtonIsOff) {
  // ReportViewerDir is not written in this test, and that alone decides the note and the button;
  // the missing instance only affects arguments.
  HWND page = OpenPage(std::nullopt);
  EXPECT_EQ(Text(page, admin_report::kViewerNoteId), L"The report viewer is not installed on this computer.");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, admin_report::kViewerButtonId)));
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_window, "x11-report-page-no-viewer.png"));
}

}  // namespace
