// The rule operations through the real management client library against the
// daemon stand-in's access family: rules added to several servers with their
// flags (one refused, the run going on), a host's implicit rules read from its
// vCenter, a change that keeps the rule's masks and user, enabling and
// deleting; the stand-in's ordered log against a table.
#include <gtest/gtest.h>

#include "cmid/cmid.h"
#include "commonlib/testing/test-machine.h"
#include "rules-core.h"
#include "rules-ops.h"
#include "tools/rarod-standin/standin-access.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using namespace kelvo_rules;
using rarod_standin::Call;
using rarod_standin::CallId;

// Set up at namespace scope, so the test machine is in place before any test body of this file
// makes a client call.
const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_access_rules_tests");

// Each test builds its own, so rules, ids and the call log start afresh. The server holds a
// reference to the model, so the model is declared first and destroyed last. The cmid calls take
// no connection argument; they depend on the connect made in the constructor.
struct CServer {
  rarod_standin::CRarodModel model;
  rarod_standin::CAccessModel access;
  rarod_standin::CRarodStandin server{model};
  CServer() {
    access.Install(model);
    std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 30);
  }
};

// Target, id and masks stay at their defaults; the target is filled in by the caller or, when
// adding to several servers, by the operation itself.
rarod::rule_t Rule(const wchar_t* name, const wchar_t* user, std::uint32_t flags) {
  rarod::rule_t r;
  r.name = name;
  r.user = user;
  r.source = L"*";
  r.protocol = 6;
  r.target_port = 443;
  r.flags = flags;
  return r;
}

TEST(RulesThroughStandin, AddToSeveralServersOneRefusedTheRunGoesOn) {
  CServer s;
  // The run goes server by server and, within each, rule by rule, so the second AddRule call is
  // "ssh" on ESX1.
  s.access.FailCall(CallId::AddRule, 2, "Duplicate rule");
  AddRulesRequest request;
  request.rules = {Rule(L"web", L"alice@R", rarod::RULE_FORCED_SSL_PROXY), Rule(L"ssh", L"#", 0)};
  request.servers = {L"ESX1", L"CUSTOM"};
  request.targetType = [](const std::wstring& server) { return server == L"ESX1" ? 4u : 1u; };
  std::vector<std::wstring> refused;
  // The callback sees the rule with its target already filled in, which is how it can tell the
  // servers apart.
  request.refused = [&](const rarod::rule_t& r, const std::exception&) { refused.push_back(r.target + L"/" + r.name); };
  const AddRulesResult result = AddRulesToServers(request);
  EXPECT_EQ(result.failures, 1);
  EXPECT_EQ(refused, std::vector<std::wstring>{L"ESX1/ssh"});
  ASSERT_EQ(result.added.size(), 3u);
  EXPECT_EQ(result.added[0].id, 1u);
  EXPECT_EQ(result.added[2].id, 3u);  // the refused call took no id

  auto sent = [](const wchar_t* target, const wchar_t* name, const wchar_t* user, std::uint32_t flags) {
    rarod::rule_t r = Rule(name, user, flags);
    r.target = target;
    return r;
  };
  constexpr std::uint32_t D = rarod::RULE_DISABLE_PROXY, F = rarod::RULE_FORCED_SSL_PROXY;
  const std::uint64_t c = 1;
  // The refused call is logged too, so four calls stand against three added rules. The flags
  // depend on the server's type: "web" keeps only the forced flag on ESX1 (type 4) but gains the
  // disable flag on CUSTOM (type 1), while "ssh", sent with no flags, gets the disable flag on
  // both.
  EXPECT_EQ(s.model.CallLog(), (std::vector<rarod_standin::CLoggedCall>{
                                   Call<CallId::AddRule>(c, {sent(L"ESX1", L"web", L"alice@R", F)}),
                                   Call<CallId::AddRule>(c, {sent(L"ESX1", L"ssh", L"#", D)}),
                                   Call<CallId::AddRule>(c, {sent(L"CUSTOM", L"web", L"alice@R", F | D)}),
                                   Call<CallId::AddRule>(c, {sent(L"CUSTOM", L"ssh", L"#", D)})}));
}

TEST(RulesThroughStandin, AHostInheritsItsVcenterRulesAndChangesKeepMasksAndUser) {
  CServer s;
  rarod::rule_t own = Rule(L"lan", L"gone@R", 0);
  own.target = L"ESX1";
  own.source = L"10.0.0.0";
  own.source_mask = 0x00FFFFFF;
  own.target_mask = 0x0000FFFF;
  own.id = s.access.AddRule(own);
  // Three rules alike but for user and id, with alice twice; the two inherited rules expected
  // below mean her repeat is folded.
  for (const wchar_t* user : {L"alice@R", L"bob@R", L"alice@R"}) {
    rarod::rule_t vc = Rule(L"vc", user, 0);
    vc.target = L"VC1";
    s.access.AddRule(vc);
  }
  std::vector<rarod::rule_t> vcRules;
  cmidEnumRules(L"VC1", &vcRules);
  const auto inherited = InheritedRules(vcRules);
  ASSERT_EQ(inherited.size(), 2u);
  EXPECT_FALSE(IsExplicit(inherited[0]));

  // The rule of a user who is no longer among the choices: only its description
  // changes; the user and the masks go back as they were.
  PrincipalChoices choices = BuildPrincipalChoices({}, {L"Any", L"Anonymous"});
  // The choices were built from no principals, so the rule's user must be offered before the
  // look-up by shown text, which gives back the id to send.
  const std::wstring shown = OfferRuleUser(choices, own.user);
  rarod::rule_t edited = own;
  edited.description = L"the lab's network";
  edited.user = choices.at(shown).id;
  const rarod::rule_t held = ChangeRule(own, edited);
  std::vector<rarod::rule_t> rules;
  cmidEnumRules(L"ESX1", &rules);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0], held);
  EXPECT_EQ(rules[0].user, L"gone@R");
  EXPECT_EQ(rules[0].source_mask, 0x00FFFFFFu);
  EXPECT_EQ(rules[0].target_mask, 0x0000FFFFu);

  // Unchanged: nothing sent.
  const std::size_t before = s.model.CallCount(static_cast<std::int32_t>(CallId::ChangeRule));
  // The count is compared with the one taken before, not with zero, since the edit above already
  // sent one change.
  ChangeRule(held, held);
  EXPECT_EQ(s.model.CallCount(static_cast<std::int32_t>(CallId::ChangeRule)), before);

  cmidEnableRule(held.id, false);
  // The vector is reused: each enumeration replaces its contents, as the sizes checked below rely
  // on.
  cmidEnumRules(L"ESX1", &rules);
  EXPECT_FALSE(rules.at(0).enabled);
  EXPECT_THROW(cmidDeleteRules(std::vector<unsigned>{held.id, 999}), std::exception);  // one unknown: none go
  cmidEnumRules(L"ESX1", &rules);
  EXPECT_EQ(rules.size(), 1u);
  EXPECT_EQ(cmidDeleteRules(std::vector<unsigned>{held.id}), 1u);
  cmidEnumRules(L"ESX1", &rules);
  EXPECT_TRUE(rules.empty());
}

TEST(RulesThroughStandin, PerimeterInterfaceAndQuickStartFlag) {
  CServer s;
  auto state = s.access.State();
  state.outsidePerimeter = {L"OUT1"};
  state.quickStart = true;
  s.access.SetState(state);
  EXPECT_FALSE(cmidIsServerInsidePerimeter(L"OUT1"));
  // IN1 is set up nowhere: a server not listed as outside counts as inside.
  EXPECT_TRUE(cmidIsServerInsidePerimeter(L"IN1"));
  std::wstring external;
  cmidGetGreltExternalInterface(&external);
  EXPECT_EQ(external, L"192.0.2.1");
  EXPECT_TRUE(cmidRunQuickStartWizard());
  cmidTurnOnQuickStartWizard(false);
  EXPECT_FALSE(cmidRunQuickStartWizard());
}

}  // namespace
