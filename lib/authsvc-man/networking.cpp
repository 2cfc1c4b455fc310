/*
 * Looks a host name up through the platform's resolver and hands back dotted IPv4 texts, tracing
 * each one; a failed lookup throws before the caller's list is touched.
 */
#include "authsvc-man/networking.h"

#include <arpa/inet.h>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/net/sockets.h"

namespace Networking {

void resolve_host_name_to_ipv4(const std::wstring& host, std::vector<std::wstring>& addresses,
                               const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  Core::Scoped_trace trace(L"Networking::resolve_host_name_to_ipv4", tracer, 5);
  const auto out = Core::tracer_or_null(tracer);
  platform::net::CResolvedHost found;
  const std::string name = ob_str::ToNarrow(host, CP_UTF8);
  const int error = platform::net::ResolveHost(name, {}, 0, &found);
  if (error != 0) {
    // An unknown name and a name without data share one code; any other resolver error becomes
    // WSANO_RECOVERY.
    const int code = error == WSAHOST_NOT_FOUND || error == WSANO_DATA ? WSAHOST_NOT_FOUND : WSANO_RECOVERY;
    ob::ThrowCode(code, OB_WHERE);
  }
  addresses.clear();
  for (const std::uint32_t address : found.addresses) {
    char text[INET_ADDRSTRLEN] = {};
    // inet_ntop reads network byte order, so the resolver's value must already be in it.
    const in_addr in{address};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    addresses.push_back(ob_str::ToWide(std::string(text), CP_UTF8));
    out->trace(4, L"Host \"" + host + L"\" resolved to IP v4: " + addresses.back());
  }
}

}  // namespace Networking
