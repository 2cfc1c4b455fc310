// What the engine's tests and fuzz targets share: the addresses they play,
// a settings store in memory, and frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "drivers/KelvoNdisDriver/engine/checksum.h"
#include "drivers/KelvoNdisDriver/engine/engine.h"

namespace kndis::testing {

// The addresses and the user the tests and fuzz targets play: the workstation
// signs; the checker is the other end of its authentication header (the address
// the workstation takes for its proxy).
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }
inline constexpr std::uint32_t kLocal = Ip(192, 168, 1, 10);
inline constexpr std::uint32_t kProxy = Ip(192, 168, 1, 1);
inline constexpr std::uint32_t kServer = Ip(10, 2, 3, 4);
inline constexpr std::uint32_t kUid = 1001;
inline constexpr std::uint32_t kPid = 4242;
inline constexpr std::uint32_t kSession = 7;

// Settings read from memory; written DWORDs are recorded.
class CStore : public ISettingsStore {
 public:
  std::optional<SValue> Read(bool tcpip, const std::string& name) override {
    auto it = values.find((tcpip ? "tcpip/" : "") + name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void WriteDword(const std::string& name, DWORD value) override { written.emplace_back(name, value); }
  void Dword(const std::string& name, DWORD v) {
    values[name] = SValue{4, std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&v),
                                                       reinterpret_cast<std::uint8_t*>(&v) + 4)};
  }
  void Binary(const std::string& name, std::vector<std::uint8_t> data) { values[name] = SValue{3, std::move(data)}; }
  std::map<std::string, SValue> values;
  std::vector<std::pair<std::string, DWORD>> written;
};

// A fragment of the frame's packet: offset in 8-byte units, more-fragments flag.
inline std::vector<std::uint8_t> AsFragment(std::vector<std::uint8_t> f, std::uint16_t offset8, bool more) {
  const std::uint16_t field = static_cast<std::uint16_t>((more ? 0x2000 : 0) | offset8);
  f[14 + 6] = static_cast<std::uint8_t>(field >> 8);
  f[14 + 7] = static_cast<std::uint8_t>(field);
  SetIpHeaderChecksum(f.data() + 14);
  return f;
}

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
