#include "commonlib/user.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/testing/machine-root.h"

namespace {

class UserNames : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = platform::MachineRoot() / "krb5.conf";
    std::ofstream(path) << "[libdefaults]\n  default_realm = CORP.EXAMPLE\n"
                           "[realms]\n  CORP.EXAMPLE = {\n    kdc = 127.0.0.1:88\n  }\n";
    ::setenv("KRB5_CONFIG", path.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("KRB5_CONFIG"); }

  ob_test::CMachineRoot m_root;
};

}  // namespace

// The domain form becomes the principal form with the realm's DNS name in upper
// case; other forms and failures leave the name as typed.
TEST_F(UserNames, DomainFormBecomesThePrincipalForm) {
  struct Case {
    const wchar_t* typed;
    const wchar_t* normalized;
  };
  const Case cases[] = {
      {L"corp\\alice", L"alice@CORP.EXAMPLE"},
      {L"CORP.example\\bob", L"bob@CORP.EXAMPLE"},
      {L"corp\\carol@corp", L"corp\\carol@corp"},  // "corp@CORP" is no domain: unchanged
      {L"alice@corp", L"alice@corp"},     // no backslash: unchanged
      {L"alice", L"alice"},               // a bare name: unchanged
      {L"unknown\\alice", L"unknown\\alice"},  // the domain lookup fails: unchanged
      {L"corp\\", L"corp\\"},             // the parser refuses, no at sign: as typed
  };
  for (const Case& c : cases) EXPECT_EQ(ob_user::NormalizeUserName(c.typed), c.normalized);
}

TEST_F(UserNames, AnUnknownDomainThrowsItsWindowsError) {
  try {
    ob_user::GetFqdnName(L"unknown");
    FAIL() << "no error";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_NO_SUCH_DOMAIN));
  }
  EXPECT_EQ(ob_user::GetFqdnName(L"Corp"), L"CORP.EXAMPLE");
}
