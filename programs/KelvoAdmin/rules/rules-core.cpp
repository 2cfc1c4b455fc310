/*
 * Turns principal, rule and server records into the choices, flags, control states and export rows
 * the rules area works with. The functions hold no state of their own; what they need from the
 * network or server configuration comes in through the callbacks of `PrincipalQuery`. Principal
 * choices are keyed by display text while rules name a principal by id, so the lookups go from id
 * back to key. Bit 0x1 of a rule's kind ties several parts together: inherited copies lose it, and
 * the control states and the export then treat them as implicit.
 */
#include "rules-core.h"

#include <algorithm>

#include "platform/ui/user/winuser.h"

namespace kelvo_rules {

PrincipalEntry AnyEntry(const SpecialTexts& texts) { return {kAnyPrincipal, kSpecialKind, texts.any, 0}; }
PrincipalEntry AnonymousEntry(const SpecialTexts& texts) { return {kAnonymous, kSpecialKind, texts.anonymous, 0}; }

// The special entries go in last, so a principal whose display text equals one of theirs is
// replaced and "*" and "#" can always be chosen.
PrincipalChoices BuildPrincipalChoices(const std::vector<rarod::user_info_t>& principals, const SpecialTexts& texts) {
  PrincipalChoices out;
  for (const auto& p : principals) {
    PrincipalEntry entry;
    entry.id = p.name;
    entry.kind = (p.roles & rarod::ROLE_COMPUTER_ACCOUNT) ? 1u : 2u;
    entry.image = (p.roles & rarod::ROLE_COMPUTER_ACCOUNT) ? 3 : 0;
    entry.displayName = (p.roles & 0x10) ? p.name : p.text_b;
    if (entry.displayName.empty()) entry.displayName = p.name;  // a principal never shows as a blank
    out[entry.displayName] = entry;
  }
  out[texts.any] = AnyEntry(texts);
  out[texts.anonymous] = AnonymousEntry(texts);
  return out;
}

std::wstring UserDisplayText(const PrincipalChoices& choices, const std::wstring& user) {
  for (const auto& [key, entry] : choices)
    if (entry.id == user) return key;
  return user;
}

// `all` and `out` must be different maps, because `out` is cleared before `all` is read. The "#"
// entry is erased by its display text, so `texts` must be the same texts `all` was built with.
void FillRulePrincipals(const PrincipalChoices& all, const PrincipalQuery& query, const SpecialTexts& texts,
                        PrincipalChoices& out, std::wstring& defaultText) {
  out.clear();
  // The perimeter is asked last, so the callback runs only for at most one server in mode 0.
  if (query.selectedServers <= 1 && query.networkingMode == 0 && !query.insidePerimeter(query.server)) {
    defaultText = texts.anonymous;
    out[texts.anonymous] = AnonymousEntry(texts);
    return;
  }
  out = all;
  defaultText = texts.any;
  if (query.selectedServers >= 2 || query.networkingMode != 1) return;
  auto [first, second] = query.reservationAddresses();
  // An empty first address drops the whole pair: both interfaces are used, even if a second
  // reservation address was given.
  if (first.empty()) {
    first = query.internalInterface();
    second = query.externalInterface();
  }
  const bool reaches = (!first.empty() && query.hostHasAddress(query.server, first)) ||
                       (!second.empty() && query.hostHasAddress(query.server, second));
  if (!reaches) out.erase(texts.anonymous);
}

std::wstring OfferRuleUser(PrincipalChoices& choices, const std::wstring& user) {
  for (const auto& [key, entry] : choices)
    if (entry.id == user) return key;
  // The padding changes only the key, and the entry's id stays the exact user. If "bob" is already
  // the display text of another id, the new key is "bob " with id "bob".
  std::wstring key = user;
  while (choices.count(key)) key += L' ';  // a display text already taken by another principal
  choices[key] = PrincipalEntry{user, 2u, key, 0};
  return key;
}

std::vector<rarod::rule_t> InheritedRules(const std::vector<rarod::rule_t>& vcenterRules) {
  std::vector<rarod::rule_t> out;
  std::set<std::wstring> users;
  for (const auto& rule : vcenterRules) {
    // `insert` reports false for a user already seen, so the order of the vCenter rules decides
    // which one is kept.
    if (!users.insert(rule.user).second) continue;
    rarod::rule_t copy = rule;
    copy.kind &= ~0x1u;
    out.push_back(std::move(copy));
  }
  return out;
}

std::optional<std::wstring> InheritingVcenter(const std::wstring& server,
                                              const std::vector<const rarod::target_t*>& shown,
                                              const std::vector<std::shared_ptr<rarod::target_t>>& held) {
  if (server.empty()) return std::nullopt;
  const bool isHost = std::any_of(shown.begin(), shown.end(), [&](const rarod::target_t* t) {
    return t && t->name == server && static_cast<std::uint32_t>(t->type) == 4;
  });
  if (!isHost) return std::nullopt;
  // A record without a managing vCenter is passed over, so a later record of the same name can
  // still supply one.
  for (const auto& t : held)
    if (t && t->name == server && !t->vcenter_host.empty()) return t->vcenter_host;
  return std::nullopt;
}

std::uint32_t FlagsForAdd(const rarod::rule_t& rule, bool fromTemplate, std::uint32_t targetType) {
  std::uint32_t flags = rule.flags;
  const bool forced = (flags & rarod::RULE_FORCED_SSL_PROXY) != 0;
  if (fromTemplate) {
    // Template rules only ever gain the bit here; one already set in the template stays set.
    if (rule.user == kAnonymous || !forced) flags |= rarod::RULE_DISABLE_PROXY;
    return flags;
  }
  // With forced_ssl_proxy set, type 1 gets the bit and type 4 has it cleared, even if the rule
  // came in with it.
  if (!forced || targetType == 1) flags |= rarod::RULE_DISABLE_PROXY;
  else flags &= ~rarod::RULE_DISABLE_PROXY;
  return flags;
}

void FlagsForChange(rarod::rule_t& changed, const rarod::rule_t& old) {
  const bool was = (old.flags & rarod::RULE_FORCED_SSL_PROXY) != 0;
  const bool now = (changed.flags & rarod::RULE_FORCED_SSL_PROXY) != 0;
  // Only the step from set to clear acts. Turning forced_ssl_proxy on, or leaving it alone, keeps
  // disable_proxy as the caller set it.
  if (was != now && !now) changed.flags |= rarod::RULE_DISABLE_PROXY;
}

bool IsSameRule(const rarod::rule_t& a, const rarod::rule_t& b) {
  // Both bits, 0x400 and 0x100, must be set to count as prohibiting; a rule with just one of them
  // compares equal to a rule with neither.
  const auto prohibiting = [](const rarod::rule_t& r) { return (r.flags & kProhibitingFlags) == kProhibitingFlags; };
  const auto bit = [](const rarod::rule_t& r, std::uint32_t mask) { return (r.flags & mask) != 0; };
  return a.name == b.name && a.description == b.description &&
         bit(a, rarod::RULE_DISABLE_PROXY) == bit(b, rarod::RULE_DISABLE_PROXY) && a.enabled == b.enabled &&
         prohibiting(a) == prohibiting(b) && a.protocol == b.protocol && a.source == b.source &&
         a.source_mask == b.source_mask && a.source_port == b.source_port && a.target == b.target &&
         a.target_mask == b.target_mask && a.target_port == b.target_port && a.kind == b.kind && a.user == b.user &&
         bit(a, rarod::RULE_FORCED_SSL_PROXY) == bit(b, rarod::RULE_FORCED_SSL_PROXY);
}

bool MatchesSearchText(const ob_console::CLiteralMatcher& search, const rarod::target_t& target) {
  if (search.Empty()) return true;
  return search.Matches(target.name) || search.Matches(target.text_b) || search.Matches(target.description);
}

std::wstring WithoutVendor(std::wstring text) {
  static const std::wstring vendor = L"VMware";
  // Each search starts again at the beginning, so an occurrence formed by joining the text around
  // a removed one goes too.
  for (std::size_t at; (at = text.find(vendor)) != std::wstring::npos;) text.erase(at, vendor.size());
  return text;
}

ControlsState TargetControls(bool hasCurrentServer, const std::vector<std::uint32_t>& selectedTypes, int rows) {
  ControlsState s;
  const std::size_t n = selectedTypes.size();
  // `all_of` is true for an empty range, hence the test for a selection first.
  const bool allMarked = n > 0 && std::all_of(selectedTypes.begin(), selectedTypes.end(), HasMarker);
  const bool anyInfra = std::any_of(selectedTypes.begin(), selectedTypes.end(),
                                    [](std::uint32_t t) { return t == 2 || t == 8; });
  for (int id : {1001, 1008, 1017, 1013}) s.enabled[id] = hasCurrentServer;
  for (int id : {1115, 1202}) s.enabled[id] = rows > 0;
  for (int id : {1446, 1020}) s.enabled[id] = n == 1;
  for (int id : {1007, 1200}) s.enabled[id] = n > 0;
  for (int id : {1108, 1203}) s.enabled[id] = allMarked;
  // Types {4, 128} are all marked, so 1108 is on and 1005 off; {1, 4} gives the reverse; {1, 2}
  // turns both off because of the 2.
  for (int id : {1005, 1201}) s.enabled[id] = n > 0 && !allMarked && !anyInfra;
  s.countWithSelection = n > 0;
  return s;
}

// The pointers in `selected` must not be null. Implicit rules count as neither enabled nor
// disabled, so a selection of them alone leaves `showEnable` and `showDisable` unset.
ControlsState RuleControls(const std::vector<const rarod::rule_t*>& selected, int rows, bool filling) {
  ControlsState s;
  const std::size_t n = selected.size();
  bool implicit = false, disabled = false, enabled = false;
  for (const auto* r : selected) {
    if (!IsExplicit(*r)) implicit = true;
    else if (r->enabled) enabled = true;
    else disabled = true;
  }
  for (int id : {1003, 1205}) s.enabled[id] = n == 1 && !implicit;
  for (int id : {1002, 1204}) s.enabled[id] = n > 0 && !implicit;
  for (int id : {1116, 1206}) s.enabled[id] = rows > 0;
  for (int id : {1161, 1011}) s.enabled[id] = disabled;
  // A mixed selection offers enabling only: one enabled and one disabled rule give 1161 on and
  // 1162 off.
  for (int id : {1162, 1025}) s.enabled[id] = enabled && !disabled;
  s.countWithSelection = n > 0;
  if ((disabled || enabled) && !filling) {
    s.showEnable = disabled;
    s.showDisable = enabled && !disabled;
  }
  return s;
}

// The lowest byte is written first, so 0x00FFFFFF becomes 255.255.255.0.
std::wstring DottedMask(std::uint32_t m) {
  return std::to_wstring(m & 0xFF) + L"." + std::to_wstring((m >> 8) & 0xFF) + L"." +
         std::to_wstring((m >> 16) & 0xFF) + L"." + std::to_wstring(m >> 24);
}

console::ExportRow TargetExportRow(const rarod::target_t& t) {
  return {t.name, std::to_wstring(static_cast<std::uint32_t>(t.type)), std::to_wstring(t.sockets), t.description,
          std::to_wstring(t.ssl_port)};
}

// The order of the fields is the column order, so the title row passed to `RulesExport` has to
// follow it.
console::ExportRow RuleExportRow(const rarod::rule_t& r) {
  return {std::to_wstring(r.id),          r.name,
          r.description,                  r.user,
          r.source,                       DottedMask(r.source_mask),
          r.target,                       DottedMask(r.target_mask),
          std::to_wstring(r.protocol),    std::to_wstring(r.source_port),
          std::to_wstring(r.target_port), r.enabled ? L"1" : L"0",
          std::to_wstring(r.flags)};
}

std::vector<console::ExportRow> RulesExport(console::ExportRow title, const std::vector<const rarod::rule_t*>& rules) {
  std::vector<console::ExportRow> out{std::move(title)};
  for (const auto* r : rules)
    if (r && IsExplicit(*r)) out.push_back(RuleExportRow(*r));
  return out;
}

std::wstring TrimText(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return {};
  // A non-blank character is known to exist here, so the second search succeeds. For " ab " the
  // first is 1 and the last 2, giving a length of 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::wstring UpperText(std::wstring text) {
  // Converts in place up to the first null character; `text` is the function's own copy, so the
  // caller's string is untouched.
  if (!text.empty()) ::CharUpperW(text.data());
  return text;
}

}  // namespace kelvo_rules
