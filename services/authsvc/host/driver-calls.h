// The service host's calls into the packet-signing driver, through the exports
// of the driver control library: one wrapper that traces a call, turns a marked
// failure into its Windows code and logs it once, and the NAT switch, which
// reads the driver's state record and writes back its option word.
//
// Any thread; each call opens and closes the driver's device by itself.
#pragma once

#include <cstdint>
#include <string>

#include "pktlink/pktlink.h"

inline constexpr std::uint32_t kDrvOptionNat = 0x200;
inline constexpr DWORD kFirewallChecksOff = 0x166;
inline constexpr DWORD kFirewallChecksOn = 0x167;

namespace authsvc_host {

// Runs one export; a non-zero result throws CObError with its Windows code,
// after the WARNING line "** [CALL_DRIVER] [<name>] 0x<code> <message>".
void CallDriver(const std::string& name, DWORD (*function)(DWORD), DWORD argument);
// The proxy record to SetProxyMAC, as the wrapper above.
void CallDriver(const std::string& name, const DrvProxyMacRecord& record);
// Switches the NAT option bit and keeps every other bit of the option word.
void SetDriverNat(bool nat);
// The option word with the NAT bit set or cleared.
constexpr DWORD WithNat(DWORD options, bool nat) { return nat ? options | kDrvOptionNat : options & ~kDrvOptionNat; }

}  // namespace authsvc_host
