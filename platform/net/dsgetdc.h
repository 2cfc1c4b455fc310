// The domain controller locator: the controllers of a domain, best first, as the
// DNS names them: the SRV records "_kerberos._tcp.dc._msdcs.<domain>" when a KDC
// is required (DS_KDC_REQUIRED), else "_ldap._tcp.dc._msdcs.<domain>", ordered by
// priority, then by weight (heavier first), then by name.
//
// The name servers are those of the machine's TCP/IP settings when it has any
// (HKLM "SYSTEM\CurrentControlSet\Services\Tcpip\Parameters", value "NameServer":
// addresses separated by blanks or commas, each optionally "address#port"),
// otherwise the system's resolver configuration.
//
// A domain the DNS does not know, or one without such records, opens a context
// that lists no controller (DsGetDcNextA answers ERROR_NO_MORE_ITEMS at once).
// Name servers that do not answer, or answer with a failure, give
// ERROR_NO_SUCH_DOMAIN; a malformed domain name ERROR_INVALID_DOMAINNAME.
#pragma once

#include "platform/base/types.h"
#include "platform/net/iphlpapi.h"

using NET_API_STATUS = DWORD;

inline constexpr ULONG DS_ONLY_DO_SITE_NAME = 0x01;
inline constexpr ULONG DS_FORCE_REDISCOVERY = 0x0001;
inline constexpr ULONG DS_KDC_REQUIRED = 0x0400;
inline constexpr ULONG DS_WRITABLE_REQUIRED = 0x1000;

struct GUID;
using LPSOCKET_ADDRESS = SOCKET_ADDRESS*;

DWORD DsGetDcOpenA(LPCSTR dnsName, ULONG optionFlags, LPCSTR siteName, GUID* domainGuid, LPCSTR dnsForestName,
                   ULONG dcFlags, PHANDLE context);
// The next controller's DNS host name, in a buffer freed with NetApiBufferFree;
// no socket addresses are given (the count is 0 and the list null).
DWORD DsGetDcNextA(HANDLE context, ULONG* sockAddressCount, LPSOCKET_ADDRESS* sockAddresses, LPSTR* dnsHostName);
void DsGetDcCloseW(HANDLE context);
NET_API_STATUS NetApiBufferFree(LPVOID buffer);
