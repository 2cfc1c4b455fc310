// Frames for the engine's tests and fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/KelvoNdisDriver/engine/checksum.h"

namespace kndis::testing {

// An Ethernet frame with an IPv4 packet: UDP (with payload), TCP (flags) or ICMP.
inline std::vector<std::uint8_t> Frame(std::uint32_t src, std::uint32_t dst, std::uint8_t protocol, std::uint16_t sport, std::uint16_t dport,
            std::size_t payload = 8, std::uint8_t tcpFlags = 0x02, std::uint8_t ttl = 64) {
  const std::size_t l4 = protocol == 6 ? 20 : 8;
  const std::size_t total = 20 + l4 + payload;
  std::vector<std::uint8_t> f(14 + total, 0);
  const std::uint8_t dmac[] = {2, 0, 0, 0, 0, 0xd1}, smac[] = {2, 0, 0, 0, 0, 0x5a};
  std::memcpy(f.data(), dmac, 6);
  std::memcpy(f.data() + 6, smac, 6);
  f[12] = 0x08;
  std::uint8_t* ip = f.data() + 14;
  ip[0] = 0x45;
  ip[1] = 0x10;
  ip[2] = static_cast<std::uint8_t>(total >> 8);
  ip[3] = static_cast<std::uint8_t>(total);
  ip[4] = 0x12;
  ip[5] = 0x34;
  ip[8] = ttl;
  ip[9] = protocol;
  for (int i = 0; i < 4; ++i) {
    ip[12 + i] = static_cast<std::uint8_t>(src >> (24 - 8 * i));
    ip[16 + i] = static_cast<std::uint8_t>(dst >> (24 - 8 * i));
  }
  std::uint8_t* t = ip + 20;
  t[0] = static_cast<std::uint8_t>(sport >> 8);
  t[1] = static_cast<std::uint8_t>(sport);
  t[2] = static_cast<std::uint8_t>(dport >> 8);
  t[3] = static_cast<std::uint8_t>(dport);
  if (protocol == 6) {
    t[12] = 0x50;
    t[13] = tcpFlags;
  }
  for (std::size_t i = 0; i < payload; ++i) t[l4 + i] = static_cast<std::uint8_t>(i);
  SetIpHeaderChecksum(ip);
  return f;
}

}  // namespace kndis::testing
