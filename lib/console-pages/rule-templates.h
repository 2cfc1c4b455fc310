// The console's helper for access-rule templates: the server's predefined rule
// templates parsed into records with ready-made rules, the first free name of a
// template rule on a protected server, and the code-to-text tables of rule lists
// (protocol names, VPX driver rule directions and types).
//
// One instance per process (Instance()); its texts come from the console's
// resource module set with SetResourceModule (the executable by default). The
// code-name tables are built on first use, safely from any thread; GetTemplates
// and FindMaxTemplateSuffix make management calls through cmid and throw what
// they throw. The stored template schema describes an older, smaller format and
// is not enforced: a document is accepted when it is well-formed XML and has
// what the reading rules below need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "rarod/records.h"

namespace console {

struct RuleTemplate {
  std::wstring name;
  std::wstring descr;
  std::int32_t allow_anonymous = -1;      // 1 "true", 0 any other text, -1 absent
  std::int32_t allow_authenticated = -1;  // the same
  std::vector<rarod::rule_t> rules;
};

// The templates of a document, in document order. Throws CObError: E_FAIL with
// the parser's reason for text that is not well-formed; E_NOINTERFACE for a child
// of the root or of a template that is not an element (whitespace does not
// count); E_FAIL "Attribute '<name>' is missing." for a required attribute; the
// address parser's error for a mask that is not dotted IPv4. No partial result.
std::vector<RuleTemplate> ParseRuleTemplates(const std::wstring& document);

class CAccessRuleHelperImpl {
 public:
  static CAccessRuleHelperImpl& Instance();
  // The module whose string table holds the helper's texts (null: the executable).
  static void SetResourceModule(HINSTANCE module);

  // cmidGetPredefRuleTmpls, then ParseRuleTemplates.
  std::vector<RuleTemplate> GetTemplates();
  // The base name, or the base name with the suffix format (UI string 10146)
  // applied to 1, 2, ..., whichever first names no rule of the target (exact,
  // case-sensitive comparison). The name is not reserved.
  std::wstring FindMaxTemplateSuffix(const std::wstring& base, const std::wstring& target);

  std::wstring GetProtocolName(std::int32_t protocol) const;
  std::wstring GetVpxRuleDirectionName(std::int32_t code) const;
  std::wstring GetVpxRuleTypeName(std::int32_t code) const;

 private:
  CAccessRuleHelperImpl() = default;
};

// A string of the module's table; empty when missing.
std::wstring LoadUiText(HINSTANCE module, unsigned id);
// A wide format text applied to arguments by the safe formatter (printf-style or
// "%1%" placeholders); never throws for a bad format.
template <typename... Args>
std::wstring FormatUiText(const std::wstring& format, const Args&... args);

}  // namespace console

#include "commonlib/format.h"
#include "commonlib/utf8.h"

template <typename... Args>
std::wstring console::FormatUiText(const std::wstring& format, const Args&... args) {
  return FromUtf8(ob_str::Format(ob_str::WideToUtf8Skip(format.data(), format.size()), args...));
}
