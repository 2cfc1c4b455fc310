// Cultures and .NET format strings.
//
// A report formats its numbers and dates in its own language (the definition's
// Language, or en-US), never in the process locale: the tables here are the
// project's own, one per culture the server's reports use (ru-RU, en-US). They
// follow the forms of the .NET Framework 2.0 that the reports were written for.
// `FormatValue` implements .NET's standard and custom patterns for numbers
// ("N2", "#,##0.00;(#,##0.00)", "P1", "D5", "X") and dates ("d", "G",
// "dd MMMM yyyy HH:mm"); an unknown standard pattern throws CReportError.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "reportengine/value.h"

namespace reportengine {

struct CCulture {
  std::string name;
  std::string decimalSeparator, groupSeparator, negativeSign = "-";
  std::string currencySymbol;
  int currencyPositivePattern = 0;  // .NET's CurrencyPositivePattern (0 "$n", 1 "n$", 2 "$ n", 3 "n $")
  int currencyNegativePattern = 0;  // .NET's CurrencyNegativePattern (0 "($n)", 1 "-$n", 5 "-n$", 8 "-n $")
  int percentPositivePattern = 0;   // 0 "n %", 1 "n%"
  int percentNegativePattern = 0;   // 0 "-n %", 1 "-n%"
  std::string shortDate, longDate, shortTime, longTime, monthDay, yearMonth;
  std::string amDesignator, pmDesignator;
  std::string dateSeparator, timeSeparator;
  std::array<std::string, 12> monthNames, monthGenitiveNames, abbreviatedMonthNames;
  std::array<std::string, 7> dayNames, abbreviatedDayNames;  // from Sunday
};

// The culture of a name compared without case ("ru-Ru" is ru-RU); a bare
// language ("ru", "en") gives its country's table. Anything else: nullptr.
const CCulture* FindCulture(std::string_view name);
const CCulture& DefaultCulture();  // en-US

// .NET's value.ToString(pattern, culture). An empty pattern gives the value's
// default text in the culture.
std::string FormatValue(const CValue& value, std::string_view pattern, const CCulture& culture);

// The same pattern in the spreadsheet's number-format language, for typed
// cells: an empty text when it has no equivalent (the cell then keeps the
// formatted text).
std::string SpreadsheetFormat(std::string_view pattern, const CValue& value, const CCulture& culture);

}  // namespace reportengine
