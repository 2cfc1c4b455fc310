// The names and descriptions the driver's trace lines carry: results, users,
// protocols, lookup states, process ids, addresses and ports, and the
// description of an IPv4 packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kndis {

std::string ResultName(std::uint32_t result);
std::string UserName(std::uint32_t user);
std::string ProtocolName(std::uint8_t protocol);
std::string StateName(std::uint32_t state);
std::string PidText(std::uint32_t pid);
// Port given in network order; 0 is "ANY_PORT", 443 "HTTPS".
std::string PortText(std::uint16_t networkPort);
// Session flags as "[Est RST ...]".
std::string FlagsText(std::uint32_t flags);
// An IPv4 packet: length, protocol, fragment, addresses, ports, flags, checksums.
std::string DescribePacket(const std::uint8_t* ip, std::size_t available);
// A user digest record (the first 117 bytes at least).
std::string DescribeDigest(const std::uint8_t* digest);

}  // namespace kndis
