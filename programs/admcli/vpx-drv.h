// The network rules of a vCenter's VPX agent driver (mode "vpx-drv"): reading a
// rule from the options, the protocol names and numbers, masks and the sentence
// each rule is printed as.
#pragma once

#include <cstdint>
#include <string>

#include "admcli/common-admcli.h"
#include "rarod/records.h"

namespace admcli {

// A console line that also goes to the log (INFO).
void ReportMessage(const std::string& utf8);
void ReportMessage(const std::wstring& text);

// The IP protocol number of a name (any letter case) or of a decimal number of at
// most three digits below 256; CObError "Unknown protocol" or "IP protocol level
// is out of range" otherwise.
std::int32_t protocol_from_string(const std::wstring& text);
// The printed name of a protocol; empty for "any".
std::wstring protocol_to_string(std::int32_t kind, std::int32_t protocol);
// A contiguous mask as its prefix length, any other dotted mask as it is; a text
// that is no dotted IPv4 address throws ParseIp's error.
std::wstring mask_to_string(const std::wstring& mask);

// The rule the options describe (protocol, src-addr, src-mask, src-port, dst-port,
// temporary-rule, persistent-rule); a rule without any restriction needs
// allow-any-traffic.
rarod::vpx_drv_net_rule_t acquire_vpx_drv_rule(const po::variables_map& map);

// " - Allow ..." for a configurable and for a hard-coded rule.
std::wstring RuleSentence(const rarod::vpx_drv_net_rule_t& rule);
std::wstring RuleSentence(const rarod::vpx_drv_hard_rule_t& rule);

}  // namespace admcli
