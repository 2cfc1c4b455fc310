/*
 * Checks how credential records are saved, replaced, cleared and read back, and how the stored
 * blob is laid out. SaveCreds and LoadCreds are run as a pair, while CCredMngr is used directly to
 * inspect a blob or to plant a damaged one.
 */
#include "cmid/local/cred-mngr.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "commonlib/error.h"
#include "platform/base/testing/machine-root.h"

namespace {

using cmid_local::CCredMngr;
using cmid_local::LoadCreds;
using cmid_local::SaveCreds;
using Bytes = std::vector<std::uint8_t>;

class StoredCredsTest : public ::testing::Test {
 protected:
  ob_test::CMachineRoot m_root{{.prefix = "rpc", .reachable = true}};
};

TEST_F(StoredCredsTest, OneLetterFieldsMakeAFifteenByteBlob) {
  SaveCreds(L"Kelvo-VC-h", rarod::creds_t(L"h", L"u", rarod::Password(L"p")));
  Bytes blob;
  ASSERT_TRUE(CCredMngr().FindCredential(L"Kelvo-VC-h", &blob));
  // Three fields, each a 4-byte big-endian length and one byte of text: 3 * (4 + 1) = 15.
  EXPECT_EQ(blob, (Bytes{0, 0, 0, 1, 'h', 0, 0, 0, 1, 'u', 0, 0, 0, 1, 'p'}));
}

TEST_F(StoredCredsTest, RoundTripReplaceAndRemove) {
  const rarod::creds_t first(L"vc.example\u0436", L"admin", rarod::Password(L"pa\u00DFword"));
  const rarod::creds_t second(L"other", L"root", rarod::Password(L"x"));
  SaveCreds(L"Kelvo-VC-a", first);
  rarod::creds_t read;
  ASSERT_TRUE(LoadCreds(L"Kelvo-VC-a", read));
  EXPECT_EQ(read, first);
  SaveCreds(L"Kelvo-VC-a", second);
  ASSERT_TRUE(LoadCreds(L"Kelvo-VC-a", read));
  EXPECT_EQ(read, second);

  // Empty host and user remove; removing again (or what was never saved) is fine.
  for (int i = 0; i < 2; ++i) {
    SaveCreds(L"Kelvo-VC-a", rarod::creds_t(L"", L"", rarod::Password(L"ignored")));
    // The record starts filled, so a load that cleared fields before finding nothing would show.
    rarod::creds_t untouched = first;
    EXPECT_FALSE(LoadCreds(L"Kelvo-VC-a", untouched)) << "pass " << i;
    EXPECT_EQ(untouched, first) << "pass " << i;
  }
  // Called directly, the store reports the missing entry; only SaveCreds swallows that error.
  EXPECT_THROW(CCredMngr().DeleteCredential(L"Kelvo-VC-a"), CObError);
}

TEST_F(StoredCredsTest, EmptyFieldsReplaceOldValues) {
  // An empty user alone does not remove the entry; the host must be empty too.
  SaveCreds(L"n", rarod::creds_t(L"h", L"", rarod::Password(L"")));
  rarod::creds_t read(L"old", L"old", rarod::Password(L"old"));
  ASSERT_TRUE(LoadCreds(L"n", read));
  EXPECT_EQ(read, rarod::creds_t(L"h", L"", rarod::Password(L"")));
}

TEST_F(StoredCredsTest, ShortBlobsThrowEndOfData) {
  struct Case {
    Bytes blob;
    std::wstring host;  // what was read before the damage
    const char* where;
  };
  // Rows 0 and 3 cut a length short, rows 1 and 2 cut the text after it, hence the two locations.
  // The error code is 38 for all four.
  const auto cases = std::to_array<Case>({
      {{0, 0}, L"", "stream-ops-bin:38"},
      {{0, 0, 0, 5, 'a'}, L"", "stream-ops-bin:52"},
      {{0, 0, 0, 1, 'h', 0, 0, 0, 1}, L"h", "stream-ops-bin:52"},
      {{0, 0, 0, 1, 'h', 0, 0, 0, 0, 0, 0}, L"h", "stream-ops-bin:38"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CCredMngr().WriteCredential(L"bad", cases[i].blob);
    rarod::creds_t read;
    try {
      LoadCreds(L"bad", read);
      ADD_FAILURE() << "row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), 38) << "row " << i;
      EXPECT_NE(e.Where().find(cases[i].where), std::string::npos) << "row " << i << ": " << e.Where();
    }
    // The host stays filled in when the damage lies in a later field.
    EXPECT_EQ(read.host, cases[i].host) << "row " << i;
  }
}

}  // namespace
