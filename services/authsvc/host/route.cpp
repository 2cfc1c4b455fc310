/*
 * Adds system routes to the protected networks through a gateway for the lifetime of an object.
 * The constructor adds them for each host address that shares the gateway's network and remembers
 * the rows that were created; the destructor deletes those rows. A failure on one route is logged
 * and the others go on. Addresses are in host order here and are swapped for the platform's route
 * rows.
 */
#include "authsvc/host/route.h"

#include <arpa/inet.h>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"

namespace authsvc_host {

namespace {

std::string Dotted(std::uint32_t hostOrder) {
  return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xFF) + "." +
         std::to_string((hostOrder >> 8) & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

}  // namespace

ProtectedNetworkRoute::ProtectedNetworkRoute(std::uint32_t gateway, const std::vector<CRouteNetwork>& networks,
                                             const std::vector<CRouteNetwork>& hostAddresses)
    : m_gateway(gateway) {
  for (const CRouteNetwork& n : networks) {
    // Compares with the last kept network alone, so repeats are dropped when they stand next to
    // each other; A, A, B becomes A, B, but A, B, A stays as it is.
    if (!m_networks.empty() && m_networks.back().address == n.address && m_networks.back().mask == n.mask) continue;
    m_networks.push_back(n);
  }
  ob_log::CTextTrace trace("[ADD_ROUTES] [GATEWAY: " + Dotted(gateway) + "]");
  for (const CRouteNetwork& host : hostAddresses) {
    const std::uint32_t hostNetwork = host.address & host.mask;
    const std::uint32_t gatewayNetwork = gateway & host.mask;
    ob_log::CTextTrace check("[CHECK_NETWORK] [HOST_NETWORK: " + Dotted(hostNetwork) + "] [GATEWAY_NETWORK: " +
                             Dotted(gatewayNetwork) + "]");
    if (hostNetwork != gatewayNetwork) {
      ob_log::Print(ob_log::INFO_LEVEL, "** [CHECK_NETWORK] [NOT_SAME_NETWORK] [SKIPPED]");
      continue;
    }
    for (const CRouteNetwork& n : m_networks) {
      ob_log::Print(ob_log::INFO_LEVEL, "** [CHECK_NETWORK] [ADD_ROUTE] [NETWORK: %s] [MASK: %s]",
                    Dotted(n.address).c_str(), Dotted(n.mask).c_str());
      // Caught per network. An exception leaving the constructor would also keep the destructor
      // from running, and rows already added would stay in the table.
      try {
        MIB_IPFORWARDROW row{};
        row.dwForwardDest = htonl(n.address);
        row.dwForwardMask = htonl(n.mask);
        row.dwForwardNextHop = htonl(gateway);
        // The route must leave by the interface that reaches the gateway.
        if (const DWORD code = GetBestInterface(row.dwForwardNextHop, &row.dwForwardIfIndex); code != 0) {
          ob::ThrowCode(code, OB_WHERE);
        }
        row.dwForwardType = MIB_IPROUTE_TYPE_INDIRECT;
        row.dwForwardProto = MIB_IPPROTO_NETMGMT;
        row.dwForwardMetric1 = 20;
        // All bits set marks these metrics as unused.
        row.dwForwardMetric2 = row.dwForwardMetric3 = row.dwForwardMetric4 = row.dwForwardMetric5 = 0xFFFFFFFF;
        if (const DWORD code = CreateIpForwardEntry(&row); code != 0) {
          ob::ThrowCode(code, OB_WHERE);
        }
        // Reached after the creation succeeded, so a route that was refused is not deleted later.
        m_added.push_back(row);
      } catch (const std::exception& e) {
        ob_log::Print(ob_log::ERROR_LEVEL, "** [CHECK_NETWORK] [ADD_ROUTE] %s", ob::GetExceptionText(e));
      }
    }
  }
}

ProtectedNetworkRoute::~ProtectedNetworkRoute() {
  ob_log::CTextTrace trace("[REMOVE_ROUTES]");
  // Exactly the rows added here: another route to the same network stays.
  for (MIB_IPFORWARDROW& row : m_added) {
    ob_log::CTextTrace one("[REMOVE_ROUTE] [NETWORK: " + Dotted(ntohl(row.dwForwardDest)) +
                           "] [MASK: " + Dotted(ntohl(row.dwForwardMask)) + "]");
    // Nothing may escape a destructor, and a row that cannot be deleted, perhaps because it is
    // already gone, must not keep the rest in place.
    try {
      if (const DWORD code = DeleteIpForwardEntry(&row); code != 0) {
        ob::ThrowCode(code, OB_WHERE);
      }
    } catch (const std::exception& e) {
      ob_log::Print(ob_log::ERROR_LEVEL, "[REMOVE_ROUTE] %s", ob::GetExceptionText(e));
    }
  }
}

}  // namespace authsvc_host
