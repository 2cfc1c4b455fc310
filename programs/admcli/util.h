// Numbers and dotted IPv4 addresses of option values.
#pragma once

#include <cstdint>
#include <string>

#include "admcli/console.h"

namespace admcli {

// The leading number of a text: optional sign, decimal digits, anything after
// them ignored; 0 for a text without one. A negative number gives its negation
// modulo 2^32. Conversion stops at the first digit that would leave the 32-bit
// range (the value read so far is the result). Never fails.
std::uint32_t ParseInt(const std::wstring& text);

// The address whose lowest byte is the first octet. Four octets of one to three
// digits, each at most 255, nothing else: otherwise 0 when quiet, else CObError
// "Wrong ip address format: <text>, must be XXX.XXX.XXX.XXX, where XXX=0..255".
std::uint32_t ParseIp(const std::string& text, bool quiet);

// The four octets, lowest byte first, separated by ".".
std::wstring FormatIp(std::uint32_t address);
CConsoleStream& PrintIp(CConsoleStream& stream, std::uint32_t address);

}  // namespace admcli
