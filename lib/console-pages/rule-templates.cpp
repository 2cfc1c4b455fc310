#include "console-pages/rule-templates.h"

#include <atomic>
#include <map>
#include <set>

#include <pugixml.hpp>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "console-pages/address.h"
#include "console-pages/console-util.h"
#include "platform/base/errors.h"
#include "platform/resource/resource.h"

namespace console {

namespace {

std::atomic<HINSTANCE> g_module{nullptr};

// The reading rules of the console's XML helpers, over pugixml, kept private
// until the shared helpers are folded in: a node that is not an element is
// E_NOINTERFACE; a missing attribute is E_FAIL "Attribute '%s' is missing.".
pugi::xml_node AsElement(const pugi::xml_node& node) {
  if (node.type() != pugi::node_element) ob::ThrowError(E_NOINTERFACE, "No such interface supported", OB_WHERE);
  return node;
}

std::wstring Attribute(const pugi::xml_node& element, const char* name) {
  const pugi::xml_attribute a = element.attribute(name);
  if (!a) ob::ThrowError(E_FAIL, ob_str::Format("Attribute '%s' is missing.", name), OB_WHERE);
  return FromUtf8(a.value());
}

bool HasAttribute(const pugi::xml_node& element, const char* name) { return static_cast<bool>(element.attribute(name)); }

std::uint32_t Mask(const std::wstring& text) { return ob::ParseIp(ob_str::WideToUtf8Skip(text.data(), text.size()), false); }

std::vector<pugi::xml_node> Children(const pugi::xml_node& parent) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) out.push_back(c);
  return out;
}

std::int32_t ThreeState(const pugi::xml_node& element, const char* name) {
  if (!HasAttribute(element, name)) return -1;
  return Attribute(element, name) == L"true" ? 1 : 0;
}

}  // namespace

std::wstring LoadUiText(HINSTANCE module, unsigned id) {
  const wchar_t* text = nullptr;
  const int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 && text ? std::wstring(text, static_cast<std::size_t>(n)) : std::wstring();
}

std::vector<RuleTemplate> ParseRuleTemplates(const std::wstring& document) {
  pugi::xml_document doc;
  const std::string text = ob_str::WideToUtf8Skip(document.data(), document.size());
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi,
                      pugi::encoding_utf8);
  if (!parsed) ob::ThrowError(E_FAIL, parsed.description(), OB_WHERE);
  const pugi::xml_node root = doc.document_element();
  if (!root) ob::ThrowError(E_FAIL, "The template document has no root element.", OB_WHERE);

  const auto templates = Children(root);
  std::vector<RuleTemplate> out(templates.size());
  for (std::size_t i = 0; i < templates.size(); ++i) {
    const pugi::xml_node t = AsElement(templates[i]);
    RuleTemplate& record = out[i];
    record.name = Attribute(t, "name");
    record.descr = Attribute(t, "descr");
    const auto rules = Children(t);
    record.rules.reserve(rules.size());
    const std::wstring shortName = Attribute(t, "shortname");
    record.allow_anonymous = ThreeState(t, "allow_anonymous");
    record.allow_authenticated = ThreeState(t, "allow_authenticated");
    for (const pugi::xml_node& node : rules) {
      const pugi::xml_node r = AsElement(node);
      rarod::rule_t rule{};
      rule.target_mask = 0;
      rule.source_mask = 0;
      rule.name = shortName;
      rule.description = record.name;
      if (HasAttribute(r, "name")) {
        rule.name = Attribute(r, "name");
        if (HasAttribute(r, "descr")) rule.description = Attribute(r, "descr");
      }
      rule.source = Attribute(r, "src");
      rule.source_mask = Mask(Attribute(r, "smsk"));
      rule.source_port = static_cast<std::uint32_t>(ParseInt(Attribute(r, "sport")));
      rule.target_mask = Mask(Attribute(r, "tmsk"));
      rule.target_port = static_cast<std::uint32_t>(ParseInt(Attribute(r, "tport")));
      rule.protocol = static_cast<std::uint32_t>(ParseInt(Attribute(r, "proto")));
      rule.enabled = ParseInt(Attribute(r, "en")) != 0;
      if (Attribute(r, "disable_proxy") == L"true") rule.flags |= rarod::RULE_DISABLE_PROXY;
      if (HasAttribute(r, "forced_ssl_proxy") && Attribute(r, "forced_ssl_proxy") == L"true")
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
    const std::wstring candidate = i == 0 ? base : base + FormatUiText(suffix, i);
    if (!taken.contains(candidate)) return candidate;
  }
}

std::wstring CAccessRuleHelperImpl::GetProtocolName(std::int32_t protocol) const {
  static const std::map<std::int32_t, unsigned> table{{6, 119}, {17, 120}, {1, 121}};
  const auto it = table.find(protocol);
  if (it != table.end()) return LoadUiText(g_module, it->second);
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
  return LoadUiText(g_module, it == table.end() ? 606u : it->second);
}

}  // namespace console
