// The last active principal in the user's credential store, and the conversion
// of the older layout (hexadecimal user name in the registry, hexadecimal block
// as the credential's text).
#include "libprincipal/principal-storage.h"

#include <gtest/gtest.h>

#include "commonlib/registry.h"
#include "commonlib/testing/test-machine.h"
#include "libprincipal/cred-mngr.h"
#include "platform/credentials/credentials.h"

namespace {

// Initialised at namespace scope, so the test machine is installed before main starts the first
// test.
const auto* const g_machine = ob_test::InstallTestMachine("libprincipal-storage-test");

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned loop variable keeps both indexes within 0 to 15 for bytes above 0x7f as well;
  // 0x5a gives digits 5 and 10, the text "5A".
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

bool HasOldUserName() {
  std::string name;
  return CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_QUERY_VALUE, true)
      .GetValue(std::string("UserName"), name);
}

// No providers are needed, since these tests make only user principals. The member order matters:
// last is built from factory and storage, which must exist by then.
struct Storage : ::testing::Test {
  std::shared_ptr<CPrincipalFactory> factory = std::make_shared<CPrincipalFactory>(nullptr, nullptr);
  std::shared_ptr<WinPrincipalStorage> storage = std::make_shared<WinPrincipalStorage>();
  CLastActivePrincipal last{factory, storage};
};

// Needs a store without a saved principal; by default gtest runs it ahead of the tests below,
// which write one.
TEST_F(Storage, NothingStoredLoadsNothingAndTheListStartsWithAnEmptyUser) {
  std::shared_ptr<CSecurityPrincipal> loaded;
  last.Load(loaded);
  EXPECT_FALSE(loaded);
  CSecurityPrincipalsList list(factory.get(), loaded);
  ASSERT_EQ(list.Principals().size(), 1u);
  EXPECT_EQ(list.Principals()[0]->Credentials()->Name(), "");
}

TEST_F(Storage, SavedPrincipalComesBackWithOrWithoutItsPassword) {
  auto principal = factory->MakeUserPrincipal("alice@R");
  principal->Credentials()->EncipherTokenPassword(std::make_shared<Password>("pw"));
  // The round without the password goes first on purpose: the second can store a password only if
  // the first Save gave it back to the principal.
  for (const bool keep : {false, true}) {
    last.Save(principal, keep);
    // The principal keeps its password either way.
    EXPECT_TRUE(principal->Credentials()->DecipherTokenPassword());
    std::shared_ptr<CSecurityPrincipal> loaded;
    last.Load(loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Credentials()->Name(), "alice@R");
    EXPECT_EQ(static_cast<bool>(loaded->Credentials()->ProtectedPassword()), keep);
  }
}

TEST_F(Storage, OlderLayoutIsConvertedOnceAndAMalformedBlockIsDropped) {
  struct Row {
    std::size_t blockSize;
    bool keptPassword;
  };
  // One size that is accepted, one too long and one too short. As hexadecimal text they take 510,
  // 600 and 20 digits, and Load compares the decoded size with the block size.
  for (const Row row : {Row{255, true}, Row{300, false}, Row{10, false}}) {
    // A block as the older client stored it: whole, or not.
    std::string block(row.blockSize, '\x5a');
    // Each row writes the older layout afresh, because the load of the row before removed the user
    // name and replaced the credential with the binary record.
    CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo\\", HKEY_CURRENT_USER, KEY_ALL_ACCESS, true)
        .SetValue(std::string("UserName"), Hex("bob@R"));
    principal_store::CCredMngr(CRED_TYPE_GENERIC, CRED_PERSIST_LOCAL_MACHINE)
        .WriteCredential(L"Kelvo User Data", L"", ob_str::shredded_string(Hex(block).c_str()));
    std::shared_ptr<CSecurityPrincipal> loaded;
    last.Load(loaded);
    ASSERT_TRUE(loaded) << row.blockSize;
    EXPECT_EQ(loaded->Credentials()->Name(), "bob@R");
    // The name is deleted as the last step of SetData, so its absence also shows that the write
    // before it did not throw.
    EXPECT_FALSE(HasOldUserName());
    const auto& kept = loaded->Credentials()->ProtectedPassword();
    EXPECT_EQ(static_cast<bool>(kept), row.keptPassword) << row.blockSize;
    if (kept) {
      EXPECT_EQ(*kept, std::vector<std::uint8_t>(block.begin(), block.end()));
    }
    // Now in the current layout: read back as it was converted.
    std::shared_ptr<CSecurityPrincipal> again;
    // With the user name gone this load goes through ReadPrincipal, so what is checked below comes
    // from the binary record and not from the hexadecimal text.
    last.Load(again);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Credentials()->Name(), "bob@R");
    EXPECT_EQ(static_cast<bool>(again->Credentials()->ProtectedPassword()), row.keptPassword);
  }
}

TEST(Hex, DecodesPairsOfEitherCaseAndSkipsOtherCharacters) {
  // The space and the hyphen are skipped without breaking the pairing, and the final C has no
  // partner, so nine digits give four bytes.
  EXPECT_EQ(DecodeHex("00ffA0 1b-C"), (std::vector<std::uint8_t>{0x00, 0xff, 0xa0, 0x1b}));
  EXPECT_TRUE(DecodeHex("").empty());
}

}  // namespace
