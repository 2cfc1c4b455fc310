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

// The conversions copy unit for value up to the first unit that needs more; a
// table of texts around that switch against plain per-unit loops.
TEST(Utf16, InPlaceStretchesMatchPlainLoops) {
  const auto plainEncode = [](const std::wstring& text) {
    std::u16string out;
    for (wchar_t wc : text) {
      auto c = static_cast<std::uint32_t>(wc);
      if (c > 0x10FFFF) c = 0xFFFD;
      if (c >= 0x10000) {
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(c));
      }
    }
    return out;
  };
  const auto plainDecode = [](const std::u16string& units) {
    std::wstring out;
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::uint32_t c = units[i];
      if (IsHighSurrogate(c) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
        ++i;
      } else {
        out.push_back(static_cast<wchar_t>(c));
      }
    }
    return out;
  };
  const std::vector<std::u16string> units = {
      u"",
      u"plain ascii",
      std::u16string(u"nul\0inside", 10),
      u"\u0416\u0436 \uFF61 \uFFFF",
      u"a\xD83D\xDE00z",                                     // a pair in the middle
      u"\xD83D\xDE00",                                       // a pair first
      {u'a', static_cast<char16_t>(0xD800)},                 // a high surrogate last
      {static_cast<char16_t>(0xDC00), u'b'},                 // a low surrogate first
      {u'x', 0xD800, 0xD801, 0xDC02, u'y'},                  // two highs, then a low
      {0xDBFF, 0xDFFF, 0xD800, 0xDC00, 0},                   // pairs and a zero unit
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::wstring wide = plainDecode(units[i]);
    EXPECT_EQ(Decode(units[i]), wide) << "row " << i;
    std::vector<std::uint8_t> bytes;
    for (char16_t u : units[i]) {
      bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    EXPECT_EQ(FromBytesLE(bytes.data(), bytes.size()), wide) << "row " << i;
    bytes.push_back(0x41);  // an odd last byte is left out
    EXPECT_EQ(FromBytesLE(bytes.data(), bytes.size()), wide) << "row " << i;
    EXPECT_EQ(Encode(wide), plainEncode(wide)) << "row " << i;
  }
  // Long texts take blocks of units at a time: an odd value at each place, near
  // and across the blocks' edges, among units on both sides of the surrogates.
  const std::u16string mix = {u'a', 0x0416, 0x7FFF, 0x8000, 0xD7FF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
  std::u16string longUnits;
  for (std::size_t k = 0; k < 37; ++k) longUnits.push_back(mix[k % mix.size()]);
  for (std::size_t at = 0; at < longUnits.size(); ++at) {
    for (const char16_t odd : {static_cast<char16_t>(0xD800), static_cast<char16_t>(0xDBFF), u'\0'}) {
      std::u16string u = longUnits;
      u[at] = odd;
      const std::wstring wide = plainDecode(u);
      EXPECT_EQ(Decode(u), wide) << at;
      std::vector<std::uint8_t> bytes;
      for (char16_t c : u) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
      }
      EXPECT_EQ(FromBytesLE(bytes.data(), bytes.size()), wide) << at;
      EXPECT_EQ(Encode(wide), plainEncode(wide)) << at;
    }
    for (const auto odd : {0x10000, 0x1F600, 0x10FFFF, 0x110000, -1, 0x7FFFFFFF}) {
      std::wstring wide = plainDecode(longUnits);
      wide[at] = static_cast<wchar_t>(odd);
      EXPECT_EQ(Encode(wide), plainEncode(wide)) << at << " " << odd;
    }
  }
  // Values beyond Unicode, a negative wchar_t among them, become U+FFFD after an
  // in-place stretch as well.
  const std::wstring wide = {L'a', static_cast<wchar_t>(0x110000), L'b', static_cast<wchar_t>(-1),
                             static_cast<wchar_t>(0x10FFFF)};
  EXPECT_EQ(Encode(wide), plainEncode(wide));
  EXPECT_EQ(Encode(wide), (std::u16string{u'a', 0xFFFD, u'b', 0xFFFD, 0xDBFF, 0xDFFF}));
}
