// drvctl's output: formatted 8-bit text on standard output, written as it is
// made; field texts and parsers shared by the commands.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>

#include "pktlink/pktlink.h"

namespace drvctl {

// printf-style into a 1025-byte buffer (texts of up to 1024 characters).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const std::string& text);
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const std::string& text);

// The system's text for a code (with its CR LF), or "" when it has none.
std::string SystemText(DWORD code);
// "Error: <text>\r\n" (or "0x<code>\r\n" without one); returns the code.
DWORD ErrorPrint(DWORD code);

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& text);
bool SameWord(const std::string& a, const char* b);

// A number with automatic base ("0x" hexadecimal, leading 0 octal); "any" is 0.
std::uint32_t Number(const std::string& text);
std::uint8_t Protocol(const std::string& text);

struct SEndpoint {
  std::uint32_t address = 0;  // network byte order (first octet in the lowest byte)
  std::uint32_t mask = 0xFFFFFFFFu;
  std::uint16_t port = 0;     // host order
  std::uint16_t portMin = 0, portMax = 0;
};
SEndpoint Endpoint(const std::string& text, bool range);
std::uint32_t HostOrderAddress(const std::string& text);
// address[:port]: both in network byte order.
void AddressAndPort(const std::string& text, std::uint32_t& address, std::uint16_t& port);
void Mac(const std::string& text, std::uint8_t mac[6]);

// Field texts of the tables.
std::string UserIdText(std::uint32_t id);
std::string OwnerText(std::uint32_t owner);
std::string ProtocolText(std::uint8_t protocol);
std::string Dotted(std::uint32_t networkOrder);
std::string DottedHostOrder(std::uint32_t hostOrder);

DWORD Info(const DrvStateRecord& state, DWORD level);
DWORD StartupEvent();
DWORD EventEvent();

}  // namespace drvctl
