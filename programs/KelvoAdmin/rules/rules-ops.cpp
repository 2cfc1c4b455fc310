/*
 * Sends access rule additions and changes to the daemon through cmid and reads a server's rules
 * back, blocking the caller until each call returns. The work is done on copies, and the records
 * go back by value, so the caller's own lists change only when it applies the answer. Failures
 * take three ways: an addition counts its refusals and goes on, a change lets the exception
 * through, and a read keeps it beside the rows as an exception pointer.
 */
#include "rules-ops.h"

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "rules-core.h"

namespace kelvo_rules {

namespace {
const char* Bool(bool b) { return b ? "true" : "false"; }
std::string ProtocolName(const rarod::rule_t& r) {
  return ToUtf8(console::CAccessRuleHelperImpl::Instance().GetProtocolName(static_cast<std::int32_t>(r.protocol)));
}
}  // namespace

AddRulesResult AddRulesToServers(const AddRulesRequest& request) {
  AddRulesResult result;
  for (const auto& server : request.servers) {
    for (const auto& wizardRule : request.rules) {
      // A fresh copy for each pair of server and rule: the target, flags, name and id set below
      // must not carry over to the next server.
      rarod::rule_t rule = wizardRule;
      rule.target = server;
      try {
        if (request.fromTemplates) {
          rule.flags = FlagsForAdd(rule, true, 0);
          rule.name = request.freeName ? request.freeName(rule.name, server)
                                       : console::CAccessRuleHelperImpl::Instance().FindMaxTemplateSuffix(rule.name, server);
          ob_log::Info(ob_str::Format(
              "Adding access rule by template. name: '%s', source: '%s', target: '%s', user: '%s', protocol: '%s', "
              "source port: '%d', target port: '%d'.",
              ToUtf8(rule.name), ToUtf8(rule.source), ToUtf8(rule.target), ToUtf8(rule.user), ProtocolName(rule),
              rule.source_port, rule.target_port));
        } else {
          // Without a targetType callback a server counts as type 1.
          rule.flags = FlagsForAdd(rule, false, request.targetType ? request.targetType(server) : 1);
          ob_log::Info(ob_str::Format(
              "Adding access rule. source: '%s', target: '%s', user: '%s', protocol: '%s', source port: '%d', target "
              "port: '%d', disable_proxy: '%s', forced_ssl_proxy: '%s' .",
              ToUtf8(rule.source), ToUtf8(rule.target), ToUtf8(rule.user), ProtocolName(rule), rule.source_port,
              rule.target_port, Bool(rule.flags & rarod::RULE_DISABLE_PROXY),
              Bool(rule.flags & rarod::RULE_FORCED_SSL_PROXY)));
        }
        rule.id = cmidAddRule(rule);
        ob_log::Info(request.fromTemplates
                         ? ob_str::Format("Access rule '%s' has been successfully added.", ToUtf8(rule.name))
                         : std::string("Access rule has been successfully added."));
        // Reached only once cmidAddRule has returned, so `added` holds accepted rules: three rules
        // to two servers with one refusal give five entries and failures 1.
        result.added.push_back(rule);
      } catch (const std::exception& e) {
        ++result.failures;
        ob_log::Error(ob::GetExceptionText(e));
        // Called inside the catch block, so std::current_exception() in the callback still yields
        // this refusal; CRulesPage::SendRules collects them that way.
        if (request.refused) request.refused(rule, e);
      }
    }
  }
  return result;
}

rarod::rule_t PrepareChange(const rarod::rule_t& old, rarod::rule_t edited, bool& send) {
  // The id goes in before the comparison and before anything is sent, so an edited copy without an
  // id of its own still names the old record.
  edited.id = old.id;
  send = !IsSameRule(edited, old);
  if (send) FlagsForChange(edited, old);
  return edited;
}

rarod::rule_t ChangeRule(const rarod::rule_t& old, const rarod::rule_t& edited) {
  bool send = false;
  rarod::rule_t changed = PrepareChange(old, edited, send);
  ob_log::Info(ob_str::Format("Changing access rule. Source: '%s', target: '%s', user: '%s', protocol: '%s'.",
                              ToUtf8(old.source), ToUtf8(old.target), ToUtf8(old.user), ProtocolName(old)));
  if (!send) return changed;
  ob_log::Info(ob_str::Format("New rule source: '%s', target: '%s', user: '%s', protocol: '%s', state: '%s'.",
                              ToUtf8(changed.source), ToUtf8(changed.target), ToUtf8(changed.user),
                              ProtocolName(changed), changed.enabled ? "enabled" : "disabled"));
  // Kept aside because the call gets a pointer to the record: should the id be 0 afterwards, the
  // old one is put back.
  const std::uint32_t id = changed.id;
  cmidChangeRule(&changed);
  if (changed.id == 0) changed.id = id;
  ob_log::Info(ob_str::Format("Rule has been successfully changed. Rule.id: '%d'", changed.id));
  return changed;
}

SServerRules ReadServerRules(const std::wstring& server, const std::optional<std::wstring>& vcenter) {
  SServerRules read;
  try {
    ob_log::Info(ob_str::Format("Enumerating target server '%s' rules.", ToUtf8(server)));
    cmidEnumRules(server, &read.own);
  } catch (...) {
    // A read that failed midway may have left rows behind; a part with an error is handed over
    // empty.
    read.own.clear();
    read.ownError = std::current_exception();
  }
  if (!vcenter) return read;
  try {
    ob_log::Info(ob_str::Format("Enumerating target server '%s' rules.", ToUtf8(server)));
    cmidEnumRules(*vcenter, &read.vcenter);
  } catch (...) {
    read.vcenter.clear();
    read.vcenterError = std::current_exception();
  }
  return read;
}

}  // namespace kelvo_rules
