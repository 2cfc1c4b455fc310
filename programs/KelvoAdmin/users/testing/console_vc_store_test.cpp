// The quick start's credentials store over the shell's stored vCenter
// credentials: told or not as the wizard asks, the password kept only when
// asked, the store's telling on again after a quiet change (also after a
// failing one), and held credentials given without asking.
#include <gtest/gtest.h>

#include <stdexcept>

#include "console-vc-store.h"

namespace {

struct CRecorder {
  std::vector<std::wstring> saved;  // "host user password"
  std::vector<std::wstring> told;   // hosts
  bool failSave = false;
  admin::SVcCredsStore Store() {
    return {[](const std::wstring&, rarod::creds_t*) { return false; },
            [this](const std::wstring&, const rarod::creds_t& c) {
              if (failSave) throw std::runtime_error("the store is full");
              saved.push_back(c.host + L" " + c.user + L" " + std::wstring(c.password.begin(), c.password.end()));
            },
            [this](const rarod::creds_t& c) { told.push_back(c.host); }};
  }
};

class CNoPrompt : public admin::IVcCredsPrompt {
 public:
  bool Prompt(rarod::creds_t&, bool&) override {
    ++asked;
    return false;
  }
  int asked = 0;
};

TEST(ConsoleVcStore, ToldOnlyWhenAskedAndTellingOnAgain) {
  CRecorder recorder;
  admin::CVcCredentials credentials(recorder.Store());
  kelvo_users::CConsoleVcStore store(credentials);

  // After a failed test: stored without the password, the server not told.
  EXPECT_FALSE(store.Set(rarod::creds_t(L"VC.KELVO.TEST", L"admin", rarod::Password(L"secret")), false, false));
  EXPECT_EQ(recorder.told, std::vector<std::wstring>{});
  ASSERT_FALSE(recorder.saved.empty());
  EXPECT_EQ(recorder.saved.back(), L"VC.KELVO.TEST  ");
  EXPECT_EQ(credentials.Held().user, L"admin");

  // After a good test: kept with the password at once; told when the wizard
  // makes the news (on its worker).
  const auto news = store.Set(rarod::creds_t(L"VC.KELVO.TEST", L"root", rarod::Password(L"secret")), true, true);
  EXPECT_EQ(recorder.saved.back(), L"VC.KELVO.TEST root secret");
  EXPECT_EQ(recorder.told, std::vector<std::wstring>{});
  ASSERT_TRUE(news);
  news();
  EXPECT_EQ(recorder.told, std::vector<std::wstring>{L"VC.KELVO.TEST"});

  // A quiet change that fails leaves the telling on for the next.
  recorder.failSave = true;
  EXPECT_THROW(store.Set(rarod::creds_t(L"VC2", L"a", {}), true, false), std::runtime_error);
  recorder.failSave = false;
  const auto again = store.Set(rarod::creds_t(L"VC3", L"b", {}), true, true);
  ASSERT_TRUE(again);
  again();
  EXPECT_EQ(recorder.told.back(), L"VC3");

  // Held: given at once.
  CNoPrompt prompt;
  const auto held = credentials.Ask(prompt);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->creds.host, L"VC3");
  EXPECT_FALSE(held->tell);
  EXPECT_EQ(prompt.asked, 0);
}

}  // namespace
