// What the parts of the engine share and nobody else needs: the tables'
// entries, one IPv4 packet read through its description, and the small helpers
// of the log lines.
//
// Lock order, when two are held: the user table before the session table before
// the NAT port table; networks, fragments, events, statistics and the settings
// stand alone.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include "drivers/KelvoNdisDriver/engine/describe.h"
#include "drivers/KelvoNdisDriver/engine/digest.h"
#include "drivers/KelvoNdisDriver/engine/engine.h"
#include "drivers/KelvoNdisDriver/engine/log-categories.h"
#include "drivers/KelvoNdisDriver/engine/wire.h"

namespace kndis {

inline constexpr std::uint64_t kTicks = 10000000ull;  // 100-ns units in a second

// The time from `then` to `now`, none when `then` is later: packets are taken on
// several threads, each reading the clock before it waits for a table's lock,
// so a record may carry a time a little after the `now` of the thread that
// looks at it next (and the system time can be set back).
inline constexpr std::uint64_t Elapsed(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// Option bits beyond the public ones: NAT masquerading towards ProxyIP, the
// single-station mode, and the bits a caller may set (the others are kept).
inline constexpr std::uint32_t kOptNatMasquerade = 0x80;
inline constexpr std::uint32_t kOptSingleStation = 0x400;
inline constexpr std::uint32_t kOptSettable = 0xCFFFFFFEu;
inline constexpr std::uint32_t kOptKept = 0x30000001u;

// Fragment-chain flags: the chain knows its ports; a chain of the proxy's.
inline constexpr std::uint32_t kChainPorts = 0x8, kChainFromProxy = 0x20;

// Firewall bits: signed and unsigned checks.
inline constexpr std::uint32_t kFirewallBoth = 3;

struct CEngine::SUser {
  std::uint32_t userId = 0, terminalSession = 0;
  std::array<std::uint8_t, wire::SSid::field> sid{};
  std::uint32_t keyLength = 0;
  std::array<std::uint8_t, pktlink::kMaxKeyLength> key{};
  std::uint32_t pid = 0, proxy = 0;
  SUser() = default;
  SUser(const SUser&) = delete;
  ~SUser() { Wipe(key.data(), key.size()); }
};

struct CEngine::SSession {
  std::uint64_t lastActivity = 0;
  std::uint32_t src = 0, dst = 0;  // network order as read
  std::uint32_t flags = 0, number = 0, userId = 0, pid = 0, proxy = 0;
  Mac proxyMac{};
  std::uint32_t sequence = 1;
  std::uint16_t sport = 0, dport = 0, natPort = 0;
  std::uint8_t protocol = 0;
  std::uint32_t dstBeforeNat = 0;
  std::uint32_t replayTop = 0;
  std::uint64_t replaySeen = 0;
  std::shared_ptr<const SSessionOwner> owner;
  std::uint32_t foundUid = 0, foundPid = 0;
};

namespace parts {

inline std::uint16_t Swap16(std::uint16_t v) { return static_cast<std::uint16_t>(v >> 8 | v << 8); }

inline std::string Dotted(std::uint32_t a) {
  return Format("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}
inline std::string AddrText(std::uint32_t a) {
  if (a == 0) return "ANY_IP_ADDR";
  if (a == 0xFFFFFFFFu) return "ANY_IP_MASK";
  return Dotted(a);
}
inline std::string SidBytes(const std::uint8_t* sid) {
  std::string s;
  for (std::size_t i = 0; i < wire::SSid::field; ++i) s += Format(" %02x", sid[i]);
  return s;
}
inline bool ValidSid(const std::uint8_t* sid) {
  return wire::SSid::Revision::Get(sid) == wire::SSid::kRevision &&
         wire::SSid::SubAuthorityCount::Get(sid) <= wire::SSid::kMaxSubAuthorities;
}
inline std::size_t SidLength(const std::uint8_t* sid) {
  return wire::SSid::size + wire::SSid::subAuthority * wire::SSid::SubAuthorityCount::Get(sid);
}
inline bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// One IPv4 packet inside a frame, checked for its own lengths.
struct SIp {
  using H = wire::SIpv4;
  const std::uint8_t* p = nullptr;
  std::size_t headerLength = 0, totalLength = 0;
  std::uint8_t protocol() const { return H::Protocol::Get(p); }
  std::uint32_t src() const { return H::Source::Get(p); }
  std::uint32_t dst() const { return H::Destination::Get(p); }
  std::uint32_t srcStored() const { return H::SourceStored::Get(p); }
  std::uint32_t dstStored() const { return H::DestinationStored::Get(p); }
  bool laterFragment() const { return (H::Fragment::Get(p) & H::kOffsetMask) != 0; }
  bool fragment() const { return (H::Fragment::Get(p) & H::kMoreAndOffset) != 0; }
  const std::uint8_t* l4() const { return p + headerLength; }
  std::size_t l4Length() const { return totalLength - headerLength; }
};

inline std::optional<SIp> ParseIp(const std::uint8_t* p, std::size_t available) {
  using H = wire::SIpv4;
  if (available < H::size || (H::VersionLength::Get(p) >> 4) != 4) return std::nullopt;
  SIp ip{p, (H::VersionLength::Get(p) & 0x0Fu) * 4u, H::TotalLength::Get(p)};
  if (ip.headerLength < H::size || ip.totalLength < ip.headerLength || ip.totalLength > available) return std::nullopt;
  return ip;
}

// The ports of a packet as the session table keeps them (network order, as read):
// an ICMP request's identifier stands for its source port, a reply's for its
// destination port.
inline void Ports(const SIp& ip, std::uint16_t& sport, std::uint16_t& dport) {
  sport = dport = 0;
  if (ip.laterFragment()) return;
  const std::uint8_t* l4 = ip.l4();
  const std::size_t n = ip.l4Length();
  if ((ip.protocol() == wire::SIpv4::kTcp || ip.protocol() == wire::SIpv4::kUdp) && n >= wire::STransport::portsSize) {
    sport = wire::STransport::SourcePort::Get(l4);
    dport = wire::STransport::DestinationPort::Get(l4);
  } else if (ip.protocol() == wire::SIpv4::kIcmp && n >= wire::SIcmp::size) {
    const std::uint8_t type = wire::SIcmp::Type::Get(l4);
    const std::uint16_t id = wire::SIcmp::Identifier::Get(l4);
    if (type == 8 || type == 13 || type == 15) sport = id;
    else if (type == 0 || type == 14 || type == 16) dport = id;
  }
}

inline std::uint8_t TcpFlags(const SIp& ip) {
  return ip.protocol() == wire::SIpv4::kTcp && !ip.laterFragment() && ip.l4Length() >= wire::STcp::flagsEnd
             ? wire::STcp::Flags::Get(ip.l4())
             : 0;
}

}  // namespace parts
}  // namespace kndis
