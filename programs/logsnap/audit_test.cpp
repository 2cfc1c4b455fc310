// The audit reader's statements, and the audit export against a real
// PostgreSQL server with the server's audit tables.
#include <ctime>

#include "bidet/cred-mngr.h"
#include "bidet/testing/pg_server.h"
#include "commonlib/testing/log-capture.h"
#include "logsnap/audit-collector.h"
#include "logsnap/testing/logsnap-testing.h"
#include "logsnap/velmor-bidet-impl.h"

namespace logsnap_test {
namespace {

// Gives the four bytes of a value with the highest first, the form PostgreSQL uses for binary
// integer parameters: 0x400 becomes 00 00 04 00. The unsigned cast keeps negative values well
// defined when shifted.
std::string I4(std::int32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
  return s;
}
// The same for bigint parameters, in eight bytes: 1000 is 0x3E8, so six zero bytes are followed by
// 03 E8.
std::string I8(std::int64_t v) {
  std::string s;
  for (int i = 7; i >= 0; --i) s.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
  return s;
}

// The expected text must match the built statement character for character. The inner expression
// removes the fraction of a second before the cast to bigint, which would otherwise round: for
// 10:00:01.999 the microseconds field is 1999000, its remainder by 1000000 is 999000, and taking
// that away leaves 10:00:01.
const std::string kSelect =
    "SELECT rec, msg, app, extract(epoch from (time - (extract(microseconds from time)::bigint % 1000000 || ' "
    "microseconds')::interval))::bigint, comp FROM recs";
// rec settles the order of records with equal times, so the output order is fixed.
const std::string kOrder = " ORDER BY time DESC, rec DESC";

// Compares both the SQL text and the parameter list, whose positions must agree with the $n
// numbers. A condition that would not narrow the result is expected to vanish: a comp of "*", or a
// msgMask with every severity and category bit set. With 0x0F000400 only the category condition
// remains. An offset without a limit is dropped as well. The sign of the boundary picks the
// comparison: -500 gives rec <= 500, 500 gives rec > 500, and 0 gives none.
TEST(AuditReader, EventStatements) {
  // Starts from a default EventFilter, so each case shows just the fields it changes.
  const auto filter = [](auto change) {
    EventFilter f;
    change(f);
    return f;
  };
  const struct {
    EventFilter filter;
    std::int32_t boundary;
    std::string sql;
    std::vector<std::string> params;
  } cases[] = {
      {{}, 0, kSelect + kOrder, {}},
      {filter([](EventFilter& f) { f.application = 506; }), 0, kSelect + kOrder, {}},
      {filter([](EventFilter& f) { f.application = 2; }), 0,
       kSelect + " WHERE  (($1::integer & app) <> 0)" + kOrder, {I4(2)}},
      {filter([](EventFilter& f) { f.comp = "*"; }), 0, kSelect + kOrder, {}},
      {filter([](EventFilter& f) { f.comp = "host\\d"; }), 0, kSelect + " WHERE  ( UPPER(comp) ~* $1::text)" + kOrder,
       {"HOST\\D"}},
      {filter([](EventFilter& f) { f.timeFrom = 1000, f.timeTo = 2000; }), 0,
       kSelect + " WHERE  (time BETWEEN (to_timestamp($1::bigint)) AND (to_timestamp($2::bigint)))" + kOrder,
       {I8(1000), I8(2000)}},
      {filter([](EventFilter& f) { f.timeTo = 2000; }), 0,
       kSelect + " WHERE  (time <= to_timestamp($1::bigint))" + kOrder, {I8(2000)}},
      {filter([](EventFilter& f) { f.msgMask = 0x0F000000 + 0x003FFC00; }), 0, kSelect + kOrder, {}},
      {filter([](EventFilter& f) { f.msgMask = 0x01000400; }), 0,
       kSelect + " WHERE  (($1::integer & msg) > 0) AND (($2::integer & msg) > 0)" + kOrder,
       {I4(0x400), I4(0x01000000)}},
      {filter([](EventFilter& f) { f.msgMask = 0x0F000400; }), 0,
       kSelect + " WHERE  (($1::integer & msg) > 0)" + kOrder, {I4(0x400)}},
      {filter([](EventFilter& f) { f.recordsOffset = 10; }), 0, kSelect + kOrder, {}},
      {filter([](EventFilter& f) { f.recordsLimit = 50, f.recordsOffset = 10; }), 0,
       kSelect + kOrder + " LIMIT $1::integer OFFSET $2::integer", {I4(50), I4(10)}},
      {{}, -500, kSelect + " WHERE  rec <= $1::int" + kOrder, {I4(500)}},
      {{}, 500, kSelect + " WHERE  rec > $1::int" + kOrder, {I4(500)}},
      {filter([](EventFilter& f) {
         // Sets nearly everything at once to pin the numbering. $8 appears first in the text,
         // because to_tsquery stands in the FROM list, yet its value "b" stays eighth in the
         // parameters. The boundary follows as $9, then limit and offset as $10 and $11.
         f.application = 2, f.markerName = "m", f.comp = "c", f.timeFrom = 1, f.timeTo = 2, f.msgMask = 0x01000400,
         f.body = "b", f.bodyQueryMode = 1, f.recordsLimit = 5, f.recordsOffset = 6;
       }),
       7,
       kSelect + ", to_tsquery($8::text) q WHERE  (($1::integer & app) <> 0) AND ( rec >= (SELECT MAX(prms.rec) FROM "
                 "prms WHERE prms.prm = $2::text)) AND ( UPPER(comp) ~* $3::text) AND (time BETWEEN "
                 "(to_timestamp($4::bigint)) AND (to_timestamp($5::bigint))) AND (($6::integer & msg) > 0) AND "
                 "(($7::integer & msg) > 0) AND tsv @@ q AND rec > $9::int" +
           kOrder + " LIMIT $10::integer OFFSET $11::integer",
       {I4(2), "m", "C", I8(1), I8(2), I4(0x400), I4(0x01000000), "b", I4(7), I4(5), I4(6)}},
  };
  // The index printed with a failure tells which case of the table broke.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto s = CVelmorBidetImpl::BuildEventsStatement(cases[i].filter, cases[i].boundary);
    EXPECT_EQ(cases[i].sql, s.sql) << i;
    EXPECT_EQ(cases[i].params, s.parameters) << i;
  }
}

// A reference is "%%" or the byte 0x01 followed by a decimal number; 0 means no reference, so
// "%%0" and plain text look alike to the caller. "%%-5" wraps to 2^32 - 5 = 4294967291. The
// literal "\x01" "77" is split because a hex escape would otherwise swallow the digits after it.
TEST(AuditReader, MessageReferences) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"%%120", 120}, {"\x01" "77", 77}, {"%%x", 0}, {"%%0", 0}, {"\x01", 0}, {"%%-5", 4294967291u}, {"plain", 0}};
  for (const auto& [text, id] : cases) EXPECT_EQ(id, CVelmorBidetImpl::ParseMessageReference(text)) << text;
}

// One server for the export tests: the audit database with its tables.
class AuditDatabaseTest : public LogsnapTest {
 protected:
  // Runs once for the whole suite. The tables are shared by its tests, so the constructor empties
  // them before each one.
  static void SetUpTestSuite() {
    s_server = new ob_test::CPgServer();
    s_server->CreateDatabase("velmordb");
    s_server->Sql(
        "CREATE TABLE recs (rec integer, msg integer, app integer, time timestamp, comp text, tsv tsvector);"
        "CREATE TABLE msgs (msg integer, body text, lang integer);"
        "CREATE TABLE prms (rec integer, ord integer, prm text);"
        "CREATE TABLE apps (app integer, name text, lang integer);"
        "CREATE TABLE sevs (sev integer, name text, lang integer);"
        "CREATE TABLE ctgs (ctg integer, name text, lang integer);"
        "CREATE TABLE options (name text NOT NULL, value text, ord integer NOT NULL DEFAULT 0);",
        "velmordb");
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  // Prepares what the collector looks up by itself: the server's service key, the port, the
  // account and the enciphered password, all pointing at the test server. The zone is fixed to UTC
  // because FormatRecord prints local time and the golden file would otherwise depend on the
  // computer.
  AuditDatabaseTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    s_server->Sql("TRUNCATE recs, msgs, prms, apps, sevs, ctgs, options", "velmordb");
    Key("SYSTEM\\CurrentControlSet\\services\\rarod");
    Key("SOFTWARE\\PostgreSQL\\Services\\postgresql-9.4").SetValue(std::wstring(L"Port"), DWORD{s_server->Port()});
    Key("SOFTWARE\\Orbeline\\Kelvo").SetValue(std::wstring(L"DbUser"), std::wstring(L"kelvo_admin"));
    db_creds::WriteDbExt(db_creds::Encipher(ob_str::shredded_string(s_server->Password().c_str())));
  }
  void Sql(const std::string& sql) { s_server->Sql(sql, "velmordb"); }
  // CollectInformation turns its failures into console lines, so a failed export shows in the file
  // content and the console, not as an exception from the collector.
  std::string Export(const std::vector<std::string>& args) {
    Configure(args);
    logsnap::CObjectFactory::CreateCollector(logsnap::CollectorType::Audit)->CollectInformation();
    return ReadFile(OutputFolder() / "auditlog.txt");
  }
  static ob_test::CPgServer* s_server;
};
ob_test::CPgServer* AuditDatabaseTest::s_server = nullptr;

// Runs the whole path from the tables to the file, then checks that a limited export is the
// beginning of the full one.
TEST_F(AuditDatabaseTest, ExportsTheNewestRecordsAboveTheDeletionMark) {
  // Severity 1 in bits 24-31, category 1 in bits 10-23.
  const std::int32_t code = 0x01000400;
  // Each row covers an edge. Record 1 sits exactly on the __delete_before mark of 1. Records 2 and
  // 3 show the same second, but 2 is later by 999 ms and so comes first. Record 3 has application
  // 9, which has no name. Record 4 has bit 31 set, no comp and a null parameter. Record 6 has one
  // parameter more than its text uses, and record 7 has line breaks in its text. Severity 1 is
  // named twice.
  Sql("INSERT INTO sevs VALUES (1, 'Info', 1049), (1, 'Second name', 1049), (2, 'Other', 1033);"
      "INSERT INTO ctgs VALUES (1, 'Logon', 1049); INSERT INTO apps VALUES (4, 'authsvc', 1049);"
      "INSERT INTO msgs VALUES (" + std::to_string(code) + ", 'User %1% logged on from %2%', 1049),"
      " (120, 'referenced text', 1049), (-2147482624, 'Bit 31 %1%', 1049), (5, 'Bad %1 format %', 1049),"
      " (6, 'one %1%', 1049), (7, 'line one\nline two\r\nend', 1049);"
      "INSERT INTO recs VALUES"
      " (1, " + std::to_string(code) + ", 4, '2024-01-01 10:00:00', 'PC1', NULL),"
      " (2, " + std::to_string(code) + ", 4, '2024-01-01 10:00:01.999', 'PC2', NULL),"
      " (3, " + std::to_string(code) + ", 9, '2024-01-01 10:00:01', 'PC3', NULL),"
      " (4, -2147482624, 4, '2024-01-01 10:00:02', NULL, NULL),"
      " (5, 5, 4, '2024-01-01 10:00:03', 'PC5', NULL),"
      " (6, 6, 4, '2024-01-01 10:00:04', 'PC6', NULL),"
      " (7, 7, 4, '2024-01-01 10:00:05', 'PC7', NULL);"
      "INSERT INTO prms VALUES (2, 1, 'alice'), (2, 2, '%%120'), (3, 1, 'bob'), (3, 2, '%%999'), (4, 1, NULL),"
      " (6, 1, 'a'), (6, 2, 'b');"
      "INSERT INTO options VALUES ('__delete_before', '1', 0);");
  const auto captured = ob_test::CCaptureLog::Install();
  const std::string all = Export({"-c", "all"});
  ob_log::SetLogWriter(nullptr);
  EXPECT_TRUE(MatchesGolden("auditlog.txt", all));
  // Each message the database lacks is logged: the corrupt-event text (for #6 and #5, which then take the
  // built-in one) and the reference of #3 (which takes its own text).
  EXPECT_EQ(captured->Containing("Insertion string"),
            (std::vector<std::string>{"Insertion string 16777336 not found in database",
                                      "Insertion string 16777336 not found in database",
                                      "Insertion string 999 not found in database"}));
  // The limit keeps the newest.
  logsnap::CObjectFactory::Reset();
  const std::string two = Export({"-c", "2"});
  // Equality with the start of the full export shows that the limit cuts the oldest records and
  // changes nothing in the others.
  EXPECT_EQ(all.substr(0, two.size()), two);
  EXPECT_EQ(0u, two.find("[#7]"));
  EXPECT_NE(std::string::npos, two.find("[#6]"));
  EXPECT_EQ(std::string::npos, two.find("[#5]"));
}

// The stale file proves that an export without records still replaces the old content. The console
// holds just the opening and closing lines, so an empty result is not reported as an error.
TEST_F(AuditDatabaseTest, NoRecordsGiveAnEmptyFile) {
  WriteFile(dir / "out" / "auditlog.txt", "stale");
  EXPECT_EQ("", Export({"-f", (dir / "out").string()}));
  EXPECT_EQ("Collecting Kelvo audit log...\nFinished.\n", console.str());
}

// A database that cannot be reached costs the audit file only.
TEST_F(AuditDatabaseTest, UnreachableDatabaseIsReportedAndTheRunGoesOn) {
  // The new machine root hides the fixture's keys. With only the service key set, the collector
  // does try the database, but neither PostgreSQL key exists, so GetPostgresPort throws while Open
  // builds the parameters.
  ob_test::CMachineRoot other;
  Key("SYSTEM\\CurrentControlSet\\services\\rarod");
  Configure({"-A", "-r", "out.zip"});
  auto getter = logsnap::CObjectFactory::GetEnvironmentGetter();
  getter->Run();
  EXPECT_EQ(0, getter->ExitCode());
  const std::string text = console.str();
  EXPECT_NE(std::string::npos, text.find("Error:   Audit runtime error.")) << text;
  EXPECT_NE(std::string::npos, text.find("Kelvo audit log will not be provided.")) << text;
  EXPECT_NE(std::string::npos, text.find("Packing results...")) << text;
  EXPECT_TRUE(fs::exists("out.zip"));
}

// The cases share one root and build on each other, so their order matters. First only the 9.2 key
// exists and gives 5433. Then the 9.4 key wins, even with port 0. Last, the 9.4 key remains
// without its value and the lookup fails, although 9.2 still holds 5433.
TEST_F(AuditDatabaseTest, PostgresPortLookup) {
  ob_test::CMachineRoot fresh;
  const struct {
    std::function<void()> prepare;
    std::string port;  // empty: fails
  } cases[] = {
      {[] { Key("SOFTWARE\\PostgreSQL\\Services\\postgresql-9.2").SetValue(std::wstring(L"Port"), DWORD{5433}); }, "5433"},
      {[] { Key("SOFTWARE\\PostgreSQL\\Services\\postgresql-9.4").SetValue(std::wstring(L"Port"), DWORD{0}); }, "0"},
      {[] { Key("SOFTWARE\\PostgreSQL\\Services\\postgresql-9.4").DeleteValue(std::wstring(L"Port")); }, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].prepare();
    if (cases[i].port.empty())
      EXPECT_THROW(logsnap::GetPostgresPort(), CObError) << i;
    else
      EXPECT_EQ(cases[i].port, logsnap::GetPostgresPort()) << i;
  }
}

// The skip line goes straight to std::cout, hence the stdout capture here where other tests read
// the console member.
TEST_F(AuditDatabaseTest, SkippedWithoutTheServer) {
  ob_test::CMachineRoot fresh;
  ::testing::internal::CaptureStdout();
  Configure({"-S"});
  logsnap::CObjectFactory::CreateCollector(logsnap::CollectorType::Audit)->CollectInformation();
  EXPECT_EQ("  Audit log skip..\n", ::testing::internal::GetCapturedStdout());
  EXPECT_FALSE(fs::exists(OutputFolder() / "auditlog.txt"));
}

}  // namespace
}  // namespace logsnap_test
