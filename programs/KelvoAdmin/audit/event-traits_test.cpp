// The event traits: names by severity, category and component, the first of two
// names of one id, defaults for what the cache does not hold, a load through the
// real client library from the stand-in's audit model, one failed load shown
// once, and the cache asked for after it was destroyed at exit.
#include "audit/event-traits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "cmid/cmid.h"
#include "console-pages/general-page.h"
#include "controls/skin-button.h"
#include "controls/wizard.h"
#include "tools/rarod-standin/standin-audit.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using admin_audit::CEventTraits;

std::wstring Ui(unsigned id) { return ob_ctl::LoadUiString(id); }

TEST(EventTraits, NamesByCodeAndDefaults) {
  ob_ctl::SkinResourceModule() = nullptr;
  const CEventTraits traits({{5, L"authsvc"}, {5, L"second name"}, {6, L"console"}},
                            {{63, L"Logins"}, {1, L"Rules"}});
  struct Case {
    std::uint32_t code;
    std::wstring severity;
    int image;
    std::wstring category;
  };
  const Case cases[] = {
      {0x04000000u, Ui(10126), 2, traits.GetDefaultText()},
      {0x01000000u | (1u << 10), Ui(10128), 0, L"Rules"},
      {0x02000000u | (63u << 10) | 0x3FF, Ui(10125), 1, L"Logins"},  // bits 0-9 never count
      {0x08000000u, Ui(10127), 3, traits.GetDefaultText()},
      {0x10000000u, traits.GetDefaultText(), 3, traits.GetDefaultText()},
      {0x03000000u, traits.GetDefaultText(), 3, traits.GetDefaultText()},
      {0, traits.GetDefaultText(), 3, traits.GetDefaultText()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(traits.GetSeverityName(c.code), c.severity) << std::hex << c.code;
    EXPECT_EQ(traits.GetSeverityImage(c.code), c.image) << std::hex << c.code;
    EXPECT_EQ(traits.GetCategoryName(c.code), c.category) << std::hex << c.code;
  }
  EXPECT_EQ(traits.GetComponentName(5), L"authsvc");
  EXPECT_EQ(traits.GetComponentName(6), L"console");
  EXPECT_EQ(traits.GetComponentName(7), traits.GetDefaultText());
  EXPECT_EQ(traits.GetDefaultText(), Ui(admin_audit::kUnknownTraitText));
}

TEST(EventTraits, LoadedFromTheDaemonAndAFailureShownOnce) {
  ob_ctl::SkinResourceModule() = nullptr;
  rarod_standin::CRarodModel model;
  rarod_standin::CAuditModel audit;
  audit.Install(model);
  rarod_standin::CRarodStandin server{model};
  rarod_standin::CAuditModel::SState state;
  state.components = {{5, L"authsvc"}};
  state.categories = {{2, L"Rules"}, {2, L"not this"}};
  state.severities = {{1, L"ignored"}};
  audit.SetState(state);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 60);
  std::vector<std::string> shown;
  console::SetPageErrorReporter([&](HWND, const std::exception& e) { shown.push_back(e.what()); });

  audit.FailCall(rarod_standin::CallId::GetEventTraits, 1, "no audit database");
  const CEventTraits failed;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("no audit database"), std::string::npos) << shown[0];
  EXPECT_EQ(failed.GetComponentName(5), failed.GetDefaultText());
  EXPECT_EQ(failed.GetSeverityName(0x04000000u), Ui(10126));

  // The library keeps the lists once read; a failed read is not kept.
  const CEventTraits loaded;
  EXPECT_EQ(loaded.GetComponentName(5), L"authsvc");
  EXPECT_EQ(loaded.GetCategoryName(2u << 10), L"Rules");
  EXPECT_EQ(shown.size(), 1u);

  console::SetPageErrorReporter(nullptr);
}

// At exit the cache goes; a handler that asks for it afterwards gets the error.
void AskAfterExit() {
  try {
    CEventTraits::Instance();
  } catch (const std::logic_error& e) {
    if (std::string(e.what()) == "Dead Reference Detected") std::_Exit(42);
  }
  std::_Exit(1);
}

TEST(EventTraitsDeathTest, AUseAfterTheCacheWentAtExitThrows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        console::SetPageErrorReporter([](HWND, const std::exception&) {});
        std::atexit(AskAfterExit);  // runs after the cache's own exit handler
        CEventTraits::Instance().GetDefaultText();
        std::exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
