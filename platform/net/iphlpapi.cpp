/*
 * Answers questions about adapters, addresses, neighbours, routes and name servers by reading the
 * system's state afresh on each call and copying it into the caller's buffer. ReadInterfaces,
 * ReadRoutes and ReadArp turn kernel lists into vectors; the public calls work out the space these
 * need, report it when the buffer is too small, and otherwise fill the buffer. The flat tables
 * share CopyTable, while the linked results place their records and strings in the one buffer, so
 * their pointers last only as long as it does. Nothing is kept between calls, so a size obtained
 * from one call can be too small for the next if the network changed in between. FlushIpNetTable
 * alone changes kernel state.
 */
#include "platform/net/iphlpapi.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/unique-fd.h"

namespace {

struct Address4 {
  in_addr addr;
  in_addr mask;
};
struct Address6 {
  in6_addr addr;
  unsigned prefix;
};
// One network interface gathered from several sources: getifaddrs gives the addresses and flags,
// the route list the gateways, and if_nametoindex the index.
struct Interface {
  std::string name;
  DWORD index = 0;
  std::vector<BYTE> mac;
  unsigned hatype = 0;
  bool up = false;
  std::vector<Address4> v4;
  std::vector<Address6> v6;
  std::vector<in_addr> gateways;
};

// Counts the set bits of the mask, which equals the prefix length because a netmask's ones are
// contiguous: ffff:ffff:ffff:ffff:: has eight bytes of eight bits, so 64.
unsigned PrefixLength(const sockaddr_in6* mask) {
  unsigned bits = 0;
  for (unsigned char b : mask->sin6_addr.s6_addr) bits += static_cast<unsigned>(__builtin_popcount(b));
  return bits;
}

// One line of the kernel's route list. The addresses and the mask stay in network byte order, so
// they can go into the result rows without conversion.
struct RouteLine {
  std::string iface;
  DWORD dest, gateway, flags, metric, mask;
};

// Reads the route list line by line. A line with fewer than eight fields is skipped, and a file
// that cannot be opened gives an empty vector, which callers cannot tell from a machine without
// routes.
std::vector<RouteLine> ReadRoutes() {
  std::vector<RouteLine> out;
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RouteLine r{};
    std::string dest, gw, flags, refcnt, use, metric, mask;
    // The order of extraction is the column order of the file; refcnt and use are read only to
    // reach the metric and the mask behind them.
    if (!(fields >> r.iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
    // The kernel writes the addresses as the hexadecimal of their in-memory
    // (network order) value.
    r.dest = static_cast<DWORD>(std::stoul(dest, nullptr, 16));
    r.gateway = static_cast<DWORD>(std::stoul(gw, nullptr, 16));
    r.flags = static_cast<DWORD>(std::stoul(flags, nullptr, 16));
    // Unlike the addresses and flags, the metric is printed in decimal, hence no base 16 here.
    r.metric = static_cast<DWORD>(std::stoul(metric));
    r.mask = static_cast<DWORD>(std::stoul(mask, nullptr, 16));
    out.push_back(r);
  }
  return out;
}

// Merges the getifaddrs entries by interface name, adds default gateways from the route list and
// returns the interfaces sorted by index. When getifaddrs fails the result is empty, which both
// adapter calls report as ERROR_NO_DATA.
std::vector<Interface> ReadInterfaces() {
  std::map<std::string, Interface> byName;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs gives a separate entry for each address, so the same name comes up repeatedly;
    // operator[] creates the interface the first time and finds it again later.
    Interface& i = byName[a->ifa_name];
    i.name = a->ifa_name;
    // IFF_UP says the interface is enabled and IFF_RUNNING that it is operational; both are
    // required, so an enabled port without a carrier counts as down.
    i.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
    // An entry may carry no address. The test comes after the map access so that such an interface
    // is still listed.
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      i.hatype = ll->sll_hatype;
      // The cap keeps the vector within the 8-byte address arrays of the result records, into
      // which it is later copied without another check. A 20-byte hardware address keeps only its
      // first 8 bytes.
      i.mac.assign(ll->sll_addr, ll->sll_addr + std::min<unsigned>(ll->sll_halen, MAX_ADAPTER_ADDRESS_LENGTH));
    } else if (a->ifa_addr->sa_family == AF_INET) {
      Address4 v{reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, {}};
      if (a->ifa_netmask) v.mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr;
      i.v4.push_back(v);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      Address6 v{reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 0};
      if (a->ifa_netmask) v.prefix = PrefixLength(reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask));
      i.v6.push_back(v);
    }
  }
  ::freeifaddrs(list);
  for (const RouteLine& r : ReadRoutes()) {
    // A default route has destination and mask zero; one without a gateway has nothing to list.
    // The count test keeps operator[] from inventing an interface for a name that getifaddrs did
    // not report.
    if (r.dest == 0 && r.mask == 0 && r.gateway != 0 && byName.count(r.iface)) {
      byName[r.iface].gateways.push_back(in_addr{r.gateway});
    }
  }
  std::vector<Interface> out;
  for (auto& [name, i] : byName) {
    // The index is looked up only now, so an interface that vanished since the listing gets 0 and
    // sorts first.
    i.index = ::if_nametoindex(name.c_str());
    out.push_back(std::move(i));
  }
  std::sort(out.begin(), out.end(), [](const Interface& a, const Interface& b) { return a.index < b.index; });
  return out;
}

UINT IfType(unsigned hatype) {
  if (hatype == ARPHRD_ETHER) return MIB_IF_TYPE_ETHERNET;
  if (hatype == ARPHRD_LOOPBACK) return MIB_IF_TYPE_LOOPBACK;
  return MIB_IF_TYPE_OTHER;
}

// Zeroes the whole field and copies at most size - 1 characters, so the text is terminated even
// when it is cut. The size must be at least 1, or size - 1 would wrap around.
void CopyText(char* to, std::size_t size, const std::string& text) {
  std::memset(to, 0, size);
  std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

void FillAddrString(IP_ADDR_STRING& s, in_addr addr, in_addr mask) {
  std::memset(&s, 0, sizeof s);
  ::inet_ntop(AF_INET, &addr, s.IpAddress.String, sizeof s.IpAddress.String);
  ::inet_ntop(AF_INET, &mask, s.IpMask.String, sizeof s.IpMask.String);
}

// Fills a list whose head lives in a record; further entries come from `extra`.
void FillAddrList(IP_ADDR_STRING& head, const std::vector<std::pair<in_addr, in_addr>>& items, IP_ADDR_STRING*& extra) {
  if (items.empty()) {
    FillAddrString(head, in_addr{0}, in_addr{0});
    return;
  }
  IP_ADDR_STRING* last = &head;
  for (std::size_t k = 0; k < items.size(); ++k) {
    // The first item goes into the head and uses no extra record. The caller must have reserved
    // items.size() - 1 records at extra, which is advanced by reference so that the next list
    // continues behind this one.
    IP_ADDR_STRING* s = k == 0 ? &head : extra++;
    FillAddrString(*s, items[k].first, items[k].second);
    if (k > 0) last->Next = s;
    last = s;
  }
}

// Copies rows into a table whose header is followed by a variable number of rows. On success *size
// is left as the caller gave it; only a null or short buffer makes the call store the size needed.
template <typename Table, typename Row>
DWORD CopyTable(Table* table, ULONG* size, const std::vector<Row>& rows) {
  if (!size) return ERROR_INVALID_PARAMETER;
  // Space for one row is required even when there are none, matching the one-element array in the
  // declaration. With 24-byte neighbour rows behind a 4-byte count, two rows need 52 bytes and an
  // empty table 28.
  const std::size_t need = offsetof(Table, table) + sizeof(Row) * std::max<std::size_t>(rows.size(), 1);
  if (!table || *size < need) {
    *size = static_cast<ULONG>(need);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  std::copy(rows.begin(), rows.end(), table->table);
  return ERROR_SUCCESS;
}

// Rounds up to a multiple of 8, so that records holding pointers can follow strings in one buffer:
// 3 becomes 8, 8 stays 8 and 9 becomes 16.
std::size_t Align(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace

// Lays out one IP_ADAPTER_INFO per adapter as an array and puts the second and later addresses and
// gateways behind it as spare IP_ADDR_STRING records.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, ULONG* sizePointer) {
  if (!sizePointer) return ERROR_INVALID_PARAMETER;
  std::vector<Interface> all = ReadInterfaces();
  std::vector<Interface> adapters;
  for (auto& i : all) {
    if (IfType(i.hatype) != MIB_IF_TYPE_LOOPBACK) adapters.push_back(std::move(i));
  }
  if (adapters.empty()) return ERROR_NO_DATA;
  std::size_t extras = 0;
  for (const auto& a : adapters) {
    // The first address and the first gateway live inside the adapter's record, so only the rest
    // count: two addresses and one gateway need 1 extra record. This sum must agree with what
    // FillAddrList consumes below.
    extras += a.v4.empty() ? 0 : a.v4.size() - 1;
    extras += a.gateways.empty() ? 0 : a.gateways.size() - 1;
  }
  const std::size_t need = adapters.size() * sizeof(IP_ADAPTER_INFO) + extras * sizeof(IP_ADDR_STRING);
  if (!adapterInfo || *sizePointer < need) {
    *sizePointer = static_cast<ULONG>(need);
    return ERROR_BUFFER_OVERFLOW;
  }
  // Fields not set below, such as the lease times and CurrentIpAddress, rely on this to read as
  // zero or null.
  std::memset(adapterInfo, 0, need);
  auto* extra = reinterpret_cast<IP_ADDR_STRING*>(adapterInfo + adapters.size());
  for (std::size_t n = 0; n < adapters.size(); ++n) {
    const Interface& a = adapters[n];
    IP_ADAPTER_INFO& info = adapterInfo[n];
    info.Next = n + 1 < adapters.size() ? &adapterInfo[n + 1] : nullptr;
    info.ComboIndex = a.index;
    CopyText(info.AdapterName, sizeof info.AdapterName, a.name);
    CopyText(info.Description, sizeof info.Description, a.name);
    info.AddressLength = static_cast<UINT>(a.mac.size());
    std::copy(a.mac.begin(), a.mac.end(), info.Address);
    info.Index = a.index;
    info.Type = IfType(a.hatype);
    std::vector<std::pair<in_addr, in_addr>> addrs, gws;
    for (const auto& v : a.v4) addrs.push_back({v.addr, v.mask});
    // A gateway has no mask of its own, so its mask text reads 0.0.0.0.
    for (const auto& g : a.gateways) gws.push_back({g, in_addr{0}});
    FillAddrList(info.IpAddressList, addrs, extra);
    FillAddrList(info.GatewayList, gws, extra);
    FillAddrString(info.DhcpServer, in_addr{0}, in_addr{0});
    FillAddrString(info.PrimaryWinsServer, in_addr{0}, in_addr{0});
    FillAddrString(info.SecondaryWinsServer, in_addr{0}, in_addr{0});
  }
  return ERROR_SUCCESS;
}

// Packs adapters, names and socket addresses one after another into the buffer in two passes:
// sizeOf adds up the space, then take hands it out. An adapter without an address of the requested
// family is still listed, with an empty unicast list.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, PVOID, PIP_ADAPTER_ADDRESSES addresses, ULONG* sizePointer) {
  if (!sizePointer || (family != AF_UNSPEC && family != AF_INET && family != AF_INET6)) return ERROR_INVALID_PARAMETER;
  const std::vector<Interface> all = ReadInterfaces();
  if (all.empty()) return ERROR_NO_DATA;
  const bool v4 = family != AF_INET6 && !(flags & GAA_FLAG_SKIP_UNICAST);
  const bool v6 = family != AF_INET && !(flags & GAA_FLAG_SKIP_UNICAST);
  // Must mirror the take calls below piece by piece, each rounded by Align. A new field that takes
  // space without being counted here would write past the size that was checked.
  auto sizeOf = [&](const Interface& i) {
    std::size_t n = Align(sizeof(IP_ADAPTER_ADDRESSES)) + Align(i.name.size() + 1) +
                    2 * Align((i.name.size() + 1) * sizeof(WCHAR));
    if (v4) n += i.v4.size() * (Align(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + Align(sizeof(sockaddr_in)));
    if (v6) n += i.v6.size() * (Align(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + Align(sizeof(sockaddr_in6)));
    return n;
  };
  std::size_t need = 0;
  for (const auto& i : all) need += sizeOf(i);
  if (!addresses || *sizePointer < need) {
    *sizePointer = static_cast<ULONG>(need);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(addresses, 0, need);
  auto* at = reinterpret_cast<BYTE*>(addresses);
  // Hands out the next n bytes and advances by the rounded amount, so each piece starts at a
  // multiple of 8 from the start of the buffer. It does no bounds check; the comparison with need
  // has covered that.
  auto take = [&](std::size_t n) {
    BYTE* p = at;
    at += Align(n);
    return p;
  };
  IP_ADAPTER_ADDRESSES* previous = nullptr;
  for (const auto& i : all) {
    auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(take(sizeof(IP_ADAPTER_ADDRESSES)));
    if (previous) previous->Next = a;
    previous = a;
    a->Length = sizeof(IP_ADAPTER_ADDRESSES);
    a->IfIndex = i.index;
    a->AdapterName = reinterpret_cast<char*>(take(i.name.size() + 1));
    std::memcpy(a->AdapterName, i.name.c_str(), i.name.size() + 1);
    for (WCHAR** text : {&a->Description, &a->FriendlyName}) {
      *text = reinterpret_cast<WCHAR*>(take((i.name.size() + 1) * sizeof(WCHAR)));
      // Each char is widened by itself. The terminator is not copied but comes from the zeroed
      // buffer, for which one more WCHAR was reserved.
      std::copy(i.name.begin(), i.name.end(), *text);
    }
    a->PhysicalAddressLength = static_cast<ULONG>(i.mac.size());
    std::copy(i.mac.begin(), i.mac.end(), a->PhysicalAddress);
    a->IfType = IfType(i.hatype);
    a->OperStatus = i.up ? IfOperStatusUp : IfOperStatusDown;
    {
      std::ifstream mtu("/sys/class/net/" + i.name + "/mtu");
      // If the file cannot be read, for instance because the interface has just gone, Mtu stays 0
      // and the call still succeeds.
      mtu >> a->Mtu;
    }
    IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
    auto link = [&](IP_ADAPTER_UNICAST_ADDRESS* u) {
      u->Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS);
      // The first address becomes the adapter's list head and later ones are appended, which keeps
      // the order of getifaddrs. Since last starts as null for each adapter, lists do not run into
      // each other.
      if (last) last->Next = u; else a->FirstUnicastAddress = u;
      last = u;
    };
    if (v4) {
      for (const auto& v : i.v4) {
        auto* u = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(take(sizeof(IP_ADAPTER_UNICAST_ADDRESS)));
        auto* sa = reinterpret_cast<sockaddr_in*>(take(sizeof(sockaddr_in)));
        sa->sin_family = AF_INET;
        sa->sin_addr = v.addr;
        u->Address = {reinterpret_cast<sockaddr*>(sa), static_cast<INT>(sizeof(sockaddr_in))};
        u->OnLinkPrefixLength = static_cast<BYTE>(__builtin_popcount(v.mask.s_addr));
        link(u);
      }
    }
    if (v6) {
      for (const auto& v : i.v6) {
        auto* u = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(take(sizeof(IP_ADAPTER_UNICAST_ADDRESS)));
        auto* sa = reinterpret_cast<sockaddr_in6*>(take(sizeof(sockaddr_in6)));
        sa->sin6_family = AF_INET6;
        sa->sin6_addr = v.addr;
        u->Address = {reinterpret_cast<sockaddr*>(sa), static_cast<INT>(sizeof(sockaddr_in6))};
        u->OnLinkPrefixLength = static_cast<BYTE>(v.prefix);
        link(u);
      }
    }
  }
  return ERROR_SUCCESS;
}

// Rows follow the interface index and, within an interface, the order of getifaddrs; the unnamed
// last argument has no effect.
DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL) {
  std::vector<MIB_IPADDRROW> rows;
  for (const auto& i : ReadInterfaces()) {
    for (const auto& v : i.v4) {
      MIB_IPADDRROW r{};
      r.dwAddr = v.addr.s_addr;
      r.dwIndex = i.index;
      r.dwMask = v.mask.s_addr;
      r.dwBCastAddr = 1;
      r.dwReasmSize = 65535;
      r.wType = 1;
      rows.push_back(r);
    }
  }
  return CopyTable(table, size, rows);
}

namespace {

struct ArpLine {
  in_addr addr;
  std::vector<BYTE> mac;
  DWORD flags;
  std::string device;
};

// Reads every neighbour line of the kernel's table, complete or not; choosing among them is left
// to the callers.
std::vector<ArpLine> ReadArp() {
  std::vector<ArpLine> out;
  std::ifstream in("/proc/net/arp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string ip, hwtype, flags, hw, mask, device;
    if (!(fields >> ip >> hwtype >> flags >> hw >> mask >> device)) continue;
    ArpLine a{};
    if (::inet_pton(AF_INET, ip.c_str(), &a.addr) != 1) continue;
    a.flags = static_cast<DWORD>(std::stoul(flags, nullptr, 16));
    unsigned b[8];
    // sscanf returns how many bytes it parsed, so only those elements of b are read: 6 for an
    // Ethernet address, none for text that is not hexadecimal.
    const int n = std::sscanf(hw.c_str(), "%x:%x:%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6],
                              &b[7]);
    for (int k = 0; k < n; ++k) a.mac.push_back(static_cast<BYTE>(b[k]));
    a.device = device;
    out.push_back(a);
  }
  return out;
}

}  // namespace

DWORD GetIpNetTable(PMIB_IPNETTABLE table, ULONG* size, BOOL order) {
  std::vector<MIB_IPNETROW> rows;
  for (const ArpLine& a : ReadArp()) {
    // ATF_COM marks an entry whose hardware address is known; without it there is nothing useful
    // to report.
    if (!(a.flags & ATF_COM)) continue;
    MIB_IPNETROW r{};
    r.dwIndex = ::if_nametoindex(a.device.c_str());
    r.dwPhysAddrLen = static_cast<DWORD>(a.mac.size());
    std::copy(a.mac.begin(), a.mac.end(), r.bPhysAddr);
    r.dwAddr = a.addr.s_addr;
    r.dwType = (a.flags & ATF_PERM) ? MIB_IPNET_TYPE_STATIC : MIB_IPNET_TYPE_DYNAMIC;
    rows.push_back(r);
  }
  if (order) {
    std::sort(rows.begin(), rows.end(),
              [](const MIB_IPNETROW& x, const MIB_IPNETROW& y) { return ntohl(x.dwAddr) < ntohl(y.dwAddr); });
  }
  return CopyTable(table, size, rows);
}

// Sends one delete request for each neighbour listed on the interface and waits for its answer
// before the next. The first failure ends the call, and entries deleted before it stay deleted.
DWORD FlushIpNetTable(DWORD ifIndex) {
  char name[IF_NAMESIZE] = {};
  if (!::if_indextoname(ifIndex, name)) return ERROR_INVALID_PARAMETER;
  platform::CUniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (sock.Get() < 0) return platform::Win32FromErrno(errno);
  std::uint32_t seq = 1;
  for (const ArpLine& a : ReadArp()) {
    if (a.device != name) continue;
    // The message is laid out as netlink expects it: header, neighbour record, then one attribute
    // with its value. The parts take 16, 12, 4 and 4 bytes, so they follow each other without
    // padding and nlmsg_len is 36.
    struct {
      nlmsghdr header;
      ndmsg neighbour;
      rtattr attribute;
      in_addr destination;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_DELNEIGH;
    // NLM_F_ACK makes the kernel answer a success too; without it the recv below would block after
    // a successful delete.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request.header.nlmsg_seq = seq++;
    request.neighbour.ndm_family = AF_INET;
    request.neighbour.ndm_ifindex = static_cast<int>(ifIndex);
    request.attribute.rta_type = NDA_DST;
    request.attribute.rta_len = RTA_LENGTH(sizeof(in_addr));
    request.destination = a.addr;
    if (::send(sock.Get(), &request, sizeof request, 0) < 0) return platform::Win32FromErrno(errno);
    char answer[4096];
    const ssize_t got = ::recv(sock.Get(), answer, sizeof answer, 0);
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return ERROR_GEN_FAILURE;
    const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
    if (h->nlmsg_type == NLMSG_ERROR) {
      // The kernel sends a negative errno, or 0 for a plain acknowledgement, so the sign is turned
      // before the value is compared and converted.
      const int err = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
      // An entry that went away meanwhile is flushed already.
      if (err != 0 && err != ENOENT) return platform::Win32FromErrno(err);
    }
  }
  return ERROR_SUCCESS;
}

DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE table, ULONG* size, BOOL order) {
  std::vector<MIB_IPFORWARDROW> rows;
  for (const RouteLine& r : ReadRoutes()) {
    MIB_IPFORWARDROW row{};
    row.dwForwardDest = r.dest;
    row.dwForwardMask = r.mask;
    row.dwForwardNextHop = r.gateway;
    row.dwForwardIfIndex = ::if_nametoindex(r.iface.c_str());
    // A zero gateway means that the destination is on the interface's own link.
    row.dwForwardType = r.gateway ? MIB_IPROUTE_TYPE_INDIRECT : MIB_IPROUTE_TYPE_DIRECT;
    row.dwForwardProto = MIB_IPPROTO_NETMGMT;
    row.dwForwardMetric1 = r.metric;
    row.dwForwardMetric2 = row.dwForwardMetric3 = row.dwForwardMetric4 = row.dwForwardMetric5 = 0xFFFFFFFFu;
    rows.push_back(row);
  }
  if (order) {
    // Only the destination is compared, so routes to the same destination with different metrics
    // come in no fixed order. A default route has destination 0 and sorts to the front.
    std::sort(rows.begin(), rows.end(), [](const MIB_IPFORWARDROW& x, const MIB_IPFORWARDROW& y) {
      return ntohl(x.dwForwardDest) < ntohl(y.dwForwardDest);
    });
  }
  return CopyTable(table, size, rows);
}

DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  // The buffer is zeroed and gethostname is given one byte less, so a name that fills it is still
  // terminated.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string domain;
  std::vector<in_addr> servers;
  std::ifstream in("/etc/resolv.conf");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, value;
    if (!(fields >> key >> value)) continue;
    in_addr addr{};
    // An IPv6 name server fails inet_pton for AF_INET and is left out, as the list can hold only
    // IPv4 text.
    if (key == "nameserver" && ::inet_pton(AF_INET, value.c_str(), &addr) == 1) servers.push_back(addr);
    // The first domain or search line wins, and of a search line only its first name is used.
    if ((key == "domain" || key == "search") && domain.empty()) domain = value;
  }
  // FIXED_INFO already contains the first server, so three servers need two extra records and none
  // or one need no extra.
  const std::size_t need = sizeof(FIXED_INFO) + (servers.size() > 1 ? servers.size() - 1 : 0) * sizeof(IP_ADDR_STRING);
  if (!info || *size < need) {
    *size = static_cast<ULONG>(need);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(info, 0, need);
  std::string hostName = host;
  // A full host name is split at its first dot: "box.example.org" gives host "box", and
  // "example.org" becomes the domain only if resolv.conf named none.
  if (const auto dot = hostName.find('.'); dot != std::string::npos) {
    if (domain.empty()) domain = hostName.substr(dot + 1);
    hostName.resize(dot);
  }
  CopyText(info->HostName, sizeof info->HostName, hostName);
  CopyText(info->DomainName, sizeof info->DomainName, domain);
  auto* extra = reinterpret_cast<IP_ADDR_STRING*>(info + 1);
  std::vector<std::pair<in_addr, in_addr>> list;
  for (const auto& s : servers) list.push_back({s, in_addr{0}});
  FillAddrList(info->DnsServerList, list, extra);
  info->CurrentDnsServer = nullptr;
  info->NodeType = 1;
  info->EnableDns = 1;
  return ERROR_SUCCESS;
}
