// The report viewer's apply on a 10,000-row audit report from a throw-away
// PostgreSQL server: the refresh with the filters' values (the data set's
// statement included), then processing and layout, then painting the first
// page at 96 dpi as the screen shows it; beside psql running the same
// statement. Target: apply to the first page within 1 s beyond psql's time.
// Usage: bench-report-viewer-apply [repetitions (3)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench-run.h"
#include "KelvoReportViewer/creds.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/report-session.h"
#include "bench/bench-stats.h"
#include "bidet/testing/pg_server.h"
#include "reportengine/render.h"
#include "reportengine/text.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Wraps the text as an SQL literal by doubling each single quote: it's becomes 'it''s', and an
// empty string becomes ''. Backslashes pass through unchanged.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The report viewer's apply on a 10,000-row audit report from a throw-away PostgreSQL server: the refresh with the filters' values (the data set's statement included), then processing and layout, then painting the first page at 96 dpi as the screen shows it; beside psql running the same statement. Target: apply to the first page within 1 s beyond psql's time. Usage: bench-report-viewer-apply [repetitions (3)]", {{"repetitions", 3}});
  const int repetitions = benchRun.Int(0);
  rview::Log::Instance().SetPath({});
  std::ifstream in(REPORT_DEFINITION, std::ios::binary);
  const std::string definition((std::istreambuf_iterator<char>(in)), {});
  // A file that cannot be opened also reads as an empty string, so this one test covers both a
  // missing and an empty definition.
  if (definition.empty()) {
    std::fprintf(stderr, "bench-report-viewer-apply: cannot read %s\n", REPORT_DEFINITION);
    return 1;
  }
  ob_test::CPgServer server;
  server.CreateDatabase("tvdb");
  server.CreateDatabase("velmordb");
  // Base64 turns the definition into plain text for the data column. Its alphabet has no single
  // quote, so Quote only adds the outer pair here.
  const std::string b64 = reportengine::Base64Encode(reportengine::CBytes(definition.begin(), definition.end()));
  // The report row is stored as 'audit', the name passed to Prepare below, so the two must change
  // together. The column "group" needs its quotes because the word is reserved in SQL, and
  // update_partakers is a stub that does nothing.
  server.Sql(
      "CREATE TABLE options (name text NOT NULL, value text); INSERT INTO options VALUES ('Language', '1');"
      "CREATE TABLE reports (name text NOT NULL, \"group\" text, data text, description text, ord integer NOT NULL);"
      "CREATE TABLE report_resources (key text, value text, lang integer NOT NULL);"
      "CREATE FUNCTION update_partakers(h text, u text, p text) RETURNS void AS $$ SELECT $$ LANGUAGE sql;"
      "INSERT INTO reports VALUES ('audit', 'group_audit', " + Quote(b64) + ", 'audit_d', 1);",
      "tvdb");
  // Row n lies n minutes after midnight on 1 May: n = 1 gives 00:01, ws1, user1 and code 4625, and
  // n = 10000 gives 7 May 22:40. The modulo terms repeat 50 hosts, 40 users and the codes 4624 to
  // 4626.
  server.Sql(
      "CREATE TABLE events (id bigserial, time timestamp NOT NULL, host text, usr text, code integer, details text);"
      "INSERT INTO events (time, host, usr, code, details) SELECT timestamp '2024-05-01' + n * interval '1 minute', "
      "'ws' || (n % 50), 'user' || (n % 40), 4624 + n % 3, 'event ' || n FROM generate_series(1, 10000) n;",
      "velmordb");
  const rview::ConnectionString connection("127.0.0.1", server.PortText(), "10", "60", ob_test::CPgServer::User(),
                                           ob_str::shredded_string(server.Password().c_str()));
  rview::CredsHolder::Instance().FirstLoad = false;
  rview::CredsHolder::Instance().SetUser("bench");

  reportengine::CLocalReport report;
  // The session gets a pointer to the report that the loop later processes, so the report is
  // declared first and outlives it.
  rview::CReportSession session(connection, "ru-RU", &report);
  if (!session.Prepare("audit")) return 1;
  // Runs once before the timings so that the session has a statement to hand over; the last one is
  // what the plain run repeats. back() needs at least one entry.
  session.FetchDataSets();
  const std::string statement = session.Queries().back();

  std::vector<double> psql, refresh, process, paint;
  int pages = 0;
  // Declared outside the loop, so one text engine serves all rounds and its construction is not
  // timed.
  reportengine::CTextEngine text;
  for (int i = 0; i < repetitions; ++i) {
    auto start = Clock::now();
    server.Sql(statement, "velmordb");
    psql.push_back(Seconds(start));

    start = Clock::now();
    // A failed refresh ends the run with code 1 before anything is printed, so no median is built
    // from partial rounds.
    if (!session.Refresh()) return 1;
    refresh.push_back(Seconds(start));

    start = Clock::now();
    // The result is held until the end of the round because the paint step below reads its first
    // page; front() needs at least one page.
    const auto rendered = report.Process();
    process.push_back(Seconds(start));
    pages = static_cast<int>(rendered->pages.size());

    start = Clock::now();
    reportengine::RasterizePage(rendered->pages.front(), text, 96, 96);
    paint.push_back(Seconds(start));
  }
  // This adds the medians of the stages, so the printed stages sum to the total; it is not the
  // median of the rounds' totals. With refresh 1, 2, 9 and paint 5, 1, 1 the sum is 2 + 1 = 3,
  // while the round totals 6, 3, 10 have the median 6.
  const double total = bench::Median(refresh) + bench::Median(process) + bench::Median(paint);
  std::printf("psql, the same statement:        %.3f s\n", bench::Median(psql));
  std::printf("refresh (connections, query):    %.3f s\n", bench::Median(refresh));
  std::printf("processing and layout:           %.3f s (%d pages)\n", bench::Median(process), pages);
  std::printf("first page painted at 96 dpi:    %.3f s\n", bench::Median(paint));
  std::printf("apply to first page:             %.3f s, %.3f s beyond psql (target 1 s)\n", total,
              total - bench::Median(psql));
  return 0;
}
