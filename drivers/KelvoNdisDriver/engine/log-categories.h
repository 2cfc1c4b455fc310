// The classes of the driver's log lines: a line is kept when its bit is set in
// "EnableLogging" (or, for the lines that say so, "EnableLogging2").
#pragma once

#include <cstdint>

namespace kndis::logcat {

inline constexpr std::uint32_t kFailure = 0x1;         // memory short, a packet that cannot live (TTL 0)
inline constexpr std::uint32_t kError = 0x2;           // refused input, failed lookups, drops on a check
inline constexpr std::uint32_t kState = 0x8;           // settings, users, options, MACs, firewall, resets
inline constexpr std::uint32_t kMismatch = 0x10;       // an ICV that does not match
inline constexpr std::uint32_t kNatRewrite = 0x4000;   // second mask: masquerading of a packet
inline constexpr std::uint32_t kNatPorts = 0x20000;    // the NAT port table
inline constexpr std::uint32_t kOwner = 0x80000;       // owners not authorized, AH versions not known
inline constexpr std::uint32_t kEvents = 0x200000;     // the event queue
inline constexpr std::uint32_t kFragments = 0x400000;  // fragment chains
inline constexpr std::uint32_t kSessions = 0x800000;   // the session table
inline constexpr std::uint32_t kSigned = 0x1000000;    // packets signed, or left without a digest
inline constexpr std::uint32_t kDrops = 0x4000000;     // packets dropped by the classifier
inline constexpr std::uint32_t kPassed = 0x8000000;    // packets sent unsigned or restored

}  // namespace kndis::logcat
