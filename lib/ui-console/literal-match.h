// The console's one text filter: the typed text, folded to lower case by
// Unicode's rules whatever the process's locale is, as a plain substring of any
// of a row's texts. The search and filter boxes call it; nothing typed is ever
// read as a pattern, so "\E(" or ".*" match only themselves. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ob_console {

// The text folded to lower case (Unicode rules, fixed locale).
std::wstring FoldCase(std::wstring_view text);

// True when `typed` is empty or occurs, case-insensitively, in one of `texts`.
bool MatchesLiteral(std::wstring_view typed, const std::vector<std::wstring>& texts);

// The same test with the typed text folded once, for filtering many rows.
class CLiteralMatcher {
 public:
  explicit CLiteralMatcher(std::wstring_view typed) : m_folded(FoldCase(typed)) {}
  bool Empty() const { return m_folded.empty(); }
  bool Matches(std::wstring_view text) const;
  bool Matches(const std::vector<std::wstring>& texts) const;

 private:
  std::wstring m_folded;
};

}  // namespace ob_console
