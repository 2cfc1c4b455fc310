// The mode "policies": policy sets, their policies and their assignment to
// security markers.
#include <map>

#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

// Manages policy sets: lists, creates, changes and removes them, edits single policies, and
// assigns a set to a security marker or resets it. Handlers that accept a name or a number resolve
// it through GetPolicySetId, which asks the daemon for the list and so needs an open connection.
// Changing a policy means reading all policies of the set, altering one in memory and sending the
// full list back. This constant stands for no set, and also for a category or level that was not
// given.
constexpr unsigned int kNoSet = 0xFFFFFFFF;

// The set "name" names (exactly), else the listed set "setid" names.
unsigned int GetPolicySetId(const po::variables_map& map) {
  // The list is fetched even when a number is given, so that an unknown number fails here, before
  // the caller asks for a change.
  std::vector<rarod::policy_set_t> sets;
  cmidEnumPolicySets(&sets);
  std::wstring name;
  ExtractArg(map, "name", name, std::wstring());
  // A name takes precedence: when both options are given, setid is not looked at, even if the name
  // matches nothing.
  if (!name.empty()) {
    for (const auto& set : sets) {
      if (set.name == name) return static_cast<unsigned int>(set.id);
    }
    ob::ThrowMessage("cannot find policy set with given name", OB_WHERE);
  }
  unsigned int id = 0;
  ExtractArg(map, "setid", id);
  for (const auto& set : sets) {
    if (static_cast<unsigned int>(set.id) == id) return id;
  }
  ob::ThrowMessage("cannot find policy set with given id", OB_WHERE);
}

void AddSetChoice(po::options_description& options) {
  // The name defaults to empty, which GetPolicySetId reads as not given; the number has no
  // default.
  options.add_options()("setid,n", po::value<unsigned int>(), "policy set ID")(
      "name,m", po::wvalue<std::wstring>()->default_value(L"", ""), "policy set name");
}

// Taking the helper by value is enough, because it only points to the option group it adds to. The
// options land in the caller's group.
void AddVcOptions(po::options_description_easy_init add) {
  add("vc,v", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]")("user,u", po::wvalue<std::wstring>(),
                                                                               "vCenter user")(
      "pwd,w", po::wvalue<Password>(), "vCenter user password");
}

void EnumPolicySets(CCommandContext&) {
  std::vector<rarod::policy_set_t> sets;
  cmidEnumPolicySets(&sets);
  Out() << L" id\t|  name\t|  description" << Endl;
  for (const auto& set : sets) {
    Out() << static_cast<std::uint32_t>(set.id) << L"\t| " << set.name << L"\t| " << set.description << Endl;
  }
  Out() << L"Done." << Endl;
}

void AddCreateSetOptions(po::options_description& options) {
  options.add_options()("name,m", po::wvalue<std::wstring>(), "policy set name")(
      "descr,d", po::wvalue<std::wstring>()->default_value(L"", "empty"), "decription");
}

void CreatePolicySet(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring name, description;
  ExtractArg(map, "name", name);
  ExtractArg(map, "descr", description);
  // The arguments are read before connecting, so a mistake in them costs no connection.
  context.Connect();
  const unsigned int id = cmidCreatePolicySet(name, description);
  Out() << L"Done. Created policy set ID is " << id << Endl;
}

void RemovePolicySet(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  // The lookup is itself a daemon call. This handler never connects, which is why its table entry
  // uses kNow.
  cmidRemovePolicySet(GetPolicySetId(map));
  Out() << L"Done." << Endl;
}

void AddUpdateSetOptions(po::options_description& options) {
  options.add_options()("setid,n", po::value<unsigned int>(), "policy set ID")("name,m", po::wvalue<std::wstring>(),
                                                                                "policy set name")(
      "descr,d", po::wvalue<std::wstring>()->default_value(L"", "empty"), "decription");
}

void UpdatePolicySet(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  unsigned int id = 0;
  std::wstring name, description;
  ExtractArg(map, "setid", id);
  ExtractArg(map, "name", name);
  ExtractArg(map, "descr", description);
  context.Connect();
  // Name and description go out together in each update, so an omitted descr is sent as an empty
  // text.
  cmidUpdatePolicySet(id, name, description);
  Out() << L"Done." << Endl;
}

void AddSetIdOption(po::options_description& options) {
  options.add_options()("setid,n", po::value<unsigned int>(), "policy set ID");
}

void EnumPolicies(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  unsigned int id = 0;
  ExtractArg(map, "setid", id);
  context.Connect();
  rarod::policy_groups_t groups;
  cmidGetPolicies(id, &groups);
  for (const auto& policy : groups.policies) {
    // Only policies that are switched on are printed, with their parameters indented below. A set
    // with none switched on prints just Done.
    if (!policy.flag) continue;
    Out() << L" " << policy.name << L"\t| " << policy.text_b << Endl;
    for (const auto& value : policy.values) Out() << L"\t" << value.text_a << L"\t| " << value.text_b << Endl;
  }
  Out() << L"Done." << Endl;
}

void AddSetPoliciesOptions(po::options_description& options) {
  AddSetChoice(options);
  auto add = options.add_options();
  // Without "enable" the policy keeps its state: a parameter change alone must not
  // switch a disabled policy on.
  add("polid,p", po::wvalue<std::wstring>(), "policy ID")("enable,e", po::value<bool>(),
                                                          "enable policy (true/false or 1/0)")(
      "arg,a", po::wvalue<std::vector<std::wstring>>()->composing(), "policy parameter like <name>=<value>");
  AddVcOptions(add);
}

void SetPolicies(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring policyId;
  ExtractArg(map, "polid", policyId);
  // A map keeps one value per parameter, so the last one wins: "x=1" followed by "x=2" leaves 2.
  std::map<std::wstring, std::wstring> assignments;
  if (map.count("arg") != 0) {
    for (const auto& item : map["arg"].as<std::vector<std::wstring>>()) {
      // Splits at the first equals sign only. "a=b=c" gives the name "a" and the value "b=c", and
      // "a=" gives an empty value.
      const auto equals = item.find(L'=');
      if (equals == std::wstring::npos) {
        ob::ThrowMessage("invalid parameter format :\"" + Utf8(item) + "\"", OB_WHERE);
      }
      assignments[item.substr(0, equals)] = item.substr(equals + 1);
    }
  }
  // Comes after the parameters are parsed, so a malformed one fails without a connection, and
  // before GetPolicySetId, which needs it.
  context.Connect();
  const rarod::creds_t creds = ReadCredsArgs(map, "vc", "user", "pwd");
  const unsigned int id = GetPolicySetId(map);
  rarod::policy_groups_t groups;
  cmidGetPolicies(id, &groups);
  rarod::policy_info_t* policy = nullptr;
  // Loops by reference because the pointer must refer to the element inside groups.policies. The
  // vector must not grow or shrink until it is sent.
  for (auto& candidate : groups.policies) {
    if (candidate.name == policyId) {
      policy = &candidate;
      break;
    }
  }
  if (policy == nullptr) {
    ob::ThrowMessage("Policy ID \"" + Utf8(policyId) + "\" is invalid.", OB_WHERE);
  }
  // The option has no default, so its count tells "not given" apart from an explicit false.
  if (map.count("enable") != 0) policy->flag = map["enable"].as<bool>();
  // Parameters that were not named on the command line keep the value just read from the daemon.
  for (auto& value : policy->values) {
    const auto assigned = assignments.find(value.text_a);
    if (assigned != assignments.end()) value.text_b = assigned->second;
  }
  // Sends every policy of the set, not just the edited one; the others go back as they were read.
  cmidSetPolicies(creds, id, groups.policies);
  Out() << L"Done." << Endl;
}

void AddMarkerOptions(po::options_description& options) {
  auto add = options.add_options();
  add("cat,c", po::value<unsigned int>(), "security category number")("level,l", po::value<unsigned int>(),
                                                                       "security level");
  AddVcOptions(add);
}

// Serves both assigning and resetting. A setChoice of 0 looks up the set from the options, and any
// other value sends kNoSet in its place.
void SetSmarkerPolicySet(CCommandContext& context, int setChoice) {
  const po::variables_map& map = context.Map();
  const rarod::creds_t creds = ReadCredsArgs(map, "vc", "user", "pwd");
  unsigned int category = 0, level = 0;
  // A category or level left out becomes kNoSet, which turns into -1 in the signed fields of the
  // marker below.
  ExtractArg(map, "cat", category, kNoSet);
  ExtractArg(map, "level", level, kNoSet);
  rarod::smarker_t marker;
  marker.level = static_cast<std::int32_t>(level);
  marker.friends = 0;
  marker.categories = static_cast<std::int32_t>(category);
  context.Connect();
  // Only the lookup needs the options name and setid. The reset command does not declare them, so
  // it must not reach GetPolicySetId.
  const unsigned int set = setChoice == 0 ? GetPolicySetId(map) : kNoSet;
  cmidSetSmarkerPolset(creds, marker, set);
  Out() << L"Done." << Endl;
}

void AssignPolicySet(CCommandContext& context) { SetSmarkerPolicySet(context, 0); }
void ResetPolicySet(CCommandContext& context) { SetSmarkerPolicySet(context, -1); }

// Entries with kLater have handlers that call Connect themselves; enum-sets and del-set use kNow
// and do not. Options listed as required here are the ones their handlers read without a default.
const SCommandEntry kCommands[] = {
    {{{kPolicies, "enum-sets", "print policy set list"}}, "print policy set list", nullptr, {}, EConnect::kNow,
     EnumPolicySets},
    {{{kPolicies, "add-set", "create policy set"}}, "create policy set", AddCreateSetOptions, {"name"},
     EConnect::kLater, CreatePolicySet},
    {{{kPolicies, "del-set", "delete policy set"}}, "delete policy set", AddSetChoice, {}, EConnect::kNow,
     RemovePolicySet},
    {{{kPolicies, "mod-set", "modify policy set info"}}, "modify policy set info", AddUpdateSetOptions,
     {"setid", "name"}, EConnect::kLater, UpdatePolicySet},
    {{{kPolicies, "enum", "print policies"}}, "print policies", AddSetIdOption, {"setid"}, EConnect::kLater,
     EnumPolicies},
    {{{kPolicies, "set", "set policy"}}, "set policy", AddSetPoliciesOptions, {"polid"}, EConnect::kLater,
     SetPolicies},
    {{{kPolicies, "reset", "reset security marker"}}, "reset security marker", AddMarkerOptions, {},
     EConnect::kLater, ResetPolicySet},
    {{{kPolicies, "assign", "assign policy set on security marker"}},
     "assign policy set on security marker",
     [](po::options_description& options) {
       // Assigning needs both groups, the set and the marker. Their short names must not collide:
       // n and m choose the set, c and l the marker, v, u and w the vCenter.
       AddSetChoice(options);
       AddMarkerOptions(options);
     },
     {},
     EConnect::kLater,
     AssignPolicySet},
};

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND_TABLE(admcli::kCommands)
