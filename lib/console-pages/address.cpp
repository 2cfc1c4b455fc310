/*
 * Turns dotted IPv4 text into a number and back, and answers which addresses a host has. ParseIp
 * collects parts through ReadPart until the text ends. Resolve first asks ParseIp whether the host
 * is already an address, and goes to the resolver only on 0. HostHasAddress searches the resulting
 * texts.
 */
#include "console-pages/address.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <memory>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "platform/net/sockets.h"

namespace ob {

namespace {

// One to three digits, refused as soon as the value would pass 255.
bool ReadPart(const std::string& text, std::size_t& at, std::uint32_t& value) {
  std::size_t digits = 0;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // A fourth digit is refused even when the value is small, so "0001" fails while "001" gives 1.
    if (digits == 3) return false;
    value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
    if (value > 255) return false;
    ++digits;
    ++at;
  }
  return digits > 0;
}

}  // namespace

std::uint32_t ParseIp(const std::string& text, bool noThrow) {
  std::size_t at = 0;
  std::vector<std::uint32_t> parts;
  bool ok = true;
  for (;;) {
    std::uint32_t part = 0;
    if (!ReadPart(text, at, part)) {
      ok = false;
      break;
    }
    parts.push_back(part);
    if (at == text.size()) break;
    if (text[at] != '.') {
      ok = false;
      break;
    }
    // Past a final dot ReadPart finds no digit, which is how "1.2.3.4." is refused.
    ++at;
  }
  if (ok && parts.size() == 4) return parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
  if (noThrow) return 0;
  ob::ThrowError(E_FAIL, "Wrong ip address format: " + text + ", must be XXX.XXX.XXX.XXX, where XXX=0..255", OB_WHERE);
}

std::string FormatIp(std::uint32_t a) {
  return std::to_string(a & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." + std::to_string((a >> 16) & 0xFF) +
         "." + std::to_string(a >> 24);
}

}  // namespace ob

namespace ob_net {

std::set<std::string> Resolve(const std::string& host) {
  if (ob::ParseIp(host, true) != 0) return {host};
  ob_log::DebugFormat("Resolving name: %1%", host);
  platform::net::CResolvedHost found;
  const int status = platform::net::ResolveHost(host, {}, platform::net::kResolveIpv4Only, &found);
  if (status != 0) ob::ThrowCode(status, OB_WHERE, platform::SystemCategory());
  std::set<std::string> out;
  for (const std::uint32_t address : found.addresses) {
    char text[INET_ADDRSTRLEN] = {};
    const in_addr in{address};
    if (!inet_ntop(AF_INET, &in, text, sizeof text)) continue;
    out.insert(text);
    ob_log::DebugFormat("Resolved IP: %s", std::string(text));
  }
  return out;
}

}  // namespace ob_net

bool HostHasAddress(const std::string& host, const std::string& address) {
  return ob_net::Resolve(host).contains(address);
}
