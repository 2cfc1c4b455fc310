/*
 * Checks text conversions, COM string handling, number formatting and random texts. Conversions
 * are compared with exact bytes, including inputs that give empty or replaced text. Random texts
 * can only be checked by length, character set and lack of repeats.
 */
#include "commonlib/str.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "commonlib/error.h"
#include "platform/base/errors.h"

TEST(Str, Conversions) {
  EXPECT_EQ(ob_str::ToWide("abc", CP_UTF8), L"abc");
  EXPECT_EQ(ob_str::ToWide(std::string(), CP_UTF8), L"");
  // The length of 5 is given so that the zero character is part of the input; the result still
  // ends before it.
  EXPECT_EQ(ob_str::ToWide(std::string("ab\0cd", 5), CP_UTF8), L"ab");
  EXPECT_EQ(ob_str::ToWide("\xcf\xf0", CP_ACP), L"\u041f\u0440");
  EXPECT_EQ(ob_str::ToNarrow(L"\u041f\u0440", CP_UTF8), "\xd0\x9f\xd1\x80");
  // The ANSI code page has no place for this character, so it becomes a question mark.
  EXPECT_EQ(ob_str::ToNarrow(L"a\u4e2d", CP_ACP), "a?");
  EXPECT_EQ(ob_str::ToNarrow(nullptr, 3, CP_UTF8), "");
  EXPECT_EQ(ob_str::ToWide("abc", 3, 54321), L"");  // unknown code page: nothing converted
}

TEST(Str, ComStrings) {
  BSTR b = SysAllocString(L"\u041f\u0440\u0438");
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(ob_str::BstrToUtf8(b), "\xd0\x9f\xd1\x80\xd0\xb8");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The variant now owns b, and VariantClear frees it; freeing b as well would release it twice.
  v.bstrVal = b;
  EXPECT_EQ(ob_str::ComToMultiByte(v), "\xd0\x9f\xd1\x80\xd0\xb8");
  VariantClear(&v);

  // A VT_BSTR variant that was given no string reads as empty text and is not an error.
  VARIANT nullBstr;
  VariantInit(&nullBstr);
  nullBstr.vt = VT_BSTR;
  EXPECT_EQ(ob_str::ComToMultiByte(nullBstr), "");

  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 4;
  try {
    ob_str::ComToMultiByte(number);
    FAIL() << "no throw";
  } catch (const CObError& e) {
    // The code is negative as a signed integer, so it is cast before the comparison with
    // E_INVALIDARG.
    EXPECT_EQ(static_cast<DWORD>(e.Code()), 0x80070057u);
    EXPECT_NE(e.Where().find("commonlib/str:88 (ob_str::ComToMultiByte)"), std::string::npos) << e.Where();
  }
}

TEST(Str, UIntToWStr) {
  struct Case {
    std::uint32_t value;
    unsigned radix;
    const wchar_t* text;
  };
  // The rows cover zero, the largest 32-bit value, upper-case hex digits and the lowest radix.
  const auto cases = std::to_array<Case>({{0, 10, L"0"}, {4294967295u, 10, L"4294967295"}, {255, 16, L"FF"}, {8, 2, L"1000"}});
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ob_str::UIntToWStr(cases[i].value, cases[i].radix), cases[i].text) << "row " << i;
  }
}

TEST(Str, RandomTexts) {
  const auto isAlnum = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
  };
  EXPECT_EQ(ob_str::RandomAlnum(254).size(), 253u);
  EXPECT_TRUE(isAlnum(ob_str::RandomAlnum(254)));
  // The size counts one place more than the text has, so both 1 and 0 give no characters.
  EXPECT_EQ(ob_str::RandomAlnum(1), "");
  EXPECT_EQ(ob_str::RandomAlnum(0), "");
  EXPECT_EQ(ob_str::RandomAlnum20().size(), 20u);
  EXPECT_TRUE(isAlnum(ob_str::RandomAlnum20()));
  const std::string p = ob_str::RandomPrintable(500);
  EXPECT_EQ(p.size(), 500u);
  EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](unsigned char c) { return c >= 33 && c <= 126; }));
  // Secrets differ from run to run and call to call (a fixed-seed generator would not).
  std::set<std::string> seen;
  // A set keeps no duplicates, so a size of 20 means that all 20 texts of 32 characters differ.
  for (int i = 0; i < 20; ++i) seen.insert(ob_str::RandomAlnum(33));
  EXPECT_EQ(seen.size(), 20u);
}
