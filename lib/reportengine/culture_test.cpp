/*
 * Checks the formatting functions through their public interface, with expected texts written out
 * by hand. One table-driven test runs FormatValue over numbers, dates, text and an empty value in
 * both cultures; two shorter ones cover culture lookup with its refusals and the translation to
 * spreadsheet formats.
 */
#include "reportengine/culture.h"

#include <gtest/gtest.h>

namespace reportengine {
namespace {

// Each row gives a culture, value, pattern and expected text, so a new case needs one more line.
// The culture name must be one FindCulture knows, because its result is dereferenced unchecked.
TEST(Formats, PerCulture) {
  const CValue when = FromCivil(2024, 5, 6, 7, 8, 9, 750);
  // An hour past noon shows the difference between the clocks: 7:08 PM in en-US, 19:08 in ru-RU.
  const CValue evening = FromCivil(2024, 5, 6, 19, 8, 9);
  struct Case {
    const char* culture;
    CValue value;
    const char* pattern;
    const char* expected;
  };
  const std::string nb = "\xC2\xA0";
  // Integer rows spell out std::int64_t so that the value is held as an integer, which D and X
  // demand; a plain 42.0 is a double.
  const auto cases = std::to_array<Case>({
      {"en-US", 1234567.891, "N2", "1,234,567.89"},
      {"ru-RU", 1234567.891, "N2", "1 234 567,89"},
      {"en-US", -0.004, "N2", "0.00"},
      {"en-US", -1234.5, "N0", "-1,235"},
      {"en-US", 2.5, "N0", "3"},
      {"en-US", 1234.5, "F3", "1234.500"},
      {"ru-RU", 1234.5, "F1", "1234,5"},
      {"en-US", 0.1234, "P1", "12.3 %"},
      {"ru-RU", 0.1234, "P1", "12,3%"},
      {"en-US", -1234.5, "C", "($1,234.50)"},
      {"ru-RU", 1234.5, "C", "1 234,50р."},
      {"ru-RU", -1234.5, "C", "-1 234,50р."},
      {"en-US", std::int64_t{42}, "D5", "00042"},
      {"en-US", std::int64_t{-42}, "D5", "-00042"},
      {"en-US", std::int64_t{255}, "X4", "00FF"},
      {"en-US", 12345.678, "E2", "1.23E+004"},
      {"en-US", 1.5, "", "1.5"},
      {"ru-RU", 1.5, "", "1,5"},
      {"en-US", std::int64_t{1714979289}, "", "1714979289"},
      {"en-US", 1234.5, "#,##0.00", "1,234.50"},
      {"ru-RU", 1234.5, "#,##0.00", "1 234,50"},
      {"en-US", -1234.5, "#,##0.00;(#,##0.00);zero", "(1,234.50)"},
      {"en-US", 0.0, "#,##0.00;(#,##0.00);zero", "zero"},
      {"en-US", 0.5, "0.#", "0.5"},
      {"en-US", 12.0, "0.##", "12"},
      {"en-US", 5.0, "000", "005"},
      {"en-US", 1234567.0, "#,##0,K", "1,235K"},
      {"en-US", 0.256, "0.0%", "25.6%"},
      {"en-US", 5551234.0, "(###) ###-####", "() 555-1234"},
      {"en-US", 42.0, "'#'0", "#42"},
      {"en-US", 1234.0, "0.00E+00", "1.23E+03"},
      {"en-US", when, "d", "5/6/2024"},
      {"ru-RU", when, "d", "06.05.2024"},
      {"en-US", when, "D", "Monday, May 06, 2024"},
      {"ru-RU", when, "D", "6 мая 2024 г."},
      {"en-US", evening, "g", "5/6/2024 7:08 PM"},
      {"ru-RU", evening, "g", "06.05.2024 19:08"},
      {"en-US", when, "G", "5/6/2024 7:08:09 AM"},
      {"ru-RU", when, "", "06.05.2024 7:08:09"},
      {"en-US", when, "T", "7:08:09 AM"},
      {"ru-RU", when, "Y", "Май 2024"},
      {"ru-RU", when, "M", "6 мая"},
      {"en-US", when, "s", "2024-05-06T07:08:09"},
      {"en-US", when, "yyyy-MM-dd HH:mm:ss.fff", "2024-05-06 07:08:09.750"},
      {"ru-RU", when, "dddd, d MMM yy", "понедельник, 6 май 24"},
      {"en-US", when, "ddd dd/MM hh tt", "Mon 06/05 07 AM"},
      {"ru-RU", when, "HH:mm 'ч.' \\d", "07:08 ч. d"},
      {"en-US", CValue("text"), "N2", "text"},
      {"en-US", CValue(), "N2", ""},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Rows are typed with ordinary spaces, which are swapped for the no-break space in ru-RU
    // numbers. Dates are left alone, since the spaces in their patterns are ordinary ones.
    std::string expected = cases[i].expected;
    // The tables hold the Russian group separator as a no-break space.
    if (std::string(cases[i].culture) == "ru-RU")
      for (std::size_t p; (p = expected.find(' ')) != std::string::npos && cases[i].value.IsNumeric();) expected.replace(p, 1, nb);
    EXPECT_EQ(FormatValue(cases[i].value, cases[i].pattern, *FindCulture(cases[i].culture)), expected)
        << "row " << i << ": " << cases[i].pattern;
  }
}

TEST(Formats, CulturesByNameAndRefusals) {
  EXPECT_EQ(FindCulture("ru-Ru")->name, "ru-RU");
  EXPECT_EQ(FindCulture("EN")->name, "en-US");
  EXPECT_EQ(FindCulture("de-DE"), nullptr);
  // D is a known letter but refuses a double, whereas Q is unknown to both the date and the number
  // path.
  EXPECT_THROW(FormatValue(CValue(1.5), "D2", DefaultCulture()), CReportError);
  EXPECT_THROW(FormatValue(CValue(FromCivil(2024, 1, 1)), "Q", DefaultCulture()), CReportError);
  EXPECT_THROW(FormatValue(CValue(1.5), "Q", DefaultCulture()), CReportError);
}

TEST(Formats, SpreadsheetPatterns) {
  // Using ru-RU shows that the number formats keep the comma and point of the format language
  // although the culture's own separators differ.
  const CCulture& ru = *FindCulture("ru-RU");
  EXPECT_EQ(SpreadsheetFormat("N2", CValue(1.0), ru), "#,##0.00");
  EXPECT_EQ(SpreadsheetFormat("P1", CValue(1.0), ru), "0.0%");
  EXPECT_EQ(SpreadsheetFormat("#,##0.00;(#,##0.00)", CValue(1.0), ru), "#,##0.00;(#,##0.00)");
  EXPECT_EQ(SpreadsheetFormat("d", CValue(FromCivil(2024, 1, 1)), ru), "dd.mm.yyyy");
  // The single-quoted literal must come out in double quotes, and the month letters in lower case.
  EXPECT_EQ(SpreadsheetFormat("D", CValue(FromCivil(2024, 1, 1)), ru), "d mmmm yyyy \"г.\"");
  EXPECT_EQ(SpreadsheetFormat("G", CValue(FromCivil(2024, 1, 1)), DefaultCulture()), "m/d/yyyy h:mm:ss AM/PM");
  EXPECT_EQ(SpreadsheetFormat("N2", CValue("x"), ru), "");
}

}  // namespace
}  // namespace reportengine
