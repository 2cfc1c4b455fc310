// The IPv4 addresses of a server's name as the system resolver gives them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "authsvc-man/tracer.h"

namespace Networking {

// Empties `addresses`, then appends the dotted text of every IPv4 result in the
// resolver's order (duplicates kept), each with a VERBOSE line. A name the
// resolver does not know throws CObError; one with IPv6 results only gives an
// empty list.
void resolve_host_name_to_ipv4(const std::wstring& host, std::vector<std::wstring>& addresses,
                               const std::shared_ptr<Core::Multilevel_tracer>& tracer);

}  // namespace Networking
