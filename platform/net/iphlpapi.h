// The IP Helper calls: adapters and their addresses, the IPv4 address, neighbour
// (ARP) and route tables, and the machine's network parameters, read from the
// kernel (getifaddrs, netlink, /proc/net) of the calling process's network
// namespace. The loopback interface is not an adapter for GetAdaptersInfo; it is
// one for GetAdaptersAddresses, as on Windows.
//
// Buffers follow the Windows protocol: the caller passes a buffer and its size;
// when it is too small (or null) the call stores the size it needs and returns
// ERROR_BUFFER_OVERFLOW (the adapter calls and the parameters) or
// ERROR_INSUFFICIENT_BUFFER (the tables). Lists with nothing in them return ERROR_NO_DATA
// (adapters) or an empty table. Addresses in the tables are IPv4 in network
// order; interface indexes are the kernel's.
#pragma once

#include <sys/socket.h>

#include <ctime>

#include "platform/base/types.h"

inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;

inline constexpr UINT MAX_ADAPTER_NAME_LENGTH = 256;
inline constexpr UINT MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
inline constexpr UINT MAX_ADAPTER_ADDRESS_LENGTH = 8;
inline constexpr UINT MAX_HOSTNAME_LEN = 128;
inline constexpr UINT MAX_DOMAIN_NAME_LEN = 128;
inline constexpr UINT MAX_SCOPE_ID_LEN = 256;
inline constexpr UINT MAXLEN_PHYSADDR = 8;

inline constexpr UINT MIB_IF_TYPE_OTHER = 1;
inline constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
inline constexpr UINT MIB_IF_TYPE_LOOPBACK = 24;

struct IP_ADDRESS_STRING {
  char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};
using PIP_ADDR_STRING = IP_ADDR_STRING*;

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  PIP_ADDR_STRING CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  std::time_t LeaseObtained;
  std::time_t LeaseExpires;
};
using PIP_ADAPTER_INFO = IP_ADAPTER_INFO*;

// Every adapter with its IPv4 addresses (one "0.0.0.0" entry for an adapter
// without any) and its default gateways.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO adapterInfo, ULONG* sizePointer);

struct SOCKET_ADDRESS {
  sockaddr* lpSockaddr;
  INT iSockaddrLength;
};

struct IP_ADAPTER_UNICAST_ADDRESS {
  ULONG Length;
  DWORD Flags;
  IP_ADAPTER_UNICAST_ADDRESS* Next;
  SOCKET_ADDRESS Address;
  BYTE OnLinkPrefixLength;
};
using PIP_ADAPTER_UNICAST_ADDRESS = IP_ADAPTER_UNICAST_ADDRESS*;

enum IF_OPER_STATUS { IfOperStatusUp = 1, IfOperStatusDown = 2 };

struct IP_ADAPTER_ADDRESSES {
  ULONG Length;
  DWORD IfIndex;
  IP_ADAPTER_ADDRESSES* Next;
  char* AdapterName;
  PIP_ADAPTER_UNICAST_ADDRESS FirstUnicastAddress;
  WCHAR* Description;
  WCHAR* FriendlyName;
  BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
  ULONG PhysicalAddressLength;
  ULONG Mtu;
  DWORD IfType;
  IF_OPER_STATUS OperStatus;
};
using PIP_ADAPTER_ADDRESSES = IP_ADAPTER_ADDRESSES*;

inline constexpr ULONG GAA_FLAG_SKIP_UNICAST = 0x0001;

// family: AF_UNSPEC, AF_INET or AF_INET6 (others: ERROR_INVALID_PARAMETER).
// flags: GAA_FLAG_SKIP_UNICAST leaves the address lists empty; other flags are
// accepted and change nothing here.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved, PIP_ADAPTER_ADDRESSES addresses,
                           ULONG* sizePointer);

struct MIB_IPADDRROW {
  DWORD dwAddr;
  DWORD dwIndex;
  DWORD dwMask;
  DWORD dwBCastAddr;
  DWORD dwReasmSize;
  USHORT unused1;
  USHORT wType;
};
struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
};
using PMIB_IPADDRTABLE = MIB_IPADDRTABLE*;
DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL order);

inline constexpr DWORD MIB_IPNET_TYPE_OTHER = 1;
inline constexpr DWORD MIB_IPNET_TYPE_INVALID = 2;
inline constexpr DWORD MIB_IPNET_TYPE_DYNAMIC = 3;
inline constexpr DWORD MIB_IPNET_TYPE_STATIC = 4;

struct MIB_IPNETROW {
  DWORD dwIndex;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAddr;
  DWORD dwType;
};
struct MIB_IPNETTABLE {
  DWORD dwNumEntries;
  MIB_IPNETROW table[1];
};
using PMIB_IPNETTABLE = MIB_IPNETTABLE*;
// The IPv4 neighbour entries (incomplete and failed ones are left out).
DWORD GetIpNetTable(PMIB_IPNETTABLE table, ULONG* size, BOOL order);
// Deletes every IPv4 neighbour entry of the interface (root only:
// ERROR_ACCESS_DENIED otherwise; ERROR_INVALID_PARAMETER for an unknown index).
DWORD FlushIpNetTable(DWORD ifIndex);

struct MIB_IPFORWARDROW {
  DWORD dwForwardDest;
  DWORD dwForwardMask;
  DWORD dwForwardPolicy;
  DWORD dwForwardNextHop;
  DWORD dwForwardIfIndex;
  DWORD dwForwardType;
  DWORD dwForwardProto;
  DWORD dwForwardAge;
  DWORD dwForwardNextHopAS;
  DWORD dwForwardMetric1;
  DWORD dwForwardMetric2;
  DWORD dwForwardMetric3;
  DWORD dwForwardMetric4;
  DWORD dwForwardMetric5;
};
struct MIB_IPFORWARDTABLE {
  DWORD dwNumEntries;
  MIB_IPFORWARDROW table[1];
};
using PMIB_IPFORWARDTABLE = MIB_IPFORWARDTABLE*;
inline constexpr DWORD MIB_IPROUTE_TYPE_DIRECT = 3;
inline constexpr DWORD MIB_IPROUTE_TYPE_INDIRECT = 4;
inline constexpr DWORD MIB_IPPROTO_NETMGMT = 3;
// The IPv4 routes of the main table.
DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE table, ULONG* size, BOOL order);

struct FIXED_INFO {
  char HostName[MAX_HOSTNAME_LEN + 4];
  char DomainName[MAX_DOMAIN_NAME_LEN + 4];
  PIP_ADDR_STRING CurrentDnsServer;
  IP_ADDR_STRING DnsServerList;
  UINT NodeType;
  char ScopeId[MAX_SCOPE_ID_LEN + 4];
  UINT EnableRouting;
  UINT EnableProxy;
  UINT EnableDns;
};
using PFIXED_INFO = FIXED_INFO*;
// Host name, DNS domain and the IPv4 name servers of /etc/resolv.conf.
DWORD GetNetworkParams(PFIXED_INFO info, ULONG* size);
