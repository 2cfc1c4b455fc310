/*
 * Checks how a stored string is split into kind names and that writing and reading agree. The
 * first test runs a table of strings through ClearedKinds; the second writes each subset of four
 * kinds with TrumpsValue and reads it back. The kind lists overlap on purpose, since names such as
 * A, AB and B make the split ambiguous.
 */
#include "programs/KelvoAdmin/markers/smarker-trumps.h"

#include <gtest/gtest.h>

namespace {

using Kinds = std::vector<rarod::option_t>;
using Flags = std::vector<bool>;

TEST(SmarkerTrumps, StoredValueReadAsWholeNames) {
  const Kinds letters = {{L"E", L"Hypervisors"}, {L"V", L"Virtual machines"}, {L"S", L"Datastores"}};
  const Kinds nested = {{L"A", L"a"}, {L"AB", L"ab"}, {L"B", L"b"}};
  const Kinds pair = {{L"A", L"a"}, {L"AB", L"ab"}};
  const Kinds reversed = {{L"B", L"b"}, {L"AB", L"ab"}};
  const Kinds prefix = {{L"AB", L"ab"}, {L"A", L"a"}};
  struct Case {
    const char* what;
    const Kinds* kinds;
    const wchar_t* stored;
    Flags cleared;
  };
  // Rows that cannot be spelled in list order reach the any-order reading. "XVZ" skips X and Z and
  // takes V; "ABB" with B listed before AB is read as AB, then B, with nothing skipped.
  const Case cases[] = {
      {"nothing stored: all checked", &letters, L"", {false, false, false}},
      {"one", &letters, L"V", {false, true, false}},
      {"all, list order", &letters, L"EVS", {true, true, true}},
      {"another tool's order", &letters, L"SE", {true, false, true}},
      {"unknown letters ignored", &letters, L"XVZ", {false, true, false}},
      {"AB alone: A is not cleared", &pair, L"AB", {false, true}},
      {"A alone: AB is not cleared", &pair, L"A", {true, false}},
      {"AB beside A and B: the fewest names", &nested, L"AB", {false, true, false}},
      {"A then AB", &nested, L"AAB", {true, true, false}},
      {"A, AB and B", &nested, L"AABB", {true, true, true}},
      {"A and B written in list order", &prefix, L"A", {false, true}},
      {"the longer name first in the list", &prefix, L"ABA", {true, true}},
      {"AB in another order than the list", &reversed, L"ABB", {true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(markers::ClearedKinds(c.stored, *c.kinds), c.cleared) << c.what;
  }
}

TEST(SmarkerTrumps, ValueRoundTripsInListOrder) {
  const Kinds nested = {{L"A", L"a"}, {L"AB", L"ab"}, {L"B", L"b"}, {L"", L"unnamed"}};
  // The four bits stand for the four kinds, so the 16 values cover every subset.
  for (unsigned bits = 0; bits < 16; ++bits) {
    Flags cleared = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    const std::wstring value = markers::TrumpsValue(nested, cleared);
    cleared[3] = false;  // an empty name cannot be told from nothing
    // Read back, the value is written again unchanged; the set read back is
    // the set written whenever the text allows only one reading.
    const Flags read = markers::ClearedKinds(value, nested);
    EXPECT_EQ(markers::TrumpsValue(nested, read), value) << bits;
    // "AB" is written both for AB alone (bits 2) and for A with B (bits 5). Reading prefers the
    // single name, so the set for bits 5 does not come back.
    if (value != L"AB") {
      EXPECT_EQ(read, cleared) << bits;
    }
  }
  EXPECT_EQ(markers::TrumpsValue(nested, {true, true, true, false}), L"AABB");
  EXPECT_EQ(markers::TrumpsValue(nested, {}), L"");
}

}  // namespace
