// The console on the GUI bench while a daemon call is held: one table over the
// commands and one over the page switches, each in a console of its own,
// logged in against the daemon stand-in and the test realm's KDC. The command
// or the switch is given by XTest; while the stand-in holds its call the
// console repaints a hover of the navigation panel, opens another page, takes
// a move and a resize of its frame, and a close ends the program within the
// page's bound with status 1, the call still held. A page switch draws the new
// page's frame (its controls, its lists empty, the waiter) while the page's
// first call is held; the pages whose load asks for the infrastructure's
// credentials get them typed into the prompt first. The held call reached the
// daemon once. Closing while two pages' loads are out ends within one bound; a
// load let go at the close that answers within it ends the console cleanly.
// Closing while a deployment refresh is held and another page's command call
// waits behind it ends within one bound too: neither is waited for on the
// window thread.
// The login's connect, at start-up and on "reconnect", is held with the login
// dialog up: it moves and is drawn again, Cancel ends the start within the
// bound, and the answer's box comes after the release.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/registry.h"
#include "commonlib/shredder.h"
#include "commonlib/utf8.h"
#include "console-bench.h"
#include "console-pages/page-calls.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-access.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-integrity.h"
#include "tools/rarod-standin/standin-networks.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/standin-users.h"
#include "tools/ldap-fixture/slapd-fixture.h"
#include "tools/rarod-standin/testing/standin-beside.h"
#include "programs/KelvoAdmin/rules/testing/sample-rule.h"

namespace {

// How long a frame with the turning waiter over it is given to show the
// waiter's picture the golden holds.
constexpr std::chrono::seconds kWaiterBound{20};

using admin_test::Differ;
using admin_test::kIdPageTitle;
using admin_test::kReportsItem;
using admin_test::LoginCalls;
using admin_test::UsersPageLoad;
using admin_test::Within;
using platform::ui::testing::CBench;
using platform::ui::testing::CImage;
using platform::ui::testing::CProgramUnderTest;
using rarod::CallId;
using rarod_standin::CWorld;

const char kPassword[] = "hana-pass-42";
const char kBoxCaption[] = "Консоль управления Kelvo";

// The navigation panel's items, by their names.
constexpr char kConfigurationItem[] = "172", kUsersItem[] = "171", kRulesItem[] = "174",
               kDeploymentItem[] = "s01_link2", kAdaptersItem[] = "250", kIntegrityItem[] = "176",
               kDatastoresItem[] = "261", kEventsItem[] = "s03_headerlink1", kVlansItem[] = "286",
               kMarkersItem[] = "306", kPolicySetsItem[] = "343";

using admin_test::Rule;

rarod::user_info_t Anna(const std::string& realm) {
  rarod::user_info_t principal{};
  principal.name = FromUtf8("anna@" + realm);
  principal.text_b = principal.name;
  return principal;
}

// The daemon of the tables' consoles: two servers added by hand, one rule, one
// principal.
struct SDaemon {
  explicit SDaemon(rarod_standin::CRarodModel& daemonModel, const std::string& realm) : model(daemonModel) {
    console.Install(model);
    auto state = console.State();
    state.principal = FromUtf8("hana@" + realm);
    console.SetState(state);
    settings.Install(model);
    users.Install(model);
    infra.Install(model);
    auto vi = infra.State();
    vi.targets = {rarod::target_t(L"WEB", rarod::TARGET_CUSTOM, L"", L"Стойка два", L"", 0, 0, L"", 0),
                  rarod::target_t(L"LAB", rarod::TARGET_CUSTOM, L"", L"Стойка три", L"", 0, 0, L"", 0)};
    infra.SetState(vi);
    access.Install(model, &infra);
    access.AddRule(Rule(L"WEB", L"*", L"Веб-сервер"));
    settings.AddPrincipal(Anna(realm));
    admin_test::NameLevelsInRussian(settings);
  }
  rarod_standin::CRarodModel& model;
  rarod_standin::CConsoleModel console;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CUsersModel users;
  rarod_standin::CInfraModel infra;
  rarod_standin::CAccessModel access;
  rarod_standin::CNetworksModel networks;     // installed by the rows that need it
  rarod_standin::CIntegrityModel integrity;   // so is this
};

// The test realm with the console's user, added once a process.
ob_test::CKdcRealm& TestRealmWithHana() {
  auto& realm = ob_test::TestRealm();
  static const bool made = (realm.AddPrincipal("hana", kPassword), true);
  (void)made;
  return realm;
}

// The general page opened while a call is held, as the tables' daemon fills it.
constexpr char kGeneralGolden[] = "held-general-page.png";

// The console's life while its call is held (console-bench.h), with a hover
// over the reports' item, or over the adapters' where the page is the
// reports' own.
void ExpectTheConsoleLivesWhileHeld(CBench& bench, xcb_window_t frame, CProgramUnderTest& program,
                                    rarod_standin::CScenario& scenario, const std::string& pageItem = "") {
  admin_test::ExpectTheConsoleLivesWhileHeld(bench, frame, program, scenario,
                                             pageItem == kReportsItem ? kAdaptersItem : kReportsItem, kGeneralGolden);
}

// While the login's connect is out (a call of it held): the login dialog stays
// with its OK disabled, takes a move and is drawn again at its new place, and
// paints a hover over its Cancel.
void ExpectTheLoginLivesWhileHeld(CBench& bench, xcb_window_t login) {
  std::optional<platform::ui::testing::SControl> ok;
  for (auto& c : bench.Controls(login))
    if (c.id == IDOK) ok = c;
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->enabled) << "OK is enabled while the connect is out";
  const CImage still = bench.Window(login);
  const auto place = bench.Geometry(login);
  const std::uint32_t values[] = {static_cast<std::uint32_t>(place.x + 40), static_cast<std::uint32_t>(place.y + 30)};
  xcb_configure_window(bench.X().Conn(), login, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  xcb_flush(bench.X().Conn());
  EXPECT_TRUE(Within(std::chrono::seconds(2), [&] {
    const auto moved = bench.Geometry(login);
    return moved.x == place.x + 40 && moved.y == place.y + 30 && !Differ(bench.Window(login), still);
  })) << "the moved login was not drawn again";
  // A hover over Cancel is painted, and goes again when the pointer leaves.
  std::optional<platform::ui::testing::SControl> cancel;
  for (auto& c : bench.Controls(login))
    if (c.id == IDCANCEL) cancel = c;
  ASSERT_TRUE(cancel.has_value());
  const auto at = bench.Geometry(login);
  bench.Move(at.x + cancel->rect.x + cancel->rect.width / 2, at.y + cancel->rect.y + cancel->rect.height / 2);
  EXPECT_TRUE(Within(std::chrono::seconds(2), [&] { return Differ(bench.Window(login), still); }))
      << "the hover was not painted";
  bench.Move(at.x + 10, at.y + at.height + 40);
  EXPECT_TRUE(Within(std::chrono::seconds(2), [&] { return !Differ(bench.Window(login), still); }))
      << "the hover stayed";
}

// The rules page's load (the first server's rules) and its quick start question.
std::vector<rarod_standin::CLoggedCall> RulesLoad(std::uint64_t c) {
  using rarod_standin::Call;
  return {Call<CallId::EnumTargets>(c, {0x1Fu}),
          Call<CallId::EnumSmarkerLevels>(c),
          Call<CallId::EnumSmarkerCategories>(c),
          Call<CallId::GetObjectsSmarkers>(c, {static_cast<rarod::partaker_type_t>(69)}),
          Call<CallId::EnumPrincipals>(c, {L"", false}),
          Call<CallId::EnumRules>(c, {L"WEB"}),
          Call<CallId::GetNetworkingMode>(c),
          Call<CallId::RunQuickStartWizard>(c)};
}

// What the events page asks for with no traits known: every component, the
// latest 2000.
rarod::filter_t AllEvents() {
  rarod::filter_t filter;
  filter.component = L"*";
  filter.count = 2000;
  return filter;
}

using CCalls = std::function<std::vector<rarod_standin::CLoggedCall>(std::uint64_t c)>;

const char kPromptCaption[] = "Подключение к серверу виртуализации";
// The prompt's fields.
constexpr int kIdPromptServer = 1046, kIdPromptUser = 1053, kIdPromptPassword = 1054;

// (The prompt sends the server's name in upper case.)
rarod::creds_t TypedCreds() {
  return rarod::creds_t(L"VC.KELVO.TEST", L"administrator@vsphere.local",
                        rarod::Password(ob_str::shredded_wstring(L"vc-secret")));
}

// The credentials the tables' daemon knows, as the prompt sends them typed,
// and its test of them and the daemon told of them.
std::vector<rarod_standin::CLoggedCall> PromptCalls(std::uint64_t c) {
  using rarod_standin::Call;
  return {Call<CallId::TestVcConnection>(c, {TypedCreds()}), Call<CallId::VcCredsChanged>(c, {TypedCreds()})};
}

// The calls of a prompt, then `then`.
template <typename... Calls>
std::vector<rarod_standin::CLoggedCall> AfterPrompt(std::uint64_t c, Calls... then) {
  auto calls = PromptCalls(c);
  (calls.push_back(std::move(then)), ...);
  return calls;
}

// Types the credentials the tables' daemon knows into the console's prompt,
// each field typed over (the console may remember the server's name).
void TypeCredentials(CBench& bench, platform::ui::testing::CProgramUnderTest& program) {
  const xcb_window_t prompt = bench.WaitForWindow(kPromptCaption);
  ASSERT_NE(prompt, 0u) << program.Output();
  for (const auto& [id, text] : {std::pair{kIdPromptServer, "vc.kelvo.test"},
                                 std::pair{kIdPromptUser, "administrator@vsphere.local"},
                                 std::pair{kIdPromptPassword, "vc-secret"}}) {
    EXPECT_TRUE(bench.ClickControl(prompt, id));
    EXPECT_TRUE(bench.Keys({"End"}));
    EXPECT_TRUE(bench.Keys({"Shift_L", "Home"}));
    EXPECT_TRUE(bench.Type(text));
    // (A password edit publishes no text.)
    if (id != kIdPromptPassword) {
      EXPECT_TRUE(bench.TextIs(prompt, id, text));
    }
  }
  EXPECT_TRUE(bench.Keys({"Return"}));
}

// The user typed over what the login offers (the tables' daemon names no
// principal), then the password, and Return.
void RetypeTheLogin(CBench& bench, xcb_window_t login) {
  EXPECT_TRUE(bench.ClickControl(login, kIdPromptUser));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Home"}));
  EXPECT_TRUE(bench.Type("hana"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type(kPassword));
  EXPECT_TRUE(bench.Keys({"Return"}));
}

// One console of the tables' daemon, for a test or a table's row: the test
// realm with hana, the bench, the world's machine with the console put on it
// and the stand-in's log beside it, the daemon (with what `seed` adds) and the
// scenario that holds a call; the program once started.
struct SHeldConsole {
  explicit SHeldConsole(const std::function<void(SDaemon&)>& seed = nullptr)
      : world(CWorld::Get({.prefix = "held", .instances = {""}, .rarodService = true, .realm = true})),
        beside(world),
        daemon(world.Model(), realm.Realm()),
        // (The console is put on the machine and the seed sown before the
        // scenario is set.)
        scenario((Install(seed), world.Model())) {}

  void Install(const std::function<void(SDaemon&)>& seed) {
    admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
    if (seed) seed(daemon);
  }
  // The nth call of `call` is held at the stand-in until released as "held".
  void Hold(CallId call, std::size_t nth) {
    scenario.ChangeStep(static_cast<std::int32_t>(call), nth, [](rarod_standin::CStep& s) { s.hold = "held"; });
  }
  // Starts the console in the run's own language, Russian.
  void Start() {
    ::unsetenv("KELVO_UI_LANG");
    program = bench.Start(KELVOADMIN);
  }
  // Starts it and logs hana in: the frame, or 0.
  xcb_window_t StartAndLogIn() {
    auto started = admin_test::StartAndLogIn(bench, KELVOADMIN, "hana", kPassword);
    program = std::move(started.program);
    return started.frame;
  }
  // Waits until the stand-in has logged `count` calls.
  void WaitForCalls(std::size_t count) {
    EXPECT_TRUE(Within(std::chrono::seconds(20), [&] { return world.Model().LoggedCallCount() >= count; }))
        << program->Output();
  }
  // Alt+F4 on the console while a call is held at the stand-in: the program
  // ends with status 1 within one bound of its end's wait (generously for a
  // loaded machine, yet short of two bounds); then the held call goes on.
  void CloseWhileHeldWithinOneBound(xcb_window_t frame) {
    EXPECT_TRUE(bench.ClickControl(frame, kIdPageTitle));
    EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
    const auto bound = std::chrono::milliseconds(console::CPageCalls::kCloseBoundMs) + std::chrono::milliseconds(3000);
    const auto closing = std::chrono::steady_clock::now();
    const int ended = program->Wait(bound);
    const auto took = std::chrono::steady_clock::now() - closing;
    scenario.Release("held");
    EXPECT_EQ(ended, 1) << program->Output();
    EXPECT_LT(took, bound);
    if (ended != 1) program->Wait();
  }
  // The connections opened so far: the last one's number.
  std::uint64_t Connections() { return world.Model().Openings().size(); }
  // The stand-in's ordered log: the login's calls on connection `login`, then
  // the lists of `then` in their order.
  template <typename... Lists>
  void ExpectTheLoginThen(std::uint64_t login, Lists... then) {
    beside.Expect(admin_test::Then(LoginCalls(login), std::move(then)...));
  }

  ob_test::CKdcRealm& realm = TestRealmWithHana();
  CBench bench{{.goldens = ADMIN_GOLDENS, .shots = ADMIN_SHOTS}};
  CWorld& world;
  rarod_standin::CStandinBeside beside;
  SDaemon daemon;
  rarod_standin::CScenario scenario;
  std::unique_ptr<CProgramUnderTest> program;
};

// The integrity page's daemon: the stand-in's machines and inventory; the page
// opens in its tree, whichever view a row before left stored.
void SeedIntegrity(SDaemon& daemon) {
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_ALL_ACCESS, true)
      .DeleteValue(L"IntegrityViewList");
  daemon.integrity.SetInventory(rarod_standin::CIntegrityModel::ScenarioInventory());
  daemon.integrity.Install(daemon.model);
}

// The integrity page's load after the prompt: the machines' markers, the linked
// vCenters and the registered ones (the tree).
std::vector<rarod_standin::CLoggedCall> IntegrityLoad(std::uint64_t c) {
  using rarod_standin::Call;
  return AfterPrompt(c, Call<CallId::EnumSmarkerLevels>(c), Call<CallId::EnumSmarkerCategories>(c),
                     Call<CallId::GetObjectsSmarkers>(c, {static_cast<rarod::partaker_type_t>(86)}),
                     Call<CallId::GetLinkedVCenters>(c, {TypedCreds()}), Call<CallId::EnumTargets>(c, {6u}));
}

// The flat list read when first shown, then `then`.
template <typename... Calls>
std::vector<rarod_standin::CLoggedCall> IntegrityList(std::uint64_t c, Calls... then) {
  using rarod_standin::Call;
  std::vector<rarod_standin::CLoggedCall> calls{
      Call<CallId::EnumSmarkerLevels>(c), Call<CallId::EnumSmarkerCategories>(c),
      Call<CallId::GetObjectsSmarkers>(c, {static_cast<rarod::partaker_type_t>(86)}),
      Call<CallId::EnumVmInfo>(c, {TypedCreds()})};
  (calls.push_back(std::move(then)), ...);
  return calls;
}

// The pages' lists and commands.
constexpr int kIdServers = 1107, kIdRules = 1026, kIdRemoveServer = 1007, kIdDisableRule = 1162,
              kIdDeleteRule = 1002;
constexpr int kIdPrincipals = 1000, kIdRemovePrincipal = 998, kIdFromDirectory = 1001, kIdResetPassword = 1003;
constexpr int kIdCompany = 1163, kIdCompanyDescription = 1164, kIdSaveReport = 1192;
constexpr int kIdRefreshEvents = 1012;
constexpr int kIdRefreshVcenters = 1392;
constexpr int kIdCategories = 301, kIdDeleteCategory = 1241;
constexpr int kIdPolicySets = 1170, kIdDeletePolicySet = 1002;
constexpr int kIdVlans = 288, kIdRemoveVlan = 1002;
// The integrity page: the flat list, the tree, the list view's link and the
// accept link.
constexpr int kIdMachines = 1024, kIdTree = 1033, kIdListView = 1019, kIdAccept = 1015, kIdRollback = 1016;

// One step of a command, on the control of `id`: a button or a link clicked
// (`typed` typed after it, and shown), a list's row of a cell's text clicked,
// the rows from the row of `from` through the row of `text` selected (the
// first clicked, the others taken with Shift and Down, the list's own range),
// a tree row's expander clicked (at the row's start), or a refresh link
// clicked unless the page's own refresh has already made the command's call
// (the deployment page reads its lists again when the console tells it of a
// change, and its refresh links are disabled while it reads), or a key given
// to a panels page once a click on its empty part below an item has taken the
// keyboard there.
struct SStep {
  enum EKind { kButton, kLink, kRow, kRowsThrough, kExpander, kRefreshLink, kKeyBelowItem } kind;
  int id;
  std::string text = {};  // what is typed (kButton), the row's cell (kRow, kRowsThrough; empty: the first row) or the key
  std::string from = {};  // kRowsThrough: the first row's cell; kKeyBelowItem: the panel item
};

// The visible control of the id, of the class when one is given (a page's
// link shares its id with the search box's button above it), or nothing.
std::optional<platform::ui::testing::SControl> Shown(CBench& bench, xcb_window_t frame, int id, const char* cls) {
  for (auto& c : bench.Controls(frame))
    if (c.id == id && c.visible && (cls == nullptr || c.cls == cls)) return c;
  return std::nullopt;
}

// Whether the waiter stands over the page shown (its drawn item, found by the
// end of its name: the waiter's window names it); nothing when the frame has
// no waiter at all.
std::optional<bool> WaiterShown(CBench& bench, xcb_window_t frame) {
  for (const auto& c : bench.Controls(frame))
    if (c.cls == "item" && c.name.ends_with("/waiter")) return c.visible;
  return std::nullopt;
}

// Gives a step once its control is there and enabled (its row shown), within
// the bound: the page's worker fills the lists and enables the commands.
void GiveStep(CBench& bench, xcb_window_t frame, const SStep& step, const std::function<bool()>& called) {
  if (step.kind == SStep::kKeyBelowItem) {
    const auto item = admin_test::WaitForItem(bench, frame, step.from);
    if (!item) return;
    bench.Click(frame, item->rect.x + item->rect.width / 2, item->rect.y + item->rect.height + 120);
    EXPECT_TRUE(bench.Keys({step.text}));
    return;
  }
  const bool link = step.kind == SStep::kLink || step.kind == SStep::kRefreshLink;
  std::optional<platform::ui::testing::SControl> ready;
  bool underway = false;
  EXPECT_TRUE(Within(std::chrono::seconds(20), [&] {
    if (step.kind == SStep::kRefreshLink && called()) return underway = true;
    ready = Shown(bench, frame, step.id, link ? "Static" : nullptr);
    if (!ready || !ready->enabled) return false;
    if (step.kind != SStep::kRow && step.kind != SStep::kRowsThrough && step.kind != SStep::kExpander) return true;
    if (step.text.empty()) return !ready->rows.empty();
    const auto listed = [&](const std::string& text) {
      for (const auto& row : ready->rows)
        if (std::find(row.begin(), row.end(), text) != row.end()) return true;
      return false;
    };
    return listed(step.text) && (step.kind != SStep::kRowsThrough || listed(step.from));
  })) << "control " << step.id << " " << step.text << (ready ? (ready->enabled ? " enabled" : " disabled") : " not shown");
  if (!ready || underway) return;
  switch (step.kind) {
    case SStep::kButton:
      EXPECT_TRUE(bench.ClickControl(frame, step.id));
      if (!step.text.empty()) {
        EXPECT_TRUE(bench.Type(step.text));
        EXPECT_TRUE(bench.TextIs(frame, step.id, step.text));
      }
      break;
    case SStep::kLink:  // on its text, which may be shorter than the control
    case SStep::kRefreshLink:
      bench.Click(frame, ready->rect.x + 8, ready->rect.y + ready->rect.height / 2);
      break;
    case SStep::kRow:
      EXPECT_TRUE(bench.ClickRow(frame, step.id, step.text.empty() ? 0 : bench.RowOf(frame, step.id, step.text)));
      break;
    case SStep::kRowsThrough: {
      const int first = bench.RowOf(frame, step.id, step.from), last = bench.RowOf(frame, step.id, step.text);
      ASSERT_TRUE(first >= 0 && last > first) << step.from << " " << first << ", " << step.text << " " << last;
      EXPECT_TRUE(bench.ClickRow(frame, step.id, first));
      for (int row = first; row < last; ++row) EXPECT_TRUE(bench.Keys({"Shift_L", "Down"}));
      break;
    }
    case SStep::kExpander: EXPECT_TRUE(bench.TickRow(frame, step.id, 0)); break;
    case SStep::kKeyBelowItem: break;  // given above
  }
}

struct SCommand {
  const char* name;
  const char* item;  // the page's item in the navigation panel
  // The page as its load leaves it, or null: the page is taken as loaded once
  // its load's calls have all come.
  const char* loadedGolden;
  CallId call;
  std::size_t nth;  // the command's call is the nth of its kind
  // The page's load after the login, and the command's calls (connection c).
  CCalls load;
  CCalls calls;
  // The steps in the page that give the command; `confirm`: a question box
  // answered with Return comes first.
  std::vector<SStep> steps;
  bool confirm;
  // What the row's daemon holds beyond the tables' own (null: nothing).
  std::function<void(SDaemon&)> seed = nullptr;
  // The page's load asks for the infrastructure's credentials first.
  bool prompt = false;
  // What the command's dialog takes before its call goes (null: none).
  std::function<void(CBench&, platform::ui::testing::CProgramUnderTest&)> dialog = nullptr;
};

// The directory the row adding from it reaches: the slapd fixture, started
// once a process; null when it could not be had.
ldap_fixture::CSlapd* Slapd() {
  static const std::unique_ptr<ldap_fixture::CSlapd> slapd = []() -> std::unique_ptr<ldap_fixture::CSlapd> {
    if (!ldap_fixture::CSlapd::Available()) return nullptr;
    auto started = std::make_unique<ldap_fixture::CSlapd>();
    std::string error;
    if (!started->Start(&error)) return nullptr;
    return started;
  }();
  return slapd.get();
}

// The row adding from the directory: the machine's directory settings name the
// fixture, and the server knows a trusted domain (the page shows the command).
void SeedDirectory(SDaemon& daemon) {
  ldap_fixture::CSlapd* slapd = Slapd();
  ASSERT_NE(slapd, nullptr) << "slapd (Debian package slapd) is needed";
  CRegistryKey directory(L"SOFTWARE\\Orbeline\\Kelvo\\Directory", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  directory.SetValue(L"Host", std::wstring(L"127.0.0.1"));
  directory.SetValue(L"Port", static_cast<DWORD>(slapd->Port()));
  directory.SetValue(L"Tls", static_cast<DWORD>(0));
  auto users = daemon.users.State();
  users.domains = {{L"ad.test", {}}};
  daemon.users.SetState(users);
}

// The directory's picker: "iv" found, its one row chosen, OK.
void PickIvan(CBench& bench, platform::ui::testing::CProgramUnderTest& program) {
  constexpr int kIdSearch = 5061, kIdFind = 5062, kIdFound = 5063;
  const xcb_window_t picker = bench.WaitForWindow("Добавить пользователей и компьютеры из каталога");
  ASSERT_NE(picker, 0u) << program.Output();
  EXPECT_TRUE(bench.ClickControl(picker, kIdSearch));
  EXPECT_TRUE(bench.Type("iv"));
  EXPECT_TRUE(bench.ClickControl(picker, kIdFind));
  EXPECT_TRUE(bench.RowsAre(picker, kIdFound, {{"ivan@ad.test"}}));
  EXPECT_TRUE(bench.ClickRow(picker, kIdFound, 0));
  EXPECT_TRUE(bench.ClickControl(picker, IDOK));
}

// The typed password reset: the password twice, OK, and the box that says it
// was changed closed.
void TypeAReset(CBench& bench, platform::ui::testing::CProgramUnderTest& program) {
  const xcb_window_t reset = bench.WaitForWindow("Сброс пароля");
  ASSERT_NE(reset, 0u) << program.Output();
  EXPECT_TRUE(bench.Type("abc1"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("abc1"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_NE(bench.WaitForNewWindow("Сброс пароля", {reset}), 0u) << program.Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
}

// The tests and their rows share the process's one world and realm: each
// console's stand-in beside it resets the world, which forgets what the
// consoles before it kept for the user (a list's column widths, a page's
// view), so a page drawn after another test's consoles matches its golden.
TEST(HeldCallsInTheConsole, WhileACommandsCallIsHeldTheConsolePaintsOpensAPageMovesAndCloses) {
  using rarod_standin::Call;
  const std::string realmName = TestRealmWithHana().Realm();
  // The identifier of what a row's seed added.
  const auto seeded = std::make_shared<std::int32_t>(0);
  const SCommand commands[] = {
      {"disable a rule", kRulesItem, "held-rules-page.png", CallId::EnableRule, 1, RulesLoad,
       [](std::uint64_t c) { return std::vector{Call<CallId::EnableRule>(c, {1u, false})}; },
       {{SStep::kRow, kIdRules}, {SStep::kButton, kIdDisableRule}}, false},
      {"delete a rule", kRulesItem, "held-rules-page.png", CallId::DeleteRulesById, 1, RulesLoad,
       [](std::uint64_t c) { return std::vector{Call<CallId::DeleteRulesById>(c, {{1u}})}; },
       {{SStep::kRow, kIdRules}, {SStep::kButton, kIdDeleteRule}}, true},
      {"remove a server", kRulesItem, "held-rules-page.png", CallId::RemoveTargets, 1, RulesLoad,
       [](std::uint64_t c) {
         return std::vector{Call<CallId::EnumRules>(c, {L"LAB"}), Call<CallId::RemoveTargets>(c, {{L"LAB"}})};
       },
       {{SStep::kRow, kIdServers, "LAB"}, {SStep::kButton, kIdRemoveServer}}, true},
      {"remove a principal", kUsersItem, nullptr, CallId::DeletePrincipal, 1, UsersPageLoad,
       [realmName](std::uint64_t c) { return std::vector{Call<CallId::DeletePrincipal>(c, {Anna(realmName)})}; },
       {{SStep::kRow, kIdPrincipals}, {SStep::kLink, kIdRemovePrincipal}}, true},
      // The picked directory user: its SID as name, its principal name shown,
      // the directory user's role word.
      {"add from the directory", kUsersItem, nullptr, CallId::AddPrincipal, 1, UsersPageLoad,
       [](std::uint64_t c) {
         const rarod::user_info_t ivan{L"S-1-5-21-1004336348-1177238915-682003330-1105", L"ivan@ad.test", L"", 0x7D64,
                                       0x80, 0};
         return std::vector{Call<CallId::GetProxyRole>(c), Call<CallId::AddPrincipal>(c, {ivan, {}, {}})};
       },
       {{SStep::kLink, kIdFromDirectory}}, false, SeedDirectory, false, PickIvan},
      // Once the addition has answered, the directory user's default rules:
      // the protected hosts are read first.
      {"give the directory user its default rules", kUsersItem, nullptr, CallId::EnumTargets, 1, UsersPageLoad,
       [](std::uint64_t c) {
         const rarod::user_info_t ivan{L"S-1-5-21-1004336348-1177238915-682003330-1105", L"ivan@ad.test", L"", 0x7D64,
                                       0x80, 0};
         return std::vector{Call<CallId::GetProxyRole>(c), Call<CallId::AddPrincipal>(c, {ivan, {}, {}}),
                            Call<CallId::EnumTargets>(c, {4u})};
       },
       {{SStep::kLink, kIdFromDirectory}}, false, SeedDirectory, false, PickIvan},
      // The reset dialog's own calls, then the page's read of the principal
      // once it has closed: that read is held.
      {"read the principal after a password reset", kUsersItem, nullptr, CallId::GetPrincipalInfo, 2, UsersPageLoad,
       [realmName](std::uint64_t c) {
         const std::wstring name = FromUtf8("anna@" + realmName);
         std::wstring lower = name;
         for (auto& ch : lower) ch = static_cast<wchar_t>(std::towlower(ch));
         return std::vector{
             Call<CallId::ChangePassword>(c, {lower, rarod::Password(L"abc1"), rarod::Password(L"abc1")}),
             Call<CallId::GetPrincipalInfo>(c, {name, false}), Call<CallId::SetPrincipalInfo>(c, {Anna(realmName)}),
             Call<CallId::GetPrincipalInfo>(c, {name, false})};
       },
       {{SStep::kRow, kIdPrincipals}, {SStep::kLink, kIdResetPassword}}, false, nullptr, false, TypeAReset},
      {"save the report settings", kReportsItem, nullptr, CallId::SetOptions, 1,
       [](std::uint64_t c) {
         return std::vector{Call<CallId::GetOptions>(
             c, {std::vector<std::wstring>{L"CompanyName", L"CompanyDesc", L"RepSelectedThemeId", L"RepServerUrl",
                                           L"RepSmallLogo"}})};
       },
       [](std::uint64_t c) {
         return std::vector{Call<CallId::SetOptions>(c, {std::vector<rarod::option_t>{{L"CompanyName", L"Acme"},
                                                                                      {L"CompanyDesc", L"Head office"},
                                                                                      {L"RepSelectedThemeId", L"0"},
                                                                                      {L"IsLogoSquare", L"0"}}})};
       },
       {{SStep::kButton, kIdCompany, "Acme"},
        {SStep::kButton, kIdCompanyDescription, "Head office"},
        {SStep::kButton, kIdSaveReport}},
       false},
      // The configuration page's refresh: the reservation pair read again (the
      // login's read and the page's load come first).
      {"refresh the configuration", kConfigurationItem, nullptr, CallId::GetReservationIPs, 3,
       [](std::uint64_t c) {
         return std::vector{Call<CallId::GetNetworkingMode>(c), Call<CallId::GetReservationIPs>(c)};
       },
       [](std::uint64_t c) { return std::vector{Call<CallId::GetReservationIPs>(c)}; },
       {{SStep::kKeyBelowItem, 0, "F5", "01virtserver_edit_cmd"}}, false},
      {"refresh the events", kEventsItem, nullptr, CallId::GetEvents, 2,
       [](std::uint64_t c) {
         return std::vector{Call<CallId::GetEventTraits>(c, {1049}), Call<CallId::GetEvents>(c, {AllEvents()}),
                            Call<CallId::GetOptions>(c, {std::vector<std::wstring>{L"AuditAutorefreshInterval",
                                                                                   L"AuditFullrefreshFrequency"}})};
       },
       [](std::uint64_t c) { return std::vector{Call<CallId::GetEvents>(c, {AllEvents()})}; },
       {{SStep::kButton, kIdRefreshEvents}}, false},
      // The page's load: the hosts, the vCenters, the web clients, the role.
      {"refresh the vCenter servers", kDeploymentItem, nullptr, CallId::EnumEsxesInfo, 2,
       [](std::uint64_t c) {
         return std::vector{Call<CallId::EnumEsxesInfo>(c, {rarod::creds_t{}, false}),
                            Call<CallId::EnumTargets>(c, {2u}), Call<CallId::EnumTargets>(c, {8u}),
                            Call<CallId::GetProxyRole>(c)};
       },
       [](std::uint64_t c) {
         return std::vector{Call<CallId::EnumTargets>(c, {2u}),
                            Call<CallId::EnumEsxesInfo>(c, {rarod::creds_t{}, false})};
       },
       {{SStep::kRefreshLink, kIdRefreshVcenters}}, false},
      {"delete a marker category", kMarkersItem, nullptr, CallId::DeleteSmarkerCategory, 1,
       [](std::uint64_t c) {
         return std::vector{Call<CallId::EnumSmarkerLevelsExt>(c), Call<CallId::EnumSmarkerCategoriesExt>(c)};
       },
       [seeded](std::uint64_t c) {
         return std::vector{Call<CallId::DeleteSmarkerCategory>(c, {static_cast<std::uint32_t>(*seeded)})};
       },
       {{SStep::kRow, kIdCategories, "Финансы"}, {SStep::kButton, kIdDeleteCategory}}, true,
       [seeded](SDaemon& daemon) { *seeded = daemon.settings.AddCategory(L"Финансы", L"Деньги", 0x2060E0); }},
      {"remove a policy set", kPolicySetsItem, nullptr, CallId::RemovePolicySet, 1,
       [](std::uint64_t c) { return std::vector{Call<CallId::EnumPolicyGroups>(c), Call<CallId::EnumPolicySets>(c)}; },
       [seeded](std::uint64_t c) {
         return std::vector{Call<CallId::RemovePolicySet>(c, {static_cast<std::uint32_t>(*seeded)})};
       },
       {{SStep::kRow, kIdPolicySets, "Старый"}, {SStep::kButton, kIdDeletePolicySet}}, true,
       [seeded](SDaemon& daemon) { *seeded = daemon.settings.AddPolicySet(L"Старый", L"прежний набор", {}); }},
      {"remove a VLAN", kVlansItem, nullptr, CallId::RemoveVlan, 1,
       [](std::uint64_t c) {
         return AfterPrompt(c, Call<CallId::EnumVlans>(c), Call<CallId::EnumSmarkerLevels>(c),
                            Call<CallId::EnumSmarkerCategories>(c),
                            Call<CallId::GetObjectsSmarkers>(c, {rarod::partaker_type_t::Vlan}));
       },
       [](std::uint64_t c) { return std::vector{Call<CallId::RemoveVlan>(c, {10})}; },
       {{SStep::kRow, kIdVlans}, {SStep::kButton, kIdRemoveVlan}}, true,
       [](SDaemon& daemon) {
         daemon.networks.SetState(rarod_standin::CNetworksModel::Sample());
         daemon.networks.Install(daemon.model);
       },
       true},
      // The integrity page: its list shown, a machine's changes accepted (the
      // state read first), a vCenter opened in the tree.
      {"show the machines' list", kIntegrityItem, nullptr, CallId::EnumVmInfo, 1, IntegrityLoad,
       [](std::uint64_t c) { return IntegrityList(c); }, {{SStep::kLink, kIdListView}}, false, SeedIntegrity,
       true},
      {"accept a machine's changes", kIntegrityItem, nullptr, CallId::GetVmIntegrityPolicyState, 1, IntegrityLoad,
       [](std::uint64_t c) {
         return IntegrityList(c, Call<CallId::GetVmIntegrityPolicyState>(c, {L"564d0001-0000-0000-0000-000000000001"}));
       },
       {{SStep::kLink, kIdListView}, {SStep::kRow, kIdMachines, "web-01"}, {SStep::kLink, kIdAccept}}, false,
       SeedIntegrity, true},
      // Rolling back is offered for several machines only: web-01, changed,
      // and web-02 below it; the changed one is rolled back after Yes.
      {"roll back the machines' changes", kIntegrityItem, nullptr, CallId::RollbackVmxChanges, 1, IntegrityLoad,
       [](std::uint64_t c) {
         return IntegrityList(c, Call<CallId::RollbackVmxChanges>(c, {L"esx1.lab", L"[ds1] web-01/web-01.vmx"}));
       },
       {{SStep::kLink, kIdListView},
        {SStep::kRowsThrough, kIdMachines, "web-02", "web-01"},
        {SStep::kLink, kIdRollback}},
       true, SeedIntegrity, true},
      {"open a vCenter in the tree", kIntegrityItem, nullptr, CallId::GetNodeChildren, 1, IntegrityLoad,
       [](std::uint64_t c) {
         return std::vector{Call<CallId::GetNodeChildren>(
             c, {TypedCreds(), rarod::tree_node_t{L"vc.kelvo.test", 1, L"vc.kelvo.test", L"vc.kelvo.test", L"", false}})};
       },
       {{SStep::kExpander, kIdTree}}, false, SeedIntegrity, true},
  };
  for (const SCommand& command : commands) {
    SCOPED_TRACE(command.name);
    SHeldConsole run(command.seed);
    auto& [realm, bench, world, beside, daemon, scenario, program] = run;
    ASSERT_EQ(bench.Error(), "");
    run.Hold(command.call, command.nth);
    const auto before = world.Model().CallCount(static_cast<std::int32_t>(command.call));

    const xcb_window_t frame = run.StartAndLogIn();
    ASSERT_NE(frame, 0u) << program->Output();
    const std::size_t loaded = LoginCalls(0).size() + command.load(0).size();
    EXPECT_TRUE(bench.ClickItem(frame, command.item));
    if (command.prompt) TypeCredentials(bench, *program);
    if (command.loadedGolden != nullptr) {
      EXPECT_TRUE(bench.WindowMatches(frame, command.loadedGolden, {}, std::chrono::seconds(20))) << program->Output();
    } else {
      run.WaitForCalls(loaded);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the answers applied
    }

    const auto called = [&] {
      return world.Model().CallCount(static_cast<std::int32_t>(command.call)) >= before + command.nth;
    };
    for (const SStep& step : command.steps) GiveStep(bench, frame, step, called);
    if (command.confirm) {
      const xcb_window_t box = bench.WaitForWindow(kBoxCaption);
      ASSERT_NE(box, 0u) << program->Output();
      EXPECT_TRUE(bench.Keys({"Return"}));
    }
    if (command.dialog) command.dialog(bench, *program);
    ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();
    ExpectTheConsoleLivesWhileHeld(bench, frame, *program, scenario, command.item);
    EXPECT_EQ(world.Model().CallCount(static_cast<std::int32_t>(command.call)), before + command.nth);
    const std::uint64_t c = run.Connections();
    run.ExpectTheLoginThen(c, command.load(c), command.calls(c));
  }
}

// After a mode change the banner's mode is read again: while that read is
// held the console lives as above. The calls are the login's, the changer's
// (its own read of the mode, the vCenters, the change) and the banner's.
TEST(HeldCallsInTheConsole, WhileTheBannersReadAfterAModeChangeIsHeldTheConsolePaintsOpensAPageMovesAndCloses) {
  using rarod_standin::Call;
  SHeldConsole run;
  auto& [realm, bench, world, beside, daemon, scenario, program] = run;
  ASSERT_EQ(bench.Error(), "");
  run.Hold(CallId::GetKelvoMode, 3);  // the login's read, the changer's, then the banner's

  const xcb_window_t frame = run.StartAndLogIn();
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, "/main_banner/header/toolbar/mode"));
  const xcb_window_t list = bench.WaitForPopup();
  ASSERT_NE(list, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(list, "/main_banner/mode_wnd/mode_table/1"));  // soft mode
  const xcb_window_t changer = bench.WaitForWindow("Режим работы");
  ASSERT_NE(changer, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();
  ExpectTheConsoleLivesWhileHeld(bench, frame, *program, scenario);

  const std::uint64_t c = run.Connections();
  run.ExpectTheLoginThen(c, std::vector{Call<CallId::GetKelvoMode>(c), Call<CallId::EnumTargets>(c, {2u}),
                                        Call<CallId::GetProxyRole>(c),
                                        Call<CallId::SetKelvoMode>(c, {rarod::creds_t{}, static_cast<rarod::KelvoMode>(1)}),
                                        Call<CallId::GetKelvoMode>(c)});
}

// A mode chosen in the banner's list: the server's mode is read before the
// changer opens; while that read is held the console lives as above, and no
// change is asked.
TEST(HeldCallsInTheConsole, WhileTheModeReadBeforeTheChangerIsHeldTheConsolePaintsOpensAPageMovesAndCloses) {
  using rarod_standin::Call;
  SHeldConsole run;
  auto& [realm, bench, world, beside, daemon, scenario, program] = run;
  ASSERT_EQ(bench.Error(), "");
  run.Hold(CallId::GetKelvoMode, 2);  // the login's read, then the changer's

  const xcb_window_t frame = run.StartAndLogIn();
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, "/main_banner/header/toolbar/mode"));
  const xcb_window_t list = bench.WaitForPopup();
  ASSERT_NE(list, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(list, "/main_banner/mode_wnd/mode_table/1"));  // soft mode
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();
  ExpectTheConsoleLivesWhileHeld(bench, frame, *program, scenario);

  const std::uint64_t c = run.Connections();
  run.ExpectTheLoginThen(c, std::vector{Call<CallId::GetKelvoMode>(c)});
}

// A page switch with the page's first call held: the new page's frame (its
// controls, its lists empty, the waiter over them) is drawn while the call is
// out, and the console lives on as above. The calls are the login's, then the
// page's up to the one held.
struct SPageSwitch {
  const char* name;
  const char* item;  // the page's item in the navigation panel
  CallId first;
  std::size_t nth;  // which call of the kind is the page's first
  const char* frameGolden;
  std::function<std::vector<rarod_standin::CLoggedCall>(std::uint64_t c)> calls;
  // The page's load asks for the virtual infrastructure's credentials first
  // (typed into the console's prompt; tested and told before the load goes on).
  bool prompt = false;
};

TEST(HeldCallsInTheConsole, APageSwitchDrawsTheNewPagesFrameWhileItsFirstCallIsHeld) {
  using rarod_standin::Call;
  const SPageSwitch pages[] = {
      // The configuration page's loader reads the mode its items show, then
      // the reservation pair.
      {"configuration", kConfigurationItem, CallId::GetNetworkingMode, 1, "held-config-frame.png",
       [](std::uint64_t c) { return std::vector{Call<CallId::GetNetworkingMode>(c)}; }},
      {"users", kUsersItem, CallId::EnumPrincipals, 1, "held-users-frame.png",
       [](std::uint64_t c) { return std::vector{Call<CallId::EnumPrincipals>(c, {L"", false})}; }},
      {"rules", kRulesItem, CallId::EnumTargets, 1, "held-rules-frame.png",
       [](std::uint64_t c) { return std::vector{Call<CallId::EnumTargets>(c, {0x1Fu})}; }},
      {"deployment", kDeploymentItem, CallId::EnumEsxesInfo, 1, "held-deployment-frame.png",
       [](std::uint64_t c) { return std::vector{Call<CallId::EnumEsxesInfo>(c, {rarod::creds_t{}, false})}; }},
      {"events", kEventsItem, CallId::GetEventTraits, 1, "held-events-frame.png",
       [](std::uint64_t c) { return std::vector{Call<CallId::GetEventTraits>(c, {1049})}; }},
      {"security markers", kMarkersItem, CallId::EnumSmarkerLevelsExt, 1, "held-markers-frame.png",
       [](std::uint64_t c) { return std::vector{Call<CallId::EnumSmarkerLevelsExt>(c)}; }},
      {"reports", kReportsItem, CallId::GetOptions, 1, "held-reports-frame.png",
       [](std::uint64_t c) {
         return std::vector{Call<CallId::GetOptions>(
             c, {std::vector<std::wstring>{L"CompanyName", L"CompanyDesc", L"RepSelectedThemeId", L"RepServerUrl",
                                           L"RepSmallLogo"}})};
       }},
      {"policy sets", kPolicySetsItem, CallId::EnumPolicyGroups, 1, "held-policy-sets-frame.png",
       [](std::uint64_t c) { return std::vector{Call<CallId::EnumPolicyGroups>(c)}; }},
      {"adapter markers", kAdaptersItem, CallId::EnumDbEsxes, 1, "held-adapters-frame.png",
       [](std::uint64_t c) { return AfterPrompt(c, Call<CallId::EnumDbEsxes>(c, {TypedCreds()})); }, true},
      {"integrity control", kIntegrityItem, CallId::EnumSmarkerLevels, 1, "held-integrity-frame.png",
       [](std::uint64_t c) { return AfterPrompt(c, Call<CallId::EnumSmarkerLevels>(c)); }, true},
      {"datastore markers", kDatastoresItem, CallId::EnumSmarkerLevels, 1, "held-datastores-frame.png",
       [](std::uint64_t c) { return AfterPrompt(c, Call<CallId::EnumSmarkerLevels>(c)); }, true},
      {"VLANs", kVlansItem, CallId::EnumVlans, 1, "held-vlans-frame.png",
       [](std::uint64_t c) { return AfterPrompt(c, Call<CallId::EnumVlans>(c)); }, true},
  };
  for (const SPageSwitch& page : pages) {
    SCOPED_TRACE(page.name);
    SHeldConsole run;
    auto& [realm, bench, world, beside, daemon, scenario, program] = run;
    ASSERT_EQ(bench.Error(), "");
    run.Hold(page.first, page.nth);

    const xcb_window_t frame = run.StartAndLogIn();
    ASSERT_NE(frame, 0u) << program->Output();
    EXPECT_TRUE(bench.ClickItem(frame, page.item));
    if (page.prompt) TypeCredentials(bench, *program);
    ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();
    bench.Move(bench.Geometry(frame).x + 400, bench.Geometry(frame).y + 600);
    // The waiter over the frame turns through eight pictures, a tenth of a
    // second each, and the picture kept shows one of them: a loaded machine
    // grabs the window only now and then, so it is given time to meet it.
    EXPECT_TRUE(bench.WindowMatches(frame, page.frameGolden, {}, kWaiterBound)) << program->Output();
    ExpectTheConsoleLivesWhileHeld(bench, frame, *program, scenario, page.item);

    const std::uint64_t c = run.Connections();
    run.ExpectTheLoginThen(c, page.calls(c));
  }
}

// Two pages left while their loads are out: the users page's first read is
// held, and the configuration page's load, opened next, waits behind it for
// the client library's connection. Closing the console waits for neither on
// its window thread, so the program ends within one close bound with status 1,
// the call still held. The held call reached the daemon once; the other never.
TEST(HeldCallsInTheConsole, ClosingWhileTwoPagesLoadsAreOutEndsWithinOneBound) {
  using rarod_standin::Call;
  SHeldConsole run;
  auto& [realm, bench, world, beside, daemon, scenario, program] = run;
  ASSERT_EQ(bench.Error(), "");
  run.Hold(CallId::EnumPrincipals, 1);

  const xcb_window_t frame = run.StartAndLogIn();
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, kUsersItem));
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();
  // The configuration page's frame is drawn: its load has started.
  EXPECT_TRUE(bench.ClickItem(frame, kConfigurationItem));
  bench.Move(bench.Geometry(frame).x + 400, bench.Geometry(frame).y + 600);
  EXPECT_TRUE(bench.WindowMatches(frame, "held-config-frame.png", {}, kWaiterBound)) << program->Output();

  run.CloseWhileHeldWithinOneBound(frame);

  const std::uint64_t c = run.Connections();
  run.ExpectTheLoginThen(c, std::vector{Call<CallId::EnumPrincipals>(c, {L"", false})});
}

// The console closed while a deployment refresh is held: the rules page, loaded
// first, has its disabling of a rule waiting behind the held read for the client
// library's connection. The close waits for neither on the window thread: the
// refresh job and the command's worker are both let go, and the program ends
// within one close bound with status 1, the read still held. The held read
// reached the daemon once; the rule's call never.
TEST(HeldCallsInTheConsole, ClosingWhileADeploymentRefreshIsHeldEndsWithinOneBound) {
  using rarod_standin::Call;
  SHeldConsole run;
  auto& [realm, bench, world, beside, daemon, scenario, program] = run;
  ASSERT_EQ(bench.Error(), "");
  run.Hold(CallId::EnumEsxesInfo, 2);  // the page's load's read, then the refresh's
  const auto before = world.Model().CallCount(static_cast<std::int32_t>(CallId::EnumEsxesInfo));
  const auto deploymentLoad = [](std::uint64_t c) {
    return std::vector{Call<CallId::EnumEsxesInfo>(c, {rarod::creds_t{}, false}), Call<CallId::EnumTargets>(c, {2u}),
                       Call<CallId::EnumTargets>(c, {8u}), Call<CallId::GetProxyRole>(c)};
  };

  const xcb_window_t frame = run.StartAndLogIn();
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, kRulesItem));
  EXPECT_TRUE(bench.WindowMatches(frame, "held-rules-page.png", {}, std::chrono::seconds(20))) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, kDeploymentItem));
  run.WaitForCalls(LoginCalls(0).size() + RulesLoad(0).size() + deploymentLoad(0).size());
  // The answers applied: the waiter, shown over the page since the click, goes
  // once the page's data are ready, which is told after its answers are in.
  EXPECT_TRUE(Within(kWaiterBound, [&] { return WaiterShown(bench, frame) == false; })) << program->Output();
  // (The page may have begun reading its lists again on its own.)
  GiveStep(bench, frame, {SStep::kRefreshLink, kIdRefreshVcenters},
           [&] { return world.Model().CallCount(static_cast<std::int32_t>(CallId::EnumEsxesInfo)) >= before + 2; });
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();

  // Back on the rules page: the rule's disabling goes to the page's worker and
  // waits there for the connection the held read keeps.
  EXPECT_TRUE(bench.ClickItem(frame, kRulesItem));
  bench.Move(bench.Geometry(frame).x + 400, bench.Geometry(frame).y + 600);
  GiveStep(bench, frame, {SStep::kRow, kIdRules}, [] { return false; });
  GiveStep(bench, frame, {SStep::kButton, kIdDisableRule}, [] { return false; });
  // The call on its way: the window thread answers a look-up of the controls
  // only once it has handled the input before it, the click that queued the
  // call on the page's worker.
  EXPECT_FALSE(bench.Controls(frame).empty()) << program->Output();

  run.CloseWhileHeldWithinOneBound(frame);

  const std::uint64_t c = run.Connections();
  run.ExpectTheLoginThen(c, RulesLoad(c), deploymentLoad(c),
                         std::vector{Call<CallId::EnumTargets>(c, {2u}),
                                     Call<CallId::EnumEsxesInfo>(c, {rarod::creds_t{}, false})});
}

// The login at start-up: while the daemon holds the first read of the connect
// (the principal) the login dialog stays up with its OK disabled, moves and is
// drawn again; Cancel ends the start within the bound with status 0 and
// nothing applied. The held read reached the daemon once.
TEST(HeldCallsInTheConsole, WhileTheLoginsConnectIsHeldTheDialogMovesAndCancelEndsTheStart) {
  using rarod_standin::Call;
  SHeldConsole run;
  auto& [realm, bench, world, beside, daemon, scenario, program] = run;
  ASSERT_EQ(bench.Error(), "");
  scenario.Nth<CallId::GetCurrentPrincipal>(1).Hold("held");

  run.Start();
  const xcb_window_t login = bench.WaitForWindow(admin_test::kLoginCaptionRu);
  ASSERT_NE(login, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("hana"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type(kPassword));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();
  ExpectTheLoginLivesWhileHeld(bench, login);

  EXPECT_TRUE(bench.Keys({"Escape"}));
  admin_test::ExpectTheConsoleEndsWithinTheBound(*program, scenario, 0);
  EXPECT_EQ(world.Model().CallCount(static_cast<std::int32_t>(CallId::GetCurrentPrincipal)), 1u);
  EXPECT_EQ(bench.WaitForWindow(admin_test::kFrameTitleRu, std::chrono::milliseconds(0)), 0u);
  beside.Expect({Call<CallId::GetCurrentPrincipal>(run.Connections())});
}

// "Reconnect" on the configuration page: the login comes again over the frame;
// while the daemon holds the new connection's principal read the dialog stays
// up with its OK disabled, moves and is drawn again. Released, the console
// says it has reconnected and the page reads the pair again; the frame closes
// with 1. The calls are the login's, the page's, then the reconnection's (the
// title's pair first: the page is the window it names) and the page's read.
TEST(HeldCallsInTheConsole, WhileAReconnectionsConnectIsHeldTheLoginMovesAndTheAnswerComesAfter) {
  using rarod_standin::Call;
  SHeldConsole run;
  auto& [realm, bench, world, beside, daemon, scenario, program] = run;
  ASSERT_EQ(bench.Error(), "");
  scenario.Nth<CallId::GetCurrentPrincipal>(2).Hold("held");

  const xcb_window_t frame = run.StartAndLogIn();
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, kConfigurationItem));
  const std::size_t loaded = LoginCalls(0).size() + 2;  // the page's mode and pair
  run.WaitForCalls(loaded);
  EXPECT_TRUE(admin_test::WaitForItem(bench, frame, "01authserver_reconnect_cmd").has_value());
  EXPECT_TRUE(bench.ClickItem(frame, "01authserver_reconnect_cmd"));
  const xcb_window_t login = bench.WaitForWindow(admin_test::kLoginCaptionRu);
  ASSERT_NE(login, 0u) << program->Output();
  RetypeTheLogin(bench, login);
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();
  ExpectTheLoginLivesWhileHeld(bench, login);
  EXPECT_EQ(bench.WaitForWindow(kBoxCaption, std::chrono::milliseconds(300)), 0u) << "a box came before the answer";

  scenario.Release("held");
  const xcb_window_t told = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(told, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  run.WaitForCalls(loaded + 4);  // the reconnection's three, the page's pair
  EXPECT_TRUE(bench.ClickControl(frame, kIdPageTitle));
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  const std::uint64_t c = run.Connections();
  run.ExpectTheLoginThen(c - 1, std::vector{Call<CallId::GetNetworkingMode>(c - 1), Call<CallId::GetReservationIPs>(c - 1),
                                            Call<CallId::GetReservationIPs>(c), Call<CallId::GetCurrentPrincipal>(c),
                                            Call<CallId::GetProxyDomainName>(c), Call<CallId::GetReservationIPs>(c)});
}

// A page's read that finds the connection lost (the stand-in drops it): the
// login is offered at once over the frame; while the daemon holds the new
// connection's principal read the dialog stays up with its OK disabled, moves
// and is drawn again. Released, the page reads again, and the login was
// offered once. The calls: the login's, the page's, the dropped read, the
// reconnection's (the title's pair first) and the page's read again.
TEST(HeldCallsInTheConsole, WhileTheConnectAfterALostConnectionIsHeldTheLoginMovesAndIsOfferedOnce) {
  using rarod_standin::Call;
  SHeldConsole run;
  auto& [realm, bench, world, beside, daemon, scenario, program] = run;
  ASSERT_EQ(bench.Error(), "");
  scenario.Nth<CallId::GetCurrentPrincipal>(2).Hold("held");
  // The pair read by the login's title, by the page, then by F5: that one dropped.
  scenario.Nth<CallId::GetReservationIPs>(3).Drop();

  const xcb_window_t frame = run.StartAndLogIn();
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, kConfigurationItem));
  const std::size_t loaded = LoginCalls(0).size() + 2;  // the page's mode and pair
  run.WaitForCalls(loaded);
  const auto edit = admin_test::WaitForItem(bench, frame, "01virtserver_edit_cmd");
  ASSERT_TRUE(edit.has_value());
  // F5 on the page's empty part: its read again, which the stand-in drops.
  bench.Click(frame, edit->rect.x + edit->rect.width / 2, edit->rect.y + edit->rect.height + 120);
  EXPECT_TRUE(bench.Keys({"F5"}));
  const xcb_window_t login = bench.WaitForWindow(admin_test::kLoginCaptionRu);
  ASSERT_NE(login, 0u) << program->Output();
  RetypeTheLogin(bench, login);
  ASSERT_TRUE(scenario.WaitHeld("held")) << program->Output();
  ExpectTheLoginLivesWhileHeld(bench, login);

  scenario.Release("held");
  run.WaitForCalls(loaded + 5);  // the dropped read, the reconnection's three, the page's pair
  EXPECT_EQ(bench.WaitForNewWindow(admin_test::kLoginCaptionRu, {login}, std::chrono::milliseconds(500)), 0u)
      << "the login was offered again";
  EXPECT_TRUE(bench.ClickControl(frame, kIdPageTitle));
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  const std::uint64_t c = run.Connections();
  run.ExpectTheLoginThen(c - 1, std::vector{Call<CallId::GetNetworkingMode>(c - 1), Call<CallId::GetReservationIPs>(c - 1),
                                            Call<CallId::GetReservationIPs>(c - 1), Call<CallId::GetReservationIPs>(c),
                                            Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c),
                                            Call<CallId::GetReservationIPs>(c)});
}

}  // namespace
