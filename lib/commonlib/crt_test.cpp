// The run-time behaviours under our own names: lowering takes only A-Z, in every
// width of text.
#include "commonlib/crt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Crt, WcslwrLowersOnlyAsciiCapitals) {
  // Every UTF-16 unit, the neighbours of A-Z and the letters of other scripts
  // included, against the plain rule.
  std::u16string all;
  for (std::uint32_t c = 0; c <= 0xFFFF; ++c) all.push_back(static_cast<char16_t>(c));
  std::u16string lowered = all;
  ob_crt::Wcslwr(lowered);
  ASSERT_EQ(lowered.size(), all.size());
  for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
    const std::uint32_t expected = c >= 'A' && c <= 'Z' ? c + 32 : c;
    ASSERT_EQ(static_cast<std::uint32_t>(lowered[c]), expected) << "unit " << c;
  }
  // Wide values beyond 16 bits that end like A-Z, and a negative one, stay.
  std::wstring wide = {L'@', L'A', L'Z', L'[', static_cast<wchar_t>(0x10041), static_cast<wchar_t>(0x1005A),
                       static_cast<wchar_t>(-191), L'\u0416'};
  ob_crt::Wcslwr(wide);
  EXPECT_EQ(wide, (std::wstring{L'@', L'a', L'z', L'[', static_cast<wchar_t>(0x10041), static_cast<wchar_t>(0x1005A),
                                static_cast<wchar_t>(-191), L'\u0416'}));
}

}  // namespace
