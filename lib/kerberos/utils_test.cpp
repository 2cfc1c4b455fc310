#include "kerberos/utils.h"

#include <gtest/gtest.h>

#include <array>

#include "commonlib/str.h"
#include "kerberos/context.h"
#include "kerberos/log.h"
#include "commonlib/winres.h"
#include "kerberos/testing/kdc_fixture.h"
#include "kerberos/testing/krb_test_util.h"

namespace {

std::string ResourceText(unsigned id) { return ob_str::ToNarrow(ob_res::LoadString(id), CP_UTF8); }

}  // namespace

// Each code of the table gets its resource text, the three faces of a wrong
// password share one text, and a code outside the table gets the library's text.
TEST(KerberosErrorTexts, TableCodesUseResourcesOthersTheLibrary) {
  std::size_t count = 0;
  const KerberosErrorText* table = KerberosErrorTable(&count);
  ASSERT_EQ(count, 37u);
  const auto& category = ob_krb::KerberosCategory();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = category.message(table[i].code);
    EXPECT_EQ(text, ResourceText(table[i].resourceId)) << "row " << i;
    EXPECT_EQ(text.find("not found"), std::string::npos) << "row " << i;
  }
  const auto wrongPassword = std::to_array<int>({-1765328360, -1765328353, 43787549});
  for (std::size_t i = 0; i < wrongPassword.size(); ++i) {
    EXPECT_EQ(category.message(wrongPassword[i]), ResourceText(9103)) << "row " << i;
  }
  // KRB5_CONFIG_BADFORMAT: not in the table.
  EXPECT_EQ(category.message(-1765328248), "Improper format of Kerberos configuration file");
  EXPECT_EQ(ResourceText(9141), "<string resource 9141 not found>");
}

// The Kerberos throw logs the code in lower-case hexadecimal with the text and
// the call site, and throws the code with the category's text.
TEST(KerberosErrorTexts, KerberosThrowLogsAndCarriesTheCode) {
  ob_test::CLogCapture log;
  try {
    ob_krb::KerberosThrow(static_cast<krb5_error_code>(0x96C73A06), "kerberos/test", 77, "Caller::Site");
    FAIL() << "no throw";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), -1765328378);
    EXPECT_EQ(e.What(), ResourceText(9104));
    EXPECT_EQ(e.Where(), " [kerberos/test:77 (Caller::Site)]");
  }
  const auto lines = log.Find(2, "** [THROW] [KERBEROS]");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "** [THROW] [KERBEROS] [0x96c73a06] " + ResourceText(9104) + " [kerberos/test:77 (Caller::Site)]");
}

// The check line of another library's code: its own tag, the same fields.
TEST(KerberosErrorTexts, LibraryThrowLineWithAnotherTag) {
  ob_test::CLogCapture log;
  LogLibraryThrow("** [THROW] [PKCS] [0x%x] %s [%s:%d (%s)]", "libhwauth/pkcs", 12, "CPkcs::Login", 0xA0u,
                  "PIN incorrect");
  EXPECT_EQ(log.Find(2, "** [THROW]"),
            (std::vector<std::string>{"** [THROW] [PKCS] [0xa0] PIN incorrect [libhwauth/pkcs:12 (CPkcs::Login)]"}));
  // The category under its system-wide name is the Kerberos one, with one table.
  EXPECT_EQ(&kerberos_error, &ob_krb::KerberosCategory());
  EXPECT_EQ(&CKrb5ErrorTable::MakeInstance(), &CKrb5ErrorTable::MakeInstance());
  EXPECT_EQ(kerberos_error.message(-1765328228), ResourceText(9101));
}

TEST(PrincipalName, WithAndWithoutRealm) {
  ob_test::SharedRealm();
  struct Case {
    const char* name;
    int flags;
    const char* expected;
  };
  const auto cases = std::to_array<Case>({
      {"user@SAMPLE", 0, "user@SAMPLE"},
      {"user@SAMPLE", KRB5_PRINCIPAL_UNPARSE_NO_REALM, "user"},
      {"svc/host@SAMPLE", KRB5_PRINCIPAL_UNPARSE_NO_REALM, "svc/host"},
      {"plain", 0, "plain@KELVO.TEST"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ob_krb::CPrincipal principal;
    ASSERT_EQ(krb5_parse_name(KrbContext(), cases[i].name, principal.Out()), 0) << "row " << i;
    EXPECT_EQ(GetPrincipalName(principal.Get(), cases[i].flags), cases[i].expected) << "row " << i;
  }
}

// The diagnostics name both principals and the encryption type and always write
// four time lines, lined up, even for an unset renew-until time.
TEST(LogCredentialsLines, PrincipalsEncryptionAndFourTimes) {
  ob_test::SharedRealm();
  ob_test::CLogCapture log;
  ob_krb::CCredsContents creds;
  ASSERT_EQ(krb5_parse_name(KrbContext(), "user@KELVO.TEST", &creds.creds.client), 0);
  ASSERT_EQ(krb5_parse_name(KrbContext(), "krbtgt/KELVO.TEST@KELVO.TEST", &creds.creds.server), 0);
  creds.creds.keyblock.enctype = ENCTYPE_AES256_CTS_HMAC_SHA1_96;
  creds.creds.times = {1000, 1000, 37000, 0};
  LogCredentials(creds.creds);
  std::vector<std::string> lines;
  for (const auto& [level, line] : log.Lines()) {
    EXPECT_EQ(level, 5) << line;
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "** [CLIENT_PRINCIPAL] user@KELVO.TEST");
  EXPECT_EQ(lines[1], "** [SERVER_PRINCIPAL] krbtgt/KELVO.TEST@KELVO.TEST");
  EXPECT_EQ(lines[2], "** [ENCRYPTION] AES-256 CTS mode with 96-bit SHA-1 HMAC");
  const auto prefixes = std::to_array<std::string>(
      {"** [AUTH_TIME]  ", "** [START_TIME] ", "** [END_TIME]   ", "** [RENEW_TILL] "});
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    EXPECT_EQ(lines[3 + i].rfind(prefixes[i], 0), 0u) << "row " << i;
    EXPECT_GT(lines[3 + i].size(), prefixes[i].size()) << "row " << i;
  }
}
