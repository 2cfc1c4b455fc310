// The program on the authentication server itself (the daemon's service
// installed): the source is this computer's daemon, reached with the logon
// session's Kerberos tickets or a user and password against the test realm's
// KDC; each target is named by its host and reached at the local daemon's port
// under its own principal, with the account stored for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "KelvoForest/cfg.h"
#include "KelvoForest/creds-storage.h"
#include "KelvoForest/report.h"
#include "KelvoForest/run.h"
#include "cmid/cmid.h"
#include "commonlib/testing/run-program.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "KelvoForest/testing/forest-world.h"

namespace forest {
namespace {

using rarod_standin::CKerberosSettings;
using rarod_standin::CRarodModel;
using rarod_standin::CRarodStandin;
using rarod_standin::CSettingsModel;
using rarod_standin::CWorld;

CWorld& World() {
  auto& world = CWorld::Get({.prefix = "forest-srv", .instances = {""}, .rarodService = true, .realm = true});
  forest_test::InstallProduct();
  return world;
}

class CServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { World(); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CServerEnvironment);

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A daemon with the settings model whose current principal is the realm's alice.
struct CServer {
  CRarodModel model;
  CSettingsModel settings;
  CRarodStandin standin;
  CServer(const std::string& user, CKerberosSettings kerberos, rarod_standin::CListen listen = {},
          std::uint32_t roles = 0x1)
      : standin(model, listen, std::move(kerberos)) {
    settings.Install(model);
    settings.AddPrincipal({FromUtf8(user), FromUtf8(user), L"", roles, 0, 0});
    settings.SetCurrentPrincipal(FromUtf8(user));
  }
};

// A target as a second server: its own loopback address, the local daemon's
// port, its own principal.
std::unique_ptr<CServer> SecondServer(const std::string& address, std::uint16_t port, std::uint32_t roles = 0x1) {
  auto& realm = ob_test::TestRealm();
  const std::string service = "svc/" + address + "/" + realm.Realm();
  realm.AddRandomKeyPrincipal(service);
  const auto keytab = realm.Folder() / (address + ".keytab");
  realm.ExportKeytab(service, keytab);
  return std::make_unique<CServer>("alice@" + realm.Realm(),
                                   CKerberosSettings{"FILE:" + keytab.string(), service + "@" + realm.Realm()},
                                   rarod_standin::CListen{address, port}, roles);
}

class ForestServerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    World().Reset();
    auto& realm = ob_test::TestRealm();
    alice = "alice@" + realm.Realm();
    realm.Kinit("alice", ob_test::kAlicePassword, realm.DefaultCache().string());
    source = std::make_unique<CServer>(alice, CKerberosSettings{});
    source->settings.AddPrincipal({L"ad@R", L"AD", L"", 0x4, 0, 0});
    source->settings.AddCategory(L"Red", L"", 0xFF0000);
    source->settings.SetPartaker({L"vm-1", rarod::partaker_type_t::VirtualMachine, 2000, 0, 1});
    World().SetInstance("", {.host = "127.0.0.1", .port = std::to_string(source->standin.Port()), .principal = "svc"});
  }
  std::string alice;
  std::unique_ptr<CServer> source;
};

TEST_F(ForestServerRoad, SilentRunsStoreTheAccountThenUseIt) {
  auto second = SecondServer("127.0.0.2", source->standin.Port());
  auto readOnly = SecondServer("127.0.0.3", source->standin.Port(), 0x201);
  const auto sourceBefore = CSettingsModel::Describe(source->settings.State());
  const auto reportFile = World().Folder() / "server-report.txt";
  std::filesystem::remove(reportFile);
  const CCredsStorageImpl store;
  store.Erase(L"127.0.0.2");

  // The target password comes on standard input, never on the command line.
  auto run = ob_test::RunProgram(KELVO_FOREST,
                                 {"--silent-mode", "true", "-l", "127.0.0.2;127.0.0.3;;127.0.0.9", "-x", "alice",
                                  "-o", "true", "-r", reportFile.string()},
                                 std::string(ob_test::kAlicePassword) + "\n");
  EXPECT_EQ(run.status, 1) << run.err;
  // The computer's name differs by machine: the golden names it "<this computer>".
  std::string report = ReadFile(reportFile);
  report = std::regex_replace(report, std::regex("^(\r\n\\S+ )" + std::regex_replace(
                                                     ToUtf8(CReportHelperImpl::GetComputerNameW()),
                                                     std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")),
                              "$1<this computer>");
  report = std::regex_replace(report, std::regex("127\\.0\\.0\\.9:[0-9]+"), "127.0.0.9:<port>");
  const auto goldenPath = std::filesystem::path(FOREST_GOLDENS) / "silent-server.txt";
  if (std::getenv("OB_UPDATE_GOLDENS") != nullptr) std::ofstream(goldenPath, std::ios::binary) << report;
  EXPECT_EQ(report, ReadFile(goldenPath)) << report;
  EXPECT_EQ(second->settings.State().principals.size(), 2u);
  EXPECT_EQ(second->settings.State().categories.size(), 1u);
  EXPECT_EQ(readOnly->settings.State().principals.size(), 1u);
  EXPECT_EQ(CSettingsModel::Describe(source->settings.State()), sourceBefore);
  ASSERT_TRUE(second->model.WaitForOpenings(1));
  EXPECT_EQ(second->model.Openings().back().authenticated, alice);
  rarod::creds_t stored;
  ASSERT_TRUE(store.Load(L"127.0.0.2", stored));
  EXPECT_EQ(stored.user, L"alice");

  // Without an account on the line the stored one is used; the store is kept.
  run = ob_test::RunProgram(KELVO_FOREST, {"-s", "true", "-l", "127.0.0.2", "-r", reportFile.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(second->model.WaitForOpenings(2));
  EXPECT_EQ(second->model.Openings().back().authenticated, alice);
  ASSERT_TRUE(store.Load(L"127.0.0.2", stored));
  EXPECT_EQ(stored.user, L"alice");
  store.Erase(L"127.0.0.2");
  store.Erase(L"127.0.0.3");
  store.Erase(L"127.0.0.9");
}

// A refused log-in of the source cannot be repeated by a dialog: three attempts
// with a pause between them, then the error's code; Cancel of the dialog ends
// the run with 0.
TEST_F(ForestServerRoad, RefusedSourceLoginIsTriedThreeTimes) {
  int pauses = 0;
  CRunServices services;
  services.pause = [&](std::chrono::milliseconds pause) {
    EXPECT_EQ(pause, kConnectPause);
    ++pauses;
  };
  services.now = [] { return std::tm{}; };
  const std::int32_t status = forest::Run({L"-s", L"true", L"-u", L"alice", L"-p", L"wrong"}, services);
  EXPECT_NE(status, 0);
  EXPECT_EQ(pauses, kConnectAttempts - 1);

  struct CCancel : IConnectionUi {
    std::optional<rarod::creds_t> AskLocalCredentials(HWND, const std::wstring&) override {
      ++asked;
      return asked == 1 ? std::optional<rarod::creds_t>(rarod::creds_t{L"127.0.0.1", L"alice", {}}) : std::nullopt;
    }
    void ShowError(HWND, const std::wstring& text) override { shown.push_back(text); }
    int asked = 0;
    std::vector<std::wstring> shown;
  } ui;
  services.ui = &ui;
  services.runWizard = [](CWizardContext&) { return 7; };
  // A wrong (empty) password, then Cancel: the dialog came back, the run ends 0.
  EXPECT_EQ(forest::Run({}, services), 0);
  EXPECT_EQ(ui.asked, 2);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].substr(0, 20), L"Не удалось определит");
  EXPECT_EQ(pauses, kConnectAttempts - 1);
}

}  // namespace
}  // namespace forest
