/*
 * Checks the text lookup in Russian and English, its two kinds of unknown key, and the spelling
 * rule for culture names. The lookup test switches the process's UI language for each row and puts
 * the earlier one back before it tries the unknown keys.
 */
#include "KelvoReportViewer/resources.h"

#include <gtest/gtest.h>

#include "platform/resource/ui-language.h"

namespace rview {
namespace {

namespace res = platform::resource;

// The texts come from the program's module in the process's UI language,
// whatever the configured culture; every form's text exists in both languages.
TEST(ResourcesTest, TextsByNameInTheUiLanguage) {
  struct Case {
    WORD language;
    std::string form, name, text;
  };
  // The "$this.Text" rows expect the same title in both languages; the other pairs differ, and so
  // show that the switch takes effect.
  const std::vector<Case> cases = {
      {res::kLangRussian, "frmSplash", "ERR_ERROR.Text", "Ошибка"},
      {res::kLangEnglish, "frmSplash", "ERR_ERROR.Text", "Error"},
      {res::kLangRussian, "frmMessageBox", "$this.Text", "Kelvo Report Viewer"},
      {res::kLangEnglish, "frmMessageBox", "$this.Text", "Kelvo Report Viewer"},
      {res::kLangRussian, "frmMessageBox", "btnDetails.Text", "&Детали >>"},
      {res::kLangEnglish, "frmMessageBox", "btnDetails.Text", "&Details >>"},
      {res::kLangRussian, "frmVcCreds", "lblPassword.Text", "Па&роль:"},
      {res::kLangEnglish, "frmMain", "ERR_FAILED_RENDER_REPORT.Text", "The report cannot be shown"},
      {res::kLangRussian, "frmMain", "ERR_PAR_MISSING_VALUE.Text", "Не задано значение параметра отчета"},
  };
  // The UI language belongs to the whole process, so it is saved here to keep later tests
  // unaffected.
  const WORD before = res::UiLanguage();
  for (const Case& c : cases) {
    res::SetUiLanguage(c.language);
    EXPECT_EQ(LoadResourceString(c.form, c.name), c.text) << c.form << ' ' << c.name << ' ' << c.language;
  }
  res::SetUiLanguage(before);
  // The key is the pair: a known form with an unknown name fails, and so does a known name under
  // an unknown form.
  EXPECT_THROW(LoadResourceString("frmSplash", "nothing.Text"), std::out_of_range);
  EXPECT_THROW(LoadResourceString("frmNothing", "ERR_ERROR.Text"), std::out_of_range);
}

TEST(ResourcesTest, CultureNames) {
  for (const char* name : {"ru-Ru", "EN-us", "de", "de-DE"}) EXPECT_TRUE(IsCultureName(name)) << name;
  // "r" is below the two-letter minimum, and the empty text has no language part.
  for (const char* name : {"Russian!", "", "ru_RU", "r"}) EXPECT_FALSE(IsCultureName(name)) << name;
}

}  // namespace
}  // namespace rview
