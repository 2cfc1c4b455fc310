// The users page in the console program on the GUI bench: KelvoAdmin logged in
// against the daemon stand-in and the test realm's KDC, the users page chosen in
// the navigation panel and driven only by XTest: a principal through the
// new-user wizard, a typed password reset, an account policy raised, a marker
// on two principals, the list exported, two principals removed of which the
// stand-in refuses one. Each step's window matches its reviewed golden and the
// stand-in's ordered log is compared with a table at the end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "commonlib/registry.h"
#include "console-bench.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "libhwauth/etoken-provider.h"
#include "libprincipal/credentials.h"
#include "platform/ui/testing/bench.h"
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

rarod::target_t EsxOne() { return rarod::target_t(L"esx-1", rarod::TARGET_ESXI, L"", L"", L"", 2, 0, L"", 0); }

// The template's rule as the console adds it for a principal on esx-1.
rarod::rule_t WebRule(const std::wstring& user) {
  rarod::rule_t web;
  web.target = L"esx-1";
  web.user = user;
  web.source_mask = 0;
  web.protocol = 6;
  web.target_port = 443;
  web.name = L"Web";
  web.description = L"VM user";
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

TEST(UsersInTheConsole, WizardResetPolicyMarkerExportAndRemoval) {
  CBench bench({.goldens = USERS_GOLDENS, .shots = USERS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  AddErik(realm);
  auto& world = CWorld::Get({.prefix = "users", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  auto state = console.State();
  state.principal = FromUtf8("erik@" + realm.Realm());
  console.SetState(state);
  rarod_standin::CSettingsModel settings;
  settings.Install(world.Model());
  rarod_standin::CUsersModel users;
  users.Install(world.Model());
  // New principals' default rules: the VM user's template on the one ESXi host.
  auto usersState = users.State();
  usersState.ruleTemplates = kTemplates;
  users.SetState(usersState);
  rarod_standin::CInfraModel infra;
  infra.Install(world.Model());
  auto servers = infra.State();
  servers.targets = {EsxOne()};
  infra.SetState(servers);
  for (const wchar_t* name : {L"anna", L"boris", L"gleb", L"vera"}) settings.AddPrincipal(Principal(name));
  settings.AddCategory(L"Finance", L"", 0x0000FF);
  settings.FailCall(CallId::DeletePrincipal, 2, "Principal is in use");
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "erik", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();

  bench.Click(frame, 60, 170);  // "Users" in the navigation panel
  EXPECT_TRUE(bench.WindowMatches(frame, "console-users-page.png", {}, std::chrono::seconds(20))) << program->Output();

  // The new-user wizard: the link, the name and both passwords, Next, Next, Finish.
  bench.Click(frame, 830, 135);
  const xcb_window_t wizard = bench.WaitForWindow("New principal");
  ASSERT_NE(wizard, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-wizard-1.png"));
  bench.Click(wizard, 335, 97);
  EXPECT_TRUE(bench.Type("nina"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("pw1"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("pw1"));
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-wizard-1-typed.png"));
  bench.Click(wizard, 370, 298);  // Next
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-wizard-2.png"));
  bench.Click(wizard, 370, 298);  // Next
  EXPECT_TRUE(bench.WindowMatches(wizard, "console-wizard-3.png"));
  bench.Click(wizard, 370, 298);  // Finish
  EXPECT_TRUE(bench.WindowMatches(frame, "console-users-added.png", {}, std::chrono::seconds(20))) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));  // the default rules' report
  EXPECT_TRUE(Gone(bench, "Kelvo management console"));

  // A typed password reset of boris.
  bench.Click(frame, 300, 171);
  bench.Click(frame, 838, 203);
  const xcb_window_t reset = bench.WaitForWindow("Reset password");
  ASSERT_NE(reset, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(reset, "console-reset.png"));
  EXPECT_TRUE(bench.Type("abc1"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type("abc1"));
  EXPECT_TRUE(bench.WindowMatches(reset, "console-reset-typed.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.ScreenMatches("console-reset-done.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(Gone(bench, "Reset password"));

  // The account policies: the first number one up, OK.
  bench.Click(frame, 838, 271);
  const xcb_window_t policies = bench.WaitForWindow("Account policies");
  ASSERT_NE(policies, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(policies, "console-policies.png"));
  EXPECT_TRUE(bench.Keys({"Up"}));
  EXPECT_TRUE(bench.WindowMatches(policies, "console-policies-up.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.ScreenMatches("console-after-policies.png"));

  // A marker on anna and gleb: the rows (Ctrl held for the second), the link,
  // a level and a category ticked, OK.
  bench.Click(frame, 300, 154);
  bench.X().Key(37, true);  // left Ctrl
  bench.Click(frame, 300, 188);
  bench.X().Key(37, false);
  bench.Click(frame, 838, 226);
  const xcb_window_t marker = bench.WaitForWindow("Security marker");
  ASSERT_NE(marker, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(marker, "console-marker.png"));
  bench.Click(marker, 22, 59);   // Restricted
  bench.Click(marker, 228, 60);  // Finance
  EXPECT_TRUE(bench.WindowMatches(marker, "console-marker-ticked.png"));
  bench.Click(marker, 306, 324);  // OK
  EXPECT_TRUE(bench.WindowMatches(frame, "console-marked.png"));

  // The list exported with Ctrl+E into a file named in the save dialog.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kelvo-users-export-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path exported = folder / "principals.txt";
  bench.Click(frame, 300, 154);
  EXPECT_TRUE(bench.Keys({"Control_L", "e"}));
  const xcb_window_t save = bench.WaitForWindow("Сохранение");
  ASSERT_NE(save, 0u) << program->Output();
  EXPECT_TRUE(bench.Type(exported.string()));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(WaitForFile(exported)) << program->Output();

  // boris and vera removed; the stand-in refuses vera: the summary names her.
  bench.Click(frame, 300, 171);
  bench.X().Key(37, true);
  bench.Click(frame, 300, 205);
  bench.X().Key(37, false);
  bench.Click(frame, 812, 158);
  EXPECT_TRUE(bench.ScreenMatches("console-remove-question.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.ScreenMatches("console-remove-summary.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-removed.png"));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  // The export: UTF-16LE with its mark, the header and every row, a tab between.
  std::ifstream in(exported, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(folder);
  std::string expected = "\xFF\xFE";
  for (const char* c = "Name\tPrincipal\r\nanna@KELVO.TEST\tanna@KELVO.TEST\r\nboris@KELVO.TEST\tboris@KELVO.TEST\r\n"
                       "gleb@KELVO.TEST\tgleb@KELVO.TEST\r\nvera@KELVO.TEST\tvera@KELVO.TEST\r\nnina\tnina\r\n";
       *c; ++c) {
    expected += *c;
    expected += '\0';
  }
  EXPECT_EQ(bytes, expected);

  const std::uint64_t c = world.Model().Openings().size();
  rarod::user_info_t nina{L"nina", L"nina", L"", 0x7D60, 0x280, 0};
  const rarod::rule_t web = WebRule(L"nina");
  const rarod::smarker_t restrictedFinance{2000, 0, 1};
  auto boris = Principal(L"boris");
  auto vera = Principal(L"vera");
  beside.Expect({
      // The login, then the page's load.
      Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c), Call<CallId::GetKelvoMode>(c),
      Call<CallId::GetReservationIPs>(c), Call<CallId::EnumPrincipals>(c, {L"", false}),
      Call<CallId::EnumSmarkerLevels>(c), Call<CallId::EnumSmarkerCategories>(c),
      Call<CallId::GetObjectsSmarkers>(c, {rarod::partaker_type_t::User}), Call<CallId::EnumDomains>(c),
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
      // The marker on two.
      Call<CallId::GetObjectSmarker>(c, {L"anna@KELVO.TEST", rarod::partaker_type_t::User}),
      Call<CallId::GetObjectSmarker>(c, {L"gleb@KELVO.TEST", rarod::partaker_type_t::User}),
      Call<CallId::EnumSmarkerLevels>(c), Call<CallId::EnumSmarkerLevelsEx>(c), Call<CallId::EnumSmarkerCategories>(c),
      Call<CallId::GetProxyRole>(c),
      Call<CallId::SetObjectSmarker>(c, {rarod::creds_t{}, L"anna@KELVO.TEST", rarod::partaker_type_t::User, restrictedFinance}),
      Call<CallId::GetProxyRole>(c),
      Call<CallId::SetObjectSmarker>(c, {rarod::creds_t{}, L"gleb@KELVO.TEST", rarod::partaker_type_t::User, restrictedFinance}),
      // Two removals, the second refused.
      Call<CallId::DeletePrincipal>(c, {boris}), Call<CallId::DeletePrincipal>(c, {vera})});
}

// A user of the directory (the slapd fixture, named by the machine's directory
// settings) added through the picker: the server has a trusted domain, so the
// page shows the directory command; a prefix typed, Find, the row, OK. The
// server hears the principal with its SID as name and the directory user's role
// word, then its default rules.
TEST(UsersInTheConsole, AUserFromTheDirectoryThroughThePicker) {
  if (!ldap_fixture::CSlapd::Available()) GTEST_SKIP() << "slapd (Debian package slapd) is not installed";
  ldap_fixture::CSlapd slapd;
  std::string error;
  ASSERT_TRUE(slapd.Start(&error)) << error;
  CBench bench({.goldens = USERS_GOLDENS, .shots = USERS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  AddErik(realm);
  auto& world = CWorld::Get({.prefix = "users", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  auto state = console.State();
  state.principal = FromUtf8("erik@" + realm.Realm());
  console.SetState(state);
  rarod_standin::CSettingsModel settings;
  settings.Install(world.Model());
  rarod_standin::CUsersModel users;
  users.Install(world.Model());
  auto usersState = users.State();
  usersState.domains = {{L"ad.test", {}}};
  usersState.ruleTemplates = kTemplates;
  users.SetState(usersState);
  rarod_standin::CInfraModel infra;
  infra.Install(world.Model());
  auto servers = infra.State();
  servers.targets = {EsxOne()};
  infra.SetState(servers);
  settings.AddPrincipal(Principal(L"anna"));
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
  CRegistryKey directory(L"SOFTWARE\\Orbeline\\Kelvo\\Directory", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  directory.SetValue(L"Host", std::wstring(L"127.0.0.1"));
  directory.SetValue(L"Port", static_cast<DWORD>(slapd.Port()));
  directory.SetValue(L"Tls", static_cast<DWORD>(0));

  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t login = bench.WaitForWindow(kLoginCaption);
  ASSERT_NE(login, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("erik"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type(kPassword));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t frame = bench.WaitForWindow(kFrameTitle);
  ASSERT_NE(frame, 0u) << program->Output();
  bench.Click(frame, 60, 170);  // "Users"
  EXPECT_TRUE(bench.WindowMatches(frame, "console-users-directory.png", {}, std::chrono::seconds(20))) << program->Output();
  bench.Click(frame, 830, 135);  // "Add from the directory"
  const xcb_window_t picker = bench.WaitForWindow("Add users and computers from the directory");
  ASSERT_NE(picker, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(picker, "console-picker.png"));
  bench.Click(picker, 170, 43);  // the search field
  EXPECT_TRUE(bench.Type("iv"));
  bench.Click(picker, 384, 43);  // Find
  EXPECT_TRUE(bench.WindowMatches(picker, "console-picker-found.png"));
  bench.Click(picker, 60, 69);  // the one row
  EXPECT_TRUE(bench.WindowMatches(picker, "console-picker-chosen.png"));  // chosen, OK enabled
  bench.Click(picker, 288, 307);  // OK
  const xcb_window_t report = bench.WaitForWindow("Kelvo management console");
  ASSERT_NE(report, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(report, "console-directory-rules.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));  // the default rules' report
  EXPECT_TRUE(Gone(bench, "Kelvo management console"));
  EXPECT_TRUE(bench.WindowMatches(frame, "console-directory-added.png"));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();
  const std::uint64_t c = world.Model().Openings().size();
  const std::wstring sid = L"S-1-5-21-1004336348-1177238915-682003330-1105";
  beside.Expect({
      Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c), Call<CallId::GetKelvoMode>(c),
      Call<CallId::GetReservationIPs>(c), Call<CallId::EnumPrincipals>(c, {L"", false}),
      Call<CallId::EnumSmarkerLevels>(c), Call<CallId::EnumSmarkerCategories>(c),
      Call<CallId::GetObjectsSmarkers>(c, {rarod::partaker_type_t::User}), Call<CallId::EnumDomains>(c),
      // The picked user: its SID as name, its principal name shown, the
      // directory user's role word; then its default rules.
      Call<CallId::GetProxyRole>(c),
      Call<CallId::AddPrincipal>(c, {rarod::user_info_t{sid, L"ivan@ad.test", L"", 0x7D64, 0x80, 0}, {}, {}}),
      Call<CallId::EnumTargets>(c, {4}), Call<CallId::GetPredefRuleTmpls>(c, {false}),
      Call<CallId::EnumRules>(c, {L"esx-1"}), Call<CallId::AddRule>(c, {WebRule(sid)})});
}

int RunProgram(std::vector<std::string> args) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!::freopen("/dev/null", "w", stdout)) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A reset onto a SoftHSM2 token (the eToken library of the machine the console
// runs on): the row, the reset link, the token choice, the PIN typed, OK. The
// token then holds the principal and a 253-character password, the one the
// server was given.
TEST(UsersInTheConsole, AResetOntoASoftHsmToken) {
  CBench bench({.goldens = USERS_GOLDENS, .shots = USERS_SHOTS});
  ASSERT_EQ(bench.Error(), "");
  auto& realm = ob_test::TestRealm();
  AddErik(realm);
  auto& world = CWorld::Get({.prefix = "users", .instances = {""}, .rarodService = true, .realm = true});
  rarod_standin::CStandinBeside beside(world);
  rarod_standin::CConsoleModel console;
  console.Install(world.Model());
  auto state = console.State();
  state.principal = FromUtf8("erik@" + realm.Realm());
  console.SetState(state);
  rarod_standin::CSettingsModel settings;
  settings.Install(world.Model());
  rarod_standin::CUsersModel users;
  users.Install(world.Model());
  settings.AddPrincipal(Principal(L"anna"));
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
  // The token: SoftHSM2 as the machine's eToken library, one token initialised.
  const std::filesystem::path folder = world.Root() / "softhsm";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "tokens");
  std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << (folder / "tokens").string()
                                          << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  ::setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
  ASSERT_EQ(RunProgram({"softhsm2-util", "--init-token", "--free", "--label", "Kelvo Token", "--pin", "1234",
                        "--so-pin", "5678"}),
            0);
  const std::filesystem::path system = world.Root() / "Windows" / "System32";
  std::filesystem::create_directories(system);
  std::filesystem::remove(system / "eTPKCS11.so");
  std::filesystem::create_symlink(SOFTHSM2_MODULE, system / "eTPKCS11.so");

  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t login = bench.WaitForWindow(kLoginCaption);
  ASSERT_NE(login, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("erik"));
  EXPECT_TRUE(bench.Keys({"Tab"}));
  EXPECT_TRUE(bench.Type(kPassword));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const xcb_window_t frame = bench.WaitForWindow(kFrameTitle);
  ASSERT_NE(frame, 0u) << program->Output();
  bench.Click(frame, 60, 170);  // "Users"
  EXPECT_TRUE(bench.WindowMatches(frame, "console-users-one.png", {}, std::chrono::seconds(20))) << program->Output();
  bench.Click(frame, 838, 203);  // "Reset password..." for the selected first row
  const xcb_window_t reset = bench.WaitForWindow("Reset password");
  ASSERT_NE(reset, 0u) << program->Output();
  // The token's serial number is new with each initialisation: its few pixels
  // in the token list are let through.
  const platform::ui::testing::CTolerance serial{.channel = 32, .fraction = 0.02};
  EXPECT_TRUE(bench.WindowMatches(reset, "console-token-reset.png", serial, std::chrono::seconds(10)));
  bench.Click(reset, 22, 162);  // "Generate a password onto a token"
  EXPECT_TRUE(bench.WindowMatches(reset, "console-token-chosen.png", serial));  // the token's fields enabled
  bench.Click(reset, 296, 215);  // PIN
  EXPECT_TRUE(bench.Type("1234"));
  EXPECT_TRUE(bench.WindowMatches(reset, "console-token-pin.png", serial));
  bench.Click(reset, 288, 274);  // OK
  std::wstring onServer;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       onServer.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    const auto passwords = users.State().passwords;
    if (const auto found = passwords.find(L"anna@kelvo.test"); found != passwords.end()) onServer = found->second;
  }
  ASSERT_EQ(onServer.size(), 253u) << program->Output();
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
  beside.Expect({Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c),
                 Call<CallId::GetKelvoMode>(c), Call<CallId::GetReservationIPs>(c),
                 Call<CallId::EnumPrincipals>(c, {L"", false}), Call<CallId::EnumSmarkerLevels>(c),
                 Call<CallId::EnumSmarkerCategories>(c),
                 Call<CallId::GetObjectsSmarkers>(c, {rarod::partaker_type_t::User}), Call<CallId::EnumDomains>(c),
                 // The token first, then the server: the generated password, then the account word read back.
                 Call<CallId::ChangePassword>(c, {L"anna@kelvo.test", secret, secret}),
                 Call<CallId::GetPrincipalInfo>(c, {L"anna@KELVO.TEST", false}),
                 Call<CallId::SetPrincipalInfo>(c, {Principal(L"anna")}),
                 Call<CallId::GetPrincipalInfo>(c, {L"anna@KELVO.TEST", false})});
  ::unsetenv("SOFTHSM2_CONF");
}

}  // namespace
