// The access rules area's rules, without windows: the principal choices a rule
// may name ("*" any authorised principal, "#" anonymous, and the server's
// principals), the choices a new rule is offered by networking mode and
// perimeter, the implicit rules a host inherits from its vCenter server, the
// proxy flags a new or changed rule is sent with, rule comparison, the server
// search, which commands are enabled for a selection, and the rows of both
// list exports. The page and the dialogs ask these what to show and send.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console-pages/export-writer.h"
#include "rarod/records.h"
#include "ui-console/literal-match.h"
#include "users-models.h"

namespace kelvo_rules {

using kelvo_users::PrincipalEntry;
// Display text -> entry, in key order.
using PrincipalChoices = std::map<std::wstring, PrincipalEntry>;

inline constexpr std::uint32_t kSpecialKind = 6;  // "*" and "#": never removed by the chooser
inline constexpr wchar_t kAnyPrincipal[] = L"*";
inline constexpr wchar_t kAnonymous[] = L"#";
inline constexpr std::uint32_t kProhibitingFlags = 0x500;

// The display texts of the two special entries (UI strings 411 and 542).
struct SpecialTexts {
  std::wstring any;
  std::wstring anonymous;
};

// The server's principals as choices: a computer account is kind 1, any other
// kind 2; keyed by the name when the role word has bit 0x10, else by the
// second name (a later principal with the same key replaces the earlier); then
// the two special entries.
PrincipalChoices BuildPrincipalChoices(const std::vector<rarod::user_info_t>& principals, const SpecialTexts& texts);
PrincipalEntry AnyEntry(const SpecialTexts& texts);
PrincipalEntry AnonymousEntry(const SpecialTexts& texts);

// The key of the first choice naming the user; the user itself when none does.
std::wstring UserDisplayText(const PrincipalChoices& choices, const std::wstring& user);

// What decides the principals a new or changed rule is offered.
struct PrincipalQuery {
  int selectedServers = 0;
  std::uint32_t networkingMode = 0;
  std::wstring server;  // the current server
  std::function<bool(const std::wstring& server)> insidePerimeter;
  std::function<std::pair<std::wstring, std::wstring>()> reservationAddresses;
  std::function<std::wstring()> internalInterface;
  std::function<std::wstring()> externalInterface;
  // The host resolves to the address (a dotted address stands for itself).
  std::function<bool(const std::wstring& host, const std::wstring& address)> hostHasAddress;
};
// The choices and the default display text. Outside the perimeter in mode 0
// (at most one server): only "#". Otherwise all choices with "*" the default;
// in mode 1 with one server, "#" only when the server has one of the
// reservation addresses (or, with no first reservation address, one of the
// authentication server's interfaces). The query's failures propagate.
void FillRulePrincipals(const PrincipalChoices& all, const PrincipalQuery& query, const SpecialTexts& texts,
                        PrincipalChoices& out, std::wstring& defaultText);

// The choices the rule properties dialog offers for an existing rule: a rule
// whose user is none of the choices gets its own user as a choice (kind 2,
// keyed by the user's name), so opening and saving it never changes whom it
// names. The key the rule's user shows under is returned.
std::wstring OfferRuleUser(PrincipalChoices& choices, const std::wstring& user);

// ---- Rules of servers
inline bool IsExplicit(const rarod::rule_t& rule) { return (rule.kind & 0x1) != 0; }

// The first vCenter rule of each distinct user, made implicit (kind bit 0x1 clear).
std::vector<rarod::rule_t> InheritedRules(const std::vector<rarod::rule_t>& vcenterRules);

// The vCenter whose rules the current server inherits: the server must be
// shown as an ESXi host (type 4); the first held record with its name and a
// managing vCenter gives it.
std::optional<std::wstring> InheritingVcenter(const std::wstring& server,
                                              const std::vector<const rarod::target_t*>& shown,
                                              const std::vector<std::shared_ptr<rarod::target_t>>& held);

// The flags a rule is added with. Template rules: disable_proxy for "#" and
// whenever forced_ssl_proxy is clear. Others: disable_proxy when
// forced_ssl_proxy is clear, else set only for a server added by hand (type 1).
std::uint32_t FlagsForAdd(const rarod::rule_t& rule, bool fromTemplate, std::uint32_t targetType);
// A change that clears forced_ssl_proxy sets disable_proxy.
void FlagsForChange(rarod::rule_t& changed, const rarod::rule_t& old);
// Equal in every field but the id (the two prohibiting bits compared together).
bool IsSameRule(const rarod::rule_t& a, const rarod::rule_t& b);
// The servers' types t for which a single selection passes the "one server of
// type 2, 4 or 8" flag to the wizard.
inline bool IsInfrastructureType(std::uint32_t t) { return (t & 0xE) == t && t != 0; }

// ---- The server search
// Empty text, or the text (literally, any case) in the name, product text or description.
bool MatchesSearchText(const ob_console::CLiteralMatcher& search, const rarod::target_t& target);
// Every occurrence of "VMware" removed.
std::wstring WithoutVendor(std::wstring productText);

// ---- Enabling
inline bool HasMarker(std::uint32_t type) { return type == 4 || type == 128; }
struct ControlsState {
  std::map<int, bool> enabled;
  bool countWithSelection = false;
  // Enable (1161/1011) and disable (1162/1025) shown; none: as they are.
  std::optional<bool> showEnable, showDisable;
};
ControlsState TargetControls(bool hasCurrentServer, const std::vector<std::uint32_t>& selectedTypes, int rows);
ControlsState RuleControls(const std::vector<const rarod::rule_t*>& selected, int rows, bool filling);

// ---- Exports
// (m & 0xFF).(m >> 8 & 0xFF).(m >> 16 & 0xFF).(m >> 24)
std::wstring DottedMask(std::uint32_t mask);
console::ExportRow TargetExportRow(const rarod::target_t& target);
console::ExportRow RuleExportRow(const rarod::rule_t& rule);
// The title, then the explicit rules among `rules`, in order.
std::vector<console::ExportRow> RulesExport(console::ExportRow title, const std::vector<const rarod::rule_t*>& rules);

// Leading and trailing blanks (space, tab, line breaks) removed.
std::wstring TrimText(const std::wstring& text);
// Upper case by the window layer's Unicode rules.
std::wstring UpperText(std::wstring text);

}  // namespace kelvo_rules
