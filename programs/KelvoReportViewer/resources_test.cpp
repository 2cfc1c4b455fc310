#include "KelvoReportViewer/resources.h"

#include <gtest/gtest.h>

namespace rview {
namespace {

TEST(ResourcesTest, TextsByNameAndCulture) {
  struct Case {
    std::string form, name, culture, text;
  };
  const std::vector<Case> cases = {
      {"frmSplash", "ERR_ERROR.Text", "ru-Ru", "Ошибка"},
      {"frmSplash", "ERR_ERROR.Text", "EN-us", "Error"},
      {"frmSplash", "ERR_ERROR.Text", "de-DE", "Ошибка"},  // no German set: the default
      {"frmMessageBox", "$this.Text", "en-US", "Kelvo Report Viewer"},  // only in the default set
      {"frmMessageBox", "btnDetails.Text", "ru-RU", "&Детали >>"},
      {"frmMain", "ERR_FAILED_RENDER_REPORT.Text", "en-US", "The report cannot be shown"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadResourceString(c.form, c.name, c.culture), c.text) << c.name << c.culture;
  EXPECT_THROW(LoadResourceString("frmSplash", "ERR_ERROR.Text", "Russian!"), std::invalid_argument);
  EXPECT_THROW(LoadResourceString("frmSplash", "ERR_ERROR.Text", ""), std::invalid_argument);
  EXPECT_THROW(LoadResourceString("frmSplash", "nothing.Text", "ru-RU"), std::out_of_range);
}

}  // namespace
}  // namespace rview
