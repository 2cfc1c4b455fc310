// The settings reader: the driver's service key and the TCP/IP parameters, read
// into a new settings record that replaces the one in force in one step, and
// the summary line the log gets after each read.
#include "drivers/KelvoNdisDriver/engine/engine-parts.h"

#include <cstring>

namespace kndis {

using namespace parts;
using namespace wire;

namespace {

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
  const std::size_t entrySize = s.proxyIp ? SNetworkEntry::shortSize : SNetworkEntry::size;
  auto value = r.Binary("ProtectedNetworks");
  std::optional<std::vector<SNetwork>> networks;  // none: the value is refused, the table stays
  if (count == 0) {
    networks.emplace();
  } else if (value && value->size() == count * entrySize) {
    networks.emplace(count);
    for (DWORD i = 0; i < count; ++i) {
      const std::uint8_t* p = value->data() + i * entrySize;
      SNetwork& n = (*networks)[i];
      n.address = SNetworkEntry::Address::Get(p);
      n.mask = SNetworkEntry::Mask::Get(p);
      if (!s.proxyIp) {
        n.proxy = SNetworkEntry::Proxy::Get(p);
        n.protocol = SNetworkEntry::Protocol::Get(p);
        n.port = SNetworkEntry::Port::Get(p);
        n.exclude = SNetworkEntry::Exclude::Get(p);
      }
    }
  }
  if (auto ports = r.Binary("MapPort443ToArray")) {
    using Port = SField<U16, 0>;  // an array of ports, each as stored
    for (std::size_t i = 0; i + sizeof(U16) <= ports->size(); i += sizeof(U16))
      s.port443Array.push_back(Port::Get(ports->data() + i));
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
  const DWORD options = r.ZeroDefault("Options", kOptDefault) & kOptSettable;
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
    m_log.Printf(logcat::kError, "ProtectedNetworks refused: %zu bytes where %zu are expected; the protected networks stay",
                 value ? value->size() : 0, count * entrySize);
  m_log.Line(logcat::kState, Summary(), false, false);
  if (networks && networksChanged) networksChanged(Networks());
}

std::string CEngine::Summary() {
  const auto sHold = Current();
  const SSettings& s = *sHold;
  const auto networks = Networks();
  const std::uint32_t options = m_options;
  std::string t(80, '-');
  t += "\r\n";
  if (options & kOptSingleStation) t += "\"SINGLE STATION\" mode\r\n";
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
  if (options & kOptSingleStation)
    t += Format("\r\n Kerberos port mapping: TCP 3800 ->%u UDP 3800 ->%u TCP 3801 ->%u UDP 3801 ->%u TCP 3808 ->%u "
                "UDP 750 ->%u UDP 88 ->%u",
                s.kerberos[0], s.kerberos[1], s.kerberos[2], s.kerberos[3], s.kerberos[4], s.kerberos[5], s.kerberos[6]);
  if (!s.port443Array.empty()) {
    t += "\r\n Additional HTTPS ports: ";
    for (auto p : s.port443Array) t += Format("%u ", p);
  }
  if (!AllZero(s.proxyMac) &&
      std::all_of(s.proxyMac.begin(), s.proxyMac.end(), [](auto b) { return b; }))
    t += Format("\r\n Gateway MAC address %02x:%02x:%02x:%02x:%02x:%02x", s.proxyMac[0], s.proxyMac[1], s.proxyMac[2],
                s.proxyMac[3], s.proxyMac[4], s.proxyMac[5]);
  t += "\r\n My IP adresses: ";
  for (auto a : m_os.LocalAddresses()) t += AddrText(a) + " ";
  t += "\r\n" + std::string(80, '-');
  return t;
}

}  // namespace kndis
