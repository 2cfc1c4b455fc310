// The texts of protected subnets: the address, "/" and a prefix length or a
// dotted mask. What the subnet edit dialog accepts (a host address or a subnet,
// matched whole), how a dotted mask becomes a prefix length, how a row shows a
// subnet (address and dotted mask), and which removals the dialog allows.
// No state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ob_net {

// "a.b.c.d/255.255.0.0" -> "a.b.c.d/16"; a text whose second piece has no dot is
// returned unchanged. Not exactly two pieces around "/", or a mask that is not
// a dotted IPv4 value (inet_addr's reading), throws CObError code 22 (EINVAL).
// The set bits are counted, not tested for contiguity.
std::string SubnetToCidr(const std::string& subnet);

// The top n bits of a 32-bit value, in network byte order; n is the text read as
// a decimal number (0 when it is none). n outside 0-32 throws std::out_of_range.
std::uint32_t PrefixToMask(const std::string& prefix);

}  // namespace ob_net

namespace kelvo_networks {

// Whole-text matches of the edit dialog's two expressions: a host address whose
// first octet is 1-255 (no leading zeros), and an address with "/" and a prefix
// length 0-32 or a contiguous dotted mask.
bool IsHostAddressText(const std::string& text);
bool IsSubnetText(const std::string& text);

// The two cells of a subnet's row. A prefix length that is no number from 0 to
// 32 is shown as it came, marked by `badPrefix`; a dotted mask is shown as it
// came; no "/" leaves the mask empty.
struct SubnetCells {
  std::wstring address;
  std::wstring mask;
  bool badPrefix = false;
};
SubnetCells SplitSubnetForDisplay(const std::wstring& subnet);

// "010.001.2.0/08" -> "10.1.2.0/8": every number of an address "/" prefix text
// without its leading zeros. Texts of another form are returned unchanged.
std::string DropLeadingZeros(const std::string& cidr);

// What the edit dialog makes of a confirmed text: the subnet to send, or the id
// of the text that refuses it (10118 not a subnet, 5028 not convertible, 5027
// already held). The initial text confirmed unchanged comes back as it is.
struct SubnetInput {
  std::wstring subnet;
  unsigned refusal = 0;  // 0: accepted
  std::string details;   // the conversion's error text, for 5028
};
SubnetInput AcceptSubnetText(const std::wstring& typed, const std::wstring& initial,
                             const std::vector<std::wstring>& held);

// The dialog's enabling rule: a removal never takes every subnet, nor the only
// one; a change works on exactly one.
inline bool CanRemoveSubnets(int selected, int rows) { return selected > 0 && rows > 1 && selected != rows; }
inline bool CanChangeSubnet(int selected) { return selected == 1; }

}  // namespace kelvo_networks
