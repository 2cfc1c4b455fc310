// The viewer's access to the report databases: connection settings taken once
// (host and port as start-up set them, the time-outs, the report account's name
// from the settings and its password from the credential store), and one
// connection per DbManager, statements with ":valueN" parameters bound as $N.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KelvoReportViewer/report-list.h"
#include "commonlib/shredder.h"
#include "reportengine/value.h"

class CBidet;

namespace rview {

inline constexpr const char* DB_CONFIG = "tvdb";
inline constexpr const char* DATASET_DEFAULT = "pgsql";
inline constexpr const char* DB_AUDIT = "velmordb";
inline constexpr const char* DATASET_AUDIT = "velmor";

class ConnectionString {
 public:
  // Throws std::invalid_argument for a time-out that is not a whole number of
  // seconds (it becomes a server setting).
  ConnectionString(std::string server, std::string port, std::string connectionTimeout, std::string commandTimeout,
                   std::string user, ob_str::shredded_string password);
  // From the settings and the credential store; throws when start-up has not
  // set the server.
  static ConnectionString FromSettings();

  const std::string& Server() const { return m_sServer; }
  const std::string& Port() const { return m_sPort; }
  int ConnectionTimeout() const { return m_connectionTimeout; }
  int CommandTimeout() const { return m_commandTimeout; }
  const std::string& User() const { return m_sUser; }
  const ob_str::shredded_string& Password() const { return m_sPassword; }

 private:
  std::string m_sServer, m_sPort;
  int m_connectionTimeout = 60, m_commandTimeout = 60;
  std::string m_sUser;
  ob_str::shredded_string m_sPassword;
};

// ":value1", ":value2", ... in a statement become "$1", "$2", ....
std::string NumberPlaceholders(const std::string& statement);

class DbManager {
 public:
  DbManager(const ConnectionString& connection, const std::string& database);
  ~DbManager();
  DbManager(const DbManager&) = delete;
  DbManager& operator=(const DbManager&) = delete;

  std::string GetReport(const std::string& name);
  std::vector<ReportRow> EnumReports();
  std::map<std::string, std::string> GetReportingGroups();
  std::map<std::string, std::string> GetParametersDictionary();
  std::shared_ptr<reportengine::CDataTable> FetchData(const std::string& query);
  int RunProc(const std::string& statement, const std::vector<std::string>& values = {});
  // update_partakers(host, user, password), all bound.
  int UpdatePartakers(const std::string& host, const std::string& user, const std::string& password);

 private:
  int Language();
  struct Params;
  std::unique_ptr<Params> m_params;
  std::unique_ptr<CBidet> m_connection;
};

}  // namespace rview
