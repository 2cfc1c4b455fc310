// The report page in the console program on the GUI bench: KelvoAdmin logged in
// against the daemon stand-in and the test realm's KDC, the page chosen in the
// navigation panel shows the organisation's options; a 142x71 logo picked by
// XTest in the file dialog and saved reaches the daemon as two BMP files; the
// viewer button starts the recorded program from the viewer's folder; the page
// and its buttons are reached by the navigation's item and their control ids
// through the bench's look-up. The stand-in's ordered log is compared with a
// table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "console-bench.h"
#include "kerberos/testing/test_realm.h"
#include "report/testing/bmp-file.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

// The navigation's item of the page, and the page's buttons and fields.
constexpr char kReportsItem[] = "331";
constexpr int kIdLogo = 1194;
constexpr int kIdSave = 1192;
constexpr int kIdViewer = 1193;
constexpr int kIdLogoPath = 1165;
constexpr int kIdCompany = 1163;

namespace fs = std::filesystem;
using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CWorld;

const char kPassword[] = "erin-pass-42";

// The folder of the run: the logo, the recording viewer; the current folder
// while it lives (the program inherits it and its file dialog opens there).
class CRunFolder {
 public:
  CRunFolder() : m_before(fs::current_path()) {
    // A fixed name: the page shows the logo's path, and the goldens hold it.
    m_path = fs::absolute(fs::temp_directory_path() / "kelvo-report-console");
    fs::remove_all(m_path);
    fs::create_directories(m_path);
    fs::current_path(m_path);
  }
  ~CRunFolder() {
    fs::current_path(m_before);
    fs::remove_all(m_path);
  }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_before, m_path;
};

TEST(ReportInTheConsole, ALogoPickedAndSavedThenTheViewerStarts) {
  CBench bench({.goldens = REPORT_GOLDENS, .shots = REPORT_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("erin", kPassword);
  auto& world = CWorld::Get({.prefix = "report", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CConsoleModel console;
  admin_test::InstallConsoleFamily(console, world, "erin");
  rarod_standin::CSettingsModel settings;
  settings.Install(world.Model());
  auto options = rarod_standin::CSettingsModel::FreshState();
  options.options = {{L"CompanyName", L"Акме"}, {L"CompanyDesc", L"Головной офис"}, {L"RepSelectedThemeId", L"1"}};
  settings.SetState(options);
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  CRunFolder folder;
  const auto bytes = report_test::GreyBmp(142, 71);
  std::ofstream(folder.Path() / "logo.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const fs::path record = folder.Path() / "record.txt";
  std::ofstream(folder.Path() / "KelvoReportViewer") << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '"
                                                     << record.string() << ".part'\nmv '" << record.string()
                                                     << ".part' '" << record.string() << "'\n";
  fs::permissions(folder.Path() / "KelvoReportViewer", fs::perms::owner_all);
  {
    CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    ASSERT_TRUE(key.SetValue(std::wstring(L"ReportViewerDir"), folder.Path().wstring()));
  }

  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "erin", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, kReportsItem));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-report-page.png", {}, std::chrono::seconds(20)))
      << program->Output();

  // The logo button, then the file dialog: its name typed, Return.
  EXPECT_TRUE(bench.ClickControl(frame, kIdLogo));
  const xcb_window_t files = bench.WaitForWindow("Открытие");
  ASSERT_NE(files, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("logo.bmp"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-report-logo.png", {}, std::chrono::seconds(20)));
  EXPECT_TRUE(bench.TextIs(frame, kIdLogoPath, (folder.Path() / "logo.bmp").string()));
  EXPECT_TRUE(bench.TextIs(frame, kIdCompany, "Акме"));
  const std::size_t logged = world.Model().LoggedCallCount();
  EXPECT_TRUE(bench.ClickControl(frame, kIdSave));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-report-saved.png", {}, std::chrono::seconds(20)));

  // A file that is not a bitmap: the console's error box under its own title;
  // the options and the logos read before are saved all the same.
  std::ofstream(folder.Path() / "notes.bmp") << "not a picture";
  EXPECT_TRUE(bench.ClickControl(frame, kIdLogo));
  const xcb_window_t again = bench.WaitForWindow("Открытие");
  ASSERT_NE(again, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("notes.bmp"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  for (int k = 0; k < 200 && bench.Geometry(again).width != 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(bench.ClickControl(frame, kIdSave));
  const xcb_window_t box = bench.WaitForWindow("Консоль управления Kelvo");
  ASSERT_NE(box, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(box, "../../../shell/testing/data/admin-wrong-password.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  for (int k = 0; k < 200 && bench.Geometry(box).width != 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // The viewer: the local console has no instance, so no arguments.
  EXPECT_TRUE(bench.ClickControl(frame, kIdViewer));
  for (int k = 0; k < 200 && !fs::exists(record); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(record));
  std::stringstream text;
  text << std::ifstream(record).rdbuf();
  EXPECT_EQ(text.str(), fs::canonical(folder.Path()).string() + "\n");

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  // The save: the options, then the two logos, 142x71 and 70x35, 24-bit.
  const auto log = world.Model().CallLog();
  ASSERT_GE(log.size(), logged + 2);
  const auto [large, small] = log[logged + 1].Request<CallId::SetReportingLogos>();
  EXPECT_EQ(report_test::BmpShape(large), "142x71x24");
  EXPECT_EQ(report_test::BmpShape(small), "70x35x24");
  const std::uint64_t c = world.Model().Openings().size();
  // The settings saved, twice the same with the logos after them.
  const std::vector<rarod::option_t> saved{{L"CompanyName", L"Акме"},
                                           {L"CompanyDesc", L"Головной офис"},
                                           {L"RepSelectedThemeId", L"1"},
                                           {L"IsLogoSquare", L"0"}};
  beside.Expect(admin_test::Then(
      admin_test::LoginCalls(c),
      std::vector{Call<CallId::GetOptions>(c, {std::vector<std::wstring>{L"CompanyName", L"CompanyDesc",
                                                                         L"RepSelectedThemeId", L"RepServerUrl",
                                                                         L"RepSmallLogo"}}),
                  Call<CallId::SetOptions>(c, {saved}), Call<CallId::SetReportingLogos>(c, {large, small}),
                  Call<CallId::SetOptions>(c, {saved}), Call<CallId::SetReportingLogos>(c, {large, small})}));
}

}  // namespace
