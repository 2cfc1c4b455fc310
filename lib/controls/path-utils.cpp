/*
 * Implements the text and path helpers once as templates and exposes them for wide and UTF-16
 * strings through thin overloads, so both kinds follow the same steps. CombinePath joins its parts
 * and leaves the rest to NormalizePath, which trims, adds the outer backslashes, collapses runs
 * and lowers the case, in that order.
 */
#include "controls/path-utils.h"

#include "commonlib/crt.h"

namespace ob_ctl {

namespace {

template <typename S>
void TrimSpacesT(S& text, int flags) {
  using C = typename S::value_type;
  // An all-space text has no last other character, so the erase starts at 0 and empties it.
  if (flags & 2) {
    const auto last = text.find_last_not_of(C(' '));
    text.erase(last == S::npos ? 0 : last + 1);
  }
  // min turns a "not found" result into the text's length, so a text of spaces only is removed
  // whole.
  if (flags & 1) text.erase(0, std::min(text.find_first_not_of(C(' ')), text.size()));
}

// Replaces every occurrence of `from` by `to`, never searching the inserted text.
template <typename S>
int ReplaceAllT(S& text, const S& from, const S& to) {
  // An empty text is found at every position, so the loop below would never end.
  if (from.empty()) return 0;
  int count = 0;
  for (auto pos = text.find(from); pos != S::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
    ++count;
  }
  return count;
}

// One pass does not finish a long run, since replaced text is not searched again: five backslashes
// become three, then two, then one. Each replacing pass shortens the text, so the loop ends.
template <typename S>
void CollapseRepeatsT(S& text, typename S::value_type c) {
  const S pair(2, c);
  const S one(1, c);
  while (ReplaceAllT(text, pair, one) != 0) {
  }
}

template <typename S>
S NormalizePathT(const S& path) {
  using C = typename S::value_type;
  S text = path;
  // Trimming comes first so that the backslashes go next to the name and an all-space path stays
  // empty. Collapsing comes after they are added.
  TrimSpacesT(text, 3);
  if (!text.empty() && text.front() != C('\\')) text.insert(text.begin(), C('\\'));
  if (!text.empty() && text.back() != C('\\')) text.push_back(C('\\'));
  CollapseRepeatsT(text, C('\\'));
  ob_crt::Wcslwr(text);
  return text;
}

// Only the outer ends of the joined text are trimmed; spaces where the parts meet stay, so "a "
// and "b" give "\a \b\".
template <typename S>
S CombinePathT(const S& a, const S& b) {
  using C = typename S::value_type;
  S text = a;
  if (!b.empty()) {
    if (!text.empty() && text.back() != C('\\')) text.push_back(C('\\'));
    text += b;
  }
  return NormalizePathT(text);
}

template <typename S>
void SplitStringT(const S& text, const S& delimiters, std::vector<S>& pieces) {
  // Clears the output before reading the input, so `text` and `delimiters` must not be elements of
  // `pieces`.
  pieces.clear();
  if (delimiters.empty()) {
    if (!text.empty()) pieces.push_back(text);
    return;
  }
  std::size_t start = 0;
  // Runs one step past the last character so that the end closes the final piece like a delimiter.
  // In ",a,,b," the pieces of zero length are skipped, leaving "a" and "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || delimiters.find(text[i]) != S::npos) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
}

}  // namespace

void TrimSpaces(std::wstring& text, int flags) { TrimSpacesT(text, flags); }
void TrimSpaces(std::u16string& text, int flags) { TrimSpacesT(text, flags); }
void CollapseRepeats(std::wstring& text, wchar_t c) { CollapseRepeatsT(text, c); }
void CollapseRepeats(std::u16string& text, char16_t c) { CollapseRepeatsT(text, c); }
std::wstring NormalizePath(const std::wstring& path) { return NormalizePathT(path); }
std::u16string NormalizePath(const std::u16string& path) { return NormalizePathT(path); }
std::wstring CombinePath(const std::wstring& a, const std::wstring& b) { return CombinePathT(a, b); }
std::u16string CombinePath(const std::u16string& a, const std::u16string& b) { return CombinePathT(a, b); }
void SplitString(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& pieces) {
  SplitStringT(text, delimiters, pieces);
}
void SplitString(const std::u16string& text, const std::u16string& delimiters, std::vector<std::u16string>& pieces) {
  SplitStringT(text, delimiters, pieces);
}
void SplitStringByChar(const std::wstring& text, wchar_t c, std::vector<std::wstring>& pieces) {
  // The delimiter text has length one even for a zero character, so the whole-text case for empty
  // delimiters cannot occur here.
  SplitStringT(text, std::wstring(1, c), pieces);
}
void SplitStringByChar(const std::u16string& text, char16_t c, std::vector<std::u16string>& pieces) {
  SplitStringT(text, std::u16string(1, c), pieces);
}

}  // namespace ob_ctl
