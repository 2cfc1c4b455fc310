/*
 * Turns an XML document of predefined rule templates into records that hold ready rules, and
 * supplies the texts a rule list shows. GetTemplates fetches the document through cmid and hands
 * it to ParseRuleTemplates, which walks templates and then their rules and throws at the first one
 * it cannot read. FindMaxTemplateSuffix asks for the rules of a target and counts upwards to a
 * free name. The texts come from the string table of g_module, so SetResourceModule has to run
 * before a text is needed from another module than the executable.
 */
#include "console-pages/rule-templates.h"

#include <atomic>
#include <map>
#include <set>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "console-pages/address.h"
#include "console-pages/console-util.h"
#include "platform/base/errors.h"
#include "platform/resource/resource.h"
#include "ui-console/xml-helpers.h"

namespace console {

namespace {

// Atomic because the setter and the text lookups may run on different threads.
std::atomic<HINSTANCE> g_module{nullptr};

std::uint32_t Mask(const std::wstring& text) { return ob::ParseIp(ob_str::WideToUtf8Skip(text.data(), text.size()), false); }

// 1 for "true", 0 for any other text, -1 when the attribute is left out.
std::int32_t ThreeState(const ob_console::CAttrMap& attributes, std::wstring_view name) {
  const auto value = attributes.FindAttr(name);
  if (!value) return -1;
  // The comparison is exact, so "True" gives 0, not 1.
  return *value == L"true" ? 1 : 0;
}

}  // namespace

std::wstring LoadUiText(HINSTANCE module, unsigned id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0 LoadStringW stores a pointer to the resource itself and returns its
  // length. That text need not end in a null, so the copy goes by the length.
  const int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 && text ? std::wstring(text, static_cast<std::size_t>(n)) : std::wstring();
}

std::vector<RuleTemplate> ParseRuleTemplates(const std::wstring& document) {
  // A child that is not an element has no attributes: asking for them throws
  // E_NOINTERFACE, which ends the load.
  const ob_console::CElem root = ob_console::CElem::Parse(ob_str::WideToUtf8Skip(document.data(), document.size()));
  const ob_console::CNodeList templates = root.GetChildren();
  // Sized once, so the record reference taken in the loop stays valid.
  std::vector<RuleTemplate> out(static_cast<std::size_t>(templates.GetCount()));
  for (long i = 0; i < templates.GetCount(); ++i) {
    const ob_console::CElem t = templates.Get(i);
    const ob_console::CAttrMap ta = t.GetAttributes();
    RuleTemplate& record = out[static_cast<std::size_t>(i)];
    record.name = ta.GetAttr(L"name");
    record.descr = ta.GetAttr(L"descr");
    const ob_console::CNodeList rules = t.GetChildren();
    record.rules.reserve(static_cast<std::size_t>(rules.GetCount()));
    // Read before the rules are visited: a template without rules must have it too.
    const std::wstring shortName = ta.GetAttr(L"shortname");
    record.allow_anonymous = ThreeState(ta, L"allow_anonymous");
    record.allow_authenticated = ThreeState(ta, L"allow_authenticated");
    for (long j = 0; j < rules.GetCount(); ++j) {
      const ob_console::CAttrMap r = rules.Get(j).GetAttributes();
      rarod::rule_t rule{};
      rule.target_mask = 0;
      rule.source_mask = 0;
      rule.name = shortName;
      rule.description = record.name;
      // A rule's own descr counts only together with its own name; an unnamed rule keeps the
      // template's short name and name.
      if (auto name = r.FindAttr(L"name")) {
        rule.name = std::move(*name);
        if (auto descr = r.FindAttr(L"descr")) rule.description = std::move(*descr);
      }
      rule.source = r.GetAttr(L"src");
      rule.source_mask = Mask(r.GetAttr(L"smsk"));
      // Leading digits are enough: "80x" gives 80, while "abc" and an empty text give 0.
      rule.source_port = static_cast<std::uint32_t>(ParseInt(r.GetAttr(L"sport")));
      rule.target_mask = Mask(r.GetAttr(L"tmsk"));
      rule.target_port = static_cast<std::uint32_t>(ParseInt(r.GetAttr(L"tport")));
      rule.protocol = static_cast<std::uint32_t>(ParseInt(r.GetAttr(L"proto")));
      rule.enabled = ParseInt(r.GetAttr(L"en")) != 0;
      // This attribute is required and throws when absent; forced_ssl_proxy below may be left out.
      // Both need the exact text "true".
      if (r.GetAttr(L"disable_proxy") == L"true") rule.flags |= rarod::RULE_DISABLE_PROXY;
      if (r.FindAttr(L"forced_ssl_proxy") == std::optional<std::wstring>(L"true"))
        rule.flags |= rarod::RULE_FORCED_SSL_PROXY;
      record.rules.push_back(std::move(rule));
    }
  }
  return out;
}

CAccessRuleHelperImpl& CAccessRuleHelperImpl::Instance() {
  static CAccessRuleHelperImpl instance;
  return instance;
}

void CAccessRuleHelperImpl::SetResourceModule(HINSTANCE module) { g_module = module; }

std::vector<RuleTemplate> CAccessRuleHelperImpl::GetTemplates() {
  std::wstring text;
  cmidGetPredefRuleTmpls(false, &text);
  return ParseRuleTemplates(text);
}

std::wstring CAccessRuleHelperImpl::FindMaxTemplateSuffix(const std::wstring& base, const std::wstring& target) {
  ob_log::DebugFormat("finding max template suffix for rule '%s' on target '%s'", base, target);
  std::vector<rarod::rule_t> rules;
  cmidEnumRules(target, &rules);
  std::set<std::wstring> taken;
  for (const auto& r : rules) taken.insert(r.name);
  const std::wstring suffix = LoadUiText(g_module, 10146);
  for (unsigned i = 0;; ++i) {
    // With N and N (1) taken, 0 and 1 are passed over and 2 gives N (2).
    const std::wstring candidate = i == 0 ? base : base + FormatUiText(suffix, i);
    if (!taken.contains(candidate)) return candidate;
  }
}

std::wstring CAccessRuleHelperImpl::GetProtocolName(std::int32_t protocol) const {
  static const std::map<std::int32_t, unsigned> table{{6, 119}, {17, 120}, {1, 121}};
  const auto it = table.find(protocol);
  if (it != table.end()) return LoadUiText(g_module, it->second);
  // A number outside the table is put into a general text, so 47 still shows as 47.
  return FormatUiText(LoadUiText(g_module, 122), protocol);
}

std::wstring CAccessRuleHelperImpl::GetVpxRuleDirectionName(std::int32_t code) const {
  static const std::map<std::int32_t, unsigned> table{{1, 585}, {2, 586}};
  const auto it = table.find(code);
  return it == table.end() ? std::wstring() : LoadUiText(g_module, it->second);
}

std::wstring CAccessRuleHelperImpl::GetVpxRuleTypeName(std::int32_t code) const {
  static const std::map<std::int32_t, unsigned> table{{0, 606}, {1, 607}, {2, 608}, {4, 609}};
  const auto it = table.find(code);
  // An unknown code gets the text of type 0, whereas an unknown direction above gives an empty
  // one.
  return LoadUiText(g_module, it == table.end() ? 606u : it->second);
}

}  // namespace console
