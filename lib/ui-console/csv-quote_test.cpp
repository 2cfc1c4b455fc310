/*
 * Runs single fields and whole rows through the quoting and compares the exact text written.
 */
#include "ui-console/csv-quote.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CsvQuote, AwkwardFieldsAreQuotedOthersKeptByteForByte) {
  struct Case {
    const char* field;
    char separator;
    const char* written;
  };
  // `a,b` appears with both separators because only the separator in use forces quotes; leading
  // and trailing spaces do not.
  const std::vector<Case> cases = {
      {"plain", ',', "plain"},
      {"", ',', ""},
      {"a,b", ',', "\"a,b\""},
      {"a,b", '\t', "a,b"},
      {"a\tb", '\t', "\"a\tb\""},
      {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
      {"\"", ',', "\"\"\"\""},
      {"two\nlines", ',', "\"two\nlines\""},
      {"cr\rhere", '\t', "\"cr\rhere\""},
      {" spaced ", ',', " spaced "},
      {"=cmd|' /C calc'!A0", ',', "=cmd|' /C calc'!A0"},
      {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", ',', "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ob_console::CsvQuote(cases[i].field, cases[i].separator), cases[i].written) << "row " << i;
}

TEST(CsvQuote, RowJoinsQuotedFields) {
  // The empty last field leaves the row ending in a comma.
  EXPECT_EQ(ob_console::CsvRow({L"alice", L"a,b", L"q\"t", L""}, L','), L"alice,\"a,b\",\"q\"\"t\",");
  EXPECT_EQ(ob_console::CsvRow({L"a,b", L"c\td"}, L'\t'), L"a,b\t\"c\td\"");
  // No fields at all give the same empty row as one empty field would.
  EXPECT_EQ(ob_console::CsvRow({}, L','), L"");
}

}  // namespace
