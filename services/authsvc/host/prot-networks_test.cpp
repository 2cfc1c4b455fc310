/*
 * Checks the byte layout of the protected networks value, the merging of two servers' lists into
 * it and the refusal of a bad length. The tests pass values through merge and format and feed the
 * bytes back in, as two instances sharing one value would.
 */
#include "authsvc/host/prot-networks.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace {

using authsvc_host::Bytes;
using authsvc_host::CNetworkEntry;

constexpr std::uint32_t kServerA = 0xC0A8010A;  // 192.168.1.10
constexpr std::uint32_t kServerB = 0xC0A8010B;

TEST(ProtectedNetworks, EntryLayoutMatchesTheDriversFormat) {
  // The selector 0x0601BB00 is protocol 6, port 0x01BB (443) and flag 0. It is stored as 06 01 BB
  // 00, while the three words before it are stored with their lowest byte first.
  const auto merge = authsvc_host::MergeProtectedNetworks({}, kServerA, {{0x0A000000, 0xFF000000, 0x0601BB00}});
  EXPECT_TRUE(merge.changed);
  const Bytes value = authsvc_host::FormatProtectedNetworks(merge.merged);
  EXPECT_EQ(value, (Bytes{0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0x0A, 0x01, 0xA8, 0xC0, 0x06, 0x01, 0xBB,
                          0x00}));
  EXPECT_EQ(authsvc_host::ParseProtectedNetworks(value), merge.merged);
  EXPECT_EQ(authsvc_host::DescribeNetwork(*merge.merged.begin()),
            "10.0.0.0:255.0.0.0, protocol: 6, port: 443, exclude: 0");
}

TEST(ProtectedNetworks, InstancesMergeIntoOneValue) {
  const std::vector<CNetworkEntry> listA{{0x0A000000, 0xFF000000, 0}, {0xAC100000, 0xFFF00000, 0x11003500}};
  const std::vector<CNetworkEntry> listB{{0xC0A80200, 0xFFFFFF00, 1}};
  Bytes value = authsvc_host::FormatProtectedNetworks(authsvc_host::MergeProtectedNetworks({}, kServerA, listA).merged);
  const auto withB = authsvc_host::MergeProtectedNetworks(value, kServerB, listB);
  EXPECT_TRUE(withB.changed);
  value = authsvc_host::FormatProtectedNetworks(withB.merged);
  // Two entries of A and one of B, 16 bytes each.
  EXPECT_EQ(value.size(), 48u);

  // The same list again changes nothing.
  EXPECT_FALSE(authsvc_host::MergeProtectedNetworks(value, kServerA, listA).changed);

  // A's new list replaces A's entries only; B's stay byte for byte.
  const auto newA = authsvc_host::MergeProtectedNetworks(value, kServerA, {{0x0A000000, 0xFF000000, 0}});
  EXPECT_TRUE(newA.changed);
  const Bytes after = authsvc_host::FormatProtectedNetworks(newA.merged);
  // One entry of A and one of B remain.
  EXPECT_EQ(after.size(), 32u);
  const auto bOnly = authsvc_host::MergeProtectedNetworks({}, kServerB, listB).merged;
  const Bytes bBytes = authsvc_host::FormatProtectedNetworks(bOnly);
  // Searches for B's entry anywhere in the value, since its place depends on the set order.
  EXPECT_NE(std::search(after.begin(), after.end(), bBytes.begin(), bBytes.end()), after.end());

  // An empty list removes all of A's entries.
  const auto emptyA = authsvc_host::MergeProtectedNetworks(after, kServerA, {});
  EXPECT_TRUE(emptyA.changed);
  // With A's entries gone, the merged set equals what B alone would have produced.
  EXPECT_EQ(emptyA.merged, bOnly);
}

TEST(ProtectedNetworks, MalformedValueIsRefused) {
  try {
    // 20 bytes are one whole entry and 4 left over; the length is refused even though the list to
    // merge is empty.
    authsvc_host::MergeProtectedNetworks(Bytes(20, 1), kServerA, {});
    FAIL() << "a 20-byte value was merged";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<DWORD>(e.Code()), ERROR_HANDLE_EOF);
  }
}

}  // namespace
