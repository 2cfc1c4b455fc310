/*
 * Picks a principal's list image from its flags and gives principals the rules of the predefined
 * templates. Role bits decide which template applies and on which targets; a copy of each template
 * rule goes to the daemon per target, and the lines of those that succeeded gather in one text.
 * Reporting is a separate last step, so the daemon calls can run off the window thread.
 */
#include "console-helpers.h"

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "console-pages/rule-templates.h"
#include "error-reporter.h"
#include "page-host.h"
#include "platform/ui/dialog/dialogs.h"
#include "shell-util.h"

namespace admin {

// The order of the tests decides which flag wins. A locked computer with bit 0x10 gets 6, not 4,
// and a locked root administrator gets 1, not 2.
int GetPrincipalImageIndex(const rarod::user_info_t& u) {
  if (IsComputerPrincipal(u) && HasRoleBit0x10(u)) return 6;
  if (IsComputerPrincipal(u) && IsAccountLocked(u)) return 4;
  if (IsComputerPrincipal(u)) return 3;
  if (HasRoleBit0x10(u)) return 5;
  if (IsAccountLocked(u)) return 1;
  if (IsRootSecurityAdmin(u)) return 2;
  if (IsSecurityAdmin(u)) return 7;
  return 0;
}

namespace {

const char* TrueFalse(bool v) { return v ? "true" : "false"; }

void AddAccessRule(const rarod::rule_t& templateRule, const rarod::user_info_t& principal, const std::wstring& target,
                   std::wstring& report) {
  try {
    auto& helper = console::CAccessRuleHelperImpl::Instance();
    rarod::rule_t rule = templateRule;
    rule.target = target;
    rule.user = principal.name;
    rule.name = helper.FindMaxTemplateSuffix(templateRule.name, target);
    const std::wstring protocol = helper.GetProtocolName(static_cast<std::int32_t>(rule.protocol));
    ob_log::InfoFormat(
        "Adding access rule. source: '%1%', target: '%2%', user: '%3%', protocol: '%4%', source port: '%5%', "
        "target port: '%6%', disable_proxy: '%7%', forced_ssl_proxy: '%8%' .",
        rule.source, rule.target, rule.user, protocol, rule.source_port, rule.target_port,
        TrueFalse(IsRuleProxyDisabled(rule)), TrueFalse(IsRuleSslProxyForced(rule)));
    // The report line is written after this call, so a rule that fails by throwing is logged but
    // not listed.
    cmidAddRule(rule);
    ob_log::Info("Access rule has been successfully added.");
    report += ob_str::FormatW(ob_res::LoadString(1441), rule.name, principal.text_b, target, rule.target_port, protocol);
  } catch (const std::exception& e) {
    CErrorReporter::Instance()->ShowError(nullptr, e, 159, false, MB_ICONERROR);
  }
}

const console::RuleTemplate* FindTemplate(const std::vector<console::RuleTemplate>& templates,
                                          const std::wstring& name) {
  // The result points into the caller's vector and holds while that lives unchanged; null when no
  // name matches.
  for (const auto& t : templates)
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace

void AddDefaultRulesForPrincipals(const std::vector<std::shared_ptr<rarod::user_info_t>>& principals,
                                  IPageHost* pageHost, bool report, HWND parent) {
  std::vector<rarod::user_info_t> records;
  for (const auto& p : principals) records.push_back(*p);
  ReportDefaultRules(GiveDefaultRules(records), pageHost, report, parent);
}

std::wstring GiveDefaultRules(const std::vector<rarod::user_info_t>& principals) {
  std::wstring text;
  // The roles are gathered first so that the interface and the hosts are each asked for at most
  // once, and not at all when no principal needs them.
  bool anyAdmin = false, anyVmUser = false;
  for (const auto& p : principals) {
    anyAdmin |= IsSecurityAdmin(p);
    anyVmUser |= IsVmUser(p);
  }
  std::wstring internal;
  if (anyAdmin) cmidGetGreltInternalInterface(&internal);
  std::vector<rarod::target_t> hosts;
  if (anyVmUser) {
    try {
      ob_log::Info("Enumerating ESX-servers.");
      cmidEnumTargets(4, &hosts);
    } catch (const std::exception& e) {
      CErrorReporter::Instance()->ShowError(nullptr, e, 157, false, MB_ICONERROR);  // logged only
      // A list cut short by the failure is dropped: VM users then get no rules, while
      // administrators still get theirs.
      hosts.clear();
    }
  }
  const auto templates = console::CAccessRuleHelperImpl::Instance().GetTemplates();
  const console::RuleTemplate* admin = FindTemplate(templates, ob_res::LoadString(1439));
  const console::RuleTemplate* vmUser = FindTemplate(templates, ob_res::LoadString(1440));
  for (const auto& p : principals) {
    if (IsSecurityAdmin(p) && admin)
      for (const auto& rule : admin->rules) AddAccessRule(rule, p, internal, text);
    // With 3 hosts and 2 template rules a VM user gets 6 additions. A principal with both roles
    // passes both tests.
    if (IsVmUser(p) && vmUser && !hosts.empty())
      for (const auto& host : hosts)
        for (const auto& rule : vmUser->rules) AddAccessRule(rule, p, host.name, text);
  }
  return text;
}

void ReportDefaultRules(const std::wstring& text, IPageHost* pageHost, bool report, HWND parent) {
  if (report && !text.empty())
    ShowConsoleMessage(parent, ob_res::LoadString(1442), LoadAppTitle(), MB_ICONINFORMATION, text);
  // Sent even when no rule was added or no report was asked for.
  if (pageHost) pageHost->SendToPage(174, ConsoleMessage{0, std::wstring()});
}

}  // namespace admin
