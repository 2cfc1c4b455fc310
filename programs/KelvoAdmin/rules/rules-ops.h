// The access rule operations against the management daemon (through cmid, on
// the calling thread), without windows: adding the wizard's rules to several
// servers with the proxy flags each gets, changing one rule (sent only when it
// differs), enabling and deleting. The page calls these and updates its lists
// from what they answer.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rarod/records.h"

namespace kelvo_rules {

struct AddRulesRequest {
  std::vector<rarod::rule_t> rules;  // the wizard's, in its order
  bool fromTemplates = false;
  std::vector<std::wstring> servers;  // top to bottom
  std::function<std::uint32_t(const std::wstring& server)> targetType;
  // A template rule's free name on the server (the console's helper by default).
  std::function<std::wstring(const std::wstring& name, const std::wstring& server)> freeName;
  // Each refused addition, before the run goes on.
  std::function<void(const rarod::rule_t& rule, const std::exception& error)> refused;
};
struct AddRulesResult {
  std::vector<rarod::rule_t> added;  // with their new ids, in the order sent
  int failures = 0;
};
// Every rule to every server (servers outer, rules inner), each sent with its
// own flags; a refusal is reported and the run goes on.
AddRulesResult AddRulesToServers(const AddRulesRequest& request);

// The changed rule as it is to be held: the old id, the proxy flags' rule
// applied. `send` tells whether it differs from the old one (then cmidChangeRule).
rarod::rule_t PrepareChange(const rarod::rule_t& old, rarod::rule_t edited, bool& send);
// PrepareChange, then cmidChangeRule when it differs; the rule as now held.
rarod::rule_t ChangeRule(const rarod::rule_t& old, const rarod::rule_t& edited);

// What the rule list of a server shows: the server's own rules, then, for a
// host whose vCenter passes its rules on, those of the vCenter (as read, the
// page keeps the inherited ones). A refused read leaves its part empty and
// keeps its error; the other read is made all the same.
struct SServerRules {
  std::vector<rarod::rule_t> own;
  std::exception_ptr ownError;
  std::vector<rarod::rule_t> vcenter;
  std::exception_ptr vcenterError;
};
// Runs anywhere (the page's worker): cmidEnumRules for the server, then for
// the vCenter when there is one.
SServerRules ReadServerRules(const std::wstring& server, const std::optional<std::wstring>& vcenter);

}  // namespace kelvo_rules
