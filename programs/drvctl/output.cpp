/*
 * Turns driver values into text, and command-line texts into the numbers the driver takes. Output
 * is formatted into a bounded buffer and then written and flushed at once, so it appears in the
 * order it was made. The address parsers split a text into pieces and pass each to Number, and
 * pieces that are missing leave a default instead of raising an error. Two byte orders are in use,
 * so an address read with the first octet in the lowest byte must be printed by Dotted, and a
 * host-order one by DottedHostOrder.
 */
#include "drvctl/output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace drvctl {
namespace {

// The pieces of a text split at blanks, '.', ',' and ':' (and '-' for ranges).
std::vector<std::string> Pieces(const std::string& text, bool range) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == ' ' || c == '.' || c == ',' || c == ':' || (range && c == '-')) {
      // Separators in a row, or at the start, add no empty piece: "10..1" gives two pieces, "10"
      // and "1".
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

// Four octets from pieces[at...] (what is there), first octet in the lowest byte.
std::uint32_t Octets(const std::vector<std::string>& pieces, std::size_t& at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4 && at < pieces.size(); ++i, ++at) value |= (Number(pieces[at]) & 0xFF) << (8 * i);
  return value;
}

}  // namespace

std::string Format(const char* format, ...) {
  char buffer[1025];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so 3000 must be cut to the 1024
  // characters really in the buffer. A negative result, a formatting error, gives an empty string.
  return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), 1024));
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Printf(const char* format, ...) {
  char buffer[1025];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Print(std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), 1024)));
}

void Warn(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string SystemText(DWORD code) {
  char buffer[257] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                 256, nullptr);
  // On failure the count is 0, which makes the empty string that ErrorPrint tests for.
  return std::string(buffer, n);
}

DWORD ErrorPrint(DWORD code) {
  const std::string text = SystemText(code);
  if (text.empty()) {
    // The system's text brings its own line end, so this branch writes two to finish with a blank
    // line as well.
    Printf("Error: 0x%x\r\n\r\n", code);
  } else {
    Print("Error: " + text + "\r\n");
  }
  return code;
}

std::string Utf8(const std::wstring& text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace); }

std::wstring Wide(const std::string& text) { return platform::WideFromUtf8(text); }

bool SameWord(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::uint32_t Number(const std::string& text) {
  if (SameWord(text, "any")) return 0;
  // Reading stops at the first character that is no digit: "12ab" is 12 and "abc" is 0. An octet
  // written "010" counts as 8.
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

std::uint8_t Protocol(const std::string& text) {
  static const std::pair<const char*, std::uint8_t> names[] = {{"ANY", 0},  {"ICMP", 1}, {"IGMP", 2},  {"IP-in-IP", 4},
                                                               {"TCP", 6},  {"UDP", 17}, {"IPV6", 41}, {"AH", 51}};
  for (const auto& [name, value] : names) {
    if (SameWord(text, name)) return value;
  }
  // An unlisted name is read as a number and cut to eight bits, so 256 becomes 0.
  return static_cast<std::uint8_t>(Number(text));
}

SEndpoint Endpoint(const std::string& text, bool range) {
  const auto pieces = Pieces(text, range);
  SEndpoint e;
  std::size_t at = 0;
  // "any" stands for the whole address but is one piece, so only one is skipped before the port.
  if (at < pieces.size() && SameWord(pieces[at], "any")) {
    ++at;
  } else {
    e.address = Octets(pieces, at);
  }
  if (range) {
    if (at < pieces.size()) e.portMin = static_cast<std::uint16_t>(Number(pieces[at++]));
    if (at < pieces.size()) e.portMax = static_cast<std::uint16_t>(Number(pieces[at++]));
  } else if (at < pieces.size()) {
    e.port = static_cast<std::uint16_t>(Number(pieces[at++]));
  }
  if (at < pieces.size() && !SameWord(pieces[at], "any")) e.mask = Octets(pieces, at);
  return e;
}

std::uint32_t HostOrderAddress(const std::string& text) {
  const auto pieces = Pieces(text, false);
  if (!pieces.empty() && SameWord(pieces[0], "any")) return 0;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < pieces.size(); ++i) value |= (Number(pieces[i]) & 0xFF) << (24 - 8 * i);
  return value;
}

void AddressAndPort(const std::string& text, std::uint32_t& address, std::uint16_t& port) {
  const auto pieces = Pieces(text, false);
  std::size_t at = 0;
  address = 0;
  port = 0;
  if (at < pieces.size() && SameWord(pieces[at], "any")) {
    ++at;
  } else {
    address = Octets(pieces, at);
  }
  if (at < pieces.size()) {
    const auto p = static_cast<std::uint16_t>(Number(pieces[at]));
    // Swaps the two bytes into network order: 80 is 0x0050 and becomes 0x5000. The cast drops the
    // bits the left shift pushes above 16.
    port = static_cast<std::uint16_t>((p >> 8) | (p << 8));
  }
}

void Mac(const std::string& text, std::uint8_t mac[6]) {
  std::memset(mac, 0, 6);
  if (SameWord(text, "any")) return;
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == ':' || c == '-' || c == '.' || c == ',' || c == ' ') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  for (std::size_t i = 0; i < 6 && i < pieces.size(); ++i) {
    // Base 16 reads "1f" without a prefix. Bytes without a piece stay 0 from the memset.
    mac[i] = static_cast<std::uint8_t>(std::strtoul(pieces[i].c_str(), nullptr, 16));
  }
}

std::string UserIdText(std::uint32_t id) {
  switch (id) {
    case 0: return "ANY_USER";
    case 0xFFFFFFF0u: return "USER_NON_SIGNED_TRAFFIC";
    case 0xFFFFFFF1u: return "USER_TEST_CONNECTION";
    case 0xFFFFFFF2u: return "USER_FROM_PROTECTED";
  }
  return Format("%u", id);
}

std::string OwnerText(std::uint32_t owner) {
  switch (owner) {
    case 0: return "Default";
    case 1: return "Hardcoded";
    case 2: return "Registry";
    case 4: return "Kelvo";
  }
  return Format("%u", owner);
}

std::string ProtocolText(std::uint8_t protocol) {
  switch (protocol) {
    case 0: return "ANY";
    case 1: return "ICMP";
    case 2: return "IGMP";
    case 4: return "IP-in-IP";
    case 6: return "TCP";
    case 17: return "UDP";
    case 41: return "IPv6";
    case 51: return "AH";
  }
  return Format("%u", protocol);
}

std::string Dotted(std::uint32_t a) {
  return Format("%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
}

std::string DottedHostOrder(std::uint32_t a) {
  return Format("%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

}  // namespace drvctl
