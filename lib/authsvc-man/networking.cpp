#include "authsvc-man/networking.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace Networking {

void resolve_host_name_to_ipv4(const std::wstring& host, std::vector<std::wstring>& addresses,
                               const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  Core::Scoped_trace trace(L"Networking::resolve_host_name_to_ipv4", tracer, 5);
  const auto out = Core::tracer_or_null(tracer);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string name = ob_str::ToNarrow(host, CP_UTF8);
  const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (error != 0) {
    const int code = error == EAI_NONAME || error == EAI_NODATA ? WSAHOST_NOT_FOUND : WSANO_RECOVERY;
    ob::ThrowCode(code, OB_WHERE);
  }
  addresses.clear();
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    addresses.push_back(ob_str::ToWide(std::string(text), CP_UTF8));
    out->trace(4, L"Host \"" + host + L"\" resolved to IP v4: " + addresses.back());
  }
  ::freeaddrinfo(found);
}

}  // namespace Networking
