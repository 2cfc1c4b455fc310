// The console's one CSV quoting, used by every list export: a field holding the
// separator, a double quote, a carriage return or a line feed is written inside
// double quotes with each of its quotes doubled; any other field is written byte
// for byte. The writers join the quoted fields with their separator (a tab or a
// comma) and end each row with "\r\n". Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ob_console {

std::string CsvQuote(std::string_view field, char separator);
std::wstring CsvQuote(std::wstring_view field, wchar_t separator);

// The fields quoted and joined, without a line end.
std::wstring CsvRow(const std::vector<std::wstring>& fields, wchar_t separator);

}  // namespace ob_console
