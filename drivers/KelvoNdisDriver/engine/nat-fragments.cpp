// Fragment chains (the ports of a fragmented datagram for all its fragments)
// and NAT masquerading towards ProxyIP: the port table and the rewriting of a
// packet's address and port with its checksums updated incrementally.
//
// The fragment list and the NAT port table have a lock each; the NAT port
// table's is taken last (inside the session table's).
#include "drivers/KelvoNdisDriver/engine/engine-parts.h"

#include "drivers/KelvoNdisDriver/engine/checksum.h"
#include "drivers/KelvoNdisDriver/engine/describe.h"

namespace kndis {

using namespace parts;
using namespace wire;

std::uint32_t CEngine::FragmentTrack(std::span<const std::uint8_t> packet, SChain& out) {
  out = {};
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed || !parsed->fragment()) return kNotApplicable;
  const SIp ip = *parsed;
  const std::uint64_t now = m_clock();
  const DWORD proxyIp = Current()->proxyIp;
  const DWORD ttl = Current()->fragmentTtl;
  SChain key;
  key.protocol = ip.protocol();
  key.id = SIpv4::IdentificationWord::Get(ip.p);
  key.src = ip.srcStored();
  key.dst = ip.dstStored();
  key.created = now;
  auto same = [&](const SChain& c) {
    return c.protocol == key.protocol && c.id == key.id && c.src == key.src && c.dst == key.dst;
  };
  // A line of the tracker: its text, then the packet and the chain (identification
  // and ports in host order), or one of them.
  const auto chainText = [](const SChain& c) {
    return Format("ID:%u %u -> %u Flags:0x%x; ", Swap16(c.id), Swap16(c.sport), Swap16(c.dport), c.flags);
  };
  const auto trace = [&](const char* text, const SChain* chain, bool withPacket = true) {
    if (!m_log.On(logcat::kFragments)) return;
    m_log.Line(logcat::kFragments, text + (withPacket ? DescribePacket(ip.p, ip.totalLength) : std::string()) +
                                       (chain ? chainText(*chain) : std::string()));
  };
  std::uint32_t result;
  {
    std::lock_guard guard(m_fragmentLock);
    auto it = std::find_if(m_chains.begin(), m_chains.end(), same);
    if (ip.laterFragment()) {
      bool masqueraded = false;
      if (it == m_chains.end() && proxyIp && ip.src() == proxyIp) {
        it = std::find_if(m_chains.begin(), m_chains.end(), [&](const SChain& c) {
          return (c.flags & kChainFromProxy) && c.protocol == key.protocol && c.id == key.id && c.dst == key.dst;
        });
        masqueraded = it != m_chains.end();
      }
      if (it != m_chains.end()) {
        const bool complete = (it->flags & kChainPorts) != 0;
        trace(masqueraded ? (complete ? "Fragment chain (NAT) found " : "Fragment chain (NAT) found (incomplete) ")
                          : (complete ? "Fragment chain found " : "Fragment chain found (incomplete) "),
              &*it);
        out = *it;
        result = kFound;
      } else {
        m_chains.push_front(key);
        out = key;
        trace("Fragment chain added (incomplete) ", &key);
        result = kAdded;
      }
    } else {
      Ports(ip, key.sport, key.dport);
      key.flags = kChainPorts;
      if (it == m_chains.end()) {
        m_chains.push_front(key);
        out = key;
        trace("Fragment chain added ", &key);
        result = kAdded;
      } else if (!(it->flags & kChainPorts)) {
        it->sport = key.sport;
        it->dport = key.dport;
        it->flags |= kChainPorts;
        out = *it;
        trace("Fragment chain found (complete now) ", &*it);
        result = kFound;
      } else if (it->sport == key.sport && it->dport == key.dport) {
        out = *it;
        result = kFound;
      } else {
        m_log.Line(logcat::kError, "Fragment chain collision ");
        result = kNotFound;
      }
    }
    if (Elapsed(now, m_lastSweep) > 30 * kTicks) {
      std::size_t total = m_chains.size(), freed = 0;
      for (auto c = m_chains.begin(); c != m_chains.end();) {
        if (Elapsed(now, c->created) > std::uint64_t{ttl} * kTicks) {
          trace("Fragment record retired (Timeout) ", &*c, false);
          c = m_chains.erase(c);
          ++freed;
        } else {
          ++c;
        }
      }
      m_log.Printf(logcat::kFragments, "Fragment list: total %zu, freed %zu", total, freed);
      m_lastSweep = now;
    }
  }
  if (result == kNotFound) trace("Fragment chain NOT found ", nullptr);
  return result;
}


// ---------------------------------------------------------------- NAT

namespace {

// The port map's bits per protocol.
constexpr std::uint8_t kNatTcp = 0x1, kNatUdp = 0x2, kNatIcmp = 0x4;

// The port-map bit and the port (network order) a packet registers, if any.
bool NatKey(const SIp& ip, std::uint8_t& bit, std::uint16_t& port) {
  if (ip.laterFragment()) return false;
  std::uint16_t sport, dport;
  Ports(ip, sport, dport);
  switch (ip.protocol()) {
    case SIpv4::kTcp: bit = kNatTcp; port = sport; break;
    case SIpv4::kUdp: bit = kNatUdp; port = sport; break;
    case SIpv4::kIcmp: bit = kNatIcmp; port = sport; break;  // requests only carry their identifier here
    default: return false;
  }
  return port != 0;
}

std::uint8_t NatBit(std::uint8_t protocol) {
  return protocol == SIpv4::kTcp ? kNatTcp : protocol == SIpv4::kUdp ? kNatUdp : protocol == SIpv4::kIcmp ? kNatIcmp : 0;
}


}  // namespace

std::uint16_t CEngine::NatTakePort(std::span<const std::uint8_t> packet) {
  if (!(m_options & kOptNatMasquerade)) return 0;
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed) return 0;
  std::uint8_t bit = 0;
  std::uint16_t port = 0;
  if (!NatKey(*parsed, bit, port)) {
    m_log.Line(logcat::kNatPorts, "No port for masquerade; ");
    return 0;
  }
  const std::uint8_t protocol = parsed->protocol();
  std::uint16_t sport, dport;
  Ports(*parsed, sport, dport);
  const std::uint32_t daddr = parsed->dstStored();
  std::lock_guard guard(m_addressLock);
  auto find = [&](std::uint16_t p) {
    return std::find_if(m_natPorts.begin(), m_natPorts.end(),
                        [&](const SNatPort& e) { return e.protocol == protocol && e.port == p; });
  };
  auto it = find(port);
  if (it == m_natPorts.end()) {
    m_natPorts.push_front(SNatPort{protocol, port, dport, 0, daddr});
    m_portMap[Swap16(port)] |= bit;
    m_log.Printf(logcat::kNatPorts, "Port-Address (source) proto:%s port:%u added", ProtocolName(protocol).c_str(), Swap16(port));
    return 0;
  }
  ++it->counter;
  m_log.Printf(logcat::kNatPorts, "Port-Address proto:%s port:%u (counter:%u) found", ProtocolName(protocol).c_str(), Swap16(port),
               it->counter);
  std::uint32_t taken = 65530;
  while (taken >= 1025 && (m_portMap[taken] & bit)) --taken;
  if (taken < 1025) {
    m_log.Line(logcat::kError, "NAT masquerade ports table overflow!");
    return 0;
  }
  m_portMap[taken] |= bit;
  const std::uint16_t wire = Swap16(static_cast<std::uint16_t>(taken));
  if (find(wire) != m_natPorts.end()) {
    m_log.Printf(logcat::kError, "NAT masquerade port table collision proto:%s port:%u", ProtocolName(protocol).c_str(), taken);
  } else {
    m_natPorts.push_front(SNatPort{protocol, wire, dport, 0, daddr});
    m_log.Printf(logcat::kNatPorts, "Port-Address (masquerad) proto:%s port:%u added", ProtocolName(protocol).c_str(), taken);
  }
  return wire;
}

void CEngine::NatReleasePort(std::uint8_t protocol, std::uint16_t port) {
  std::lock_guard guard(m_addressLock);
  auto it = std::find_if(m_natPorts.begin(), m_natPorts.end(),
                         [&](const SNatPort& e) { return e.protocol == protocol && e.port == port; });
  if (it == m_natPorts.end()) return;
  if (it->counter > 0) {
    m_log.Printf(logcat::kNatPorts, "Port-Address proto:%s port:%u (counter:%u) retired", ProtocolName(protocol).c_str(), Swap16(port),
                 it->counter);
    --it->counter;
    return;
  }
  m_log.Printf(logcat::kNatPorts, "Port-Address proto:%s port:%u deleted", ProtocolName(protocol).c_str(), Swap16(port));
  m_portMap[Swap16(port)] &= static_cast<std::uint8_t>(~NatBit(protocol));
  m_natPorts.erase(it);
}

std::size_t CEngine::NatEntries() {
  std::lock_guard guard(m_addressLock);
  return m_natPorts.size();
}

void CEngine::ReleaseSessionPorts(const SSession& s) {
  if (s.natPort) NatReleasePort(s.protocol, s.natPort);
  NatReleasePort(s.protocol, s.sport);
}

void CEngine::Rewrite(std::span<std::uint8_t> packet, bool destination, std::uint16_t port, std::uint32_t address) {
  if (!(m_options & kOptNatMasquerade)) return;
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed) return;
  const SIp ip = *parsed;
  std::uint8_t* h = packet.data();
  std::string line = destination ? "Unmasquerading to " : "Masquerading to ";
  const std::uint32_t oldAddress = destination ? SIpv4::DestinationStored::Get(h) : SIpv4::SourceStored::Get(h);
  const bool newAddress = address != 0 && address != oldAddress;
  if (newAddress) {
    SIpv4::Checksum::Put(h, ChecksumUpdate32(SIpv4::Checksum::Get(h), oldAddress, address));
    if (destination) SIpv4::DestinationStored::Put(h, address);
    else SIpv4::SourceStored::Put(h, address);
    const std::uint8_t* a = destination ? SIpv4::DestinationBytes::Of(h).data() : SIpv4::SourceBytes::Of(h).data();
    line += Format(destination ? "newDstAddr =%u.%u.%u.%u; " : "newSrcAddr =%u.%u.%u.%u; ", a[0], a[1], a[2], a[3]);
  } else {
    line += destination ? "newDstAddr =same; " : "newSrcAddr =same; ";
  }
  if (ip.laterFragment()) {
    line += Format("fragment at %u; ", (SIpv4::Fragment::Get(h) & SIpv4::kOffsetMask) * 8u);
    m_log.Line(logcat::kNatRewrite, line, true);
    return;
  }
  std::uint8_t* l4 = h + ip.headerLength;
  const std::size_t n = ip.l4Length();
  bool portChanged = false;
  // The checksum and the port (or ICMP identifier) of the header, by their fields.
  auto update = [&]<typename Sum, typename Port>(Sum, Port, bool pseudo) {
    if (Sum::end > n || Port::end > n) return;
    std::uint16_t sum = Sum::Get(l4);
    const bool none = ip.protocol() == SIpv4::kUdp && sum == 0;  // a UDP datagram sent without checksum
    const std::uint16_t oldPort = Port::Get(l4);
    if (port && port != oldPort) {
      sum = ChecksumUpdate16(sum, oldPort, port);
      Port::Put(l4, port);
      portChanged = true;
    }
    if (pseudo && newAddress) sum = ChecksumUpdate32(sum, oldAddress, address);
    if (!none) Sum::Put(l4, sum);
  };
  const std::uint8_t type = n >= SIcmp::Type::end ? SIcmp::Type::Get(l4) : 0xFF;
  if (ip.protocol() == SIpv4::kTcp) {
    if (destination) update(STcp::Checksum{}, STcp::DestinationPort{}, true);
    else update(STcp::Checksum{}, STcp::SourcePort{}, true);
  } else if (ip.protocol() == SIpv4::kUdp) {
    if (destination) update(SUdp::Checksum{}, SUdp::DestinationPort{}, true);
    else update(SUdp::Checksum{}, SUdp::SourcePort{}, true);
  } else if (ip.protocol() == SIpv4::kIcmp && (destination ? (type == 0 || type == 14 || type == 16)
                                                           : (type == 8 || type == 13 || type == 15))) {
    update(SIcmp::Checksum{}, SIcmp::Identifier{}, false);
  }
  line += portChanged ? Format(destination ? "newDstPort =%u; " : "newSrcPort =%u; ", Swap16(port))
                      : (destination ? "newDstPort =same; " : "newSrcPort =same; ");
  m_log.Line(logcat::kNatRewrite, line, true);
}

void CEngine::NatMasquerade(std::span<std::uint8_t> ip, std::uint16_t port, std::uint32_t address) {
  Rewrite(ip, false, port, address);
}

void CEngine::NatUnmasquerade(std::span<std::uint8_t> ip, std::uint16_t port, std::uint32_t address) {
  Rewrite(ip, true, port, address);
}

}  // namespace kndis
