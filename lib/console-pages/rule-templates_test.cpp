// Rule templates parsed by the reading rules (required and optional attributes,
// three-state flags, masks and numbers, nodes that are not elements), fetched
// through the client library, and the free-name search and code-name tables.
#include "console-pages/rule-templates.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "commonlib/error.h"
#include "console-pages/testing/standin-connection.h"

namespace {

using rarod_standin::CallId;

// Supplies the declaration and the root, so a case spells out just the children of the root.
std::wstring Doc(const std::wstring& templates) { return L"<?xml version=\"1.0\"?><templates>" + templates + L"</templates>"; }

// The values are odd on purpose: a port with a trailing letter and an "en" that is neither 0 nor
// 1. There is no name and no forced_ssl_proxy, so the defaults for both are exercised.
const std::wstring kRule =
    L"src=\"10.0.0.1\" smsk=\"255.255.255.0\" sport=\"80x\" tmsk=\"255.255.255.255\" tport=\"443\" proto=\"6\" "
    L"en=\"2\" disable_proxy=\"true\"";

TEST(RuleTemplates, ReadingRules) {
  // The line breaks between the elements show that whitespace is not taken for a child, and the
  // second child, called t, shows that element names are not checked.
  const auto got = console::ParseRuleTemplates(Doc(
      L"<template name=\"Админ\" descr=\"d\" shortname=\"adm\" allow_anonymous=\"true\" allow_authenticated=\"True\">\n"
      L"  <rule " + kRule + L" descr=\"ignored\"/>\n"
      L"  <rule name=\"r2\" src=\"s\" smsk=\"0.0.0.0\" sport=\"abc\" tmsk=\"1.2.3.4\" tport=\"\" proto=\"17\" en=\"yes\" "
      L"disable_proxy=\"TRUE\" forced_ssl_proxy=\"true\"/>\n"
      L"  <rule name=\"r3\" descr=\"own\" " + kRule + L" en=\"0\"/>\n"
      L"</template>\n"
      L"<t name=\"plain\" descr=\"p\" shortname=\"p\"/>"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, L"Админ");
  EXPECT_EQ(got[0].allow_anonymous, 1);
  // "True" is present but not the exact text, so it gives 0; the second template leaves the
  // attribute out and gives -1.
  EXPECT_EQ(got[0].allow_authenticated, 0);
  EXPECT_EQ(got[1].allow_anonymous, -1);
  EXPECT_TRUE(got[1].rules.empty());
  ASSERT_EQ(got[0].rules.size(), 3u);
  const rarod::rule_t& a = got[0].rules[0];
  EXPECT_EQ(a.name, L"adm");
  // The rule has a descr of its own but no name, so the descr is passed over and the template's
  // name is used.
  EXPECT_EQ(a.description, L"Админ");
  EXPECT_EQ(a.source_mask, 0x00FFFFFFu);
  EXPECT_EQ(a.target_mask, 0xFFFFFFFFu);
  EXPECT_EQ(a.source_port, 80u);
  EXPECT_EQ(a.target_port, 443u);
  EXPECT_EQ(a.protocol, 6u);
  // "2" counts as enabled: the test is for non-zero, not for 1.
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.flags, rarod::RULE_DISABLE_PROXY);
  // The parser sets neither the id nor the target; they keep their initial values.
  EXPECT_EQ(a.id, 0u);
  EXPECT_EQ(a.target, L"");
  const rarod::rule_t& b = got[0].rules[1];
  EXPECT_EQ(b.name, L"r2");
  // A rule with a name but no descr still takes its description from the template.
  EXPECT_EQ(b.description, L"Админ");
  EXPECT_EQ(b.source_port, 0u);
  // "yes" has no leading digits, reads as 0 and so means disabled.
  EXPECT_FALSE(b.enabled);
  // "TRUE" does not match "true", which leaves the other flag alone in the result.
  EXPECT_EQ(b.flags, rarod::RULE_FORCED_SSL_PROXY);
  EXPECT_EQ(got[0].rules[2].description, L"own");
}

TEST(RuleTemplates, FailuresEndTheWholeLoad) {
  struct Case {
    std::wstring doc;
    std::uint32_t code;
    std::string text;  // empty: not checked
  };
  // 0x80004005 is E_FAIL and 0x80004002 is E_NOINTERFACE. In the first row every attribute read
  // before disable_proxy is there, so the error has to name that one.
  const auto cases = std::to_array<Case>({
      {Doc(L"<template name=\"n\" descr=\"d\" shortname=\"s\"><rule src=\"s\" smsk=\"1.1.1.1\" sport=\"1\" "
           L"tmsk=\"1.1.1.1\" tport=\"1\" proto=\"1\" en=\"1\"/></template>"),
       0x80004005u, "Attribute 'disable_proxy' is missing."},
      {Doc(L"<template name=\"n\" descr=\"d\" shortname=\"s\"><!-- c --><rule " + kRule + L"/></template>"), 0x80004002u, ""},
      {Doc(L"<template name=\"n\" descr=\"d\" shortname=\"s\">text</template>"), 0x80004002u, ""},
      {Doc(L"<template name=\"n\" descr=\"d\"/>"), 0x80004005u, "Attribute 'shortname' is missing."},
      {Doc(L"<template name=\"n\" descr=\"d\" shortname=\"s\"><rule src=\"s\" smsk=\"255.255.255\" sport=\"1\" "
           L"tmsk=\"1.1.1.1\" tport=\"1\" proto=\"1\" en=\"1\" disable_proxy=\"x\"/></template>"),
       0x80004005u, "Wrong ip address format: 255.255.255, must be XXX.XXX.XXX.XXX, where XXX=0..255"},
      {L"<templates><template", 0x80004005u, ""},
      // What a daemon may answer instead of a document: nothing, a cut one, no XML.
      {L"", 0x80004005u, ""},
      {L"<?xml version=\"1.0\"?><templates><template name=\"n\" descr=", 0x80004005u, ""},
      {L"templates", 0x80004005u, ""},
      {L"<templates></template>", 0x80004005u, ""},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    try {
      console::ParseRuleTemplates(cases[i].doc);
      // Not a fatal failure, so the remaining rows still run.
      ADD_FAILURE() << "row " << i << ": accepted";
    } catch (const CObError& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), cases[i].code) << "row " << i;
      if (!cases[i].text.empty()) {
        EXPECT_EQ(e.What(), cases[i].text) << "row " << i;
      }
    }
  }
  // A root without children is a valid document with no templates, not an error.
  EXPECT_TRUE(console::ParseRuleTemplates(L"<templates>\n  </templates>").empty());
}

TEST(RuleTemplates, ServerTemplatesFreeNamesAndCodeNames) {
  console_test::CStandinConnection conn;
  auto& helper = console::CAccessRuleHelperImpl::Instance();
  // The result set here is the document that GetTemplates receives through cmid.
  conn.model.SetResult<CallId::GetPredefRuleTmpls>({Doc(L"<template name=\"n\" descr=\"d\" shortname=\"s\"/>")});
  ASSERT_EQ(helper.GetTemplates().size(), 1u);

  auto rules = [](std::vector<std::wstring> names) {
    std::vector<rarod::rule_t> out;
    for (auto& n : names) {
      rarod::rule_t rule;
      rule.name = n;
      out.push_back(rule);
    }
    // The answer to the call is a tuple of its outputs, here the rule list alone.
    return std::make_tuple(out);
  };
  conn.model.SetResult<CallId::EnumRules>(rules({L"other"}));
  EXPECT_EQ(helper.FindMaxTemplateSuffix(L"N", L"srv"), L"N");
  // "n (2)" differs in case alone and does not block "N (2)".
  conn.model.SetResult<CallId::EnumRules>(rules({L"N", L"N (1)", L"n (2)"}));
  EXPECT_EQ(helper.FindMaxTemplateSuffix(L"N", L"srv"), L"N (2)");
  // Shows that the target, not the base name, went into the request.
  EXPECT_EQ(std::get<0>(conn.model.LastRequest<CallId::EnumRules>()), L"srv");

  std::wstring a, b;
  // Two threads ask for the same name at once, so the table may be built while the other waits; a
  // is read after the join.
  std::thread other([&] { a = helper.GetProtocolName(6); });
  b = helper.GetProtocolName(6);
  other.join();
  EXPECT_EQ(a, L"TCP");
  EXPECT_EQ(b, L"TCP");
  EXPECT_EQ(helper.GetProtocolName(17), L"UDP");
  EXPECT_EQ(helper.GetProtocolName(1), L"ICMP");
  // Neither 47 nor 0 is in the table, so both go through the general text with the number.
  EXPECT_EQ(helper.GetProtocolName(47), L"Протокол 47");
  EXPECT_EQ(helper.GetProtocolName(0), L"Протокол 0");
  EXPECT_EQ(helper.GetVpxRuleDirectionName(1), L"Входящее");
  EXPECT_EQ(helper.GetVpxRuleDirectionName(0), L"");
  EXPECT_EQ(helper.GetVpxRuleDirectionName(3), L"");
  EXPECT_EQ(helper.GetVpxRuleTypeName(4), L"Тип 4");
  // 3 lies between known codes but is not one of them, so the text of type 0 comes back.
  EXPECT_EQ(helper.GetVpxRuleTypeName(3), L"Тип 0");
}

}  // namespace
