// The computer principal's name on this computer: the stored name cut to its
// host name, else the computer's name lower-cased.
#include "authsvc-man/computer-principal.h"

#include <gtest/gtest.h>

#include <cwctype>

#include "commonlib/registry.h"
#include "commonlib/testing/test-machine.h"
#include "platform/security/accounts.h"
#include "commonlib/error.h"
#include "kerberos/utils.h"

namespace {

// Initialised at namespace scope, so the test machine is installed before the first test body
// runs.
ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("authsvc_man_tests");

TEST(ComputerPrincipal, TheStoredNameCutToItsHostName) {
  // The expected fallback is lower-cased the same way as in computer_principal_generate, so the
  // test holds on a computer with capitals in its name.
  std::wstring own = platform::security::ComputerName();
  for (auto& c : own) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  // "Host1" keeps its capital, since only the fallback is lower-cased. "host5$@REALM" needs both
  // cuts, and "D\h@R" and "$" end up empty and take the computer's name.
  const struct {
    std::wstring stored;
    std::wstring name;
  } cases[] = {
      {L"", own},
      {L"Host1", L"Host1"},
      {L"DOMAIN\\host2", L"host2"},
      {L"host3@REALM", L"host3"},
      {L"host4$", L"host4"},
      {L"host5$@REALM", L"host5"},
      {L"D\\h@R", own},
      {L"$", own},
  };
  const CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  for (const auto& c : cases) {
    // Each round overwrites the same value, so no case depends on the one before.
    ASSERT_TRUE(key.SetValue(std::wstring(L"AuthsvcPrincipal"), c.stored));
    EXPECT_EQ(Authsvc_man::computer_principal_get(nullptr), c.name) << c.stored;
  }
}

}  // namespace

namespace {

TEST(ComputerPrincipal, TheAdministratorsPrincipalKeepsTheRealmInCapitals) {
  // The realm column counts just for a user without a domain; with an empty realm as well, the
  // login stays bare.
  const struct {
    const wchar_t* user;
    const wchar_t* realm;
    const wchar_t* sent;
  } cases[] = {
      {L"CORP\\Admin", L"SRV", L"admin@CORP"},
      {L"Admin", L"srv.Local", L"admin@SRV.LOCAL"},
      {L"admin", L"", L"admin"},
      {L"Admin@corp.example", L"SRV", L"admin@CORP.EXAMPLE"},
      {L"CORP\\a@b", L"SRV", L"corp\\a@B"},
  };
  for (const auto& c : cases) EXPECT_EQ(Authsvc_man::admin_principal(c.user, c.realm), c.sent) << c.user;
  EXPECT_EQ(Authsvc_man::to_principal_form(L"CORP\\admin"), L"admin@CORP");
  EXPECT_EQ(Authsvc_man::to_principal_form(L"admin"), L"admin");
}

}  // namespace

namespace {

TEST(ComputerPrincipal, KerberosErrorsWithATextBecomeThatText) {
  const auto& texts = CKrb5ErrorTable::MakeInstance().Texts();
  if (texts.empty()) GTEST_SKIP() << "no Kerberos texts in this build's resources";
  const auto [code, text] = *texts.begin();
  try {
    // The inner handler supplies the current exception that rethrow_kerberos_error needs; the
    // outer one receives what it throws.
    try {
      throw CObError(code, "library text", OB_WHERE);
    } catch (const std::exception&) {
      Authsvc_man::rethrow_kerberos_error();
    }
  } catch (const CObError& e) {
    // 0x80004005 is E_FAIL, which is negative as a signed number, hence the cast.
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80004005u);
    EXPECT_EQ(e.What(), text);
  }
  try {
    try {
      // For a code without a text, both code and message must come through untouched.
      throw CObError(12345, "other", OB_WHERE);
    } catch (const std::exception&) {
      Authsvc_man::rethrow_kerberos_error();
    }
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 12345);
    EXPECT_EQ(e.What(), "other");
  }
}

}  // namespace
