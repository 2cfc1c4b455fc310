// The password reset onto real token media: SoftHSM2 as the PKCS#11 library
// (its token store in the test's machine, initialised with softhsm2-util) and
// the iButton stand-in library, both found by the back-ends' own providers.
// The watch lists them, the reset writes the principal and a 253-character
// password, the server gets that same password, and the token read back holds
// both; a wrong PIN writes nothing and sends nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "commonlib/testing/test-machine.h"
#include "libhwauth/etoken-provider.h"
#include "libhwauth/ibutton-provider.h"
#include "libhwauth/testing/token-standins.h"
#include "libprincipal/credentials.h"
#include "password-reset.h"
#include "testing/soft-token.h"
#include "testing/users-standin.h"
#include "users-common.h"

namespace fs = std::filesystem;

namespace {

const auto* const g_machine = ob_test::InstallTestMachine("users-token-test");

const std::uint8_t kKey[8] = {0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

TEST(TokenReset, SoftHsmAndIButtonThroughTheWatch) {
  ASSERT_TRUE(users_test::MakeSoftToken(g_machine->Folder() / "softhsm", ob_test::SystemFolder(), SOFTHSM2_MODULE));
  ob_test::CMirelStandin mirel;
  ASSERT_TRUE(mirel.Place());
  mirel.Insert(0x21, kKey, "Key A", "0122334455667788");

  users_test::CUsersStandin standin;
  standin.settings.AddPrincipal(kelvo_users::MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));

  CPkcsWrapper wrapper;
  auto pkcs11 = std::make_shared<CETokenProvider>(&wrapper);
  auto ibutton = std::make_shared<CIButtonProvider>();
  kelvo_users::CTokenWatch watch(ibutton, pkcs11, true);
  std::mutex lock;
  std::condition_variable changed;
  int heard = 0;
  watch.Subscribe([&] {
    std::lock_guard g(lock);
    ++heard;
    changed.notify_all();
  });
  watch.StartPolling();
  {
    std::unique_lock g(lock);
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(20), [&] { return heard > 0; }));
  }
  const auto tokens = watch.GetTokens();
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0]->Kind(), 1);  // the iButton provider first, as the dialog lists them
  EXPECT_EQ(tokens[1]->Kind(), 2);
  EXPECT_TRUE(tokens[1]->IsPresentEmpty());
  EXPECT_EQ(kelvo_users::TokenRule(tokens[0].get(), true, false, false, false).pin, false);
  EXPECT_EQ(kelvo_users::TokenRule(tokens[1].get(), true, false, false, false).pin, true);

  kelvo_users::CUsersPasswordSink sink;
  kelvo_users::CTokenPasswordReset reset;
  // A wrong PIN: the token refuses, the server hears nothing.
  auto from = standin.model.LoggedCallCount();
  auto result = reset.Run("anna@KELVO.TEST", tokens[1], "0000", sink);
  EXPECT_EQ(result.outcome, kelvo_users::CTokenPasswordReset::Outcome::kTokenFailed);
  EXPECT_TRUE(standin.CallsFrom(from, rarod_standin::CallId::ChangePassword).empty());

  result = reset.Run("anna@KELVO.TEST", tokens[1], "1234", sink);
  ASSERT_EQ(result.outcome, kelvo_users::CTokenPasswordReset::Outcome::kDone) << result.error;
  const std::string password(reset.LastPassword().begin(), reset.LastPassword().end());
  EXPECT_EQ(password.size(), 253u);
  EXPECT_EQ(standin.users.State().passwords.at(L"anna@kelvo.test"), std::wstring(password.begin(), password.end()));
  const auto& medium = static_cast<kelvo_users::CProviderTokenRecord&>(*tokens[1]).Medium();
  const auto back = pkcs11->Read(medium, "1234");
  EXPECT_EQ(back->Name(), "anna@KELVO.TEST");
  const auto deciphered = back->DecipherTokenPassword();
  ASSERT_TRUE(deciphered);
  EXPECT_EQ(std::string(deciphered->begin(), deciphered->end()), password);

  // The iButton medium: no PIN.
  result = reset.Run("anna@KELVO.TEST", tokens[0], "", sink);
  ASSERT_EQ(result.outcome, kelvo_users::CTokenPasswordReset::Outcome::kDone) << result.error;
  const auto& key = static_cast<kelvo_users::CProviderTokenRecord&>(*tokens[0]).Medium();
  const auto onKey = ibutton->Read(key, "");
  EXPECT_EQ(onKey->Name(), "anna@KELVO.TEST");
  EXPECT_EQ(onKey->DecipherTokenPassword()->size(), 253u);
  watch.Stop();
}

}  // namespace
