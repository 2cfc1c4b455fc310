// Address helpers of the access rules code: dotted IPv4 text to the 32-bit value
// whose lowest byte is the first octet, a host's IPv4 addresses, and whether a
// host has a given address. Narrow texts; no shared state, any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace ob {

// Four parts of one to three digits (0-255) joined by "." and nothing else
// (no blanks). Otherwise 0 when noThrow, else CObError E_FAIL "Wrong ip address
// format: <text>, must be XXX.XXX.XXX.XXX, where XXX=0..255".
std::uint32_t ParseIp(const std::string& text, bool noThrow);

// The dotted IPv4 text of an address kept with its first octet lowest.
std::string FormatIp(std::uint32_t address);

}  // namespace ob

namespace ob_net {

// The host's IPv4 addresses as dotted texts in text order. A text that is
// already a non-zero dotted address is its own answer, never looked up. A name
// the resolver does not know throws CObError with the WinSock code.
std::set<std::string> Resolve(const std::string& host);

}  // namespace ob_net

// Whether the dotted text is one of the texts Resolve gives for the host (exact
// text comparison). Resolve's failures pass on.
bool HostHasAddress(const std::string& host, const std::string& address);
