/*
 * Checks the bytes of bound parameters without a server, then statements, errors and transactions
 * against a real PostgreSQL database. The fixture's Sql helper prepares and inspects data outside
 * the tested connection, so what it sees of a transaction is what was committed. Failures are
 * checked both for the exception's text and for the logged lines.
 */
#include "bidet/query.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bidet/testing/test-db.h"
#include "commonlib/testing/log-lines.h"
#include "commonlib/winres.h"
#include "platform/base/errors.h"
#include "rpccs/testing/capture-log.h"

namespace {

using ob_test::CTestConnParams;
using ob_test::SharedPgServer;

class QueryTest : public ::testing::Test {
 protected:
  // A fresh database for each test lets them create tables with the same names, such as tx.
  QueryTest() : m_params(SharedPgServer(), ob_test::FreshDatabase(SharedPgServer())), m_db(m_params) {}
  std::string Sql(const std::string& sql) { return SharedPgServer().Sql(sql, m_params.dbName); }

  CTestConnParams m_params;
  CBidet m_db;
};

TEST(QueryBind, WritesBinaryFormsAndNullSlots) {
  // Binding and SlotBytes never touch the connection, so a null one is enough here.
  CQuery q(nullptr);
  // Starting at slot 3 creates slots 1 and 2 unbound. Each later Bind grows the vectors, so the
  // checks below also show that earlier pointers stayed right.
  q.Bind(3, std::int32_t{1});
  q.Bind(4, std::int64_t{(1LL << 32) + 2});
  q.Bind(5, std::string());
  q.Bind(6, true);
  q.Bind(7, std::uint32_t{0xFFFFFFFE});
  EXPECT_EQ(q.SlotBytes(0), std::nullopt);
  EXPECT_EQ(q.SlotBytes(1), std::nullopt);
  EXPECT_EQ(q.SlotBytes(2), std::string("\0\0\0\1", 4));
  EXPECT_EQ(q.SlotBytes(3), std::string("\0\0\0\1\0\0\0\2", 8));
  EXPECT_EQ(q.SlotBytes(4), std::string());
  EXPECT_EQ(q.SlotBytes(5), std::string("\1", 1));
  EXPECT_EQ(q.SlotBytes(6), std::string("\xFF\xFF\xFF\xFE", 4));
  // The slot keeps its old buffer; the null pointer alone makes it NULL.
  q.BindNull(3);
  EXPECT_EQ(q.SlotBytes(2), std::nullopt);
}

TEST(QueryParseInt, ReadsTheLeadingNumber) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"3", 3}, {"-12abc", -12}, {"+7", 7}, {" 5", 0}, {"", 0}, {"x1", 0}, {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"99999999999", 0}};
  // The two limits of the 32-bit range are read exactly, while a larger number gives 0 and not a
  // clipped value.
  for (const auto& [text, value] : cases) EXPECT_EQ(bidet::ParseInt(text), value) << text;
}

TEST_F(QueryTest, SendsAndReadsEveryTypeInBinary) {
  // The columns are in a different order from the parameters, so mixing up the two numberings
  // would show: column 0 holds $2 and column 4 holds $1.
  CQuery q(&m_db, std::string("SELECT $2::int, $3::bigint, $4::text, $5::boolean, $1::int, $6::bytea"));
  // Slot 1 is never bound: it goes as SQL NULL.
  q.Bind(2, std::int32_t{-5});
  q.Bind(3, std::int64_t{(1LL << 32) + 2});
  // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part of
  // the \xB1 escape.
  q.Bind(4, std::string("a\xD0\xB1" "b"));
  q.Bind(5, true);
  q.Bind(6, std::vector<unsigned char>{0, 1, 255});
  try {
    q.Exec();
  } catch (const CObError& e) {
    FAIL() << e.What();
  }
  ASSERT_EQ(q.Rows(), 1);
  EXPECT_EQ(*q.GetInt(0, 0), -5);
  EXPECT_EQ(*q.GetInt64(0, 1), (1LL << 32) + 2);
  EXPECT_EQ(*q.GetString(0, 2), std::string("a\xD0\xB1" "b"));
  EXPECT_TRUE(*q.GetBool(0, 3));
  EXPECT_EQ(*q.GetBytes(0, 5), (std::vector<unsigned char>{0, 1, 255}));
  // A NULL cell, a row past the end and a column past the end.
  EXPECT_FALSE(q.GetInt(0, 4));
  EXPECT_FALSE(q.GetString(1, 0));
  EXPECT_FALSE(q.GetString(0, 6));
  // A narrower cell than the getter's type is no value, not bytes past it.
  EXPECT_FALSE(q.GetInt64(0, 0));
}

TEST_F(QueryTest, AnEmptyStringIsNotNull) {
  Sql("CREATE TABLE n (name text, k int); INSERT INTO n VALUES ('', 1), (NULL, 2)");
  // Were the empty string sent as NULL, the comparison would be true for no row and the count
  // would be 0.
  CQuery q(&m_db, std::string("SELECT k FROM n WHERE name = $1::text"));
  q.Bind(1, std::string());
  q.Exec();
  ASSERT_EQ(q.Rows(), 1);
  EXPECT_EQ(*q.GetInt(0, 0), 1);
}

TEST_F(QueryTest, FailuresLogTheStatementAndItsParameters) {
  auto log = ob_test::CCaptureLog::Install();
  CQuery q(&m_db, std::string("SELECT ($1::text)::int + length($2::text)"));
  // The text reaches the server intact and fails at the cast to int, so the error names the value.
  q.Bind(1, std::string("alpha"));
  q.Bind(2, std::string("beta"));
  try {
    q.Exec();
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(E_FAIL));
    // rfind from position 0 returns 0 just when the text starts with the prefix.
    EXPECT_EQ(e.What().rfind("PGRES_FATAL_ERROR ", 0), 0u) << e.What();
    EXPECT_NE(e.What().find("alpha"), std::string::npos);
  }
  EXPECT_TRUE(ob_test::LinesInOrder(log->Lines(), {"ERROR IN STATEMENT SELECT ($1::text)::int + length($2::text)",
                                                    "PARAM 0: alpha", "PARAM 1: beta"}));

  // An empty text: the prepared path fails, the unprepared one reports an empty query.
  CQuery empty(&m_db, std::string());
  EXPECT_THROW(empty.Exec(), CObError);
  // The same empty text is an error for Exec but a returned status here.
  EXPECT_EQ(empty.ExecParamsImpl(""), PGRES_EMPTY_QUERY);
}

TEST_F(QueryTest, ASubscriberRefusalBecomesTheUserText) {
  // The trigger raises the replication message itself, so no replication is needed. Its capitals
  // "SLONY-I" also test that the match ignores case.
  Sql("CREATE TABLE Options_Table (v text); "
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
      "'SLONY-I: Table Options_Table is replicated and cannot be modified on a subscriber node - role=0'; END $$; "
      "CREATE TRIGGER deny BEFORE INSERT ON Options_Table FOR EACH ROW EXECUTE FUNCTION refuse()");
  CQuery q(&m_db, std::string("INSERT INTO Options_Table VALUES ($1::text)"));
  q.Bind(1, std::string("x"));
  try {
    q.Exec();
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), ob_res::LoadStringUtf8(bidet::kSubscriberRefusalText));
    EXPECT_FALSE(e.What().empty());
  }
  try {
    // ExecParams does not replace the message, so the server's words are expected.
    q.ExecParams("INSERT INTO Options_Table VALUES ($1::text)", std::string("x"));
    FAIL();
  } catch (const CObError& e) {
    EXPECT_NE(e.What().find("cannot be modified on a subscriber node"), std::string::npos) << e.What();
  }
}

TEST_F(QueryTest, CountsAffectedRows) {
  Sql("CREATE TABLE r (k int); INSERT INTO r VALUES (1), (2), (3), (4)");
  CQuery q(&m_db);
  // Rows 1, 2 and 3 are below 4, so three of the four go.
  q.ExecParams("DELETE FROM r WHERE k < $1::int", std::int32_t{4});
  EXPECT_EQ(q.CmdTuples(), "3");
  EXPECT_EQ(q.AffectedRows(), 3);
  // A statement with fewer parameters takes a query of its own.
  CQuery create(&m_db);
  create.ExecParams("CREATE TABLE r2 (k int)");
  EXPECT_EQ(create.AffectedRows(), -1);
}

TEST_F(QueryTest, TransactionsCommitOrRollBack) {
  Sql("CREATE TABLE tx (k int)");
  auto count = [&] { return Sql("SELECT count(*) FROM tx"); };
  {
    CTransaction t(&m_db);
    // The temporary query is destroyed at the end of the statement; the transaction belongs to the
    // connection and stays open.
    CQuery(&m_db).ExecParams("INSERT INTO tx VALUES ($1::int)", std::int32_t{1});
    t.Commit();
  }
  EXPECT_EQ(count(), "1");
  try {
    CTransaction t(&m_db);
    CQuery(&m_db).ExecParams("INSERT INTO tx VALUES ($1::int)", std::int32_t{2});
    // Kill the session: the rollback fails and the first exception stays.
    Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + m_params.dbName +
        "' AND pid <> pg_backend_pid()");
    // Unwinding destroys t, whose ROLLBACK fails on the ended session. That failure must be
    // swallowed for "first" to arrive.
    throw std::runtime_error("first");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  // The server discards the open work of an ended session, so row 2 is gone although no ROLLBACK
  // reached it.
  EXPECT_EQ(count(), "1");
}

TEST_F(QueryTest, OtherThreadsDoNotJoinAnOpenTransaction) {
  Sql("CREATE TABLE tx (k int)");
  std::atomic<bool> started{false};
  std::thread other;
  {
    CTransaction t(&m_db);
    CQuery(&m_db).ExecParams("INSERT INTO tx VALUES ($1::int)", std::int32_t{1});
    // This thread's insert has to wait for the lock that t holds. The started flag shows that the
    // thread runs, not that it has reached the insert.
    other = std::thread([&] {
      started = true;
      CQuery(&m_db).ExecParams("INSERT INTO tx VALUES ($1::int)", std::int32_t{2});
    });
    while (!started) std::this_thread::yield();
    CQuery(&m_db).ExecParams("INSERT INTO tx VALUES ($1::int)", std::int32_t{3});
    // Rolled back: only this thread's rows go.
  }
  // Joined after t is destroyed: inside the block, this thread would wait for the other while the
  // other waits for t's lock.
  other.join();
  // Rows 1 and 3 were rolled back with t. Had the other thread's insert joined the transaction, 2
  // would be missing too.
  EXPECT_EQ(SharedPgServer().Sql("SELECT string_agg(k::text, ',') FROM tx", m_params.dbName), "2");
}

}  // namespace
