// The reservation wizard as a program on the authentication server itself (the
// daemon's service installed, the test realm's KDC), under the GUI bench's X
// server and driven by XTest as a person drives it: the account typed into the
// connection dialog for this computer's daemon, then the settings page. The
// dialog makes the main thread a window thread, so the log-in and its reads that
// follow it must run off that thread (the client library aborts the program
// otherwise). The stand-in's ordered call log is compared with a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CLoggedCall;
using rarod_standin::CWorld;

constexpr char kWizardTitle[] = "Мастер настройки горячего резервирования";
constexpr char kLoginCaption[] = "Соединение с локальным сервером";
// The page's switch and numbers, and the message dialog's text.
constexpr int kIdEnabled = 1060;
constexpr int kIdInterval = 1056;
constexpr int kIdAttempts = 1058;
constexpr int kIdMessageText = 2512;

CWorld& World() {
  return CWorld::Get({.prefix = "cluster-srv-x11", .instances = {""}, .rarodService = true, .realm = true});
}

// The calls of one connection that lets the wizard in: the logged-on
// principal's record (its name, then its entry in the list: the rights
// check), the server's role, then the pair's switching options read.
std::vector<CLoggedCall> Opening(std::uint64_t c) {
  return {Call<CallId::GetCurrentPrincipal>(c), Call<CallId::EnumPrincipals>(c, {L"", false}),
          Call<CallId::GetProxyRole>(c),
          Call<CallId::GetOptions>(
              c, {std::vector<std::wstring>{L"EnableAutoFailover", L"FmPollingInterval", L"FmFailedAttemptsBeforeFailover"}})};
}

// The wizard on the server, its daemon the world's stand-in with the realm's
// alice logged in as its security administrator; automatic switching on, a
// check every 900 seconds, 4 failed checks before the switch.
class ClusterServerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench.Error(), "");
    alice = FromUtf8("alice@" + ob_test::TestRealm().Realm());
    settings.Install(world.Model());
    settings.AddPrincipal({L"Alice", alice, L"", 0x1, 0, 0});
    settings.SetCurrentPrincipal(alice);
    settings.SetOption(L"EnableAutoFailover", L"1");
    settings.SetOption(L"FmPollingInterval", L"900");
    settings.SetOption(L"FmFailedAttemptsBeforeFailover", L"4");
  }

  // Types alice and the password into the connection dialog, once it is shown,
  // and presses OK.
  bool LogIn(const std::string& password) {
    return bench.WaitForWindow(kLoginCaption) != 0 && bench.Type("alice") && bench.Keys({"Tab"}) &&
           bench.Type(password) && bench.Keys({"Return"});
  }

  // Whether the page shows the options the daemon keeps.
  bool ShowsTheServersOptions(xcb_window_t sheet) {
    const auto enabled = bench.WaitForControl(sheet, kIdEnabled, [](const auto& c) { return c.visible; });
    return enabled && enabled->checked && bench.ControlText(sheet, kIdInterval) == "900" &&
           bench.ControlText(sheet, kIdAttempts) == "4";
  }

  std::wstring Option(const wchar_t* name) {
    for (const auto& o : settings.State().options) {
      if (o.name == name) return o.value;
    }
    return {};
  }

  CBench bench{{.goldens = CLUSTER_GOLDENS, .shots = CLUSTER_SHOTS}};
  CWorld& world = World();
  rarod_standin::CStandinBeside beside{world};
  rarod_standin::CSettingsModel settings;
  std::wstring alice;
  std::unique_ptr<platform::ui::testing::CProgramUnderTest> program;
};

// Started without an instance: the connection dialog, alice's account, then
// the page with the server's options; an edited interval saved with the
// keyboard is the one write, and the program ends with 0.
TEST_F(ClusterServerWindow, TheLocalLogInBringsThePageAndSaves) {
  std::vector<CLoggedCall> table = Opening(1);
  table.push_back(Call<CallId::SetOptions>(
      1, {std::vector<rarod::option_t>{{L"EnableAutoFailover", L"1"},
                                       {L"FmPollingInterval", L"600"},
                                       {L"FmFailedAttemptsBeforeFailover", L"4"},
                                       {L"FmForceSwitchRoles", L"0"}}}));
  beside.Expect(table);
  program = bench.Start(KELVO_CLUSTER);
  ASSERT_TRUE(LogIn(ob_test::kAlicePassword)) << program->Output();
  const xcb_window_t sheet = bench.WaitForWindow(kWizardTitle);
  ASSERT_NE(sheet, 0u) << program->Output();
  ASSERT_TRUE(ShowsTheServersOptions(sheet)) << program->Output();

  // The interval replaced, and Return presses "Сохранить".
  EXPECT_TRUE(bench.ClickControl(sheet, kIdInterval));
  EXPECT_TRUE(bench.Keys({"End"}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bench.Keys({"BackSpace"}));
  EXPECT_TRUE(bench.Type("600"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_EQ(Option(L"FmPollingInterval"), L"600");
  const auto openings = world.Model().Openings();
  ASSERT_EQ(openings.size(), 1u);
  EXPECT_EQ(FromUtf8(openings[0].authenticated), alice);
}

// A wrong password: the error box with the failure's reason, then the dialog
// again; the right password brings the page, and the wizard cancelled ends the
// program with 0. The refused attempt opened connection 1 and made no call.
TEST_F(ClusterServerWindow, ARefusedLogInShowsTheErrorAndTheDialogAgain) {
  beside.Expect(Opening(2));
  program = bench.Start(KELVO_CLUSTER);
  const auto known = bench.Windows(kWizardTitle);
  ASSERT_TRUE(LogIn("not-alices")) << program->Output();
  const xcb_window_t box = bench.WaitForNewWindow(kWizardTitle, known);
  ASSERT_NE(box, 0u) << program->Output();
  const std::string text = bench.ControlText(box, kIdMessageText);
  EXPECT_EQ(text.rfind("Не удалось определить параметры подключения к серверу авторизации.", 0), 0u) << text;
  EXPECT_NE(text.find("Причина: '"), std::string::npos) << text;
  EXPECT_TRUE(bench.Keys({"Return"}));

  ASSERT_TRUE(LogIn(ob_test::kAlicePassword)) << program->Output();
  const xcb_window_t sheet = bench.WaitForNewWindow(kWizardTitle, {box});
  ASSERT_NE(sheet, 0u) << program->Output();
  EXPECT_TRUE(ShowsTheServersOptions(sheet)) << program->Output();
  EXPECT_TRUE(bench.Keys({"Escape"}));
  const xcb_window_t question = bench.WaitForNewWindow(kWizardTitle, {box, sheet});
  ASSERT_NE(question, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_EQ(Option(L"FmPollingInterval"), L"900");
  const auto openings = world.Model().Openings();
  ASSERT_EQ(openings.size(), 2u);
  EXPECT_FALSE(openings[0].opened);
  EXPECT_TRUE(openings[1].opened);
  EXPECT_EQ(FromUtf8(openings[1].authenticated), alice);
}

// Refusals after the log-in, each thrown off the window thread and shown on
// it: the error box with its text, OK, and the program ends with 0 without the
// dialog again; the calls stop where the refusal was known.
TEST(ClusterServerWindowRefusals, EachShowsItsBoxAndEndsTheRun) {
  struct Case {
    const char* what;
    std::uint32_t roles;
    rarod::host_role_t role;
    std::string text;  // the box's text starts with it
    bool roleAsked;
  };
  const std::string alice = "alice@" + ob_test::TestRealm().Realm();
  const std::string noRights = "Пользователь '" + alice + "' не имеет достаточных прав";
  const Case cases[] = {
      {"not a security administrator", 0x4, rarod::host_role_t{1}, noRights, false},
      {"a read-only administrator", 0x201, rarod::host_role_t{1}, noRights, false},
      {"the backup server", 0x1, rarod::host_role_t::BackupServer,
       "Мастер настройки горячего резервирования может быть запущен только на основном сервере", true},
  };
  CBench bench{{.goldens = CLUSTER_GOLDENS, .shots = CLUSTER_SHOTS}};
  ASSERT_EQ(bench.Error(), "");
  CWorld& world = World();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CLoggedCall> table{Call<CallId::GetCurrentPrincipal>(1), Call<CallId::EnumPrincipals>(1, {L"", false})};
    if (c.roleAsked) table.push_back(Call<CallId::GetProxyRole>(1));
    rarod_standin::CStandinBeside beside{world, table};
    rarod_standin::CSettingsModel settings;
    settings.Install(world.Model());
    settings.AddPrincipal({L"Alice", FromUtf8(alice), L"", c.roles, 0, 0});
    settings.SetCurrentPrincipal(FromUtf8(alice));
    settings.SetHostRole(c.role);

    auto program = bench.Start(KELVO_CLUSTER);
    ASSERT_NE(bench.WaitForWindow(kLoginCaption), 0u) << program->Output();
    ASSERT_TRUE(bench.Type("alice") && bench.Keys({"Tab"}) && bench.Type(ob_test::kAlicePassword) &&
                bench.Keys({"Return"}));
    const xcb_window_t box = bench.WaitForWindow(kWizardTitle);
    ASSERT_NE(box, 0u) << program->Output();
    const std::string text = bench.ControlText(box, kIdMessageText);
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    EXPECT_TRUE(bench.Keys({"Return"}));
    EXPECT_EQ(program->Wait(), 0) << program->Output();
  }
}

}  // namespace
