// Routing calls over rtnetlink (libmnl): one netlink socket per call, opened in
// the calling thread's network namespace.
#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/errors.h"
#include "platform/net/iphlp-routes.h"
#include "platform/net/netlink.h"

namespace platform::net {

// With MNL_SOCKET_AUTOPID the kernel picks a port id, so several sockets can be open in one
// process. When the bind fails the socket is closed and nulled, and IsOpen then tells of both
// failures alike.
CNetlink::CNetlink(unsigned groups) : m_socket(mnl_socket_open(NETLINK_ROUTE)) {
  if (m_socket && mnl_socket_bind(m_socket, groups, MNL_SOCKET_AUTOPID) < 0) {
    mnl_socket_close(m_socket);
    m_socket = nullptr;
  }
  if (m_socket) m_port = mnl_socket_get_portid(m_socket);
}

CNetlink::~CNetlink() {
  if (m_socket) mnl_socket_close(m_socket);
}

int CNetlink::Fd() const { return m_socket ? mnl_socket_get_fd(m_socket) : -1; }

// Sends one request and reads until libmnl reports its end. The acknowledgement flag is what ends
// the loop for a request that is not a dump: a route change has no other answer, and a lookup's
// reply carries no end mark. Blocks until the kernel answers.
int CNetlink::Request(nlmsghdr* request, const Callback& onMessage) {
  if (!m_socket) return EACCES;
  request->nlmsg_seq = ++m_seq;
  request->nlmsg_flags |= NLM_F_ACK;
  if (mnl_socket_sendto(m_socket, request, request->nlmsg_len) < 0) return errno;
  // mnl_socket_recvfrom fails with ENOSPC when a datagram does not fit, so the buffer has room
  // beyond libmnl's usual size.
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE * 4);
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(m_socket, buffer.data(), buffer.size());
    if (n < 0) return errno;
    struct Context {
      const Callback* callback;
    } context{&onMessage};
    // libmnl checks each message against this sequence number and port, so an answer to something
    // else ends the request with an error. It takes a plain function pointer, hence the lambda
    // without captures and the callback passed through the context.
    const int result = mnl_cb_run(
        buffer.data(), static_cast<size_t>(n), m_seq, m_port,
        [](const nlmsghdr* message, void* data) -> int {
          const auto* c = static_cast<Context*>(data);
          // RouteRequest passes no callback, and calling an empty std::function would throw.
          if (*c->callback) (*c->callback)(message);
          return MNL_CB_OK;
        },
        &context);
    if (result == MNL_CB_STOP) return 0;
    if (result < 0) return errno;
  }
}

}  // namespace platform::net

namespace {

using platform::net::CNetlink;

DWORD FromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case EEXIST: return ERROR_OBJECT_ALREADY_EXISTS;
    case ESRCH:
    case ENOENT: return ERROR_NOT_FOUND;
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case ENETUNREACH:
    case EHOSTUNREACH: return ERROR_NETWORK_UNREACHABLE;
    default: return ERROR_INVALID_PARAMETER;
  }
}

int PrefixLength(DWORD maskNetworkOrder) {
  const std::uint32_t mask = ntohl(maskNetworkOrder);
  int length = 0;
  while (length < 32 && (mask & (0x80000000u >> length))) ++length;
  // Only a contiguous mask is a prefix.
  return (length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length)) == mask ? length : -1;
}

// Builds an add or delete request for the row.
DWORD RouteRequest(std::uint16_t type, std::uint16_t flags, const MIB_IPFORWARDROW& row) {
  const int prefix = PrefixLength(row.dwForwardMask);
  if (prefix < 0) return ERROR_INVALID_PARAMETER;
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* n = mnl_nlmsg_put_header(buffer.data());
  n->nlmsg_type = type;
  n->nlmsg_flags = NLM_F_REQUEST | flags;
  auto* r = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(n, sizeof(rtmsg)));
  r->rtm_family = AF_INET;
  r->rtm_dst_len = static_cast<unsigned char>(prefix);
  r->rtm_table = RT_TABLE_MAIN;
  // Deletes carry this protocol too, and the kernel then matches only routes that have it: a route
  // added by another routing program under its own protocol is reported as not found.
  r->rtm_protocol = RTPROT_STATIC;
  const bool direct = row.dwForwardType == MIB_IPROUTE_TYPE_DIRECT;
  r->rtm_scope = direct ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  r->rtm_type = RTN_UNICAST;
  const std::uint32_t destination = row.dwForwardDest & row.dwForwardMask;
  mnl_attr_put_u32(n, RTA_DST, destination);
  if (!direct) mnl_attr_put_u32(n, RTA_GATEWAY, row.dwForwardNextHop);
  // Without an index the attribute is left out and the kernel derives the interface from the
  // gateway.
  if (row.dwForwardIfIndex != 0) mnl_attr_put_u32(n, RTA_OIF, row.dwForwardIfIndex);
  mnl_attr_put_u32(n, RTA_PRIORITY, row.dwForwardMetric1);
  CNetlink link;
  return FromErrno(link.Request(n, nullptr));
}

// Calls `f` with every attribute after the message's fixed header.
template <class F>
void ForEachAttribute(const nlmsghdr* message, std::size_t header, F f) {
  mnl_attr_parse(
      message, static_cast<unsigned>(header),
      [](const nlattr* attr, void* data) -> int {
        (*static_cast<F*>(data))(attr);
        return MNL_CB_OK;
      },
      &f);
}

// Addresses stay in network order. A zero gateway means the destination is on the link itself,
// which the callers below rely on.
struct CLookup {
  std::uint32_t gateway = 0;
  std::uint32_t oif = 0;
  bool found = false;
  bool local = false;  // an address of this computer
};

// The kernel's route lookup for one destination.
int LookupRoute(DWORD destination, DWORD source, CLookup& out) {
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* n = mnl_nlmsg_put_header(buffer.data());
  n->nlmsg_type = RTM_GETROUTE;
  // Without NLM_F_DUMP the kernel looks up this one destination, instead of listing its routes.
  n->nlmsg_flags = NLM_F_REQUEST;
  auto* r = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(n, sizeof(rtmsg)));
  r->rtm_family = AF_INET;
  r->rtm_dst_len = 32;
  mnl_attr_put_u32(n, RTA_DST, destination);
  if (source != 0) mnl_attr_put_u32(n, RTA_SRC, source), r->rtm_src_len = 32;
  CNetlink link;
  return link.Request(n, [&](const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWROUTE) return;
    const auto* rm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
    // Other route types, such as a blackhole, leave `found` false although the request itself
    // succeeded, so callers must check both the returned errno and `found`.
    if (rm->rtm_type != RTN_UNICAST && rm->rtm_type != RTN_LOCAL) return;
    out.found = true;
    out.local = rm->rtm_type == RTN_LOCAL;
    ForEachAttribute(message, sizeof(rtmsg), [&](const nlattr* attr) {
      if (mnl_attr_get_type(attr) == RTA_GATEWAY) out.gateway = mnl_attr_get_u32(attr);
      if (mnl_attr_get_type(attr) == RTA_OIF) out.oif = mnl_attr_get_u32(attr);
    });
  });
}

// The neighbour entry of the address on the interface: its MAC when it has a
// usable one.
bool FindNeighbour(DWORD address, std::uint32_t oif, unsigned char mac[6]) {
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* n = mnl_nlmsg_put_header(buffer.data());
  n->nlmsg_type = RTM_GETNEIGH;
  // Asks for the whole IPv4 neighbour table and filters it below. A failed request simply finds
  // nothing, and SendARP tries again.
  n->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  auto* nd = static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(n, sizeof(ndmsg)));
  nd->ndm_family = AF_INET;
  bool found = false;
  CNetlink link;
  link.Request(n, [&](const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWNEIGH) return;
    const auto* m = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(message));
    if (static_cast<std::uint32_t>(m->ndm_ifindex) != oif) return;
    // Entries still being resolved or already failed have no usable address and are skipped; a
    // stale one still has its last known MAC.
    if (!(m->ndm_state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP))) return;
    std::uint32_t dst = 0;
    const unsigned char* lladdr = nullptr;
    ForEachAttribute(message, sizeof(ndmsg), [&](const nlattr* attr) {
      if (mnl_attr_get_type(attr) == NDA_DST && mnl_attr_get_payload_len(attr) == 4) dst = mnl_attr_get_u32(attr);
      if (mnl_attr_get_type(attr) == NDA_LLADDR && mnl_attr_get_payload_len(attr) == 6) {
        lladdr = static_cast<const unsigned char*>(mnl_attr_get_payload(attr));
      }
    });
    if (dst == address && lladdr) {
      // Copied inside the callback, because `lladdr` points into the receive buffer, which is gone
      // once Request returns.
      std::memcpy(mac, lladdr, 6);
      found = true;
    }
  });
  return found;
}

// Makes the kernel resolve the neighbour: a datagram to the discard port.
void Provoke(DWORD address) {
  // Failures are ignored here: SendARP learns the outcome only from the neighbour table.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = address;
  const char byte = 0;
  (void)::sendto(fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ::close(fd);
}

}  // namespace

DWORD CreateIpForwardEntry(PMIB_IPFORWARDROW route) {
  if (!route) return ERROR_INVALID_PARAMETER;
  // NLM_F_EXCL makes the kernel refuse a route that already exists, which comes back as
  // ERROR_OBJECT_ALREADY_EXISTS.
  return RouteRequest(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, *route);
}

DWORD DeleteIpForwardEntry(PMIB_IPFORWARDROW route) {
  if (!route) return ERROR_INVALID_PARAMETER;
  return RouteRequest(RTM_DELROUTE, 0, *route);
}

DWORD GetBestRoute(DWORD destAddr, DWORD sourceAddr, PMIB_IPFORWARDROW bestRoute) {
  if (!bestRoute) return ERROR_INVALID_PARAMETER;
  CLookup lookup;
  const int error = LookupRoute(destAddr, sourceAddr, lookup);
  if (error != 0) return FromErrno(error);
  if (!lookup.found) return ERROR_NETWORK_UNREACHABLE;
  *bestRoute = {};
  bestRoute->dwForwardDest = destAddr;
  // The answer is given as a route to this one host, whatever prefix the matching table entry has.
  bestRoute->dwForwardMask = 0xFFFFFFFFu;
  bestRoute->dwForwardIfIndex = lookup.oif;
  bestRoute->dwForwardType = lookup.gateway ? MIB_IPROUTE_TYPE_INDIRECT : MIB_IPROUTE_TYPE_DIRECT;
  // For a direct route the next hop is the destination itself, never zero.
  bestRoute->dwForwardNextHop = lookup.gateway ? lookup.gateway : destAddr;
  bestRoute->dwForwardProto = MIB_IPPROTO_NETMGMT;
  return ERROR_SUCCESS;
}

DWORD GetBestInterface(IPAddr destAddr, PDWORD bestIfIndex) {
  if (!bestIfIndex) return ERROR_INVALID_PARAMETER;
  CLookup lookup;
  const int error = LookupRoute(destAddr, 0, lookup);
  if (error != 0) return FromErrno(error);
  if (!lookup.found) return ERROR_NETWORK_UNREACHABLE;
  *bestIfIndex = lookup.oif;
  return ERROR_SUCCESS;
}

DWORD SendARP(IPAddr destIP, IPAddr srcIP, PVOID macAddr, ULONG* physAddrLen) {
  if (!macAddr || !physAddrLen || *physAddrLen < 6) return ERROR_INVALID_PARAMETER;
  CLookup lookup;
  const int error = LookupRoute(destIP, srcIP, lookup);
  // ARP works only on the link: a destination behind a gateway has no MAC to be found here, so it
  // fails at once instead of after the full wait.
  if (error != 0 || !lookup.found || lookup.gateway != 0 || lookup.oif == 0) return ERROR_INVALID_PARAMETER;
  // No neighbour answers for the computer's own address.
  if (lookup.local) return ERROR_BAD_NET_NAME;
  unsigned char mac[6] = {};
  // Looks before it provokes, so a known neighbour is answered without sending anything. Otherwise
  // datagrams go out on attempts 0, 5, 10 and 15, and the table is read every 50 ms, about one
  // second in all before giving up.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (FindNeighbour(destIP, lookup.oif, mac)) {
      std::memcpy(macAddr, mac, 6);
      *physAddrLen = 6;
      return ERROR_SUCCESS;
    }
    if (attempt % 5 == 0) Provoke(destIP);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ERROR_BAD_NET_NAME;
}
