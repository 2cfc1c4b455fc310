// Log helpers of the authentication service: one error line for an exception
// caught at the edge of a handler, and the dotted text of an IPv4 address.
// Any thread; nothing thrown beyond what the logger throws.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace authsvc {

// "<prefix> [CODE: 0x<code>] <message> (<location>)" for a CObError,
// "<prefix> <what()>" for any other exception; level 1.
void TraceException(const std::string& prefix, const std::exception& error);

// The exception's code as the log lines print it ("0x%x"): a CObError's code,
// E_UNEXPECTED for any other exception.
std::uint32_t CodeOf(const std::exception& error);

}  // namespace authsvc

namespace ob_net {

// The address as the sockets interface holds it (its first byte in memory is
// the first number of the text).
std::string IpToStr(std::uint32_t address);
std::string IpToStr(const std::uint32_t* address);

}  // namespace ob_net
