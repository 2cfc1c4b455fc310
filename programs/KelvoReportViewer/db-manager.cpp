/*
 * Reads report definitions, captions and data from PostgreSQL and turns the results into the
 * report engine's types. A ConnectionString is validated first, Params hands it to the connection,
 * and the DbManager constructor opens that one connection for its methods to share. Each method
 * numbers the placeholders where it has any, binds its values, executes, and copies the cells out
 * before its CQuery goes. The captions depend on the Language option, which is read anew for each
 * such call.
 */
#include "KelvoReportViewer/db-manager.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>

#include "KelvoReportViewer/log.h"
#include "bidet/bidet.h"
#include "bidet/cred-mngr.h"
#include "bidet/query.h"
#include "bidet/typed-cell.h"

namespace rview {

namespace {

// Accepts one to nine digits, so the largest value, 999999999, fits an int and stoi cannot
// overflow. "60" gives 60; "", "-1" and "1; DROP" throw.
int Seconds(const std::string& text, const char* what) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    throw std::invalid_argument(std::string("The ") + what + " '" + text + "' is not a whole number of seconds");
  }
  return std::stoi(text);
}

// Keeps SQL null apart from an empty string; callers that don't care add value_or("").
std::optional<std::string> Text(const PGresult* r, int row, int column) {
  const bidet::CCell cell = bidet::ReadCell(r, row, column);
  if (std::holds_alternative<std::monostate>(cell)) return std::nullopt;
  return bidet::CellText(cell);
}

reportengine::CValue ToValue(const bidet::CCell& cell) {
  struct Visitor {
    reportengine::CValue operator()(std::monostate) const { return {}; }
    reportengine::CValue operator()(bool b) const { return b; }
    reportengine::CValue operator()(std::int64_t v) const { return v; }
    reportengine::CValue operator()(double v) const { return v; }
    reportengine::CValue operator()(const std::string& s) const { return s; }
    reportengine::CValue operator()(const std::vector<unsigned char>& b) const {
      return reportengine::CBytes(b.begin(), b.end());
    }
    reportengine::CValue operator()(bidet::CWallTime t) const {
      // Division truncates toward zero, so a negative remainder takes one more off to round down.
      // 1500 microseconds give 1 ms; -1500 give -1 with remainder -500, hence -2; -1000 stay at
      // -1.
      return reportengine::CDateTime{t.micros / 1000 - (t.micros % 1000 < 0 ? 1 : 0)};
    }
  };
  return std::visit(Visitor{}, cell);
}

}  // namespace

ConnectionString::ConnectionString(std::string server, std::string port, std::string connectionTimeout,
                                   std::string commandTimeout, std::string user, ob_str::shredded_string password)
    : m_sServer(std::move(server)), m_sPort(std::move(port)),
      m_connectionTimeout(Seconds(connectionTimeout, "connection time-out")),
      m_commandTimeout(Seconds(commandTimeout, "command time-out")), m_sUser(std::move(user)),
      m_sPassword(std::move(password)) {}

// The result is a copy of the settings at this moment; a later change to them does not reach it or
// a DbManager built from it.
ConnectionString ConnectionString::FromSettings() {
  const Configuration& config = Configuration::Instance();
  if (!config.GetServerName() || !config.GetPort()) throw std::logic_error("The database server is not set");
  return ConnectionString(*config.GetServerName(), *config.GetPort(), config.GetConnectionTimeout(),
                          config.GetCommandTimeout(), config.GetDbUser(), db_creds::GetObuserPwd());
}

std::string NumberPlaceholders(const std::string& statement) {
  static const std::regex placeholder(":value([0-9]+)");
  // In the replacement "$$" is a literal dollar and "$1" the captured digits. The digits are
  // matched greedily, so ":value12" becomes "$12" and not "$1" followed by 2. The statement is not
  // parsed, so a match inside a quoted literal is replaced as well.
  return std::regex_replace(statement, placeholder, "$$$1");
}

// Holds its own copy of the connection settings, so the caller's ConnectionString may go. The
// database name and SSL parameters are handed out by reference and therefore have to be members.
struct DbManager::Params : CBidetConnParams {
  Params(const ConnectionString& c, std::string db) : cs(c), dbName(std::move(db)) {}
  std::string GetHost() override { return cs.Server(); }
  std::string GetPort() override { return cs.Port(); }
  std::string& GetDbName() override { return dbName; }
  std::int32_t GetTimeout() override { return cs.ConnectionTimeout(); }
  std::string GetUser() override { return cs.User(); }
  ob_str::shredded_string GetPassword() override { return cs.Password(); }
  CBidetSslParams& GetSslParams() override { return ssl; }
  std::int32_t GetInitSsl() override { return 0; }
  std::int32_t GetInitCrypto() override { return 0; }
  std::string GetOptions() override {
    // PostgreSQL reads a bare statement_timeout as milliseconds: 60 seconds become 60000, and 0
    // switches the limit off. The value is widened before multiplying, since 999999999 * 1000 does
    // not fit an int.
    return "-c statement_timeout=" + std::to_string(static_cast<long long>(cs.CommandTimeout()) * 1000);
  }
  ConnectionString cs;
  std::string dbName;
  CBidetSslParams ssl;
};

DbManager::DbManager(const ConnectionString& connection, const std::string& database)
    : m_params(std::make_unique<Params>(connection, database)) {
  Log::Write(Severity::INFO, "Connecting to '" + connection.Server() + "' server, port: " + connection.Port() + ".",
             "DbManager::DbManager");
  m_connection = std::make_unique<CBidet>(*m_params);
}

// Defined here because the header only declares Params and CBidet, and unique_ptr needs the
// complete types to delete them. The connection is destroyed before the parameters it was built
// from, as it is declared after them.
DbManager::~DbManager() = default;

// Throws instead of falling back to a default language, so the methods that call it fail before
// running their own query.
int DbManager::Language() {
  CQuery q(m_connection.get());
  const std::string sql = "SELECT value FROM options WHERE name = 'Language'";
  q.SetQuery(sql);
  q.ExecParamsImpl(sql);
  if (q.Rows() < 1) throw std::runtime_error("The option 'Language' is missing");
  const std::string text = Text(q.Result(), 0, 0).value_or("");
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used, 10);
  } catch (...) {
    used = 0;
  }
  // stoi alone would accept "1x" as 1; there used is 1 but the size is 2, so it is refused. An
  // empty, null or out-of-range value ends up with used at 0.
  if (used == 0 || used != text.size()) throw std::runtime_error("The option 'Language' is not a number: '" + text + "'");
  return value;
}

// The definition is stored as base64 text split over rows. The pieces are joined in ord order
// before decoding, since a cut may fall inside a four-character group. An unknown name gives no
// rows and so an empty string, not an error.
std::string DbManager::GetReport(const std::string& name) {
  CQuery q(m_connection.get());
  const std::string sql = NumberPlaceholders("SELECT * FROM REPORTS WHERE name = :value1 ORDER BY ord ASC");
  q.SetQuery(sql);
  q.Bind(1, name);
  q.ExecParamsImpl(sql);
  std::string joined;
  // The piece is taken by position from SELECT *, so it has to stay the third column of the table.
  for (int row = 0; row < q.Rows(); ++row) joined += Text(q.Result(), row, 2).value_or("");
  const reportengine::CBytes bytes = reportengine::Base64Decode(joined);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<ReportRow> DbManager::EnumReports() {
  const std::int32_t lang = Language();
  CQuery q(m_connection.get());
  // The resource table is joined twice, once for the name's text and once for the description's.
  // Being inner joins, they drop a report that lacks either text in the current language. Order is
  // fixed between groups only, not within one.
  const std::string sql = NumberPlaceholders(
      "SELECT DISTINCT r.name, r.group, rr.value, rr1.value FROM reports AS r INNER JOIN report_resources AS rr ON "
      "r.name = rr.key INNER JOIN report_resources AS rr1 ON r.description = rr1.key WHERE rr.lang = :value1 and "
      "rr1.lang = :value2 ORDER BY r.group DESC");
  q.SetQuery(sql);
  q.Bind(1, lang);
  q.Bind(2, lang);
  q.ExecParamsImpl(sql);
  std::vector<ReportRow> rows;
  for (int row = 0; row < q.Rows(); ++row) {
    rows.push_back({Text(q.Result(), row, 0), Text(q.Result(), row, 1), Text(q.Result(), row, 2),
                    Text(q.Result(), row, 3)});
  }
  return rows;
}

std::map<std::string, std::string> DbManager::GetReportingGroups() {
  const std::int32_t lang = Language();
  CQuery q(m_connection.get());
  const std::string sql = NumberPlaceholders(
      "SELECT DISTINCT r.group, rr.value FROM reports AS r INNER JOIN report_resources AS rr ON r.group = rr.key "
      "WHERE rr.lang = :value1 ORDER BY r.group DESC");
  q.SetQuery(sql);
  q.Bind(1, lang);
  q.ExecParamsImpl(sql);
  std::map<std::string, std::string> groups;
  for (int row = 0; row < q.Rows(); ++row) {
    const std::string key = Text(q.Result(), row, 0).value_or("");
    // DISTINCT removes only identical pairs, so a group with two different captions arrives as two
    // rows and the second emplace fails.
    if (!groups.emplace(key, Text(q.Result(), row, 1).value_or("")).second) {
      throw std::runtime_error("The report group '" + key + "' has two captions");
    }
  }
  return groups;
}

std::map<std::string, std::string> DbManager::GetParametersDictionary() {
  const std::int32_t lang = Language();
  CQuery q(m_connection.get());
  const std::string sql = NumberPlaceholders("SELECT key, value FROM report_resources WHERE lang=:value1");
  q.SetQuery(sql);
  q.Bind(1, lang);
  q.ExecParamsImpl(sql);
  std::map<std::string, std::string> texts;
  for (int row = 0; row < q.Rows(); ++row) {
    const std::string key = Text(q.Result(), row, 0).value_or("");
    // There is no DISTINCT here, so even an identical repeated row counts as a duplicate and
    // throws.
    if (!texts.emplace(key, Text(q.Result(), row, 1).value_or("")).second) {
      throw std::runtime_error("The text '" + key + "' occurs twice");
    }
  }
  return texts;
}

// Runs the query exactly as given, without numbering placeholders or binding. The column names are
// filled in even when there are no rows. The result belongs to the query object, so names and
// cells are copied into the table before returning.
std::shared_ptr<reportengine::CDataTable> DbManager::FetchData(const std::string& query) {
  CQuery q(m_connection.get());
  q.SetQuery(query);
  q.ExecParamsImpl(query);
  auto table = std::make_shared<reportengine::CDataTable>();
  const PGresult* r = q.Result();
  const int columns = PQnfields(r);
  for (int c = 0; c < columns; ++c) table->columns.emplace_back(PQfname(r, c));
  for (int row = 0; row < q.Rows(); ++row) {
    std::vector<reportengine::CValue> values;
    values.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) values.push_back(ToValue(bidet::ReadCell(r, row, c)));
    table->rows.push_back(std::move(values));
  }
  return table;
}

int DbManager::RunProc(const std::string& statement, const std::vector<std::string>& values) {
  CQuery q(m_connection.get());
  const std::string sql = NumberPlaceholders(statement);
  q.SetQuery(sql);
  // Parameters count from 1: values[0] is bound as $1 and belongs to ":value1".
  for (std::size_t i = 0; i < values.size(); ++i) q.Bind(static_cast<int>(i + 1), values[i]);
  q.ExecParamsImpl(sql);
  return q.AffectedRows();
}

int DbManager::UpdatePartakers(const std::string& host, const std::string& user, const std::string& password) {
  // The casts give the bound parameters their types in the statement itself.
  return RunProc("SELECT update_partakers(:value1::text, :value2::text, :value3::text)", {host, user, password});
}

}  // namespace rview
