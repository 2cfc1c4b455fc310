// The mode "vpx-drv": the hard-coded and configurable network rules of a
// vCenter's VPX agent driver, listed, added and removed through the daemon.
#include <algorithm>

#include "admcli/command-table.h"
#include "admcli/console.h"
#include "admcli/deploy.h"
#include "admcli/registry.h"
#include "admcli/util.h"
#include "admcli/vpx-drv.h"
#include "cmid/cmid.h"
#include "platform/base/errors.h"

namespace admcli {

namespace {

// Lists, adds and removes the network rules of a vCenter's VPX agent driver. To add or remove,
// acquire_vpx_drv_rule turns the options into a rule structure, and only then does the handler
// connect and pass it to the daemon with the server name. Listing goes the other way: rules
// fetched from the daemon become English sentences through RuleSentence and RuleParts. Protocol
// names and numbers are converted by a pair of functions that must agree on their tables.
const char kEnumRules[] = "enum-rules";
const char kAddRule[] = "add-rule";
const char kRemoveRule[] = "remove-rule";
const char kEnumRulesDescription[] = "enumerate VPX agent driver's rules";
const char kAddRuleDescription[] = "add new VPX agent driver's rule";
const char kRemoveRuleDescription[] = "remove VPX agent driver's rule";

// Option names that make a rule count as restricted in acquire_vpx_drv_rule. They must match the
// spelling in AddRuleOptions, or the option would not be counted.
const char* const kRestrictions[] = {"protocol", "src-addr", "src-mask", "src-port", "dst-port"};

// Folds ASCII letters only, so the result does not depend on the locale.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

// Empty and "*" both mean no restriction, so neither gets a phrase in the sentence.
bool Restricts(const std::wstring& value) { return !value.empty() && value != L"*"; }

// The parts of a sentence after the traffic words; empty when the rule names none.
std::wstring RuleParts(const std::wstring& address, const std::wstring& mask, const std::wstring& sourcePort,
                       const std::wstring& targetPort, std::int32_t kind, std::int32_t protocol) {
  std::wstring parts;
  if (!mask.empty()) {
    if (address != L"*") parts += L" from subnet " + address + L"/" + mask_to_string(mask);
  } else if (Restricts(address)) {
    parts += L" from IP " + address;
  }
  if (Restricts(sourcePort)) parts += L" from port " + sourcePort;
  if (Restricts(targetPort)) parts += L" to port " + targetPort;
  const std::wstring name = protocol_to_string(kind, protocol);
  if (Restricts(name)) parts += L" where protocol is " + name;
  return parts;
}

}  // namespace

void ReportMessage(const std::string& utf8) { PrintMessage(utf8); }
void ReportMessage(const std::wstring& text) { PrintWideMessage(text); }

// Accepts a name in any letter case or a decimal number from 0 to 255, and throws on anything
// else. Zero stands for any protocol.
std::int32_t protocol_from_string(const std::wstring& text) {
  static const std::pair<const wchar_t*, std::int32_t> kTable[] = {
      {L"", 0},      {L"*", 0},       {L"any", 0},  {L"all", 0},  {L"ip", 0},    {L"icmp", 1},
      {L"igmp", 2},  {L"ggp", 3},     {L"ipip", 4}, {L"ipinip", 4}, {L"tcp", 6}, {L"pup", 12},
      {L"udp", 17},  {L"idp", 22},    {L"ipv6", 41}, {L"ah", 51},  {L"nd", 77},   {L"iclfxbm", 78},
      {L"raw", 255}, {L"unknown", 255}};
  // The empty string is found in the table and returns 0 here. Further down it would pass the
  // digit test, and std::stoi would throw on it.
  const std::wstring key = Lower(text);
  for (const auto& [name, number] : kTable) {
    if (key == name) return number;
  }
  if (!std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
    ob::ThrowMessage("Unknown protocol", OB_WHERE);
  }
  // The length is tested first, so std::stoi never sees a number too long for an int. "255"
  // passes, "256" fails on its value and "0017" on its length.
  if (text.size() > 3 || std::stoi(text) >= 256) {
    ob::ThrowMessage("IP protocol level is out of range", OB_WHERE);
  }
  return std::stoi(text);
}

// A nonzero kind decides alone, and protocol is looked at only for kind 0. So kind 6 gives "TCP"
// whatever the protocol, while kind 0 with protocol 50 gives "50".
std::wstring protocol_to_string(std::int32_t kind, std::int32_t protocol) {
  switch (kind) {
    case 0: break;
    case 1: return L"ICMP";
    case 6: return L"TCP";
    case 17: return L"UDP";
    default: return L"<unknown>";
  }
  switch (protocol) {
    // The empty name makes RuleParts drop the protocol phrase.
    case 0: return L"";
    case 1: return L"ICMP";
    case 2: return L"IGMP";
    case 3: return L"GGP";
    case 4: return L"IPinIP";
    case 6: return L"TCP";
    case 12: return L"PUP";
    case 17: return L"UDP";
    case 22: return L"IDP";
    case 41: return L"IPv6";
    case 51: return L"AH";
    case 77: return L"ND";
    case 78: return L"ICLFXBM";
    case 255: return L"RAW";
    default: return std::to_wstring(protocol);
  }
}

std::wstring mask_to_string(const std::wstring& mask) {
  const std::uint32_t address = ParseIp(Utf8(mask), false);
  // ParseIp puts the first octet lowest; the bits in network order:
  const std::uint32_t bits = ((address & 0xFF) << 24) | ((address & 0xFF00) << 8) | ((address >> 8) & 0xFF00) |
                             (address >> 24);
  const std::uint32_t inverted = ~bits;
  // Contiguous when the zero bits form one run at the low end.
  if ((inverted & (inverted + 1)) == 0) {
    int ones = 0;
    // Counts the left shifts until nothing is left, which equals the number of ones only because
    // the mask is known to be contiguous. A zero mask gives 0, a full one 32.
    for (std::uint32_t b = bits; b != 0; b <<= 1) ++ones;
    return std::to_wstring(ones);
  }
  // Takes address in the byte order ParseIp gave, not the swapped bits.
  return FormatIp(address);
}

// Shared by add-rule and remove-rule. It works on the parsed options alone and throws on a bad
// protocol or an unconfirmed any-traffic rule, so callers can run it before connecting.
rarod::vpx_drv_net_rule_t acquire_vpx_drv_rule(const po::variables_map& map) {
  rarod::vpx_drv_net_rule_t rule;
  rule.source_address.clear();
  std::wstring protocol;
  ExtractArg(map, "protocol", protocol, std::wstring());
  rule.protocol = protocol_from_string(protocol);
  // Only ICMP, TCP and UDP have a kind of their own. "udp" gives 17 in both fields, while "47"
  // gives protocol 47 with kind 0, which protocol_to_string then names by number.
  rule.protocol_kind = rule.protocol == 1 || rule.protocol == 6 || rule.protocol == 17 ? rule.protocol : 0;
  ExtractArg(map, "src-addr", rule.source_address, std::wstring());
  ExtractArg(map, "src-mask", rule.source_mask, std::wstring());
  ExtractArg(map, "src-port", rule.source_port, std::wstring());
  ExtractArg(map, "dst-port", rule.target_port, std::wstring());
  // remove-rule does not register these two flags, so there both counts are 0 and the structure
  // keeps its defaults.
  if (map.count("temporary-rule") != 0) rule.saved = false;
  if (map.count("persistent-rule") != 0) rule.persistent = true;
  // Looks at whether an option was given, not at its value.
  const bool restricted =
      std::any_of(std::begin(kRestrictions), std::end(kRestrictions), [&](const char* name) { return map.count(name) != 0; });
  if (!restricted && map.count("allow-any-traffic") == 0) {
    ob::ThrowMessage("The flag --allow-any-traffic should be specified explicitly to operate with the allowing any traffic rule", OB_WHERE);
  }
  return rule;
}

// A rule without any phrase reads " - Allow any incoming traffic"; otherwise the phrases follow
// "incoming traffic". Notes on lifetime come last, each as a sentence of its own.
std::wstring RuleSentence(const rarod::vpx_drv_net_rule_t& rule) {
  const std::wstring parts = RuleParts(rule.source_address, rule.source_mask, rule.source_port, rule.target_port,
                                       rule.protocol_kind, rule.protocol);
  std::wstring sentence = L" - Allow";
  sentence += parts.empty() ? L" any incoming traffic" : L" incoming traffic" + parts;
  if (!rule.saved) sentence += L". This rule is temporary (will remain until restart)";
  if (rule.persistent) sentence += L". This rule is persistent (will remain after clear)";
  return sentence;
}

std::wstring RuleSentence(const rarod::vpx_drv_hard_rule_t& rule) {
  const wchar_t* direction = nullptr;
  if (rule.number_a == 1) {
    direction = L"incoming";
  } else if (rule.number_a == 2) {
    direction = L"outgoing";
  } else {
    // Throws before direction is used, so it is never null below. During a listing this also ends
    // the command, after the rules already printed.
    ob::ThrowCode(0x8000FFFF, OB_WHERE);
  }
  return std::wstring(L" - Allow ") + direction + L" traffic" +
         RuleParts(rule.source_address, rule.source_mask, rule.source_port, rule.target_port, rule.protocol_kind,
                   rule.protocol);
}

namespace {

void enumerate_hardcoded_rules(const std::wstring& server) {
  ReportMessage("Enumerating VPX agent driver's hardcoded rules");
  std::vector<rarod::vpx_drv_hard_rule_t> rules;
  cmidVpxAgentDrvEnumHardcodedRules(server, &rules);
  for (const auto& rule : rules) ReportMessage(RuleSentence(rule));
}

void enumerate_rules(const std::wstring& server) {
  ReportMessage("Enumerating VPX agent driver's rules");
  std::vector<rarod::vpx_drv_net_rule_t> rules;
  cmidVpxAgentDrvEnumRules(server, &rules);
  for (const auto& rule : rules) ReportMessage(RuleSentence(rule));
}

// The easy_init object is passed by value but points to its options_description, so options added
// through the copy land in the caller's set.
void AddVcOption(po::options_description_easy_init add) {
  add("vc,v", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]");
}

// user and pwd are accepted for the command line's sake; the daemon acts under
// the tool's own login.
void AddRuleOptions(po::options_description_easy_init add) {
  add("user,u", po::wvalue<std::wstring>(), "user name")("pwd,w", po::wvalue<Password>(), "password")(
      "protocol", po::wvalue<std::wstring>(),
      "VPX agent driver rule's protocol (any, ICMP, IGMP, GGP, IPinIP, TCP, PUP, UDP, IDP, IPv6, AH, ND, ICLFXBM, "
      "RAW or number in [0; 255] as IP level)")("src-addr", po::wvalue<std::wstring>(),
                                                "VPX agent driver rule's source address")(
      "src-mask", po::wvalue<std::wstring>(), "VPX agent driver rule's source mask")(
      "src-port", po::wvalue<std::wstring>(), "VPX agent driver rule's source port")(
      "dst-port", po::wvalue<std::wstring>(), "VPX agent driver rule's target port")(
      "allow-any-traffic", "this flag is required to operate with the allowing any traffic rule");
}

// The daemon is reached once the command's own options were read.
void ConnectForVpxDrv(CCommandContext& context) {
  // The rows below use EConnect::kLater, which leaves connecting to the handler. It has to happen
  // before the first cmid call.
  ReportMessage("Connecting to RAROD");
  context.Connect();
}

void EnumVpxDrvRules(CCommandContext& context) {
  const auto server = context.Get<std::wstring>("vc");
  ConnectForVpxDrv(context);
  enumerate_hardcoded_rules(server);
  enumerate_rules(server);
}

void AddVpxDrvRule(CCommandContext& context) {
  const auto server = context.Get<std::wstring>("vc");
  // Built before connecting, so a wrong option fails without reaching the daemon.
  const rarod::vpx_drv_net_rule_t rule = acquire_vpx_drv_rule(context.Map());
  ConnectForVpxDrv(context);
  ReportMessage("Adding new VPX agent driver's rule");
  cmidVpxAgentDrvAddRule(server, rule);
}

// The rule to remove is described by the same options as when adding it, since no rule number is
// involved. Removing an any-traffic rule therefore needs --allow-any-traffic too.
void RemoveVpxDrvRule(CCommandContext& context) {
  const auto server = context.Get<std::wstring>("vc");
  const rarod::vpx_drv_net_rule_t rule = acquire_vpx_drv_rule(context.Map());
  ConnectForVpxDrv(context);
  ReportMessage("Removing VPX agent driver's rule");
  cmidVpxAgentDrvRemoveRule(server, rule);
}

const SCommandEntry kCommands[] = {
    {{{kVpxDrv, kEnumRules, kEnumRulesDescription}},
     kEnumRulesDescription,
     [](po::options_description& options) { AddVcOption(options.add_options()); },
     {"vc"},
     EConnect::kLater,
     EnumVpxDrvRules,
     /*authOptionsFirst=*/true},
    {{{kVpxDrv, kAddRule, kAddRuleDescription}},
     kAddRuleDescription,
     [](po::options_description& options) {
       auto add = options.add_options();
       AddVcOption(add);
       AddRuleOptions(add);
       // Flags without a value; acquire_vpx_drv_rule only checks whether they are present.
       add("temporary-rule", "used to indicate the specified rule is temporary (will remain until restart)")(
           "persistent-rule", "used to indicate the specified rule is persistent (will remain after clear)");
     },
     {"vc"},
     EConnect::kLater,
     AddVpxDrvRule,
     /*authOptionsFirst=*/true},
    {{{kVpxDrv, kRemoveRule, kRemoveRuleDescription}},
     kRemoveRuleDescription,
     [](po::options_description& options) {
       auto add = options.add_options();
       AddVcOption(add);
       AddRuleOptions(add);
     },
     {"vc"},
     EConnect::kLater,
     RemoveVpxDrvRule,
     /*authOptionsFirst=*/true},
};

}  // namespace
}  // namespace admcli

// Stands outside the namespace, so the table is named in full; members of the unnamed namespace
// can be reached through admcli.
ADMCLI_COMMAND_TABLE(admcli::kCommands)
