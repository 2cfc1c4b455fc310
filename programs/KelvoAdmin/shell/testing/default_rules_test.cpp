// The principals' flag tests and list images, the rule record's flag bits, and
// the default access rules of new principals through the real client library
// against the stand-in: an administrator gets the administrators' template on
// the internal interface, a VM user the VM users' template on each ESXi host.
#include <gtest/gtest.h>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "commonlib/winres.h"
#include "console-helpers.h"
#include "error-reporter.h"
#include "page-host.h"
#include "platform/resource/ui-language.h"
#include "platform/ui/dialog/dialogs.h"
#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-users.h"

namespace admin {
namespace {

using rarod::CallId;
using rarod_standin::CRarodModel;
using rarod_standin::CRarodStandin;

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_rules_tests");

// The name is a placeholder that the rule tests overwrite; the roles word is what decides which
// template a principal gets.
rarod::user_info_t User(std::uint32_t roles, std::uint32_t account = 0) {
  rarod::user_info_t u;
  u.name = L"p";
  u.roles = roles;
  u.account_flags = account;
  return u;
}

// The same roles give another image when the account word changes: 0x8 gives 4 with 0x40 and 3
// without, 0x1 gives 1 with it and 7 without. A failure prints only the roles, in decimal, so an 8
// or a 1 stands for two rows and the expected image tells them apart.
TEST(ConsoleHelpers, ImagesAndFlags) {
  const struct {
    std::uint32_t roles, account;
    int image;
  } cases[] = {{0x8 | 0x10, 0x40, 6}, {0x8, 0x40, 4}, {0x8, 0, 3}, {0x10, 0x40, 5}, {0x1, 0x40, 1},
               {0x2 | 0x1, 0, 2},     {0x1, 0, 7},    {0x800, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(GetPrincipalImageIndex(User(c.roles, c.account)), c.image) << c.roles;
  rarod::rule_t rule;
  // Each flag is assigned alone, replacing the one before, so each predicate is shown both to see
  // its own bit and to ignore the other's.
  rule.flags = 0x1;
  EXPECT_TRUE(IsRuleProxyDisabled(rule));
  EXPECT_FALSE(IsRuleSslProxyForced(rule));
  rule.flags = 0x1000;
  EXPECT_FALSE(IsRuleProxyDisabled(rule));
  EXPECT_TRUE(IsRuleSslProxyForced(rule));
}

// Keeps the ids in the order they were sent, repeats included, so comparing the whole vector also
// proves how often the page was told.
struct CRecordingHost final : IPageHost {
  std::vector<int> told;
  bool SendToPage(int id, const ConsoleMessage&) override {
    told.push_back(id);
    return true;
  }
  void ShowWaiter(bool) override {}
};

// A daemon whose template carries the Russian name of the VM users' template:
// a Russian console finds it and gives the new VM user its rule.
TEST(DefaultRules, TheVmUsersTemplateByItsRussianName) {
  // Set before the call because the template's name and the box text compared at the end are both
  // Russian literals, not strings loaded from the resources.
  platform::resource::SetUiLanguage(platform::resource::kLangRussian);
  // Declared before the server built on it, so it is destroyed after the server.
  CRarodModel model;
  CRarodStandin server(model);
  const std::wstring doc = L"<?xml version=\"1.0\"?><templates>"
                           L"<template name=\"Пользователь ВМ\" descr=\"d\" shortname=\"vm\">"
                           L"<rule name=\"v1\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"902\" proto=\"6\" en=\"1\" disable_proxy=\"false\"/>"
                           L"</template></templates>";
  model.SetResult<CallId::GetPredefRuleTmpls>({doc});
  rarod::target_t esx;
  esx.name = L"esx-1";
  esx.type = rarod::TARGET_ESXI;
  model.SetResult<CallId::EnumTargets>({std::vector<rarod::target_t>{esx}});
  // With no rules on the daemon no name is taken, and v1 needs no suffix.
  model.SetResult<CallId::EnumRules>({std::vector<rarod::rule_t>{}});
  model.SetResult<CallId::AddRule>({7u});
  // The port is the one the running server reports, so this line has to follow the server's
  // construction.
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 30);
  std::vector<SConsoleMessage> boxes;
  // The recorder holds a reference to boxes and answers IDOK in the user's place; the handler it
  // replaces is kept so it can be put back.
  const auto old = SetConsoleMessageBox([&](const SConsoleMessage& m) {
    boxes.push_back(m);
    return IDOK;
  });
  auto vmUser = std::make_shared<rarod::user_info_t>(User(0x800));
  vmUser->name = L"vmuser@R";
  try {
    AddDefaultRulesForPrincipals({vmUser}, nullptr, true, nullptr);
  } catch (const CObError& e) {
    ADD_FAILURE() << e.What() << e.Where();
  }
  SetConsoleMessageBox(old);
  std::vector<std::pair<std::wstring, std::uint32_t>> added;  // (target, port)
  // The log holds the reads as well as the additions, so other calls are passed over before the
  // request is decoded as a rule.
  for (const auto& call : model.CallLog()) {
    if (call.callId != static_cast<std::int32_t>(CallId::AddRule)) continue;
    const rarod::rule_t rule = std::get<0>(call.Request<CallId::AddRule>());
    EXPECT_EQ(rule.user, L"vmuser@R");
    added.emplace_back(rule.target, rule.target_port);
  }
  EXPECT_EQ(added, (std::vector<std::pair<std::wstring, std::uint32_t>>{{L"esx-1", 902u}}));
  // Asserted, not expected, since the next line reads the first box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Новым учётным записям добавлены правила доступа.");
}

// Two administrators' rules on one interface and three VM users' rules on each of two hosts make 2
// + 3 * 2 = 8 additions.
TEST(DefaultRules, AnAdministratorAndAVmUserWithTwoEsxiHosts) {
  CRarodModel model;
  CRarodStandin server(model);
  // The template names come from the resources, so they match in whatever language the console's
  // strings are loaded. Rules v2 and v3 differ from the others in their proxy attributes, which
  // the flag checks below rely on.
  const std::wstring doc = L"<?xml version=\"1.0\"?><templates>"
                           L"<template name=\"" + ob_res::LoadString(1439) + L"\" descr=\"d\" shortname=\"adm\">"
                           L"<rule name=\"a1\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"22\" proto=\"6\" en=\"1\" disable_proxy=\"false\"/>"
                           L"<rule name=\"a2\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"443\" proto=\"6\" en=\"1\" disable_proxy=\"false\"/>"
                           L"</template>"
                           L"<template name=\"" + ob_res::LoadString(1440) + L"\" descr=\"d\" shortname=\"vm\">"
                           L"<rule name=\"v1\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"902\" proto=\"6\" en=\"1\" disable_proxy=\"false\"/>"
                           L"<rule name=\"v2\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"443\" proto=\"6\" en=\"1\" disable_proxy=\"false\" forced_ssl_proxy=\"true\"/>"
                           L"<rule name=\"v3\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"80\" proto=\"6\" en=\"1\" disable_proxy=\"true\"/>"
                           L"</template></templates>";
  model.SetResult<CallId::GetPredefRuleTmpls>({doc});
  // This address becomes the target of the administrator's rules.
  model.SetResult<CallId::GetGreltInternalInterface>({L"10.0.0.1"});
  rarod::target_t esx1, esx2;
  esx1.name = L"esx-1";
  esx1.type = rarod::TARGET_ESXI;
  esx2.name = L"esx-2";
  esx2.type = rarod::TARGET_ESXI;
  model.SetResult<CallId::EnumTargets>({std::vector<rarod::target_t>{esx1, esx2}});
  model.SetResult<CallId::EnumRules>({std::vector<rarod::rule_t>{}});
  model.SetResult<CallId::AddRule>({7u});
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 30);

  std::vector<SConsoleMessage> boxes;
  const auto old = SetConsoleMessageBox([&](const SConsoleMessage& m) {
    boxes.push_back(m);
    return IDOK;
  });
  auto admin = std::make_shared<rarod::user_info_t>(User(0x1));
  admin->name = L"admin@R";
  auto vmUser = std::make_shared<rarod::user_info_t>(User(0x800));
  vmUser->name = L"vmuser@R";
  CRecordingHost host174;
  try {
    AddDefaultRulesForPrincipals({admin, vmUser}, &host174, true, nullptr);
  } catch (const CObError& e) {
    ADD_FAILURE() << e.What() << e.Where();
  }
  SetConsoleMessageBox(old);

  std::vector<std::pair<std::wstring, std::wstring>> added;  // (target, user)
  std::vector<std::uint32_t> flags;
  for (const auto& call : model.CallLog()) {
    if (call.callId != static_cast<std::int32_t>(CallId::AddRule)) continue;
    const rarod::rule_t rule = std::get<0>(call.Request<CallId::AddRule>());
    added.emplace_back(rule.target, rule.user);
    flags.push_back(rule.flags);
  }
  // The order is part of the check: principals as they were passed, then the hosts, and for each
  // host all rules of the template before the next host.
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"10.0.0.1", L"admin@R"}, {L"10.0.0.1", L"admin@R"}, {L"esx-1", L"vmuser@R"}, {L"esx-1", L"vmuser@R"},
      {L"esx-1", L"vmuser@R"},   {L"esx-2", L"vmuser@R"},   {L"esx-2", L"vmuser@R"}, {L"esx-2", L"vmuser@R"}};
  EXPECT_EQ(added, expected);
  ASSERT_EQ(flags.size(), 8u);
  // Indexes 0 and 1 are the administrator's a1 and a2, and 2 to 4 are v1, v2 and v3 on esx-1. So 3
  // is the rule with the forced SSL proxy and 4 the one with the proxy disabled; equality also
  // shows that no other flag is set.
  EXPECT_EQ(flags[3], rarod::RULE_FORCED_SSL_PROXY);
  EXPECT_EQ(flags[4], rarod::RULE_DISABLE_PROXY);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, ob_res::LoadString(1442));
  // Eight rules were added, yet the page was told once.
  EXPECT_EQ(host174.told, std::vector<int>{174});
}

// Against the users and infrastructure models: names taken get the next suffix,
// a refused rule is skipped and the rest go on, the report lists what was added,
// and principals that are neither read nothing and add nothing.
TEST(DefaultRules, SuffixesARefusedRuleAndTheReport) {
  // Unlike the fixed answers above, these models keep state: an added rule stays and is seen by
  // the next run, which the suffix check needs.
  CRarodModel model;
  rarod_standin::CUsersModel users;
  users.Install(model);
  rarod_standin::CInfraModel infra;
  infra.Install(model);
  CRarodStandin server(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 30);
  // A copy is changed and set back whole, so the rest of the model's state stays as it was.
  auto state = users.State();
  state.ruleTemplates =
      L"<?xml version=\"1.0\"?><templates>"
      L"<template name=\"" + ob_res::LoadString(1439) + L"\" descr=\"d\" shortname=\"sa\">"
      L"<rule name=\"Console\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"3802\" proto=\"6\" en=\"1\" disable_proxy=\"false\"/>"
      L"</template>"
      L"<template name=\"" + ob_res::LoadString(1440) + L"\" descr=\"d\" shortname=\"vm\">"
      L"<rule name=\"Web\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"443\" proto=\"6\" en=\"1\" disable_proxy=\"false\"/>"
      L"<rule name=\"Ping\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"0\" proto=\"1\" en=\"1\" disable_proxy=\"false\"/>"
      L"</template></templates>";
  users.SetState(state);
  auto servers = infra.State();
  // The vCenter is there to be left out: no rule is expected on it.
  servers.targets = {rarod::target_t(L"esx-1", rarod::TARGET_ESXI, L"", L"", L"", 2, 0, L"", 0),
                     rarod::target_t(L"esx-2", rarod::TARGET_ESXI, L"", L"", L"", 2, 0, L"", 0),
                     rarod::target_t(L"vc", rarod::TARGET_VCENTER, L"", L"", L"", 0, 443, L"", 0)};
  infra.SetState(servers);
  auto admin = std::make_shared<rarod::user_info_t>(User(0x1));
  admin->name = L"anna";
  // The two names differ on purpose: the rule is stored under name, while the report shows text_b.
  admin->text_b = L"anna@K";
  auto vmUser = std::make_shared<rarod::user_info_t>(User(0x800));
  vmUser->name = L"boris";
  vmUser->text_b = L"boris@K";
  // The additions go Console, Web on esx-1, Ping on esx-1, then Web and Ping on esx-2, so the
  // third is Ping on esx-1.
  users.FailCall(CallId::AddRule, 3, "Rule table is full");
  std::vector<SConsoleMessage> boxes;
  const auto old = SetConsoleMessageBox([&](const SConsoleMessage& m) {
    boxes.push_back(m);
    return IDOK;
  });
  // There is no try here: the refusal must stay inside the call, and an exception coming out would
  // fail the test.
  AddDefaultRulesForPrincipals({admin, vmUser}, nullptr, true, nullptr);
  std::vector<std::wstring> added;
  // Read from the stored rules, not the call log, which is why the refused one is absent.
  for (const auto& r : users.State().rules) added.push_back(r.name + L"@" + r.target + L"/" + r.user);
  EXPECT_EQ(added, (std::vector<std::wstring>{L"Console@10.0.0.1/anna", L"Web@esx-1/boris", L"Web@esx-2/boris",
                                              L"Ping@esx-2/boris"}));  // Ping on esx-1 refused, the rest went on
  ASSERT_EQ(boxes.size(), 1u);
  // One line for each rule added, ended by CR LF. Protocol 6 is shown as TCP and 1 as ICMP, and a
  // port of 0 is still printed.
  EXPECT_EQ(boxes[0].details,
            L"Rule Console: anna@K -> 10.0.0.1:3802 (TCP)\r\nRule Web: boris@K -> esx-1:443 (TCP)\r\n"
            L"Rule Web: boris@K -> esx-2:443 (TCP)\r\nRule Ping: boris@K -> esx-2:0 (ICMP)\r\n");

  // Again: every name is taken on its target, so each gets the next suffix.
  AddDefaultRulesForPrincipals({vmUser}, nullptr, false, nullptr);
  std::vector<std::wstring> second;
  const auto rules = users.State().rules;
  // The first four rules are from the first run. Names are compared within one target, so Ping on
  // esx-1, refused before, now takes its plain name while the other three get (1).
  for (std::size_t i = 4; i < rules.size(); ++i) second.push_back(rules[i].name + L"@" + rules[i].target);
  EXPECT_EQ(second, (std::vector<std::wstring>{L"Web (1)@esx-1", L"Ping@esx-1", L"Web (1)@esx-2", L"Ping (1)@esx-2"}));

  // Neither an administrator nor a VM user: nothing read, nothing added.
  const auto from = model.CallLog().size();
  auto plain = std::make_shared<rarod::user_info_t>(User(0x4));
  AddDefaultRulesForPrincipals({plain}, nullptr, true, nullptr);
  const auto log = model.CallLog();
  for (std::size_t i = from; i < log.size(); ++i) {
    EXPECT_NE(log[i].callId, static_cast<std::int32_t>(CallId::AddRule));
    EXPECT_NE(log[i].callId, static_cast<std::int32_t>(CallId::EnumTargets));
  }
  // Put back only now, so that boxes covers all three runs. The second passed false as its third
  // argument and added four rules without a box.
  SetConsoleMessageBox(old);
  EXPECT_EQ(boxes.size(), 1u);  // the refused rule is logged, and an empty report shows nothing
}

}  // namespace
}  // namespace admin
