#include "drivers/KelvoNdisDriver/engine/engine.h"

#include <algorithm>
#include <cstring>

#include "drivers/KelvoNdisDriver/engine/checksum.h"
#include "drivers/KelvoNdisDriver/engine/describe.h"
#include "drivers/KelvoNdisDriver/engine/digest.h"
#include "pktlink/pktlink-records.h"

namespace kndis {
namespace {

constexpr std::uint64_t kTicks = 10000000ull;

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void PutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
template <typename T>
T Get(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Put(std::uint8_t* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
}
std::uint16_t Swap16(std::uint16_t v) { return static_cast<std::uint16_t>(v >> 8 | v << 8); }

std::string Dotted(std::uint32_t a) { return Format("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF); }
std::string AddrText(std::uint32_t a) {
  if (a == 0) return "ANY_IP_ADDR";
  if (a == 0xFFFFFFFFu) return "ANY_IP_MASK";
  return Dotted(a);
}
std::string SidBytes(const std::uint8_t* sid) {
  std::string s;
  for (std::size_t i = 0; i < pktlink::kSidFieldSize; ++i) s += Format(" %02x", sid[i]);
  return s;
}
bool ValidSid(const std::uint8_t* sid) { return sid[0] == 1 && sid[1] <= 15; }
std::size_t SidLength(const std::uint8_t* sid) { return 8 + 4u * sid[1]; }
bool AllZero(const Mac& m) { return std::all_of(m.begin(), m.end(), [](std::uint8_t b) { return b == 0; }); }

// One IPv4 packet inside a frame, checked for its own lengths.
struct SIp {
  const std::uint8_t* p = nullptr;
  std::size_t headerLength = 0, totalLength = 0;
  std::uint8_t protocol() const { return p[9]; }
  std::uint32_t src() const { return Be32(p + 12); }
  std::uint32_t dst() const { return Be32(p + 16); }
  bool laterFragment() const { return (Be16(p + 6) & 0x1FFF) != 0; }
  bool fragment() const { return (Be16(p + 6) & 0x3FFF) != 0; }
  const std::uint8_t* l4() const { return p + headerLength; }
  std::size_t l4Length() const { return totalLength - headerLength; }
};

std::optional<SIp> ParseIp(const std::uint8_t* p, std::size_t available) {
  if (available < 20 || (p[0] >> 4) != 4) return std::nullopt;
  SIp ip{p, (p[0] & 0x0Fu) * 4u, Be16(p + 2)};
  if (ip.headerLength < 20 || ip.totalLength < ip.headerLength || ip.totalLength > available) return std::nullopt;
  return ip;
}

// The ports of a packet as the session table keeps them (network order, as read).
void Ports(const SIp& ip, std::uint16_t& sport, std::uint16_t& dport) {
  sport = dport = 0;
  if (ip.laterFragment()) return;
  const std::uint8_t* l4 = ip.l4();
  const std::size_t n = ip.l4Length();
  if ((ip.protocol() == 6 || ip.protocol() == 17) && n >= 4) {
    sport = Get<std::uint16_t>(l4);
    dport = Get<std::uint16_t>(l4 + 2);
  } else if (ip.protocol() == 1 && n >= 8) {
    const std::uint8_t type = l4[0];
    const std::uint16_t id = Get<std::uint16_t>(l4 + 4);
    if (type == 8 || type == 13 || type == 15) sport = id;
    else if (type == 0 || type == 14 || type == 16) dport = id;
  }
}

std::uint8_t TcpFlags(const SIp& ip) {
  return ip.protocol() == 6 && !ip.laterFragment() && ip.l4Length() >= 14 ? ip.l4()[13] : 0;
}

class CValueReader {
 public:
  CValueReader(ISettingsStore& store, bool tcpip) : m_store(store), m_tcpip(tcpip) {}
  std::optional<DWORD> Dword(const char* name) {
    auto v = m_store.Read(m_tcpip, name);
    if (!v || v->data.size() > 4) return std::nullopt;
    DWORD d = 0;
    std::memcpy(&d, v->data.data(), v->data.size());
    return d;
  }
  DWORD ZeroDefault(const char* name, DWORD d) {
    DWORD v = Dword(name).value_or(0);
    return v ? v : d;
  }
  std::optional<Bytes> Binary(const char* name) {
    auto v = m_store.Read(m_tcpip, name);
    if (!v) return std::nullopt;
    return v->data;
  }
  std::optional<std::string> String(const char* name) {
    auto v = m_store.Read(m_tcpip, name);
    if (!v || v->type != 1) return std::nullopt;
    std::string s(v->data.begin(), v->data.end());
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }

 private:
  ISettingsStore& m_store;
  bool m_tcpip;
};

}  // namespace

struct CEngine::SUser {
  std::uint32_t userId = 0, terminalSession = 0;
  std::array<std::uint8_t, 68> sid{};
  std::uint32_t keyLength = 0;
  std::array<std::uint8_t, 32> key{};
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

Bytes UidSid(std::uint32_t uid) {
  Bytes sid{1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0, 0, 0, 0};
  Put(sid.data() + 12, uid);
  return sid;
}

std::uint32_t KeyCheck(std::span<const std::uint8_t> key) {
  std::uint32_t v = 0;
  for (std::uint8_t b : key) v = (v ^ b) << 1;
  return v;
}

CEngine::CEngine(ISettingsStore& store, IOsQueries& os, Clock clock, std::filesystem::path machineRoot,
                 std::function<void(std::uint32_t, const std::string&)> errorLog)
    : m_store(store), m_os(os), m_clock(std::move(clock)), m_root(std::move(machineRoot)), m_log(m_clock) {
  m_log.errorLog = std::move(errorLog);
  m_networks = std::make_shared<const std::vector<SNetwork>>();
  m_startTime = m_clock();
  ReadSettings();
}

CEngine::~CEngine() = default;

SSettings CEngine::Settings() const { return *Current(); }

std::shared_ptr<const SSettings> CEngine::Current() const {
  std::lock_guard guard(m_settingsLock);
  return m_settings;
}

std::vector<SNetwork> CEngine::Networks() const {
  std::lock_guard guard(m_networkLock);
  return *m_networks;
}

SStats CEngine::Stats() const {
  std::lock_guard guard(m_statsLock);
  return m_stats;
}

// ---------------------------------------------------------------- settings

void CEngine::ReadSettings() {
  CValueReader r(m_store, false);
  SSettings s;
  if (auto name = r.String("LogFileName")) s.logFileName = *name;
  s.logBufferSize = r.Dword("LogBufferSize").value_or(0);
  if (s.logBufferSize > 0 && s.logBufferSize < 4100) s.logBufferSize = 4100;
  s.maxLogSize = r.ZeroDefault("MaxLogSize", 52428800);
  s.logRotateCount = std::min<DWORD>(r.Dword("LogRotateCount").value_or(1), 999);
  s.logQueueDepth = r.Dword("LogQueueDepth").value_or(1000);
  s.logBlockTime = r.ZeroDefault("LogBlockTime", 300);
  s.proxyIp = r.Dword("ProxyIP").value_or(0);
  const DWORD count = r.Dword("ProtectedNetworksCount").value_or(0);
  const std::size_t entrySize = s.proxyIp ? 8 : 16;
  auto value = r.Binary("ProtectedNetworks");
  std::optional<std::vector<SNetwork>> networks;  // none: the value is refused, the table stays
  if (count == 0) {
    networks.emplace();
  } else if (value && value->size() == count * entrySize) {
    networks.emplace(count);
    for (DWORD i = 0; i < count; ++i) {
      const std::uint8_t* p = value->data() + i * entrySize;
      SNetwork& n = (*networks)[i];
      n.address = Get<std::uint32_t>(p);
      n.mask = Get<std::uint32_t>(p + 4);
      if (!s.proxyIp) {
        n.proxy = Get<std::uint32_t>(p + 8);
        n.protocol = p[12];
        n.port = Get<std::uint16_t>(p + 13);
        n.exclude = p[15];
      }
    }
  }
  if (auto ports = r.Binary("MapPort443ToArray")) {
    for (std::size_t i = 0; i + 1 < ports->size(); i += 2) s.port443Array.push_back(Get<std::uint16_t>(ports->data() + i));
  }
  s.enableLogging = r.ZeroDefault("EnableLogging", 15);
  s.enableLogging2 = r.Dword("EnableLogging2").value_or(0);
  s.transmitNetworkId = r.Dword("TransmitNetworkID").value_or(0);
  s.algo = r.Dword("Algo").value_or(0);
  if (auto mac = r.Binary("ProxyMAC"); mac && mac->size() <= 6) std::copy(mac->begin(), mac->end(), s.proxyMac.begin());
  s.maxEvents = r.ZeroDefault("MaxInternalBufferSize", 256);
  s.tcpTimeout = r.ZeroDefault("TCPConnectionTimeout", 7200);
  s.icmpTimeout = r.ZeroDefault("ICMPTimeout", 30);
  s.ipTimeout = r.ZeroDefault("IPTimeout", 120);
  s.udpTimeout = r.ZeroDefault("UDPConnectionTimeout", 120);
  s.udpTryTimeout = r.ZeroDefault("UDPTryToConnectTimeout", 30);
  s.fragmentTtl = r.ZeroDefault("FragmentTTL", 30);
  const DWORD options = r.ZeroDefault("Options", kOptDefault) & 0xCFFFFFFEu;
  m_store.WriteDword("Options", options);
  const DWORD broadcast = r.Dword("TransmitBroadcast").value_or(1);
  s.transmitBroadcast = broadcast == 0xFFFFFFFFu ? 1 : broadcast;
  const char* portNames[] = {"MapPort22To", "MapPort443To", "MapPort8443To", "MapPort902To", "MapPort903To", "LUMETHport"};
  for (int i = 0; i < 6; ++i) s.portMap[i] = static_cast<std::uint16_t>(r.ZeroDefault(portNames[i], s.portMap[i]));
  const char* kerberosNames[] = {"MapTCPPort3800To", "MapUDPPort3800To", "MapTCPPort3801To", "MapUDPPort3801To",
                                 "MapTCPPort3808To", "MapUDPPort750To",  "MapUDPPort88To"};
  for (int i = 0; i < 7; ++i)
    s.kerberos[i] = static_cast<std::uint16_t>(r.ZeroDefault(kerberosNames[i], s.kerberos[i]));
  s.logFilterAddress = r.Dword("LogFilterAddress").value_or(0);
  s.logFilterProtocol = r.Dword("LogFilterProtocol").value_or(0);
  s.logFilterPort = Swap16(static_cast<std::uint16_t>(r.Dword("LogFilterPort").value_or(0)));
  const char* emulatorNames[] = {"ProxyEmulatorSrcAddr", "ProxyEmulatorSrcPort", "ProxyEmulatorDstAddr",
                                 "ProxyEmulatorDstPort", "ProxyEmulatorUser"};
  for (int i = 0; i < 5; ++i) s.emulator[i] = r.Dword(emulatorNames[i]).value_or(0);
  s.refuseCrc32 = r.Dword("RefuseCrc32").value_or(0);
  s.replayWindow = std::min<DWORD>(r.Dword("ReplayWindow").value_or(0), 64);
  if (auto marker = r.Binary("ResetMarker"); marker && marker->size() == 16)
    std::copy(marker->begin(), marker->end(), s.resetMarker.begin());

  CValueReader t(m_store, true);
  s.defaultTtl = t.ZeroDefault("DefaultTTL", 128);
  const DWORD retries = std::min<DWORD>(t.ZeroDefault("TcpMaxConnectRetransmissions", 2), 16);
  const DWORD rtt = t.ZeroDefault("TcpInitialRTT", 3);
  s.synSeconds = 10;
  for (DWORD i = 0; i <= retries; ++i) s.synSeconds += rtt << i;

  m_options = options;
  m_log.mask = s.enableLogging;
  m_log.mask2 = s.enableLogging2;
  m_log.Configure(SLogConfig{MapDrivePath(s.logFileName, m_root), s.logBufferSize, s.maxLogSize, s.logRotateCount,
                             s.logBlockTime});
  {
    auto fresh = std::make_shared<const SSettings>(s);
    std::lock_guard guard(m_settingsLock);
    m_settings = std::move(fresh);
  }
  // The new table is built aside and takes the learned MACs and gateways of the
  // old one before it replaces it in one step.
  if (networks) {
    auto fresh = std::make_shared<std::vector<SNetwork>>(std::move(*networks));
    std::lock_guard guard(m_networkLock);
    m_proxyMac = s.proxyMac;
    for (const SNetwork& old : *m_networks) {
      for (SNetwork& n : *fresh) {
        if (n.proxy == old.proxy && !AllZero(old.mac)) n.mac = old.mac;
        else if (n.gateway == old.proxy && n.gateway != 0 && !AllZero(old.mac)) n.mac = old.mac;
        if (n.proxy == old.proxy && old.gateway) n.gateway = old.gateway;
      }
    }
    m_networks = fresh;
  } else {
    std::lock_guard guard(m_networkLock);
    m_proxyMac = s.proxyMac;
  }
  if (!networks)
    m_log.Printf(0x2, "ProtectedNetworks refused: %zu bytes where %zu are expected; the protected networks stay",
                 value ? value->size() : 0, count * entrySize);
  m_log.Line(0x8, Summary(), false, false);
  if (networks && networksChanged) networksChanged(Networks());
}

std::string CEngine::Summary() {
  const auto sHold = Current();
  const SSettings& s = *sHold;
  const auto networks = Networks();
  const std::uint32_t options = m_options;
  std::string t(80, '-');
  t += "\r\n";
  if (options & 0x400) t += "\"SINGLE STATION\" mode\r\n";
  if (s.proxyIp) t += Format("  Proxy: %s,", AddrText(s.proxyIp).c_str());
  t += Format(" %zu protected network(s)", networks.size());
  for (std::size_t i = 0; i < networks.size(); ++i) {
    const SNetwork& n = networks[i];
    if (s.proxyIp) {
      t += Format("\r\n %zu) subnet %s, mask %s", i + 1, AddrText(n.address).c_str(), AddrText(n.mask).c_str());
    } else {
      t += Format("\r\n %zu) addr %s, mask %s, proxy %s, protocol %u, port %s, exclude?%s "
                  "(MAC %02x:%02x:%02x:%02x:%02x:%02x)",
                  i + 1, AddrText(n.address).c_str(), AddrText(n.mask).c_str(), AddrText(n.proxy).c_str(), n.protocol,
                  n.port ? std::to_string(Swap16(n.port)).c_str() : "ANY_PORT", n.exclude ? "yes" : "no", n.mac[0],
                  n.mac[1], n.mac[2], n.mac[3], n.mac[4], n.mac[5]);
    }
  }
  t += Format("\r\n TTL:%d Options:%x LogLevel:%x(%x) Algo:%x", s.defaultTtl, options, s.enableLogging,
              s.enableLogging2, s.algo);
  const std::uint32_t fw = m_firewall;
  t += Format("\r\n Firewall control: signed check %s; unsigned check %s", fw & 1 ? "enabled" : "disabled",
              fw & 2 ? "enabled" : "disabled");
  t += Format("\r\n Session timeouts: TCP %d/%d sec;  UDP %d/%d sec; ICMP %d sec; IP %d sec; Fragment %d sec;",
              s.synSeconds, s.tcpTimeout, s.udpTryTimeout, s.udpTimeout, s.icmpTimeout, s.ipTimeout, s.fragmentTtl);
  t += Format("\r\n Port mapping: 22->%u 443->%u 8443->%u 902->%u 903->%u LUMETH->%u", s.portMap[0], s.portMap[1],
              s.portMap[2], s.portMap[3], s.portMap[4], s.portMap[5]);
  if (options & 0x400)
    t += Format("\r\n Kerberos port mapping: TCP 3800 ->%u UDP 3800 ->%u TCP 3801 ->%u UDP 3801 ->%u TCP 3808 ->%u "
                "UDP 750 ->%u UDP 88 ->%u",
                s.kerberos[0], s.kerberos[1], s.kerberos[2], s.kerberos[3], s.kerberos[4], s.kerberos[5], s.kerberos[6]);
  if (!s.port443Array.empty()) {
    t += "\r\n Additional HTTPS ports: ";
    for (auto p : s.port443Array) t += Format("%u ", p);
  }
  if (std::any_of(s.proxyMac.begin(), s.proxyMac.end(), [](auto b) { return b; }) &&
      std::all_of(s.proxyMac.begin(), s.proxyMac.end(), [](auto b) { return b; }))
    t += Format("\r\n Gateway MAC address %02x:%02x:%02x:%02x:%02x:%02x", s.proxyMac[0], s.proxyMac[1], s.proxyMac[2],
                s.proxyMac[3], s.proxyMac[4], s.proxyMac[5]);
  t += "\r\n My IP adresses: ";
  for (auto a : m_os.LocalAddresses()) t += AddrText(a) + " ";
  t += "\r\n" + std::string(80, '-');
  return t;
}

// ---------------------------------------------------------------- networks

std::uint32_t CEngine::NetworkLookup(std::uint32_t destination, std::uint8_t protocol, std::uint16_t port,
                                     SNetwork* entry) {
  std::shared_ptr<const std::vector<SNetwork>> table;
  {
    std::lock_guard guard(m_networkLock);
    table = m_networks;
  }
  auto matches = [&](const SNetwork& n) {
    return (n.address == 0 || (destination & n.mask) == (n.address & n.mask)) &&
           (n.protocol == 0 || n.protocol == protocol) && (n.port == 0 || n.port == port);
  };
  std::uint32_t found = 0;
  for (std::size_t i = 0; i < table->size(); ++i) {
    if (!(*table)[i].exclude && matches((*table)[i])) {
      found = static_cast<std::uint32_t>(i + 1);
      break;
    }
  }
  if (!found) return 0;
  for (const SNetwork& n : *table)
    if (n.exclude && matches(n)) return 0;
  if (entry) *entry = (*table)[found - 1];
  return found;
}

std::uint32_t CEngine::ProxyLookup(std::uint32_t destination, Mac* mac) {
  const DWORD proxyIp = Current()->proxyIp;
  std::lock_guard guard(m_networkLock);
  if (proxyIp) {
    if (mac) *mac = m_proxyMac;
    return proxyIp;
  }
  for (const SNetwork& n : *m_networks) {
    if ((destination & n.mask) == (n.address & n.mask)) {
      if (mac) *mac = n.mac;
      return n.proxy;
    }
  }
  return 0;
}

void CEngine::LearnMac(std::uint32_t address, const Mac& mac) {
  const DWORD proxyIp = Current()->proxyIp;
  std::lock_guard guard(m_networkLock);
  if (proxyIp && address == proxyIp) {
    m_proxyMac = mac;
    return;
  }
  std::shared_ptr<std::vector<SNetwork>> copy;
  for (std::size_t i = 0; i < m_networks->size(); ++i) {
    const SNetwork& n = (*m_networks)[i];
    const bool proxy = n.proxy == address, gateway = !proxy && n.gateway == address;
    if ((!proxy && !gateway) || n.mac == mac) continue;
    if (!copy) {
      copy = std::make_shared<std::vector<SNetwork>>(*m_networks);
      if (proxy)
        m_log.Printf(0x8, "Proxy MAC for %s discovered as %02x:%02x:%02x:%02x:%02x:%02x", Dotted(address).c_str(), mac[0],
                     mac[1], mac[2], mac[3], mac[4], mac[5]);
      else
        m_log.Printf(0x8, "Proxy MAC for %s (gateway %s) discovered as %02x:%02x:%02x:%02x:%02x:%02x",
                     Dotted(n.proxy).c_str(), Dotted(address).c_str(), mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    }
    (*copy)[i].mac = mac;
  }
  if (copy) m_networks = std::move(copy);
}

void CEngine::SetGateway(std::uint32_t proxy, std::uint32_t gateway) {
  std::lock_guard guard(m_networkLock);
  std::shared_ptr<std::vector<SNetwork>> copy;
  for (std::size_t i = 0; i < m_networks->size(); ++i) {
    const SNetwork& n = (*m_networks)[i];
    if (n.proxy != proxy || n.gateway == gateway) continue;
    if (!copy) {
      copy = std::make_shared<std::vector<SNetwork>>(*m_networks);
      m_log.Printf(0x8, "Set gateway %s for proxy %s", Dotted(gateway).c_str(), Dotted(proxy).c_str());
    }
    (*copy)[i].gateway = gateway;
  }
  if (copy) m_networks = std::move(copy);
}

// ---------------------------------------------------------------- sessions

std::uint64_t CEngine::IdleLimit(const SSession& s) const {
  const auto stHold = Current();
  const SSettings& st = *stHold;
  switch (s.protocol) {
    case 1: return std::uint64_t{st.icmpTimeout} * kTicks;
    case 6:
      if (s.flags & kSesRst) return 2 * kTicks;
      if (s.flags & kSesExited) return 3 * kTicks;
      if (s.flags & kSesFin) return 10 * kTicks;
      if (s.flags & kSesEst) return std::uint64_t{st.tcpTimeout} * kTicks;
      return std::uint64_t{st.synSeconds} * kTicks;
    case 17:
      if (s.flags & kSesExited) return 3 * kTicks;
      if (s.flags & kSesEst) return std::uint64_t{st.udpTimeout} * kTicks;
      return std::uint64_t{st.udpTryTimeout} * kTicks;
    default: return std::uint64_t{st.ipTimeout} * kTicks;
  }
}

std::uint32_t CEngine::SessionLookup(std::span<std::uint8_t> packet, SPacketContext& ctx) {
  ctx.session = {};
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed) return ctx.state = kNotFound;
  const SIp ip = *parsed;
  SChain chain;
  ctx.fragment = FragmentTrack(packet, chain);
  ctx.fragmentFlags = chain.flags;
  ctx.fragmentSport = chain.sport;
  ctx.fragmentDport = chain.dport;
  if (ctx.fragment == kNotFound) {
    m_log.Line(0x800000, "Session: fragment NOT found: ");
    return ctx.state = kNotFound;
  }
  if ((ctx.fragment == kAdded || ctx.fragment == kFound) && !(chain.flags & 0x8)) {
    m_log.Line(0x800000, ctx.fragment == kAdded ? "Session: incomplete fragment added: "
                                                : "Session: incomplete fragment found: ");
    return ctx.state = kNotFound;
  }
  std::uint16_t sport, dport;
  if (ctx.fragment == kFound) {
    sport = chain.sport;
    dport = chain.dport;
  } else {
    Ports(ip, sport, dport);
  }
  const std::uint32_t src = Get<std::uint32_t>(ip.p + 12), dst = Get<std::uint32_t>(ip.p + 16);
  const std::uint8_t proto = ip.protocol();
  const std::uint8_t tcp = TcpFlags(ip);
  const std::uint8_t icmpType = proto == 1 && !ip.laterFragment() && ip.l4Length() >= 1 ? ip.l4()[0] : 0xFF;
  const std::uint64_t now = m_clock();
  const auto stHold = Current();
  const SSettings& st = *stHold;

  std::lock_guard guard(m_sessionLock);
  SSession* found = nullptr;
  bool reply = false;
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    if (now - it->lastActivity > IdleLimit(*it)) {
      m_log.Printf(0x800000, "session closed (number %u)", it->number);
      ReleaseSessionPorts(*it);
      it = m_sessions.erase(it);
      continue;
    }
    const bool toProxy = st.proxyIp && Be32(ip.p + 16) == st.proxyIp;
    if ((it->flags & kSesNat) && it->natPort && it->protocol == proto && toProxy && src == it->dst &&
        dport == it->natPort && sport == it->dport) {
      m_log.Line(0x4000, "NAT session found (masq:yes): ", true);
      NatUnmasquerade(packet, it->sport, it->src);
      m_log.Line(0x4000, "NAT session done (masq:yes): ", true);
      found = &*it;
      reply = true;
      break;
    }
    if (it->protocol == proto && it->src == src && it->dst == dst && it->sport == sport && it->dport == dport) {
      found = &*it;
      break;
    }
    if (it->protocol == proto && it->src == dst && it->dst == src && it->sport == dport && it->dport == sport &&
        !((it->flags & kSesNat) && toProxy)) {
      found = &*it;
      reply = true;
      break;
    }
    ++it;
  }
  if (found) {
    if (!(found->flags & (kSesRst | kSesFin | kSesExited))) found->lastActivity = now;
    bool reopen = false;
    const bool whole = ctx.fragment == kNotApplicable || ctx.fragment == kAdded;
    switch (whole ? proto : 0xFF) {
      case 0xFF: break;
      case 1:
        if (reply && (icmpType == 0 || icmpType == 14 || icmpType == 16 || icmpType == 18 || icmpType == 36 ||
                      icmpType == 38))
          found->flags |= kSesEst;
        break;
      case 6:
        if ((tcp & 0x12) == 0x02 && (found->flags & kSesEst)) {
          reopen = true;
        } else {
          found->flags |= kSesEst;
          if (tcp & 0x04) found->flags |= kSesRst;
          if (tcp & 0x01) found->flags |= kSesFin;
        }
        break;
      case 17: found->flags |= kSesEst; break;
      default:
        if (reply) found->flags |= kSesEst;
    }
    if (reopen) {
      m_log.Printf(0x800000, "Session closed (Reopen) (number %u)", found->number);
      ReleaseSessionPorts(*found);
      m_sessions.remove_if([&](const SSession& s) { return &s == found; });
      found = nullptr;
    }
  }
  std::uint32_t state = kFound;
  if (!found) {
    bool open = false;
    if (proto == 1) {
      open = icmpType == 8 || icmpType == 13 || icmpType == 15 || icmpType == 17 || icmpType == 35 || icmpType == 37;
      if (icmpType == 3) return ctx.state = kNotApplicable;
    } else if (proto == 6) {
      open = (tcp & 0x12) == 0x02;
    } else {
      open = true;
    }
    if (!open) return ctx.state = kNotFound;
    SSession s;
    s.lastActivity = now;
    s.protocol = proto;
    s.src = src;
    s.dst = dst;
    s.sport = sport;
    s.dport = dport;
    s.number = m_sessionCounter++;
    if (proto == 6 && st.proxyIp && Be32(ip.p + 16) == st.proxyIp && Swap16(dport) == st.kerberos[0])
      s.flags |= kSesPersistent;
    if (const std::uint16_t nat = NatTakePort(packet)) {
      s.natPort = nat;
      s.flags |= kSesNat;
      s.dstBeforeNat = dst;
    }
    m_sessions.push_front(s);
    found = &m_sessions.front();
    m_log.Printf(0x800000, "Session opened (number %u)", s.number);
    state = kAdded;
  }
  ctx.session.flags = found->flags;
  ctx.session.number = found->number;
  ctx.session.userId = found->userId;
  ctx.session.pid = found->pid;
  ctx.session.proxy = found->proxy;
  ctx.session.proxyMac = found->proxyMac;
  ctx.session.sequence = found->sequence;
  ctx.session.owner = found->owner;
  ctx.session.foundUid = found->foundUid;
  ctx.session.foundPid = found->foundPid;
  return ctx.state = state;
}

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
  key.id = Get<std::uint16_t>(ip.p + 4);
  key.src = Get<std::uint32_t>(ip.p + 12);
  key.dst = Get<std::uint32_t>(ip.p + 16);
  key.created = now;
  auto same = [&](const SChain& c) {
    return c.protocol == key.protocol && c.id == key.id && c.src == key.src && c.dst == key.dst;
  };
  std::uint32_t result;
  {
    std::lock_guard guard(m_fragmentLock);
    auto it = std::find_if(m_chains.begin(), m_chains.end(), same);
    if (ip.laterFragment()) {
      if (it == m_chains.end() && proxyIp && ip.src() == proxyIp) {
        it = std::find_if(m_chains.begin(), m_chains.end(), [&](const SChain& c) {
          return (c.flags & 0x20) && c.protocol == key.protocol && c.id == key.id && c.dst == key.dst;
        });
      }
      if (it != m_chains.end()) {
        m_log.Line(0x400000, (it->flags & 0x8) ? "Fragment chain found " : "Fragment chain found (incomplete) ");
        out = *it;
        result = kFound;
      } else {
        m_chains.push_front(key);
        out = key;
        m_log.Line(0x400000, "Fragment chain added (incomplete) ");
        result = kAdded;
      }
    } else {
      Ports(ip, key.sport, key.dport);
      key.flags = 0x8;
      if (it == m_chains.end()) {
        m_chains.push_front(key);
        out = key;
        m_log.Line(0x400000, "Fragment chain added ");
        result = kAdded;
      } else if (!(it->flags & 0x8)) {
        it->sport = key.sport;
        it->dport = key.dport;
        it->flags |= 0x8;
        out = *it;
        m_log.Line(0x400000, "Fragment chain found (complete now) ");
        result = kFound;
      } else if (it->sport == key.sport && it->dport == key.dport) {
        out = *it;
        result = kFound;
      } else {
        m_log.Line(0x2, "Fragment chain collision ");
        result = kNotFound;
      }
    }
    if (now - m_lastSweep > 30 * kTicks) {
      std::size_t total = m_chains.size(), freed = 0;
      for (auto c = m_chains.begin(); c != m_chains.end();) {
        if (now - c->created > std::uint64_t{ttl} * kTicks) {
          m_log.Line(0x400000, "Fragment record retired (Timeout) ");
          c = m_chains.erase(c);
          ++freed;
        } else {
          ++c;
        }
      }
      m_log.Printf(0x400000, "Fragment list: total %zu, freed %zu", total, freed);
      m_lastSweep = now;
    }
  }
  if (result == kNotFound) m_log.Line(0x400000, "Fragment chain NOT found ");
  return result;
}

void CEngine::SessionSetOwner(std::uint32_t number, std::uint32_t userId, std::uint32_t proxy, std::uint32_t pid) {
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions) {
    if (s.number != number) continue;
    s.userId = userId;
    s.proxy = proxy;
    s.pid = pid;
  }
}

void CEngine::SessionKeepOwner(std::uint32_t number, std::shared_ptr<const SSessionOwner> owner) {
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions)
    if (s.number == number && !s.owner) s.owner = owner;
}

void CEngine::SessionKeepFound(std::uint32_t number, std::uint32_t uid, std::uint32_t pid) {
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions) {
    if (s.number != number) continue;
    s.foundUid = uid;
    s.foundPid = pid;
  }
}

// The sequence number of a signed packet is taken from the table when the packet
// is signed, so two packets of a session never share one.
std::optional<std::uint32_t> CEngine::TakeSequence(std::uint32_t number) {
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions)
    if (s.number == number) return s.sequence++;
  return std::nullopt;
}

// A sliding window over the sequence numbers of a session's checked replies.
bool CEngine::ReplayAccept(std::uint32_t number, std::uint32_t sequence, std::uint32_t window) {
  if (sequence == 0) return false;
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions) {
    if (s.number != number) continue;
    if (sequence > s.replayTop) {
      const std::uint32_t shift = sequence - s.replayTop;
      s.replaySeen = shift >= 64 ? 0 : s.replaySeen << shift;
      s.replaySeen |= 1;
      s.replayTop = sequence;
      return true;
    }
    const std::uint32_t back = s.replayTop - sequence;
    if (back >= window || (s.replaySeen >> back) & 1) return false;
    s.replaySeen |= std::uint64_t{1} << back;
    return true;
  }
  return false;
}

void CEngine::ProcessExited(std::uint32_t pid) {
  if (pid == 0 || pid == kPidDrop || pid == kPidPass) return;
  std::lock_guard guard(m_sessionLock);
  unsigned marked = 0;
  for (SSession& s : m_sessions) {
    if (s.pid != pid) continue;
    s.flags |= kSesExited;
    ++marked;
  }
  if (marked) m_log.Printf(0x800000, "%u sessions for pid %u marked to close", marked, pid);
}

void CEngine::SessionSetFlags(std::uint32_t number, std::uint32_t flags) {
  std::lock_guard guard(m_sessionLock);
  for (SSession& s : m_sessions)
    if (s.number == number) s.flags |= flags;
}

void CEngine::CloseSessionsForUser(std::uint32_t userId, std::uint32_t proxy) {
  std::lock_guard guard(m_sessionLock);
  const auto removed = m_sessions.remove_if([&](const SSession& s) {
    if (s.userId != userId || (proxy != 0 && s.proxy != proxy)) return false;
    ReleaseSessionPorts(s);
    return true;
  });
  if (removed)
    m_log.Printf(0x800000, "%zu TCP sessions for user %u (proxy:%s) removed", removed, userId, Dotted(proxy).c_str());
}

NTSTATUS CEngine::QuerySessions(Bytes& block, DWORD& bytes) {
  if (block.size() < 8) return STATUS_BUFFER_TOO_SMALL;
  const std::uint64_t now = m_clock();
  std::lock_guard guard(m_sessionLock);
  std::uint32_t count = 0, total = 8;
  for (const SSession& s : m_sessions) {
    const std::size_t at = 8 + 57u * count;
    total += 57;
    if (at + 57 > block.size() || at != total - 57) continue;
    std::uint8_t* r = block.data() + at;
    std::memset(r, 0, 57);
    const std::uint64_t age = now - s.lastActivity, limit = IdleLimit(s);
    Put<std::uint16_t>(r + 4, Swap16(s.natPort));
    Put(r + 12, s.src);
    Put<std::uint32_t>(r + 16, static_cast<std::uint32_t>(age / kTicks));
    Put(r + 20, s.dst);
    Put<std::uint32_t>(r + 24, age > limit ? 0 : static_cast<std::uint32_t>((limit - age) / kTicks));
    r[28] = s.protocol;
    Put<std::uint16_t>(r + 29, Swap16(s.sport));
    Put<std::uint16_t>(r + 31, Swap16(s.dport));
    Put(r + 33, s.userId);
    Put(r + 37, s.flags);
    Put(r + 41, s.pid);
    ++count;
  }
  Put(block.data(), count);
  Put(block.data() + 4, total);
  bytes = static_cast<DWORD>(block.size());
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- users

NTSTATUS CEngine::AddUser(Bytes& block) {
  if (block.size() < 90) return STATUS_BUFFER_TOO_SMALL;
  const std::uint16_t keyLength = Get<std::uint16_t>(block.data() + 76);
  if (block.size() != 90u + keyLength) return STATUS_BUFFER_TOO_SMALL;
  // A key longer than an entry holds is refused rather than cut.
  if (keyLength > 32) return STATUS_INVALID_PARAMETER;
  SUser user;
  user.userId = Get<std::uint32_t>(block.data());
  user.terminalSession = Get<std::uint32_t>(block.data() + 4);
  user.pid = Get<std::uint32_t>(block.data() + 82);
  user.proxy = Get<std::uint32_t>(block.data() + 86);
  const std::uint8_t* sid = block.data() + 8;
  if (!ValidSid(sid) || SidLength(sid) > 68) {
    m_log.Line(0x2, "AddSid - invalid SID" + SidBytes(sid));
    return STATUS_INVALID_SID;
  }
  std::memcpy(user.sid.data(), sid, SidLength(sid));
  user.keyLength = keyLength;
  std::memcpy(user.key.data(), block.data() + 90, keyLength);
  const std::uint32_t check = KeyCheck({user.key.data(), keyLength});
  {
    std::lock_guard guard(m_userLock);
    for (SUser& e : m_users) {
      if (e.proxy == user.proxy && e.userId == user.userId && e.terminalSession == user.terminalSession &&
          e.sid == user.sid) {
        Wipe(e.key.data(), e.key.size());
        std::memcpy(e.key.data(), user.key.data(), keyLength);
        e.keyLength = keyLength;
        m_log.Printf(0x8, "User %d for proxy %s - session key updated. key_size:%u (0x%08x)", user.userId,
                     Dotted(user.proxy).c_str(), keyLength, check);
        return STATUS_SUCCESS;
      }
      if (e.proxy == user.proxy && e.userId == user.userId) {
        m_log.Printf(0x2, "Can not add user %d for proxy %s - id collision", user.userId, Dotted(user.proxy).c_str());
        return STATUS_OBJECT_NAME_COLLISION;
      }
      if (e.terminalSession == user.terminalSession && e.proxy == user.proxy && e.sid == user.sid &&
          user.pid == pktlink::kNoProcess) {
        m_log.Line(0x2, Format("Can not add user %d for proxy %s - SID collision:", user.userId,
                               Dotted(user.proxy).c_str()) + SidBytes(user.sid.data()));
        return STATUS_OBJECT_NAME_COLLISION;
      }
    }
    SUser& added = m_users.emplace_front();
    added.userId = user.userId;
    added.terminalSession = user.terminalSession;
    added.sid = user.sid;
    added.keyLength = user.keyLength;
    added.key = user.key;
    added.pid = user.pid;
    added.proxy = user.proxy;
  }
  m_log.Line(0x8, Format("Added ID:%d Session:%d PID:%d proxy:%s key_size:%u (0x%08x) SID:", user.userId,
                         user.terminalSession, user.pid, Dotted(user.proxy).c_str(), keyLength, check) +
                      SidBytes(user.sid.data()));
  return STATUS_SUCCESS;
}

NTSTATUS CEngine::DelUser(Bytes& block, DWORD& bytes) {
  if (block.size() < 90) return STATUS_BUFFER_TOO_SMALL;
  const std::uint8_t* sid = block.data() + 8;
  if (!ValidSid(sid)) {
    m_log.Line(0x2, "DelSid - invalid SID" + SidBytes(sid));
    return STATUS_INVALID_SID;
  }
  const std::uint32_t session = Get<std::uint32_t>(block.data() + 4), proxy = Get<std::uint32_t>(block.data() + 86);
  std::uint32_t userId = 0, pid = 0, keyLength = 0, check = 0;
  {
    std::lock_guard guard(m_userLock);
    auto it = std::find_if(m_users.begin(), m_users.end(), [&](const SUser& e) {
      return e.terminalSession == session && std::memcmp(e.sid.data(), sid, 68) == 0 && e.proxy == proxy;
    });
    if (it == m_users.end()) {
      m_log.Line(0x2, Format("SID for proxy:%s [session: %d] not in list:", Dotted(proxy).c_str(), session) +
                          SidBytes(sid));
      return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    userId = it->userId;
    pid = it->pid;
    keyLength = it->keyLength;
    check = KeyCheck({it->key.data(), it->keyLength});
    m_users.erase(it);
  }
  Put(block.data(), userId);
  m_log.Line(0x8, Format("Removed ID:%d Session:%d PID:%d proxy:%s key_size:%u (0x%08x) SID:", userId, session, pid,
                         Dotted(proxy).c_str(), keyLength, check) + SidBytes(sid));
  CloseSessionsForUser(userId, proxy);
  bytes = static_cast<DWORD>(block.size());
  return STATUS_SUCCESS;
}

void CEngine::RemoveUsersIf(const std::function<bool(const SUser&)>& which) {
  std::lock_guard guard(m_userLock);
  for (auto it = m_users.begin(); it != m_users.end();) {
    if (!which(*it)) {
      ++it;
      continue;
    }
    CloseSessionsForUser(it->userId, it->proxy);
    m_log.Line(0x8, Format("Removed ID:%d Session:%d PID:%d proxy:%s key_size:%u (0x%08x) SID:", it->userId,
                           it->terminalSession, it->pid, Dotted(it->proxy).c_str(), it->keyLength,
                           KeyCheck({it->key.data(), it->keyLength})) + SidBytes(it->sid.data()));
    it = m_users.erase(it);
  }
}

NTSTATUS CEngine::QueryUsers(Bytes& block, DWORD& bytes) {
  if (block.size() < 8) return STATUS_BUFFER_TOO_SMALL;
  std::lock_guard guard(m_userLock);
  std::uint32_t count = 0, total = 8;
  for (const SUser& u : m_users) {
    total += 90;
    const std::size_t at = 8 + 90u * count;
    if (at + 90 > block.size() || at != total - 90) continue;
    std::uint8_t* r = block.data() + at;
    Put(r, u.userId);
    Put(r + 4, u.terminalSession);
    std::memcpy(r + 8, u.sid.data(), SidLength(u.sid.data()));
    Put<std::uint16_t>(r + 76, static_cast<std::uint16_t>(u.keyLength));
    Put(r + 78, KeyCheck({u.key.data(), u.keyLength}));
    Put(r + 82, u.pid);
    Put(r + 86, u.proxy);
    ++count;
  }
  Put(block.data(), count);
  Put(block.data() + 4, total);
  bytes = static_cast<DWORD>(block.size());
  return STATUS_SUCCESS;
}

std::uint32_t CEngine::GetKey(std::uint32_t userId, std::uint32_t proxy, std::uint8_t key[32]) {
  std::lock_guard guard(m_userLock);
  for (const SUser& u : m_users) {
    if (u.userId != userId || u.proxy != proxy) continue;
    if (u.keyLength == 0) {
      m_log.Printf(0x2, "get_key(%u) - NULL size", userId);
      return 0;
    }
    std::memcpy(key, u.key.data(), u.keyLength);
    return u.keyLength;
  }
  m_log.Printf(0x2, "get_key(%u) - not found", userId);
  return 0;
}

std::optional<std::array<std::uint8_t, kDigestSize>> CEngine::BuildDigest(const SOwner& owner, std::uint32_t proxy,
                                                                          std::uint32_t sessionNumber) {
  SProcess info;
  if (owner.pid != kPidDrop && owner.pid != kPidPass) info = m_os.Process(owner.pid).value_or(SProcess{});
  return DigestFor(owner, info, proxy, sessionNumber);
}

std::optional<std::array<std::uint8_t, kDigestSize>> CEngine::DigestFor(const SOwner& owner, const SProcess& info,
                                                                        std::uint32_t proxy,
                                                                        std::uint32_t sessionNumber) {
  std::array<std::uint8_t, kDigestSize> d{};
  d[0] = 4;
  Put(d.data() + 1, owner.pid);
  if (owner.pid == kPidDrop || owner.pid == kPidPass) return d;
  Put(d.data() + 5, info.parent);
  Put(d.data() + 9, info.terminalSession);
  std::memcpy(d.data() + 13, info.tokenSource.data(), 16);
  std::memcpy(d.data() + 29, info.image.data(), std::min<std::size_t>(info.image.size(), 16));
  const Bytes sid = UidSid(owner.uid);
  std::memcpy(d.data() + 45, sid.data(), sid.size());
  std::lock_guard guard(m_userLock);
  const SUser* user = nullptr;
  for (const SUser& u : m_users) {
    if (u.pid == owner.pid && u.proxy == proxy && std::memcmp(u.sid.data(), d.data() + 45, 68) == 0) {
      user = &u;
      break;
    }
  }
  if (!user) {
    for (const SUser& u : m_users) {
      if (u.terminalSession == info.terminalSession && u.proxy == proxy &&
          std::memcmp(u.sid.data(), d.data() + 45, 68) == 0) {
        user = &u;
        break;
      }
    }
  }
  if (!user) {
    m_log.Line(0x80000, Format("PID %u; session %u; proxy %s; SID not authorized:", owner.pid, info.terminalSession,
                               Dotted(proxy).c_str()) + SidBytes(d.data() + 45));
    return std::nullopt;
  }
  Put(d.data() + 113, user->userId);
  SessionSetOwner(sessionNumber, user->userId, proxy, owner.pid);
  if (user->keyLength == 0) {
    m_log.Printf(0x2, "PID %d - no session key", owner.pid);
    return std::nullopt;
  }
  std::memcpy(d.data() + 117, user->key.data(), std::min<std::uint32_t>(user->keyLength, 32));
  return d;
}

// ---------------------------------------------------------------- NAT

namespace {

// The port-map bit and the port (network order) a packet registers, if any.
bool NatKey(const SIp& ip, std::uint8_t& bit, std::uint16_t& port) {
  if (ip.laterFragment()) return false;
  std::uint16_t sport, dport;
  Ports(ip, sport, dport);
  switch (ip.protocol()) {
    case 6: bit = 0x1; port = sport; break;
    case 17: bit = 0x2; port = sport; break;
    case 1: bit = 0x4; port = sport; break;  // requests only carry their identifier here
    default: return false;
  }
  return port != 0;
}

std::uint8_t NatBit(std::uint8_t protocol) { return protocol == 6 ? 0x1 : protocol == 17 ? 0x2 : protocol == 1 ? 0x4 : 0; }


}  // namespace

std::uint16_t CEngine::NatTakePort(std::span<const std::uint8_t> packet) {
  if (!(m_options & 0x80)) return 0;
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed) return 0;
  std::uint8_t bit = 0;
  std::uint16_t port = 0;
  if (!NatKey(*parsed, bit, port)) {
    m_log.Line(0x20000, "No port for masquerade; ");
    return 0;
  }
  const std::uint8_t protocol = parsed->protocol();
  std::uint16_t sport, dport;
  Ports(*parsed, sport, dport);
  const std::uint32_t daddr = Get<std::uint32_t>(parsed->p + 16);
  std::lock_guard guard(m_addressLock);
  auto find = [&](std::uint16_t p) {
    return std::find_if(m_natPorts.begin(), m_natPorts.end(),
                        [&](const SNatPort& e) { return e.protocol == protocol && e.port == p; });
  };
  auto it = find(port);
  if (it == m_natPorts.end()) {
    m_natPorts.push_front(SNatPort{protocol, port, dport, 0, daddr});
    m_portMap[Swap16(port)] |= bit;
    m_log.Printf(0x20000, "Port-Address (source) proto:%s port:%u added", ProtocolName(protocol).c_str(), Swap16(port));
    return 0;
  }
  ++it->counter;
  m_log.Printf(0x20000, "Port-Address proto:%s port:%u (counter:%u) found", ProtocolName(protocol).c_str(), Swap16(port),
               it->counter);
  std::uint32_t taken = 65530;
  while (taken >= 1025 && (m_portMap[taken] & bit)) --taken;
  if (taken < 1025) {
    m_log.Line(0x2, "NAT masquerade ports table overflow!");
    return 0;
  }
  m_portMap[taken] |= bit;
  const std::uint16_t wire = Swap16(static_cast<std::uint16_t>(taken));
  if (find(wire) != m_natPorts.end()) {
    m_log.Printf(0x2, "NAT masquerade port table collision proto:%s port:%u", ProtocolName(protocol).c_str(), taken);
  } else {
    m_natPorts.push_front(SNatPort{protocol, wire, dport, 0, daddr});
    m_log.Printf(0x20000, "Port-Address (masquerad) proto:%s port:%u added", ProtocolName(protocol).c_str(), taken);
  }
  return wire;
}

void CEngine::NatReleasePort(std::uint8_t protocol, std::uint16_t port) {
  std::lock_guard guard(m_addressLock);
  auto it = std::find_if(m_natPorts.begin(), m_natPorts.end(),
                         [&](const SNatPort& e) { return e.protocol == protocol && e.port == port; });
  if (it == m_natPorts.end()) return;
  if (it->counter > 0) {
    m_log.Printf(0x20000, "Port-Address proto:%s port:%u (counter:%u) retired", ProtocolName(protocol).c_str(), Swap16(port),
                 it->counter);
    --it->counter;
    return;
  }
  m_log.Printf(0x20000, "Port-Address proto:%s port:%u deleted", ProtocolName(protocol).c_str(), Swap16(port));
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
  if (!(m_options & 0x80)) return;
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed) return;
  const SIp ip = *parsed;
  std::uint8_t* h = packet.data();
  std::string line = destination ? "Unmasquerading to " : "Masquerading to ";
  const std::size_t addressAt = destination ? 16 : 12;
  const std::uint32_t oldAddress = Get<std::uint32_t>(h + addressAt);
  const bool newAddress = address != 0 && address != oldAddress;
  if (newAddress) {
    Put<std::uint16_t>(h + 10, ChecksumUpdate32(Get<std::uint16_t>(h + 10), oldAddress, address));
    Put(h + addressAt, address);
    const std::uint8_t* a = h + addressAt;
    line += Format(destination ? "newDstAddr =%u.%u.%u.%u; " : "newSrcAddr =%u.%u.%u.%u; ", a[0], a[1], a[2], a[3]);
  } else {
    line += destination ? "newDstAddr =same; " : "newSrcAddr =same; ";
  }
  if (ip.laterFragment()) {
    line += Format("fragment at %u; ", (Be16(h + 6) & 0x1FFF) * 8u);
    m_log.Line(0x4000, line, true);
    return;
  }
  std::uint8_t* l4 = h + ip.headerLength;
  const std::size_t n = ip.l4Length();
  bool portChanged = false;
  auto update = [&](std::size_t checksumAt, std::size_t portAt, bool pseudo) {
    if (checksumAt + 2 > n || portAt + 2 > n) return;
    std::uint16_t sum = Get<std::uint16_t>(l4 + checksumAt);
    const bool none = ip.protocol() == 17 && sum == 0;  // a UDP datagram sent without checksum
    const std::uint16_t oldPort = Get<std::uint16_t>(l4 + portAt);
    if (port && port != oldPort) {
      sum = ChecksumUpdate16(sum, oldPort, port);
      Put(l4 + portAt, port);
      portChanged = true;
    }
    if (pseudo && newAddress) sum = ChecksumUpdate32(sum, oldAddress, address);
    if (!none) Put(l4 + checksumAt, sum);
  };
  const std::uint8_t type = n ? l4[0] : 0xFF;
  if (ip.protocol() == 6) update(16, destination ? 2 : 0, true);
  else if (ip.protocol() == 17) update(6, destination ? 2 : 0, true);
  else if (ip.protocol() == 1 && (destination ? (type == 0 || type == 14 || type == 16)
                                              : (type == 8 || type == 13 || type == 15)))
    update(2, 4, false);
  line += portChanged ? Format(destination ? "newDstPort =%u; " : "newSrcPort =%u; ", Swap16(port))
                      : (destination ? "newDstPort =same; " : "newSrcPort =same; ");
  m_log.Line(0x4000, line, true);
}

void CEngine::NatMasquerade(std::span<std::uint8_t> ip, std::uint16_t port, std::uint32_t address) {
  Rewrite(ip, false, port, address);
}

void CEngine::NatUnmasquerade(std::span<std::uint8_t> ip, std::uint16_t port, std::uint32_t address) {
  Rewrite(ip, true, port, address);
}

// ---------------------------------------------------------------- signing

NTSTATUS CEngine::Sign(std::span<const std::uint8_t> frame, const SOwner& owner, SPacketContext& ctx, Bytes& out) {
  out.clear();
  const auto stHold = Current();
  const SSettings& st = *stHold;
  const std::uint32_t options = m_options;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  bool produced = false;
  std::optional<std::array<std::uint8_t, kDigestSize>> digest;
  auto finish = [&]() {
    if (digest) Wipe(digest->data(), digest->size());
    auto packetText = [&] { return DescribePacket(frame.data() + 14, frame.size() - 14); };
    if ((options & kOptDropUnsigned) && !produced && status == STATUS_SUCCESS) {
      if (m_log.On(0x4000000)) m_log.Line(0x4000000, "DROP if sign failed: " + packetText());
      status = STATUS_UNSUCCESSFUL;
    }
    if (status == STATUS_SUCCESS && !produced && m_log.On(0x8000000))
      m_log.Line(0x8000000, "Send (unsigned): " + packetText());
    std::lock_guard guard(m_statsLock);
    if (status != STATUS_SUCCESS) ++m_stats.signFailures;
    return status;
  };
  auto parsed = frame.size() >= 34 ? ParseIp(frame.data() + 14, frame.size() - 14) : std::nullopt;
  if (!parsed) return finish();
  const SIp ip = *parsed;
  if (ip.p[8] == 0) {
    m_log.Line(0x1, "AhSignPacket - TTL=0");
    return finish();
  }
  // The owner: the one the session keeps once a packet of it was signed (the
  // closing segments of a closed socket carry no account and its socket is no
  // longer found), else the account the packet source names for the socket,
  // nothing guessed from the sending context. An account other than the kept
  // one is never signed for the kept owner.
  SOwner who = owner;
  std::shared_ptr<const SSessionOwner> kept;
  const bool session = ctx.state == kFound || ctx.state == kAdded;
  std::uint32_t proxy = 0;
  Mac proxyMac{};
  if (session) proxy = ProxyLookup(ip.dst(), &proxyMac);
  if (ctx.fragment == kNotFound || (ctx.session.flags & kSesUnprotected)) {
    who = SOwner{};
  } else if (session && ctx.session.owner && (!owner.known || owner.uid == ctx.session.owner->uid)) {
    kept = ctx.session.owner;
    who = SOwner{true, kept->uid, kept->pid};
  } else if (!owner.known) {
    const std::uint8_t tcp = TcpFlags(ip);
    if (ip.protocol() == 6 && (tcp & 0x12) == 0x02) who = SOwner{true, 0, kPidDrop};
    else if (ip.protocol() == 6 && (tcp & 0x04)) who = SOwner{true, 0, kPidPass};
  } else if (owner.pid == 0 && proxy && !ip.laterFragment() && (ip.protocol() == 6 || ip.protocol() == 17)) {
    // The socket's process, looked up once per session and account.
    if (ctx.session.foundPid && ctx.session.foundUid == owner.uid) {
      who.pid = ctx.session.foundPid;
    } else if (ip.l4Length() >= 2) {
      who.pid = m_os.SocketProcess(ip.protocol(), Be16(ip.l4()), owner.uid);
      if (who.pid) {
        SessionKeepFound(ctx.session.number, owner.uid, who.pid);
        ctx.session.foundUid = owner.uid;
        ctx.session.foundPid = who.pid;
      }
    }
  }
  SProcess process;
  if (who.known && proxy) {
    if (kept) {
      process = kept->process;
    } else if (who.pid != kPidDrop && who.pid != kPidPass) {
      process = m_os.Process(who.pid).value_or(SProcess{});
    }
    digest = DigestFor(who, process, proxy, ctx.session.number);
  }
  if (!digest) {
    if (m_log.On(0x1000000))
      m_log.Line(0x1000000, Format("AhSignPacket - digest NULL (in CONTEXT %x); ", who.pid) +
                                DescribePacket(ip.p, ip.totalLength));
    status = STATUS_SUCCESS;
    return finish();
  }
  const std::size_t length = 14 + 20 + 48 + ip.totalLength + kDigestWire;
  if (length > m_maxFrame) {
    if (m_log.On(0x2))
      m_log.Line(0x2, Format("Packet too big (%zu/%u/%zu bytes); ", length, m_maxFrame.load(), frame.size()) +
                          DescribePacket(ip.p, ip.totalLength) + DescribeDigest(digest->data()));
    return finish();
  }
  if (ctx.state == kFound && ctx.session.proxy && !AllZero(ctx.session.proxyMac)) {
    proxy = ctx.session.proxy;
    proxyMac = ctx.session.proxyMac;
  } else if (ctx.state != kFound && ctx.state != kAdded) {
    return finish();
  }
  if (!proxy) {
    if (m_log.On(0x2))
      m_log.Line(0x2, "Proxy IP unknown; " + DescribePacket(ip.p, ip.totalLength) + DescribeDigest(digest->data()));
    return finish();
  }
  ctx.session.proxy = proxy;
  ctx.session.proxyMac = proxyMac;
  Bytes f(length, 0);
  status = STATUS_SUCCESS;
  const std::uint32_t userId = Get<std::uint32_t>(digest->data() + 113);
  SessionSetOwner(ctx.session.number, userId, proxy, who.pid);
  std::memcpy(f.data(), frame.data(), 14);
  if (!AllZero(proxyMac)) std::memcpy(f.data(), proxyMac.data(), 6);
  std::uint8_t* o = f.data() + 14;
  std::uint8_t* ah = o + 20;
  o[0] = 0x45;
  PutBe16(o + 2, static_cast<std::uint16_t>(length - 14));
  o[9] = 51;
  PutBe32(o + 16, proxy);
  std::uint8_t ahFlags = 0;
  if (!(options & kOptNatMode)) std::memcpy(o + 12, ip.p + 12, 4);
  else ahFlags |= 0x02;
  const bool crcSession = (ctx.session.flags & kSesCrc) != 0;
  if (crcSession) ahFlags |= 0x10;
  const std::uint32_t sequence = TakeSequence(ctx.session.number).value_or(ctx.session.sequence);
  ctx.session.sequence = sequence + 1;
  std::memcpy(o + 4, ip.p + 4, 2);
  ah[0] = 4;
  ah[1] = 10;
  const std::uint32_t spi = ctx.session.number < 256 ? ctx.session.number + 256 : ctx.session.number;
  PutBe32(ah + 4, spi);
  PutBe32(ah + 8, sequence);
  ah[13] = 4;
  std::memcpy(ah + 48, ip.p, ip.totalLength);
  std::memcpy(ah + 48 + ip.totalLength, digest->data(), kDigestWire);
  std::uint8_t* icv = ah + 16;
  const std::uint32_t pid = Get<std::uint32_t>(digest->data() + 1);
  if (pid != kPidDrop && pid != kPidPass && (options & kOptIcv)) {
    const std::uint32_t algo = crcSession ? kAlgoCrc32 : st.algo;
    std::string error;
    bool ok = true;
    if (options & kOptShortInput) {
      ahFlags |= 0x01;
      ah[14] = ahFlags;
      const std::span<const std::uint8_t> parts[] = {{ip.p, ip.headerLength}, {digest->data(), kDigestSize}};
      ok = ComputeIcv(algo, parts, icv, &error);
    } else {
      ah[14] = ahFlags;
      std::memcpy(icv, digest->data() + 117, 32);
      std::uint8_t result[32];
      const std::span<const std::uint8_t> parts[] = {{o, length - 14}};
      ok = ComputeIcv(algo, parts, result, &error);
      std::memcpy(icv, result, 32);
      Wipe(result, sizeof result);
    }
    std::memset(icv + IcvLength(algo), 0, 32 - IcvLength(algo));
    if (!ok) {
      m_log.Line(0x2, error);
      status = STATUS_UNSUCCESSFUL;
    }
  }
  ah[14] = ahFlags;
  if (options & kOptNatMode) std::memcpy(o + 12, ip.p + 12, 4);
  o[1] = ip.p[1];
  o[8] = static_cast<std::uint8_t>(st.defaultTtl);
  SetIpHeaderChecksum(o);
  if (status == STATUS_SUCCESS) {
    out = std::move(f);
    produced = true;
    {
      std::lock_guard guard(m_statsLock);
      ++m_stats.sig;
    }
    SessionSetFlags(ctx.session.number, kSesSigned);
    if (!kept && who.pid != 0 && who.pid != kPidDrop && who.pid != kPidPass) {
      auto keep = std::make_shared<const SSessionOwner>(SSessionOwner{who.uid, who.pid, process});
      SessionKeepOwner(ctx.session.number, keep);
      ctx.session.owner = std::move(keep);
    }
    if (m_log.On(0x1000000))
      m_log.Line(0x1000000, Format("Packet signed (Seq:0x%x SPI:0x%x):", sequence, spi) +
                                DescribePacket(ip.p, ip.totalLength) + DescribeDigest(digest->data()));
  }
  return finish();
}

// ---------------------------------------------------------------- checking

NTSTATUS CEngine::Check(std::span<const std::uint8_t> frame, SPacketContext& ctx, Bytes& out) {
  out.clear();
  auto outer = frame.size() >= 34 ? ParseIp(frame.data() + 14, frame.size() - 14) : std::nullopt;
  if (!outer || outer->totalLength < outer->headerLength + 48) return STATUS_UNSUCCESSFUL;
  const std::uint8_t* ah = outer->p + outer->headerLength;
  const std::uint8_t version = ah[13];
  if (version < 1 || version > 4) {
    if (m_log.On(0x80000))
      m_log.Line(0x80000, Format("Unsupported AH version %u; ", version) + DescribePacket(outer->p, outer->totalLength));
    std::lock_guard guard(m_statsLock);
    ++m_stats.badAhVersion;
    return STATUS_SUCCESS;
  }
  const std::size_t trailer = version == 1 ? 113 : 117;
  const std::size_t innerAt = outer->headerLength + 48;
  if (outer->totalLength < innerAt + trailer) return STATUS_UNSUCCESSFUL;
  auto inner = ParseIp(outer->p + innerAt, outer->totalLength - innerAt - trailer);
  if (!inner) return STATUS_UNSUCCESSFUL;
  const std::uint8_t* tail = outer->p + outer->totalLength - trailer;
  const std::uint8_t flags = ah[14];
  const std::uint32_t options = m_options;
  if (options & kOptCheck) {
    // A private copy of the outer packet: its ICV field holds the key while the
    // digest is computed, and the copy is wiped afterwards.
    Bytes work(outer->p, outer->p + outer->totalLength);
    std::uint8_t* w = work.data();
    w[1] = 0;
    w[6] = w[7] = 0;
    w[8] = 0;
    w[10] = w[11] = 0;
    std::uint8_t* icv = w + outer->headerLength + 16;
    std::uint8_t received[32];
    std::memcpy(received, icv, 32);
    std::memset(icv, 0, 32);
    const std::uint32_t userId = Get<std::uint32_t>(tail + 1);
    std::uint8_t key[32] = {};
    const std::uint32_t keyLength = GetKey(userId, outer->src(), key);
    bool ok = keyLength != 0;
    std::uint32_t algo = (flags & 0x10) ? kAlgoCrc32 : Current()->algo;
    std::size_t inputLength = 0;
    std::uint8_t computed[32] = {};
    if (ok && algo != kAlgoGost && algo != kAlgoMd5 && algo != kAlgoCrc32) {
      m_log.Printf(0x2, "Unsupported algo version %u; ", algo);
      ok = false;
    }
    if (ok) {
      std::memcpy(icv, key, 32);
      if (flags & 0x02) std::memset(w + 16, 0, 4);
      std::string error;
      if (flags & 0x01) {
        const std::span<const std::uint8_t> parts[] = {
            {inner->p, inner->headerLength}, {tail, trailer}, {key, 32}};
        inputLength = inner->headerLength + trailer + 32;
        ok = ComputeIcv(algo, parts, computed, &error);
      } else {
        const std::span<const std::uint8_t> parts[] = {{w, work.size()}};
        inputLength = work.size();
        ok = ComputeIcv(algo, parts, computed, &error);
      }
      if (!ok) m_log.Line(0x2, error);
    }
    if (ok) {
      const std::size_t n = IcvLength(algo);
      if (std::memcmp(received, computed, n) != 0) {
        // Only that the check failed: the value expected for this packet would
        // hand out a valid ICV for a packet of the sender's choosing.
        if (m_log.On(0x10))
          m_log.Line(0x10, Format("HASH (=%08x; crc length %zu bytes) mismatch: ", KeyCheck({key, keyLength}),
                                  inputLength) + DescribePacket(outer->p, outer->totalLength));
        ok = false;
      }
    }
    Wipe(key, sizeof key);
    Wipe(computed, sizeof computed);
    Wipe(work.data(), work.size());
    if (!ok) return STATUS_UNSUCCESSFUL;
  }
  Bytes innerCopy(inner->p, inner->p + inner->totalLength);
  SessionLookup(innerCopy, ctx);
  if (ctx.fragment == kNotFound) {
    m_log.Line(0x4000000, "DROP signed fragment: ");
    return STATUS_UNSUCCESSFUL;
  }
  if ((ctx.fragment == kFound || ctx.fragment == kAdded) && !(ctx.fragmentFlags & 0x8)) {
    m_log.Line(0x8000000, "ACCEPT fragment part: ");
  } else if (ctx.state == kNotFound) {
    if (m_log.On(0x2)) m_log.Line(0x2, "Backward packet - session not found: " + DescribePacket(inner->p, inner->totalLength));
    return STATUS_UNSUCCESSFUL;
  }
  const auto checkSettingsHold = Current();
  const SSettings& checkSettings = *checkSettingsHold;
  if ((flags & 0x10) && checkSettings.refuseCrc32) {
    m_log.Line(0x2, "CRC-32 session refused: ");
    std::lock_guard guard(m_statsLock);
    ++m_stats.crcRefused;
    return STATUS_UNSUCCESSFUL;
  }
  if (checkSettings.replayWindow && ctx.state != kNotFound &&
      !ReplayAccept(ctx.session.number, Be32(ah + 8), checkSettings.replayWindow)) {
    m_log.Printf(0x2, "Replayed reply dropped (Seq:0x%x): ", Be32(ah + 8));
    std::lock_guard guard(m_statsLock);
    ++m_stats.replayDropped;
    return STATUS_UNSUCCESSFUL;
  }
  Bytes restored(14 + inner->totalLength);
  std::memcpy(restored.data(), frame.data(), 14);
  std::memcpy(restored.data() + 14, innerCopy.data(), innerCopy.size());
  if (m_log.On(0x8000000)) m_log.Line(0x8000000, "Packet restored: " + DescribePacket(inner->p, inner->totalLength));
  if (flags & 0x10) SessionSetFlags(ctx.session.number, kSesCrc);
  std::uint8_t* ip = restored.data() + 14;
  if (ip[8] > 0) --ip[8];
  SetIpHeaderChecksum(ip);
  bool drop = false;
  ProxyReset({ip, inner->totalLength}, ctx.session.pid, true, drop);
  if (drop) return STATUS_UNSUCCESSFUL;
  out = std::move(restored);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- classifier

SVerdict CEngine::Send(std::span<const std::uint8_t> frame, const SOwner& owner) {
  {
    std::lock_guard guard(m_statsLock);
    ++m_stats.classified;
  }
  if (frame.size() < 34) return {SVerdict::kDrop, {}, STATUS_INSUFFICIENT_RESOURCES};
  const std::uint16_t type = Be16(frame.data() + 12);
  if (type != 0x0800) return {};
  Bytes packet(frame.begin() + 14, frame.end());
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed) return {};
  SPacketContext ctx;
  try {
    SessionLookup(packet, ctx);
    if ((m_firewall & 3) == 0) return {};
    const SIp ip = *parsed;
    Mac dstMac;
    std::copy(frame.begin(), frame.begin() + 6, dstMac.begin());
    LearnMac(ip.dst(), dstMac);
    const auto own = m_os.LocalAddresses();
    if (std::find(own.begin(), own.end(), ip.src()) == own.end()) return {};
    std::uint16_t sport = 0, dport = 0;
    if (ctx.fragment == kFound) {
      if (ctx.fragmentFlags & 0x8) dport = ctx.fragmentDport;
    } else if ((ctx.state == kFound || ctx.state == kAdded) && (ip.protocol() == 6 || ip.protocol() == 17)) {
      Ports(ip, sport, dport);
    }
    SNetwork net;
    const std::uint32_t index = NetworkLookup(ip.dst(), ip.protocol(), dport, &net);
    if (!index) {
      if (ctx.state == kAdded) SessionSetFlags(ctx.session.number, kSesUnprotected);
      return {};
    }
    if (ctx.session.flags & kSesUnprotected) return {};
    const auto stHold = Current();
  const SSettings& st = *stHold;
    if (net.mask != 0xFFFFFFFFu) {
      if ((ip.dst() & ~net.mask) == 0 && !st.transmitNetworkId) {
        if (m_log.On(0x4000000)) m_log.Line(0x4000000, "DROP Network ID: " + DescribePacket(ip.p, ip.totalLength));
        return {};
      }
      if ((ip.dst() & ~net.mask) == ~net.mask && !st.transmitBroadcast) {
        if (m_log.On(0x4000000)) m_log.Line(0x4000000, "DROP Broadcast: " + DescribePacket(ip.p, ip.totalLength));
        return {};
      }
    }
    std::uint16_t packetSport = 0, packetDport = ctx.fragment == kFound ? ctx.fragmentDport : 0;
    if (!ip.laterFragment()) Ports(ip, packetSport, packetDport);
    const std::uint16_t port = Swap16(packetDport);
    if (ip.dst() == ProxyLookup(ip.dst(), nullptr)) {
      const auto& k = st.kerberos;
      const bool tcpKerberos = ip.protocol() == 6 && (port == k[0] || port == k[2] || port == k[4]);
      const bool udpKerberos = ip.protocol() == 17 && (port == k[1] || port == k[3] || port == k[5] || port == k[6]);
      if (tcpKerberos || udpKerberos) return {};
    }
    Bytes out;
    const NTSTATUS status = Sign(frame, owner, ctx, out);
    if (status != STATUS_SUCCESS) return {SVerdict::kDrop, {}, status};
    if (out.empty()) return {};
    return {SVerdict::kReplace, std::move(out), STATUS_SUCCESS};
  } catch (const std::bad_alloc&) {
    // Short of memory a protected frame is dropped, never sent unsigned.
    m_log.Printf(0x1, "Memory allocation failed (%zu bytes)", frame.size());
    return {SVerdict::kDrop, {}, STATUS_INSUFFICIENT_RESOURCES};
  }
}

SVerdict CEngine::Receive(std::span<const std::uint8_t> frame) {
  {
    std::lock_guard guard(m_statsLock);
    ++m_stats.classified;
  }
  if (frame.size() < 34) return {SVerdict::kDrop, {}, STATUS_INSUFFICIENT_RESOURCES};
  const std::uint16_t type = Be16(frame.data() + 12);
  if (type == 0x0806) {
    const std::uint8_t* a = frame.data() + 14;
    if (frame.size() >= 42 && Be16(a) == 1 && Be16(a + 2) == 0x0800 && a[4] == 6 && a[5] == 4) {
      Mac mac;
      std::copy(a + 8, a + 14, mac.begin());
      LearnMac(Be32(a + 14), mac);
    }
    return {};
  }
  if (type != 0x0800) return {};
  Bytes packet(frame.begin() + 14, frame.end());
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed) return {};
  try {
    SPacketContext ctx;
    SessionLookup(packet, ctx);
    if ((m_firewall & 3) == 0) return {};
    const SIp ip = *parsed;
    Mac srcMac;
    std::copy(frame.begin() + 6, frame.begin() + 12, srcMac.begin());
    LearnMac(ip.src(), srcMac);
    if (ctx.state == kAdded) {
      SessionSetFlags(ctx.session.number, kSesUnprotected);
      ctx.session.flags |= kSesUnprotected;
    }
    const auto own = m_os.LocalAddresses();
    const auto isOwn = [&](std::uint32_t a) { return std::find(own.begin(), own.end(), a) != own.end(); };
    if (isOwn(ip.src()) || !isOwn(ip.dst())) return {};
    if (ip.protocol() == 51) {
      Bytes out;
      SPacketContext checkCtx;
      const NTSTATUS status = Check(frame, checkCtx, out);
      if (status != STATUS_SUCCESS) return {SVerdict::kDrop, {}, status};
      if (out.empty()) return {};
      return {SVerdict::kReplace, std::move(out), STATUS_SUCCESS};
    }
    if (!(ctx.session.flags & kSesUnprotected)) {
      bool drop = false;
      ProxyReset({ip.p, ip.totalLength}, ctx.session.pid, false, drop);
      if (drop) return {SVerdict::kDrop, {}, STATUS_UNSUCCESSFUL};
    }
    return {};
  } catch (const std::bad_alloc&) {
    m_log.Printf(0x1, "Memory allocation failed (%zu bytes)", frame.size());
    return {SVerdict::kDrop, {}, STATUS_INSUFFICIENT_RESOURCES};
  }
}

// A reset of the proxy that carries an event message: only from an address that
// is a proxy of the table, and only with the configured marker.
bool CEngine::ProxyReset(std::span<const std::uint8_t> packet, std::uint32_t sessionPid, bool checked, bool& drop) {
  drop = false;
  auto parsed = ParseIp(packet.data(), packet.size());
  if (!parsed || parsed->protocol() != 6 || parsed->laterFragment() || parsed->l4Length() < 20) return false;
  const SIp ip = *parsed;
  const std::uint8_t* tcp = ip.l4();
  const std::size_t tcpHeader = (tcp[12] >> 4) * 4u;
  if (!(tcp[13] & 0x04) || tcpHeader < 20 || ip.l4Length() != tcpHeader + 45) return false;
  const std::uint8_t* msg = tcp + tcpHeader;
  const auto stHold = Current();
  const SSettings& st = *stHold;
  if (std::all_of(st.resetMarker.begin(), st.resetMarker.end(), [](auto b) { return b == 0; }) ||
      std::memcmp(msg, st.resetMarker.data(), 16) != 0)
    return false;
  bool knownProxy = st.proxyIp != 0 && ip.src() == st.proxyIp;
  for (const SNetwork& n : Networks()) knownProxy = knownProxy || n.proxy == ip.src();
  if (!knownProxy) return false;
  const std::uint32_t result = Get<std::uint32_t>(msg + 24);
  if (m_log.On(0x8)) m_log.Line(0x8, Format("Received RST(%d) \"%s\"; ", checked ? 1 : 2, ResultName(result).c_str()) + DescribePacket(ip.p, ip.totalLength));
  Bytes record(52, 0);
  std::memcpy(record.data(), ip.p + 16, 4);
  std::memcpy(record.data() + 4, msg + 41, 4);
  record[8] = 6;
  Put<std::uint16_t>(record.data() + 10, Be16(tcp + 2));
  Put<std::uint16_t>(record.data() + 12, Be16(tcp));
  std::memcpy(record.data() + 14, msg + 28, 4);
  std::uint32_t pid = Get<std::uint32_t>(msg + 32);
  Put(record.data() + 18, pid ? pid : sessionPid);
  Put(record.data() + 22, result);
  record[26] = msg[40];
  std::memcpy(record.data() + 27, msg + 16, 8);
  QueueEvent(std::move(record));
  drop = result == 8;
  return true;
}

// ---------------------------------------------------------------- events

void CEngine::QueueEvent(Bytes record) {
  const DWORD limit = Current()->maxEvents;
  const DWORD blockTime = Current()->logBlockTime;
  {
    std::lock_guard guard(m_eventLock);
    if (m_events.size() >= limit) {
      ++m_lostEvents;
      const std::uint64_t now = m_clock();
      if (!m_fullMessageLogged || now - m_lastFullMessage > std::uint64_t{blockTime} * kTicks) {
        m_fullMessageLogged = true;
        m_lastFullMessage = now;
        m_log.Printf(0x2, "Log buffer full (%zu events in queue; total %u events lost)", m_events.size(), m_lostEvents);
      }
      return;
    }
    m_events.push_front(std::move(record));
  }
  m_log.Line(0x200000, "EVENT: set");
  if (bufferReady) bufferReady();
}

NTSTATUS CEngine::GenerateEvent(const Bytes& block) {
  if (block.size() < 52) return STATUS_BUFFER_TOO_SMALL;
  const std::uint32_t extra = Get<std::uint32_t>(block.data() + 40);
  if (extra > block.size() - 52) return STATUS_BUFFER_TOO_SMALL;
  Bytes record(52 + extra, 0);
  std::memcpy(record.data(), block.data(), 10);
  Put<std::uint16_t>(record.data() + 10, Swap16(Get<std::uint16_t>(block.data() + 10)));
  Put<std::uint16_t>(record.data() + 12, Swap16(Get<std::uint16_t>(block.data() + 12)));
  std::memcpy(record.data() + 14, block.data() + 14, 4);
  std::memcpy(record.data() + 22, block.data() + 22, 5);
  Put<std::uint64_t>(record.data() + 27, m_clock());
  std::memcpy(record.data() + 36, block.data() + 36, 8);
  std::memcpy(record.data() + 52, block.data() + 52, extra);
  QueueEvent(std::move(record));
  return STATUS_SUCCESS;
}

NTSTATUS CEngine::ReadEvents(Bytes& block, DWORD& bytes) {
  if (block.size() < 8) return STATUS_BUFFER_TOO_SMALL;
  std::uint32_t count = 0, total = 8;
  bool fitting = true;
  std::size_t left;
  {
    std::lock_guard guard(m_eventLock);
    auto it = m_events.begin();
    while (it != m_events.end()) {
      const std::size_t size = it->size();
      if (fitting && total + size <= block.size()) {
        std::memcpy(block.data() + total, it->data(), size);
        total += static_cast<std::uint32_t>(size);
        ++count;
        it = m_events.erase(it);
        continue;
      }
      fitting = false;
      total += static_cast<std::uint32_t>(size);
      ++it;
    }
    left = m_events.size();
  }
  Put(block.data(), count);
  Put(block.data() + 4, total);
  if (count) m_log.Printf(0x200000, "EVENT: reported %u events (all: %s; rest: %zu)", count, left ? "no" : "yes", left);
  bytes = static_cast<DWORD>(block.size());
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- dispatcher

NTSTATUS CEngine::Control(DWORD code, Bytes& block, DWORD& bytes) {
  using namespace pktlink;
  bytes = 0;
  try {
    switch (code) {
      case kAddUser: return AddUser(block);
      case kSetLogLevel: {
        if (block.size() != 4) return STATUS_BUFFER_TOO_SMALL;
        const std::uint32_t mask = Get<std::uint32_t>(block.data()), old = m_log.mask;
        if (mask == old) return STATUS_SUCCESS;
        if (m_log.On(0x8)) {
          m_log.Printf(0x8, "Log level changed from 0x%X to 0x%X", old, mask);
          m_log.mask = mask;
        } else {
          m_log.mask = mask;
          m_log.Printf(0x8, "Log level changed from 0x%X to 0x%X", old, mask);
        }
        {
          std::lock_guard guard(m_settingsLock);
          auto fresh = std::make_shared<SSettings>(*m_settings);
          fresh->enableLogging = mask;
          m_settings = std::move(fresh);
        }
        m_store.WriteDword("EnableLogging", mask);
        return STATUS_SUCCESS;
      }
      case kDelUser: return DelUser(block, bytes);
      case kQueryState: {
        if (block.size() != sizeof(DrvStateRecord)) return STATUS_BUFFER_TOO_SMALL;
        DrvStateRecord s{};
        s.kind = kKindClient;
        s.version[0] = 4;
        s.version[1] = 0;
        s.version[2] = 1607;
        s.version[3] = 0;
        s.logMask = m_log.mask;
        s.options = m_options;
        s.startTime = m_startTime;
        const SStats stats = Stats();
        s.counters[0] = stats.classified;
        s.counters[1] = stats.sig;
        s.counters[2] = stats.signFailures;
        s.counters[6] = stats.badAhVersion;
        std::memcpy(block.data(), &s, sizeof s);
        bytes = sizeof s;
        return STATUS_SUCCESS;
      }
      case kQueryTable: return QueryUsers(block, bytes);
      case kFlushLog: m_log.Flush(); return STATUS_SUCCESS;
      case kReadRegistry: ReadSettings(); return STATUS_SUCCESS;
      case kReadEvents: return ReadEvents(block, bytes);
      case kClearUserTable: RemoveUsersIf([](const SUser&) { return true; }); return STATUS_SUCCESS;
      case kSetOptions: {
        if (block.size() != 4) return STATUS_BUFFER_TOO_SMALL;
        const std::uint32_t wanted = Get<std::uint32_t>(block.data()) & 0xCFFFFFFEu;
        const std::uint32_t current = m_options;
        if (wanted == (current & 0xCFFFFFFEu)) return STATUS_SUCCESS;
        m_log.Printf(0x8, "Options changed from 0x%X to 0x%X", current & 0xCFFFFFFEu, wanted);
        m_options = (current & 0x30000001u) | wanted;
        m_store.WriteDword("Options", wanted);
        return STATUS_SUCCESS;
      }
      case kQuerySessions: return QuerySessions(block, bytes);
      case kClearUsersOfServer: {
        if (block.size() != 4) return STATUS_BUFFER_TOO_SMALL;
        const std::uint32_t proxy = Get<std::uint32_t>(block.data());
        RemoveUsersIf([&](const SUser& u) { return u.proxy == proxy; });
        return STATUS_SUCCESS;
      }
      case kSetProxyMac: {
        if (block.size() != 14) return STATUS_BUFFER_TOO_SMALL;
        Mac mac;
        std::copy(block.begin() + 8, block.begin() + 14, mac.begin());
        LearnMac(Get<std::uint32_t>(block.data()), mac);
        SetGateway(Get<std::uint32_t>(block.data()), Get<std::uint32_t>(block.data() + 4));
        return STATUS_SUCCESS;
      }
      case kGetProxyMac: {
        if (block.size() != 14) return STATUS_BUFFER_TOO_SMALL;
        const std::uint32_t proxy = Get<std::uint32_t>(block.data());
        for (const SNetwork& n : Networks()) {
          if (n.proxy != proxy) continue;
          Put(block.data() + 4, n.gateway);
          std::copy(n.mac.begin(), n.mac.end(), block.begin() + 8);
          break;
        }
        bytes = 14;
        return STATUS_SUCCESS;
      }
      case kClearSessionTable: {
        std::lock_guard guard(m_sessionLock);
        const auto n = m_sessions.remove_if([this](const SSession& s) {
          if (s.flags & kSesPersistent) return false;
          ReleaseSessionPorts(s);
          return true;
        });
        m_log.Printf(0x800000, "%zu sessions closed (IOCTL)", n);
        return STATUS_SUCCESS;
      }
      case kFirewallControl: {
        if (block.size() != 4) return STATUS_BUFFER_TOO_SMALL;
        const std::uint32_t cmd = Get<std::uint32_t>(block.data());
        if (cmd == kFirewallDisable) {
          m_firewall = 0;
          m_log.Line(0x8, "All firewall disabled");
        } else if (cmd == kFirewallEnable) {
          m_firewall = 3;
          m_log.Line(0x8, "All firewall enabled");
        } else {
          m_log.Printf(0x2, "Unknown firewall cmd 0x%x", cmd);
        }
        return STATUS_SUCCESS;
      }
      case kGenerateEvent: return GenerateEvent(block);
      default:
        m_log.Printf(0x2, "Unsupported IOCTL 0x%x", code);
        return STATUS_UNSUCCESSFUL;
    }
  } catch (const std::bad_alloc&) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
}

}  // namespace kndis
