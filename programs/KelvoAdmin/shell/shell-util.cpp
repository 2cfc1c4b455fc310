/*
 * Reads numbers from page text and lowers or trims it; both number readers accept a valid
 * beginning and ignore what follows.
 */
#include "shell-util.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace admin {

double ParseDoubleEnglish(const std::wstring& text) {
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  if (c == static_cast<locale_t>(0)) return 0;
  const std::string narrow(text.begin(), text.end());
  char* end = nullptr;
  const double value = strtod_l(narrow.c_str(), &end, c);
  freelocale(c);
  // Nothing consumed means no number; "1.5 GB" gives 1.5.
  return end == narrow.c_str() ? 0 : value;
}

long ParseLong(const std::wstring& text) {
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.c_str(), &end, 10);
  return end == text.c_str() ? 0 : value;
}

std::wstring ToLowerCopy(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

void TrimChars(std::wstring& text, wchar_t ch, unsigned flags) {
  if (flags & 2) {
    // npos means the text is empty or all `ch`, and erasing from 0 empties it. For "ab  " `last`
    // is 1, so the erase starts at 2.
    const auto last = text.find_last_not_of(ch);
    text.erase(last == std::wstring::npos ? 0 : last + 1);
  }
  if (flags & 1) text.erase(0, text.find_first_not_of(ch) == std::wstring::npos ? text.size() : text.find_first_not_of(ch));
}

}  // namespace admin
