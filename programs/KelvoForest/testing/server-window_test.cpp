// The wizard as a program on the authentication server (the daemon's service
// installed, the test realm's KDC), under the GUI bench's X server and driven by
// XTest as a person drives it: the source's account typed into the connection
// dialog, targets added through the dialog and removed with the link. The daemon
// holds the first write of the saved target list; the wizard is cancelled, or
// runs the synchronisation, while the write is out. The stand-in's ordered call
// log holds every write, in the order of the commands, and the run after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KelvoForest/creds-storage.h"
#include "KelvoForest/testing/forest-world.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/base/testing/within.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CLoggedCall;
using rarod_standin::CWorld;

constexpr char kWizardTitle[] = "Мастер синхронизации настроек";
constexpr char kLoginCaption[] = "Соединение с локальным сервером";
constexpr char kTargetCaption[] = "Параметры соединения";
// The sheet's buttons, the targets page's list and links, the progress page's
// state line and the finish page's summary.
constexpr int kIdCancel = 2;
constexpr int kIdNext = 12324;
constexpr int kIdFinish = 12325;
constexpr int kIdList = 200;
constexpr int kIdAdd = 202;
constexpr int kIdRemove = 203;
constexpr int kIdProgressState = 1027;
constexpr int kIdSummary = 207;

// What a person sees as at once, with room for a loaded machine; well below
// the bound within which the program's end waits for its writes (5 s).
constexpr std::chrono::seconds kAtOnce{3};

CWorld& World() {
  auto& world = CWorld::Get({.prefix = "forest-srv-x11", .instances = {""}, .rarodService = true, .realm = true});
  forest_test::InstallProduct();
  return world;
}

using ob_test::Within;

// Whether the window is no longer shown (unmapped or destroyed) within the bound.
bool GoneWithin(CBench& bench, xcb_window_t window, const std::string& title, std::chrono::milliseconds bound) {
  return Within(bound, [&] {
    const auto shown = bench.Windows(title);
    return std::find(shown.begin(), shown.end(), window) == shown.end();
  });
}

// The list the daemon keeps saved for the wizard.
std::wstring SavedList(const rarod_standin::CSettingsModel& settings) {
  for (const auto& o : settings.State().options) {
    if (o.name == L"ForestProxyList") return o.value;
  }
  return {};
}

// The calls of one connection: the source's log-in (the rights check, then
// its settings of every kind read), the saved list's read and its writes.
std::vector<CLoggedCall> SourceLoad(std::uint64_t c) {
  using rarod::partaker_type_t;
  return {Call<CallId::GetCurrentPrincipal>(c),
          Call<CallId::EnumPrincipals>(c, {L"", false}),
          Call<CallId::EnumPrincipals>(c, {L"", false}),
          Call<CallId::EnumSmarkerCategories>(c),
          Call<CallId::EnumSmarkerLevels>(c),
          Call<CallId::GetObjectsSmarkers>(c, {partaker_type_t::VirtualMachine}),
          Call<CallId::GetObjectsSmarkers>(c, {partaker_type_t::User}),
          Call<CallId::EnumPolicySets>(c),
          Call<CallId::EnumSmarkerLevelsExt>(c),
          Call<CallId::EnumSmarkerCategoriesExt>(c)};
}
CLoggedCall ReadOfTheList(std::uint64_t c) { return Call<CallId::GetOptions>(c, {{L"ForestProxyList"}}); }
CLoggedCall WriteOfTheList(std::uint64_t c, const wchar_t* list) {
  return Call<CallId::SetOptions>(c, {{rarod::option_t{L"ForestProxyList", list}}});
}
template <typename... Rest>
std::vector<CLoggedCall> Then(std::vector<CLoggedCall> calls, Rest... rest) {
  (calls.push_back(std::move(rest)), ...);
  return calls;
}

// The wizard on the server, its source this computer's daemon (the world's
// stand-in) with the realm's alice logged in as its security administrator; a
// second server at 127.0.0.2 on the same port, served by a stand-in of its own
// on the same model, so that one ordered log holds the calls to both.
class ForestServerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bench.Error(), "");
    auto& realm = ob_test::TestRealm();
    alice = FromUtf8("alice@" + realm.Realm());
    settings.Install(world.Model());
    settings.AddPrincipal({alice, alice, L"", 0x1, 0, 0});
    settings.SetCurrentPrincipal(alice);
    settings.AddPrincipal({L"ad@R", L"AD", L"", 0x4, 0, 0});
    settings.AddCategory(L"Red", L"", 0xFF0000);
  }

  // The stand-in of the server at 127.0.0.2, under its own service principal.
  void ServeSecondServer() {
    auto& realm = ob_test::TestRealm();
    const std::string address = "127.0.0.2";
    const std::string service = "svc/" + address + "/" + realm.Realm();
    const auto keytab = realm.Folder() / (address + ".keytab");
    realm.AddRandomKeyPrincipal(service);
    realm.ExportKeytab(service, keytab);
    second = std::make_unique<rarod_standin::CRarodStandin>(
        world.Model(), rarod_standin::CListen{address, world.Standin().Port()},
        rarod_standin::CKerberosSettings{"FILE:" + keytab.string(), service + "@" + realm.Realm()});
  }

  // Types alice and the password into the source's connection dialog, once it
  // is shown, and presses OK.
  bool LogIn(const std::string& password) {
    return bench.WaitForWindow(kLoginCaption) != 0 && bench.Type("alice") && bench.Keys({"Tab"}) &&
           bench.Type(password) && bench.Keys({"Return"});
  }

  // Starts the program and logs in to the source as alice: the wizard's sheet
  // on its targets page once the saved targets are listed, or 0.
  xcb_window_t StartAndLogIn(const platform::ui::testing::CRows& listed) {
    program = bench.Start(KELVO_FOREST);
    if (!LogIn(ob_test::kAlicePassword)) return 0;
    const xcb_window_t sheet = bench.WaitForWindow(kWizardTitle);
    if (sheet == 0 || !bench.RowsAre(sheet, kIdList, listed)) return 0;
    return sheet;
  }

  // "Добавить" clicked and a target typed into the dialog (no password).
  bool AddTarget(xcb_window_t sheet, const std::string& server, const std::string& user) {
    if (!bench.ClickControlText(sheet, kIdAdd)) return false;
    if (bench.WaitForWindow(kTargetCaption) == 0) return false;
    return bench.Type(server) && bench.Keys({"Tab"}) && bench.Type(user) && bench.Keys({"Return"});
  }

  CBench bench{{.goldens = FOREST_WINDOW_GOLDENS, .shots = FOREST_SHOTS}};
  CWorld& world = World();
  rarod_standin::CStandinBeside beside{world};
  const forest::CCredsStorageImpl store{};
  rarod_standin::CSettingsModel settings;
  std::wstring alice;
  std::unique_ptr<rarod_standin::CRarodStandin> second;
  // Made after the stand-ins: it goes first, letting go of what it holds.
  rarod_standin::CScenario scenario{world.Model()};
  std::unique_ptr<platform::ui::testing::CProgramUnderTest> program;
};

// The source's connect runs off the window thread, which showed the dialog:
// a wrong password comes back to it as the error box, then the dialog again;
// the right one brings the wizard. Cancel of the dialog would end the run.
TEST_F(ForestServerWindow, ARefusedLogInShowsTheErrorAndTheDialogAgain) {
  // The refused attempt opened connection 1 and made no call on it.
  beside.Expect(Then(SourceLoad(2), ReadOfTheList(2)));
  program = bench.Start(KELVO_FOREST);
  const auto known = bench.Windows(kWizardTitle);
  ASSERT_TRUE(LogIn("not-alices")) << program->Output();
  const xcb_window_t box = bench.WaitForNewWindow(kWizardTitle, known);
  ASSERT_NE(box, 0u) << program->Output();
  const std::string text = bench.ControlText(box, 2512);
  EXPECT_EQ(text.rfind("Не удалось определить параметры подключения к серверу авторизации.", 0), 0u) << text;
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(LogIn(ob_test::kAlicePassword)) << program->Output();
  const xcb_window_t sheet = bench.WaitForNewWindow(kWizardTitle, {box});
  ASSERT_NE(sheet, 0u) << program->Output();
  EXPECT_TRUE(bench.RowsAre(sheet, kIdList, {}));
  EXPECT_TRUE(bench.Keys({"Escape"}));
  const xcb_window_t question = bench.WaitForNewWindow(kWizardTitle, {sheet});
  ASSERT_NE(question, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  const auto openings = world.Model().Openings();
  ASSERT_EQ(openings.size(), 2u);
  EXPECT_FALSE(openings[0].opened);
  EXPECT_TRUE(openings[1].opened);
  EXPECT_EQ(FromUtf8(openings[1].authenticated), alice);
}

// Cancel while the daemon holds the first of two writes of the saved list: the
// sheet goes at once with the write still out; the program ends with 0 once the
// write is let go, both writes made in the order of the commands.
TEST_F(ForestServerWindow, CancelWhileTheSavedListsWriteIsHeld) {
  for (const wchar_t* name : {L"srv-a", L"srv-c"})
    store.Save(name, rarod::creds_t{name, L"alice", rarod::Password(L"x")});
  settings.SetOption(L"ForestProxyList", L"srv-a;srv-c");
  scenario.ChangeStep(static_cast<std::int32_t>(CallId::SetOptions), 1,
                      [](rarod_standin::CStep& step) { step.hold = "held"; });

  beside.Expect(Then(SourceLoad(1), ReadOfTheList(1), WriteOfTheList(1, L"srv-a;srv-c;127.0.0.5"),
                     WriteOfTheList(1, L"srv-c;127.0.0.5")));

  const xcb_window_t sheet = StartAndLogIn({{"srv-a"}, {"srv-c"}});
  ASSERT_NE(sheet, 0u) << program->Output();
  // A target added: its write of the list is held.
  ASSERT_TRUE(AddTarget(sheet, "127.0.0.5", "bob"));
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();
  const std::size_t atHold = world.Model().LoggedCallCount();
  // The page goes on while the write is out: srv-a clicked and removed.
  EXPECT_TRUE(bench.RowsAre(sheet, kIdList, {{"srv-a"}, {"srv-c"}, {"127.0.0.5"}}));
  EXPECT_TRUE(bench.ClickRow(sheet, kIdList, 0));
  EXPECT_TRUE(bench.ClickControlText(sheet, kIdRemove));
  EXPECT_TRUE(bench.RowsAre(sheet, kIdList, {{"srv-c"}, {"127.0.0.5"}}));

  // Cancel, and Yes to the wizard's question: each answered at once (a
  // window thread that waited for the held write would not).
  const auto known = bench.Windows(kWizardTitle);
  EXPECT_TRUE(bench.ClickControl(sheet, kIdCancel));
  EXPECT_NE(bench.WaitForNewWindow(kWizardTitle, known, kAtOnce), 0u) << "no cancel question";
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(GoneWithin(bench, sheet, kWizardTitle, kAtOnce)) << "the sheet waited for the daemon";
  // Gone with the write still held: the program waits for its writes, the
  // second not sent yet.
  EXPECT_TRUE(program->Running());
  EXPECT_EQ(world.Model().LoggedCallCount(), atHold);
  EXPECT_EQ(SavedList(settings), L"srv-a;srv-c");
  scenario.Release("held");
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_EQ(SavedList(settings), L"srv-c;127.0.0.5");

  for (const wchar_t* name : {L"srv-a", L"srv-c", L"127.0.0.5"}) store.Erase(name);
}

// Next, Next while the daemon holds the first of two writes of the saved list:
// the wizard shows its progress page at once; the run waits behind both writes
// and then reaches the ticked target with its stored account, which gets what
// it lacked of the source's settings; Finish ends the program with 0.
TEST_F(ForestServerWindow, TheRunComesAfterTheHeldWrites) {
  ServeSecondServer();
  store.Save(L"127.0.0.2", rarod::creds_t{L"127.0.0.2", L"alice", rarod::Password(FromUtf8(ob_test::kAlicePassword))});
  settings.SetOption(L"ForestProxyList", L"127.0.0.2");
  scenario.ChangeStep(static_cast<std::int32_t>(CallId::SetOptions), 1,
                      [](rarod_standin::CStep& step) { step.hold = "held"; });
  // The run on the target's connection after both writes: the rights check,
  // then what the target lacks written, read first kind by kind.
  beside.Expect(Then(SourceLoad(1), ReadOfTheList(1), WriteOfTheList(1, L"127.0.0.2;127.0.0.5"),
                     WriteOfTheList(1, L"127.0.0.2;127.0.0.5;127.0.0.6"), Call<CallId::GetCurrentPrincipal>(2),
                     Call<CallId::EnumPrincipals>(2, {L"", false}), Call<CallId::EnumPrincipals>(2, {L"", false}),
                     Call<CallId::GetProxyRole>(2),
                     Call<CallId::AddPrincipal>(2, {rarod::user_info_t{L"ad@R", L"AD", L"", 0x4, 0, 0}, {}, {}}),
                     Call<CallId::EnumSmarkerCategories>(2),
                     Call<CallId::CreateSmarkerCategory>(2, {rarod::smarker_info_t{1, L"Red", L"", 0xFF0000}}),
                     Call<CallId::EnumSmarkerLevels>(2)));

  const xcb_window_t sheet = StartAndLogIn({{"127.0.0.2"}});
  ASSERT_NE(sheet, 0u) << program->Output();
  // The source's settings are read: the target lacks its directory account and
  // its category.
  auto state = settings.State();
  std::erase_if(state.principals, [](const rarod::user_info_t& p) { return p.name == L"ad@R"; });
  state.categories.clear();
  settings.SetState(state);

  // Two targets added, unticked: the first write is held, the second queued.
  ASSERT_TRUE(AddTarget(sheet, "127.0.0.5", "bob"));
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();
  const std::size_t atHold = world.Model().LoggedCallCount();
  ASSERT_TRUE(AddTarget(sheet, "127.0.0.6", "bob"));
  EXPECT_TRUE(bench.RowsAre(sheet, kIdList, {{"127.0.0.2"}, {"127.0.0.5"}, {"127.0.0.6"}}));

  // Next to the settings, Next to the progress page, which shows while the
  // write is out; nothing has gone past it.
  EXPECT_TRUE(bench.ClickControl(sheet, kIdNext));
  EXPECT_TRUE(bench.WaitForControl(sheet, 1015, [](const auto& c) { return c.visible && c.checked; }));
  EXPECT_TRUE(bench.ClickControl(sheet, kIdNext));
  EXPECT_TRUE(bench.TextIs(sheet, kIdProgressState, "Синхронизация сервера:"));
  EXPECT_EQ(world.Model().LoggedCallCount(), atHold);
  EXPECT_TRUE(program->Running());
  scenario.Release("held");

  // The finish page once the run is done: one server, no errors.
  EXPECT_TRUE(bench.WaitForControl(sheet, kIdFinish, [](const auto& c) { return c.visible && c.enabled; }));
  const std::string summary = bench.ControlText(sheet, kIdSummary);
  EXPECT_NE(summary.find("Синхронизировано серверов: 1"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Из них с ошибками: 0"), std::string::npos) << summary;
  EXPECT_TRUE(bench.ClickControl(sheet, kIdFinish));
  EXPECT_EQ(program->Wait(), 0) << program->Output();
  EXPECT_EQ(SavedList(settings), L"127.0.0.2;127.0.0.5;127.0.0.6");
  const auto after = settings.State();
  EXPECT_EQ(after.principals.size(), 2u);
  EXPECT_EQ(after.categories.size(), 1u);

  for (const wchar_t* name : {L"127.0.0.2", L"127.0.0.5", L"127.0.0.6"}) store.Erase(name);
}

}  // namespace
