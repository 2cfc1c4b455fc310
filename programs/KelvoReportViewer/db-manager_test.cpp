/*
 * Runs DbManager against the PostgreSQL server and databases that rview_test::ReportDb provides,
 * covering the report list, definitions, bound values, time-outs and settings. The tests share
 * that server, so a change one of them makes to its data remains for the others. The language test
 * creates a database of its own for this reason and leaves the shared options alone.
 */
#include "KelvoReportViewer/db-manager.h"

#include <gtest/gtest.h>

#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/testing/report-db.h"
#include "bidet/cred-mngr.h"
#include "commonlib/registry.h"
#include "platform/registry/registry.h"

namespace rview {
namespace {

// The command time-out is passed as text so that a test can shorten it or supply one that must be
// refused.
ConnectionString Fixture(const std::string& commandTimeout = "60") {
  auto& db = rview_test::ReportDb();
  return ConnectionString(db.server.Host(), db.server.PortText(), "10", commandTimeout, ob_test::CPgServer::User(),
                          ob_str::shredded_string(db.server.Password().c_str()));
}

// The database has five groups and seven rows, but the four list groups hold only 2 + 1 + 2 + 1 =
// 6 bars; the row of "group_unknown" gets no bar.
TEST(DbManagerTest, TheListInFourGroups) {
  DbManager db(Fixture(), DB_CONFIG);
  const auto groups = db.GetReportingGroups();
  EXPECT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups.at(GROUP_AUDIT), "Аудит");  // language 1 only
  const std::vector<ReportRow> rows = db.EnumReports();
  // Descending group keys; the untranslated report is not among the rows.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(*rows.front().group, "group_unknown");
  EXPECT_EQ(*rows.back().group, "group_audit");
  CReportList list;
  list.Load(groups, rows);
  const std::vector<std::size_t> counts = {2, 1, 2, 1};
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(list.Group(g).bars.size(), counts[static_cast<std::size_t>(g)]) << g;
  }
  EXPECT_EQ(list.Group(0).caption, "Статистика");
  EXPECT_EQ(list.Group(3).caption, "Соответствие");
  // rfind at position 0 tests the prefix only, because the query leaves the order within a group
  // open.
  EXPECT_EQ(list.Group(2).bars[0].name.rfind("Отчёт rep_audit_", 0), 0u);
  EXPECT_EQ(list.TableHeight(), 4 * 48 + 84 + 42 + 84 + 42 + 24);

  const auto texts = db.GetParametersDictionary();
  EXPECT_EQ(texts.at("group_settings"), "Настройки");
}

TEST(DbManagerTest, GetReportJoinsThePiecesInOrder) {
  DbManager db(Fixture(), DB_CONFIG);
  EXPECT_EQ(db.GetReport("rep_audit_logons"), rview_test::ReportDb().definition);
  EXPECT_EQ(db.GetReport("no_such_report"), "");
  // The explicit length is needed: without it the string would end at the first zero byte.
  EXPECT_EQ(db.GetReport("rep_odd"), std::string("\0\0\0", 3));
}

TEST(DbManagerTest, StatementsBindTheirValuesAndKeepTheirLimits) {
  DbManager db(Fixture(), DB_CONFIG);
  db.UpdatePartakers("vc.example", "DOMAIN\\admin", "pa's'); DROP TABLE reports; --");
  const auto calls = db.FetchData("SELECT host, usr, pwd FROM partaker_calls ORDER BY n DESC LIMIT 1");
  ASSERT_EQ(calls->rows.size(), 1u);
  EXPECT_EQ(calls->rows[0][1].AsStringRaw(), "DOMAIN\\admin");
  // The quote and the text after it must come back unchanged, as data and not as part of the
  // statement.
  EXPECT_EQ(calls->rows[0][2].AsStringRaw(), "pa's'); DROP TABLE reports; --");
  EXPECT_EQ(db.RunProc("UPDATE options SET value = :value1 WHERE name = :value2", {"1", "Language"}), 1);

  DbManager audit(Fixture(), DB_AUDIT);
  const auto events = audit.FetchData("SELECT time, usr, code, details FROM events ORDER BY id");
  EXPECT_EQ(events->columns, (std::vector<std::string>{"time", "usr", "code", "details"}));
  ASSERT_EQ(events->rows.size(), 2u);
  EXPECT_EQ(events->rows[0][0].AsDateRaw().ms, 1714979289000LL);
  // This is 2208988800 seconds, more than a signed 32-bit count can hold (2147483647).
  EXPECT_EQ(events->rows[1][0].AsDateRaw().ms, 2208988800000LL);
  EXPECT_EQ(events->rows[0][2].AsIntRaw(), 4624);
  EXPECT_TRUE(events->rows[1][3].IsNull());

  DbManager slow(Fixture("1"), DB_AUDIT);
  // One second becomes statement_timeout=1000, so the server cancels the three-second sleep.
  EXPECT_ANY_THROW(slow.FetchData("SELECT pg_sleep(3)"));
  // Thrown while the ConnectionString is built, before there is any connection.
  EXPECT_THROW(Fixture("1; DROP"), std::invalid_argument);
  EXPECT_EQ(NumberPlaceholders("a = :value1 and b = :value12"), "a = $1 and b = $12");
}

TEST(DbManagerTest, LanguageOptionMustBeANumber) {
  auto& server = rview_test::ReportDb().server;
  server.CreateDatabase("tvdb_nolang");
  // The options table is enough: Language fails on 'ru' before EnumReports touches the report
  // tables.
  server.Sql("CREATE TABLE options (name text, value text); INSERT INTO options VALUES ('Language', 'ru');",
             "tvdb_nolang");
  DbManager db(Fixture(), "tvdb_nolang");
  EXPECT_THROW(db.EnumReports(), std::runtime_error);
  // With the row gone the other check in Language is reached, the one for a missing option.
  server.Sql("DELETE FROM options", "tvdb_nolang");
  EXPECT_THROW(db.GetParametersDictionary(), std::runtime_error);
}

TEST(DbManagerTest, AccountFromTheSettingsAndTheCredentialStore) {
  auto& server = rview_test::ReportDb().server;
  {
    CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("ReportViewerDbUser"), ob_test::CPgServer::User());
    key.SetValue(std::string("ReportViewerCommandTimeout"), DWORD{30});
  }
  // The password is stored enciphered, as FromSettings fetches it through db_creds and not from
  // the registry values above.
  db_creds::WriteDbExt(db_creds::Encipher(ob_str::shredded_string(server.Password().c_str())));
  Configuration::Instance().Reload();
  // FromSettings throws unless both host and port have been set, so this has to come before it.
  Configuration::Instance().SetServer(server.Host(), server.PortText());
  const ConnectionString cs = ConnectionString::FromSettings();
  EXPECT_EQ(cs.User(), ob_test::CPgServer::User());
  EXPECT_EQ(cs.CommandTimeout(), 30);
  DbManager db(cs, DB_CONFIG);
  EXPECT_EQ(db.GetReportingGroups().size(), 5u);
}

}  // namespace
}  // namespace rview
