// Text and path helpers of the controls library that the node-tree store relies
// on for its keys. Backslash is the only separator these know; a forward slash is
// an ordinary character. Pure functions: no state, any thread, never throw on
// bad input (only on allocation failure). Each comes for the project's wide text
// and for UTF-16 text, with the same results code unit by code unit.
#pragma once

#include <string>
#include <vector>

namespace ob_ctl {

// Removes spaces (U+0020 only) at the start (flag 1), the end (2) or both (3).
void TrimSpaces(std::wstring& text, int flags);
void TrimSpaces(std::u16string& text, int flags);

// Every pair of c becomes one c until no pair is left.
void CollapseRepeats(std::wstring& text, wchar_t c);
void CollapseRepeats(std::u16string& text, char16_t c);

// The normal form of a path: spaces trimmed at both ends, a backslash put at
// each end of a non-empty text, runs of backslashes collapsed, A-Z lowered (the
// C runtime's _wcslwr). An empty or all-space path gives the empty text.
std::wstring NormalizePath(const std::wstring& path);
std::u16string NormalizePath(const std::u16string& path);

// a, then (when b is not empty) a backslash unless a is empty or ends in one,
// then b; the result in normal form.
std::wstring CombinePath(const std::wstring& a, const std::wstring& b);
std::u16string CombinePath(const std::u16string& a, const std::u16string& b);

// The non-empty pieces of text between any of the delimiter characters, in
// order. An empty delimiter text gives the whole text as one piece (none when
// the text is empty).
void SplitString(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& pieces);
void SplitString(const std::u16string& text, const std::u16string& delimiters, std::vector<std::u16string>& pieces);
void SplitStringByChar(const std::wstring& text, wchar_t c, std::vector<std::wstring>& pieces);
void SplitStringByChar(const std::u16string& text, char16_t c, std::vector<std::u16string>& pieces);

}  // namespace ob_ctl
