/*
 * Builds two PostgreSQL databases on the shared test server and hands out that server together
 * with the text of one report definition. Report bodies come from fixture files or inline XML, are
 * encoded as Base64 and stored as rows, while titles, descriptions and labels go into a table with
 * one row per language. The tables are created first; the report and text rows are then gathered
 * into one SQL string and sent in a single call. The accessor at the end starts the whole build on
 * its first use.
 */
#include "KelvoReportViewer/testing/report-db.h"

#include <fstream>
#include <map>
#include <sstream>

#include "reportengine/value.h"

namespace rview_test {

namespace {

// Makes a SQL string literal by doubling each single quote inside it: Failed 'logon' becomes
// 'Failed ''logon'''. Backslashes and UTF-8 bytes pass through unchanged.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Binary mode keeps the bytes exactly as they are on disk. A file that cannot be opened gives an
// empty string, not an error, so a wrong fixture path shows up later as an empty report body.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CReportDb Make() {
  ob_test::CPgServer& server = ob_test::SharedPgServer();
  server.CreateDatabase("tvdb");
  server.CreateDatabase("velmordb");
  // The rows come from formulas, so each run gets the same data. In events, n / 25 picks the login
  // (0 to 24 carol, 25 to 49 alice, 50 to 74 bob); n = 10 gives the amount 370 / 8 - 20 = 26.25,
  // and n = 30 the time 2024-05-02 06:30. In sales, North in 2022 with k = 0 gives 1000 + 501 =
  // 1501, and East has no rows for 2022, which leaves a gap in a region by year grid.
  server.Sql(
      "CREATE TABLE options (name text NOT NULL, value text);"
      "INSERT INTO options VALUES ('Language', '1');"
      "CREATE TABLE reports (name text NOT NULL, \"group\" text, data text, description text, ord integer NOT NULL);"
      "CREATE TABLE report_resources (key text, value text, lang integer NOT NULL);"
      "CREATE TABLE partaker_calls (n serial, host text, usr text, pwd text);"
      "CREATE FUNCTION update_partakers(h text, u text, p text) RETURNS void AS "
      "$$ INSERT INTO partaker_calls (host, usr, pwd) VALUES (h, u, p) $$ LANGUAGE sql;"
      // The tables of the engine's fixtures that the stored reports read.
      "CREATE TABLE events (login text, action text, amount float8, at timestamp);"
      "INSERT INTO events SELECT (ARRAY['carol','alice','bob'])[1 + n / 25], "
      "CASE WHEN n % 7 = 3 THEN 'Changed the password policy of the domain controllers group' "
      "ELSE CASE WHEN n % 2 = 1 THEN 'Login' ELSE 'Logout' END || ' #' || n END, "
      "((n * 37) % 1000) / 8.0 - 20, timestamp '2024-05-01' + (n / 24) * interval '1 day' + "
      "(n % 24) * interval '1 hour' + ((n * 7) % 60) * interval '1 minute' FROM generate_series(0, 74) n;"
      "CREATE TABLE sales (region text, year integer, amount float8);"
      "INSERT INTO sales SELECT r, y, (ri * 1000.0 + (y - 2020) * 250.5 + k * 99) FROM "
      "unnest(ARRAY['North','South','East']) WITH ORDINALITY AS t(r, ri), generate_series(2022, 2024) y, "
      "generate_series(0, 1) k WHERE NOT (r = 'East' AND y = 2022) ORDER BY ri, y, k;",
      "tvdb");
  std::ifstream in(std::string(REPORTENGINE_FIXTURES) + "/grouped-table.rdl", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string definition = text.str();
  const std::string b64 = reportengine::Base64Encode(reportengine::CBytes(definition.begin(), definition.end()));
  // Three pieces stored in the order 3, 1, 2.
  const std::size_t third = b64.size() / 3 / 4 * 4;
  // The cut is rounded down to a multiple of four characters, so no piece splits a Base64 group.
  // With 100 characters, 100 / 3 / 4 * 4 is 32 and the pieces are 32, 32 and 36 long: the last one
  // takes the remainder.
  const std::string pieces[] = {b64.substr(0, third), b64.substr(third, third), b64.substr(2 * third)};
  std::string sql;
  // The number stored with each piece is its place in the text. A reader that joins the rows
  // without sorting by ord would start with the third piece and get a broken definition.
  for (const int ord : {3, 1, 2}) {
    sql += "INSERT INTO reports VALUES ('rep_audit_logons', 'group_audit', " +
           Quote(pieces[static_cast<std::size_t>(ord - 1)]) + ", 'rep_audit_logons_d', " + std::to_string(ord) + ");";
  }
  struct R {
    const char* key;
    const char* group;
  };
  // rep_untranslated gets no text rows below, so its key has nothing to resolve to in either
  // language.
  const R reports[] = {{"rep_tops_users", "group_statistics"}, {"rep_tops_hosts", "group_statistics"},
                       {"rep_settings_policy", "group_settings"}, {"rep_audit_changes", "group_audit"},
                       {"rep_compliance_pci", "group_compliance"}, {"rep_odd", "group_unknown"},
                       {"rep_untranslated", "group_settings"}};
  // Reports with a real definition: one engine fixture, or one of the viewer's own.
  const std::map<std::string, std::string> bodies = {
      {"rep_tops_users", std::string(REPORTENGINE_FIXTURES) + "/matrix.rdl"},
      {"rep_settings_policy", std::string(REPORTENGINE_FIXTURES) + "/list.rdl"},
      {"rep_audit_changes", std::string(RVIEW_FIXTURES) + "/audit-events.rdl"},
      {"rep_compliance_pci", std::string(REPORTENGINE_FIXTURES) + "/charts.rdl"}};
  for (const R& r : reports) {
    // Keys without an entry in bodies, such as rep_tops_hosts, keep this short body. It already
    // carries its SQL quotes, as the result of Quote does, so the INSERT below adds none around
    // data.
    std::string data = "'AAAA'";
    if (const auto body = bodies.find(r.key); body != bodies.end()) {
      const std::string xml = ReadFile(body->second);
      data = Quote(reportengine::Base64Encode(reportengine::CBytes(xml.begin(), xml.end())));
    }
    sql += std::string("INSERT INTO reports VALUES ('") + r.key + "', '" + r.group + "', " + data + ", '" + r.key +
           "_d', 1);";
  }
  {
    std::ifstream params(std::string(RVIEW_FIXTURES) + "/params.rdl", std::ios::binary);
    std::stringstream body;
    body << params.rdbuf();
    const std::string xml = body.str();
    sql += "INSERT INTO reports VALUES ('rep_params', 'group_audit', " +
           Quote(reportengine::Base64Encode(reportengine::CBytes(xml.begin(), xml.end()))) +
           ", 'rep_params_d', 1);";
  }
  // Reached by key only (their descriptions have no text, so the list leaves
  // them out): a parameter the viewer gives no value, and a failing query.
  const std::string head =
      "<Report xmlns=\"http://schemas.microsoft.com/sqlserver/reporting/2005/01/reportdefinition\">";
  const std::string tail =
      "<Body><Height>1in</Height><ReportItems><Textbox Name=\"t\"><Value>x</Value></Textbox></ReportItems></Body>"
      "<Width>2in</Width></Report>";
  const std::string missing = head +
                              "<ReportParameters><ReportParameter Name=\"limit\"><DataType>Float</DataType>"
                              "<Prompt>limit</Prompt></ReportParameter></ReportParameters>" + tail;
  // The XML is well formed and the data source is declared, so the failure comes only when the
  // query runs: neither database has a table of that name.
  const std::string badQuery =
      head +
      "<DataSources><DataSource Name=\"velmor\"><ConnectionProperties><DataProvider>SQL</DataProvider>"
      "<ConnectString /></ConnectionProperties></DataSource></DataSources><DataSets><DataSet Name=\"D\"><Query>"
      "<DataSourceName>velmor</DataSourceName><CommandText>SELECT nothing FROM no_such_table</CommandText></Query>"
      "</DataSet></DataSets>" + tail;
  for (const auto& [key, xml] : {std::pair<std::string, std::string>{"rep_missing", missing}, {"rep_badquery", badQuery}}) {
    sql += "INSERT INTO reports VALUES ('" + key + "', 'group_audit', " +
           Quote(reportengine::Base64Encode(reportengine::CBytes(xml.begin(), xml.end()))) + ", '" + key + "_d', 1);";
  }
  sql += "INSERT INTO report_resources VALUES ";
  bool first = true;
  // Appends the Russian row (lang 1) and the English row (lang 2) for one key. The flag puts a
  // comma before each pair but the first, so the calls must stay between the opening INSERT text
  // and the closing semicolon.
  auto text2 = [&](const std::string& key, const std::string& ru, const std::string& en) {
    sql += std::string(first ? "" : ",") + "(" + Quote(key) + "," + Quote(ru) + ",1),(" + Quote(key) + "," +
           Quote(en) + ",2)";
    first = false;
  };
  for (const char* key : {"rep_audit_logons", "rep_tops_users", "rep_tops_hosts", "rep_settings_policy",
                          "rep_audit_changes", "rep_compliance_pci", "rep_odd"}) {
    text2(key, std::string("Отчёт ") + key, std::string("Report ") + key);
    text2(std::string(key) + "_d", std::string("Описание ") + key, std::string("About ") + key);
  }
  text2("p_failed", "Только неудачные", "Failed only");
  text2("p_kind", "Событие", "Event");
  text2("k_logon", "Вход", "Logon");
  text2("k_failed", "Неудачный вход", "Failed logon");
  text2("p_users", "Пользователи", "Users");
  text2("p_at", "Время", "Time");
  // The quotes inside these texts are deliberate input for Quote; without the doubling they would
  // end the literal early and break the whole batch.
  text2("kind_label", "Неудачный 'вход'", "Failed 'logon'");
  text2("group_statistics", "Статистика", "Statistics");
  text2("group_settings", "Настройки", "Settings");
  text2("group_audit", "Аудит", "Audit");
  text2("group_compliance", "Соответствие", "Compliance");
  text2("group_unknown", "Прочее", "Other");
  sql += ";";
  server.Sql(sql, "tvdb");
  // This events table shares only its name with the one in tvdb; the columns differ, so a query
  // sent to the wrong database fails. The rows include a date past 2038, a name with an
  // apostrophe, NULL texts and one retired server.
  server.Sql(
      "CREATE TABLE events (id bigserial, time timestamp NOT NULL, host text, usr text, code integer, "
      "details text);"
      "INSERT INTO events (time, host, usr, code, details) VALUES "
      "('2024-05-06 07:08:09', 'ws1', 'DOMAIN\\admin', 4624, 'logon'), "
      "('2040-01-01 00:00:00', 'ws2', 'O''Brien', 4625, NULL);"
      "CREATE TABLE servers (name text, note text, retired boolean);"
      "INSERT INTO servers VALUES ('kdc-01', 'Primary key distribution centre.', false), "
      "('skipped', 'Filtered out by the data set.', false), ('auth-03', NULL, false), ('log-04', 'Log collector.', true);",
      "velmordb");
  // The definition returned is the XML before encoding and splitting, so a test can compare it
  // with what is put together again from the three rows of rep_audit_logons.
  return {server, definition};
}

}  // namespace

// The static local is built by the first caller, and later calls get the same object. Changes that
// a test makes to the databases therefore stay visible to the tests after it in the same process.
CReportDb& ReportDb() {
  static CReportDb db = Make();
  return db;
}

}  // namespace rview_test
