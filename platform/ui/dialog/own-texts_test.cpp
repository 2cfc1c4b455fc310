// The window layer's own dialog texts: every one in both UI languages, and
// the look-up by the process's UI language.
#include "platform/ui/dialog/own-texts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/resource/ui-language.h"

namespace {

using platform::ui::EOwnText;
using platform::ui::OwnText;
using platform::ui::OwnTextW;
namespace res = platform::resource;

struct SCase {
  EOwnText id;
  std::u32string russian;
  std::u32string english;
};

// A few texts looked up in each language: a button of the message box, a
// prompt put after a path, a month in both its forms, a weekday, a window menu
// item with its accelerator, and the suffix English leaves empty.
const SCase kLookedUp[] = {
    {EOwnText::kBoxOk, U"ОК", U"OK"},
    {EOwnText::kFileReplacePrompt, U" уже существует.\nВы хотите заменить его?",
     U" already exists.\nDo you want to replace it?"},
    {EOwnText::kMonth5, U"Май", U"May"},
    {EOwnText::kMonthOf5, U"мая", U"May"},
    {EOwnText::kWeekday7, U"Вс", U"Su"},
    {EOwnText::kMenuClose, U"&Закрыть\tAlt+F4", U"&Close\tAlt+F4"},
    {EOwnText::kLongDateYearSuffix, U" г.", U""},
    {EOwnText::kCredCancel, U"Отмена", U"Cancel"},
};

bool IsCyrillic(char32_t c) { return c >= 0x0400 && c <= 0x04FF; }
bool IsLatin(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

bool HasCyrillic(const std::u32string& s) {
  for (char32_t c : s)
    if (IsCyrillic(c)) return true;
  return false;
}

// Whether a word of the text has letters of both alphabets (a Latin letter
// typed for its Cyrillic look-alike, or the other way round).
bool MixesAlphabets(const std::u32string& s) {
  bool cyrillic = false, latin = false;
  for (char32_t c : s + U" ") {
    if (IsCyrillic(c)) {
      cyrillic = true;
    } else if (IsLatin(c)) {
      latin = true;
    } else if (c != U'&') {  // a mnemonic's mark may stand inside a word
      if (cyrillic && latin) return true;
      cyrillic = latin = false;
    }
  }
  return false;
}

// The texts looked up in each language; every text there in Russian, no
// English text with a letter of the other language in it, and no word of
// either with letters of both.
TEST(OwnTextsTest, EveryTextInBothLanguages) {
  for (const SCase& c : kLookedUp) {
    SCOPED_TRACE(static_cast<int>(c.id));
    EXPECT_EQ(OwnText(c.id, res::kLangRussian), c.russian);
    EXPECT_EQ(OwnText(c.id, res::kLangEnglish), c.english);
  }
  for (std::size_t k = 0; k < static_cast<std::size_t>(EOwnText::kCount); ++k) {
    SCOPED_TRACE(k);
    const std::u32string russian = OwnText(static_cast<EOwnText>(k), res::kLangRussian);
    const std::u32string english = OwnText(static_cast<EOwnText>(k), res::kLangEnglish);
    EXPECT_FALSE(russian.empty());
    EXPECT_FALSE(HasCyrillic(english));
    EXPECT_FALSE(MixesAlphabets(russian));
    EXPECT_FALSE(MixesAlphabets(english));
  }
  // A language the layer does not speak gets Russian, and an id out of range nothing.
  EXPECT_EQ(OwnText(EOwnText::kSheetCancel, 0x0407), std::u32string(U"Отмена"));
  EXPECT_EQ(OwnText(EOwnText::kCount, res::kLangEnglish), std::u32string());
}

// Without a language named, the process's UI language chooses, in both the
// narrow and the wide form.
TEST(OwnTextsTest, TheProcessLanguageChooses) {
  const WORD before = res::UiLanguage();
  for (const WORD language : {res::kLangRussian, res::kLangEnglish, res::kLangRussian}) {
    res::SetUiLanguage(language);
    for (std::size_t k = 0; k < static_cast<std::size_t>(EOwnText::kCount); ++k) {
      const auto id = static_cast<EOwnText>(k);
      const std::u32string want = OwnText(id, language);
      EXPECT_EQ(OwnText(id), want) << k;
      EXPECT_EQ(OwnTextW(id), std::wstring(want.begin(), want.end())) << k;
    }
    for (const SCase& c : kLookedUp) EXPECT_EQ(OwnText(c.id), language == res::kLangEnglish ? c.english : c.russian);
  }
  res::SetUiLanguage(before);
}

}  // namespace
