/*
 * Quotes CSV fields through one template shared by narrow and wide strings, and joins them into
 * rows.
 */
#include "ui-console/csv-quote.h"

namespace ob_console {
namespace {

template <typename TChar>
std::basic_string<TChar> Quote(std::basic_string_view<TChar> field, TChar separator) {
  bool needs = false;
  for (const TChar c : field)
    if (c == separator || c == TChar('"') || c == TChar('\r') || c == TChar('\n')) {
      needs = true;
      break;
    }
  // An empty field also leaves here, so it stays empty rather than becoming a pair of quotes.
  if (!needs) return std::basic_string<TChar>(field);
  std::basic_string<TChar> out;
  out.reserve(field.size() + 2);
  out += TChar('"');
  for (const TChar c : field) {
    if (c == TChar('"')) out += TChar('"');
    out += c;
  }
  out += TChar('"');
  return out;
}

}  // namespace

std::string CsvQuote(std::string_view field, char separator) { return Quote<char>(field, separator); }
std::wstring CsvQuote(std::wstring_view field, wchar_t separator) { return Quote<wchar_t>(field, separator); }

std::wstring CsvRow(const std::vector<std::wstring>& fields, wchar_t separator) {
  std::wstring row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The separator goes before each field but the first, so a last empty field still shows: `a`
    // and an empty field give `a,`.
    if (i) row += separator;
    row += CsvQuote(fields[i], separator);
  }
  return row;
}

}  // namespace ob_console
