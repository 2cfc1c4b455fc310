// What bench-nfq-floor does to a packet it grows (its VERDICT "grown"), apart
// so that a test can hold it: an outgoing UDP datagram made as much longer as
// a signed packet is, still a datagram its receiver takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench::nfq {

// As much as a signed packet is longer than the packet it carries.
inline constexpr std::size_t kGrowth = 185;

// The datagram `ip` (`n` bytes, room for kGrowth more) made kGrowth bytes
// longer in place; its new length, or `n` when it is no IPv4 UDP datagram
// that stays within a 1500-byte link.
inline std::size_t Grow(std::uint8_t* ip, std::size_t n) {
  if (n < 28 || (ip[0] >> 4) != 4 || ip[9] != 17 || ((ip[6] << 8 | ip[7]) & 0x3FFF) != 0) return n;
  const std::size_t header = (ip[0] & 0x0Fu) * 4u, total = static_cast<std::size_t>(ip[2] << 8 | ip[3]);
  if (total != n || header < 20 || n < header + 8 || n + kGrowth > 1500) return n;
  std::memset(ip + n, 0, kGrowth);
  const std::size_t grown = n + kGrowth, udp = grown - header;
  ip[2] = static_cast<std::uint8_t>(grown >> 8);
  ip[3] = static_cast<std::uint8_t>(grown & 0xFF);
  ip[header + 4] = static_cast<std::uint8_t>(udp >> 8);
  ip[header + 5] = static_cast<std::uint8_t>(udp & 0xFF);
  ip[header + 6] = ip[header + 7] = 0;
  ip[10] = ip[11] = 0;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < header; i += 2) sum += static_cast<std::uint32_t>(ip[i] << 8 | ip[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  ip[10] = static_cast<std::uint8_t>(~sum >> 8 & 0xFF);
  ip[11] = static_cast<std::uint8_t>(~sum & 0xFF);
  return grown;
}

}  // namespace bench::nfq
