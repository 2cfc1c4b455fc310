// The driver's protected networks value ("ProtectedNetworks" in its service
// key): 16-byte entries, no header. Bytes 0-3 address, 4-7 mask, 8-11 gateway
// (the authentication server of the instance that wrote the entry), each a
// little-endian integer holding the address with its first octet in the most
// significant byte; bytes 12-15 the selector as the server sends it: protocol,
// port (big-endian) and exclusion flag.
//
// Every instance of the service merges its own list into the one value: the
// entries whose gateway is its server are replaced, the others' are kept byte
// for byte. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace authsvc_host {

using Bytes = std::vector<std::uint8_t>;

// One entry; every word in host order (10.0.0.0 is 0x0A000000; the selector has
// the protocol in bits 24-31, the port in bits 8-23, the flag in bits 0-7).
struct CNetworkKey {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  std::uint32_t gateway = 0;
  std::uint32_t selector = 0;

  std::uint8_t Protocol() const { return static_cast<std::uint8_t>(selector >> 24); }
  std::uint16_t Port() const { return static_cast<std::uint16_t>(selector >> 8); }
  std::uint8_t Exclude() const { return static_cast<std::uint8_t>(selector); }
  bool operator==(const CNetworkKey&) const = default;
};

// The set order: the four words compared as the machine holds them in memory
// (address, mask and gateway in network byte order).
struct CNetworkKeyLess {
  bool operator()(const CNetworkKey& a, const CNetworkKey& b) const;
};
using CNetworkSet = std::set<CNetworkKey, CNetworkKeyLess>;

// Throws CObError ERROR_HANDLE_EOF when the length is not a multiple of 16.
CNetworkSet ParseProtectedNetworks(const Bytes& value);
Bytes FormatProtectedNetworks(const CNetworkSet& set);

// A server's list entry: address, mask and selector in host order.
struct CNetworkEntry {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  std::uint32_t selector = 0;
};

struct CNetworksMerge {
  bool changed = false;  // this instance's entries differ from the list
  CNetworkSet merged;    // the other instances' entries and the new list
  CNetworkSet mine;      // the new list with this instance's gateway
};
// Merges the list of the instance whose server is `gateway` into the stored
// value (which is parsed: a malformed value throws and nothing is merged).
CNetworksMerge MergeProtectedNetworks(const Bytes& stored, std::uint32_t gateway,
                                      const std::vector<CNetworkEntry>& list);

// The trace line of one entry: "a.b.c.d:m.m.m.m, protocol: P, port: N, exclude: E".
std::string DescribeNetwork(const CNetworkKey& key);

}  // namespace authsvc_host
