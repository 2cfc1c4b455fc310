// The VPX agent driver's network rules as the deployment page shows and edits
// them: one item per list row (added and built-in rules), the row texts, the
// server key, and the rule dialog's address reading: a bare address, an address
// with a prefix length or with a dotted mask, or "*" for any source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deploy-model.h"
#include "rarod/records-agents.h"

namespace kelvo_deploy {

struct VpxRuleItem {
  bool flag = false;
  std::wstring source;
  std::wstring source_mask;
  std::wstring source_port;
  std::wstring target_port;
  std::int32_t value = 0;
  std::int32_t protocol = 0;
  bool option = false;
  bool built_in = false;
  std::int32_t origin = 1;
  std::int32_t state = 0;

  static VpxRuleItem FromRule(const rarod::vpx_drv_net_rule_t& rule);
  static VpxRuleItem FromBuiltIn(const rarod::vpx_drv_hard_rule_t& rule);
  // The rule an added item was made from (for removal and as the dialog's start).
  rarod::vpx_drv_net_rule_t ToRule() const;
};

// The six column texts of a rule row; `text` turns a string id into its text.
std::vector<std::wstring> RuleColumnTexts(const VpxRuleItem& item, const std::function<std::wstring(unsigned)>& text);
// True when at least one item is given and none is built in.
bool CanChangeRules(const std::vector<const VpxRuleItem*>& selected);
// The key the daemon knows a vCenter's rules by: the name, then ":" + port for
// every vCenter row of that name with a non-zero port.
std::wstring VpxRulesKey(const Rows& vcenters, const std::wstring& name);

// ---- the rule dialog's address ----
// A bare dotted address (no leading zeros, first octet 1-255) gets "/32".
std::wstring NormalizeAddress(const std::wstring& text);
// The whole text is an address with a prefix length 0-32 or a contiguous dotted mask.
bool IsValidAddress(const std::wstring& text);
// "*" as it is; otherwise the address with its prefix length ("a.b.c.d/n").
// Throws CObError (E_FAIL) for anything else.
std::wstring ReadAddress(const std::wstring& text);
// Dotted mask -> prefix length; -1 when the mask is not contiguous.
int SubnetToCidr(const std::string& mask);
// "a.b.c.d/n" -> (address, mask), network byte order. Throws CObError with
// EINVAL for a text that is not two parts or an address inet_addr refuses
// (255.255.255.255 included, as INADDR_NONE), or a prefix outside 0-32.
std::pair<std::uint32_t, std::uint32_t> ParseCidr(const std::string& text);
// The rule's source and mask from the typed address: "*" and an empty mask, or
// the dotted address and mask, the mask empty for a single address.
std::pair<std::wstring, std::wstring> RuleSourceOf(const std::wstring& typed);

// ---- the rule dialog's protocol and numbers ----
// The protocol (6, 17, 1, 0 for "other" or a stored number outside the table)
// and the two numbers: for TCP and UDP the source and target ports, otherwise
// the first is the protocol number (0 for ICMP) and the second 0.
struct VpxRuleFields {
  std::int32_t protocol = 6;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  bool operator==(const VpxRuleFields&) const = default;
};
VpxRuleFields FieldsOfRule(const rarod::vpx_drv_net_rule_t& rule);
// ICMP, TCP and UDP: the protocols the dialog names.
bool ProtocolInTable(std::int32_t protocol);
// The range of the first number: 0-65535 for a named protocol, 0-255 (a
// protocol number, 0 any) otherwise.
std::pair<int, int> FirstNumberRange(std::int32_t protocol);
// A typed number: empty counts as 0; digits only, with an optional sign.
enum class NumberCheck { kOk, kNotNumber, kOutOfRange };
NumberCheck ReadNumber(const std::wstring& text, int min, int max, std::uint32_t& value);
// The rule the dialog sends: the typed address (ReadAddress, ParseCidr; throws
// what they throw), the protocol and ports from the fields, the two flags kept.
rarod::vpx_drv_net_rule_t BuildVpxRule(const std::wstring& typedAddress, const VpxRuleFields& fields, bool saved,
                                       bool persistent);
// What the address edit shows for a rule: "*", the source, or source/mask.
std::wstring AddressTextOf(const rarod::vpx_drv_net_rule_t& rule);

}  // namespace kelvo_deploy
