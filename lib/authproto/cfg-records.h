// The configuration exchange between the authentication service and its server:
// the two requests the service sends (settings, method 2; protected networks,
// method 6), the records of their answers and of the server's notifications
// (7 networks changed, 8 working mode, 12 Kerberos configuration), the answer
// reader (status word, then the record or the server's error text) and the size
// check that warns before a short record is decoded. Every record has a reader
// and a writer, so the service and the server's stand-in share one codec; the
// settings record's fields before its account list are also the prefix that the
// client's server registration reads.
//
// Wire: big-endian integers, texts as a 32-bit length and the bytes, lists as a
// 32-bit count and the elements, an endpoint as a text holding an IP address and
// a 16-bit port. Readers consume from the front of the byte vector; a read past
// the end throws CObError ERROR_HANDLE_EOF. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "commonlib/stream-ops-bin.h"

namespace authproto {

using Bytes = std::vector<std::uint8_t>;
using Endpoint = boost::asio::ip::tcp::endpoint;

inline constexpr std::uint32_t kSettingsMethod = 2;
inline constexpr std::uint32_t kNetworksRequestMethod = 6;
inline constexpr std::uint32_t kNetworksChangedMethod = 7;
inline constexpr std::uint32_t kWorkingModeChangedMethod = 8;
inline constexpr std::uint32_t kKrbIniChangedMethod = 12;
// The answer time-out of both requests, in seconds.
inline constexpr std::uint32_t kConfigCallTimeout = 5;

struct NetworkEntry {
  std::uint32_t address = 0;   // host order
  std::uint32_t mask = 0;      // host order
  std::uint32_t selector = 0;  // protocol << 24 | port << 8 | exclude
  bool operator==(const NetworkEntry&) const = default;
};

struct NetworksAndRouting {
  std::vector<NetworkEntry> entries;
  std::uint32_t addRoute = 0;
  static constexpr std::size_t kMinSize = 8;
};

struct NetworksAndRoutingFlags {
  std::uint32_t scope = 0;
  static constexpr std::size_t kMinSize = 4;
};

struct WorkingMode {
  std::uint32_t mode = 0;
  static constexpr std::size_t kMinSize = 4;
};

// A realm's KDCs in the server's order: (host, port) pairs, the port empty when
// the server names none.
using RealmSection = std::vector<std::pair<std::string, std::string>>;

struct CKrb5Ini {
  std::map<std::string, std::string> keyed;  // not used by the service
  std::string realm;                         // the server's own realm
  std::map<std::string, RealmSection> realms;
  static constexpr std::size_t kMinSize = 12;
};

struct AccountEntry {
  std::string name;
  std::uint64_t value = 0;
  std::string sid;
  bool flag = false;
};

// The settings record up to (not including) its account list.
struct SettingsPrefix {
  std::uint32_t word1 = 0, word2 = 0;
  NetworksAndRouting networks;
  CKrb5Ini krb5;
  std::string realm;
  std::string authServicePrincipal;
  std::string rarodServicePrincipal;
  std::uint64_t startStamp = 0;
  std::uint32_t word3 = 0;
  Endpoint authEndpoint;
  Endpoint umgmtEndpoint;
  Endpoint rarodEndpoint;
  std::string dbPort;
  std::uint32_t seenAddress = 0;  // host order
  std::string text15, text16;
  std::uint32_t workingMode = 0;
  std::string text18;
  Endpoint seenEndpoint;
  std::string text20;
  std::uint32_t word4 = 0;
  std::string text22, text23, text24, text25;
};

struct CServiceAndPrincipalSettings : SettingsPrefix {
  std::vector<AccountEntry> accounts;
  static constexpr std::size_t kMinSize = 0x80;
};

// Readers: each decodes the record from the front of `in`.
void Read(Bytes& in, NetworksAndRouting& record);
void Read(Bytes& in, NetworksAndRoutingFlags& record);
void Read(Bytes& in, WorkingMode& record);
void Read(Bytes& in, CKrb5Ini& record);
void ReadPrefix(Bytes& in, SettingsPrefix& record);
void Read(Bytes& in, CServiceAndPrincipalSettings& record);
// The same through a cursor, for a record inside a larger message.
void Read(ob_asio::CByteReader& in, NetworksAndRouting& record);
void Read(ob_asio::CByteReader& in, NetworksAndRoutingFlags& record);
void Read(ob_asio::CByteReader& in, WorkingMode& record);
void Read(ob_asio::CByteReader& in, CKrb5Ini& record);
void ReadPrefix(ob_asio::CByteReader& in, SettingsPrefix& record);
void Read(ob_asio::CByteReader& in, CServiceAndPrincipalSettings& record);

void Write(Bytes& out, const NetworksAndRouting& record);
void Write(Bytes& out, const NetworksAndRoutingFlags& record);
void Write(Bytes& out, const WorkingMode& record);
void Write(Bytes& out, const CKrb5Ini& record);
void WritePrefix(Bytes& out, const SettingsPrefix& record);
void Write(Bytes& out, const CServiceAndPrincipalSettings& record);

// An endpoint: a text that parses as an IPv6 or a dotted IPv4 address, then the
// port. Any other text (an empty one included) throws CObError.
Endpoint ReadEndpoint(Bytes& in);
void WriteEndpoint(Bytes& out, const Endpoint& endpoint);

// Logs the transfer size warning when fewer than `minSize` bytes are left.
void CheckSize(const Bytes& remaining, std::size_t minSize);

// Reads an answer or notification body: a non-zero status throws CObError with
// that code and the server's text; status 0 is followed by the record.
template <class Record>
std::shared_ptr<Record> ReadAnswer(Bytes& in);

// An answer body: status 0 and the record, or a status and a text.
template <class Record>
Bytes MakeAnswer(const Record& record);
Bytes MakeErrorAnswer(std::uint32_t status, const std::string& text);

// Request bodies.
Bytes MakeSettingsRequest(bool webClient, const std::string& principal, const std::string& sid,
                          const std::string& realm);
Bytes MakeNetworksRequest(bool webClient, const std::string& principal, const std::string& realm);

// Checks a Kerberos configuration record before any of it reaches a Kerberos
// configuration file: realm names, and for every KDC of a realm a host name or
// address (IPv6 in brackets) and a port that is empty or 1-65535. Throws
// CObError ERROR_INVALID_DATA naming the first offending item otherwise.
void ValidateKrb5Ini(const CKrb5Ini& record);
// The grammar pieces, for the other places that take a realm or a host.
bool IsValidRealm(const std::string& realm);
bool IsValidHostAndPort(const std::string& value);
bool IsValidKdc(const std::string& host, const std::string& port);

}  // namespace authproto
