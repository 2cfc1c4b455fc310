// The console end to end on the GUI bench: KelvoAdmin started on the
// authentication server (a "rarod" service here) against the daemon stand-in and
// the test realm's KDC. A wrong password, then the right one typed by XTest; the
// shell with its banner, navigation panel, status bar and general page; the
// switch to soft mode with a host error scripted; a second start that wakes the
// first and ends with 255; closing with 1; the users page chosen in the
// navigation panel. The stand-in's ordered log is compared with a table at the
// end of each run.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>
#include <cstdlib>

#include "commonlib/utf8.h"
#include "console-bench.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/standin-users.h"
#include "tools/rarod-standin/task-status-publisher.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CBenchOptions;
using rarod::CallId;
using rarod_standin::Call;
using admin_test::UsersPageLoad;
using rarod_standin::CWorld;

CBenchOptions Options() { return {.goldens = ADMIN_GOLDENS, .shots = ADMIN_SHOTS}; }

CWorld& World() {
  return CWorld::Get({.prefix = "admin", .instances = {""}, .rarodService = true, .realm = true});
}

const char kCarolPassword[] = "carol-pass-42";
constexpr const char* kLoginCaption = admin_test::kLoginCaptionRu;
const char kBoxCaption[] = "Консоль управления Kelvo";
constexpr const char* kFrameTitle = admin_test::kFrameTitleRu;
const char kVcenterCaption[] = "Подключение к серверу виртуализации";
const char kModeCaption[] = "Режим работы";  // the widget framework speaks Russian
// The banner's mode button and the rows of the list it drops down, by the
// paths of the widget framework's views.
const char kModeButton[] = "/main_banner/header/toolbar/mode";
const std::string kModeRow = "/main_banner/mode_wnd/mode_table/";
const std::vector<std::string> kModeRows = {"Обычный режим", "Мягкий режим", "Аварийный режим"};

// The texts of a pop-up's rows, as the program lists them.
std::vector<std::string> ItemTexts(platform::ui::testing::CBench& bench, xcb_window_t popup) {
  std::vector<std::string> texts;
  for (const auto& c : bench.Controls(popup))
    if (c.cls == "item" && c.name.rfind(kModeRow, 0) == 0) texts.push_back(c.text);
  return texts;
}

// A principal of the tests, made once: a password typed without Shift.
void AddCarol(ob_test::CKdcRealm& realm) {
  static const bool made = (realm.AddPrincipal("carol", kCarolPassword), true);
  (void)made;
}

void InstallOnWorld(CWorld& world) { admin_test::InstallConsoleOnWorld(world, KELVOADMIN); }

// The daemon of the users page's roads: the console's, the settings' and the
// users' answers, three principals, the levels named in the run's language,
// and the console put on the world.
struct SThreePrincipals {
  explicit SThreePrincipals(CWorld& world, bool russian = true) {
    console.Install(world.Model());
    settings.Install(world.Model());
    users.Install(world.Model());
    for (const wchar_t* name : {L"anna", L"boris", L"carol"}) {
      rarod::user_info_t principal{};
      principal.name = std::wstring(name) + L"@KELVO.TEST";
      principal.text_b = std::wstring(name) + L"@KELVO.TEST";
      settings.AddPrincipal(principal);
    }
    if (russian) admin_test::NameLevelsInRussian(settings);
    InstallOnWorld(world);
  }
  // The users page's rows of the three: name, level, categories.
  static platform::ui::testing::CRows Rows(const char* level) {
    platform::ui::testing::CRows rows;
    for (const char* name : {"anna", "boris", "carol"}) rows.push_back({std::string(name) + "@KELVO.TEST", level, ""});
    return rows;
  }
  // The shell as it first shows (`shellGolden`), then the users page chosen
  // in the navigation panel.
  static void ChooseTheUsersPage(CBench& bench, xcb_window_t frame, const char* shellGolden = "admin-shell.png") {
    EXPECT_TRUE(bench.WindowMatches(frame, shellGolden, {}, std::chrono::seconds(20)));
    EXPECT_TRUE(bench.ClickItem(frame, kUsersItem));
  }
  // The users page as loaded (`golden`), listing the three at `level`.
  static void ExpectTheUsersPage(CBench& bench, xcb_window_t frame, const char* golden, const char* level) {
    EXPECT_TRUE(bench.WindowMatches(frame, golden, {}, std::chrono::seconds(20)));
    EXPECT_TRUE(bench.RowsAre(frame, kIdPrincipals, Rows(level)));
  }
  // The users page's list, and the navigation's item that shows the page.
  static constexpr int kIdPrincipals = 1000;
  static constexpr const char* kUsersItem = "171";
  rarod_standin::CConsoleModel console;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CUsersModel users;
};

// Whether `upper` lies above `lower` among the screen's top-level windows.
bool IsAbove(CBench& bench, xcb_window_t upper, xcb_window_t lower) {
  xcb_connection_t* conn = bench.X().Conn();
  auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, bench.X().Root()), nullptr);
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  int up = -1, low = -1;  // bottom first
  for (int k = 0; k < count; ++k) {
    if (children[k] == upper) up = k;
    if (children[k] == lower) low = k;
  }
  free(tree);
  return up >= 0 && low >= 0 && up > low;
}

// Whether the window is gone from the display within the bound.
bool WindowGone(CBench& bench, xcb_window_t window) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (bench.Geometry(window).width == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Types carol and `password` into the login dialog, which matches its golden
// before, with the user typed and with the password typed (`typedGolden`),
// then Return.
void TypeTheLogin(CBench& bench, xcb_window_t login, const char* password, const char* typedGolden) {
  EXPECT_TRUE(bench.WindowMatches(login, "admin-login.png"));
  EXPECT_TRUE(bench.Type("carol"));
  EXPECT_TRUE(bench.WindowMatches(login, "admin-login-user.png"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type(password));
  EXPECT_TRUE(bench.WindowMatches(login, typedGolden));
  EXPECT_TRUE(bench.Keys({"Return"}));
}

// Logs in as carol with the right password at once.
xcb_window_t LogIn(CBench& bench, platform::ui::testing::CProgramUnderTest& program) {
  const xcb_window_t login = bench.WaitForWindow(kLoginCaption);
  if (login == 0) return 0;
  TypeTheLogin(bench, login, kCarolPassword, "admin-login-typed.png");
  return bench.WaitForWindow(kFrameTitle);
}

// Closes the frame (a click on the general page first gives it the keyboard):
// the program ends with 1.
void CloseTheFrame(CBench& bench, xcb_window_t frame, platform::ui::testing::CProgramUnderTest& program) {
  bench.Click(frame, 200, 200);
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program.Wait(), 1) << program.Output();
}

// The banner's mode list dropped down, the screen matching `golden`: the
// list, or 0.
xcb_window_t OpenTheModeList(CBench& bench, xcb_window_t frame, const char* golden) {
  EXPECT_TRUE(bench.ClickItem(frame, kModeButton));
  EXPECT_TRUE(bench.ScreenMatches(golden));
  return bench.WaitForPopup();
}

// The login's calls on connection c, then the lists of `then`.
template <typename... Lists>
std::vector<rarod_standin::CLoggedCall> LoginThen(std::uint64_t c, Lists... then) {
  return admin_test::Then(admin_test::LoginCalls(c), std::move(then)...);
}

// What every console run here stands on: carol in the test realm, the bench,
// the world with the stand-in's log beside it.
struct SCarolsRun {
  explicit SCarolsRun(const CBenchOptions& options = Options()) : bench(options), world(World()), beside(world) {}
  ob_test::CKdcRealm& realm = (AddCarol(ob_test::TestRealm()), ob_test::TestRealm());
  CBench bench;
  CWorld& world;
  rarod_standin::CStandinBeside beside;
};

TEST(AdminConsole, LoginShellModeChangeSecondStartAndClose) {
  SCarolsRun run;
  [[maybe_unused]] auto& [realm, bench, world, beside] = run;
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  auto state = console.State();
  state.principal = FromUtf8("carol@" + realm.Realm());
  state.modeErrors = {{L"esx-2.kelvo.test", 5, L"The host did not answer."}};
  console.SetState(state);
  rarod_standin::CScenario scenario(world.Model());
  scenario.Nth<CallId::SetKelvoMode>(1).Hold("mode");
  rarod_standin::CTaskStatusPublisher publisher;
  const std::string taskPort = publisher.Endpoint().substr(publisher.Endpoint().rfind(':') + 1);
  world.SetInstance("", {.taskPort = taskPort, .principal = "svc"});

  InstallOnWorld(world);

  auto program = bench.Start(KELVOADMIN);
  xcb_window_t login = bench.WaitForWindow(kLoginCaption);
  ASSERT_NE(login, 0u) << program->Output();
  TypeTheLogin(bench, login, "wrong", "admin-login-wrong.png");
  const xcb_window_t box = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(box, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(box, "admin-wrong-password.png", {}, std::chrono::seconds(5)));
  // The details: the Kerberos library's text under the server's name.
  bench.Click(box, 50, 90);
  EXPECT_TRUE(bench.WindowMatches(box, "admin-wrong-password-details.png"));
  EXPECT_TRUE(bench.Keys({"Escape"}));

  // The login again, offering what the settings hold (nothing yet).
  login = bench.WaitForWindow(kLoginCaption);
  ASSERT_NE(login, 0u) << program->Output();
  TypeTheLogin(bench, login, kCarolPassword, "admin-login-typed.png");
  const xcb_window_t frame = bench.WaitForWindow(kFrameTitle);
  if (frame == 0) (void)bench.ScreenMatches("debug-no-frame.png", {}, std::chrono::seconds(0));
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(publisher.AwaitSubscription(std::chrono::seconds(20))) << "no task-status subscriber";
  EXPECT_TRUE(bench.WindowMatches(frame, "admin-shell.png", {}, std::chrono::seconds(20)));
  // No smaller than 950 x 650 on a screen of 1024 x 768.
  EXPECT_GE(bench.Geometry(frame).width, 950);
  EXPECT_GE(bench.Geometry(frame).height, 650);

  // The mode button's list, then soft mode.
  xcb_window_t list = OpenTheModeList(bench, frame, "admin-mode-list.png");
  ASSERT_NE(list, 0u);
  EXPECT_EQ(ItemTexts(bench, list), kModeRows);
  EXPECT_TRUE(bench.ClickItem(list, kModeRow + "1"));  // soft mode
  const xcb_window_t changer = bench.WaitForWindow(kModeCaption);
  ASSERT_NE(changer, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(changer, "admin-mode-confirm.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(scenario.WaitHeld("mode"));
  EXPECT_TRUE(bench.WindowMatches(changer, "admin-mode-progress.png"));
  // (Enter and Escape while the change runs: the mode changer's own test; keys
  // sent here could reach the report box before the program has read them.)
  scenario.Release("mode");
  const xcb_window_t report = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(report, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(report, "admin-mode-report.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "admin-shell-soft.png"));
  EXPECT_EQ(console.State().mode, 1);
  EXPECT_EQ(console.State().modeChanges.size(), 1u);

  // Back to normal mode with a vCenter among the protected servers: its
  // credentials are asked on the window thread, tested and stored, and go with
  // the change.
  state = console.State();
  rarod::target_t vc;
  vc.name = L"vc.kelvo.test";
  vc.type = rarod::TARGET_VCENTER;
  vc.ssl_port = 443;
  state.targets = {vc};
  state.agents = {{L"vc.kelvo.test", 3, L"6.7", 0}};
  state.modeErrors.clear();
  console.SetState(state);
  list = OpenTheModeList(bench, frame, "admin-mode-list-soft.png");
  ASSERT_NE(list, 0u);
  EXPECT_TRUE(bench.ClickItem(list, kModeRow + "0"));  // normal mode
  const xcb_window_t back = bench.WaitForWindow(kModeCaption);
  ASSERT_NE(back, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(back, "admin-mode-confirm-normal.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t prompt = bench.WaitForWindow(kVcenterCaption);
  ASSERT_NE(prompt, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(prompt, "admin-vc-prompt.png"));
  EXPECT_TRUE(bench.Type("vc.kelvo.test"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("administrator"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("vc-pass"));
  EXPECT_TRUE(bench.WindowMatches(prompt, "admin-vc-prompt-typed.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  // The keys typed in the console's dialogs have turned its focus cues on: the
  // navigation's item shows its focus rectangle, which the first showing lacks.
  EXPECT_TRUE(bench.WindowMatches(frame, "admin-shell.png", {}, std::chrono::seconds(20)));
  ASSERT_EQ(console.State().modeChanges.size(), 2u);
  EXPECT_EQ(console.State().modeChanges[1].mode, 0);
  EXPECT_EQ(console.State().modeChanges[1].host, L"VC.KELVO.TEST");
  EXPECT_EQ(console.State().modeChanges[1].user, L"administrator");

  // A second start wakes the first and ends at once: the first comes above
  // another program's window that covered it.
  xcb_connection_t* conn = bench.X().Conn();
  const xcb_window_t cover = bench.X().MakeWindow(0, 600, 400);
  xcb_map_window(conn, cover);
  bench.X().Sync();
  EXPECT_TRUE(IsAbove(bench, cover, frame));
  auto second = bench.Start(KELVOADMIN);
  EXPECT_EQ(second->Wait(), 255) << second->Output();
  const auto raisedBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!IsAbove(bench, frame, cover) && std::chrono::steady_clock::now() < raisedBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(IsAbove(bench, frame, cover));
  xcb_destroy_window(conn, cover);
  bench.X().Sync();

  // Closing the frame ends the first with 1.
  CloseTheFrame(bench, frame, *program);

  // One Kerberos opening proved the typed principal; the wrong password's
  // connection proved none.
  const auto openings = world.Model().Openings();
  const auto proved = std::count_if(openings.begin(), openings.end(), [&](const auto& o) {
    return o.opened && o.authenticated == "carol@" + realm.Realm();
  });
  EXPECT_EQ(proved, 1);
  for (const auto& o : openings)
    if (!o.opened) { EXPECT_EQ(o.authenticated, ""); }
  const std::uint64_t c = openings.size();
  const rarod::creds_t vcCreds(L"VC.KELVO.TEST", L"administrator", rarod::Password(ob_str::shredded_wstring(L"vc-pass")));  // the last connection is the console's session
  beside.Expect(LoginThen(
      c,
      // the mode change (the library asks the role before it)
      std::vector{Call<CallId::GetKelvoMode>(c), Call<CallId::EnumTargets>(c, {2u}), Call<CallId::GetProxyRole>(c),
                  Call<CallId::SetKelvoMode>(c, {rarod::creds_t{}, static_cast<rarod::KelvoMode>(1)}),
                  Call<CallId::GetKelvoMode>(c)},
      // back to normal mode, with the vCenter's credentials asked, tested and told
      std::vector{Call<CallId::GetKelvoMode>(c), Call<CallId::EnumTargets>(c, {2u}),
                  Call<CallId::UpdateVpxAgentsInfo>(
                      c, {std::vector<rarod::vpx_agent_info_request_t>{{L"vc.kelvo.test:443"}}}),
                  Call<CallId::GetVpxAgentsInfo>(c, {std::vector<std::wstring>{L"vc.kelvo.test:443"}}),
                  Call<CallId::TestVcConnection>(c, {vcCreds}), Call<CallId::VcCredsChanged>(c, {vcCreds}),
                  Call<CallId::GetProxyRole>(c),
                  Call<CallId::SetKelvoMode>(c, {vcCreds, static_cast<rarod::KelvoMode>(0)}),
                  Call<CallId::GetKelvoMode>(c)}));
}

// A command-line error ends the program at once with the parser's code (its low
// byte as the status), before any window or connection.
TEST(AdminProgram, ACommandLineErrorEndsWith255) {
  auto& world = World();
  rarod_standin::CStandinBeside beside(world);
  InstallOnWorld(world);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-x"}, {"-i"}, {"-i", "1", "stray"}}) {
    platform::ui::testing::CProgramUnderTest program(KELVOADMIN, args, "admin-command-line");
    EXPECT_EQ(program.Wait(), 255) << program.Output();
  }
}

// On a screen of 900 x 620 the frame's minimum is 800 x 600.
TEST(AdminConsole, TheFramesMinimumOnASmallScreen) {
  CBenchOptions options = Options();
  options.width = 900;
  options.height = 620;
  SCarolsRun run(options);
  [[maybe_unused]] auto& [realm, bench, world, beside] = run;
  ASSERT_EQ(bench.Error(), "");
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  InstallOnWorld(world);
  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = LogIn(bench, *program);
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.WaitForTitle(frame, kFrameTitle));
  const auto place = bench.Geometry(frame);
  EXPECT_GE(place.width, 800);
  EXPECT_GE(place.height, 600);
  EXPECT_LT(place.width, 950);
  CloseTheFrame(bench, frame, *program);
  const std::uint64_t c = world.Model().Openings().size();
  beside.Expect(LoginThen(c));
}

// The users page through the navigation panel: the program holds it, loads it
// through its loader and shows the daemon's principals.
TEST(AdminConsole, TheUsersPageShowsTheDaemonsPrincipals) {
  SCarolsRun run;
  [[maybe_unused]] auto& [realm, bench, world, beside] = run;
  ASSERT_EQ(bench.Error(), "");
  const SThreePrincipals daemon(world);
  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = LogIn(bench, *program);
  ASSERT_NE(frame, 0u) << program->Output();
  SThreePrincipals::ChooseTheUsersPage(bench, frame);
  SThreePrincipals::ExpectTheUsersPage(bench, frame, "admin-users-page.png", admin_test::kLevelsRu[0]);
  CloseTheFrame(bench, frame, *program);
  const std::uint64_t c = world.Model().Openings().size();
  beside.Expect(LoginThen(c, UsersPageLoad(c)));
}

// The same road with English chosen: the login, the shell and the users page
// speak English alone (their goldens hold no Russian), and the stand-in hears
// the same calls.
TEST(AdminConsole, TheUsersPageInEnglish) {
  SCarolsRun run;
  [[maybe_unused]] auto& [realm, bench, world, beside] = run;
  ASSERT_EQ(bench.Error(), "");
  const SThreePrincipals daemon(world, false);
  ::setenv("KELVO_UI_LANG", "en", 1);
  auto program = bench.Start(KELVOADMIN);
  ::unsetenv("KELVO_UI_LANG");
  const xcb_window_t login = bench.WaitForWindow("Connect to the management server");
  ASSERT_NE(login, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(login, "admin-login-en.png"));
  EXPECT_TRUE(bench.Type("carol"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type(kCarolPassword));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t frame = bench.WaitForWindow("Kelvo administration");
  ASSERT_NE(frame, 0u) << program->Output();
  SThreePrincipals::ChooseTheUsersPage(bench, frame, "admin-shell-en.png");
  SThreePrincipals::ExpectTheUsersPage(bench, frame, "admin-users-page-en.png", "Unclassified");
  CloseTheFrame(bench, frame, *program);
  const std::uint64_t c = world.Model().Openings().size();
  beside.Expect(LoginThen(c, UsersPageLoad(c)));
}

// A page whose load is held at the daemon: the page comes once the call
// returns; closing the console while the call is still held takes the frame
// down at once, and the program ends within the loader's bound, the call
// still held.
TEST(AdminConsole, AHeldPageComesOnceLoadedAndClosingDuringTheCallEnds) {
  SCarolsRun run;
  [[maybe_unused]] auto& [realm, bench, world, beside] = run;
  ASSERT_EQ(bench.Error(), "");
  const SThreePrincipals daemon(world);
  std::uint64_t connections = 0;
  {
    rarod_standin::CScenario scenario(world.Model());
    scenario.Nth<CallId::EnumPrincipals>(1).Hold("users");
    auto program = bench.Start(KELVOADMIN);
    const xcb_window_t frame = LogIn(bench, *program);
    ASSERT_NE(frame, 0u) << program->Output();
    SThreePrincipals::ChooseTheUsersPage(bench, frame);
    ASSERT_TRUE(scenario.WaitHeld("users"));
    EXPECT_FALSE(bench.WindowMatches(frame, "admin-users-page.png", {}, std::chrono::seconds(1)));
    scenario.Release("users");
    SThreePrincipals::ExpectTheUsersPage(bench, frame, "admin-users-page.png", admin_test::kLevelsRu[0]);
    CloseTheFrame(bench, frame, *program);
  }
  connections = world.Model().Openings().size();
  const std::uint64_t first = connections;
  {
    rarod_standin::CScenario scenario(world.Model());
    scenario.Nth<CallId::EnumPrincipals>(1).Hold("users");
    auto program = bench.Start(KELVOADMIN);
    const xcb_window_t frame = LogIn(bench, *program);
    ASSERT_NE(frame, 0u) << program->Output();
    SThreePrincipals::ChooseTheUsersPage(bench, frame);
    ASSERT_TRUE(scenario.WaitHeld("users"));
    bench.Click(frame, 200, 200);
    EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
    // The frame goes while the call is still held, and the program ends with
    // it still out: the loader lets the load go after its bound (5 s) and the
    // page is left to it (the loader never kills its thread).
    EXPECT_TRUE(WindowGone(bench, frame)) << program->Output();
    EXPECT_EQ(program->Wait(std::chrono::seconds(10)), 1) << program->Output();
    scenario.Release("users");
  }
  const std::uint64_t second = world.Model().Openings().size();
  beside.Expect(LoginThen(first, UsersPageLoad(first), LoginThen(second),
                          std::vector{Call<CallId::EnumPrincipals>(second, {L"", false})}));
}

}  // namespace
