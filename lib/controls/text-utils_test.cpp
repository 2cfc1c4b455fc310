#include "controls/text-utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "commonlib/utf8.h"

namespace {

TEST(TextUtils, StrFormatShortLongAndRefused) {
  EXPECT_EQ(ob_ctl::StrFormat(L"%d.ini", 174), L"174.ini");
  EXPECT_EQ(ob_ctl::StrFormat(L"%d::%ls", 1, L"class"), L"1::class");
  EXPECT_EQ(ob_ctl::StrFormat(L"[%lc]", L'\u0416'), L"[\u0416]");
  // Past the stack buffer, and far past the first heap block.
  const std::wstring long1(300, L'x');
  const std::wstring long2(100000, L'y');
  EXPECT_EQ(ob_ctl::StrFormat(L"%ls", long1.c_str()), long1);
  EXPECT_EQ(ob_ctl::StrFormat(L"<%ls>", long2.c_str()), L"<" + long2 + L">");
  // A narrow %s or %c would read the wide argument as bytes: refused.
  EXPECT_EQ(ob_ctl::StrFormat(L"%s", L"abc"), L"");
  EXPECT_EQ(ob_ctl::StrFormat(L"%-10c", L'a'), L"");
  EXPECT_EQ(ob_ctl::StrFormat(L"%S", L"abc"), L"");
  EXPECT_EQ(ob_ctl::StrFormat(L"100%% %ls", L"done"), L"100% done");
  // A text beyond the bound ends the growth with a failure, not a loop.
  EXPECT_EQ(ob_ctl::StrFormat(L"%*d", static_cast<int>(ob_ctl::kMaxFormatChars), 1), L"");
  EXPECT_EQ(ob_ctl::StrFormat(L"%*d", static_cast<int>(ob_ctl::kMaxFormatChars / 2), 1).size(),
            ob_ctl::kMaxFormatChars / 2);
}

TEST(TextUtils, ReplaceAllTable) {
  struct SRow {
    const wchar_t* text;
    const wchar_t* from;
    const wchar_t* to;
    int count;
    const wchar_t* result;
  };
  const auto rows = std::to_array<SRow>({
      {L"aaa", L"a", L"aa", 3, L"aaaaaa"},  // inserted text is not searched again
      {L"abcabc", L"bc", L"", 2, L"aa"},
      {L"abc", L"", L"x", 0, L"abc"},
      {L"", L"a", L"b", 0, L""},
      {L"a\r\nb", L"\r\n", L"\n", 1, L"a\nb"},
  });
  for (const SRow& row : rows) {
    std::wstring text = row.text;
    EXPECT_EQ(ob_ctl::ReplaceAll(text, row.from, row.to), row.count) << row.text;
    EXPECT_EQ(text, row.result) << row.text;
  }
  EXPECT_EQ(ob_ctl::ToCrLf(L"a\rb\nc\r\nd"), L"a\r\nb\r\nc\r\nd");
  EXPECT_EQ(ob_ctl::ToCrLf(L"plain"), L"plain");
  EXPECT_EQ(ob_ctl::TabsToSpaces(L"a\tb\t"), L"a b ");
}

TEST(TextUtils, NumberParsingTable) {
  struct SRow {
    const wchar_t* text;
    std::size_t capacity;
    HRESULT result;
    std::vector<std::int32_t> stored;
  };
  const std::vector<SRow> rows = {
      {L"1,-2", 4, S_OK, {1, -2}},
      {L"1-", 4, S_OK, {}},  // the minus only sets the sign of a number that never ends
      {L"1,2,3,4,5", 4, E_FAIL, {1, 2, 3, 4}},
      {L"1,,3", 4, S_OK, {1, 0, 3}},  // two separators store a 0
      {L"10 20 30 40", 4, S_OK, {10, 20, 30, 40}},
      {L"4294967297", 1, S_OK, {1}},  // wraps at 32 bits
      {L"", 4, S_OK, {}},
  };
  for (const SRow& row : rows) {
    std::array<std::int32_t, 8> out{};
    out.fill(77);
    EXPECT_EQ(ob_ctl::ParseIntList(row.text, row.capacity, out.data()), row.result) << row.text;
    for (std::size_t i = 0; i < row.stored.size(); ++i) EXPECT_EQ(out[i], row.stored[i]) << row.text << " " << i;
    EXPECT_EQ(out[row.stored.size()], 77) << row.text << ": one number too many stored";
  }
  const ob_ctl::SRectValue r = ob_ctl::ParseRectValue(L"5,6,100,-7");
  EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{5, 6, 100, -7}));
  EXPECT_EQ(ob_ctl::ParseColorValue(L"0,0,256", 9u), 0u);
  EXPECT_EQ(ob_ctl::ParseColorValue(L"0,,255", 9u), 0xFF00u);  // the empty piece is dropped
  EXPECT_EQ(ob_ctl::ParseColorValue(L"", 9u), 9u);
  EXPECT_EQ(ob_ctl::ParseColorValue(L"1,2,3", 9u), 0x030201u);
  EXPECT_EQ(ob_ctl::ToInt(L"  -12ab"), -12);
  EXPECT_EQ(ob_ctl::ToInt(L"x1"), 0);
  std::vector<std::wstring> fields;
  ob_ctl::SplitFields(L"1", fields, 3);
  EXPECT_EQ(fields, (std::vector<std::wstring>{L"1", L"", L""}));
  ob_ctl::SplitFields(L"a,b,c,d", fields, 3);
  EXPECT_EQ(fields.size(), 4u);
}

TEST(TextUtils, NewGuidStringIsRegistryFormAndFresh) {
  const std::wregex form(LR"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  std::set<std::wstring> seen;
  for (int i = 0; i < 64; ++i) {
    const std::wstring g = ob_ctl::NewGuidString();
    EXPECT_EQ(g.size(), 38u);
    EXPECT_TRUE(std::regex_match(g, form)) << ToUtf8(g);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// A file placed in the current directory must not stand in for the program's
// own: only the program's folder (and the resource module's) are searched.
TEST(TextUtils, ResolveResourcePathIgnoresTheCurrentFolder) {
  const std::wstring folder = ob_ctl::GetModuleFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(folder.back(), L'/');
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ToUtf8(folder), program.parent_path().string() + "/");

  const std::filesystem::path work = std::filesystem::temp_directory_path() /
                                     ("resolve-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(work);
  const std::string name = "dropped-" + std::to_string(::getpid()) + ".xml";
  std::ofstream(work / name) << "<x/>";
  EXPECT_EQ(ob_ctl::GetCurrentFolder(), FromUtf8(work.string() + "/"));
  EXPECT_TRUE(ob_ctl::FileExists(FromUtf8(name)));
  EXPECT_EQ(ob_ctl::ResolveResourcePath(FromUtf8(name)), L"");
  EXPECT_EQ(ob_ctl::GetFullPath(FromUtf8("a/../" + name)), FromUtf8((work / name).string()));

  // The program's own file is found beside it, by its folder.
  const std::wstring own = FromUtf8(program.filename().string());
  EXPECT_EQ(ob_ctl::ResolveResourcePath(own), folder + own);
  EXPECT_FALSE(ob_ctl::FileExists(folder));  // a folder is no file
  EXPECT_EQ(ob_ctl::ResolveResourcePath(L"no-such-file.ini"), L"");
  std::filesystem::current_path(before);
  std::filesystem::remove_all(work);
}

}  // namespace
