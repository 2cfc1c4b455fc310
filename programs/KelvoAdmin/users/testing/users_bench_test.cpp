// The users page in the console program on the GUI bench: KelvoAdmin logged in
// against the daemon stand-in and the test realm's KDC, the users page chosen in
// the navigation panel and driven only by XTest: a principal through the
// new-user wizard, a typed password reset, an account policy raised, a marker
// on two principals, the list exported, two principals removed of which the
// stand-in refuses one; a user from the directory through the picker; a reset
// onto a token; the own password changed from the login dialog; a trusted
// domain added and removed from the configuration page; the page with its
// command pictures and the quick start's four pages. The runs speak Russian,
// the default, and reach the page's list, links and dialogs' fields by their
// control ids and the navigation's items by name through the bench's look-up,
// checking the list's rows after each step that adds or removes one; the own
// password change from the login dialog is the console's English road. Each step's window matches its reviewed golden and the stand-in's
// ordered log is compared with a table at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

#include "authsvc-client/testing/change-password-service.h"
#include "authsvc-contract/rpc-contract.h"
#include "commonlib/registry.h"
#include "console-bench.h"
#include "soft-token.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "libhwauth/etoken-provider.h"
#include "libprincipal/credentials.h"
#include "platform/base/utf8.h"
#include "platform/rpc/rpc.h"
#include "platform/ui/testing/bench.h"
#include "platform/ui/testing/own-process.h"
#include "tools/rarod-standin/standin-access.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/standin-users.h"
#include "tools/ldap-fixture/slapd-fixture.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CWorld;

const char kPassword[] = "erik-pass-42";
using admin_test::kLoginCaption;
using admin_test::kFrameTitle;
using platform::ui::testing::CRows;

// The users page's controls and the navigation's items the runs reach by id
// or name through the bench's look-up (the page's links on their texts).
constexpr int kIdPrincipals = 1000;  // the page's list
constexpr int kIdNewPrincipal = 1067;
constexpr int kIdRemove = 998;
constexpr int kIdResetPassword = 1003;
constexpr int kIdMarker = 1108;
constexpr int kIdPolicies = 1195;
constexpr int kIdRefresh = 1012;
constexpr char kUsersItem[] = "171";
constexpr char kAccessRulesItem[] = "174";
// The new principal wizard's name, Next and Finish.
constexpr int kIdWizardName = 1053;
constexpr int kIdNext = 12324;
constexpr int kIdFinish = 12325;
// The marker dialog's levels and categories, and OK.
constexpr int kIdLevels = 1101;
constexpr int kIdCategories = 1100;
constexpr int kIdOk = 1;
constexpr int kIdFromDirectory = 1001;  // "Add from the directory", shown with a trusted domain
constexpr char kConfigurationItem[] = "172";
// The directory picker's search field, Find and found list.
constexpr int kIdSearch = 5061;
constexpr int kIdFind = 5062;
constexpr int kIdFound = 5063;
// The trusted domains dialog's list and links.
constexpr int kIdDomains = 1366;
constexpr int kIdAddDomain = 999;
constexpr int kIdRemoveDomain = 1373;
// The login dialog's password and "Change password...", the own password
// change's current password and OK.
constexpr int kIdLoginPassword = 1054;
constexpr int kIdLoginChangePassword = 3;
constexpr int kIdCurrentPassword = 5009;
constexpr int kIdChangeOk = 5012;
// The properties sheet's "Security administrator".
constexpr int kIdSecurityAdministrator = 1132;
// The reset dialog's choice of a token, its token list and PIN.
constexpr int kIdOntoToken = 5032;
constexpr int kIdTokens = 5033;
constexpr int kIdPin = 5034;
const char kConsoleCaption[] = "Консоль управления Kelvo";

using admin_test::kLevelsRu;
using admin_test::LoginCalls;
using admin_test::NameLevelsInRussian;
using admin_test::Then;
using admin_test::UsersPageLoad;
using CCalls = std::vector<rarod_standin::CLoggedCall>;

// The page's row of a principal: its name, its level and its categories.
std::vector<std::string> Row(const std::string& name, const char* level = kLevelsRu[0], const char* categories = "") {
  return {name.find('@') == std::string::npos && name != "nina" ? name + "@KELVO.TEST" : name, level, categories};
}

// Text as the export writes it: UTF-16LE.
std::string Utf16Le(const std::wstring& text) {
  std::string bytes;
  for (const wchar_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>((c >> 8) & 0xFF);
  }
  return bytes;
}

// The console's user, made once in the test realm.
void AddErik(ob_test::CKdcRealm& realm) {
  static const bool made = (realm.AddPrincipal("erik", kPassword), true);
  (void)made;
}

rarod::user_info_t Principal(const std::wstring& name) {
  rarod::user_info_t p{};
  p.name = name + L"@KELVO.TEST";
  p.text_b = name + L"@KELVO.TEST";
  p.roles = 0x7D60;
  p.account_flags = 0x80;
  return p;
}

// The rule templates the stand-in serves: the VM user's one rule.
const wchar_t kTemplates[] =
    L"<?xml version=\"1.0\"?><templates><template name=\"VM user\" descr=\"d\" shortname=\"vm\">"
    L"<rule name=\"Web\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"443\" "
    L"proto=\"6\" en=\"1\" disable_proxy=\"false\"/></template></templates>";

// The same in a Russian run: a template is found by its name in the UI language.
const wchar_t kTemplatesRu[] =
    L"<?xml version=\"1.0\"?><templates><template name=\"Пользователь ВМ\" descr=\"d\" shortname=\"vm\">"
    L"<rule name=\"Web\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"443\" "
    L"proto=\"6\" en=\"1\" disable_proxy=\"false\"/></template></templates>";

rarod::target_t EsxOne() { return rarod::target_t(L"esx-1", rarod::TARGET_ESXI, L"", L"", L"", 2, 0, L"", 0); }

// The template's rule as the console adds it for a principal on esx-1.
rarod::rule_t WebRule(const std::wstring& user, const std::wstring& templateName = L"VM user") {
  rarod::rule_t web;
  web.target = L"esx-1";
  web.user = user;
  web.source_mask = 0;
  web.protocol = 6;
  web.target_port = 443;
  web.name = L"Web";
  web.description = templateName;
  return web;
}

// Whether every window of the title is gone within the bound (a box closed by
// a key: the next click must not reach the window under it first).
bool Gone(CBench& bench, const std::string& title) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until)
    if (bench.WaitForWindow(title, std::chrono::milliseconds(50)) == 0) return true;
  return false;
}

// Whether the file is there (and no longer growing) within the bound.
bool WaitForFile(const std::filesystem::path& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::uintmax_t last = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > 0 && size == last) return true;
    if (!ec) last = size;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The console program's world for erik: the bench, the daemon stand-in beside
// it with the console's, the settings' and the users' families in that order,
// erik in the test realm.
struct CUsersConsole {
  CUsersConsole() : world(EriksWorld()), beside(world) {
    admin_test::InstallConsoleFamily(console, world, "erik");
    settings.Install(world.Model());
    users.Install(world.Model());
  }
  static CWorld& EriksWorld() {
    AddErik(ob_test::TestRealm());
    return CWorld::Get({.prefix = "users", .instances = {""}, .rarodService = true, .realm = true});
  }
  // The daemon's levels named as a Russian server names them, and the
  // console put on the world's machine.
  void InstallInRussian() {
    NameLevelsInRussian(settings);
    admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
  }
  // The console started, erik logged in and the users page chosen, matching
  // `golden` once loaded: the program and its frame (0 when the login did not
  // bring it).
  admin_test::SStartedConsole OpenTheUsersPage(const char* golden) {
    auto started = admin_test::StartAndLogIn(bench, KELVOADMIN, "erik", kPassword);
    if (started.frame != 0) {
      EXPECT_TRUE(bench.ClickItem(started.frame, kUsersItem));
      EXPECT_TRUE(bench.WindowMatches(started.frame, golden, {}, std::chrono::seconds(20))) << started.program->Output();
    }
    return started;
  }
  CBench bench{{.goldens = USERS_GOLDENS, .shots = USERS_SHOTS}};
  CWorld& world;
  rarod_standin::CStandinBeside beside;
  rarod_standin::CConsoleModel console;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CUsersModel users;
};

// The tests share the process's one world, and one of them removes its machine
// root on purpose: run among others, each test runs in a process of its own.
TEST(UsersInTheConsole, WizardResetPolicyMarkerExportAndRemoval) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  CUsersConsole env;
  ASSERT_EQ(env.bench.Error(), "");
  [[maybe_unused]] auto& [bench, world, beside, console, settings, users] = env;
  [[maybe_unused]] auto& realm = ob_test::TestRealm();
  // New principals' default rules: the VM user's template on the one ESXi host.
  auto usersState = users.State();
  usersState.ruleTemplates = kTemplatesRu;
  users.SetState(usersState);
  rarod_standin::CInfraModel infra;
  infra.Install(world.Model());
  auto servers = infra.State();
  servers.targets = {EsxOne()};
  infra.SetState(servers);
  for (const wchar_t* name : {L"anna", L"boris", L"gleb", L"vera"}) settings.AddPrincipal(Principal(name));
  settings.AddCategory(L"Финансы", L"", 0x0000FF);
  NameLevelsInRussian(settings);
  settings.FailCall(CallId::DeletePrincipal, 2, "Учётная запись используется");
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  auto [program, frame] = admin_test::StartAndLogIn(bench, KELVOADMIN, "erik", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();

  EXPECT_TRUE(bench.ClickItem(frame, kUsersItem));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-users-page.png", {}, std::chrono::seconds(20))) << program->Output();
  EXPECT_TRUE(bench.RowsAre(frame, kIdPrincipals, {Row("anna"), Row("boris"), Row("gleb"), Row("vera")}));

  // The new-user wizard: the link, the name and both passwords, Next, Next, Finish.
  EXPECT_TRUE(bench.ClickControlText(frame, kIdNewPrincipal));
  const xcb_window_t wizard = bench.WaitForWindow("Новая учётная запись");
  ASSERT_NE(wizard, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-wizard-1.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdWizardName));
  EXPECT_TRUE(bench.Type("nina"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("pw1"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("pw1"));
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-wizard-1-typed.png"));
  EXPECT_TRUE(bench.TextIs(wizard, kIdWizardName, "nina"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdNext));
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-wizard-2.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdNext));
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-wizard-3.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdFinish));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-users-added.png", {}, std::chrono::seconds(20))) << program->Output();
  EXPECT_NE(bench.WaitForWindow(kConsoleCaption), 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));  // the default rules' report
  EXPECT_TRUE(Gone(bench, kConsoleCaption));
  EXPECT_TRUE(bench.RowsAre(frame, kIdPrincipals, {Row("anna"), Row("boris"), Row("gleb"), Row("vera"), Row("nina")}));

  // A typed password reset of boris.
  EXPECT_TRUE(bench.ClickRow(frame, kIdPrincipals, 1));
  EXPECT_TRUE(bench.ClickControlText(frame, kIdResetPassword));
  const xcb_window_t reset = bench.WaitForWindow("Сброс пароля");
  ASSERT_NE(reset, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(reset, "console-reset.png"));
  EXPECT_TRUE(bench.Type("abc1"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("abc1"));
  EXPECT_TRUE(bench.WindowMatches(reset, "console-reset-typed.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_NE(bench.WaitForNewWindow("Сброс пароля", {reset}), 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("console-reset-done.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(Gone(bench, "Сброс пароля"));

  // The account policies: the first number one up, OK.
  EXPECT_TRUE(bench.ClickControlText(frame, kIdPolicies));
  const xcb_window_t policies = bench.WaitForWindow("Политики учётных записей");
  ASSERT_NE(policies, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(policies, "console-policies.png"));
  EXPECT_TRUE(bench.Keys({"Up"}));
  EXPECT_TRUE(bench.WindowMatches(policies, "console-policies-up.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.ScreenMatches("console-after-policies.png"));

  // A marker on anna and gleb: the rows (Ctrl held for the second), the link,
  // a level and a category ticked, OK.
  EXPECT_TRUE(bench.ClickRow(frame, kIdPrincipals, 0));
  bench.X().Key(37, true);  // left Ctrl
  EXPECT_TRUE(bench.ClickRow(frame, kIdPrincipals, 2));
  bench.X().Key(37, false);
  EXPECT_TRUE(bench.ClickControlText(frame, kIdMarker));
  const xcb_window_t marker = bench.WaitForWindow("Метка безопасности");
  ASSERT_NE(marker, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(marker, "console-marker.png"));
  EXPECT_TRUE(bench.TickRow(marker, kIdLevels, 1));      // Restricted
  EXPECT_TRUE(bench.TickRow(marker, kIdCategories, 0));  // Финансы
  EXPECT_TRUE(bench.WindowMatches(marker, "console-marker-ticked.png"));
  EXPECT_TRUE(bench.ClickControl(marker, kIdOk));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-marked.png"));
  EXPECT_TRUE(bench.RowsAre(frame, kIdPrincipals,
                            {Row("anna", kLevelsRu[1], "Финансы"), Row("boris"), Row("gleb", kLevelsRu[1], "Финансы"),
                             Row("vera"), Row("nina")}));

  // The list exported with Ctrl+E into a file named in the save dialog.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kelvo-users-export-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path exported = folder / "principals.txt";
  EXPECT_TRUE(bench.ClickRow(frame, kIdPrincipals, 0));
  EXPECT_TRUE(bench.Keys({"Control_L", "e"}));
  const xcb_window_t save = bench.WaitForWindow("Сохранение");
  ASSERT_NE(save, 0u) << program->Output();
  EXPECT_TRUE(bench.Type(exported.string()));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WaitForFile(exported)) << program->Output();

  // boris and vera removed; the stand-in refuses vera: the summary names her.
  EXPECT_TRUE(bench.ClickRow(frame, kIdPrincipals, 1));
  bench.X().Key(37, true);
  EXPECT_TRUE(bench.ClickRow(frame, kIdPrincipals, 3));
  bench.X().Key(37, false);
  EXPECT_TRUE(bench.ClickControlText(frame, kIdRemove));
  const xcb_window_t question = bench.WaitForWindow(kConsoleCaption);
  EXPECT_NE(question, 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("console-remove-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_NE(bench.WaitForNewWindow(kConsoleCaption, {question}), 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("console-remove-summary.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-removed.png"));
  // boris is gone, vera (refused) stays.
  EXPECT_TRUE(bench.RowsAre(frame, kIdPrincipals,
                            {Row("anna", kLevelsRu[1], "Финансы"), Row("gleb", kLevelsRu[1], "Финансы"), Row("vera"),
                             Row("nina")}));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  // The export: UTF-16LE with its mark, the header and every row, a tab between.
  std::ifstream in(exported, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(folder);
  const std::string expected =
      "\xFF\xFE" + Utf16Le(L"Имя\tУчётная запись\r\nanna@KELVO.TEST\tanna@KELVO.TEST\r\nboris@KELVO.TEST\tboris@KELVO.TEST\r\n"
                           L"gleb@KELVO.TEST\tgleb@KELVO.TEST\r\nvera@KELVO.TEST\tvera@KELVO.TEST\r\nnina\tnina\r\n");
  EXPECT_EQ(bytes, expected);

  const std::uint64_t c = world.Model().Openings().size();
  rarod::user_info_t nina{L"nina", L"nina", L"", 0x7D60, 0x280, 0};
  const rarod::rule_t web = WebRule(L"nina", L"Пользователь ВМ");
  const rarod::smarker_t restrictedFinance{2000, 0, 1};
  auto boris = Principal(L"boris");
  auto vera = Principal(L"vera");
  beside.Expect(Then(LoginCalls(c), UsersPageLoad(c), CCalls{
      // The new-user wizard: the realm, the role, the principal, its default rules.
      Call<CallId::GetDefaultRealmSuffix>(c), Call<CallId::GetProxyRole>(c),
      Call<CallId::AddPrincipal>(c, {nina, rarod::Password(L"pw1"), rarod::Password(L"pw1")}),
      Call<CallId::EnumTargets>(c, {4}), Call<CallId::GetPredefRuleTmpls>(c, {false}),
      Call<CallId::EnumRules>(c, {L"esx-1"}), Call<CallId::AddRule>(c, {web}),
      // The typed reset: the password, then the account word read back.
      Call<CallId::ChangePassword>(c, {L"boris@kelvo.test", rarod::Password(L"abc1"), rarod::Password(L"abc1")}),
      Call<CallId::GetPrincipalInfo>(c, {L"boris@KELVO.TEST", false}),
      Call<CallId::SetPrincipalInfo>(c, {boris}),
      Call<CallId::GetPrincipalInfo>(c, {L"boris@KELVO.TEST", false}),
      // The account policies: read, then the eight words with the first raised.
      Call<CallId::GetPwdPolicies>(c), Call<CallId::SetPwdPolicies>(c, {rarod::pwd_policies_t{7, 91, 8, 2, 5, 3, 30, 10}}),
      // The marker on two: the first one's read, one call for both.
      Call<CallId::GetObjectSmarker>(c, {L"anna@KELVO.TEST", rarod::partaker_type_t::User}),
      Call<CallId::EnumSmarkerLevels>(c), Call<CallId::EnumSmarkerLevelsEx>(c), Call<CallId::EnumSmarkerCategories>(c),
      Call<CallId::GetProxyRole>(c),
      Call<CallId::SetObjectSmarkers>(c, {rarod::creds_t{}, {L"anna@KELVO.TEST", L"gleb@KELVO.TEST"},
                                          rarod::partaker_type_t::User, restrictedFinance}),
      // Two removals, the second refused.
      Call<CallId::DeletePrincipal>(c, {boris}), Call<CallId::DeletePrincipal>(c, {vera})}));
}

// A role change against a daemon whose rule templates answer (call 48) cannot
// be read: one double click on anna's row opens one properties sheet; the
// security administrator's role ticked, Finish; the principal is saved, the
// default rules' failure is an error box with the reader's text, and the page
// goes on: no second sheet follows, and the console ends as it always does.
TEST(UsersInTheConsole, ARoleChangeAgainstUnreadableRuleTemplatesIsAnErrorBox) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  CUsersConsole env;
  ASSERT_EQ(env.bench.Error(), "");
  [[maybe_unused]] auto& [bench, world, beside, console, settings, users] = env;
  auto usersState = users.State();
  usersState.ruleTemplates = L"";
  users.SetState(usersState);
  settings.AddPrincipal(Principal(L"anna"));
  env.InstallInRussian();

  auto [program, frame] = env.OpenTheUsersPage("console-users-one.png");
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.RowsAre(frame, kIdPrincipals, {Row("anna")}));
  EXPECT_TRUE(bench.ClickRow(frame, kIdPrincipals, 0));  // anna, twice: one double click
  EXPECT_TRUE(bench.ClickRow(frame, kIdPrincipals, 0));
  const xcb_window_t sheet = bench.WaitForWindow("Свойства: anna@KELVO.TEST");
  ASSERT_NE(sheet, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickControl(sheet, kIdNext));  // the privileges
  EXPECT_TRUE(bench.WindowMatches(sheet, "console-properties-privileges.png"));  // ticks drawn as ticks
  EXPECT_TRUE(bench.ClickControl(sheet, kIdNext));  // the roles
  EXPECT_TRUE(bench.WindowMatches(sheet, "console-properties-roles.png"));
  EXPECT_TRUE(bench.ClickControl(sheet, kIdSecurityAdministrator));
  EXPECT_TRUE(bench.WaitForControl(sheet, kIdSecurityAdministrator, [](const auto& c) { return c.checked; }).has_value());
  EXPECT_TRUE(bench.ClickControl(sheet, kIdFinish));
  const xcb_window_t box = bench.WaitForWindow(kConsoleCaption);
  ASSERT_NE(box, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(box, "console-role-rules-unreadable.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(Gone(bench, kConsoleCaption));
  // The page goes on, and no second sheet opens by itself.
  EXPECT_EQ(bench.WaitForWindow("Свойства: anna@KELVO.TEST", std::chrono::seconds(2)), 0u);
  EXPECT_TRUE(bench.WindowMatches(frame, "console-users-role-changed.png"));
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  const std::uint64_t c = world.Model().Openings().size();
  rarod::user_info_t admin = Principal(L"anna");
  admin.roles |= 0x1;
  beside.Expect(Then(LoginCalls(c), UsersPageLoad(c), CCalls{
      // the sheet: the realm, the principal saved as a security administrator,
      // then its default rules, whose templates cannot be read
      Call<CallId::GetDefaultRealmSuffix>(c), Call<CallId::SetPrincipalInfo>(c, {admin}),
      Call<CallId::GetGreltInternalInterface>(c), Call<CallId::EnumTargets>(c, {4}),
      Call<CallId::GetPredefRuleTmpls>(c, {false})}));
}

// The console closed after its daemon ended and the machine root was removed:
// the refresh that finds the daemon gone is an error box, and the console then
// ends with its own status, whatever its peers did on the way out.
TEST(UsersInTheConsole, ClosingAfterTheDaemonAndTheMachineRootAreGone) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  CUsersConsole env;
  ASSERT_EQ(env.bench.Error(), "");
  [[maybe_unused]] auto& [bench, world, beside, console, settings, users] = env;
  // A daemon of this test's own, so that it can end while the console runs.
  auto daemon = std::make_unique<rarod_standin::CRarodStandin>(world.Model());
  world.SetInstance("", {.port = std::to_string(daemon->Port())});
  settings.AddPrincipal(Principal(L"anna"));
  env.InstallInRussian();

  auto [program, frame] = env.OpenTheUsersPage("console-users-one.png");
  ASSERT_NE(frame, 0u) << program->Output();
  const std::uint64_t c = world.Model().Openings().size();
  beside.Expect(Then(LoginCalls(c), UsersPageLoad(c)));
  beside.Check();
  daemon.reset();
  std::error_code ec;
  std::filesystem::remove_all(world.Root(), ec);
  EXPECT_TRUE(bench.ClickControlText(frame, kIdRefresh));  // the daemon is gone
  ASSERT_NE(bench.WaitForWindow(kConsoleCaption), 0u) << program->Output();
  // Each failure says so in a box of its own (the machine root's, then the
  // daemon's); each is answered, and then none is left.
  for (int box = 0; box < 3 && bench.WaitForWindow(kConsoleCaption, std::chrono::seconds(2)) != 0; ++box) {
    EXPECT_TRUE(bench.Keys({"Return"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(Gone(bench, kConsoleCaption));
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();
}

// A user of the directory (the slapd fixture, named by the machine's directory
// settings) added through the picker: the server has a trusted domain, so the
// page shows the directory command; a prefix typed, Find, the row, OK. The
// server hears the principal with its SID as name and the directory user's role
// word, then its default rules.
TEST(UsersInTheConsole, AUserFromTheDirectoryThroughThePicker) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  if (!ldap_fixture::CSlapd::Available()) GTEST_SKIP() << "slapd (Debian package slapd) is not installed";
  ldap_fixture::CSlapd slapd;
  std::string error;
  ASSERT_TRUE(slapd.Start(&error)) << error;
  CUsersConsole env;
  ASSERT_EQ(env.bench.Error(), "");
  [[maybe_unused]] auto& [bench, world, beside, console, settings, users] = env;
  [[maybe_unused]] auto& realm = ob_test::TestRealm();
  auto usersState = users.State();
  usersState.domains = {{L"ad.test", {}}};
  usersState.ruleTemplates = kTemplatesRu;
  users.SetState(usersState);
  rarod_standin::CInfraModel infra;
  infra.Install(world.Model());
  auto servers = infra.State();
  servers.targets = {EsxOne()};
  infra.SetState(servers);
  settings.AddPrincipal(Principal(L"anna"));
  env.InstallInRussian();
  CRegistryKey directory(L"SOFTWARE\\Orbeline\\Kelvo\\Directory", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  directory.SetValue(L"Host", std::wstring(L"127.0.0.1"));
  directory.SetValue(L"Port", static_cast<DWORD>(slapd.Port()));
  directory.SetValue(L"Tls", static_cast<DWORD>(0));

  auto [program, frame] = admin_test::StartAndLogIn(bench, KELVOADMIN, "erik", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, kUsersItem));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-users-directory.png", {}, std::chrono::seconds(20))) << program->Output();
  EXPECT_TRUE(bench.ClickControlText(frame, kIdFromDirectory));
  const xcb_window_t picker = bench.WaitForWindow("Добавить пользователей и компьютеры из каталога");
  ASSERT_NE(picker, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(picker, "console-picker.png"));
  EXPECT_TRUE(bench.ClickControl(picker, kIdSearch));
  EXPECT_TRUE(bench.Type("iv"));
  EXPECT_TRUE(bench.ClickControl(picker, kIdFind));
  EXPECT_TRUE(bench.WindowMatches(picker, "console-picker-found.png"));
  EXPECT_TRUE(bench.RowsAre(picker, kIdFound, {{"ivan@ad.test"}}));
  EXPECT_TRUE(bench.ClickRow(picker, kIdFound, 0));
  EXPECT_TRUE(bench.WindowMatches(picker, "console-picker-chosen.png"));  // chosen, OK enabled
  EXPECT_TRUE(bench.ClickControl(picker, kIdOk));
  const xcb_window_t report = bench.WaitForWindow(kConsoleCaption);
  ASSERT_NE(report, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(report, "console-directory-rules.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // the default rules' report
  EXPECT_TRUE(Gone(bench, kConsoleCaption));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-directory-added.png"));
  // The directory user is listed under the name the server keeps: its SID.
  EXPECT_TRUE(bench.RowsAre(frame, kIdPrincipals,
                            {Row("anna"), {"S-1-5-21-1004336348-1177238915-682003330-1105", kLevelsRu[0], ""}}));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();
  const std::uint64_t c = world.Model().Openings().size();
  const std::wstring sid = L"S-1-5-21-1004336348-1177238915-682003330-1105";
  beside.Expect(Then(LoginCalls(c), UsersPageLoad(c), CCalls{
      // The picked user: its SID as name, its principal name shown, the
      // directory user's role word; then its default rules.
      Call<CallId::GetProxyRole>(c),
      Call<CallId::AddPrincipal>(c, {rarod::user_info_t{sid, L"ivan@ad.test", L"", 0x7D64, 0x80, 0}, {}, {}}),
      Call<CallId::EnumTargets>(c, {4}), Call<CallId::GetPredefRuleTmpls>(c, {false}),
      Call<CallId::EnumRules>(c, {L"esx-1"}), Call<CallId::AddRule>(c, {WebRule(sid, L"Пользователь ВМ")})}));
}

// A reset onto a SoftHSM2 token (the eToken library of the machine the console
// runs on): the row, the reset link, the token choice, the PIN typed, OK. The
// token then holds the principal and a 253-character password, the one the
// server was given.
TEST(UsersInTheConsole, AResetOntoASoftHsmToken) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  CUsersConsole env;
  ASSERT_EQ(env.bench.Error(), "");
  [[maybe_unused]] auto& [bench, world, beside, console, settings, users] = env;
  [[maybe_unused]] auto& realm = ob_test::TestRealm();
  settings.AddPrincipal(Principal(L"anna"));
  env.InstallInRussian();
  // The token: SoftHSM2 as the machine's eToken library, one token initialised.
  ASSERT_TRUE(users_test::MakeSoftToken(world.Root() / "softhsm", world.Root() / "Windows" / "System32", SOFTHSM2_MODULE));

  auto [program, frame] = env.OpenTheUsersPage("console-users-one.png");
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickControlText(frame, kIdResetPassword));  // for the selected first row
  const xcb_window_t reset = bench.WaitForWindow("Сброс пароля");
  ASSERT_NE(reset, 0u) << program->Output();
  // The token's serial number is new with each initialisation: the token list's
  // text after "Kelvo Token (" is not compared; everything else is, exactly.
  const platform::ui::testing::CTolerance serial{.unchecked = {{.x = 236, .y = 180, .width = 170, .height = 16}}};
  EXPECT_TRUE(bench.WindowMatches(reset, "console-token-reset.png", serial, std::chrono::seconds(10)));
  const auto tokens = bench.ListRows(reset, kIdTokens);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0][0].rfind("Kelvo Token", 0), 0u) << tokens[0][0];
  EXPECT_TRUE(bench.ClickControl(reset, kIdOntoToken));
  EXPECT_TRUE(bench.WindowMatches(reset, "console-token-chosen.png", serial));  // the token's fields enabled
  EXPECT_TRUE(bench.ClickControl(reset, kIdPin));
  EXPECT_TRUE(bench.Type("1234"));
  EXPECT_TRUE(bench.WindowMatches(reset, "console-token-pin.png", serial));
  EXPECT_TRUE(bench.ClickControl(reset, kIdOk));
  std::wstring onServer;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       onServer.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    const auto passwords = users.State().passwords;
    if (const auto found = passwords.find(L"anna@kelvo.test"); found != passwords.end()) onServer = found->second;
  }
  ASSERT_EQ(onServer.size(), 253u) << program->Output();
  EXPECT_NE(bench.WaitForNewWindow("Сброс пароля", {reset}), 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("console-token-done.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // "The password has been changed."
  EXPECT_TRUE(bench.WindowMatches(frame, "console-users-token.png"));  // the link keeps the focus
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  // The token holds the principal and the password the server was given.
  {
    CPkcsWrapper wrapper;
    auto pkcs11 = std::make_shared<CETokenProvider>(&wrapper);
    MediaList media;
    pkcs11->ListMedia(media);
    std::shared_ptr<TokenMedium> token;
    for (const auto& m : media)
      if (m->name == "Kelvo Token") token = m;
    ASSERT_TRUE(token);
    const auto back = pkcs11->Read(*token, "1234");
    EXPECT_EQ(back->Name(), "anna@KELVO.TEST");
    const auto password = back->DecipherTokenPassword();
    ASSERT_TRUE(password);
    EXPECT_EQ(password->size(), 253u);
    EXPECT_EQ(std::string(onServer.begin(), onServer.end()), std::string(password->begin(), password->end()));
  }
  const std::uint64_t c = world.Model().Openings().size();
  const rarod::Password secret(onServer);
  beside.Expect(Then(LoginCalls(c), UsersPageLoad(c), CCalls{
      // The token first, then the server: the generated password, then the account word read back.
      Call<CallId::ChangePassword>(c, {L"anna@kelvo.test", secret, secret}),
      Call<CallId::GetPrincipalInfo>(c, {L"anna@KELVO.TEST", false}),
      Call<CallId::SetPrincipalInfo>(c, {Principal(L"anna")}),
      Call<CallId::GetPrincipalInfo>(c, {L"anna@KELVO.TEST", false})}));
  ::unsetenv("SOFTHSM2_CONF");
}

// The authentication service's password change as this machine's service does
// it, for the console's own password change: the four texts come over the
// change-password local RPC, the current password is checked against the test
// realm's KDC and the new one set there; a wrong current password is refused
// with the service's text. Each change is recorded with the number of calls the
// daemon stand-in had logged by then.
struct SOwnChange {
  std::string texts[4];
  std::size_t daemonCallsBefore = 0;
  bool refused = false;
};

std::mutex g_changesLock;
std::vector<SOwnChange> g_changes;

void ServeOwnChange(RPC_BINDING_HANDLE binding, authsvc_rpc::SRpcError* e) {
  SOwnChange change;
  change.daemonCallsBefore = CWorld::Get().Model().CallLog().size();
  cmid_test::ReceivePasswordChange(binding, change.texts, e);
  if (e->code == 0) {
    auto& realm = ob_test::TestRealm();
    try {
      realm.Kinit(change.texts[0], change.texts[1], (CWorld::Get().Folder() / "own-change.ccache").string());
      if (change.texts[2] != change.texts[3]) throw std::runtime_error("the new passwords differ");
      realm.Kadmin("cpw -pw " + change.texts[2] + " " + change.texts[0]);
    } catch (const std::exception&) {
      change.refused = true;
      *e = {static_cast<std::int32_t>(0x80070056), std::string("The current password is wrong.")};
    }
  }
  std::lock_guard guard(g_changesLock);
  g_changes.push_back(std::move(change));
}

// Serves the change-password interface under the bare endpoint, once per process,
// on the machine KELVO_MACHINE_ROOT names when first called.
bool ServeOwnChanges() {
  static const RPC_STATUS served = cmid_test::ServeChangePassword(&ServeOwnChange);
  return served == 0;
}

// The own password change from the login dialog: the user and the current
// password typed, "Change password...", the dialog's three passwords (a wrong
// current one first: the service's refusal shown, the dialog kept), OK; back in
// the login dialog the new password logs in. The change reaches the
// authentication service only: the daemon hears nothing before the login.
TEST(UsersInTheConsole, TheOwnPasswordChangedFromTheLoginDialog) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  CBench bench({.goldens = USERS_GOLDENS, .shots = USERS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  static const bool made = (realm.AddPrincipal("olga", "olga-old-1"), true);
  (void)made;
  realm.Kadmin("cpw -pw olga-old-1 olga");
  auto& world = CWorld::Get({.prefix = "users", .instances = {""}, .rarodService = true, .realm = true});
  {
    std::lock_guard guard(g_changesLock);
    g_changes.clear();
  }
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CConsoleModel console;
  admin_test::InstallConsoleFamily(console, world, "olga");
  rarod_standin::CSettingsModel settings;
  settings.Install(world.Model());
  rarod_standin::CUsersModel users;
  users.Install(world.Model());
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
  ASSERT_TRUE(ServeOwnChanges());  // on the world's machine, where the console looks

  ::setenv("KELVO_UI_LANG", "en", 1);  // the console's English road
  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t login = bench.WaitForWindow(kLoginCaption);
  ASSERT_NE(login, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("olga"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("olga-old-1"));
  EXPECT_TRUE(bench.WindowMatches(login, "console-login-change.png"));  // "Change password..." enabled
  EXPECT_TRUE(bench.ClickControl(login, kIdLoginChangePassword));
  const xcb_window_t change = bench.WaitForWindow("Change password");
  ASSERT_NE(change, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(change, "console-own-password.png"));  // the principal filled in
  EXPECT_TRUE(bench.ClickControl(change, kIdCurrentPassword));
  EXPECT_TRUE(bench.Type("wrong-1"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("olga-new-2"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("olga-new-2"));
  EXPECT_TRUE(bench.WindowMatches(change, "console-own-password-typed.png"));  // OK enabled
  EXPECT_TRUE(bench.ClickControl(change, kIdChangeOk));
  EXPECT_TRUE(bench.ScreenMatches("console-own-password-refused.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(Gone(bench, "Kelvo management console"));
  // The dialog stays with what was typed: the current password typed again.
  EXPECT_TRUE(bench.ClickControl(change, kIdCurrentPassword));
  EXPECT_TRUE(bench.Keys({"End"}));
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(bench.Keys({"BackSpace"}));
  EXPECT_TRUE(bench.Type("olga-old-1"));
  // Typed in full (the current password's ten marks) before OK is clicked.
  EXPECT_TRUE(bench.WindowMatches(change, "console-own-password-retyped.png"));
  EXPECT_TRUE(bench.ClickControl(change, kIdChangeOk));
  EXPECT_TRUE(bench.ScreenMatches("console-own-password-changed.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // "Your password has been changed."
  EXPECT_TRUE(Gone(bench, "Change password"));
  bench.Move(1010, 750);  // the pointer off the login dialog's buttons
  // The login dialog again, its password field emptied and focused.
  EXPECT_TRUE(bench.WindowMatches(login, "console-login-after-change.png"));
  EXPECT_TRUE(bench.ClickControl(login, kIdLoginPassword));
  EXPECT_TRUE(bench.Type("olga-new-2"));
  EXPECT_TRUE(bench.WindowMatches(login, "console-login-change.png"));  // OK enabled
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t frame = bench.WaitForWindow(kFrameTitle);
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.WaitForTitle(frame, kFrameTitle));
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  // The service heard the two attempts, both before the daemon's first call.
  std::vector<SOwnChange> changes;
  {
    std::lock_guard guard(g_changesLock);
    changes = g_changes;
  }
  ASSERT_EQ(changes.size(), 2u);
  const char* const expected[2][4] = {{"olga", "wrong-1", "olga-new-2", "olga-new-2"},
                                      {"olga", "olga-old-1", "olga-new-2", "olga-new-2"}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(changes[i].texts[t], expected[i][t]);
    EXPECT_EQ(changes[i].refused, i == 0);
    EXPECT_EQ(changes[i].daemonCallsBefore, 0u);
  }
  // The KDC holds the new password.
  EXPECT_NO_THROW(realm.Kinit("olga", "olga-new-2", (world.Folder() / "own-change.ccache").string()));
  const std::uint64_t c = world.Model().Openings().size();
  beside.Expect(LoginCalls(c));
}

// A trusted domain added and removed from the configuration page: its item
// opens the users area's dialog; "Add..." with the domain, its unit, account and
// password typed; the new row chosen, "Remove", Yes, the domain's account asked
// in the console's connection dialog. The daemon hears 194 and then 195.
TEST(UsersInTheConsole, ATrustedDomainAddedAndRemovedFromTheConfigurationPage) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  CBench bench({.goldens = USERS_GOLDENS, .shots = USERS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  AddErik(realm);
  auto& world = CWorld::Get({.prefix = "users", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CUsersModel users;
  users.Install(world.Model());
  rarod_standin::CInfraModel infra;
  infra.Install(world.Model());
  rarod_standin::CConsoleModel console;
  admin_test::InstallConsoleFamily(console, world, "erik");
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  auto [program, frame] = admin_test::StartAndLogIn(bench, KELVOADMIN, "erik", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, kConfigurationItem));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-config-page.png", {}, std::chrono::seconds(20))) << program->Output();
  // No reserve server: "Make reserve" stays drawn disabled once the page has
  // filled its panel again.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-config-page.png", {}, std::chrono::milliseconds(0)));
  EXPECT_TRUE(bench.ClickItem(frame, "05settings_trustdomens_cmd"));
  const xcb_window_t domains = bench.WaitForWindow("Доверенные домены");
  ASSERT_NE(domains, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(domains, "console-domains.png"));  // none yet, Remove disabled

  EXPECT_TRUE(bench.RowsAre(domains, kIdDomains, {}));
  EXPECT_TRUE(bench.ClickControlText(domains, kIdAddDomain));
  const xcb_window_t add = bench.WaitForWindow("Добавление доверенного домена");
  ASSERT_NE(add, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(add, "console-domain-add.png"));
  const struct {
    int id;
    const char* text;
  } fields[] = {{1056, "ad.test"}, {1055, "OU=Kelvo,DC=ad,DC=test"}, {1053, "admin@ad.test"}, {1054, "dom-pass-1"}};
  for (const auto& field : fields) {
    EXPECT_TRUE(bench.ClickControl(add, field.id)) << field.id;
    EXPECT_TRUE(bench.Type(field.text));
  }
  EXPECT_TRUE(bench.WindowMatches(add, "console-domain-add-typed.png"));  // Add enabled
  EXPECT_TRUE(bench.ClickControl(add, kIdOk));
  EXPECT_TRUE(Gone(bench, "Добавление доверенного домена")) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(domains, "console-domains-added.png"));  // the new row listed
  EXPECT_TRUE(bench.RowsAre(domains, kIdDomains, {{"ad.test"}}));

  EXPECT_TRUE(bench.ClickRow(domains, kIdDomains, 0));
  EXPECT_TRUE(bench.WindowMatches(domains, "console-domains-chosen.png"));  // Remove enabled
  EXPECT_TRUE(bench.ClickControlText(domains, kIdRemoveDomain));
  EXPECT_NE(bench.WaitForWindow(kConsoleCaption), 0u) << program->Output();
  EXPECT_TRUE(bench.ScreenMatches("console-domain-remove-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // Yes
  const xcb_window_t account = bench.WaitForWindow("Подключение к ad.test");
  ASSERT_NE(account, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(account, "console-domain-account.png"));  // the domain fixed, the user asked
  EXPECT_TRUE(bench.Type("admin@ad.test"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("dom-pass-2"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(domains, "console-domains.png"));  // empty again
  EXPECT_TRUE(bench.RowsAre(domains, kIdDomains, {}));
  EXPECT_TRUE(bench.Keys({"Escape"}));
  EXPECT_TRUE(Gone(bench, "Доверенные домены"));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();
  EXPECT_TRUE(users.State().domains.empty());
  const std::uint64_t c = world.Model().Openings().size();
  beside.Expect(Then(LoginCalls(c), CCalls{
      // The configuration page (no reserve server: no role asked).
      Call<CallId::GetNetworkingMode>(c), Call<CallId::GetReservationIPs>(c),
      // The dialog's list, the addition and the list again.
      Call<CallId::EnumDomains>(c), Call<CallId::GetDefaultRealmSuffix>(c),
      Call<CallId::AddDomain>(c, {L"ad.test", L"OU=Kelvo,DC=ad,DC=test", L"admin@ad.test", rarod::Password(L"dom-pass-1")}),
      Call<CallId::EnumDomains>(c), Call<CallId::GetDefaultRealmSuffix>(c),
      // The removal with the account asked for.
      Call<CallId::RemoveDomain>(c, {L"ad.test", L"admin@ad.test", rarod::Password(L"dom-pass-2")})}));
}

// The console in Russian: the users page with the pictures beside its
// commands, then the quick start wizard that the access rules page offers,
// walked by keys: the vCenter reached, its page of protected servers, its
// page of principals and its summary, each with its skinned controls, and
// cancelled from the summary. The vCenter registered on the way stays.
TEST(UsersInTheConsole, InRussianThePagePicturesAndTheQuickStartPages) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  CUsersConsole env;
  ASSERT_EQ(env.bench.Error(), "");
  [[maybe_unused]] auto& [bench, world, beside, console, settings, users] = env;
  for (const wchar_t* name : {L"anna", L"boris"}) settings.AddPrincipal(Principal(name));
  NameLevelsInRussian(settings);
  rarod_standin::CInfraModel infra;
  infra.Install(world.Model());
  auto servers = infra.State();
  servers.targets = {EsxOne()};
  infra.SetState(servers);
  rarod_standin::CAccessModel access;
  access.Install(world.Model(), &infra);
  auto held = access.State();
  held.quickStart = true;
  access.SetState(held);
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  ::setenv("KELVO_UI_LANG", "ru", 1);
  auto program = bench.Start(KELVOADMIN);
  ::unsetenv("KELVO_UI_LANG");
  const xcb_window_t frame = admin_test::LogInConsole(bench, "erik", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, kUsersItem));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-users-page-ru.png", {}, std::chrono::seconds(20)))
      << program->Output();
  EXPECT_TRUE(bench.RowsAre(frame, kIdPrincipals, {Row("anna"), Row("boris")}));

  EXPECT_TRUE(bench.ClickItem(frame, kAccessRulesItem));  // the access rules page offers the wizard
  const xcb_window_t wizard = bench.WaitForWindow("Быстрый старт", std::chrono::seconds(30));
  ASSERT_NE(wizard, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-quick-start-440-ru.png"));
  EXPECT_TRUE(bench.Type("vc.kelvo.test"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("administrator@vsphere.local"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("vc-secret"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // Next: the vCenter reached and registered
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-quick-start-442-ru.png", {}, std::chrono::seconds(20)))
      << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-quick-start-441-ru.png", {}, std::chrono::seconds(20)))
      << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-quick-start-443-ru.png", {}, std::chrono::seconds(20)))
      << program->Output();
  EXPECT_TRUE(bench.Keys({"Escape"}));
  const xcb_window_t question = bench.WaitForWindow(kConsoleCaption);
  ASSERT_NE(question, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));  // Yes: the wizard closes
  EXPECT_TRUE(Gone(bench, "Быстрый старт"));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();
  const std::uint64_t c = world.Model().Openings().size();
  const rarod::creds_t vc{L"VC.KELVO.TEST", L"administrator@vsphere.local", rarod::Password(L"vc-secret")};
  beside.Expect(Then(LoginCalls(c), UsersPageLoad(c), CCalls{
      // The access rules page's load, then the wizard asked for.
      Call<CallId::EnumTargets>(c, {0x1F}), Call<CallId::EnumSmarkerLevels>(c), Call<CallId::EnumSmarkerCategories>(c),
      Call<CallId::GetObjectsSmarkers>(c, {rarod::partaker_type_t::Hypervisor}),
      Call<CallId::EnumPrincipals>(c, {L"", false}), Call<CallId::EnumRules>(c, {L"esx-1"}),
      Call<CallId::GetNetworkingMode>(c), Call<CallId::RunQuickStartWizard>(c),
      // The vCenter page: tested, the credentials kept and told, the vCenter
      // registered, its web clients asked for, the perimeter checked.
      Call<CallId::TestVcConnection>(c, {vc}), Call<CallId::VcCredsChanged>(c, {vc}),
      Call<CallId::AddTargetWithCreds>(
          c, {vc, rarod::target_t(L"VC.KELVO.TEST", rarod::TARGET_VCENTER, L"inventory-1", L"", L"VC.KELVO.TEST", 0,
                                  443, L"VMware vCenter Server", 443)}),
      Call<CallId::GetInfrastructureServers>(c, {vc}), Call<CallId::GetNetworkingMode>(c),
      Call<CallId::CheckVcServerInsidePerimeter>(c, {std::wstring(L"VC.KELVO.TEST")}),
      // The protected servers, the principals (the domains first), the summary.
      Call<CallId::EnumTargets>(c, {0x1F}), Call<CallId::EnumDomains>(c), Call<CallId::EnumPrincipals>(c, {L"", false}),
      Call<CallId::GetNetworkingMode>(c)}));
}

}  // namespace
