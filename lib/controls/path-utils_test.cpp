#include "controls/path-utils.h"

#include <gtest/gtest.h>

#include <array>

#include "commonlib/crt.h"

namespace {

struct SNormalRow {
  const char16_t* path;
  const char16_t* normal;
};

// The store's keys are these normal forms, so each rule is one row.
TEST(PathUtils, NormalizePathTable) {
  const auto rows = std::to_array<SNormalRow>({
      {u"", u""},
      {u"    ", u""},
      {u" \\Panels\\\\Main ", u"\\panels\\main\\"},
      {u"Panels\\Main", u"\\panels\\main\\"},
      {u"panels\\\\MAIN\\", u"\\panels\\main\\"},
      {u"\\\\\\", u"\\"},
      {u"a b\\c", u"\\a b\\c\\"},  // inner spaces belong to the name
      {u"\t a", u"\\\t a\\"},      // only U+0020 is trimmed
      {u"a/B", u"\\a/b\\"},        // a slash is an ordinary character
      {u"..\\.", u"\\..\\.\\"},    // dots mean nothing
      {u"\u041F\u0430\u043D\u0435\u043B\u044C",
       u"\\\u041F\u0430\u043D\u0435\u043B\u044C\\"},  // Cyrillic keeps its case
      {u"\u00C9T\u00C9", u"\\\u00C9t\u00C9\\"},       // only A-Z are lowered
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(ob_ctl::NormalizePath(std::u16string(rows[i].path)), rows[i].normal) << "row " << i;
  }
  EXPECT_EQ(ob_ctl::NormalizePath(std::wstring(L" \\Panels\\\\Main ")), L"\\panels\\main\\");
}

TEST(PathUtils, CombinePathJoinsOnce) {
  EXPECT_EQ(ob_ctl::CombinePath(u"", u"a"), u"\\a\\");
  EXPECT_EQ(ob_ctl::CombinePath(u"a\\", u"b"), u"\\a\\b\\");
  EXPECT_EQ(ob_ctl::CombinePath(u"Panels", u"Main"), u"\\panels\\main\\");
  EXPECT_EQ(ob_ctl::CombinePath(u"A", u""), u"\\a\\");
  EXPECT_EQ(ob_ctl::CombinePath(std::wstring(L"a"), std::wstring(L"B")), L"\\a\\b\\");
}

TEST(PathUtils, SplitDropsEmptyPieces) {
  std::vector<std::u16string> pieces{u"old"};
  ob_ctl::SplitString(u",a,,b,", u",", pieces);
  EXPECT_EQ(pieces, (std::vector<std::u16string>{u"a", u"b"}));
  ob_ctl::SplitString(u"x", u",", pieces);
  EXPECT_EQ(pieces, (std::vector<std::u16string>{u"x"}));
  ob_ctl::SplitString(u"", u",", pieces);
  EXPECT_TRUE(pieces.empty());
  ob_ctl::SplitString(u"l1\r\nl2\r", u"\r\n", pieces);
  EXPECT_EQ(pieces, (std::vector<std::u16string>{u"l1", u"l2"}));
  ob_ctl::SplitStringByChar(u"\\a\\\\b\\", u'\\', pieces);
  EXPECT_EQ(pieces, (std::vector<std::u16string>{u"a", u"b"}));
  std::u16string text = u"a\\\\\\\\\\b";
  ob_ctl::CollapseRepeats(text, u'\\');
  EXPECT_EQ(text, u"a\\b");
}

TEST(PathUtils, CrtCaseAndByteOrder) {
  std::wstring mixed = L"AbZ\u0416\u00C0";
  ob_crt::Wcslwr(mixed);
  EXPECT_EQ(mixed, L"abz\u0416\u00C0");
  // Byte order, not signed char order: a lead byte of UTF-8 sorts after ASCII.
  EXPECT_LT(ob_crt::Mbscmp("\\a\\", "\\\xD0\x96\\"), 0);
  EXPECT_LT(ob_crt::Mbscmp("\\a", "\\a\\"), 0);
  EXPECT_EQ(ob_crt::Mbscmp("\\x\\", "\\x\\"), 0);
}

}  // namespace
