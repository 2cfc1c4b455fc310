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
//
// DsGetDcNameW answers from the Kerberos configuration instead (see below): its
// callers only form "user@REALM" for a Kerberos login, a flat name cannot be
// looked up in the DNS, and only that configuration says which realms the
// Kerberos library accepts.
#pragma once

#include "platform/base/types.h"
#include "platform/com/unknwn.h"
#include "platform/net/iphlpapi.h"

using NET_API_STATUS = DWORD;

inline constexpr ULONG DS_ONLY_DO_SITE_NAME = 0x01;
inline constexpr ULONG DS_FORCE_REDISCOVERY = 0x0001;
inline constexpr ULONG DS_KDC_REQUIRED = 0x0400;
inline constexpr ULONG DS_WRITABLE_REQUIRED = 0x1000;

inline constexpr ULONG DS_RETURN_DNS_NAME = 0x40000000;
inline constexpr ULONG DS_RETURN_FLAT_NAME = 0x80000000;
inline constexpr ULONG DS_INET_ADDRESS = 1;
inline constexpr ULONG DS_KDC_FLAG = 0x00000020;
inline constexpr ULONG DS_DNS_DOMAIN_FLAG = 0x40000000;
inline constexpr ULONG DS_DNS_FOREST_FLAG = 0x80000000;

struct DOMAIN_CONTROLLER_INFOW {
  LPWSTR DomainControllerName;     // "\\" + the controller's host
  LPWSTR DomainControllerAddress;  // "\\" + the same host (as the configuration names it)
  ULONG DomainControllerAddressType;
  GUID DomainGuid;                 // zero: realms have none
  LPWSTR DomainName;
  LPWSTR DnsForestName;
  ULONG Flags;
  LPWSTR DcSiteName;               // empty: realms have no sites
  LPWSTR ClientSiteName;
};
using PDOMAIN_CONTROLLER_INFOW = DOMAIN_CONTROLLER_INFOW*;

using LPSOCKET_ADDRESS = SOCKET_ADDRESS*;

DWORD DsGetDcOpenA(LPCSTR dnsName, ULONG optionFlags, LPCSTR siteName, GUID* domainGuid, LPCSTR dnsForestName,
                   ULONG dcFlags, PHANDLE context);
// The next controller's DNS host name, in a buffer freed with NetApiBufferFree;
// no socket addresses are given (the count is 0 and the list null).
DWORD DsGetDcNextA(HANDLE context, ULONG* sockAddressCount, LPSOCKET_ADDRESS* sockAddresses, LPSTR* dnsHostName);
void DsGetDcCloseW(HANDLE context);
NET_API_STATUS NetApiBufferFree(LPVOID buffer);

// A controller of a domain, from the realms of the Kerberos configuration that
// the Kerberos library reads (KRB5_CONFIG, else the system's file). `domainName`
// matches a realm equal to it or to the realm's first label, without regard to
// case; a null or empty name is the default realm. The answer names the realm as
// the domain (its first label with DS_RETURN_FLAT_NAME) and forest, and the
// realm's first KDC (without its port) as the controller; one block, freed with
// NetApiBufferFree. No realm of that name: ERROR_NO_SUCH_DOMAIN. A computer name
// other than the local computer: RPC_S_SERVER_UNAVAILABLE.
DWORD DsGetDcNameW(LPCWSTR computerName, LPCWSTR domainName, GUID* domainGuid, LPCWSTR siteName, ULONG flags,
                   PDOMAIN_CONTROLLER_INFOW* domainControllerInfo);
