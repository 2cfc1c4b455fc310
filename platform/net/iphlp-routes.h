// The IPv4 routing calls of the IP Helper family, over the kernel's rtnetlink
// interface of the calling thread's network namespace: adding and deleting a
// forward row, the best route and interface to an address, the neighbour
// (ARP) table, and notification of a change of the routing table.
//
// Addresses in rows and arguments are in network byte order, as on Windows.
// Every call is synchronous except NotifyRouteChange, whose notification is
// given by signalling the OVERLAPPED record's event from a waiting thread of the
// layer; any thread may call. Results are Windows error codes.
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/kernel.h"
// The forward row and the route types are the IP Helper family's own.
#include "platform/net/iphlpapi.h"

using IPAddr = DWORD;

inline constexpr DWORD MIB_IPROUTE_TYPE_OTHER = 1;
inline constexpr DWORD MIB_IPROUTE_TYPE_INVALID = 2;

using PMIB_IPFORWARDROW = MIB_IPFORWARDROW*;

// Only hEvent is used: it is signalled when the request completes.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// Adds the row to the main table: type 4 with its next hop, type 3 on the link
// of its interface; metric 1 is the route's priority. ERROR_OBJECT_ALREADY_EXISTS
// when the same route exists; ERROR_ACCESS_DENIED without the right to change
// routes; ERROR_INVALID_PARAMETER for a row the kernel refuses.
DWORD CreateIpForwardEntry(PMIB_IPFORWARDROW route);
// Deletes the route the row describes (destination, mask, next hop, interface
// and metric), not merely the first with its destination. ERROR_NOT_FOUND when
// there is none.
DWORD DeleteIpForwardEntry(PMIB_IPFORWARDROW route);
// The kernel's choice for the destination: type 3 (next hop = destination) or
// 4 (through a gateway), its interface and mask 255.255.255.255.
// ERROR_NETWORK_UNREACHABLE when no route leads there.
DWORD GetBestRoute(DWORD destAddr, DWORD sourceAddr, PMIB_IPFORWARDROW bestRoute);
DWORD GetBestInterface(IPAddr destAddr, PDWORD bestIfIndex);
// The hardware address of a neighbour on a link of this computer, asking the
// kernel to resolve it when the table has none (up to about a second).
// ERROR_BAD_NET_NAME when it does not answer, ERROR_INVALID_PARAMETER for a
// buffer under 6 bytes or an address that is not on a link.
DWORD SendARP(IPAddr destIP, IPAddr srcIP, PVOID macAddr, ULONG* physAddrLen);
// With an OVERLAPPED record: returns ERROR_IO_PENDING and signals its event at
// the next change of the IPv4 routing table (or when cancelled), once. Without
// one (null): ERROR_NOT_SUPPORTED.
DWORD NotifyRouteChange(PHANDLE handle, LPOVERLAPPED overlapped);
// Completes the pending request of that record at once (its event is
// signalled); FALSE with ERROR_NOT_FOUND when none is pending.
BOOL CancelIPChangeNotify(LPOVERLAPPED notifyOverlapped);
