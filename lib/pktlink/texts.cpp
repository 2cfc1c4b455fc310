// The texts the library's log lines carry about users, rules and real data.
#include <cstdio>
#include <string>

#include "pktlink/frame.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/security/accounts.h"

namespace pktlink {
namespace {

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments against the format string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, which can exceed the buffer. The
  // clamp to 255 keeps the string within the bytes written, so long texts are cut, and an encoding
  // error gives an empty string.
  return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

std::string Utf8(const wchar_t* text) {
  return text ? platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace) : std::string();
}

// Octets from the lowest byte up (network order held in a little-endian word).
std::string Dotted(std::uint32_t a) {
  // For example 0x0500A8C0 gives 192.168.0.5.
  return Printf("%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
}

// With withAny false, protocol 0 leaves the switch and prints as the number 0, like any protocol
// without a name here.
std::string ProtocolText(std::uint8_t protocol, bool withAny) {
  switch (protocol) {
    case 0:
      if (withAny) return " ANY_PROTOCOL";
      break;
    case 1: return " ICMP";
    case 4: return " IP-in-IP";
    case 6: return " TCP";
    case 17: return " UDP";
    case 41: return " IPv6";
    case 51: return " AH";
  }
  return Printf(" %u", protocol);
}

// Ports appear only for TCP and UDP. A range takes precedence over the single port, which is then
// not printed, and port 0 without a range means any port. Ports are printed as stored, without a
// byte swap.
std::string EndpointText(std::uint32_t address, std::uint32_t mask, std::uint16_t port, bool ranged,
                         std::uint16_t low, std::uint16_t high, std::uint8_t protocol) {
  std::string text = address == 0 ? " ANY_ADDRESS" : " " + Dotted(address);
  text += mask == 0xFFFFFFFFu ? "[ANY_MASK]" : "[" + Dotted(mask) + "]";
  if (protocol == 6 || protocol == 17) {
    if (ranged) {
      text += Printf(":[%u-%u]", low, high);
    } else {
      text += port == 0 ? std::string(":ANY_PORT") : Printf(":%u", port);
    }
  }
  return text;
}

}  // namespace

// The proxy address is printed from the highest byte down, the reverse of Dotted: 0xC0A8010A gives
// 192.168.1.10. The ids are printed as signed numbers, so a process id of 0xFFFFFFFF shows as -1.
std::string UserText(const DrvUserRecord& user) {
  wchar_t name[64], domain[64];
  DWORD nameSize = 64, domainSize = 64;
  SID_NAME_USE use;
  std::string text;
  if (LookupAccountSidW(nullptr, const_cast<std::uint8_t*>(user.sid), name, &nameSize, domain, &domainSize, &use)) {
    text = " " + Utf8(domain) + "\\" + Utf8(name);
  } else {
    // A failed lookup replaces the whole text, so the ids and the proxy are not logged either.
    // Names that do not fit the 64-character buffers end here too.
    return Printf(" LookupAccountSid failed: %u", GetLastError());
  }
  const std::uint32_t a = user.serverAddress;
  return text + Printf(" ID:%d session:%d PID:%d; proxy %u.%u.%u.%u", static_cast<int>(user.userId),
                       static_cast<int>(user.terminalSessionId), static_cast<int>(user.processId), a >> 24,
                       (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::string RuleText(const DrvRuleRecord& rule) {
  std::string text;
  switch (rule.userId) {
    case kAnyUser: text = " ANY_USER"; break;
    case kUserNonSignedTraffic: text = " USER_NON_SIGNED_TRAFFIC"; break;
    case kUserTestConnection: text = " USER_TEST_CONNECTION"; break;
    case kUserFromProtected: text = " USER_FROM_PROTECTED"; break;
    default: text = Printf(" %u", rule.userId);
  }
  switch (rule.owner) {
    case kOwnerDefault: text += " (Default)"; break;
    case kOwnerHardcoded: text += " (Hardcoded)"; break;
    case kOwnerRegistry: text += " (Registry)"; break;
    case kOwnerKelvo: text += " (Kelvo)"; break;
    default: text += Printf(" (%u)", rule.owner);
  }
  text += ProtocolText(rule.protocol, true);
  text += EndpointText(rule.sourceAddress, rule.sourceMask, rule.sourcePort, (rule.flags & kRuleSourceRange) != 0,
                       rule.sourcePortMin, rule.sourcePortMax, rule.protocol);
  text += " ->";
  text += EndpointText(rule.destinationAddress, rule.destinationMask, rule.destinationPort,
                       (rule.flags & kRuleDestinationRange) != 0, rule.destinationPortMin, rule.destinationPortMax,
                       rule.protocol);
  // The whole flags word is printed, including the range bits that already shaped the endpoints
  // above.
  if (rule.flags != 0) text += Printf(" Flags: 0x%x", rule.flags);
  return text;
}

std::string RealDataText(const DrvRealDataRecord& data) {
  // These ports arrive in network order, unlike those of a rule, and are swapped for printing: 443
  // is stored as bytes 01 BB, reads as 0xBB01 and becomes 0x01BB.
  const auto port = [](std::uint16_t p) { return static_cast<unsigned>((p >> 8) | ((p & 0xFF) << 8)); };
  const bool ports = data.protocol == 6 || data.protocol == 17;
  std::string text = ProtocolText(data.protocol, false) + " " + Dotted(data.sourceAddress);
  if (ports) text += Printf(":%u", port(data.sourcePort));
  text += " -> " + Dotted(data.destinationAddress);
  if (ports) text += Printf(":%u", port(data.destinationPort));
  return text;
}

}  // namespace pktlink
