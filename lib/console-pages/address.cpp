#include "console-pages/address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <memory>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"

namespace ob {

namespace {

// One to three digits, refused as soon as the value would pass 255.
bool ReadPart(const std::string& text, std::size_t& at, std::uint32_t& value) {
  std::size_t digits = 0;
  value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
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

namespace {

int WsaFromResolver(int code) {
  switch (code) {
    case EAI_NONAME: return 11001;  // WSAHOST_NOT_FOUND
    case EAI_AGAIN: return 11002;   // WSATRY_AGAIN
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;  // WSANO_DATA
#endif
    case EAI_MEMORY: return 10055;  // WSAENOBUFS
    default: return 11003;          // WSANO_RECOVERY
  }
}

}  // namespace

std::set<std::string> Resolve(const std::string& host) {
  if (ob::ParseIp(host, true) != 0) return {host};
  ob_log::DebugFormat("Resolving name: %1%", host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (status != 0) ob::ThrowCode(WsaFromResolver(status), OB_WHERE, platform::SystemCategory());
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, &freeaddrinfo);
  std::set<std::string> out;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    out.insert(text);
    ob_log::DebugFormat("Resolved IP: %s", std::string(text));
  }
  return out;
}

}  // namespace ob_net

bool HostHasAddress(const std::string& host, const std::string& address) {
  return ob_net::Resolve(host).contains(address);
}
