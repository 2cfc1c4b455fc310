/*
 * Checks SID text against hand-written binary SIDs, then the refusals and their error codes.
 */
#include "platform/security/sid-text.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/errors.h"

namespace {

// The rows cover no sub-authorities, the largest one, and byte order: E8 03 00 00 must read as
// 1000.
TEST(SidText, Forms) {
  struct Case {
    std::vector<std::uint8_t> sid;
    const wchar_t* text;
  };
  const Case cases[] = {
      {{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, L"S-1-5-18"},
      {{1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 0x03, 0, 0}, L"S-1-22-1-1000"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, L"S-1-0"},
      {{1, 1, 0, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF}, L"S-1-5-4294967295"},
      // A 48-bit authority is written whole, in decimal.
      {{1, 0, 0x01, 0, 0, 0, 0, 0}, L"S-1-1099511627776"},
  };
  for (const Case& c : cases) {
    LPWSTR text = nullptr;
    // PSID is not const, hence the cast on the const row.
    ASSERT_TRUE(ConvertSidToStringSidW(const_cast<std::uint8_t*>(c.sid.data()), &text)) << c.text;
    EXPECT_STREQ(text, c.text);
    LocalFree(text);
  }
}

TEST(SidText, Refusals) {
  // Differs from the good SID below only in its revision, 2, so that byte alone causes the
  // refusal.
  std::uint8_t bad[] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  LPWSTR text = nullptr;
  EXPECT_FALSE(ConvertSidToStringSidW(bad, &text));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
  // A refused SID leaves the out pointer as it was.
  EXPECT_EQ(text, nullptr);
  std::uint8_t good[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_FALSE(ConvertSidToStringSidW(good, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ConvertSidToStringSidW(nullptr, &text));
}

}  // namespace
