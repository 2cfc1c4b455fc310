// The markers page in the console program on the GUI bench: KelvoAdmin logged
// in against the daemon stand-in and the test realm's KDC, the markers page
// chosen in the navigation panel; a category created with a colour from the
// colour dialog, edited and deleted, a level renamed, a policy set bound to it
// and unbound, F5; the policy sets page; the policy set wizard by both paths;
// the stand-in's ordered log compared with a table. Every run speaks Russian,
// the default, with the stand-in's names in Russian, and reaches the pages'
// lists, buttons and the dialogs by their control ids through the bench's
// look-up, checking the lists after each addition and removal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "cmid/cmid.h"
#include "commonlib/registry.h"
#include "console-bench.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CWorld;

const char kPassword[] = "erin-pass-42";

// The markers page's lists and buttons, the dialogs' fields; the navigation's item.
constexpr char kMarkersItem[] = "306";
constexpr int kIdLevels = 300;
constexpr int kIdCategories = 301;
constexpr int kIdCreateCategory = 1240;
constexpr int kIdChangeCategory = 1242;
constexpr int kIdDeleteCategory = 1241;
constexpr int kIdChangeLevel = 1247;
constexpr int kIdLevelPolicySet = 1244;
constexpr int kIdLevelUnlink = 1256;
constexpr int kIdSets = 1170;  // the chooser's sets, and the policy sets page's
constexpr char kPolicySetsItem[] = "343";
constexpr int kIdSetProperties = 1176;
constexpr int kIdOk = 1;
// The policy set wizard's and its dialogs' controls.
constexpr int kIdCreateSet = 1001;
constexpr int kIdSetPolicies = 1003;
constexpr int kIdSetName = 1171;
constexpr int kIdNext = 12324;
constexpr int kIdFinish = 12325;
constexpr int kIdPolicies = 1136;      // the wizard's and the editor's policy lists
constexpr int kIdSwitchOff = 1162;
constexpr int kIdValues = 1163;
constexpr int kIdPolicyState = 100;    // the check box in the state column of the selected policy
constexpr int kIdSheetTabs = 12320;
constexpr int kIdValueUser = 4000;
constexpr int kIdValuePassword = 4001;
constexpr int kIdValueConfirm = 4002;
constexpr int kIdValueRights = 1424;
constexpr int kIdListEntry = 1085;
constexpr int kIdListAdd = 1001;
const char kBoxCaption[] = "Консоль управления Kelvo";
const char kWizardCaption[] = "Мастер создания набора политик";

// Waits (within a bound) until the condition holds, as the program's calls land
// at the stand-in.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Each test logs in to a console on the one world and realm of the process; the
// world forgets what an earlier test's consoles kept for the user (the last
// session's account, which the log-in would offer).
TEST(MarkersInTheConsole, CategoriesLevelsAndBindings) {
  CBench bench({.goldens = MARKERS_GOLDENS, .shots = MARKERS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("erin", kPassword);
  auto& world = CWorld::Get({.prefix = "markers", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CSettingsModel settings;
  settings.Install(world.Model());
  rarod_standin::CConsoleModel console;
  admin_test::InstallConsoleFamily(console, world, "erin");
  const std::int32_t finance = settings.AddCategory(L"Финансы", L"деньги", 0x0000FF);
  const std::int32_t base = settings.AddPolicySet(L"Базовый", L"базовый набор", {});
  admin_test::NameLevelsInRussian(settings);
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
  // The virtual infrastructure's credentials the console holds for this server.
  const rarod::creds_t vc(L"vc.example.test", L"vcadmin", rarod::Password(L"vc-pass"));
  cmidSaveCreds(L"Kelvo-VC-127.0.0.1", vc);

  ::unsetenv("KELVO_UI_LANG");  // the run's own language: Russian
  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "erin", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();

  EXPECT_TRUE(bench.ClickItem(frame, kMarkersItem));
  EXPECT_TRUE(bench.WindowMatches(frame, "markers-page.png", {}, std::chrono::seconds(20))) << program->Output();
  EXPECT_TRUE(bench.RowsAre(frame, kIdCategories, {{"Финансы", "деньги", ""}}))
      << ::testing::PrintToString(bench.ListRows(frame, kIdCategories));

  // A category with a colour from the colour dialog.
  EXPECT_TRUE(bench.ClickControl(frame, kIdCreateCategory));
  const xcb_window_t created = bench.WaitForWindow("Новая категория");
  ASSERT_NE(created, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("Сотрудники"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("люди"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Keys({"space"}));  // Choose...
  ASSERT_NE(bench.WaitForWindow("Цвет"), 0u) << program->Output();
  EXPECT_TRUE(bench.Type("0"));  // red, selected when the dialog opens
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("170"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("0"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(created, "markers-category-dialog.png"));
  EXPECT_TRUE(bench.ClickControl(created, kIdOk));
  ASSERT_TRUE(WaitUntil([&] { return settings.State().categories.size() == 2; })) << program->Output();
  ASSERT_TRUE(WaitUntil([&] { return bench.ListRows(frame, kIdCategories).size() == 2; }));
  const int staffRow = bench.RowOf(frame, kIdCategories, "Сотрудники");
  EXPECT_GE(staffRow, 0) << ::testing::PrintToString(bench.ListRows(frame, kIdCategories));

  // Edited: the new category renamed.
  EXPECT_TRUE(bench.ClickRow(frame, kIdCategories, staffRow));
  EXPECT_TRUE(bench.ClickControl(frame, kIdChangeCategory));
  ASSERT_NE(bench.WaitForWindow("Категория"), 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Home"}));
  EXPECT_TRUE(bench.Type("Персонал\n"));
  ASSERT_TRUE(WaitUntil([&] { return settings.State().categories.at(1).name == L"Персонал"; }));

  // A level renamed.
  EXPECT_TRUE(bench.ClickRow(frame, kIdLevels, 2));
  EXPECT_TRUE(bench.ClickControl(frame, kIdChangeLevel));
  ASSERT_NE(bench.WaitForWindow("Уровень метки безопасности"), 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Home"}));
  EXPECT_TRUE(bench.Type("Внутренний\n"));
  ASSERT_TRUE(WaitUntil([&] { return settings.State().levels.at(2).name == L"Внутренний"; }));

  // The set bound to it through the chooser, with the console's stored credentials.
  EXPECT_TRUE(bench.ClickControl(frame, kIdLevelPolicySet));
  const xcb_window_t chooser = bench.WaitForWindow("Набор политик");
  ASSERT_NE(chooser, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(chooser, "markers-chooser.png"));
  EXPECT_TRUE(bench.TickRow(chooser, kIdSets, 0));  // the base set
  // OK is enabled by the check; a click that reaches the program before the
  // check is taken would find it disabled. Wait for the ticked chooser, exactly.
  EXPECT_TRUE(bench.WindowMatches(chooser, "markers-chooser-ticked.png"));
  EXPECT_TRUE(bench.ClickControl(chooser, kIdOk));
  ASSERT_TRUE(WaitUntil([&] { return settings.State().levelSets.count(3000) == 1; })) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(frame, "markers-page-bound.png"));

  // Unbound, answered Yes.
  EXPECT_TRUE(bench.ClickControl(frame, kIdLevelUnlink));
  EXPECT_NE(bench.WaitForWindow(kBoxCaption), 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("markers-unbind-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(WaitUntil([&] { return settings.State().levelSets.count(3000) == 0; })) << program->Output();

  // The first category deleted, answered Yes.
  EXPECT_TRUE(bench.ClickRow(frame, kIdCategories, bench.RowOf(frame, kIdCategories, "Финансы")));
  EXPECT_TRUE(bench.ClickControl(frame, kIdDeleteCategory));
  EXPECT_NE(bench.WaitForWindow(kBoxCaption), 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("markers-delete-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(WaitUntil([&] { return settings.State().categories.size() == 1; })) << program->Output();
  ASSERT_TRUE(WaitUntil([&] { return bench.ListRows(frame, kIdCategories).size() == 1; }));
  EXPECT_EQ(bench.RowOf(frame, kIdCategories, "Финансы"), -1);
  EXPECT_EQ(bench.RowOf(frame, kIdCategories, "Персонал"), 0);

  // A category added at the server meanwhile: F5 shows it.
  settings.AddCategory(L"Юридический", L"договоры", 0xFF0000);
  EXPECT_TRUE(bench.ClickRow(frame, kIdCategories, 0));  // a list of the page has the focus
  EXPECT_TRUE(bench.Keys({"F5"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "markers-page-changed.png"));
  EXPECT_EQ(bench.ListRows(frame, kIdCategories).size(), 2u);
  EXPECT_GE(bench.RowOf(frame, kIdCategories, "Юридический"), 0);

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  // The lists' column layouts were stored as the page went: three columns each,
  // order then widths as floats.
  CRegistryKey user(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_READ, false);
  for (const wchar_t* name : {L"PolCatsList", L"PolLvlsList"}) {
    std::vector<BYTE> stored;
    EXPECT_TRUE(user.GetValue(std::wstring(name), stored)) << ToUtf8(name);
    EXPECT_EQ(stored.size(), 2u * 3u * sizeof(float)) << ToUtf8(name);
  }

  const auto now = settings.State();
  ASSERT_EQ(now.categories.size(), 2u);
  const std::int32_t staff = now.categories[0].id;
  const std::uint64_t c = world.Model().Openings().size();
  using Polset = rarod::CallTraits<CallId::SetSmarkerPolset>::Request;
  beside.Expect({Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c),
                 Call<CallId::GetKelvoMode>(c), Call<CallId::GetReservationIPs>(c),
                 // the page's load
                 Call<CallId::EnumSmarkerLevelsExt>(c), Call<CallId::EnumSmarkerCategoriesExt>(c),
                 Call<CallId::CreateSmarkerCategory>(c, {rarod::smarker_info_t{0, L"Сотрудники", L"люди", 0x00AA00}}),
                 Call<CallId::UpdateSmarkerCategory>(
                     c, {rarod::smarker_info_t{staff, L"Персонал", L"люди", 0x00AA00}}),
                 Call<CallId::UpdateSmarkerLevelDetails>(c, {rarod::smarker_info_t{3000, L"Внутренний", L"", 0xFFFFFF}}),
                 // the chooser's sets, then the binding and the unbinding
                 Call<CallId::EnumPolicySets>(c),
                 Call<CallId::SetSmarkerPolset>(c, Polset{vc, rarod::smarker_t{3000, 0, -1},
                                                          static_cast<std::uint32_t>(base)}),
                 Call<CallId::SetSmarkerPolset>(c, Polset{vc, rarod::smarker_t{3000, 0, -1}, 0xFFFFFFFFu}),
                 Call<CallId::DeleteSmarkerCategory>(c, {static_cast<std::uint32_t>(finance)}),
                 // F5
                 Call<CallId::EnumSmarkerLevelsExt>(c), Call<CallId::EnumSmarkerCategoriesExt>(c)});
}

TEST(MarkersInTheConsole, PolicySetsExpandedRenamedAndRemoved) {
  CBench bench({.goldens = MARKERS_GOLDENS, .shots = MARKERS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("frank", kPassword);
  auto& world = CWorld::Get({.prefix = "markers", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CSettingsModel settings;
  settings.Install(world.Model());
  rarod_standin::CConsoleModel console;
  admin_test::InstallConsoleFamily(console, world, "frank");
  auto seeded = settings.State();
  seeded.policyGroups = {{1, L"Пароли", L"правила паролей"}, {2, L"Сеансы", L"ограничения сеансов"},
                         {101, L"Внутренняя", L"не показывается"}};
  settings.SetState(seeded);
  const std::int32_t base = settings.AddPolicySet(L"Базовый", L"базовый набор", {});
  const std::int32_t old = settings.AddPolicySet(L"Старый", L"к удалению", {});
  settings.AddPolicySet(L"Запасной", L"", {});
  seeded = settings.State();
  seeded.policySets[0].set.entries = {{1, true}, {2, true}, {101, true}};
  seeded.policySets[1].set.entries = {{2, true}};
  settings.SetState(seeded);
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  ::unsetenv("KELVO_UI_LANG");  // the run's own language: Russian
  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "frank", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();

  EXPECT_TRUE(bench.ClickItem(frame, kPolicySetsItem));
  EXPECT_TRUE(bench.WindowMatches(frame, "sets-page.png", {}, std::chrono::seconds(20))) << program->Output();
  EXPECT_EQ(bench.ListRows(frame, kIdSets).size(), 3u);
  // The expand boxes lie at the rows' start: Base's, then Spare's below Base's
  // two groups and Old.
  EXPECT_TRUE(bench.TickRow(frame, kIdSets, 0));
  ASSERT_TRUE(WaitUntil([&] { return bench.RowOf(frame, kIdSets, "Сеансы") >= 0; }));
  EXPECT_TRUE(bench.TickRow(frame, kIdSets, bench.RowOf(frame, kIdSets, "Запасной")));
  EXPECT_TRUE(bench.WindowMatches(frame, "sets-page-expanded.png"));

  // Base renamed in its properties.
  EXPECT_TRUE(bench.ClickRow(frame, kIdSets, 0));
  EXPECT_TRUE(bench.ClickControl(frame, kIdSetProperties));
  const xcb_window_t properties = bench.WaitForWindow("Свойства набора политик");
  ASSERT_NE(properties, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(properties, "sets-properties.png"));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Type(" 2\n"));
  ASSERT_TRUE(WaitUntil([&] { return settings.State().policySets.at(0).set.name == L"Базовый 2"; }))
      << program->Output();

  // Old removed with the Delete key, answered Yes; the expanded sets stay so.
  ASSERT_TRUE(WaitUntil([&] { return bench.RowOf(frame, kIdSets, "Базовый 2") == 0; }));
  const std::size_t rows = bench.ListRows(frame, kIdSets).size();
  EXPECT_TRUE(bench.ClickRow(frame, kIdSets, bench.RowOf(frame, kIdSets, "Старый")));
  EXPECT_TRUE(bench.Keys({"Delete"}));
  EXPECT_NE(bench.WaitForWindow(kBoxCaption), 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("sets-remove-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  ASSERT_TRUE(WaitUntil([&] { return settings.State().policySets.size() == 2; })) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(frame, "sets-page-changed.png"));
  ASSERT_TRUE(WaitUntil([&] { return bench.ListRows(frame, kIdSets).size() == rows - 1; }));
  EXPECT_EQ(bench.RowOf(frame, kIdSets, "Старый"), -1);

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();
  const std::uint64_t c = world.Model().Openings().size();
  beside.Expect({Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c),
                 Call<CallId::GetKelvoMode>(c), Call<CallId::GetReservationIPs>(c),
                 Call<CallId::EnumPolicyGroups>(c), Call<CallId::EnumPolicySets>(c),
                 Call<CallId::UpdatePolicySet>(c, {static_cast<std::uint32_t>(base), L"Базовый 2", L"базовый набор"}),
                 Call<CallId::EnumPolicyGroups>(c), Call<CallId::EnumPolicySets>(c),
                 Call<CallId::RemovePolicySet>(c, {static_cast<std::uint32_t>(old)}),
                 Call<CallId::EnumPolicyGroups>(c), Call<CallId::EnumPolicySets>(c)});
}

// Clicks and waits (within a bound) until the window shows something else and
// has stopped changing: a wizard's page is switched after the click's handler.
bool ClickAndSettle(CBench& bench, xcb_window_t window, const std::function<bool()>& click) {
  const auto before = bench.Window(window).pixels;
  if (!click()) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::uint32_t> last;
  while (std::chrono::steady_clock::now() < end) {
    auto now = bench.Window(window).pixels;
    if (now != before && now == last) return true;
    last = std::move(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool ClickAndSettle(CBench& bench, xcb_window_t window, int id) {
  return ClickAndSettle(bench, window, [&] { return bench.ClickControl(window, id); });
}

// A click inside a control found by its id, `dx`, `dy` from its corner: a tab
// of a tab control, which the look-up does not list one by one.
bool ClickInside(CBench& bench, xcb_window_t window, int id, int dx, int dy) {
  const auto c = bench.Control(window, id);
  if (!c || !c->visible) return false;
  bench.Click(window, c->rect.x + dx, c->rect.y + dy);
  return true;
}

// A click on a list's row `dx` from the row's left edge (an expand glyph, a
// check box a few pixels aside from the last click).
bool ClickRowAt(CBench& bench, xcb_window_t window, int id, int row, int dx) {
  const auto c = bench.Control(window, id);
  if (!c || !c->visible || row < 0 || static_cast<std::size_t>(row) >= c->rowPlaces.size()) return false;
  const auto& r = c->rowPlaces[static_cast<std::size_t>(row)];
  bench.Click(window, r.x + dx, r.y + r.height / 2);
  return true;
}

// The console logged in against the stand-in with the settings model, the
// markers or policy sets page chosen.
struct SConsole {
  xcb_window_t frame = 0;
  std::unique_ptr<platform::ui::testing::CProgramUnderTest> program;
};

SConsole LogIn(CBench& bench, CWorld& world, const std::string& user) {
  SConsole console;
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
  ::unsetenv("KELVO_UI_LANG");  // the run's own language: Russian
  console.program = bench.Start(KELVOADMIN);
  console.frame = admin_test::LogInConsole(bench, user, kPassword);
  return console;
}

rarod::policy_info_t Policy(const std::wstring& id, const std::wstring& name, bool on,
                            std::vector<rarod::policy_value_t> values = {}) {
  return rarod::policy_info_t{id, name, L"", on, std::move(values)};
}

TEST(MarkersInTheConsole, PolicySetWizardByBothPaths) {
  CBench bench({.goldens = MARKERS_GOLDENS, .shots = MARKERS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  realm.AddPrincipal("grace", kPassword);
  auto& world = CWorld::Get({.prefix = "markers", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CSettingsModel settings;
  settings.Install(world.Model());
  admin_test::NameLevelsInRussian(settings);
  rarod_standin::CConsoleModel consoleModel;
  consoleModel.Install(world.Model());
  auto consoleState = consoleModel.State();
  consoleState.principal = FromUtf8("grace@" + realm.Realm());
  consoleModel.SetState(consoleState);
  auto seeded = settings.State();
  seeded.policyGroups = {{1, L"Пароли", L"правила паролей"}, {2, L"Сеансы", L"ограничения сеансов"}};
  seeded.catalogue.policies = {
      Policy(L"len", L"Длина пароля", false,
             {rarod::policy_value_t{'N', L"length", L"", L"Длина", true, L"min=6|max=64"}}),
      Policy(L"ssh", L"Удалённая оболочка", false), Policy(L"idle", L"Выход при простое", false),
      Policy(L"svc", L"Служебная учётная запись", false,
             {rarod::policy_value_t{'T', L"user", L"", L"Пользователь", true, L""},
              rarod::policy_value_t{'P', L"password", L"", L"Пароль", true, L"minlen=4"},
              rarod::policy_value_t{'G', L"rights", L"5", L"Права", false, L"1;Чтение;2;Запись;4;Администрирование"}}),
      Policy(L"hosts", L"Разрешённые узлы", false, {rarod::policy_value_t{'E', L"hosts", L"", L"Узлы", false, L""}})};
  seeded.catalogue.groups = {{1, {{L"len", false, std::nullopt}, {L"ssh", false, std::nullopt},
                                  {L"hosts", false, std::nullopt}}},
                             {2, {{L"idle", false, std::nullopt}, {L"svc", false, std::nullopt}}}};
  settings.SetState(seeded);
  const std::int32_t base = settings.AddPolicySet(L"Базовый", L"базовый набор", {});
  seeded = settings.State();
  seeded.policySets[0].groups = seeded.catalogue.groups;
  seeded.policySets[0].policies = seeded.catalogue.policies;
  seeded.policySets[0].policies[1].flag = true;  // ssh
  seeded.policySets[0].policies[2].flag = true;  // idle
  seeded.policySets[0].set.entries = {{1, true}, {2, true}};
  settings.SetState(seeded);
  const rarod::creds_t vc(L"vc.example.test", L"vcadmin", rarod::Password(L"vc-pass"));
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  cmidSaveCreds(L"Kelvo-VC-127.0.0.1", vc);

  SConsole console = LogIn(bench, world, "grace");
  ASSERT_NE(console.frame, 0u) << console.program->Output();
  const xcb_window_t frame = console.frame;

  // By groups, from the sets page.
  EXPECT_TRUE(bench.ClickItem(frame, kPolicySetsItem));
  EXPECT_TRUE(bench.WindowMatches(frame, "wizard-sets-page.png", {}, std::chrono::seconds(20)));
  EXPECT_TRUE(bench.ClickControl(frame, kIdCreateSet));
  const xcb_window_t wizard = bench.WaitForWindow(kWizardCaption);
  ASSERT_NE(wizard, 0u) << console.program->Output();
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-start.png"));  // drawn
  EXPECT_TRUE(bench.ClickControl(wizard, kIdSetName));
  EXPECT_TRUE(bench.Type("web"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("веб-серверы"));
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-name.png"));
  EXPECT_TRUE(ClickAndSettle(bench, wizard, kIdNext));
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-choice.png"));
  EXPECT_TRUE(ClickAndSettle(bench, wizard, kIdNext));  // policy groups
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-groups.png"));
  EXPECT_EQ(bench.ListRows(wizard, kIdSets), (platform::ui::testing::CRows{{"Пароли", "правила паролей"}, {"Сеансы", "ограничения сеансов"}}));
  EXPECT_TRUE(bench.TickRow(wizard, kIdSets, 0));  // Passwords
  EXPECT_TRUE(bench.TickRow(wizard, kIdSets, 1));  // Sessions
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-groups-ticked.png"));
  EXPECT_TRUE(ClickAndSettle(bench, wizard, kIdNext));  // the policies
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-policies.png"));

  EXPECT_TRUE(ClickAndSettle(bench, wizard, kIdSwitchOff));  // the incomplete policy selected
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-policies-switched.png"));
  // The service account's values in the form sheet: a user and a password typed
  // twice.
  EXPECT_TRUE(ClickAndSettle(bench, wizard, [&] { return bench.ClickRow(wizard, kIdPolicies, 2); }));  // Service account
  // Selected: its check box in the state column.
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-policies-service.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdValues));
  const xcb_window_t sheet = bench.WaitForWindow("Политика: Служебная учётная запись");
  ASSERT_NE(sheet, 0u) << console.program->Output();
  EXPECT_TRUE(bench.WindowMatches(sheet, "wizard-value-sheet.png"));
  EXPECT_TRUE(ClickAndSettle(bench, sheet, [&] { return ClickInside(bench, sheet, kIdSheetTabs, 115, 14); }));  // the information tab
  EXPECT_TRUE(bench.WindowMatches(sheet, "wizard-value-information.png"));
  EXPECT_TRUE(ClickAndSettle(bench, sheet, [&] { return ClickInside(bench, sheet, kIdSheetTabs, 40, 14); }));  // back to the parameters
  EXPECT_TRUE(bench.WindowMatches(sheet, "wizard-value-sheet.png"));
  EXPECT_TRUE(bench.ClickControl(sheet, kIdValueUser));
  EXPECT_TRUE(bench.Type("svc-admin"));
  EXPECT_TRUE(bench.ClickControl(sheet, kIdValuePassword));
  EXPECT_TRUE(bench.Type("s3cret!"));
  EXPECT_TRUE(bench.ClickControl(sheet, kIdValueConfirm));  // mistyped
  EXPECT_TRUE(bench.Type("s3cret?"));
  EXPECT_TRUE(bench.TickRow(sheet, kIdValueRights, 0));  // Read cleared: the rights become 4
  EXPECT_TRUE(bench.ClickControl(sheet, kIdOk));  // refused
  EXPECT_TRUE(bench.ScreenMatches("wizard-value-mismatch.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(sheet, "wizard-value-refused.png"));
  EXPECT_TRUE(bench.ClickControl(sheet, kIdValueConfirm));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Keys({"Shift_L", "Home"}));
  EXPECT_TRUE(bench.Type("s3cret!"));
  EXPECT_TRUE(bench.ClickControl(sheet, kIdOk));
  EXPECT_TRUE(bench.WindowMatches(wizard, "wizard-policies-complete.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdFinish));
  ASSERT_TRUE(WaitUntil([&] { return settings.State().policySets.size() == 2; })) << console.program->Output();
  // The wizard closed and the page reloaded (the sets read again).
  ASSERT_TRUE(WaitUntil([&] { return world.Model().CallLog().size() >= 14; })) << console.program->Output();
  EXPECT_TRUE(bench.WindowMatches(frame, "wizard-sets-page-created.png"));
  ASSERT_TRUE(WaitUntil([&] { return bench.ListRows(frame, kIdSets).size() == 2; }));
  EXPECT_GE(bench.RowOf(frame, kIdSets, "web"), 0);

  // The new set's policies edited: the first switched-on one switched off.
  // Web chosen; the frame, just active again, may take the first click for its
  // activation.
  for (int attempt = 0; attempt < 3; ++attempt) {
    bench.ClickRow(frame, kIdSets, bench.RowOf(frame, kIdSets, "web"));
    if (bench.WindowMatches(frame, "wizard-sets-page-web.png", {}, std::chrono::seconds(3))) break;
  }
  EXPECT_TRUE(bench.ClickControl(frame, kIdSetPolicies));
  const xcb_window_t editor = bench.WaitForWindow("Политики набора");
  ASSERT_NE(editor, 0u) << console.program->Output();
  EXPECT_TRUE(bench.WindowMatches(editor, "editor.png"));
  // The hosts' list in the list sheet: two entries added.
  // The switched-on policies come first, by name: Idle logout, then Allowed hosts.
  EXPECT_TRUE(ClickAndSettle(bench, editor, [&] { return bench.ClickRow(editor, kIdPolicies, 2); }));
  EXPECT_TRUE(bench.ClickControl(editor, kIdValues));
  const xcb_window_t hosts = bench.WaitForWindow("Политика: Разрешённые узлы");
  ASSERT_NE(hosts, 0u) << console.program->Output();
  EXPECT_TRUE(bench.WindowMatches(hosts, "editor-list-sheet.png"));
  for (const char* host : {"web1", "WEB1", "web2"}) {  // the second is the first but for case: refused
    EXPECT_TRUE(bench.ClickControl(hosts, kIdListEntry));  // its text replaced
    EXPECT_TRUE(bench.Keys({"End"}));
    EXPECT_TRUE(bench.Keys({"Shift_L", "Home"}));
    EXPECT_TRUE(bench.Type(host));
    EXPECT_TRUE(ClickAndSettle(bench, hosts, kIdListAdd));
  }
  EXPECT_TRUE(bench.WindowMatches(hosts, "editor-list-filled.png"));
  EXPECT_EQ(bench.ListRows(hosts, kIdPolicies).size(), 2u);
  EXPECT_GE(bench.RowOf(hosts, kIdPolicies, "web1"), 0);
  EXPECT_GE(bench.RowOf(hosts, kIdPolicies, "web2"), 0);
  EXPECT_TRUE(bench.ClickControl(hosts, kIdOk));
  ASSERT_TRUE(WaitUntil([&] { return bench.Title(hosts) != "Политика: Разрешённые узлы"; }));
  EXPECT_TRUE(bench.WindowMatches(editor, "editor-hosts.png"));
  EXPECT_TRUE(ClickAndSettle(bench, editor, [&] { return bench.ClickRow(editor, kIdPolicies, 1); }));  // Idle logout
  EXPECT_TRUE(ClickAndSettle(bench, editor, kIdPolicyState));  // its check box in the state column: off
  EXPECT_TRUE(bench.WindowMatches(editor, "editor-switched.png"));
  EXPECT_TRUE(ClickAndSettle(bench, editor, [&] { return ClickRowAt(bench, editor, kIdPolicies, 5, 6); }));  // Passwords' glyph: unfolded
  EXPECT_TRUE(bench.WindowMatches(editor, "editor-passwords-unfolded.png"));
  EXPECT_TRUE(bench.ClickControl(editor, kIdOk));
  ASSERT_TRUE(WaitUntil([&] { return world.Model().CallLog().size() >= 17; })) << console.program->Output();

  // By a copy, from the markers page: the chooser closed with no set, a new one
  // made from Base and bound to the third level.
  // "Security markers": the frame, just active again, may take the first click
  // for its activation.
  for (int attempt = 0; attempt < 3; ++attempt) {
    bench.ClickItem(frame, kMarkersItem);
    if (WaitUntil([&] { return world.Model().CallLog().size() >= 21; }, std::chrono::seconds(3))) break;
  }
  EXPECT_TRUE(bench.WindowMatches(frame, "wizard-markers-page.png"));
  EXPECT_TRUE(bench.ClickRow(frame, kIdLevels, 2));  // the third level
  EXPECT_TRUE(bench.ClickControl(frame, kIdLevelPolicySet));
  const xcb_window_t chooser = bench.WaitForWindow("Набор политик");
  ASSERT_NE(chooser, 0u) << console.program->Output();
  EXPECT_TRUE(bench.WindowMatches(chooser, "wizard-chooser.png"));
  EXPECT_EQ(bench.ListRows(chooser, kIdSets).size(), 2u);
  // Base ticked, then cleared (a few pixels aside, so not a double click): none chosen.
  EXPECT_TRUE(ClickAndSettle(bench, chooser, [&] { return ClickRowAt(bench, chooser, kIdSets, 0, 7); }));
  EXPECT_TRUE(ClickAndSettle(bench, chooser, [&] { return ClickRowAt(bench, chooser, kIdSets, 0, 11); }));
  EXPECT_TRUE(bench.ClickControl(chooser, kIdOk));
  ASSERT_TRUE(WaitUntil([&] { return bench.Title(chooser) != "Набор политик"; }));
  EXPECT_TRUE(bench.ScreenMatches("wizard-create-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // Yes
  const xcb_window_t copy = bench.WaitForWindow(kWizardCaption);
  ASSERT_NE(copy, 0u) << console.program->Output();
  EXPECT_TRUE(bench.WindowMatches(copy, "wizard-start.png"));
  EXPECT_TRUE(bench.ClickControl(copy, kIdSetName));
  EXPECT_TRUE(bench.Type("копия"));
  // The wizard enables Next by a posted message after the text: a click queued
  // right behind the text would find it disabled. Wait for the enabled Next.
  EXPECT_TRUE(bench.WindowMatches(copy, "wizard-name-copy.png"));
  EXPECT_TRUE(ClickAndSettle(bench, copy, kIdNext));
  EXPECT_TRUE(bench.WindowMatches(copy, "wizard-choice.png"));
  EXPECT_TRUE(bench.Keys({"Down"}));  // the second choice: copy a set
  EXPECT_TRUE(bench.WindowMatches(copy, "wizard-choice-copy.png"));
  EXPECT_TRUE(ClickAndSettle(bench, copy, kIdNext));  // the set to copy
  EXPECT_TRUE(ClickAndSettle(bench, copy, [&] { return bench.ClickRow(copy, kIdSets, 0); }));  // Base
  EXPECT_TRUE(bench.WindowMatches(copy, "wizard-source.png"));
  EXPECT_TRUE(ClickAndSettle(bench, copy, kIdNext));  // its policies
  EXPECT_TRUE(bench.WindowMatches(copy, "wizard-policies-copy.png"));
  EXPECT_TRUE(bench.ClickControl(copy, kIdFinish));
  ASSERT_TRUE(WaitUntil([&] { return settings.State().levelSets.count(3000) == 1; })) << console.program->Output();
  EXPECT_TRUE(bench.WindowMatches(frame, "wizard-markers-bound.png"));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(console.program->Wait(), 1) << console.program->Output();

  const auto state = settings.State();
  ASSERT_EQ(state.policySets.size(), 3u);
  const auto& web = state.policySets[1];
  const auto& copied = state.policySets[2];
  EXPECT_EQ(web.set.name, L"web");
  EXPECT_EQ(copied.set.name, L"копия");
  EXPECT_EQ(state.levelSets.at(3000), copied.set.id);
  auto webPolicies = seeded.catalogue.policies;  // all of both groups on but the incomplete one
  webPolicies[1].flag = webPolicies[2].flag = webPolicies[3].flag = webPolicies[4].flag = true;
  webPolicies[3].values[0].text_b = L"svc-admin";
  webPolicies[3].values[1].text_b = L"s3cret!";
  webPolicies[3].values[2].text_b = L"4";
  auto editedPolicies = webPolicies;
  editedPolicies[2].flag = false;  // idle
  editedPolicies[4].values[0].text_b = L"web1;web2";
  EXPECT_EQ(web.policies, editedPolicies);
  auto copiedPolicies = seeded.policySets[0].policies;
  const std::uint64_t c = world.Model().Openings().size();
  using SetPolicies = rarod::CallTraits<CallId::SetPolicies>::Request;
  using Polset = rarod::CallTraits<CallId::SetSmarkerPolset>::Request;
  beside.Expect({Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c),
                 Call<CallId::GetKelvoMode>(c), Call<CallId::GetReservationIPs>(c),
                 // the sets page
                 Call<CallId::EnumPolicyGroups>(c), Call<CallId::EnumPolicySets>(c),
                 // the wizard by groups: the sets, the groups, the catalogue, the commit
                 Call<CallId::EnumPolicySets>(c), Call<CallId::EnumPolicyGroups>(c),
                 Call<CallId::EnumPolicyGroups>(c), Call<CallId::GetPolicies>(c, {0u}),
                 Call<CallId::CreatePolicySet>(c, {L"web", L"веб-серверы"}),
                 Call<CallId::SetPolicies>(c, SetPolicies{vc, static_cast<std::uint32_t>(web.set.id), webPolicies}),
                 Call<CallId::EnumPolicyGroups>(c), Call<CallId::EnumPolicySets>(c),
                 // the editor: read, one policy switched off, saved; the page reloads
                 Call<CallId::EnumPolicyGroups>(c), Call<CallId::GetPolicies>(c, {static_cast<std::uint32_t>(web.set.id)}),
                 Call<CallId::SetPolicies>(c, SetPolicies{vc, static_cast<std::uint32_t>(web.set.id), editedPolicies}),
                 Call<CallId::EnumPolicyGroups>(c), Call<CallId::EnumPolicySets>(c),
                 // the markers page, the chooser, the wizard by a copy, the binding
                 Call<CallId::EnumSmarkerLevelsExt>(c), Call<CallId::EnumSmarkerCategoriesExt>(c),
                 Call<CallId::EnumPolicySets>(c), Call<CallId::EnumPolicySets>(c),
                 Call<CallId::EnumPolicyGroups>(c), Call<CallId::EnumPolicyGroups>(c),
                 Call<CallId::GetPolicies>(c, {static_cast<std::uint32_t>(base)}),
                 Call<CallId::CreatePolicySet>(c, {L"копия", L""}),
                 Call<CallId::SetPolicies>(c, SetPolicies{vc, static_cast<std::uint32_t>(copied.set.id), copiedPolicies}),
                 Call<CallId::SetSmarkerPolset>(c, Polset{vc, rarod::smarker_t{3000, 0, -1},
                                                          static_cast<std::uint32_t>(copied.set.id)})});
}


}  // namespace
