#include "platform/base/utf16.h"

#include <gtest/gtest.h>

using namespace platform::utf16;

TEST(Utf16, PairsLoneSurrogatesAndCounts) {
  const std::wstring emoji(1, static_cast<wchar_t>(0x1F600));
  EXPECT_EQ(Encode(emoji), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(UnitCount(L"ab" + emoji), 4u);
  EXPECT_EQ(Decode(u"\xD83D\xDE00"), emoji);

  // A lone surrogate survives both directions.
  const std::u16string lone = {u'a', static_cast<char16_t>(0xDC00), u'b'};
  EXPECT_EQ(Encode(Decode(lone)), lone);
  EXPECT_EQ(Decode(lone).size(), 3u);
}

TEST(Utf16, BytesAndOrder) {
  const auto bytes = ToBytesLE(L"ab", true);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(FromBytesLE(bytes.data(), 4), L"ab");
  // U+FF61 sorts after U+1F600 in UTF-16 order (the pair starts with 0xD83D).
  const std::wstring emoji(1, static_cast<wchar_t>(0x1F600));
  EXPECT_LT(Compare(emoji, L"\uFF61"), 0);
  EXPECT_EQ(Compare(L"abc", L"abc"), 0);
}
