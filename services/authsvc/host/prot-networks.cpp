/*
 * Converts the driver's stored value to a sorted set of entries and back, and merges one
 * instance's list into it. A merge parses the stored bytes, takes out the entries with the
 * caller's gateway and puts the new list in their place; the caller formats the merged set to get
 * the bytes to store. Words are in host order between parsing and formatting.
 */
#include "authsvc/host/prot-networks.h"

#include <arpa/inet.h>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace authsvc_host {

namespace {

// Bytes 00 00 00 0A give 0x0A000000, that is 10.0.0.0. The casts keep the shift by 24 out of
// signed int.
std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string Dotted(std::uint32_t hostOrder) {
  return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xFF) + "." +
         std::to_string((hostOrder >> 8) & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

}  // namespace

bool CNetworkKeyLess::operator()(const CNetworkKey& a, const CNetworkKey& b) const {
  return std::make_tuple(htonl(a.address), htonl(a.mask), htonl(a.gateway), a.selector) <
         std::make_tuple(htonl(b.address), htonl(b.mask), htonl(b.gateway), b.selector);
}

// An empty value gives an empty set, and repeated entries collapse into one.
CNetworkSet ParseProtectedNetworks(const Bytes& value) {
  if (value.size() % 16 != 0) {
    ob::ThrowCode(ERROR_HANDLE_EOF, OB_WHERE);
  }
  CNetworkSet set;
  for (std::size_t at = 0; at < value.size(); at += 16) {
    const std::uint8_t* p = value.data() + at;
    // The selector's bytes are in wire order: read them big-endian.
    const std::uint32_t selector = static_cast<std::uint32_t>(p[12]) << 24 |
                                   static_cast<std::uint32_t>(p[13]) << 16 |
                                   static_cast<std::uint32_t>(p[14]) << 8 | p[15];
    set.insert(CNetworkKey{ReadLe32(p), ReadLe32(p + 4), ReadLe32(p + 8), selector});
  }
  return set;
}

Bytes FormatProtectedNetworks(const CNetworkSet& set) {
  Bytes out;
  out.reserve(set.size() * 16);
  for (const CNetworkKey& key : set) {
    WriteLe32(out, key.address);
    WriteLe32(out, key.mask);
    WriteLe32(out, key.gateway);
    out.push_back(static_cast<std::uint8_t>(key.selector >> 24));
    out.push_back(static_cast<std::uint8_t>(key.selector >> 16));
    out.push_back(static_cast<std::uint8_t>(key.selector >> 8));
    out.push_back(static_cast<std::uint8_t>(key.selector));
  }
  return out;
}

CNetworksMerge MergeProtectedNetworks(const Bytes& stored, std::uint32_t gateway,
                                      const std::vector<CNetworkEntry>& list) {
  CNetworksMerge result;
  for (const CNetworkEntry& e : list) result.mine.insert(CNetworkKey{e.address, e.mask, gateway, e.selector});
  // Parsing comes before any change, so a malformed value throws with nothing merged.
  CNetworkSet old = ParseProtectedNetworks(stored);
  CNetworkSet previous;
  for (auto it = old.begin(); it != old.end();) {
    if (it->gateway == gateway) {
      previous.insert(*it);
      it = old.erase(it);
    } else {
      ++it;
    }
  }
  // Compares sets, so a list that is merely reordered or has repeats does not count as a change.
  result.changed = previous != result.mine;
  // No entry with this gateway is left in old, so the insert cannot clash with a kept one.
  old.insert(result.mine.begin(), result.mine.end());
  result.merged = std::move(old);
  return result;
}

std::string DescribeNetwork(const CNetworkKey& key) {
  return Dotted(key.address) + ":" + Dotted(key.mask) + ", protocol: " + std::to_string(key.Protocol()) +
         ", port: " + std::to_string(key.Port()) + ", exclude: " + std::to_string(key.Exclude());
}

}  // namespace authsvc_host
