// The access rules area's rules without windows: principal choices by
// networking mode and perimeter, the rule user that is not a choice, inherited
// rules, proxy flags, rule comparison, the literal search, the enabling
// tables, export rows and bytes, the rule field editor and the wizard's data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commonlib/error.h"
#include "console-pages/rule-templates.h"
#include "rule-wizard.h"
#include "rules-core.h"
#include "rules-ops.h"

namespace {

using namespace kelvo_rules;

// The first text becomes the entry with id "*" and the second the entry with id "#". Both texts
// are also keys of the choices, so the expected key lists below depend on their spelling and sort
// order.
const SpecialTexts kTexts{L"Any authorised user", L"Anonymous"};

// Only the fields that the choices are built from are set. The second name becomes the key for
// roles 0 and for a computer account, while the test below expects roles 0x10 to be keyed by the
// full name instead.
rarod::user_info_t Principal(const wchar_t* name, const wchar_t* second, std::uint32_t roles = 0) {
  rarod::user_info_t u;
  u.name = name;
  u.text_b = second;
  u.roles = roles;
  return u;
}

std::vector<std::wstring> Keys(const PrincipalChoices& choices) {
  std::vector<std::wstring> out;
  for (const auto& [key, entry] : choices) out.push_back(key);
  return out;
}

// An enabled TCP rule that is explicit by default; kind 0 makes it an implicit one. Id, ports,
// masks, name and description keep their defaults, so a test that depends on one of those must set
// it itself.
rarod::rule_t Rule(const wchar_t* user, std::uint32_t flags = 0, std::uint32_t kind = 1) {
  rarod::rule_t r;
  r.user = user;
  r.flags = flags;
  r.kind = kind;
  r.target = L"ESX1";
  r.source = L"*";
  r.protocol = 6;
  return r;
}

TEST(RulesPrincipals, ChoicesFromThePrincipalsWithTheTwoSpecialEntries) {
  // Four principals go in, two of them sharing the second name "Alice", so three keys remain and
  // the two special entries bring the total to five.
  const PrincipalChoices choices = BuildPrincipalChoices(
      {Principal(L"alice@KELVO.TEST", L"Alice"), Principal(L"pc1$@KELVO.TEST", L"PC1", rarod::ROLE_COMPUTER_ACCOUNT),
       Principal(L"svc@KELVO.TEST", L"Service", 0x10), Principal(L"alice2@KELVO.TEST", L"Alice")},
      kTexts);
  // The service principal has a second name, "Service", yet it is listed under its full name,
  // which sorts last because of its small first letter.
  EXPECT_EQ(Keys(choices), (std::vector<std::wstring>{L"Alice", L"Anonymous", L"Any authorised user", L"PC1",
                                                       L"svc@KELVO.TEST"}));
  EXPECT_EQ(choices.at(L"Alice").id, L"alice2@KELVO.TEST");  // the later one of one second name
  EXPECT_EQ(choices.at(L"PC1").kind, 1u);
  EXPECT_EQ(choices.at(L"svc@KELVO.TEST").kind, 2u);
  // A special entry repeats its own key as its third value, so the display text can be read from
  // the entry without knowing the key.
  EXPECT_EQ(choices.at(L"Any authorised user"), (PrincipalEntry{L"*", 6, L"Any authorised user", 0}));
  EXPECT_EQ(choices.at(L"Anonymous"), (PrincipalEntry{L"#", 6, L"Anonymous", 0}));
  // The lookup runs from id back to key. An id that no entry holds is returned unchanged, so a
  // rule for a removed user still shows something readable.
  EXPECT_EQ(UserDisplayText(choices, L"#"), L"Anonymous");
  EXPECT_EQ(UserDisplayText(choices, L"bob@KELVO.TEST"), L"bob@KELVO.TEST");
}

TEST(RulesPrincipals, OfferedByNetworkingModePerimeterAndServerCount) {
  const PrincipalChoices all = BuildPrincipalChoices({Principal(L"alice@R", L"Alice")}, kTexts);
  // The set of addresses is what the fake host lookup answers from, and the last value is the
  // number of times the internal interface may be read. It guards against asking for network data
  // that the decision does not need.
  struct Case {
    int selected;
    std::uint32_t mode;
    bool inside;
    std::wstring reservation1, reservation2;
    std::set<std::wstring> serverAddresses;
    std::vector<std::wstring> keys;
    std::wstring defaultText;
    int interfaceReads;
  };
  const std::vector<std::wstring> everyone{L"Alice", L"Anonymous", L"Any authorised user"};
  const std::vector<std::wstring> noAnonymous{L"Alice", L"Any authorised user"};
  const Case cases[] = {
      // outside the perimeter in mode 0: only "#", and it is the default
      {1, 0, false, L"", L"", {}, {L"Anonymous"}, L"Anonymous", 0},
      {0, 0, false, L"", L"", {}, {L"Anonymous"}, L"Anonymous", 0},
      // two servers: everything, whatever the perimeter
      {2, 0, false, L"", L"", {}, everyone, L"Any authorised user", 0},
      {1, 0, true, L"", L"", {}, everyone, L"Any authorised user", 0},
      {1, 2, true, L"", L"", {}, everyone, L"Any authorised user", 0},
      // mode 1, one server: "#" only when it has a reservation address...
      {1, 1, true, L"10.1.0.1", L"10.1.0.2", {L"10.1.0.2"}, everyone, L"Any authorised user", 0},
      {1, 1, true, L"10.1.0.1", L"10.1.0.2", {L"10.9.9.9"}, noAnonymous, L"Any authorised user", 0},
      // ...or, with no first reservation address, one of the interfaces
      {1, 1, true, L"", L"10.1.0.2", {L"10.0.0.1"}, everyone, L"Any authorised user", 1},
      {1, 1, true, L"", L"10.1.0.2", {L"10.1.0.2"}, noAnonymous, L"Any authorised user", 1},
      // mode 1 with two servers: no address asked
      {2, 1, true, L"10.1.0.1", L"", {}, everyone, L"Any authorised user", 0},
  };
  for (const auto& c : cases) {
    int interfaceReads = 0;
    // The query carries callbacks rather than values, so each fact is fetched only if the rule at
    // hand needs it. The callbacks refer to locals of this loop pass and are used only until the
    // fill returns.
    PrincipalQuery q;
    q.selectedServers = c.selected;
    q.networkingMode = c.mode;
    q.server = L"ESX1";
    q.insidePerimeter = [&](const std::wstring& s) {
      EXPECT_EQ(s, L"ESX1");
      return c.inside;
    };
    q.reservationAddresses = [&] { return std::pair{c.reservation1, c.reservation2}; };
    q.internalInterface = [&] { return ++interfaceReads, std::wstring(L"10.0.0.1"); };
    q.externalInterface = [] { return std::wstring(L"192.0.2.1"); };
    q.hostHasAddress = [&](const std::wstring& host, const std::wstring& address) {
      EXPECT_EQ(host, L"ESX1");
      return c.serverAddresses.count(address) > 0;
    };
    PrincipalChoices out;
    std::wstring defaultText;
    // The list and the default text are both results of one call, and both must agree: in mode 0
    // outside the perimeter the default has to be "Anonymous", because "Any authorised user" is
    // not in the list.
    FillRulePrincipals(all, q, kTexts, out, defaultText);
    EXPECT_EQ(Keys(out), c.keys) << c.selected << " " << c.mode << " " << c.inside;
    EXPECT_EQ(defaultText, c.defaultText);
    EXPECT_EQ(interfaceReads, c.interfaceReads);
  }
}

TEST(RulesPrincipals, ARuleWhoseUserIsNotAChoiceIsOfferedItsOwnUser) {
  // With the page's usual choices the rule would have opened as "*": it opens
  // as its own user, and that is what a save sends.
  PrincipalChoices usual = BuildPrincipalChoices({Principal(L"alice@R", L"Alice")}, kTexts);
  // The call adds an entry to the map it is given when the user is missing, and returns the key to
  // select. The map therefore keeps "gone@R" for the checks further down.
  const std::wstring key = OfferRuleUser(usual, L"gone@R");
  EXPECT_EQ(key, L"gone@R");
  EXPECT_EQ(usual.at(key).id, L"gone@R");
  // Only "#" offered (mode 0, outside the perimeter): still its own user.
  PrincipalChoices onlyAnonymous{{L"Anonymous", AnonymousEntry(kTexts)}};
  // The new entry is inserted while the argument is evaluated, before the lookup runs, so the key
  // that comes back is already present.
  EXPECT_EQ(onlyAnonymous.at(OfferRuleUser(onlyAnonymous, L"alice@R")).id, L"alice@R");
  // A user that is a choice keeps its display text; a display text taken by
  // another principal does not hide the rule's user.
  EXPECT_EQ(OfferRuleUser(usual, L"alice@R"), L"Alice");
  // Here the text "bob@R" already belongs to the principal robert@R. Reusing that key would either
  // replace robert@R or save the rule for the wrong principal, so the rule's user needs a
  // different key and the old entry must survive.
  PrincipalChoices clash{{L"bob@R", PrincipalEntry{L"robert@R", 2, L"bob@R", 0}}};
  const std::wstring other = OfferRuleUser(clash, L"bob@R");
  EXPECT_NE(other, L"bob@R");
  EXPECT_EQ(clash.at(other).id, L"bob@R");
  EXPECT_EQ(clash.at(L"bob@R").id, L"robert@R");
}

TEST(RulesInherited, TheFirstVcenterRuleOfEachUserBecomesImplicit) {
  // The two rules for "a" differ only in flags, 0 and 1, which is how the later check can tell
  // which one was kept. Four rules give three results, in the order in which each user first
  // appears.
  const auto inherited = InheritedRules({Rule(L"a"), Rule(L"b"), Rule(L"a", 1), Rule(L"*")});
  ASSERT_EQ(inherited.size(), 3u);
  EXPECT_EQ(inherited[0].user, L"a");
  EXPECT_EQ(inherited[0].flags, 0u);  // the first of "a"
  EXPECT_EQ(inherited[2].user, L"*");
  // The rules went in with the explicit kind, so this proves that the conversion changes the kind
  // and does not just pass the rules through.
  for (const auto& r : inherited) EXPECT_FALSE(IsExplicit(r));

  // The fifth argument names the parent server. The first two targets share the name ESX1 but only
  // this one has a parent, while the third has a parent but is of the custom type.
  const auto esx = std::make_shared<rarod::target_t>(L"ESX1", rarod::TARGET_ESXI, L"", L"", L"VC1", 2, 443, L"", 0);
  const auto bare = std::make_shared<rarod::target_t>(L"ESX1", rarod::TARGET_ESXI, L"", L"", L"", 2, 443, L"", 0);
  const auto custom = std::make_shared<rarod::target_t>(L"WEB", rarod::TARGET_CUSTOM, L"", L"", L"VC1", 0, 0, L"", 0);
  // The first list holds the targets currently shown and the second all of them. The entry without
  // a parent comes first in the second list, so a search that stopped at the first ESX1 there
  // would find nothing.
  EXPECT_EQ(InheritingVcenter(L"ESX1", {esx.get()}, {bare, esx}), std::optional<std::wstring>(L"VC1"));
  EXPECT_EQ(InheritingVcenter(L"ESX1", {}, {esx}), std::nullopt);  // filtered out of the list
  EXPECT_EQ(InheritingVcenter(L"WEB", {custom.get()}, {custom}), std::nullopt);  // not a host
  EXPECT_EQ(InheritingVcenter(L"", {esx.get()}, {esx}), std::nullopt);
}

TEST(RulesFlags, ProxyFlagsOfAddedAndChangedRules) {
  // Short names for the two flags keep the table readable. D is worked out afresh on each add and
  // F is kept as given, so an incoming D can be removed, as in the row where F | D is sent as F.
  constexpr std::uint32_t D = rarod::RULE_DISABLE_PROXY, F = rarod::RULE_FORCED_SSL_PROXY;
  struct Case {
    std::wstring user;
    std::uint32_t flags;
    bool fromTemplate;
    std::uint32_t type;
    std::uint32_t sent;
  };
  // Without F the proxy is disabled in every row. With F, a rule made by hand keeps the proxy for
  // target types 4 and 128 but not for type 1. A template's rule skips that type check, yet the
  // template row for "#" still gets D.
  const Case cases[] = {
      {L"alice", 0, false, 4, D},          {L"alice", F, false, 1, F | D},  {L"alice", F | D, false, 4, F},
      {L"alice", F, false, 128, F},        {L"#", F, true, 4, F | D},       {L"alice", 0, true, 4, D},
      {L"alice", F, true, 1, F},           {L"alice", 0x500, false, 2, 0x500 | D},
  };
  for (const auto& c : cases) {
    rarod::rule_t r = Rule(c.user.c_str(), c.flags);
    EXPECT_EQ(FlagsForAdd(r, c.fromTemplate, c.type), c.sent) << c.flags << " " << c.fromTemplate << " " << c.type;
  }
  // A change that clears forced SSL disables the proxy; changing nothing sends nothing.
  bool send = true;
  const rarod::rule_t old = Rule(L"alice", F);
  rarod::rule_t same = old;
  // Only the id differs, and the id is not part of the comparison, so this counts as no change at
  // all.
  same.id = 99;
  EXPECT_EQ(PrepareChange(old, same, send).flags, F);
  EXPECT_FALSE(send);
  rarod::rule_t cleared = old;
  cleared.flags = 0;
  EXPECT_EQ(PrepareChange(old, cleared, send).flags, D);
  EXPECT_TRUE(send);
}

TEST(RulesFlags, IsSameRuleLooksAtEveryFieldButTheIdAndTheProhibitingPair) {
  const rarod::rule_t base = Rule(L"alice");
  using Change = std::function<void(rarod::rule_t&)>;
  // Each row changes one thing in an otherwise equal rule, so a field left out of the comparison
  // is reported by its label. A new field of the rule that matters to the server needs its own row
  // here.
  const std::pair<const char*, Change> differing[] = {
      {"name", [](auto& r) { r.name = L"x"; }},           {"description", [](auto& r) { r.description = L"x"; }},
      {"disable", [](auto& r) { r.flags |= 1; }},         {"enabled", [](auto& r) { r.enabled = false; }},
      {"prohibiting", [](auto& r) { r.flags |= 0x500; }}, {"protocol", [](auto& r) { r.protocol = 17; }},
      {"source", [](auto& r) { r.source = L"PC"; }},      {"source mask", [](auto& r) { r.source_mask = 0xFF; }},
      {"source port", [](auto& r) { r.source_port = 1; }}, {"target", [](auto& r) { r.target = L"X"; }},
      {"target mask", [](auto& r) { r.target_mask = 0xFF; }}, {"target port", [](auto& r) { r.target_port = 1; }},
      {"kind", [](auto& r) { r.kind = 0; }},              {"user", [](auto& r) { r.user = L"bob"; }},
      {"forced", [](auto& r) { r.flags |= 0x1000; }},
  };
  for (const auto& [what, change] : differing) {
    // A fresh copy for each row keeps one change from hiding the next.
    rarod::rule_t other = base;
    change(other);
    EXPECT_FALSE(IsSameRule(base, other)) << what;
  }
  // The prohibiting pair counts only when both bits are set: 0x500 makes a rule differ, while
  // 0x100 alone compares like 0. Bits outside the compared ones, such as 0x2, are ignored too.
  const std::pair<const char*, Change> alike[] = {
      {"id", [](auto& r) { r.id = 7; }},
      {"one prohibiting bit", [](auto& r) { r.flags |= 0x100; }},
      {"other bits", [](auto& r) { r.flags |= 0x2; }},
  };
  for (const auto& [what, change] : alike) {
    rarod::rule_t other = base;
    change(other);
    EXPECT_TRUE(IsSameRule(base, other)) << what;
  }
}

TEST(RulesSearch, TheTextIsTakenLiterallyOverNameProductAndDescription) {
  // The fields contain characters that mean something in a pattern: a dot, a plus, brackets and
  // "\E", which ends a quoted section in many regular expression dialects. A search that built a
  // pattern from the text could break on them.
  rarod::target_t t(L"ESX-01.lab", rarod::TARGET_ESXI, L"ESXi 7 (a+b)", L"Rack \\E( two", L"", 2, 443, L"", 0);
  struct Case {
    const wchar_t* text;
    bool matches;
  };
  // Case is ignored, so "esx-01" finds "ESX-01.lab", and an empty text matches everything. ".*"
  // must find nothing: as a pattern it would match any target, but as plain text it occurs in none
  // of the fields.
  const Case cases[] = {{L"", true},       {L"esx-01", true},  {L"X.L", false}, {L"x-01.l", true},
                        {L"\\E(", true},   {L"\\e(", true},    {L"\\E)", false}, {L"a+", true},
                        {L"(A+B)", true},  {L".*", false},     {L"rack", true},  {L"nothing", false}};
  for (const auto& c : cases) EXPECT_EQ(MatchesSearchText(ob_console::CLiteralMatcher(c.text), t), c.matches) << c.text;
  // Both occurrences of the vendor's name go, but the blanks around them stay, so a caller that
  // wants a tidy text has to trim it.
  EXPECT_EQ(WithoutVendor(L"VMware ESXi VMware"), L" ESXi ");
}

TEST(RulesControls, TargetCommandsBySelection) {
  // The types are those of the selected targets, one per target, and the expected map is keyed by
  // control id. It lists only the controls a row is about; others are not checked.
  struct Case {
    bool current;
    std::vector<std::uint32_t> types;
    int rows;
    std::map<int, bool> expected;
  };
  // In these rows 1446 needs exactly one selected target, while 1007 also accepts several. 1108 is
  // on when all selected types are 4 or 128, and 1005 only when type 4 is selected together with
  // type 1.
  const Case cases[] = {
      {false, {}, 0, {{1001, false}, {1115, false}, {1446, false}, {1007, false}, {1108, false}, {1005, false}}},
      {true, {4}, 3, {{1001, true}, {1115, true}, {1446, true}, {1007, true}, {1108, true}, {1005, false}}},
      {true, {4, 1}, 3, {{1446, false}, {1007, true}, {1108, false}, {1005, true}, {1201, true}, {1203, false}}},
      {true, {1, 2}, 3, {{1108, false}, {1005, false}}},
      {true, {128, 4}, 3, {{1108, true}, {1005, false}}},
      {true, {8}, 3, {{1108, false}, {1005, false}, {1446, true}}},
  };
  for (const auto& c : cases) {
    const ControlsState s = TargetControls(c.current, c.types, c.rows);
    // The lookup throws for an id that the state does not contain, so a command missing from the
    // table fails the test instead of passing as disabled.
    for (const auto& [id, on] : c.expected) EXPECT_EQ(s.enabled.at(id), on) << id << " with " << c.types.size();
    EXPECT_EQ(s.countWithSelection, !c.types.empty());
  }
}

TEST(RulesControls, RuleCommandsBySelectionAndState) {
  // The disabled rule is built by a function called on the spot, which lets it stay const although
  // one field has to be changed after construction.
  const rarod::rule_t on = Rule(L"a"), off = [] {
    rarod::rule_t r = Rule(L"b");
    r.enabled = false;
    return r;
  }();
  const rarod::rule_t implicit = Rule(L"c", 0, 0);
  // An empty optional means that the button's visibility is left as it is, which differs from
  // false, the order to hide it.
  struct Case {
    std::vector<const rarod::rule_t*> selected;
    bool filling;
    std::map<int, bool> expected;
    std::optional<bool> showEnable, showDisable;
  };
  // 1003 needs a single explicit rule, and 1002 accepts several as long as none is implicit. For
  // 1161 and 1162 implicit rules are passed over: one disabled explicit rule is enough to offer
  // enabling, otherwise disabling is offered if an explicit rule is left.
  const Case cases[] = {
      {{}, false, {{1003, false}, {1002, false}, {1116, true}, {1161, false}, {1162, false}}, {}, {}},
      {{&on}, false, {{1003, true}, {1002, true}, {1161, false}, {1162, true}}, false, true},
      {{&off}, false, {{1003, true}, {1161, true}, {1162, false}}, true, false},
      {{&on, &off}, false, {{1003, false}, {1002, true}, {1161, true}, {1162, false}}, true, false},
      {{&on, &implicit}, false, {{1003, false}, {1002, false}, {1162, true}}, false, true},
      {{&implicit}, false, {{1003, false}, {1002, false}, {1161, false}, {1162, false}}, {}, {}},
      {{&off}, true, {{1161, true}}, {}, {}},  // while filling, visibility stays
  };
  for (const auto& c : cases) {
    const ControlsState s = RuleControls(c.selected, 4, c.filling);
    for (const auto& [id, enabled] : c.expected) EXPECT_EQ(s.enabled.at(id), enabled) << id;
    EXPECT_EQ(s.showEnable, c.showEnable);
    EXPECT_EQ(s.showDisable, c.showDisable);
  }
}

TEST(RulesExport, RowsAndBytesWithAwkwardFields) {
  EXPECT_EQ(DottedMask(0x00FFFFFF), L"255.255.255.0");
  EXPECT_EQ(DottedMask(0x0100A8C0), L"192.168.0.1");
  rarod::rule_t r = Rule(L"alice");
  r.id = 12;
  // The quotes, the comma and the line break must reach the export row unchanged, because quoting
  // is the file writer's work. Quoting here as well would double it.
  r.name = L"web, \"main\"";
  r.description = L"line1\r\nline2";
  r.source_mask = 0x00FFFFFF;
  r.target_port = 443;
  r.flags = 0x1001;
  const rarod::rule_t implicit = Rule(L"bob", 0, 0);
  const auto rows = RulesExport({L"Id", L"Name"}, {&r, &implicit});
  ASSERT_EQ(rows.size(), 2u);  // the implicit rule is not written
  EXPECT_EQ(rows[1], (console::ExportRow{L"12", L"web, \"main\"", L"line1\r\nline2", L"alice", L"*", L"255.255.255.0",
                                         L"ESX1", L"255.255.255.255", L"6", L"0", L"443", L"1", L"4097"}));
  rarod::target_t t(L"ESX1", rarod::TARGET_ESXI, L"", L"a,b", L"", 2, 443, L"", 0);
  // The row gives the type as its number, 4 for this host type, and leaves the comma in "a,b"
  // unquoted, as with rules.
  EXPECT_EQ(TargetExportRow(t), (console::ExportRow{L"ESX1", L"4", L"2", L"a,b", L"443"}));

  const auto path = std::filesystem::temp_directory_path() / "kelvoadmin-rules-export.csv";
  console::WriteExportFile({{L"a,b", L"c"}}, path.wstring(), L",");
  // Binary mode keeps the line end as the two characters that were written; text mode on Windows
  // would turn them into one and hide a wrong line end.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes are the UTF-16 little-endian mark and nine characters of two bytes each, 2 + 18 =
  // 20. The length must be given because the literal contains zero bytes. Only the field with the
  // separator in it is quoted.
  EXPECT_EQ(bytes, std::string("\xFF\xFE\"\0a\0,\0b\0\"\0,\0c\0\r\0\n\0", 20));
  std::filesystem::remove(path);
  // A file that cannot be made is an error the page shows, never a silent success.
  EXPECT_THROW(console::WriteExportFile({{L"a"}}, L"/nonexistent-folder/x.csv", L","), std::exception);
}

// ---- The rule field editor

std::wstring Ui(unsigned id) { return console::LoadUiText(nullptr, id); }

TEST(RuleEditor, GeneratedDescriptionFollowsProtocolAndPortsUntilOwnTextIsStored) {
  // A new editor starts out automatic and with both ports unset, so each side of the port range
  // shows the text for an unset port.
  CRuleEditor e;
  e.FormatPortsText();
  EXPECT_EQ(e.description, Ui(119) + L" " + Ui(543) + L"-" + Ui(543));
  e.second = 443;
  e.FormatPortsText();
  EXPECT_EQ(e.description, Ui(119) + L" " + Ui(543) + L"-443");
  // Protocol 1 is ICMP, which has no ports, so the 443 still held in the second field must not
  // appear in the text.
  e.protocol = 1;
  e.FormatPortsText();
  EXPECT_EQ(e.description, Ui(121));
  e.protocol = 0;
  // For protocol 0 the first field no longer means a port: it holds the number of the protocol
  // itself, and that number is what follows the text.
  e.first = 0;
  e.FormatPortsText();
  EXPECT_EQ(e.description, Ui(184) + L" 0");
  e.StoreDescription(e.description);  // the same text: still automatic
  EXPECT_TRUE(e.automatic);
  // A text that differs from the generated one ends the automatic mode. From then on formatting
  // leaves the description alone, even after the protocol changes back to 6.
  e.StoreDescription(L"mine");
  e.protocol = 6;
  e.FormatPortsText();
  EXPECT_EQ(e.description, L"mine");
  EXPECT_FALSE(e.automatic);
}

TEST(RuleEditor, LoadedFromARuleAndReadBack) {
  rarod::rule_t stored = Rule(L"alice", rarod::RULE_FORCED_SSL_PROXY);
  // 47 is GRE, which the editor does not offer by its own name. Loading moves the number into the
  // first field, and reading back must return it as the protocol, not as a source port.
  stored.protocol = 47;
  stored.name = L"gre";
  EXPECT_FALSE(CRuleEditor(stored, nullptr).automatic);  // an empty description is one of its own
  stored.description = Ui(184) + L" 47";                 // the generated text: it keeps following
  CRuleEditor gre(stored, nullptr);
  EXPECT_EQ(gre.first, 47u);
  EXPECT_TRUE(gre.automatic);
  EXPECT_TRUE(gre.forcedSsl);
  rarod::rule_t back;
  gre.ReadRule(back);
  EXPECT_EQ(back.protocol, 47u);
  // Adding the two ports checks both in one step; the 47 in the first field must not leak into
  // either.
  EXPECT_EQ(back.source_port + back.target_port, 0u);

  stored.protocol = 6;
  stored.source_port = 0;
  stored.target_port = 443;
  stored.description = L"HTTPS in";
  CRuleEditor own(stored, nullptr);
  EXPECT_FALSE(own.automatic);
  EXPECT_EQ(own.description, L"HTTPS in");
  // The ports 5 and 6 are left in the fields on purpose: with ICMP chosen they must be dropped.
  // The name is trimmed both in the rule and in the editor, so the screen and the saved rule
  // agree.
  own.name = L"  spaced name  ";
  own.protocol = 1;
  own.first = 5;
  own.second = 6;
  rarod::rule_t icmp;
  // The target rule already has bits that the editor does not manage. Reading back adds the forced
  // SSL bit to them; assigning the flags outright would lose 0x500.
  icmp.flags = 0x500;
  own.ReadRule(icmp);
  EXPECT_EQ(icmp.name, L"spaced name");
  EXPECT_EQ(own.name, L"spaced name");
  EXPECT_EQ(icmp.protocol, 1u);
  EXPECT_EQ(icmp.source_port + icmp.target_port, 0u);
  EXPECT_EQ(icmp.flags, 0x500u | rarod::RULE_FORCED_SSL_PROXY);  // other bits stay
}

TEST(RuleEditor, DefaultNameAndNameFreedom) {
  CRuleEditor e;
  const std::wstring base = Ui(10145);
  // The number is added to the base name by a format text. With the plain name and number 1 taken,
  // the suggestion is number 2.
  const std::wstring second = base + console::FormatUiText(Ui(10146), 1);
  e.SuggestName({base, second});
  EXPECT_EQ(e.name, base + console::FormatUiText(Ui(10146), 2));
  const std::set<std::wstring> taken{L"web", L"ssh"};
  // The reference name is the name the rule already has, so "web" is free although it is in the
  // taken set; without this an edited rule could not be saved under its own name. Case counts, so
  // "SSH" does not clash with "ssh".
  e.referenceName = L"web";
  for (const auto& [name, free] : std::vector<std::pair<std::wstring, bool>>{
           {L"web", true}, {L"ssh", false}, {L"SSH", true}, {L"new", true}, {L"ssh ", true}}) {
    e.name = name;
    EXPECT_EQ(e.IsNewNameFree(taken), free) << name;
  }
}

// ---- The wizard's data

console::RuleTemplate Template(const wchar_t* name, int anonymous, int authenticated, int rules) {
  console::RuleTemplate t;
  t.name = name;
  // Each permission has three states: 1 allows, 0 forbids and -1 leaves the decision to the
  // caller.
  t.allow_anonymous = anonymous;
  t.allow_authenticated = authenticated;
  for (int i = 0; i < rules; ++i) {
    // The rules are implicit on purpose, so that the test can see them made explicit when they are
    // collected.
    rarod::rule_t r = Rule(L"", 0, 0);
    r.name = std::wstring(name) + std::to_wstring(i);
    t.rules.push_back(r);
  }
  return t;
}

// The template path is the default of this data. The special entry "#" is included, and the target
// is in small letters so that the upper case written at the end is visible.
CRuleWzdData WizardData() {
  CRuleWzdData d;
  d.specials = kTexts;
  d.principals = BuildPrincipalChoices({Principal(L"alice@R", L"Alice"), Principal(L"zed@R", L"zed")}, kTexts);
  d.defaultPrincipal = kTexts.any;
  d.target = L"esx-01.lab";
  return d;
}

TEST(RuleWizardData, TemplatesTriStatesDecideTheOfferedPrincipals) {
  struct Case {
    std::vector<console::RuleTemplate> ticked;
    int anonymous, authenticated;
    std::vector<std::wstring> keys;
    std::wstring proposed;
    std::size_t rules;
  };
  const std::vector<std::wstring> all{L"Alice", L"Anonymous", L"Any authorised user", L"zed"};
  // A 0 from one ticked template wins over a 1 from another. The caller's default is proposed only
  // when both merged states are -1; in the other rows it is the first offered key, "Alice".
  const Case cases[] = {
      {{Template(L"t", -1, -1, 2)}, -1, -1, all, kTexts.any, 2},
      {{Template(L"t", 0, 1, 1)}, 0, 1, {L"Alice", L"Any authorised user", L"zed"}, L"Alice", 1},
      {{Template(L"t", 1, -1, 0)}, 1, -1, all, L"Alice", 0},
      {{Template(L"a", 0, -1, 1), Template(L"b", 1, -1, 1)}, 0, -1, {L"Alice", L"Any authorised user", L"zed"},
       L"Alice", 2},
      {{Template(L"a", 1, 1, 1), Template(L"b", 1, 0, 1)}, -1, 0, {L"Alice", L"Anonymous", L"zed"}, L"Alice", 2},
  };
  for (const auto& c : cases) {
    CRuleWzdData d = WizardData();
    d.principals.erase(kTexts.anonymous);  // the caller offered no "#": a template may add it
    std::vector<const console::RuleTemplate*> ticked;
    for (const auto& t : c.ticked) ticked.push_back(&t);
    // A leftover rule shows that collecting replaces the list and does not add to it: the third
    // row has no template rules and must end with none.
    d.rules = {Rule(L"stale")};
    CollectTemplateRules(ticked, d);
    EXPECT_EQ(d.anonymousAllowed, c.anonymous);
    EXPECT_EQ(d.authenticatedAllowed, c.authenticated);
    ASSERT_EQ(d.rules.size(), c.rules);
    for (const auto& r : d.rules) EXPECT_TRUE(IsExplicit(r));
    std::vector<std::wstring> expected = c.keys;
    // The row lists are written as if "#" had been offered. Since the caller removed it, it comes
    // back only where the merged state is exactly 1.
    if (c.anonymous != 1) std::erase(expected, std::wstring(L"Anonymous"));
    EXPECT_EQ(Keys(d.GetPrincipals()), expected);
    EXPECT_EQ(d.GetDefaultPrincipal(), c.proposed);
    // The explicit path ignores what the templates said.
    d.useTemplates = false;
    EXPECT_EQ(d.GetDefaultPrincipal(), kTexts.any);
    // This holds even for the row whose template allowed "#", so the entry was added to the list
    // handed out and not to the caller's own choices.
    EXPECT_EQ(d.GetPrincipals().count(kTexts.anonymous), 0u);
  }
}

TEST(RuleWizardData, FinishWritesTargetSourceAndUserAndRefusesAPrincipalThatIsNoChoice) {
  CRuleWzdData d = WizardData();
  d.useTemplates = false;
  d.principals.erase(kTexts.anonymous);
  // Two rules, so that a finish which fills in only the first one is noticed.
  d.rules = {Rule(L""), Rule(L"")};
  struct Case {
    std::wstring principal, source;
    FinishResult result;
  };
  // A result names the control to return to and the text to show. Blank input counts as empty, and
  // an unknown principal has a text of its own.
  const Case refused[] = {
      {L"", L"*", {1053, 300}},
      {L"   ", L"*", {1053, 300}},
      {L"Alice", L"  \t", {1025, 300}},
      {L"nobody", L"*", {1053, kUnknownPrincipalText}},  // typed, or left over: no empty user
      {L"Anonymous", L"*", {1053, kUnknownPrincipalText}},  // not offered on this path
  };
  for (const auto& c : refused) {
    const FinishResult r = FinishRules(d, c.principal, c.source);
    EXPECT_EQ(r.control, c.result.control) << c.principal;
    EXPECT_EQ(r.text, c.result.text) << c.principal;
    EXPECT_EQ(d.rules[0].user, L"");  // nothing written before every check passed
  }
  // The principal is trimmed and looked up by its display text, then its id is written. The source
  // is trimmed and put in upper case, and the target is put in upper case too. Control 0 means
  // success.
  const FinishResult ok = FinishRules(d, L"  Alice ", L"  pc-01 ");
  EXPECT_EQ(ok.control, 0);
  for (const auto& r : d.rules) {
    EXPECT_EQ(r.user, L"alice@R");
    EXPECT_EQ(r.source, L"PC-01");
    EXPECT_EQ(r.target, L"ESX-01.LAB");
    EXPECT_TRUE(IsExplicit(r));
  }
}

}  // namespace
