/*
 * Checks the conversions against fixed byte strings: first the Windows-style calls with their
 * counts and last error, and also the UTF-8 encoder and decoder templates with their policies for
 * bad input. Widen and Narrow make a sizing call and then a converting call, so tests can compare
 * whole strings. The table-driven tests mix good and malformed input and name the failing row.
 * Expectations hold U+1F600 in a single wchar_t, so they need a 32-bit wchar_t.
 */
#include "platform/base/codepage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>
#include <string>

#include "platform/base/errors.h"

namespace {

// The length is passed explicitly, so no terminator is converted or counted. A count of 0 skips
// the second call and gives an empty string, both for a failed conversion and for empty input.
std::wstring Widen(UINT cp, const std::string& s, DWORD flags = 0) {
  const int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (n) MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// `used` goes to both calls, so after a non-empty result it holds what the converting call
// reported.
std::string Narrow(UINT cp, const std::wstring& s, BOOL* used = nullptr) {
  const int n = WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, used);
  std::string out(static_cast<size_t>(n), '\0');
  if (n) WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, used);
  return out;
}

}  // namespace

TEST(CodePage, DefaultAnsiCodePageIs1251) {
  EXPECT_EQ(GetACP(), 1251u);  // the tests run without KELVO_ACP
  EXPECT_EQ(Widen(CP_ACP, "\xcf\xf0\xe8\xe2\xe5\xf2"), L"\u041f\u0440\u0438\u0432\u0435\u0442");
  EXPECT_EQ(Narrow(CP_ACP, L"\u041f\u0440\u0438"), "\xcf\xf0\xe8");
}

TEST(CodePage, Utf8Decoding) {
  struct Case {
    std::string in;
    std::wstring out;
    bool valid;
  };
  // The number of U+FFFD follows the maximal subpart rule. E2 82 could begin a valid sequence and
  // is replaced once; after ED only 80 to 9F may follow, so ED, A0 and 80 are replaced one by one.
  const auto cases = std::to_array<Case>({
      {"abc", L"abc", true},
      {"\xd0\x9f", L"\u041f", true},
      {"\xf0\x9f\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600)), true},
      {"a\xffz", L"a\uFFFDz", false},
      {"\xe2\x82", L"\uFFFD", false},          // truncated sequence: one replacement
      {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD", false},  // encoded surrogate is invalid
      {"\xc0\xaf", L"\uFFFD\uFFFD", false},    // overlong form
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Widen(CP_UTF8, cases[i].in), cases[i].out) << "row " << i;
    // The same bytes in strict mode, sizing only: errors must show up even when nothing is
    // written.
    const int strict = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, cases[i].in.data(),
                                           static_cast<int>(cases[i].in.size()), nullptr, 0);
    EXPECT_EQ(strict != 0, cases[i].valid) << "row " << i;
    if (!cases[i].valid) {
      EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << "row " << i;
    }
  }
}

// By default U+D800 becomes U+FFFD, the bytes EF BF BD; with the strict flag the same input gives
// 0 and an error.
TEST(CodePage, Utf8EncodingOfLoneSurrogate) {
  const std::wstring lone(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(Narrow(CP_UTF8, lone), "\xef\xbf\xbd");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

// The one UTF-8 encoder under its three policies for a lone surrogate: the same
// bytes for scalar values, U+FFFD above U+10FFFF, and the index of the first
// value that is not a scalar value (for kStop, the surrogate it stopped at).
TEST(CodePage, Utf8EncoderPolicies) {
  using platform::LoneSurrogate;
  // As an expected index, npos means that the text held scalar values only.
  constexpr auto npos = std::wstring_view::npos;
  struct Case {
    std::wstring text;
    LoneSurrogate policy;
    std::string bytes;
    std::size_t index;
  };
  // Built from casts because a literal cannot name a lone surrogate or a value above U+10FFFF.
  const std::wstring mixed{L'a', static_cast<wchar_t>(0xDC01), L'\u0444', static_cast<wchar_t>(0x1F600)};
  // Two bad values in a row: 0x110000 at index 1 is replaced under kKeep and kStop alike, so kStop
  // ends only at the surrogate and returns 2, while kKeep goes on to the end and returns 1.
  const std::wstring above{L'a', static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0xD800)};
  const auto cases = std::to_array<Case>({
      {L"a\u0444\u20ac\U0001F600", LoneSurrogate::kStop, "a\xd1\x84\xe2\x82\xac\xf0\x9f\x98\x80", npos},
      {mixed, LoneSurrogate::kReplace, "a\xef\xbf\xbd\xd1\x84\xf0\x9f\x98\x80", 1},
      {mixed, LoneSurrogate::kKeep, "a\xed\xb0\x81\xd1\x84\xf0\x9f\x98\x80", 1},
      {mixed, LoneSurrogate::kStop, "a", 1},
      {above, LoneSurrogate::kKeep, "a\xef\xbf\xbd\xed\xa0\x80", 1},
      {above, LoneSurrogate::kStop, "a\xef\xbf\xbd", 2},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The leading x shows that the encoder appends and leaves earlier content alone.
    std::string out = "x";
    EXPECT_EQ(platform::AppendUtf8(cases[i].text, cases[i].policy, out), cases[i].index) << "row " << i;
    EXPECT_EQ(out, "x" + cases[i].bytes) << "row " << i;
  }
}

// A string with an allocator of its own, as the wiping strings of the password
// paths have, and a bounded block that refuses more than it holds.
template <typename T>
struct CTaggedAllocator : std::allocator<T> {
  // Keeps this allocator type when a container rebinds it to another element type.
  template <typename U>
  struct rebind {
    using other = CTaggedAllocator<U>;
  };
  // The converting constructor below suppresses the implicit default one, which a
  // default-constructed string needs.
  CTaggedAllocator() = default;
  template <typename U>
  CTaggedAllocator(const CTaggedAllocator<U>&) {}
};
// Offers the encoder just value_type and push_back. The check comes before the store, so size
// stays at 4 or below and the bytes already stored survive the throw.
struct CBoundedBlock {
  using value_type = std::uint8_t;
  std::array<std::uint8_t, 4> bytes{};
  std::size_t size = 0;
  void push_back(std::uint8_t b) {
    if (size == bytes.size()) throw std::length_error("full");
    bytes[size++] = b;
  }
};

TEST(CodePage, Utf8EncoderWritesIntoAnyByteContainer) {
  const std::wstring text = L"\u0444\U0001F600";
  const std::string expected = "\xd1\x84\xf0\x9f\x98\x80";
  std::basic_string<char, std::char_traits<char>, CTaggedAllocator<char>> tagged;
  EXPECT_EQ(platform::AppendUtf8(text, platform::LoneSurrogate::kKeep, tagged), std::wstring_view::npos);
  EXPECT_EQ(std::string(tagged.begin(), tagged.end()), expected);
  std::vector<std::uint8_t> bytes;
  platform::AppendUtf8(std::u32string_view(U"\u0444\U0001F600"), platform::LoneSurrogate::kReplace, bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  CBoundedBlock block;
  EXPECT_THROW(platform::AppendUtf8(text, platform::LoneSurrogate::kReplace, block), std::length_error);
  // The text needs six bytes. The two of U+0444 and the first two of U+1F600 are in place when the
  // fifth is refused: output is not rolled back and can end inside a character.
  EXPECT_EQ(block.size, 4u);
}

TEST(CodePage, Utf8DecoderPolicies) {
  using platform::InvalidUtf8;
  constexpr auto npos = std::string_view::npos;
  struct Case {
    std::string bytes;
    std::u32string replaced;  // kReplace
    std::size_t index;
  };
  // Literals are split before b because a hex escape would take that letter as another digit.
  // After F4 only 80 to 8F may follow, hence four replacements for F4 90 80 80.
  const auto cases = std::to_array<Case>({
      {"a\xd1\x84\xe2\x82\xac\xf0\x9f\x98\x80", U"a\u0444\u20ac\U0001F600", npos},
      {"a\xc0\xaf" "b", U"a\uFFFD\uFFFDb", 1},          // overlong
      {"a\xed\xa0\x80" "b", U"a\uFFFD\uFFFD\uFFFDb", 1},  // an encoded surrogate
      {"a\xe2\x82", U"a\uFFFD", 1},                      // cut short: one maximal subpart
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", 0},  // beyond U+10FFFF
      {"ab\x80", U"ab\uFFFD", 2},                         // a lone continuation byte
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::u32string wide32;
    EXPECT_EQ(platform::AppendDecodedUtf8(cases[i].bytes, InvalidUtf8::kReplace, wide32), cases[i].index) << i;
    EXPECT_EQ(wide32, cases[i].replaced) << "row " << i;
    std::wstring wide = L"x";
    EXPECT_EQ(platform::AppendDecodedUtf8(cases[i].bytes, InvalidUtf8::kStop, wide), cases[i].index) << i;
    // The index counts bytes but serves here as a count of characters. That holds because the
    // failing rows have only ASCII before the bad byte: "ab\x80" gives 2 and keeps "ab". New
    // failing rows must do the same.
    const std::size_t kept = cases[i].index == npos ? cases[i].replaced.size() : cases[i].index;
    EXPECT_EQ(wide, L"x" + std::wstring(cases[i].replaced.begin(), cases[i].replaced.begin() + kept)) << i;
  }
}

// Windows-1251 has no U+4E2D, and with no default character passed in, a question mark takes its
// place and the flag is set.
TEST(CodePage, UnrepresentableCharacterBecomesDefault) {
  BOOL used = FALSE;
  EXPECT_EQ(Narrow(1251, L"a\u4e2db", &used), "a?b");
  EXPECT_TRUE(used);
}

TEST(CodePage, ArgumentAndBufferErrors) {
  wchar_t out[2];
  // Three characters do not fit two slots, and the result is 0 rather than a partial count.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A source length of 0 is an error, not an empty success.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, out, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(54321, 0, "abc", 3, out, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // -1 converts and counts the terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", -1, out, 2), 2);
  EXPECT_EQ(out[1], L'\0');
  char d = '#';
  // CP_UTF8 accepts no default character, not even in a sizing call.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 1, nullptr, 0, &d, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
