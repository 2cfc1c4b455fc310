// CBidet: one libpq connection to the server's PostgreSQL database. It builds the
// connection string from a parameter object (every value quoted), connects with a
// retry window, reconnects once when a statement finds the connection broken and
// keeps a per-connection cache of server-side prepared statements named by the
// uppercase hexadecimal SHA-256 of their SQL text. Failures throw CObError.
//
// All statements of all connections of a process are serialised by one
// process-wide lock. A reconnect does not hold it while it waits for the server:
// only the connection being restored waits (its own lock), the others go on.
// A transaction (CTransaction, query.h) keeps its connection to its own thread
// until it ends, so statements of other threads never join it.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "commonlib/error.h"
#include "commonlib/shredder.h"

// Optional SSL settings; an empty text means "not given".
struct CBidetSslParams {
  std::string sslmode;
  std::string sslcert;
  std::string sslkey;
  std::string sslrootcert;
  std::string sslcrl;
};

// The connection parameters, asked afresh at every Connect; the object must
// outlive the connection.
class CBidetConnParams {
 public:
  virtual std::string GetHost() = 0;
  virtual std::string GetPort() = 0;
  virtual std::string& GetDbName() = 0;
  virtual std::int32_t GetTimeout() = 0;
  virtual std::string GetUser() = 0;
  virtual ob_str::shredded_string GetPassword() = 0;
  virtual CBidetSslParams& GetSslParams() = 0;
  virtual std::int32_t GetInitSsl() = 0;
  virtual std::int32_t GetInitCrypto() = 0;
  // libpq's "options" (server settings for the session); empty: none given.
  virtual std::string GetOptions() { return {}; }
  virtual ~CBidetConnParams() = default;
};

// No connection could be made within the retry window.
class CPostgresConnectionError : public CObError {
 public:
  using CObError::CObError;
};

namespace bidet {

// The UI text of a connection that could not be made in time (one argument: the
// time-out in seconds).
inline constexpr unsigned int kNoConnectionText = 10139;

// The libpq connection string of the parameters: keyword='value' pairs, each value
// quoted (backslash before ' and \). Holds the password: wipe it after use.
ob_str::shredded_string ConnectionString(CBidetConnParams& params);
// libpq's quoted form of one value.
std::string QuoteConnValue(const std::string& value);
// The name of the prepared statement of a SQL text: 64 uppercase hex digits.
std::string StatementName(const std::string& sql);

}  // namespace bidet

class CBidet {
 public:
  explicit CBidet(CBidetConnParams& params);
  ~CBidet();
  CBidet(const CBidet&) = delete;
  CBidet& operator=(const CBidet&) = delete;

  void Connect();
  void Exec(const std::string& sql);
  void Prepare(const std::string& sql, int nParams);
  PGresult* ExecPrepared(const std::string& sql, int nParams, const char* const* values, const int* lengths,
                         const int* formats);
  PGresult* ExecParams(const std::string& sql, int nParams, const char* const* values, const int* lengths,
                       const int* formats);
  void PrepareAndAsyncExec(const std::string& sql, int nParams, const char* const* values, const int* lengths,
                           const int* formats);
  std::string ResultErrorText(const PGresult* result);
  std::string GetHost();
  std::string& GetDbName();
  std::string GetLastError();
  void Close();

  // The lock of this connection: held by a statement of this object and by an
  // open transaction on it. Recursive, so the transaction's own statements pass.
  std::recursive_mutex& ObjectLock() { return m_objectLock; }

 private:
  PGresult* RunWithReconnect(std::unique_lock<std::mutex>& dbLock, const std::function<PGresult*(PGconn*)>& call);
  const std::string& EnsurePrepared(std::unique_lock<std::mutex>& dbLock, const std::string& sql, int nParams);
  void PrepareImpl(std::unique_lock<std::mutex>& dbLock, const std::string& name, const std::string& sql, int nParams);

  CBidetConnParams& m_params;
  PGconn* m_conn = nullptr;
  std::map<std::string, std::string> m_statements;
  std::recursive_mutex m_objectLock;
};
