// The reservation wizard on the authentication server itself: the connection
// dialog's account logs in to this computer's daemon with Kerberos against the
// test realm's KDC; a wrong password shows its reason and the dialog again.
#include <gtest/gtest.h>

#include "KelvoCluster/run.h"
#include "KelvoCluster/settings-page.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/world.h"

namespace cluster {
namespace {

using rarod_standin::CWorld;

// One test runs the wizard twice in process over the same world and settings model: first with a
// wrong password, then with the right one. A scripted dialog hands out queued credentials and
// records each preset and error, which shows how often the wizard asked and what it reported. The
// model's options are read back after the second run to check what Finish wrote.
CWorld& World() { return CWorld::Get({.prefix = "cluster-srv", .instances = {""}, .rarodService = true, .realm = true}); }

class CEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { World(); }
};
// Registered during static initialisation, so the world is set up before the first test runs;
// googletest owns and deletes the environment.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CEnvironment);

class CScriptedUi : public IClusterUi {
 public:
  std::vector<std::optional<rarod::creds_t>> answers;
  std::vector<std::wstring> presets;
  std::vector<std::wstring> errors;
  std::optional<rarod::creds_t> AskLocalCredentials(const std::wstring& preset) override {
    presets.push_back(preset);
    // An empty queue answers as Cancel, so a script needs no closing entry and a repeated dialog
    // cannot loop forever.
    if (answers.empty()) return std::nullopt;
    // Copied out first, because the erase destroys the front element.
    auto next = answers.front();
    answers.erase(answers.begin());
    return next;
  }
  void ShowError(const std::wstring& text) override { errors.push_back(text); }
};

TEST(ClusterServerRoad, WrongPasswordAsksAgainThenTheWizardSaves) {
  auto& realm = ob_test::TestRealm();
  const std::wstring alice = FromUtf8("alice@" + realm.Realm());
  World().Reset();
  rarod_standin::CSettingsModel settings;
  settings.Install(World().Model());
  settings.AddPrincipal({L"Alice", alice, L"", 0x1, 0, 0});
  settings.SetCurrentPrincipal(alice);
  World().SetInstance("", {.host = "127.0.0.1", .port = std::to_string(World().Standin().Port()), .principal = "svc"});

  CScriptedUi ui;
  // One answer for two questions: the first takes the wrong password, the second finds the queue
  // empty and cancels, hence two presets but one error.
  ui.answers = {rarod::creds_t{L"", L"alice", rarod::Password(L"wrong")}};
  CClusterServices services;
  services.ui = &ui;
  services.pause = [](std::chrono::milliseconds) { ADD_FAILURE() << "a dialog repeats, no pause"; };
  ob_ctl::SetConsoleMessageBox([](HWND, const std::wstring&, const std::wstring&, UINT) { return IDOK; });
  // A refused password: the reason shown, the dialog again; Cancel ends with 0.
  EXPECT_EQ(cluster::Run({}, services), 0);
  EXPECT_EQ(ui.presets.size(), 2u);
  ASSERT_EQ(ui.errors.size(), 1u);
  // rfind from position 0 is a prefix test; the text after the prefix is left unchecked.
  EXPECT_EQ(ui.errors[0].rfind(L"Не удалось определить параметры подключения к серверу авторизации.", 0), 0u)
      << ToUtf8(ui.errors[0]);

  // The right password: the wizard shows the defaults and Finish writes them.
  ui = CScriptedUi{};
  ui.answers = {rarod::creds_t{L"", L"alice", rarod::Password(FromUtf8(ob_test::kAlicePassword))}};
  services.onShown = [](CSettingsPage& page) {
    wchar_t text[16] = {};
    GetDlgItemTextW(page.m_hWnd, kIdInterval, text, 16);
    EXPECT_STREQ(text, L"300");
    // Posted, not sent, so the press is handled after this callback has returned and the
    // activation is through.
    PostMessageW(page.GetSheet(), PSM_PRESSBUTTON, PSBTN_FINISH, 0);
  };
  EXPECT_EQ(cluster::Run({}, services), 0);
  EXPECT_TRUE(ui.errors.empty());
  ob_ctl::SetConsoleMessageBox(nullptr);
  const auto openings = World().Model().Openings();
  ASSERT_FALSE(openings.empty());
  // The last opening is the one checked, since the refused attempt can be logged before it.
  EXPECT_EQ(FromUtf8(openings.back().authenticated), alice);
  std::map<std::wstring, std::wstring> options;
  for (const auto& o : settings.State().options) options[o.name] = o.value;
  // operator[] yields an empty string for an absent option, so one that was never written fails
  // the comparison.
  EXPECT_EQ(options[L"EnableAutoFailover"], L"0");
  EXPECT_EQ(options[L"FmPollingInterval"], L"300");
  EXPECT_EQ(options[L"FmFailedAttemptsBeforeFailover"], L"2");
  EXPECT_EQ(options[L"FmForceSwitchRoles"], L"0");
}

}  // namespace
}  // namespace cluster
