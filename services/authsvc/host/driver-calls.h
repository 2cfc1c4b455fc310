// The service host's calls into the packet-signing driver, through the exports
// of the driver control library: one wrapper that traces a call, turns a marked
// failure into its Windows code and logs it once, and the NAT switch, which
// reads the driver's state record and writes back its option word.
//
// Any thread; each call opens and closes the driver's device by itself.
#pragma once

#include <cstdint>
#include <string>

#include "authsvc/pktlink-api.h"

inline constexpr std::uint32_t kDrvStateRecordSize = 89;
inline constexpr std::uint32_t kDrvOptionNat = 0x200;
inline constexpr DWORD kFirewallChecksOff = 0x166;
inline constexpr DWORD kFirewallChecksOn = 0x167;

#pragma pack(push, 1)
// Where frames for the authentication server go: the server (host order), the
// next hop towards it (host order, 0 when direct) and the hardware address.
struct CProxyRecord {
  std::uint32_t proxy;
  std::uint32_t gateway;
  std::uint8_t mac[6];
};
#pragma pack(pop)
static_assert(sizeof(CProxyRecord) == 14);

extern "C" {
DWORD SetProxyMAC(BYTE* record);
DWORD Query(BYTE* stateRecord);
DWORD SetOptions(DWORD options);
DWORD FirewallControl(DWORD command);
DWORD ClientClearUserTable2(DWORD serverAddress);
DWORD ReadRegistry();
}

namespace authsvc_host {

// Runs one export; a non-zero result throws CObError with its Windows code,
// after the WARNING line "** [CALL_DRIVER] [<name>] 0x<code> <message>".
void CallDriver(const std::string& name, DWORD (*function)(DWORD), DWORD argument);
// The proxy record to SetProxyMAC, as the wrapper above.
void CallDriver(const std::string& name, CProxyRecord record);
// Switches the NAT option bit and keeps every other bit of the option word.
void SetDriverNat(bool nat);
// The option word with the NAT bit set or cleared.
constexpr DWORD WithNat(DWORD options, bool nat) { return nat ? options | kDrvOptionNat : options & ~kDrvOptionNat; }

}  // namespace authsvc_host
