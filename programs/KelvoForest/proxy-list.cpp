/*
 * Cuts and joins lists of server names by plain character scans. Names are neither trimmed nor
 * escaped, so one that holds a separator comes back from a join as several.
 */
#include "KelvoForest/proxy-list.h"

namespace forest {

namespace {
bool IsSeparator(wchar_t c) { return c == L';' || c == L','; }
}  // namespace

std::vector<std::wstring> SplitTargets(const std::wstring& text) {
  std::vector<std::wstring> names(1);
  for (const wchar_t c : text) {
    if (IsSeparator(c)) {
      names.emplace_back();
    } else {
      names.back().push_back(c);
    }
  }
  return names;
}

std::set<std::wstring> SplitSavedProxies(const std::wstring& text) {
  std::set<std::wstring> names;
  if (text.empty()) return names;
  std::wstring piece;
  bool inRun = false;
  for (const wchar_t c : text) {
    if (IsSeparator(c)) {
      // Only the first separator of a run stores the piece: "a;;b" gives no empty name, while a
      // leading ";" does.
      if (!inRun) names.insert(piece);
      piece.clear();
      inRun = true;
    } else {
      piece.push_back(c);
      inRun = false;
    }
  }
  names.insert(piece);
  return names;
}

std::wstring JoinSavedProxies(const std::vector<std::wstring>& names) {
  std::wstring text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += L';';
    text += names[i];
  }
  return text;
}

}  // namespace forest
