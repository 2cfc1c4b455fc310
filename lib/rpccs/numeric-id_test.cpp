/*
 * Checks the text and the order of numeric identifiers, above all where the value stops fitting 32
 * bits.
 */
#include "rpccs/numeric-id.h"

#include <gtest/gtest.h>

#include <array>

TEST(NumericId, Texts) {
  struct Case {
    std::uint32_t low;
    std::uint32_t high;
    const char* text;
  };
  // Row 1 is the largest value written in decimal; row 2 is one higher and the first to switch to
  // hexadecimal.
  const auto cases = std::to_array<Case>({
      {0, 0, "0"},
      {0xFFFFFFFFu, 0, "4294967295"},
      {0, 1, "0x100000000"},
      {5, 0, "5"},
      {0, 5, "0x500000000"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "0xFFFFFFFFFFFFFFFF"},
      {static_cast<std::uint32_t>(-4), 0xFFFFFFFFu, "0xFFFFFFFFFFFFFFFC"},
      {0, 0xABCDEF01u, "0xABCDEF0100000000"},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(CNumericId(cases[i].low, cases[i].high).Text(), cases[i].text) << "row " << i;
  }
}

TEST(NumericId, Order) {
  // The low part of big is below that of small, so an order that looked at low parts first would
  // fail here.
  const CNumericId big(0, 1);
  const CNumericId small(0xFFFFFFFFu, 0);
  EXPECT_TRUE(big.Greater(small));
  EXPECT_TRUE(small.Less(big));
  EXPECT_FALSE(big.Less(small));
  const CNumericId same(0xFFFFFFFFu, 0);
  EXPECT_FALSE(small.Less(same));
  EXPECT_FALSE(small.Greater(same));
}
