// The record cipher: its pair settings and its bytes.
#include "commonlib/serpent-ctr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace {

constexpr char kVariable[] = "KELVO_TEST_SERPENT_PAIR";

// A pair whose bytes all differ: the key runs from 0x00 to 0x1F, the counter from 0xF0 to 0xFF.
ob_cipher::CSerpentCtrKey Counting() {
  ob_cipher::CSerpentCtrKey pair{};
  for (std::size_t i = 0; i < pair.key.size(); ++i) pair.key[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < pair.counter.size(); ++i) pair.counter[i] = static_cast<std::uint8_t>(0xF0 + i);
  return pair;
}

TEST(SerpentCtr, PairSettings) {
  const auto fallback = Counting();
  ::unsetenv(kVariable);
  EXPECT_EQ(ob_cipher::KeySetting(kVariable, fallback).key, fallback.key);

  // Digit 1 is the low half of byte 0 and digit 95 the low half of byte 47, so the expected bytes
  // are 0x0A and 0x0F. One letter is lower case and one upper case, to cover both.
  std::string digits(96, '0');
  digits[1] = 'a';    // key byte 0
  digits[95] = 'F';   // counter byte 15
  ::setenv(kVariable, digits.c_str(), 1);
  const auto parsed = ob_cipher::KeySetting(kVariable, fallback);
  EXPECT_EQ(parsed.key[0], 0x0A);
  EXPECT_EQ(parsed.key[31], 0);
  EXPECT_EQ(parsed.counter[15], 0x0F);

  // One digit short, one byte too long, a last character that is no hex digit, and set but empty,
  // which must not count as unset.
  const std::string malformed[] = {std::string(95, '0'), std::string(98, '0'), std::string(95, '0') + "g", ""};
  for (const std::string& bad : malformed) {
    ::setenv(kVariable, bad.c_str(), 1);
    try {
      ob_cipher::KeySetting(kVariable, fallback);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<int>(ERROR_INVALID_DATA));
      EXPECT_NE(e.What().find(kVariable), std::string::npos);
    }
  }
  ::unsetenv(kVariable);
}

// Each record starts from the initial counter: the same clear text gives the same
// bytes, a second application gives the clear text back, and a different counter
// start gives other bytes.
TEST(SerpentCtr, CounterModeFromTheInitialCounter) {
  const auto pair = Counting();
  // 40 bytes make two and a half 16-byte blocks, so the counter has to advance and the last block
  // is partial.
  std::vector<std::uint8_t> clear(40);
  for (std::size_t i = 0; i < clear.size(); ++i) clear[i] = static_cast<std::uint8_t>(i * 7);
  auto once = clear, again = clear;
  ob_cipher::ApplySerpentCtr(pair, once.data(), once.size());
  ob_cipher::ApplySerpentCtr(pair, again.data(), again.size());
  EXPECT_NE(once, clear);
  EXPECT_EQ(once, again);
  ob_cipher::ApplySerpentCtr(pair, again.data(), again.size());
  EXPECT_EQ(again, clear);
  auto other = pair;
  // The last counter byte goes from 0xFF to 0xFE, so this run starts one block earlier in the same
  // key stream.
  other.counter[15] ^= 1;
  auto shifted = clear;
  ob_cipher::ApplySerpentCtr(other, shifted.data(), shifted.size());
  EXPECT_NE(shifted, once);
  // other is a copy, so wiping it leaves pair as it was.
  ob_cipher::Wipe(other);
  EXPECT_EQ(other.key, decltype(other.key){});
}

}  // namespace
