// The modes "subnets" (protected subnets) and "rules" (access rules).
#include <cwctype>

#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "admcli/rules.h"
#include "admcli/util.h"
#include "cmid/cmid.h"

namespace admcli {

// The list only informs: the option takes any unsigned number, and AddRule and ChangeRule pass it
// on without comparing it with these entries.
const char* const kProtocolHelp =
    "protocol number:\n   0 - any\n   1 - ICMP\n   2 - IGMP\n   3 - GGP\n   4 - IPinIP\n   6 - TCP\n  12 - PUP\n"
    "  17 - UDP\n  22 - IDP\n  41 - IPV6\n  51 - AH\n  77 - ND\n  78 - ICLFXBM\n 255 - RAW";

// These two markers are not account names, so callers test for them before ResolvePrincipal, which
// would treat the text as a principal. The match is exact and covers the whole string.
bool IsSpecialUser(const std::wstring& user) { return user == kAnyUser || user == kAnonymousUser; }

namespace {

void PrintSubnets(const std::vector<std::wstring>& subnets) {
  for (const auto& subnet : subnets) Out() << subnet << Endl;
}

// The heading is written only after the call has returned, so a refused request prints no part of
// a table.
void EnumProtectedNetworks(CCommandContext&) {
  std::vector<std::wstring> subnets;
  cmidGetProtectedNetworks(&subnets);
  Out() << L"subnet" << Endl;
  PrintSubnets(subnets);
}

// Shared by "add" and "del". The format appears only in the help text; the string is sent as typed
// and the server decides whether it is acceptable.
void AddSubnetOption(po::options_description& options) {
  options.add_options()("subnet,n", po::wvalue<std::wstring>(), "subnet address in format XXX.XXX.XXX.XXX/XX");
}

// Common body of "add" and "del". Their table entries use EConnect::kLater, so this function has
// to call Connect itself before the first cmid call.
void ChangeProtectedNetwork(CCommandContext& context, bool add) {
  // Reading the option before connecting means that bad arguments cost no connection.
  const auto subnet = context.Get<std::wstring>("subnet");
  context.Connect();
  if (add) {
    cmidAddProtectedNetwork(subnet);
  } else {
    cmidRemoveProtectedNetwork(subnet);
  }
  Out() << L"Done." << Endl;
  // The list is fetched again after the change, so it shows what the server now holds and not what
  // this command assumes.
  std::vector<std::wstring> subnets;
  cmidGetProtectedNetworks(&subnets);
  Out() << L"There are subnets:" << Endl;
  PrintSubnets(subnets);
}

void AddProtectedNetwork(CCommandContext& context) { ChangeProtectedNetwork(context, true); }
void RemoveProtectedNetwork(CCommandContext& context) { ChangeProtectedNetwork(context, false); }

void AddEnumRulesOptions(po::options_description& options) {
  // The second argument of default_value is only the text that the help shows; the value used is a
  // plain asterisk, which lists the rules of every target.
  options.add_options()("target,n", po::wvalue<std::wstring>()->default_value(L"*", "\"*\", \"*\" - any"),
                        "target server");
}

void EnumRules(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring target;
  ExtractArg(map, "target", target);
  std::vector<rarod::rule_t> rules;
  cmidEnumRules(target, &rules);
  // The row below must write its columns in this same order, since tabs alone tie a value to its
  // heading.
  Out() << L"id\tname\tdescription\tuser\tsource\tsrc-mask\ttarget\ttrgt-mask\tproto\tsport\ttport\tenabled\tdisable "
           L"proxy\tforced ssl proxy"
        << Endl;
  for (const auto& rule : rules) {
    // Masks are stored with the first octet in the lowest byte, so 0x00FFFFFF prints as
    // 255.255.255.0. Of the flags only bits 0x1 and 0x1000 are shown: 0x1001 gives 1 in both of
    // the last columns.
    Out() << rule.id << L"\t" << rule.name << L"\t" << rule.description << L"\t" << rule.user << L"\t" << rule.source
          << L"\t" << FormatIp(rule.source_mask) << L"\t" << rule.target << L"\t" << FormatIp(rule.target_mask)
          << L"\t" << rule.protocol << L"\t" << rule.source_port << L"\t" << rule.target_port << L"\t"
          << (rule.enabled ? 1 : 0) << L"\t" << ((rule.flags & 0x1) != 0 ? 1 : 0) << L"\t"
          << ((rule.flags & 0x1000) != 0 ? 1 : 0) << Endl;
  }
}

// The rule's id: given, else looked up by name and target.
std::uint32_t RuleId(const po::variables_map& map) {
  // A given id wins: name and target are then neither required nor looked up.
  if (map.count("rule-id") != 0) return map["rule-id"].as<unsigned int>();
  std::wstring name, target;
  // From here on both options are mandatory. A missing one ends the command with the "required"
  // error, the name being checked first.
  ExtractArg(map, "name", name);
  ExtractArg(map, "target", target);
  unsigned int id = 0;
  cmidGetRuleId(name, target, &id);
  return id;
}

void AddDeleteRulesOptions(po::options_description& options) {
  // None of these is marked as required in the command table, because either the id or the pair of
  // name and target is enough; RuleId enforces that.
  options.add_options()("name,q", po::wvalue<std::wstring>(), "rule name")("target,n", po::wvalue<std::wstring>(),
                                                                             "target server")(
      "rule-id,r", po::value<unsigned int>(), "rule id");
}

void DeleteRules(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const std::uint32_t id = RuleId(map);
  // The call takes a list, and this command always sends exactly one id. The number printed is the
  // count the call returned, not the length of that list.
  const unsigned int count = cmidDeleteRules(std::vector<unsigned int>{id});
  Out() << L"Done. Deleted " << count << L" rule(s)" << Endl;
}

void AddAddRuleOptions(po::options_description& options) {
  // Options with a default may be left out; source, user and proto have none and are reported as
  // missing when AddRule reads them. Note that "-r" means prohibit here but rule-id in "del" and
  // "change".
  options.add_options()("name,q", po::wvalue<std::wstring>(), "rule name")(
      "descr,e", po::wvalue<std::wstring>()->default_value(L"", "empty"), "rule description")(
      "target,n", po::wvalue<std::wstring>(), "target server")(
      "target-mask,a", po::value<std::string>()->default_value("255.255.255.255"), "target server IP address mask")(
      "source,m", po::wvalue<std::wstring>(), "client computer, \"*\" - any")(
      "source-mask,b", po::value<std::string>()->default_value("255.255.255.255"), "client computer IP address mask")(
      "user,u", po::wvalue<std::wstring>(), "user name, \"*\" - any authorized, \"#\" - anonymous")(
      "proto,p", po::value<unsigned int>(), kProtocolHelp)(
      "sport,t", po::value<unsigned int>()->default_value(0, "any"), "source port number, 0 - any")(
      "tport,o", po::value<unsigned int>()->default_value(0, "any"), "target port number, 0 - any")(
      "disabled,d", po::value<bool>()->default_value(false, "false"), "is rule disabled (true/false or 1/0)")(
      "disable-proxy,z", po::value<bool>()->default_value(false, "false"),
      "disable proxying SSL traffic (true/false or 1/0)")(
      "force-redirect-lumeth,v", po::value<bool>()->default_value(false, "false"),
      "force redirect to lumeth (true/false or 1/0)")(
      "prohibit,r", po::value<bool>()->default_value(false, "false"), "rule is prohibiting (true/false or 1/0)");
}

void AddRule(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  rarod::rule_t rule;
  ExtractArg(map, "name", rule.name);
  ExtractArg(map, "descr", rule.description);
  ExtractArg(map, "target", rule.target);
  rule.target_mask = ExtractIpArg(map, "target-mask");
  ExtractArg(map, "user", rule.user);
  ExtractArg(map, "source", rule.source);
  rule.source_mask = ExtractIpArg(map, "source-mask");
  ExtractArg(map, "proto", rule.protocol);
  ExtractArg(map, "sport", rule.source_port);
  ExtractArg(map, "tport", rule.target_port);
  // One variable serves four options in turn. Each of them has a default, so every read overwrites
  // what the previous one left.
  bool flag = false;
  ExtractArg(map, "disabled", flag);
  // The option says disabled while the record says enabled, hence the negation.
  rule.enabled = !flag;
  ExtractArg(map, "disable-proxy", flag);
  if (flag) rule.flags |= 0x1;
  ExtractArg(map, "force-redirect-lumeth", flag);
  if (flag) rule.flags |= 0x1000;
  ExtractArg(map, "prohibit", flag);
  // Sets two bits at once. Together with disable-proxy the result is 0x1 | 0x500 = 0x501.
  if (flag) rule.flags |= 0x500;
  // Ordinary names are sent in resolved form, for example "Bob" as "bob@CORP" when the default
  // realm is CORP.
  if (!IsSpecialUser(rule.user)) rule.user = ResolvePrincipal(rule.user);
  const unsigned int id = cmidAddRule(rule);
  Out() << L"Done. New rule id is " << id << Endl;
}

// Leaves the field alone when the option is absent, and counts a change only when the value
// differs: naming a rule "web" that is already "web" adds nothing. T comes from the field and must
// be the exact type the option was declared with, or as<T>() throws.
template <typename T>
void ChangeField(const po::variables_map& map, const char* name, T& field, int& changes) {
  if (map.count(name) == 0) return;
  const T value = map[name].as<T>();
  if (value != field) {
    field = value;
    ++changes;
  }
}

// Unlike in "add", no option has a default, since a defaulted one would overwrite the stored
// field. There is no option for the flags either, so they go back as they were read.
void AddChangeRuleOptions(po::options_description& options) {
  options.add_options()("name,q", po::wvalue<std::wstring>(), "rule name")(
      "descr,e", po::wvalue<std::wstring>(), "rule description")("rule-id,r", po::value<unsigned int>(), "rule id")(
      "target,n", po::wvalue<std::wstring>(), "target server")(
      "target-mask,a", po::value<std::string>(), "target server IP address mask")(
      "user,u", po::wvalue<std::wstring>(), "user name, \"*\" - any authorized, \"#\" - anonymous")(
      "source,m", po::wvalue<std::wstring>(), "client computer, \"*\" - any")(
      "source-mask,b", po::value<std::string>(), "client computer IP address mask")(
      "proto,p", po::value<unsigned int>(), kProtocolHelp)(
      "sport,t", po::value<unsigned int>(), "source port number, 0 - any")(
      "tport,o", po::value<unsigned int>(), "target port number, 0 - any")(
      "disabled,d", po::value<bool>(), "is rule disabled (true/false or 1/0)");
}

void ChangeRule(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  rarod::rule_t rule;
  // Without "-r" the name and target options serve as the search key, so giving a rule a new name
  // or target needs the id.
  rule.id = RuleId(map);
  // Kept apart from the record, which the next call fills and cmidChangeRule updates with a new
  // id.
  const unsigned int id = rule.id;
  cmidGetRule(id, &rule);
  int changes = 0;
  ChangeField(map, "name", rule.name, changes);
  ChangeField(map, "descr", rule.description, changes);
  ChangeField(map, "target", rule.target, changes);
  ChangeField(map, "source", rule.source, changes);
  // The masks cannot go through ChangeField, because the option holds text and the field a number.
  // They are converted first and then compared in the same way.
  for (const auto& [option, field] : {std::pair<const char*, std::uint32_t*>{"target-mask", &rule.target_mask},
                                      {"source-mask", &rule.source_mask}}) {
    if (map.count(option) == 0) continue;
    const std::uint32_t mask = ExtractIpArg(map, option);
    if (mask != *field) {
      *field = mask;
      ++changes;
    }
  }
  // The name is brought to its stored form before the comparison: "BOB" becomes "bob" and then
  // "bob@CORP", which equals a stored "bob@CORP" and counts as no change.
  if (map.count("user") != 0) {
    std::wstring user = map["user"].as<std::wstring>();
    for (wchar_t& c : user) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (!IsSpecialUser(user)) user = ResolvePrincipal(user);
    if (user != rule.user) {
      rule.user = user;
      ++changes;
    }
  }
  ChangeField(map, "proto", rule.protocol, changes);
  ChangeField(map, "sport", rule.source_port, changes);
  ChangeField(map, "tport", rule.target_port, changes);
  // Not counted in changes, so that this option alone can take the separate enable call below.
  // Combined with a real change, the new state travels inside the record.
  const bool disabledGiven = map.count("disabled") != 0;
  if (disabledGiven) rule.enabled = !map["disabled"].as<bool>();
  if (changes > 0) {
    // The record is passed by address because the call replaces its id: rule 7 may come back as
    // 21, and that is the number printed.
    cmidChangeRule(&rule);
    Out() << L"Done. New rule ID is " << rule.id << L"\n";
    Out().Flush();
  } else if (disabledGiven) {
    // Sent whenever the option is given, even if the rule is already in that state, because the
    // old value is not compared.
    cmidEnableRule(id, rule.enabled);
    Out() << L"Done. Rule " << (rule.enabled ? L"enabled" : L"disabled") << Endl;
  } else {
    Out() << L"There are not any changes in rule. Nothing to do.\n";
    Out().Flush();
  }
}

// The names in braces are the options checked as required before the handler runs. With
// EConnect::kLater the handler must connect itself, as ChangeProtectedNetwork does; the kNow
// handlers rely on a connection already made.
const SCommandEntry kCommands[] = {
    {{{kSubnets, "enum", "print protected subnet list"}},
     "print protected subnet list",
     nullptr,
     {},
     EConnect::kNow,
     EnumProtectedNetworks},
    {{{kSubnets, "add", "add protected subnet"}},
     "add protected subnet",
     AddSubnetOption,
     {"subnet"},
     EConnect::kLater,
     AddProtectedNetwork},
    {{{kSubnets, "del", "remove protected subnet"}},
     "remove protected subnet",
     AddSubnetOption,
     {"subnet"},
     EConnect::kLater,
     RemoveProtectedNetwork},
    {{{kRules, "enum", "print rules for selected ESXi"}},
     "print rules for selected ESXi",
     AddEnumRulesOptions,
     {},
     EConnect::kNow,
     EnumRules},
    {{{kRules, "add", "add new rule"}}, "add new rule", AddAddRuleOptions, {"name", "target"}, EConnect::kNow, AddRule},
    {{{kRules, "del", "delete rule"}}, "delete rule", AddDeleteRulesOptions, {}, EConnect::kNow, DeleteRules},
    {{{kRules, "change", "change rule"}}, "change rule", AddChangeRuleOptions, {}, EConnect::kNow, ChangeRule},
};

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND_TABLE(admcli::kCommands)
