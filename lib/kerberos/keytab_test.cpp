#include "kerberos/keytab.h"

#include <gtest/gtest.h>

#include <array>

#include "kerberos/client.h"
#include "kerberos/context.h"
#include "kerberos/testing/krb_test_util.h"
#include "kerberos/testing/test_realm.h"
#include "kerberos/utils.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"

namespace {

struct Entry {
  std::string realm;
  std::vector<std::string> components;
  std::uint32_t kvno;
  std::int32_t enctype;
  std::vector<std::uint8_t> key;
};

void Pack(std::vector<std::uint8_t>& out, const Entry& e) {
  ob_asio::WriteNetInt32(out, KV5M_KEYTAB_ENTRY);
  ob_asio::WriteNetInt32(out, KV5M_PRINCIPAL);
  ob_asio::WriteNetInt32(out, KV5M_DATA);
  ob_asio::OB_WRITE_STRING(out, e.realm);
  ob_asio::WriteNetInt32(out, static_cast<std::uint32_t>(e.components.size()));
  for (const auto& c : e.components) {
    ob_asio::WriteNetInt32(out, KV5M_DATA);
    ob_asio::OB_WRITE_STRING(out, c);
  }
  ob_asio::WriteNetInt32(out, KRB5_NT_PRINCIPAL);
  ob_asio::WriteNetInt32(out, 1700000000);
  ob_asio::WriteNetInt32(out, e.kvno);
  ob_asio::WriteNetInt32(out, KV5M_KEYBLOCK);
  ob_asio::WriteNetInt32(out, static_cast<std::uint32_t>(e.enctype));
  ob_asio::OB_WRITE_STRING(out, e.key);
}

std::vector<std::uint8_t> PackAll(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  ob_asio::WriteNetInt32(out, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) Pack(out, e);
  return out;
}

struct Found {
  std::string principal;
  std::uint32_t kvno;
  std::int32_t enctype;
  std::vector<std::uint8_t> key;
};

std::vector<Found> Entries(const std::string& name) {
  ob_krb::CKeytab keytab;
  EXPECT_EQ(krb5_kt_resolve(KrbContext(), name.c_str(), keytab.Out()), 0);
  std::vector<Found> found;
  krb5_kt_cursor cursor = nullptr;
  if (krb5_kt_start_seq_get(KrbContext(), keytab.Get(), &cursor) != 0) return found;
  krb5_keytab_entry entry{};
  while (krb5_kt_next_entry(KrbContext(), keytab.Get(), &entry, &cursor) == 0) {
    found.push_back({GetPrincipalName(entry.principal, 0), entry.vno, entry.key.enctype,
                     std::vector<std::uint8_t>(entry.key.contents, entry.key.contents + entry.key.length)});
    krb5_free_keytab_entry_contents(KrbContext(), &entry);
  }
  krb5_kt_end_seq_get(KrbContext(), keytab.Get(), &cursor);
  return found;
}

const Entry kHost{"KELVO.TEST", {"host", "pc1.kelvo.test"}, 3, 18, std::vector<std::uint8_t>(32, 0x5A)};

}  // namespace

// Packed entries land in the memory keytab named after the principal, where a
// later resolve of the same name finds them; a second load adds to them; an
// empty packet adds nothing and logs nothing.
TEST(KeytabWriter, LoadsEntriesIntoTheNamedMemoryKeytab) {
  ob_test::TestRealm();
  ob_test::CLogCapture log;
  std::vector<std::uint8_t> empty = PackAll({});
  auto none = SaveToKeytab("nobody@KELVO.TEST", empty);
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(Entries("MEMORY:nobody@KELVO.TEST").empty());
  EXPECT_TRUE(log.Lines().empty());

  const std::string name = "host/pc1.kelvo.test@KELVO.TEST";
  std::vector<std::uint8_t> packed = PackAll({kHost});
  auto keytab = SaveToKeytab(name, packed);
  EXPECT_TRUE(packed.empty());
  auto found = Entries("MEMORY:" + name);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].principal, name);
  EXPECT_EQ(found[0].kvno, 3u);
  EXPECT_EQ(found[0].enctype, 18);
  EXPECT_EQ(found[0].key, kHost.key);
  EXPECT_EQ(log.Find(5, "** [KRB5_KT_ADD_ENTRY]").size(), 1u);

  Entry newer = kHost;
  newer.kvno = 4;
  std::vector<std::uint8_t> again = PackAll({newer});
  auto keytab2 = SaveToKeytab(name, again);
  EXPECT_EQ(Entries("MEMORY:" + name).size(), 2u);
}

// A packet cut inside its second entry keeps the first entry and fails with the
// stream's end-of-data code.
TEST(KeytabWriter, TruncatedPacketKeepsEarlierEntries) {
  ob_test::TestRealm();
  Entry second = kHost;
  second.components = {"host", "pc2.kelvo.test"};
  const std::vector<std::uint8_t> full = PackAll({kHost, second});
  const std::string name = "cut@KELVO.TEST";
  std::vector<std::uint8_t> cut(full.begin(), full.end() - 10);
  try {
    auto keytab = SaveToKeytab(name, cut);
    ADD_FAILURE() << "no throw";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), 38);
  }
  // The entry added before the failure stays while the name has an open handle;
  // the failed call closed its own, so hold one across the second attempt.
  ob_krb::CKeytab holder;
  ASSERT_EQ(krb5_kt_resolve(KrbContext(), ("MEMORY:" + name).c_str(), holder.Out()), 0);
  std::vector<std::uint8_t> cut2(full.begin(), full.end() - 10);
  EXPECT_THROW(SaveToKeytab(name, cut2), CObError);
  const auto found = Entries("MEMORY:" + name);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].principal, "host/pc1.kelvo.test@KELVO.TEST");
}

// A memory keytab owner: its entries live while it does (a move hands them over),
// they copy into a keytab of another name, and an empty one has no first entry.
TEST(MemoryKeytab, OwnsMovesAndCopiesItsEntries) {
  ob_test::TestRealm();
  CMemoryKeytab empty = CMemoryKeytab::Open("empty@KELVO.TEST");
  EXPECT_EQ(empty.Name(), "MEMORY:empty@KELVO.TEST");
  try {
    empty.FirstPrincipal();
    ADD_FAILURE() << "no throw";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_NOT_FOUND));
  }

  std::vector<std::uint8_t> packed = PackAll({kHost});
  CMemoryKeytab account = CMemoryKeytab::Open("PC1$");
  account.AddPacked(packed);
  CMemoryKeytab moved = std::move(account);
  EXPECT_FALSE(account);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved.FirstPrincipal(), "host/pc1.kelvo.test@KELVO.TEST");

  CMemoryKeytab named = CMemoryKeytab::Open("host/pc1.kelvo.test@KELVO.TEST");
  named.AddEntriesOf(moved);
  const auto entries = named.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].principal, "host/pc1.kelvo.test@KELVO.TEST");
  EXPECT_EQ(entries[0].kvno, 3u);
  EXPECT_EQ(entries[0].enctype, 18);

  // With its last owner gone the name holds nothing any more.
  moved = CMemoryKeytab();
  EXPECT_TRUE(CMemoryKeytab::Open("PC1$").Entries().empty());
}

// The road the service takes: keys handed over packed are loaded into the
// principal's memory keytab, and keytab credentials of that principal use them.
TEST(KeytabWriter, CredentialsUseTheLoadedKeys) {
  auto& realm = ob_test::TestRealm();
  std::vector<Entry> entries;
  ob_krb::CKeytab file;
  ASSERT_EQ(krb5_kt_resolve(KrbContext(), ("FILE:" + realm.DefaultKeytab().string()).c_str(), file.Out()), 0);
  krb5_kt_cursor cursor = nullptr;
  ASSERT_EQ(krb5_kt_start_seq_get(KrbContext(), file.Get(), &cursor), 0);
  krb5_keytab_entry entry{};
  while (krb5_kt_next_entry(KrbContext(), file.Get(), &entry, &cursor) == 0) {
    if (GetPrincipalName(entry.principal, 0) == "keyuser@KELVO.TEST") {
      entries.push_back({"KELVO.TEST", {"keyuser"}, entry.vno, entry.key.enctype,
                         std::vector<std::uint8_t>(entry.key.contents, entry.key.contents + entry.key.length)});
    }
    krb5_free_keytab_entry_contents(KrbContext(), &entry);
  }
  krb5_kt_end_seq_get(KrbContext(), file.Get(), &cursor);
  ASSERT_FALSE(entries.empty());

  std::vector<std::uint8_t> packed = PackAll(entries);
  auto keytab = SaveToKeytab("keyuser@KELVO.TEST", packed);
  auto creds = CreateNativeCredentials("keyuser", false);
  EXPECT_EQ(creds->PrincipalName(), "keyuser@KELVO.TEST");
  EXPECT_GT(creds->LifeTime(), 0);
}
