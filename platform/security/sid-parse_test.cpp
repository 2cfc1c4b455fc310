/*
 * Checks the SID parser from both sides: accepted texts are compared byte for byte and then turned
 * back into text, and malformed ones must fail with the right error code. Each row stands alone,
 * and its text labels the failure message.
 */
#include "platform/security/sid-parse.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/errors.h"
#include "platform/security/sid-text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The text that comes back can differ from the input: a lower-case "s" returns as "S", and a
// hexadecimal authority returns in decimal, so 0x0000000100AB gives 65536 + 171 = 65707.
TEST(SidParse, TextToBinaryAndBack) {
  struct Row {
    const wchar_t* text;
    Bytes sid;
    const wchar_t* back;  // the text the binary form gives
  };
  const Row rows[] = {
      {L"S-1-5-18", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, L"S-1-5-18"},
      {L"s-1-22-1-1000", {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 3, 0, 0}, L"S-1-22-1-1000"},
      {L"S-1-0", {1, 0, 0, 0, 0, 0, 0, 0}, L"S-1-0"},
      {L"S-1-5-21-4294967295", {1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, L"S-1-5-21-4294967295"},
      {L"S-1-4294967295", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, L"S-1-4294967295"},
      {L"S-1-0x0001000000AB", {1, 0, 0, 1, 0, 0, 0, 0xAB}, L"S-1-4294967467"},
      {L"S-1-0x0000000100AB", {1, 0, 0, 0, 0, 1, 0, 0xAB}, L"S-1-65707"},
      {L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15",
       {1, 15, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0,
        8, 0, 0, 0, 9, 0, 0, 0, 10, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0, 13, 0, 0, 0, 14, 0, 0, 0, 15, 0, 0, 0},
       L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
  };
  for (const Row& row : rows) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(row.text, &sid)) << row.text;
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    // The length is compared first, since the next line uses it to read the buffer. Fifteen
    // sub-authorities make 8 + 4 * 15 = 68 bytes.
    EXPECT_EQ(GetLengthSid(sid), row.sid.size()) << row.text;
    EXPECT_EQ(Bytes(bytes, bytes + GetLengthSid(sid)), row.sid) << row.text;
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &text)) << row.text;
    EXPECT_STREQ(text, row.back);
    LocalFree(text);
    LocalFree(sid);
  }
}

// Several rows sit one step past a limit: 4294967296 is 2^32, 0x1000000000000 is 2^48, and one row
// has sixteen sub-authorities.
TEST(SidParse, RefusesWhatIsNoSid) {
  for (const wchar_t* text :
       {L"", L"S", L"S-", L"S-1", L"S-1-", L"S-2-5-18", L"X-1-5-18", L"S-1-5-", L"S-1-5--18", L"S-1-5-18 ",
        L"S-1-5-4294967296", L"S-1-4294967296", L"S-1-0x1000000000000", L"S-1-5-x", L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
        L"S-1-+5-18", L"SY"}) {
    PSID sid = reinterpret_cast<PSID>(1);
    // Cleared so that an error left by the previous row cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(ConvertStringSidToSidW(text, &sid)) << text;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID)) << text;
  }
  EXPECT_FALSE(ConvertStringSidToSidW(nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
