#include "drivers/KelvoNdisDriver/engine/describe.h"

#include <cstring>

#include "drivers/KelvoNdisDriver/engine/checksum.h"
#include "drivers/KelvoNdisDriver/engine/log.h"

namespace kndis {
namespace {

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::string Wire(const std::uint8_t* a) { return Format("%u.%u.%u.%u", a[0], a[1], a[2], a[3]); }
std::string WirePort(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return PortText(v);
}

std::string IcmpTypeName(std::uint8_t type) {
  switch (type) {
    case 0: return "Echo reply";
    case 3: return "Destination unreachable";
    case 4: return "Source quench";
    case 5: return "Redirect";
    case 8: return "Echo request";
    case 9: return "Router advertisement";
    case 10: return "Router solicitation";
    case 11: return "Time exceeded";
    case 12: return "Parameter problem";
    case 13: return "Timestamp request";
    case 14: return "Timestamp reply";
    case 17: return "Address mark request";
    case 18: return "Address mark reply";
    case 30: return "Traceroute";
    case 31: return "Conversion error";
    case 37: return "Domain Name request";
    case 38: return "Domain Name reply";
    default: return Format("%u", type);
  }
}

}  // namespace

std::string ResultName(std::uint32_t result) {
  static const char* const names[] = {"INVALID",    "ALLOW",        "DENY",    "DENY_BY_PROTECT", "DENY_BY_DIR_PROTECT",
                                      "RULE_ADDED", nullptr,        "DEFAULT_DROP", "DROP_AH",   "CLOSED_BY_ADMIN"};
  if (result < 10 && names[result]) return names[result];
  return Format("%u", result);
}

std::string UserName(std::uint32_t user) {
  switch (static_cast<std::int32_t>(user)) {
    case 0: return "ANY_USER";
    case -16: return "USER_NON_SIGNED_TRAFFIC";
    case -15: return "USER_TEST_CONNECTION";
    case -14: return "USER_FROM_PROTECTED";
    default: return Format("%u", user);
  }
}

std::string ProtocolName(std::uint8_t protocol) {
  switch (protocol) {
    case 0: return "ANY_PROTOCOL";
    case 1: return "ICMP";
    case 6: return "TCP";
    case 17: return "UDP";
    case 51: return "AH";
    default: return Format("%u", protocol);
  }
}

std::string StateName(std::uint32_t state) {
  switch (state) {
    case 1: return "FOUND";
    case 2: return "NOT_FOUND";
    case 3: return "NOT_APPLICABLE";
    case 4: return "ADDED";
    default: return Format("%u", state);
  }
}

std::string PidText(std::uint32_t pid) {
  if (pid == 0xFFFFFFFEu) return "F-pass";
  if (pid == 0xFFFFFFFFu) return "F-drop";
  return Format("%u", pid);
}

std::string PortText(std::uint16_t networkPort) {
  const std::uint16_t port = static_cast<std::uint16_t>(networkPort >> 8 | networkPort << 8);
  if (port == 0) return "ANY_PORT";
  if (port == 443) return "HTTPS";
  return Format("%u", port);
}

std::string FlagsText(std::uint32_t f) {
  auto on = [f](std::uint32_t bit, const char* text) { return (f & bit) ? text : ""; };
  return Format("[%s%s%s%s%s%s%s%s%s%s%s%s%s%s]", on(0x8000, "Est "), on(0x80, "RST "), on(0x100, "FIN "),
                on(0x10000, "NAT "), on(0x2, "Redir "), on(0x1, "LUMETH "), on(0x2000, "Allowed "),
                on(0x4000, "UnProt "), on(0x4, "902 "), on(0x8, "902rep "), on(0x10, "902res "),
                (f & 0x1000) ? "Signed " : "NotSigned ", on(0x20000, "Acc"), on(0x40000, "Pers"));
}

namespace {

// `enclosed`: the packet an ICMP error carries back, described without the
// packet it may carry in turn, so a crafted chain of errors costs one level.
std::string Describe(const std::uint8_t* ip, std::size_t available, bool enclosed) {
  if (available < 20) return "short packet ";
  const std::size_t total = Be16(ip + 2), header = (ip[0] & 0x0Fu) * 4u;
  std::string d = Format("%zu bytes proto:%s ", total, ProtocolName(ip[9]).c_str());
  const std::uint16_t fragment = Be16(ip + 6);
  const bool more = fragment & 0x2000;
  const unsigned offset = (fragment & 0x1FFF) * 8u;
  if (offset) {
    return d + Format("%s at %u ID:%u %s -> %s ", more ? "Fragment" : "Last fragment", offset, Be16(ip + 4),
                      Wire(ip + 12).c_str(), Wire(ip + 16).c_str());
  }
  if (more) d += "First fragment ";
  const bool valid = header >= 20 && header <= available && FoldComplement(OnesSum(ip, header)) == 0;
  d += Format("ID:%u %s -> %s IP_checksum:%04x %s ", Be16(ip + 4), Wire(ip + 12).c_str(), Wire(ip + 16).c_str(),
              Be16(ip + 10), valid ? "valid" : "invalid");
  if (total == 0) return d + "TCP Offload ";
  if (header < 20 || total < header || total > available) return d;
  const std::uint8_t* l4 = ip + header;
  const std::size_t n = total - header;
  if (ip[9] == 1 && n >= 8) {
    d += Format("type:%s code:%u %s -> %s ", IcmpTypeName(l4[0]).c_str(), l4[1], Wire(ip + 12).c_str(),
                Wire(ip + 16).c_str());
    if (l4[0] == 0 || l4[0] == 8 || (l4[0] >= 13 && l4[0] <= 16)) d += Format("Id:%u; Seq:%u ", Be16(l4 + 4), Be16(l4 + 6));
    if (l4[0] == 5) d += Wire(l4 + 4) + " ";  // the gateway
    if (l4[0] == 3 && !enclosed) {
      // The packet the error is about, when enough of it came back.
      d += "Original packet: ";
      if (n - 8 >= 52) d += Describe(l4 + 8, n - 8, true);
    }
  } else if (ip[9] == 6 && n >= 20) {
    const std::uint8_t f = l4[13];
    const std::size_t data = n - (l4[12] >> 4) * 4u;
    d += Format("[%s%s%s%s%s%s] %s:%s -> %s:%s SEQ: %x ACK: %x Data %zu bytes ", (f & 0x20) ? " URG" : "",
                (f & 0x10) ? " ACK" : "", (f & 0x08) ? " PSH" : "", (f & 0x04) ? " RST" : "", (f & 0x02) ? " SYN" : "",
                (f & 0x01) ? " FIN" : "", Wire(ip + 12).c_str(), WirePort(l4).c_str(), Wire(ip + 16).c_str(),
                WirePort(l4 + 2).c_str(), Be32(l4 + 4), Be32(l4 + 8), data);
    d += more ? Format("TCP_checksum:%04x ", Be16(l4 + 16))
              : Format("TCP_checksum:%04x %s ", Be16(l4 + 16),
                       TransportChecksum(ip, l4, n) == 0 ? "valid" : "invalid");
  } else if (ip[9] == 17 && n >= 8) {
    d += Format("%s:%s -> %s:%s Data %zu bytes ", Wire(ip + 12).c_str(), WirePort(l4).c_str(), Wire(ip + 16).c_str(),
                WirePort(l4 + 2).c_str(), n - 8);
    d += more ? Format("UDP_checksum:%04x ", Be16(l4 + 6))
              : Format("UDP_checksum:%04x %s ", Be16(l4 + 6),
                       TransportChecksum(ip, l4, n) == 0 ? "valid" : "invalid");
  } else {
    d += Format("%s -> %s ", Wire(ip + 12).c_str(), Wire(ip + 16).c_str());
  }
  return d;
}

}  // namespace

std::string DescribePacket(const std::uint8_t* ip, std::size_t available) { return Describe(ip, available, false); }

std::string DescribeDigest(const std::uint8_t* g) {
  std::uint32_t pid, parent, session, user;
  std::memcpy(&pid, g + 1, 4);
  std::memcpy(&parent, g + 5, 4);
  std::memcpy(&session, g + 9, 4);
  std::memcpy(&user, g + 113, 4);
  if (g[0] != 4) return Format("Unsupported digest version %u ", g[0]);
  if (pid == 0xFFFFFFFEu) return "v4 F-pass; ";
  if (pid == 0xFFFFFFFFu) return "v4 F-drop; ";
  const std::string name(reinterpret_cast<const char*>(g + 29), strnlen(reinterpret_cast<const char*>(g + 29), 16));
  const std::string source(reinterpret_cast<const char*>(g + 13), strnlen(reinterpret_cast<const char*>(g + 13), 8));
  std::string d = Format("v4 [%u] PID %s(%u); NAME %s; SESSION %u; SOURCE \"%s\"; SID: ", user, PidText(pid).c_str(),
                         parent, name.c_str(), session, source.c_str());
  const std::size_t sidLength = 8 + 4u * std::min<std::uint8_t>(g[46], 15);
  for (std::size_t i = 0; i < sidLength && i < 68; ++i) d += Format("%02x ", g[45 + i]);
  return d;
}

}  // namespace kndis
