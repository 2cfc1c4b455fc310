/*
 * Works in two passes over the principals. AddDefaultRules first scans them to learn which lookups
 * are needed, so the internal address and the host list are each fetched at most once, and then
 * walks them again, handing each matching template rule to AddAccessRule. That function adds one
 * rule on the server and extends the shared report only once the call has returned.
 * InstallDefaultRules wraps the whole in a hook that catches what still escapes and shows it as an
 * error message.
 */
#include "default-rules.h"

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "controls/wizard.h"
#include "users-common.h"

namespace kelvo_users {

namespace {

// The result points into the caller's vector, so it is valid only while that vector lives
// unchanged. Null when no name matches exactly; the first of equal names wins.
const console::RuleTemplate* FindTemplate(const std::vector<console::RuleTemplate>& templates, const std::wstring& name) {
  for (const auto& t : templates)
    if (t.name == name) return &t;
  return nullptr;
}

void AddAccessRule(const rarod::rule_t& templateRule, const rarod::user_info_t& principal, const std::wstring& target,
                   std::wstring& report, HINSTANCE resources) {
  try {
    auto& helper = console::CAccessRuleHelperImpl::Instance();
    rarod::rule_t rule = templateRule;
    rule.target = target;
    rule.user = principal.name;
    // Looked up per target just before the add, so rules added earlier in the same run count too.
    rule.name = helper.FindMaxTemplateSuffix(templateRule.name, target);
    const std::wstring protocol = helper.GetProtocolName(static_cast<std::int32_t>(rule.protocol));
    ob_log::Info(ob_str::Format(
        "Adding access rule. source: '%s', target: '%s', user: '%s', protocol: '%s', source port: '%d', target port: "
        "'%d', disable_proxy: '%s', forced_ssl_proxy: '%s' .",
        ToUtf8(rule.source), ToUtf8(rule.target), ToUtf8(rule.user), ToUtf8(protocol), static_cast<int>(rule.source_port),
        static_cast<int>(rule.target_port), (rule.flags & 0x1000) ? "true" : "false", (rule.flags & 0x1) ? "true" : "false"));
    cmidAddRule(rule);
    ob_log::Info("Access rule has been successfully added.");
    // Reached only when cmidAddRule did not throw. The rule itself carries principal.name, while
    // the report shows text_b.
    report += console::FormatUiText(UsersText(resources, 1441), rule.name, principal.text_b, rule.target,
                                    static_cast<int>(rule.target_port), protocol);
  } catch (const std::exception& e) {
    ob_log::Error(ob_str::Format("%s %s", ToUtf8(UsersText(resources, 159)), ob::GetExceptionText(e)));
  }
}

}  // namespace

std::wstring AddDefaultRules(const std::vector<std::shared_ptr<rarod::user_info_t>>& principals, HINSTANCE resources) {
  std::wstring report;
  bool anyAdmin = false, anyVmUser = false;
  for (const auto& p : principals) {
    anyAdmin = anyAdmin || IsSecurityAdmin(*p);
    anyVmUser = anyVmUser || IsVmUser(*p);
  }
  std::wstring address;
  // Runs before the first rule is added, so a throw here leaves nothing half done.
  if (anyAdmin) cmidGetGreltInternalInterface(&address);
  std::vector<rarod::target_t> hosts;
  if (anyVmUser) {
    ob_log::Info("Enumerating ESX-servers.");
    try {
      cmidEnumTargets(4, &hosts);
    } catch (const std::exception& e) {
      ob_log::Error(ob_str::Format("%s %s", ToUtf8(UsersText(resources, 157)), ob::GetExceptionText(e)));
      // A failed enumeration may have filled part of the list; emptying it skips the
      // virtual-machine rules altogether, while the administrators' rules still go on.
      hosts.clear();
    }
  }
  const auto templates = console::CAccessRuleHelperImpl::Instance().GetTemplates();
  const auto* adminTemplate = FindTemplate(templates, UsersText(resources, 1439));
  const auto* vmTemplate = FindTemplate(templates, UsersText(resources, 1440));
  for (const auto& p : principals) {
    // The two checks are independent, so a principal that passes both gets both sets, and a
    // template that was not found just skips its set. Two hosts and two template rules make four
    // adds, host by host.
    if (IsSecurityAdmin(*p) && adminTemplate)
      for (const auto& rule : adminTemplate->rules) AddAccessRule(rule, *p, address, report, resources);
    if (IsVmUser(*p) && vmTemplate && !hosts.empty())
      for (const auto& host : hosts)
        for (const auto& rule : vmTemplate->rules) AddAccessRule(rule, *p, host.name, report, resources);
  }
  return report;
}

void InstallDefaultRules(HINSTANCE resources) {
  // The handle is captured by value because the hook runs after this function has returned.
  SetDefaultRulesHook([resources](const std::vector<std::shared_ptr<rarod::user_info_t>>& added, bool report, HWND parent) {
    try {
      const std::wstring text = AddDefaultRules(added, resources);
      if (report && !text.empty())
        ob_ctl::ShowWzdMessage(parent, UsersText(resources, 1442) + L"\r\n\r\n" + text, UsersText(resources, 128),
                               MB_ICONINFORMATION);
    } catch (const std::exception& e) {
      ob_log::Error(ob::GetExceptionText(e));
      ob_ctl::ShowWzdMessage(parent, FromUtf8(ob::GetExceptionText(e)), UsersText(resources, 128), MB_ICONERROR);
    }
  });
}

}  // namespace kelvo_users
