// The access rules page in the console program on the GUI bench: KelvoAdmin
// logged in against the daemon stand-in and the test realm's KDC, the page
// chosen in the navigation panel, the quick start wizard offered once; then by
// XTest: a rule added through the wizard by hand and one from a template, the
// rule whose user is not a choice changed, a rule disabled, enabled and
// deleted, both lists exported, a server added by hand, a host's marker set,
// and the servers searched with "\E(". The server list shows each server's
// type image and a host's level icon and category swatches, the rule list the
// rule images and each rule's state image. The runs speak Russian, the
// default, and reach the page's lists, buttons and the dialogs' fields by their
// control ids through the bench's look-up, checking the lists' rows after each
// step that adds or removes one. The stand-in's ordered log is compared with a
// table: each added rule's user, masks and flags, the changed rule's kept masks
// and user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commonlib/registry.h"
#include "console-bench.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "tools/rarod-standin/standin-access.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/standin-users.h"
#include "tools/rarod-standin/testing/standin-beside.h"
#include "programs/KelvoAdmin/rules/testing/sample-rule.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CRows;
using rarod::CallId;
using rarod_standin::Call;
using rarod_standin::CWorld;

const char kPassword[] = "erin-pass-42";

// The console's administrator in the process's one test realm: added by the
// first test that needs her, found there by the next (a second add fails).
void AddErin() {
  static const bool added = [] {
    ob_test::TestRealm().AddPrincipal("erin", kPassword);
    return true;
  }();
  (void)added;
}
const char kBoxCaption[] = "Консоль управления Kelvo";
const char kWizardCaption[] = "Новые правила доступа";
const char kPropertiesCaption[] = "Правило доступа";
const char kSaveCaption[] = "Сохранение";
constexpr char kAccessRulesItem[] = "174";
// The page's lists and buttons.
constexpr int kIdServers = 1107;
constexpr int kIdRules = 1026;
constexpr int kIdAddServer = 1010;
constexpr int kIdMarkers = 1108;
constexpr int kIdExportServers = 1115;
constexpr int kIdAddRules = 1001;
constexpr int kIdChangeRule = 1003;
constexpr int kIdEnable = 1161;
constexpr int kIdDisable = 1162;
constexpr int kIdDelete = 1002;
constexpr int kIdExportRules = 1116;
constexpr int kIdSearch = 1014;
// The wizard's target port, its templates, Next and Finish; the properties'
// description; the marker dialog's levels; OK.
constexpr int kIdTargetPort = 1030;
constexpr int kIdTemplates = 1368;
constexpr int kIdNext = 12324;
constexpr int kIdFinish = 12325;
constexpr int kIdDescription = 1032;
constexpr int kIdLevels = 1101;
constexpr int kIdOk = 1;

const wchar_t kTemplates[] =
    L"<?xml version=\"1.0\"?><templates>"
    L"<template name=\"Веб\" descr=\"Веб-серверы\" shortname=\"web\" allow_anonymous=\"true\">"
    L"<rule name=\"https\" descr=\"HTTPS\" src=\"*\" smsk=\"255.255.255.255\" sport=\"0\" tmsk=\"255.255.255.255\" "
    L"tport=\"443\" proto=\"6\" en=\"1\" disable_proxy=\"false\"/></template></templates>";

using admin_test::Rule;

std::wstring ReadUtf16(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::wstring text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return text;
}

// The console's bench with the daemon beside: erin logged in to the console,
// alice a principal the rules may name.
struct SRulesRun {
  CBench bench{platform::ui::testing::CBenchOptions{.goldens = RULES_GOLDENS, .shots = RULES_SHOTS}};
  CWorld& world = ErinsWorld();
  rarod_standin::CStandinBeside beside{world};
  rarod_standin::CConsoleModel console;
  rarod_standin::CSettingsModel settings;

  SRulesRun() {
    console.Install(world.Model());
    auto state = console.State();
    state.principal = FromUtf8("erin@" + ob_test::TestRealm().Realm());
    console.SetState(state);
    settings.Install(world.Model());
    rarod::user_info_t alice;
    alice.name = L"alice@KELVO.TEST";
    alice.text_b = L"Alice";
    settings.AddPrincipal(alice);
  }
  // Erin in the realm, then the world on it.
  static CWorld& ErinsWorld() {
    AddErin();
    return CWorld::Get({.prefix = "rules", .instances = {""}, .rarodService = true, .realm = true});
  }
};

TEST(RulesInTheConsole, AddChangeDisableDeleteExportMarkAndSearch) {
  SRulesRun run;
  auto& [bench, world, beside, console, settings] = run;
  ASSERT_EQ(bench.Error(), "");
  auto& model = world.Model();
  // The host's marker: its level's icon and its category's swatch in the server list.
  const std::int32_t finance = settings.AddCategory(L"Финансы", L"Деньги", 0x2060E0);
  admin_test::NameLevelsInRussian(settings);
  settings.SetPartaker(rarod::partaker_t{L"ESX1", rarod::partaker_type_t::Hypervisor, 3000, 0x10, finance});
  rarod_standin::CUsersModel users;
  users.Install(model);
  auto u = users.State();
  u.ruleTemplates = kTemplates;
  users.SetState(u);
  rarod_standin::CInfraModel infra;
  infra.Install(model);
  auto vi = infra.State();
  vi.networkingMode = 2;
  vi.targets = {rarod::target_t(L"ESX1", rarod::TARGET_ESXI, L"VMware ESXi 7", L"Стойка один", L"VC1", 2, 443, L"", 0),
                rarod::target_t(L"VC1", rarod::TARGET_VCENTER, L"VMware vCenter", L"", L"", 0, 443, L"", 0),
                rarod::target_t(L"WEB", rarod::TARGET_CUSTOM, L"", L"Стойка \\E( два", L"", 0, 0, L"", 0),
                rarod::target_t(L"LAB", rarod::TARGET_CUSTOM, L"", L"Стойка \\E три", L"", 0, 0, L"", 0)};
  infra.SetState(vi);
  rarod_standin::CAccessModel access;
  access.Install(model, &infra);
  auto held = access.State();
  held.quickStart = true;
  access.SetState(held);
  rarod::rule_t lan = Rule(L"ESX1", L"gone@KELVO.TEST", L"Лаборатория");
  lan.source = L"10.0.0.0";
  lan.source_mask = 0x00FFFFFF;
  lan.target_mask = 0x0000FFFF;
  const std::uint32_t lanId = access.AddRule(lan);
  access.AddRule(Rule(L"VC1", L"alice@KELVO.TEST", L"vc один"));
  access.AddRule(Rule(L"VC1", L"*", L"vc все"));

  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  ::unsetenv("KELVO_UI_LANG");  // the run's own language: Russian
  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "erin", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();

  // The page from the navigation panel; the quick start wizard is offered on
  // its first showing and declined.
  EXPECT_TRUE(bench.ClickItem(frame, kAccessRulesItem));
  const xcb_window_t quick = bench.WaitForWindow("Быстрый старт", std::chrono::seconds(30));
  ASSERT_NE(quick, 0u) << program->Output();
  // The wizard belongs to the users area, which keeps its picture.
  EXPECT_TRUE(bench.WindowMatches(quick, "../../../users/testing/data/console-quick-start-440-ru.png"));
  EXPECT_TRUE(bench.Keys({"Escape"}));
  const xcb_window_t question = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(question, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(question, "rules-quick-start-cancel.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page.png", {}, std::chrono::seconds(20))) << program->Output();
  const CRows rulesBefore = bench.ListRows(frame, kIdRules);
  EXPECT_EQ(rulesBefore.size(), 3u);

  // A rule by hand: the second choice, port 22, the proposed name and principal.
  EXPECT_TRUE(bench.ClickControl(frame, kIdAddRules));
  xcb_window_t wizard = bench.WaitForWindow(kWizardCaption);
  ASSERT_NE(wizard, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(wizard, "rules-wizard-choice.png"));
  EXPECT_TRUE(bench.Keys({"Down"}));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdNext));
  EXPECT_TRUE(bench.WindowMatches(wizard, "rules-wizard-rule.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdTargetPort));
  EXPECT_TRUE(bench.Keys({"End", "BackSpace"}));
  EXPECT_TRUE(bench.Type("22"));
  EXPECT_TRUE(bench.WindowMatches(wizard, "rules-wizard-rule-typed.png"));
  EXPECT_TRUE(bench.TextIs(wizard, kIdTargetPort, "22"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdNext));
  EXPECT_TRUE(bench.WindowMatches(wizard, "rules-wizard-principal.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdFinish));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-added.png", {}, std::chrono::seconds(20)));
  const auto rulesNow = [&] { return bench.ListRows(frame, kIdRules); };
  EXPECT_EQ(rulesNow().size(), 4u);
  EXPECT_GE(bench.RowOf(frame, kIdRules, "TCP Любой-22"), 0) << ::testing::PrintToString(rulesNow());

  // Rules from a template: the first template ticked.
  EXPECT_TRUE(bench.ClickControl(frame, kIdAddRules));
  wizard = bench.WaitForWindow(kWizardCaption);
  ASSERT_NE(wizard, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickControl(wizard, kIdNext));
  // The templates come from the page's worker and Next is enabled with them: the
  // pointer leaves Next, so its picture does not depend on whether the button was
  // enabled before the pointer stopped over it.
  const auto place = bench.Geometry(wizard);
  bench.Move(place.x + 200, place.y + 250);
  EXPECT_TRUE(bench.WindowMatches(wizard, "rules-wizard-templates.png"));
  EXPECT_EQ(bench.ListRows(wizard, kIdTemplates).size(), 1u);
  EXPECT_TRUE(bench.TickRow(wizard, kIdTemplates, 0));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdNext));
  EXPECT_TRUE(bench.WindowMatches(wizard, "rules-wizard-template-rules.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdNext));
  EXPECT_TRUE(bench.WindowMatches(wizard, "rules-wizard-template-principal.png"));
  EXPECT_TRUE(bench.ClickControl(wizard, kIdFinish));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-template.png", {}, std::chrono::seconds(20)));
  EXPECT_EQ(rulesNow().size(), 5u);
  EXPECT_GE(bench.RowOf(frame, kIdRules, "HTTPS"), 0) << ::testing::PrintToString(rulesNow());

  // The rule whose user is no choice: a new description only.
  EXPECT_TRUE(bench.ClickRow(frame, kIdRules, 0));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-first-rule.png"));
  EXPECT_TRUE(bench.ClickControl(frame, kIdChangeRule));
  const xcb_window_t properties = bench.WaitForWindow(kPropertiesCaption);
  ASSERT_NE(properties, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(properties, "rules-properties.png"));
  EXPECT_TRUE(bench.ClickControl(properties, kIdDescription));
  EXPECT_TRUE(bench.Keys({"End"}));
  EXPECT_TRUE(bench.Type(" 2"));
  EXPECT_TRUE(bench.TextIs(properties, kIdDescription, "Лаборатория 2"));
  EXPECT_TRUE(bench.ClickControl(properties, kIdOk));
  // Back on the rule list, the changed rule focused and selected.
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-rule-changed.png", {}, std::chrono::seconds(20)));
  EXPECT_EQ(bench.RowOf(frame, kIdRules, "Лаборатория 2"), 0) << ::testing::PrintToString(rulesNow());

  // Disable, enable, delete (the template's rule, confirmed).
  EXPECT_TRUE(bench.ClickControl(frame, kIdDisable));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-disabled.png"));
  EXPECT_TRUE(bench.ClickControl(frame, kIdEnable));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-changed.png"));
  const int https = bench.RowOf(frame, kIdRules, "HTTPS");
  EXPECT_TRUE(bench.ClickRow(frame, kIdRules, https));
  EXPECT_TRUE(bench.ClickControl(frame, kIdDelete));
  const xcb_window_t confirm = bench.WaitForWindow(kBoxCaption);
  ASSERT_NE(confirm, 0u) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-deleted.png", {}, std::chrono::seconds(20)));
  EXPECT_EQ(rulesNow().size(), 4u);
  EXPECT_EQ(bench.RowOf(frame, kIdRules, "HTTPS"), -1) << ::testing::PrintToString(rulesNow());

  // Both lists exported through the save dialog, into the bench's own folder:
  // a file of the same name another run of this test (ctest runs the test alone
  // and in its one-process entry at once) wrote would bring up the dialog's
  // question whether to replace it, and the file seen would be that run's.
  const auto servers = bench.Root() / "rules-servers-export.csv";
  const auto rules = bench.Root() / "rules-rules-export.csv";
  for (const auto& [button, path] : {std::pair{kIdExportServers, servers}, std::pair{kIdExportRules, rules}}) {
    EXPECT_TRUE(bench.ClickControl(frame, button));
    const xcb_window_t save = bench.WaitForWindow(kSaveCaption);
    ASSERT_NE(save, 0u) << program->Output();
    EXPECT_TRUE(bench.Type(path.string()));
    EXPECT_TRUE(bench.Keys({"Return"}));
    for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ToUtf8(ReadUtf16(servers)), ToUtf8(L"Имя\tТип\tСокеты\tПримечание\tПорт SSL\r\nESX1\t4\t2\tСтойка один\t443\r\n"
                                L"VC1\t2\t0\t\t443\r\nWEB\t1\t0\tСтойка \\E( два\t0\r\nLAB\t1\t0\tСтойка \\E три\t0\r\n"));
  const std::wstring exported = ReadUtf16(rules);
  EXPECT_NE(exported.find(L"Лаборатория 2\tgone@KELVO.TEST\t10.0.0.0\t255.255.255.0\tESX1\t255.255.0.0"), std::wstring::npos)
      << ToUtf8(exported);

  // A server by hand, then a marker for the host.
  const std::size_t serversBefore = bench.ListRows(frame, kIdServers).size();
  EXPECT_TRUE(bench.ClickControl(frame, kIdAddServer));
  const xcb_window_t serverDialog = bench.WaitForWindow("Добавление сервера");
  ASSERT_NE(serverDialog, 0u) << program->Output();
  EXPECT_TRUE(bench.Type("NEW1"));
  EXPECT_TRUE(bench.WindowMatches(serverDialog, "rules-server-typed.png"));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-server-added.png", {}, std::chrono::seconds(20)));
  EXPECT_EQ(bench.ListRows(frame, kIdServers).size(), serversBefore + 1);
  EXPECT_GE(bench.RowOf(frame, kIdServers, "NEW1"), 0);
  EXPECT_TRUE(bench.ClickRow(frame, kIdServers, 0));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-host-again.png"));
  EXPECT_TRUE(bench.ClickControl(frame, kIdMarkers));
  const xcb_window_t markers = bench.WaitForWindow("Метка безопасности");
  ASSERT_NE(markers, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(markers, "rules-markers.png"));
  EXPECT_TRUE(bench.TickRow(markers, kIdLevels, 3));  // "Секретно"
  EXPECT_TRUE(bench.WindowMatches(markers, "rules-markers-secret.png"));
  EXPECT_TRUE(bench.ClickControl(markers, kIdOk));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-marked.png", {}, std::chrono::seconds(20)));

  // The search, taken literally.
  EXPECT_TRUE(bench.ClickControl(frame, kIdSearch));
  EXPECT_TRUE(bench.Type("\\E"));
  EXPECT_TRUE(bench.Keys({"Shift_L", "9"}));  // "(" (typed as a character it arrives as nothing)
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-search.png", {}, std::chrono::seconds(20)));

  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();

  const std::uint64_t c = world.Model().Openings().size();
  // The wizard's proposed name and description, in the run's language.
  rarod::rule_t byHand = Rule(L"ESX1", L"*", L"TCP Любой-22");
  byHand.name = L"Новое правило";
  byHand.target_port = 22;
  byHand.flags = rarod::RULE_FORCED_SSL_PROXY;  // forced on a host: the proxy stays on
  rarod::rule_t fromTemplate = Rule(L"ESX1", L"alice@KELVO.TEST", L"HTTPS");
  fromTemplate.name = L"https";
  fromTemplate.flags = rarod::RULE_DISABLE_PROXY;
  rarod::rule_t changed = lan;
  changed.id = lanId;
  changed.description = L"Лаборатория 2";  // the user and both masks as they were
  const std::uint32_t templateId = lanId + 4;
  beside.Expect({Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c),
                 Call<CallId::GetKelvoMode>(c), Call<CallId::GetReservationIPs>(c),
                 // the load: servers, markers, principals; the host's rules and its vCenter's; the mode
                 Call<CallId::EnumTargets>(c, {0x1F}), Call<CallId::EnumSmarkerLevels>(c),
                 Call<CallId::EnumSmarkerCategories>(c),
                 Call<CallId::GetObjectsSmarkers>(c, {rarod::partaker_type_t::Hypervisor}),
                 Call<CallId::EnumPrincipals>(c, {L"", false}), Call<CallId::EnumRules>(c, {L"ESX1"}),
                 Call<CallId::EnumRules>(c, {L"VC1"}), Call<CallId::GetNetworkingMode>(c),
                 Call<CallId::RunQuickStartWizard>(c),
                 // by hand, then from the template (its name checked free on the host)
                 Call<CallId::EnumPrincipals>(c, {L"", false}), Call<CallId::AddRule>(c, {byHand}),
                 Call<CallId::EnumPrincipals>(c, {L"", false}), Call<CallId::GetPredefRuleTmpls>(c, {false}),
                 Call<CallId::EnumRules>(c, {L"ESX1"}), Call<CallId::AddRule>(c, {fromTemplate}),
                 // the change, disable, enable, delete
                 Call<CallId::EnumPrincipals>(c, {L"", false}), Call<CallId::ChangeRule>(c, {changed, true}),
                 Call<CallId::EnableRule>(c, {lanId, false}), Call<CallId::EnableRule>(c, {lanId, true}),
                 Call<CallId::DeleteRulesById>(c, {{templateId}}),
                 // a server by hand (type 1) and its empty rules; the host again with its vCenter's
                 Call<CallId::AddTarget>(c, {rarod::target_t(L"NEW1", rarod::TARGET_CUSTOM, L"", L"", L"", 0, 0, L"", 0)}),
                 Call<CallId::EnumRules>(c, {L"NEW1"}), Call<CallId::EnumRules>(c, {L"ESX1"}),
                 Call<CallId::EnumRules>(c, {L"VC1"}),
                 // the marker dialog reads, then sends the host's new level with its category kept
                 Call<CallId::GetObjectSmarker>(c, {L"ESX1", rarod::partaker_type_t::Hypervisor}),
                 Call<CallId::EnumSmarkerLevels>(c), Call<CallId::EnumSmarkerLevelsEx>(c),
                 Call<CallId::EnumSmarkerCategories>(c), Call<CallId::GetProxyRole>(c),
                 Call<CallId::SetObjectSmarkers>(c, {rarod::creds_t{}, {L"ESX1"}, rarod::partaker_type_t::Hypervisor,
                                                     rarod::smarker_t{4000, 0x10, finance}}),
                 // each keystroke of the search: the servers from memory, the first one's rules
                 Call<CallId::EnumRules>(c, {L"WEB"}), Call<CallId::EnumRules>(c, {L"WEB"}),
                 Call<CallId::EnumRules>(c, {L"WEB"})});
}

// A rule as the server keeps it, without a source address and on a server
// named in lower case: its properties open with OK enabled, and OK with
// nothing changed sends no change.
TEST(RulesInTheConsole, ARuleWithoutASourceOpenedAndClosedUnchangedSendsNothing) {
  SRulesRun run;
  auto& [bench, world, beside, console, settings] = run;
  ASSERT_EQ(bench.Error(), "");
  auto& model = world.Model();
  rarod_standin::CInfraModel infra;
  infra.Install(model);
  auto vi = infra.State();
  vi.targets = {rarod::target_t(L"web9", rarod::TARGET_CUSTOM, L"", L"", L"", 0, 0, L"", 0)};
  infra.SetState(vi);
  rarod_standin::CAccessModel access;
  access.Install(model, &infra);
  rarod::rule_t any = Rule(L"web9", L"alice@KELVO.TEST", L"любой источник");
  any.source = L"";
  any.source_mask = 0;
  access.AddRule(any);
  admin_test::InstallConsoleOnWorld(world, KELVOADMIN);

  ::unsetenv("KELVO_UI_LANG");  // the run's own language: Russian
  auto program = bench.Start(KELVOADMIN);
  const xcb_window_t frame = admin_test::LogInConsole(bench, "erin", kPassword);
  ASSERT_NE(frame, 0u) << program->Output();
  EXPECT_TRUE(bench.ClickItem(frame, kAccessRulesItem));
  EXPECT_TRUE(bench.WindowMatches(frame, "rules-page-no-source.png", {}, std::chrono::seconds(20))) << program->Output();
  EXPECT_TRUE(bench.ClickRow(frame, kIdRules, 0));
  EXPECT_TRUE(bench.ClickControl(frame, kIdChangeRule));
  const xcb_window_t properties = bench.WaitForWindow(kPropertiesCaption);
  ASSERT_NE(properties, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(properties, "rules-properties-no-source.png"));  // OK enabled
  EXPECT_TRUE(bench.ClickControl(properties, kIdOk));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bench.Geometry(properties).width != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(bench.Geometry(properties).width, 0) << "the dialog stayed open";
  EXPECT_TRUE(bench.Keys({"Alt_L", "F4"}));
  EXPECT_EQ(program->Wait(), 1) << program->Output();
  const std::uint64_t c = world.Model().Openings().size();
  beside.Expect({Call<CallId::GetCurrentPrincipal>(c), Call<CallId::GetProxyDomainName>(c),
                 Call<CallId::GetKelvoMode>(c), Call<CallId::GetReservationIPs>(c),
                 Call<CallId::EnumTargets>(c, {0x1F}), Call<CallId::EnumSmarkerLevels>(c),
                 Call<CallId::EnumSmarkerCategories>(c),
                 Call<CallId::GetObjectsSmarkers>(c, {rarod::partaker_type_t::Hypervisor}),
                 Call<CallId::EnumPrincipals>(c, {L"", false}), Call<CallId::EnumRules>(c, {L"web9"}),
                 Call<CallId::GetNetworkingMode>(c), Call<CallId::RunQuickStartWizard>(c),
                 // the properties opened and closed: the principals read, no change sent
                 Call<CallId::EnumPrincipals>(c, {L"", false}), Call<CallId::IsServerInsidePerimeter>(c, {L"web9"})});
}

}  // namespace
