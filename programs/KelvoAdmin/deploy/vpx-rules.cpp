/*
 * Carries a network rule between three forms: the driver's record, the list row and the values of
 * the rule dialog. Typed text passes through NormalizeAddress, IsValidAddress and SubnetToCidr
 * inside ReadAddress, then through ParseCidr and RuleSourceOf, and BuildVpxRule joins the result
 * with the protocol and ports. FieldsOfRule and AddressTextOf go the other way, from a stored rule
 * to what the dialog starts with. No state is kept between calls apart from two constant patterns,
 * and refused addresses leave as exceptions while refused numbers come back as a NumberCheck.
 */
#include "vpx-rules.h"

#include <arpa/inet.h>

#include <regex>

#include "commonlib/error.h"
#include "commonlib/networkIP/networkIP.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"

namespace kelvo_deploy {

// Four members change name on the way: persistent becomes flag, protocol_kind value, saved option
// and number state. ToRule must mirror this mapping exactly, or a rule made from a row no longer
// equals the one it came from.
VpxRuleItem VpxRuleItem::FromRule(const rarod::vpx_drv_net_rule_t& rule) {
  VpxRuleItem item;
  item.flag = rule.persistent;
  item.source = rule.source_address;
  item.source_mask = rule.source_mask;
  item.source_port = rule.source_port;
  item.target_port = rule.target_port;
  item.value = rule.protocol_kind;
  item.protocol = rule.protocol;
  item.option = rule.saved;
  item.built_in = false;
  item.origin = 1;
  item.state = rule.number;
  return item;
}

// The flag and option members keep their false defaults, since nothing is copied into them here.
// Unlike an added rule, whose origin is fixed at 1, the origin comes from the record.
VpxRuleItem VpxRuleItem::FromBuiltIn(const rarod::vpx_drv_hard_rule_t& rule) {
  VpxRuleItem item;
  item.source = rule.source_address;
  item.source_mask = rule.source_mask;
  item.source_port = rule.source_port;
  item.target_port = rule.target_port;
  item.value = rule.protocol_kind;
  item.protocol = rule.protocol;
  item.built_in = true;
  item.origin = rule.number_a;
  item.state = rule.number_b;
  return item;
}

rarod::vpx_drv_net_rule_t VpxRuleItem::ToRule() const {
  rarod::vpx_drv_net_rule_t rule;
  rule.source_address = source;
  rule.source_mask = source_mask;
  rule.source_port = source_port;
  rule.target_port = target_port;
  rule.protocol_kind = value;
  rule.protocol = protocol;
  rule.saved = option;
  rule.persistent = flag;
  rule.number = state;
  return rule;
}

namespace {
std::wstring ProtocolName(std::int32_t protocol) {
  switch (protocol) {
    case 1: return L"ICMP";
    case 6: return L"TCP";
    case 17: return L"UDP";
    default: return std::to_wstring(protocol);
  }
}
}  // namespace

std::vector<std::wstring> RuleColumnTexts(const VpxRuleItem& item, const std::function<std::wstring(unsigned)>& text) {
  std::wstring source = item.source;
  // The mask is joined on before the comparison with "*", so only a "*" without a mask turns into
  // text 543.
  if (!item.source_mask.empty()) source += L"/" + item.source_mask;
  if (source == L"*") source = text(543);
  // An empty port and "0" read the same in the list, so an ICMP rule, built with empty ports,
  // shows text 543 in both port columns.
  auto port = [&](const std::wstring& p) { return p.empty() || p == L"0" ? text(543) : p; };
  std::wstring origin = item.origin == 1 ? text(585) : item.origin == 2 ? text(586) : std::wstring();
  unsigned state = item.state == 1 ? 607 : item.state == 2 ? 608 : item.state == 4 ? 609 : 606;
  return {source, port(item.source_port), port(item.target_port), ProtocolName(item.protocol), origin, text(state)};
}

bool CanChangeRules(const std::vector<const VpxRuleItem*>& selected) {
  if (selected.empty()) return false;
  // A null entry refuses the whole selection, as a built-in one does.
  for (const auto* item : selected)
    if (!item || item->built_in) return false;
  return true;
}

std::wstring VpxRulesKey(const Rows& vcenters, const std::wstring& name) {
  std::wstring key = name;
  for (const auto& [rowName, row] : vcenters)
    if (rowName == name && row.port != 0) key += L":" + std::to_wstring(row.port);
  return key;
}

std::wstring NormalizeAddress(const std::wstring& text) {
  static const std::regex bare(
      "^(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9])\\.(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9]|"
      "0)\\.(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9]|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|["
      "0-9])$");
  return std::regex_match(ToUtf8(text), bare) ? text + L"/32" : text;
}

bool IsValidAddress(const std::wstring& text) {
  static const std::regex withMask(
      "^((25[0-5]|2[0-4][0-9]|1[0-9]{2}|[0-9]{1,2})\\.){3}(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[0-9]{1,2})(/(([0-9]|[0-2][0-9]|"
      "3[0-2])|((((255\\.){3}(255|254|252|248|240|224|192|128|0+))|((255\\.){2}(255|254|252|248|240|224|192|128|0+)\\."
      "0)|((255\\.)(255|254|252|248|240|224|192|128|0+)(\\.0+){2})|((255|254|252|248|240|224|192|128|0+)(\\.0+){3})))))$");
  return std::regex_match(ToUtf8(text), withMask);
}

int SubnetToCidr(const std::string& mask) {
  in_addr parsed{};
  if (inet_pton(AF_INET, mask.c_str(), &parsed) != 1) return -1;
  const std::uint32_t value = ntohl(parsed.s_addr);
  int bits = 0;
  while (bits < 32 && (value & (0x80000000u >> bits))) ++bits;
  const std::uint32_t expected = bits == 0 ? 0 : (0xFFFFFFFFu << (32 - bits));
  return value == expected ? bits : -1;
}

std::wstring ReadAddress(const std::wstring& text) {
  if (text == L"*") return text;
  const std::wstring normalized = NormalizeAddress(text);
  if (!IsValidAddress(normalized)) ob::ThrowError(E_FAIL, "Invalid address", OB_WHERE);
  const std::string narrow = ToUtf8(normalized);
  // The slash is certain to be found, as IsValidAddress has just required a suffix.
  const auto slash = narrow.find('/');
  const std::string suffix = narrow.substr(slash + 1);
  // The pattern limits a prefix to two digits, so stoi can neither fail nor overflow; it also
  // drops a leading zero, making "/08" into "/8".
  if (suffix.find('.') == std::string::npos) return FromUtf8(narrow.substr(0, slash) + "/" + std::to_string(std::stoi(suffix)));
  const int bits = SubnetToCidr(suffix);
  // The pattern lets through zero octets of any length, such as "255.0.0.0000", which inet_pton
  // refuses.
  if (bits < 0) ob::ThrowError(E_FAIL, "Invalid address", OB_WHERE);
  return FromUtf8(narrow.substr(0, slash) + "/" + std::to_string(bits));
}

std::pair<std::uint32_t, std::uint32_t> ParseCidr(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos || text.find('/', slash + 1) != std::string::npos)
    ob::ThrowCode(EINVAL, OB_WHERE, ob::GenericCategory());
  const std::string address = text.substr(0, slash);
  const std::uint32_t ip = inet_addr(address.c_str());
  if (ip == INADDR_NONE) ob::ThrowCode(EINVAL, OB_WHERE, ob::GenericCategory());
  int bits = -1;
  try {
    std::size_t used = 0;
    bits = std::stoi(text.substr(slash + 1), &used);
    // stoi stops at the first character it cannot use: for "8x" it uses 1 of 2 characters, and the
    // prefix is refused.
    if (used != text.size() - slash - 1) bits = -1;
  } catch (const std::exception&) {
    bits = -1;
  }
  if (bits < 0 || bits > 32) ob::ThrowCode(EINVAL, OB_WHERE, ob::GenericCategory());
  // The mask is built in host order and then swapped to match inet_addr's result; 24 gives
  // 0xFFFFFF00 before the swap.
  const std::uint32_t mask = bits == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - bits));
  return {ip, mask};
}

std::pair<std::wstring, std::wstring> RuleSourceOf(const std::wstring& typed) {
  const std::wstring address = ReadAddress(typed);
  if (address == L"*") return {L"*", L""};
  const auto [ip, mask] = ParseCidr(ToUtf8(address));
  std::wstring maskText = FromUtf8(ob_net::IpToStr(mask));
  if (maskText == L"255.255.255.255") maskText.clear();
  return {FromUtf8(ob_net::IpToStr(ip)), maskText};
}

VpxRuleFields FieldsOfRule(const rarod::vpx_drv_net_rule_t& rule) {
  VpxRuleFields fields;
  fields.protocol = rule.protocol;
  if (rule.protocol == 6 || rule.protocol == 17) {
    std::uint32_t port = 0;
    // A stored port that is empty, not a number or above 65535 becomes 0 instead of failing, so
    // the dialog can still open on the rule.
    fields.first = ReadNumber(rule.source_port, 0, 65535, port) == NumberCheck::kOk ? port : 0;
    port = 0;
    fields.second = ReadNumber(rule.target_port, 0, 65535, port) == NumberCheck::kOk ? port : 0;
  } else {
    fields.first = rule.protocol == 1 ? 0 : static_cast<std::uint32_t>(rule.protocol);
  }
  return fields;
}

bool ProtocolInTable(std::int32_t protocol) { return protocol == 1 || protocol == 6 || protocol == 17; }

std::pair<int, int> FirstNumberRange(std::int32_t protocol) {
  return ProtocolInTable(protocol) ? std::pair{0, 65535} : std::pair{0, 255};
}

// The value is written only when the answer is kOk; on the other answers the caller's variable
// keeps what it had.
NumberCheck ReadNumber(const std::wstring& text, int min, int max, std::uint32_t& value) {
  if (text.empty()) {
    // An empty text stands for 0, so it is out of range as soon as the minimum is above 0.
    if (min > 0) return NumberCheck::kOutOfRange;
    value = 0;
    return NumberCheck::kOk;
  }
  std::size_t at = 0;
  bool negative = false;
  if (text[0] == L'-' || text[0] == L'+') negative = text[at++] == L'-';
  // A sign alone, such as "-", has no digits and is not a number.
  if (at == text.size()) return NumberCheck::kNotNumber;
  long long number = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < L'0' || text[at] > L'9') return NumberCheck::kNotNumber;
    number = number * 10 + (text[at] - L'0');
    if (number > 100000000000LL) number = 100000000000LL;  // far outside every range, no overflow
  }
  if (negative) number = -number;
  if (number < min || number > max) return NumberCheck::kOutOfRange;
  value = static_cast<std::uint32_t>(number);
  return NumberCheck::kOk;
}

// The address is read first, so a bad one throws before any field is used. The record's
// protocol_kind and number are not set here and keep their defaults.
rarod::vpx_drv_net_rule_t BuildVpxRule(const std::wstring& typedAddress, const VpxRuleFields& fields, bool saved,
                                       bool persistent) {
  rarod::vpx_drv_net_rule_t rule;
  const auto [source, mask] = RuleSourceOf(typedAddress);
  rule.source_address = source;
  rule.source_mask = mask;
  rule.source_port.clear();
  rule.target_port.clear();
  if (fields.protocol == 1) {
    rule.protocol = 1;
  } else if (fields.protocol == 6 || fields.protocol == 17) {
    rule.source_port = std::to_wstring(fields.first);
    rule.target_port = std::to_wstring(fields.second);
    rule.protocol = fields.protocol;
  } else {
    // Outside the three named protocols the first number is itself the protocol: fields {0, 47, 9}
    // give protocol 47, and the 9 is dropped.
    rule.protocol = static_cast<std::int32_t>(fields.first);
  }
  rule.saved = saved;
  rule.persistent = persistent;
  return rule;
}

std::wstring AddressTextOf(const rarod::vpx_drv_net_rule_t& rule) {
  if (rule.source_address == L"*") return L"*";
  return rule.source_mask.empty() ? rule.source_address : rule.source_address + L"/" + rule.source_mask;
}

}  // namespace kelvo_deploy
