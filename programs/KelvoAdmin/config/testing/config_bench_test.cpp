// The configuration page in the console program on the GUI bench: KelvoAdmin
// logged in against the daemon stand-in and the test realm's KDC, the page
// chosen in the navigation panel; the vCenter edited, the connection dropped
// and opened again, every item's dialog opened, the settings exported and
// imported, the synchronisation tool started; in Russian, the run's default,
// every item and field reached by its name or control id through the bench's
// look-up; the stand-in's ordered log compared with a table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "console-bench.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-audit.h"
#include "tools/rarod-standin/standin-config.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-events.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-markerdialogs.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/standin-users.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

namespace fs = std::filesystem;
using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CWorld;

const char kPassword[] = "erin-pass-42";
using admin_test::kLoginCaptionRu;
const char kFrameTitle[] = "Kelvo: администрирование (основной сервер)";
const char kConsoleCaption[] = "Консоль управления Kelvo";
// The audit database dialog's largest size and its OK.
constexpr int kIdLargestSize = 1428;
constexpr int kIdOk = 1;

// The installation folder the console sees: the program's own files, with the
// two tools replaced by recording programs.
fs::path MakeInstallFolder(const fs::path& root) {
  const fs::path folder = root / "install";
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(fs::path(KELVOADMIN).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name == "KelvoCluster" || name == "KelvoForest") continue;
    fs::create_symlink(entry.path(), folder / name);
  }
  for (const char* tool : {"KelvoCluster", "KelvoForest"}) fs::copy_file(TOOL_RECORDER, folder / tool);
  return folder;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file's text once it holds `expected`, or what it holds after a bound: a
// program creates a file before it writes it, so it may be seen empty first.
std::string TextOnceWritten(const fs::path& path, const std::string& expected) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string text = ReadAll(path);
  while (text != expected && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = ReadAll(path);
  }
  return text;
}

bool WaitForFile(const fs::path& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Waits (with a bound) until the stand-in has served `n` calls of `id`.
bool WaitForCall(rarod_standin::CRarodModel& model, CallId id, std::size_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (model.CallCount(static_cast<std::int32_t>(id)) < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether the part of the frame where the configuration page shows its vCenter
// heading looks as it did in `reference`: the page is shown again.
bool SameHeading(const platform::ui::testing::CImage& a, const platform::ui::testing::CImage& b) {
  if (a.width != b.width || a.height != b.height || a.width < 420 || a.height < 352) return false;
  for (int y = 330; y < 352; ++y)
    for (int x = 240; x < 420; ++x)
      if (a.At(x, y) != b.At(x, y)) return false;
  return true;
}

TEST(ConfigInTheConsole, ServersReconnectionDialogsSettingsAndTools) {
  CBench bench({.goldens = CONFIG_GOLDENS, .shots = CONFIG_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("erin", kPassword);
  auto& world = CWorld::Get({.prefix = "config", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  // The families whose calls the page's dialogs make; the console's own and the
  // infrastructure's come last, so theirs answer the calls several serve.
  rarod_standin::CEventsModel events;
  events.SetState(rarod_standin::CEventsModel::Sample(5));
  events.Install(world.Model());
  rarod_standin::CSettingsModel settings;
  auto fresh = rarod_standin::CSettingsModel::FreshState();
  fresh.options = {{L"AuditDbBackupOn", L"1"}, {L"AuditDbMaxSize", L"2000"}, {L"AuditDbMaxAge", L"90"},
                   {L"AuditDbBackupPath", L"/var/backups/kelvo"}};
  settings.SetState(fresh);
  settings.Install(world.Model());
  rarod_standin::CAuditModel audit;
  audit.Install(world.Model());
  rarod_standin::CMarkerDialogsModel markerDialogs;
  markerDialogs.Install(world.Model());
  rarod_standin::CUsersModel users;
  users.Install(world.Model());
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  auto state = console.State();
  state.principal = FromUtf8("erin@" + realm.Realm());
  state.reservationFirst = L"10.20.0.1";
  state.reservationSecond = L"10.20.0.2";
  console.SetState(state);
  rarod_standin::CInfraModel infra;
  infra.Install(world.Model());
  rarod_standin::CConfigModel config;
  config.Install(world.Model());
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  const fs::path install = MakeInstallFolder(bench.Root());
  CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  key.SetValue(L"InstallDir", FromUtf8(install.string()));

  // The program's current folder, where the file dialogs start.
  const fs::path testFolder = fs::current_path();
  fs::current_path(bench.Root());
  ::unsetenv("KELVO_UI_LANG");  // the run's own language: Russian
  auto program = bench.Start(KELVOADMIN);
  fs::current_path(testFolder);
  const xcb_window_t login = bench.WaitForWindow(kLoginCaptionRu);
  ASSERT_NE(login, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("erin"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type(kPassword));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t frame = bench.WaitForWindow(kFrameTitle);
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.WaitForTitle(frame, kFrameTitle));

  // The navigation panel's and the page's items, by their names.
  const auto item = [&](const char* name) { EXPECT_TRUE(bench.ClickItem(frame, name)) << name; };
  item("172");  // "Конфигурация" in the navigation panel
  EXPECT_TRUE(bench.WindowMatches(frame, "config-page.png", {}, std::chrono::seconds(20))) << program->Output();
  // The title's control holds the whole line of its 16-point face, the
  // descenders of "Конфигурация" included (about 25 pixels at 96 dpi).
  int titles = 0;
  for (const auto& control : bench.Controls(frame)) {
    if (control.id != 1006 || control.text != "Конфигурация") continue;
    ++titles;
    EXPECT_GE(control.rect.height, 25);
  }
  EXPECT_EQ(titles, 1);

  // The vCenter: the connection dialog, tested, stored and reported; the other
  // pages told; the perimeter checked.
  item("01virtserver_edit_cmd");
  const xcb_window_t vc = bench.WaitForWindow("Подключение к серверу виртуализации");
  ASSERT_NE(vc, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("vc.kelvo.test"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("administrator@vsphere.local"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("vc-secret"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"space"}));  // keep the password: it outlives a reconnection
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::CheckVcServerInsidePerimeter, 1));
  EXPECT_TRUE(bench.WindowMatches(frame, "config-page-vcenter.png")) << program->Output();
  const platform::ui::testing::CImage shown = bench.Window(frame);
  // Back on the page from another: waits until it shows again.
  const auto backToConfig = [&] {
    item("172");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!SameHeading(bench.Window(frame), shown)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };

  // The events page once, loaded; back to the configuration.
  item("s03_headerlink1");
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::GetEvents, 1));
  EXPECT_TRUE(backToConfig());

  // The stand-in drops the connection under the next call: F5 finds the page's
  // read failed on a lost connection and offers the login again at once; with
  // it the page reads once more. Then "reconnect" opens the connection again,
  // every page hears that its data are stale, and the page reads once more.
  std::atomic<bool> dropNext{true};
  const auto token = world.Model().SetInterceptor(
      [&dropNext](std::uint64_t, std::int32_t, const rarod::Bytes&) -> std::optional<rarod_standin::CAnswer> {
        if (dropNext.exchange(false)) return rarod_standin::CAnswer{{}, true};
        return std::nullopt;
      });
  {
    // The page's empty part: below the last link of its left column.
    const auto edit = bench.Item(frame, "01virtserver_edit_cmd");
    ASSERT_TRUE(edit && edit->visible);
    bench.Click(frame, edit->rect.x + edit->rect.width / 2, edit->rect.y + edit->rect.height + 120);
  }
  EXPECT_TRUE(bench.Keys({"F5"}));
  const xcb_window_t relogin = bench.WaitForWindow(kLoginCaptionRu);
  ASSERT_NE(relogin, 0u) << program->Output();
  world.Model().ClearInterceptor(token);
  EXPECT_TRUE(bench.ScreenMatches("config-lost-login.png"));
  EXPECT_TRUE(bench.Type(kPassword));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::GetReservationIPs, 5));
  item("01authserver_reconnect_cmd");
  const xcb_window_t again = bench.WaitForWindow(kLoginCaptionRu);
  ASSERT_NE(again, 0u) << program->Output();
  EXPECT_TRUE(bench.Type(kPassword));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_NE(bench.WaitForWindow(kConsoleCaption), 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("config-reconnected.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::GetReservationIPs, 7));
  // The events page was told: shown again, it reads its events again.
  item("s03_headerlink1");
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::GetEvents, 2));
  EXPECT_TRUE(backToConfig());

  // Every item that opens a dialog opens it.
  struct SDialogItem {
    const char* item;
    const char* caption;
    const char* golden;  // the dialogs of this page
  };
  const SDialogItem dialogs[] = {
      {"01audit_event_cmd", "Настройка аудита событий", nullptr},
      {"03audit_smtp_cmd", "Уведомления по электронной почте", nullptr},
      {"05audit_snmp_cmd", "Уведомления SNMP", nullptr},
      {"07audit_db_backup_cmd", "База данных аудита", "config-audit-db.png"},
      {"09audit_syslog_cmd", "Параметры аудита", nullptr},
      {"03settings_console_cmd", "Параметры сервера", nullptr},
      {"05settings_trustdomens_cmd", "Доверенные домены", nullptr},
      {"07settings_matrix_cmd", "Допустимые сочетания меток", nullptr},
      {"09settings_mandate_access_cmd", "Мандатный доступ", nullptr},
  };
  for (const SDialogItem& d : dialogs) {
    SCOPED_TRACE(d.caption);
    item(d.item);
    const xcb_window_t shown = bench.WaitForWindow(d.caption);
    EXPECT_NE(shown, 0u) << program->Output();
    if (d.golden != nullptr) { EXPECT_TRUE(bench.WindowMatches(shown, d.golden)); }
    if (d.golden != nullptr && std::string(d.golden) == "config-audit-db.png") {
      // A save the daemon refuses keeps the dialog open with what was typed.
      const auto refuse = world.Model().SetInterceptor(
          [](std::uint64_t, std::int32_t id, const rarod::Bytes&) -> std::optional<rarod_standin::CAnswer> {
            if (id != static_cast<std::int32_t>(CallId::SetOptions)) return std::nullopt;
            return rarod_standin::CAnswer{rarod_standin::RefusalBytes(1, "Папка для копий недоступна для записи."), false};
          });
      EXPECT_TRUE(bench.ClickControl(shown, kIdLargestSize));
      EXPECT_TRUE(bench.Keys({"End"}));
      EXPECT_TRUE(bench.Type("0"));
      // The typed size shown and OK enabled before OK is clicked.
      EXPECT_TRUE(bench.WindowMatches(shown, "config-audit-db-typed.png"));
      EXPECT_TRUE(bench.TextIs(shown, kIdLargestSize, "20000"));
      EXPECT_TRUE(bench.ClickControl(shown, kIdOk));
      EXPECT_TRUE(WaitForCall(world.Model(), CallId::SetOptions, 1));
      EXPECT_TRUE(bench.ScreenMatches("config-audit-db-refused.png"));
      EXPECT_TRUE(bench.Keys({"Return"}));
      EXPECT_NE(bench.WaitForWindow(d.caption), 0u);
      EXPECT_TRUE(bench.WindowMatches(shown, "config-audit-db-kept.png"));
      world.Model().ClearInterceptor(refuse);
    }
    EXPECT_TRUE(bench.Keys({"Escape"}));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bench.WaitForWindow(d.caption, std::chrono::milliseconds(100)) != 0 && std::chrono::steady_clock::now() < end) {
    }
  }

  // The settings exported through the management library into the file chosen,
  // then imported from it (every page told again).
  const fs::path exported = bench.Root() / "settings.xml";
  item("11settings_export_cmd");
  ASSERT_NE(bench.WaitForWindow("Сохранение"), 0u) << program->Output();
  EXPECT_TRUE(bench.Type("settings"));  // the type's extension is added
  EXPECT_TRUE(bench.Keys({"Return"}));

  ASSERT_TRUE(WaitForFile(exported));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::ExportAllSettings, 1));
  EXPECT_EQ(TextOnceWritten(exported, config.State().document), config.State().document);
  item("13settings_import_cmd");
  ASSERT_NE(bench.WaitForWindow("Открытие"), 0u) << program->Output();
  EXPECT_TRUE(bench.Type("settings.xml"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::ImportAllSettings, 1));
  const auto imports = config.State().imports;
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].document, config.State().document);
  EXPECT_EQ(imports[0].vcHost, L"VC.KELVO.TEST");
  item("s03_headerlink1");
  EXPECT_TRUE(WaitForCall(world.Model(), CallId::GetEvents, 3));
  EXPECT_TRUE(backToConfig());

  // The tools: the installation's recording programs, by their full path.
  const std::string cluster = (install / "KelvoCluster").string() + "\n";
  const std::string forest = (install / "KelvoForest").string() + "\n";
  item("05authserver_reservation_settings_cmd");
  ASSERT_TRUE(WaitForFile(install / "KelvoCluster.args"));
  EXPECT_EQ(TextOnceWritten(install / "KelvoCluster.args", cluster), cluster);
  item("15import_export_cmd");
  ASSERT_TRUE(WaitForFile(install / "KelvoForest.args"));
  EXPECT_EQ(TextOnceWritten(install / "KelvoForest.args", forest), forest);

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  // The stand-in's log: the login, the page's reads, the vCenter edit, the
  // events page, the dropped read, the login again and the page's read, the
  // reconnection and its reads, the events
  // page told, the dialogs' reads, the export and the import (the events page
  // told again); the tools make no call.
  const rarod::creds_t vcCreds{L"VC.KELVO.TEST", L"administrator@vsphere.local", rarod::Password(L"vc-secret")};
  const std::string document = config.State().document;
  rarod::filter_t all;
  all.component = L"*";
  all.count = 2000;
  const std::vector<std::wstring> refresh{L"AuditAutorefreshInterval", L"AuditFullrefreshFrequency"};
  std::vector<rarod_standin::CLoggedCall> table{
      Call<CallId::GetCurrentPrincipal>(1), Call<CallId::GetProxyDomainName>(1), Call<CallId::GetKelvoMode>(1),
      Call<CallId::GetReservationIPs>(1), Call<CallId::GetProxyRole>(1),
      // the page: its panels, then its loader
      Call<CallId::GetNetworkingMode>(1), Call<CallId::GetReservationIPs>(1), Call<CallId::GetProxyRole>(1),
      // the vCenter edit
      Call<CallId::TestVcConnection>(1, {vcCreds}), Call<CallId::VcCredsChanged>(1, {vcCreds}),
      Call<CallId::GetNetworkingMode>(1), Call<CallId::CheckVcServerInsidePerimeter>(1, {std::wstring(L"VC.KELVO.TEST")}),
      // the events page
      Call<CallId::GetEventTraits>(1, {std::int32_t{1049}}), Call<CallId::GetEvents>(1, {all}), Call<CallId::GetOptions>(1, {refresh}),
      // F5: the read the stand-in drops
      Call<CallId::GetReservationIPs>(1),
      // the lost connection opened again at once, then the page's read
      Call<CallId::GetReservationIPs>(2), Call<CallId::GetProxyRole>(2), Call<CallId::GetCurrentPrincipal>(2),
      Call<CallId::GetProxyDomainName>(2), Call<CallId::GetReservationIPs>(2), Call<CallId::GetProxyRole>(2),
      // "reconnect": the connection opened again, then the page's read
      Call<CallId::GetReservationIPs>(3), Call<CallId::GetProxyRole>(3), Call<CallId::GetCurrentPrincipal>(3),
      Call<CallId::GetProxyDomainName>(3), Call<CallId::GetReservationIPs>(3), Call<CallId::GetProxyRole>(3),
      // the events page, told its data are stale, reads again when shown
      Call<CallId::GetEvents>(3, {all}), Call<CallId::GetOptions>(3, {refresh}),
      // the dialogs
      Call<CallId::GetUnsuppressableEvents>(3), Call<CallId::GetSuppressedEvents>(3),
      Call<CallId::GetEmailNotificationsSettings>(3), Call<CallId::GetSnmpNotificationsSettings>(3),
      Call<CallId::GetOptions>(3, {std::vector<std::wstring>{L"AuditDbBackupOn", L"AuditDbMaxSize", L"AuditDbMaxAge", L"AuditDbBackupPath"}}),
      Call<CallId::GetDbSizeFromFilesystem>(3),
      Call<CallId::SetOptions>(3, {std::vector<rarod::option_t>{{L"AuditDbBackupOn", L"1"}, {L"AuditDbMaxSize", L"20000"},
                                                                {L"AuditDbMaxAge", L"90"},
                                                                {L"AuditDbBackupPath", L"/var/backups/kelvo"}}}),
      Call<CallId::GetOptions>(3, {std::vector<std::wstring>{L"IsSyslogEnabled", L"SyslogHost", L"SyslogPort"}}),
      Call<CallId::GetOptions>(3, {std::vector<std::wstring>{L"AddRouteToProtectedNetwork", L"SmcAcctrl", L"SmcAlctrl",
                                                              L"SessionLevelsControl", L"AuditAutorefreshInterval"}}),
      Call<CallId::EnumDomains>(3), Call<CallId::GetDefaultRealmSuffix>(3),
      Call<CallId::GetAllowedSmarkerCombinationsMatrix>(3), Call<CallId::EnumSmarkerCategories>(3),
      Call<CallId::EnumSmarkerLevelsEx>(3), Call<CallId::GetOptions>(3, {std::vector<std::wstring>{L"SMarkerTrumps"}}),
      Call<CallId::GetPartakerNames>(3),
      // export and import
      Call<CallId::ExportAllSettings>(3, {vcCreds}),
      Call<CallId::ImportAllSettings>(3, {vcCreds, rarod::Bytes(document.begin(), document.end()), false}),
      Call<CallId::GetEvents>(3, {all}), Call<CallId::GetOptions>(3, {refresh})};
  beside.Expect(table);
}

}  // namespace
