#include "drivers/KelvoNdisDriver/engine/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "drivers/KelvoNdisDriver/engine/checksum.h"
#include "drivers/KelvoNdisDriver/engine/testing/provider-gost.h"

namespace kndis {
namespace {

std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

std::string Icv(std::uint32_t algo, const std::string& text) {
  std::uint8_t out[32];
  const std::span<const std::uint8_t> parts[] = {
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}};
  EXPECT_TRUE(ComputeIcv(algo, parts, out));
  return Hex(out, 32);
}

// Published vectors: GOST R 34.11-94 with the CryptoPro parameters (the empty
// input, one short block, exactly one block, a block and a part, four blocks, a
// million bytes), MD5 (RFC 1321) and CRC-32 "123456789" = 0xCBF43926, stored in
// the machine's byte order; the rest of the 32-byte field stays zero.
TEST(Digest, PublishedVectors) {
  EXPECT_EQ(Icv(kAlgoGost, ""), "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0");
  EXPECT_EQ(Icv(kAlgoGost, "abc"), "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c");
  EXPECT_EQ(Icv(kAlgoGost, "message digest"), "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0");
  EXPECT_EQ(Icv(kAlgoGost, "This is message, length=32 bytes"),
            "2cefc2f7b7bdc514e18ea57fa74ff357e7fa17d652c75f69cb1be7893ede48eb");
  EXPECT_EQ(Icv(kAlgoGost, "Suppose the original message has length = 50 bytes"),
            "c3730c5cbccacf915ac292676f21e8bd4ef75331d9405e5f1a61dc3130a65011");
  EXPECT_EQ(Icv(kAlgoGost, std::string(128, 'U')), "1c4ac7614691bbf427fa2316216be8f10d92edfd37cd1027514c1008f649c4e8");
  EXPECT_EQ(Icv(kAlgoGost, std::string(1000000, 'a')),
            "8693287aa62f9478f7cb312ec0866b6c4e4a0f11160441e8f4ffcd2715dd554f");
  EXPECT_EQ(Icv(kAlgoMd5, "abc"), "900150983cd24fb0d6963f7d28e17f72" + std::string(32, '0'));
  EXPECT_EQ(Icv(kAlgoCrc32, "123456789"), "2639f4cb" + std::string(56, '0'));
  EXPECT_EQ(Icv(kAlgoNone, "abc"), std::string(64, '0'));
}

// Our GOST hash gives what the OpenSSL provider the peers use gives, for every
// length from one byte to past twenty blocks, with random bytes and with runs of
// 0xFF whose control sum carries through every word, whole and fed in random
// parts. (The provider's digest of the empty input differs from the published
// one above; an ICV's input is never empty.)
TEST(Digest, GostMatchesTheProviderAtEveryLengthAndSplit) {
  ASSERT_NE(testing::ProviderGost(), nullptr) << "the gostprov provider does not load";
  std::mt19937 random(11);
  for (std::size_t length = 1; length <= 700; ++length) {
    std::vector<std::uint8_t> input(length);
    for (auto& b : input) b = length % 5 == 0 ? 0xFF : static_cast<std::uint8_t>(random());
    std::uint8_t expected[32];
    ASSERT_TRUE(testing::ProviderGostDigest(input, expected));
    std::vector<std::span<const std::uint8_t>> parts;
    for (std::size_t at = 0; at < length;) {
      const std::size_t n = std::min<std::size_t>(length - at, random() % 70);
      parts.emplace_back(input.data() + at, n);
      at += n;
    }
    const std::span<const std::uint8_t> whole[] = {input};
    std::uint8_t one[32], split[32];
    ASSERT_TRUE(ComputeIcv(kAlgoGost, whole, one));
    ASSERT_TRUE(ComputeIcv(kAlgoGost, parts, split));
    ASSERT_EQ(Hex(one, 32), Hex(expected, 32)) << length;
    ASSERT_EQ(Hex(split, 32), Hex(expected, 32)) << length << " bytes in " << parts.size() << " parts";
  }
}

// The parts of an input hash as one block.
TEST(Digest, PartsHashAsOneInput) {
  const std::string whole = "the inner header, the trailer and the key";
  for (std::uint32_t algo : {kAlgoGost, kAlgoMd5, kAlgoCrc32}) {
    std::uint8_t a[32], b[32];
    const auto* p = reinterpret_cast<const std::uint8_t*>(whole.data());
    const std::span<const std::uint8_t> one[] = {{p, whole.size()}};
    const std::span<const std::uint8_t> three[] = {{p, 5}, {p + 5, 0}, {p + 5, whole.size() - 5}};
    ASSERT_TRUE(ComputeIcv(algo, one, a));
    ASSERT_TRUE(ComputeIcv(algo, three, b));
    EXPECT_EQ(Hex(a, 32), Hex(b, 32)) << algo;
  }
}

// RFC 1071's example sum, and RFC 1624's incremental update against a full
// recomputation for changed 16- and 32-bit fields of random headers.
TEST(Checksum, FullAndIncremental) {
  const std::uint8_t example[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  const std::uint16_t sum = FoldComplement(OnesSum(example, sizeof example));
  EXPECT_EQ(sum, static_cast<std::uint16_t>(~0xf2dd & 0xFFFF));  // 0xddf2 read little-endian

  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::uint8_t h[20];
    for (auto& b : h) b = static_cast<std::uint8_t>(random());
    h[0] = 0x45;
    SetIpHeaderChecksum(h);
    std::uint16_t check;
    std::memcpy(&check, h + 10, 2);
    if (round % 2) {
      std::uint32_t oldAddress, newAddress = static_cast<std::uint32_t>(random());
      if (round % 7 == 0) newAddress = 0;
      std::memcpy(&oldAddress, h + 12, 4);
      std::memcpy(h + 12, &newAddress, 4);
      check = ChecksumUpdate32(check, oldAddress, newAddress);
    } else {
      std::uint16_t oldField, newField = static_cast<std::uint16_t>(random());
      std::memcpy(&oldField, h + 4, 2);
      std::memcpy(h + 4, &newField, 2);
      check = ChecksumUpdate16(check, oldField, newField);
    }
    SetIpHeaderChecksum(h);
    std::uint16_t full;
    std::memcpy(&full, h + 10, 2);
    // Both are valid checksums of the same header: their sums verify to zero.
    std::uint8_t withIncremental[20];
    std::memcpy(withIncremental, h, 20);
    std::memcpy(withIncremental + 10, &check, 2);
    ASSERT_EQ(FoldComplement(OnesSum(withIncremental, 20)), 0) << round;
    ASSERT_EQ(FoldComplement(OnesSum(h, 20)), 0) << round;
  }
}

}  // namespace
}  // namespace kndis
