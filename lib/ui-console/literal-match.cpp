/*
 * Finds typed text in a row's texts whatever the case: both sides are folded to lower case one
 * wchar_t at a time, then searched as plain text.
 */
#include "ui-console/literal-match.h"

#include <locale.h>
#include <wctype.h>

namespace ob_console {
namespace {

// Made once and kept for the process's life; when newlocale fails it stays null and FoldCase
// lowers only A to Z.
locale_t UnicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::wstring FoldCase(std::wstring_view text) {
  std::wstring out(text);
  const locale_t loc = UnicodeLocale();
  for (auto& c : out)
    c = loc ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc))
            : (c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c);
  return out;
}

bool CLiteralMatcher::Matches(std::wstring_view text) const {
  if (m_folded.empty()) return true;
  // Folding keeps the length, so a shorter text cannot match and need not be folded.
  if (text.size() < m_folded.size()) return false;
  return FoldCase(text).find(m_folded) != std::wstring::npos;
}

bool CLiteralMatcher::Matches(const std::vector<std::wstring>& texts) const {
  if (m_folded.empty()) return true;
  for (const auto& t : texts)
    if (Matches(t)) return true;
  return false;
}

bool MatchesLiteral(std::wstring_view typed, const std::vector<std::wstring>& texts) {
  return CLiteralMatcher(typed).Matches(texts);
}

}  // namespace ob_console
