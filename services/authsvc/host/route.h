// The routes to the protected networks through the authentication server: made
// when the server lies in one of the computer's own subnets, one route per
// protected network with the server as next hop (metric 20). Constructing the
// object adds them, destroying it removes exactly the routes it added. Failures
// cost only their route and are logged; nothing is thrown.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net/iphlp-routes.h"

namespace authsvc_host {

struct CRouteNetwork {
  std::uint32_t address = 0;  // host order
  std::uint32_t mask = 0;     // host order
};

class ProtectedNetworkRoute {
 public:
  ProtectedNetworkRoute(std::uint32_t gateway, const std::vector<CRouteNetwork>& networks,
                        const std::vector<CRouteNetwork>& hostAddresses);
  ~ProtectedNetworkRoute();
  ProtectedNetworkRoute(const ProtectedNetworkRoute&) = delete;
  ProtectedNetworkRoute& operator=(const ProtectedNetworkRoute&) = delete;

  std::uint32_t Gateway() const { return m_gateway; }
  std::size_t Added() const { return m_added.size(); }

 private:
  std::uint32_t m_gateway;
  std::vector<CRouteNetwork> m_networks;
  std::vector<MIB_IPFORWARDROW> m_added;
};

}  // namespace authsvc_host
