// Internet checksums over packets in wire order: 16-bit words are read in the
// machine's byte order, so a result is stored back as it stands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kndis {

// Ones' complement sum of a byte range, not folded; a trailing odd byte counts as
// a low byte.
std::uint32_t OnesSum(const std::uint8_t* data, std::size_t length, std::uint32_t sum = 0);
// Folds a sum to 16 bits and complements it (RFC 1071).
std::uint16_t FoldComplement(std::uint32_t sum);
// The IPv4 header checksum of a header of `length` bytes whose checksum field
// takes part as it stands (set it to 0 to compute a new one).
std::uint16_t IpHeaderChecksum(const std::uint8_t* header, std::size_t length);
// TCP or UDP checksum of a segment with the pseudo-header of the IPv4 packet.
std::uint16_t TransportChecksum(const std::uint8_t* ipHeader, const std::uint8_t* segment, std::size_t length);
// RFC 1624: the checksum after a 16-bit or 32-bit field (wire order, read as the
// machine reads it) changed from `oldField` to `newField`.
std::uint16_t ChecksumUpdate16(std::uint16_t checksum, std::uint16_t oldField, std::uint16_t newField);
std::uint16_t ChecksumUpdate32(std::uint16_t checksum, std::uint32_t oldField, std::uint32_t newField);
// Recomputes the checksum of the IPv4 header at `header`.
void SetIpHeaderChecksum(std::uint8_t* header);

}  // namespace kndis
