/*
 * Checks the stored form of secrets, the key setting, and both places where secrets are kept. The
 * tests use the process environment, the registry and the credential store directly, so they first
 * remove or overwrite the entries they depend on where an old one would matter. Failures are
 * judged by the code in CObError.
 */
#include "bidet/cred-mngr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "platform/base/errors.h"
#include "platform/credentials/credentials.h"
#include "platform/registry/registry.h"

namespace {

using ob_str::shredded_string;

TEST(DbCreds, SecretsRoundTripThroughTheStoredForm) {
  for (const std::string& secret : {std::string(), std::string("p@ss'w\\rd"), std::string(60, 'z'),
                                   std::string("\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C")}) {
    const std::string a = db_creds::Encipher(shredded_string(secret.c_str()));
    const std::string b = db_creds::Encipher(shredded_string(secret.c_str()));
    EXPECT_EQ(a.size(), 88u);
    EXPECT_EQ(a.find_first_of("\r\n"), std::string::npos);
    // The filler is random: every stored text differs, all give the secret back.
    if (secret.size() < 60) {
      // A 60-byte secret is left out because 4 + 60 bytes fill the block, leaving no filler to
      // tell a from b.
      EXPECT_NE(a, b);
    }
    EXPECT_EQ(std::string(db_creds::Decipher(a).c_str()), secret);
    EXPECT_EQ(std::string(db_creds::Decipher(b).c_str()), secret);
    // Line breaks inside the text are skipped.
    EXPECT_EQ(std::string(db_creds::Decipher(a.substr(0, 40) + "\r\n" + a.substr(40)).c_str()), secret);
  }
  EXPECT_THROW(db_creds::Encipher(shredded_string(61, 'x')), std::length_error);
  EXPECT_TRUE(db_creds::Decipher("").empty());
}

TEST(DbCreds, TheKeyIsASetting) {
  // Enciphered before the variable is set, so the Decipher below runs with a different key.
  const std::string stored = db_creds::Encipher("secret");
  ::setenv(db_creds::kSecretKeyVariable, std::string(96, '7').c_str(), 1);
  std::string other;
  // Under the wrong key the length prefix is arbitrary. Either it is too large and the read
  // throws, or it happens to fit and other bytes come back; both outcomes are accepted as long as
  // the secret does not appear.
  try {
    other = db_creds::Decipher(stored).c_str();
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 38);  // a length prefix beyond the block
  }
  EXPECT_NE(other, "secret");
  EXPECT_EQ(std::string(db_creds::Decipher(db_creds::Encipher("secret")).c_str()), "secret");
  ::setenv(db_creds::kSecretKeyVariable, "12ab", 1);
  // Four digits instead of 96 make the setting malformed, which must throw and not fall back to
  // the default key.
  try {
    db_creds::Encipher("secret");
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_INVALID_DATA));
  }
  ::unsetenv(db_creds::kSecretKeyVariable);
}

TEST(DbCreds, TheAccountPasswordComesFromDbExt) {
  CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false);
  // A value left by an earlier run would let the read below succeed.
  key.DeleteValue("DbExt");
  try {
    db_creds::GetObuserPwd();
    FAIL() << "a missing DbExt passed";
  } catch (const CObError& e) {
    EXPECT_NE(e.Code(), 0);
  }
  // An empty stored text is a valid state, distinct from the missing value above, and means an
  // empty password.
  db_creds::WriteDbExt("");
  EXPECT_TRUE(db_creds::GetObuserPwd().empty());
  const ob_str::shredded_string password = db_creds::GeneratePassword();
  ASSERT_EQ(password.size(), 20u);
  EXPECT_EQ(std::string(password.c_str()).find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
            std::string::npos);
  db_creds::WriteDbExt(db_creds::Encipher(password));
  EXPECT_EQ(db_creds::GetObuserPwd(), password);
}

TEST(DbCreds, DbInfoCredentials) {
  EXPECT_EQ(db_creds::DbInfoTarget(""), "db-info");
  // Each byte masked, then two uppercase hexadecimal digits.
  EXPECT_EQ(db_creds::DbInfoTarget("ab"), "db-info3B38");
  try {
    db_creds::ReadDbInfo("absent");
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_NOT_FOUND));
  }
  db_creds::WriteDbInfoPlain("slony", "first");
  // A second write to the same name replaces the first credential.
  db_creds::WriteDbInfoPlain("slony", "second");
  EXPECT_EQ(db_creds::ReadDbInfo("slony"), "second");
  db_creds::WriteDbInfo("tvdb", "s3cret");
  // ReadDbInfo hands back the enciphered text, so the test deciphers it itself.
  EXPECT_EQ(std::string(db_creds::Decipher(db_creds::ReadDbInfo("tvdb")).c_str()), "s3cret");

  // A blob without a terminating zero reads as its characters.
  std::wstring target = L"raw";
  // Three little-endian UTF-16 units, 6 bytes with no zero unit after them. The record goes
  // straight to CredWriteW because WriteCredential builds its own blob from a string.
  std::uint8_t blob[] = {'a', 0, 'b', 0, 'c', 0};
  CREDENTIALW record{};
  record.Type = CRED_TYPE_GENERIC;
  record.Persist = CRED_PERSIST_LOCAL_MACHINE;
  record.TargetName = target.data();
  record.CredentialBlob = blob;
  record.CredentialBlobSize = sizeof blob;
  ASSERT_TRUE(CredWriteW(&record, 0));
  std::wstring user, secret;
  CCredMngr(CRED_TYPE_GENERIC, CRED_PERSIST_LOCAL_MACHINE).ReadCredential(L"raw", user, secret);
  EXPECT_EQ(secret, L"abc");
}

}  // namespace
