// Linked into a test program whose tests read its windows' texts in Russian,
// the programs' default language: the program's own process speaks Russian
// (test-main.cpp makes a test program speak English unless told otherwise).
// KELVO_UI_LANG still chooses when it is set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/resource/ui-language.h"

namespace {

class CRussianUi : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(platform::resource::kUiLanguageVariable) == nullptr)
      platform::resource::SetUiLanguage(platform::resource::kLangRussian);
  }
};

[[maybe_unused]] ::testing::Environment* const kRussianUi = ::testing::AddGlobalTestEnvironment(new CRussianUi);

}  // namespace
