#include "ui-console/literal-match.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <vector>

namespace {

using ob_console::MatchesLiteral;

// Typed text against a row's texts: a plain, case-folded substring; pattern
// characters match only themselves.
TEST(LiteralMatch, TypedTextIsASubstringNeverAPattern) {
  struct Case {
    const wchar_t* typed;
    std::vector<std::wstring> row;
    bool matches;
  };
  const std::vector<Case> cases = {
      {L"", {}, true},
      {L"", {L"anything"}, true},
      {L"adm", {L"Alice", L"ADMINISTRATORS"}, true},
      {L"ADM", {L"kadmin/admin@REALM"}, true},
      {L"bob", {L"Alice", L"admins"}, false},
      {L"a.c", {L"abc"}, false},
      {L"a.c", {L"x a.c y"}, true},
      {L".*", {L"abc"}, false},
      {L".*", {L"1.*2"}, true},
      {L"\\E(", {L"abc\\E(x"}, true},
      {L"\\E(", {L"abcE("}, false},
      {L"[a-z]", {L"q"}, false},
      {L"(", {L"f(x)"}, true},
      {L"$^", {L"a$^b"}, true},
      {L"\x0418\x0412\x0410\x041D", {L"\x0438\x0432\x0430\x043D\x043E\x0432"}, true},  // Cyrillic, any case
      {L"long text", {L"long"}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(MatchesLiteral(cases[i].typed, cases[i].row), cases[i].matches) << "row " << i;
}

// The folding does not follow the process's locale: under a Turkish locale "I"
// still matches "i".
TEST(LiteralMatch, FoldingIgnoresTheProcessLocale) {
  const char* before = setlocale(LC_ALL, nullptr);
  const std::string saved = before ? before : "C";
  if (setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) setlocale(LC_ALL, "C.UTF-8");
  EXPECT_TRUE(MatchesLiteral(L"ADMIN", {L"kadmin"}));
  EXPECT_TRUE(MatchesLiteral(L"i", {L"ID"}));
  setlocale(LC_ALL, saved.c_str());
}

}  // namespace
