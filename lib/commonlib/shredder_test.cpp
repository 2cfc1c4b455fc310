/*
 * Checks the wiping of buffers, the number sequence of the seeded generator, and the conversions
 * between UTF-8 and wide text. The tests share no fixture. The wiping draws from the same
 * generator whose sequence is tested, so that test seeds it first.
 */
#include "commonlib/shredder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commonlib/crt.h"
#include "commonlib/utf8.h"


TEST(Shredder, WipesBlocksBeforeRelease) {
  // The allocator's release path overwrites the block: check it on a block we
  // keep alive ourselves.
  char block[64];
  std::memset(block, 'P', sizeof block);
  ob_str::ShredBytes(block, sizeof block);
  int unchanged = 0;
  for (char c : block) unchanged += (c == 'P');
  // A random byte can happen to be 'P' again: 64 / 256 gives 0.25 on average, so a few matches are
  // tolerated.
  EXPECT_LT(unchanged, 4);

  // 100 characters are too many for the buffer inside the string object, so this text lives in an
  // allocated block.
  ob_str::shredded_string password(100, 'x');
  password += "secret";
  ob_str::Shred(password);
  EXPECT_TRUE(password.empty());
  EXPECT_EQ(std::string(password.data(), 6).find("secret"), std::string::npos);
}

TEST(Crt, WindowsRandSequence) {
  ob_crt::Srand(1);
  // The first values of the sequence with seed 1.
  EXPECT_EQ(ob_crt::Rand(), 41);
  EXPECT_EQ(ob_crt::Rand(), 18467);
  EXPECT_EQ(ob_crt::Rand(), 6334);
}

TEST(Utf8, ConversionsAndFallback) {
  // 0xD0 0x9F carries the bits 0x10 and 0x1F: 0x10 * 64 + 0x1F = 0x41F.
  EXPECT_EQ(FromUtf8("\xd0\x9f"), L"\u041f");
  // Not UTF-8: read in the ANSI code page (windows-1251 here).
  EXPECT_EQ(FromUtf8("\xcf\xf0"), L"\u041f\u0440");
  // A wchar_t holds the whole code point here, so the emoji is one element and not a surrogate
  // pair.
  const std::wstring emoji(1, static_cast<wchar_t>(0x1F600));
  EXPECT_EQ(ToUtf8(L"a" + emoji), "a\xf0\x9f\x98\x80");
  EXPECT_EQ(FromUtf8("a\xf0\x9f\x98\x80"), L"a" + emoji);
  // Half of a surrogate pair has no UTF-8 form, so the conversion must throw.
  const std::wstring lone(1, static_cast<wchar_t>(0xDC00));
  EXPECT_THROW(ToUtf8(lone), ob_str::CInvalidUtf16);
}

TEST(Utf8, StrictDecodingRefusesEveryIllFormedSequence) {
  struct SCase {
    const char* what;
    std::string bytes;
    bool valid;
    std::wstring decoded;
  };
  const std::vector<SCase> cases = {
      {"empty", "", true, L""},
      {"two, three and four bytes", "\xd0\x9f\xe2\x82\xac\xf4\x8f\xbf\xbf", true,
       std::wstring{L'\u041f', L'\u20ac', static_cast<wchar_t>(0x10FFFF)}},
      {"overlong slash", "\xc0\xaf", false, L""},
      {"overlong three bytes", "\xe0\x80\xaf", false, L""},
      {"encoded surrogate", "\xed\xa0\x80", false, L""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false, L""},
      {"cut sequence", "a\xe2\x82", false, L""},
      {"stray continuation", "\x80", false, L""},
  };
  // A refused row expects empty output, so the cut sequence must not leave its valid leading "a"
  // behind.
  for (const auto& c : cases) {
    EXPECT_EQ(ob_str::IsValidUtf8(c.bytes), c.valid) << c.what;
    ob_str::shredded_wstring out;
    EXPECT_EQ(ob_str::AppendValidUtf8(c.bytes, out), c.valid) << c.what;
    EXPECT_EQ(std::wstring(out.begin(), out.end()), c.decoded) << c.what;
  }
}
