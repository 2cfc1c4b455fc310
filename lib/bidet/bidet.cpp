/*
 * Keeps one libpq connection usable for the statements of a CBidet. Each public call that runs a
 * statement takes the object lock and then the process-wide database lock; keep that order, or two
 * threads could each hold the lock the other wants. RunWithReconnect connects again and repeats a
 * libpq call that found the link broken. Prepared statements go through EnsurePrepared, whose map
 * from SQL text to name outlives a reconnect although the server's statements do not.
 */
#include "bidet/bidet.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/singleton.h"
#include "commonlib/winres.h"
#include "platform/base/errors.h"
#include "platform/base/window-thread-check.h"

namespace bidet {

namespace {

// The process-wide database lock: made on first use, unusable after its
// destruction at process exit.
std::mutex& DbLock() { return ob::TSingleton<std::mutex, ob::AfterExit::kThrow>::Instance(); }

void IgnoreNotice(void*, const char*) {}

}  // namespace

// Inside the quotes a space or an equals sign is plain text, so a value cannot begin a new
// keyword: o'b becomes 'o\'b' and an empty value becomes ''.
std::string QuoteConnValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

ob_str::shredded_string ConnectionString(CBidetConnParams& params) {
  ob_str::shredded_string out;
  auto add = [&](const char* key, const std::string& value) {
    if (!out.empty()) out += ' ';
    out += key;
    out += '=';
    const std::string quoted = QuoteConnValue(value);
    out.append(quoted.data(), quoted.size());
  };
  add("host", params.GetHost());
  add("port", params.GetPort());
  add("dbname", params.GetDbName());
  add("connect_timeout", "5");
  add("user", params.GetUser());
  const std::string options = params.GetOptions();
  if (!options.empty()) add("options", options);
  const CBidetSslParams& ssl = params.GetSslParams();
  const std::pair<const char*, const std::string*> sslKeys[] = {{"sslmode", &ssl.sslmode},
                                                                 {"sslcert", &ssl.sslcert},
                                                                 {"sslkey", &ssl.sslkey},
                                                                 {"sslrootcert", &ssl.sslrootcert},
                                                                 {"sslcrl", &ssl.sslcrl}};
  for (const auto& [key, value] : sslKeys) {
    if (!value->empty()) add(key, *value);
  }
  // The password's quoted form is built in a wiped string as well.
  const ob_str::shredded_string password = params.GetPassword();
  // Written even for an empty password, giving password=''. The leading space needs no test
  // because host and the other fixed keys are already in the string.
  out += " password='";
  for (char c : password) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

std::string StatementName(const std::string& sql) {
  std::string hex;
  CryptoPP::SHA256 sha;
  // The source pumps the whole text through in its constructor, so hex is complete when it
  // returns: 32 digest bytes become 64 digits. The filters are owned by the chain, but sha is held
  // by reference and must outlive it.
  CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(sql.data()), sql.size(), true,
                                new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true)));
  return hex;
}

}  // namespace bidet

CBidet::CBidet(CBidetConnParams& params) : m_params(params) {
  try {
    Connect();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the connection is
    // released here.
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
    throw;
  }
}

CBidet::~CBidet() {
  if (m_conn) PQfinish(m_conn);
}

void CBidet::Connect() {
  platform::CheckNotWindowThread("bidet: the connect to the database");
  if (m_conn) {
    PQfinish(m_conn);
    m_conn = nullptr;
  }
  const int initSsl = m_params.GetInitSsl();
  const int initCrypto = m_params.GetInitCrypto();
  ob_log::DebugFormat("CONNECT TO: host=%s:%s, dbname=%s, user=%s, (ssl:%d,%d)...", m_params.GetHost(),
                      m_params.GetPort(), m_params.GetDbName(), m_params.GetUser(), initSsl, initCrypto);
  // With both values 0 the call is left out and libpq keeps its own default for initialising
  // OpenSSL.
  if (initSsl != 0 || initCrypto != 0) PQinitOpenSSL(initSsl, initCrypto);
  const ob_str::shredded_string conninfo = bidet::ConnectionString(m_params);
  const std::int32_t timeout = m_params.GetTimeout();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  bool warned = false;
  // The deadline is tested after an attempt and a one-second pause, so a time-out of 0 still makes
  // one attempt. With 3 and instant refusals, attempts start at about 0, 1 and 2 seconds and the
  // loop ends at 3.
  do {
    m_conn = PQconnectdb(conninfo.c_str());
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK) break;
    // Waiting cannot supply a password, so the loop ends at once. The failed connection is kept
    // because its message is thrown below.
    if (m_conn && PQconnectionNeedsPassword(m_conn)) break;
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
    if (!warned) {
      ob_log::Warning("Ops. Connection attempt failed");
      warned = true;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  } while (std::chrono::steady_clock::now() < deadline);

  if (!m_conn) {
    throw CPostgresConnectionError(static_cast<int>(E_UNEXPECTED),
                                   ob_str::Format(ob_res::LoadStringUtf8(bidet::kNoConnectionText), timeout),
                                   OB_WHERE);
  }
  if (PQstatus(m_conn) != CONNECTION_OK) {
    ob::ThrowError(E_FAIL, std::string(PQerrorMessage(m_conn)), OB_WHERE);
  }
  PQsetNoticeProcessor(m_conn, &bidet::IgnoreNotice, nullptr);
  ob_log::Debug("CONNECTED");
}

// Expects the database lock held and returns a result that the caller must clear. The call takes
// the connection as an argument because Connect replaces m_conn; it is repeated at most once.
PGresult* CBidet::RunWithReconnect(std::unique_lock<std::mutex>& dbLock, const std::function<PGresult*(PGconn*)>& call) {
  platform::CheckNotWindowThread("bidet: a database query");
  PGresult* result = call(m_conn);
  // A faulty statement also gives PGRES_FATAL_ERROR but leaves the connection OK, so it is
  // returned unrepeated. libpq reports a null connection as bad, so a statement after Close
  // connects again.
  if (PQresultStatus(result) == PGRES_FATAL_ERROR && PQstatus(m_conn) != CONNECTION_OK) {
    PQclear(result);
    ob_log::Warning("Connection to the server has been broken. Will try to reconnect...");
    // The retry window can last the whole time-out: other connections of the
    // process go on meanwhile; this one stays held by its own lock.
    dbLock.unlock();
    try {
      Connect();
    } catch (...) {
      dbLock.lock();
      throw;
    }
    dbLock.lock();
    ob_log::Info("Connection has been restored.");
    return call(m_conn);
  }
  return result;
}

void CBidet::Exec(const std::string& sql) {
  std::lock_guard object(m_objectLock);
  std::unique_lock db(bidet::DbLock());
  PGresult* result = RunWithReconnect(db, [&](PGconn* c) { return PQexec(c, sql.c_str()); });
  const ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_EMPTY_QUERY || status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    PQclear(result);
    return;
  }
  std::string text = ResultErrorText(result);
  PQclear(result);
  ob::ThrowError(E_FAIL, text, OB_WHERE);
}

void CBidet::PrepareImpl(std::unique_lock<std::mutex>& dbLock, const std::string& name, const std::string& sql,
                         int nParams) {
  PGresult* result = RunWithReconnect(
      dbLock, [&](PGconn* c) { return PQprepare(c, name.c_str(), sql.c_str(), nParams, nullptr); });
  if (PQresultStatus(result) != PGRES_COMMAND_OK) {
    std::string text = ResultErrorText(result);
    PQclear(result);
    ob::ThrowError(E_FAIL, text, OB_WHERE);
  }
  PQclear(result);
}

// The returned reference stays valid while other statements are added, since a std::map does not
// move its elements.
const std::string& CBidet::EnsurePrepared(std::unique_lock<std::mutex>& dbLock, const std::string& sql, int nParams) {
  auto found = m_statements.find(sql);
  if (found == m_statements.end()) {
    // Entered before the prepare has succeeded: if PrepareImpl throws, the next call finds the
    // entry, the describe below fails and the prepare is tried again.
    found = m_statements.emplace(sql, bidet::StatementName(sql)).first;
    PrepareImpl(dbLock, found->second, sql, nParams);
    return found->second;
  }
  // An entry does not prove that the current session has the statement, as a reconnect begins a
  // new one. The describe asks the server, and a failure leads to a new prepare under the same
  // name.
  PGresult* described = RunWithReconnect(dbLock, [&](PGconn* c) { return PQdescribePrepared(c, found->second.c_str()); });
  const ExecStatusType status = PQresultStatus(described);
  PQclear(described);
  if (status != PGRES_COMMAND_OK) PrepareImpl(dbLock, found->second, sql, nParams);
  return found->second;
}

void CBidet::Prepare(const std::string& sql, int nParams) {
  std::lock_guard object(m_objectLock);
  std::unique_lock db(bidet::DbLock());
  EnsurePrepared(db, sql, nParams);
}

PGresult* CBidet::ExecPrepared(const std::string& sql, int nParams, const char* const* values, const int* lengths,
                               const int* formats) {
  std::lock_guard object(m_objectLock);
  std::unique_lock db(bidet::DbLock());
  const std::string& name = EnsurePrepared(db, sql, nParams);
  auto run = [&](PGconn* c) { return PQexecPrepared(c, name.c_str(), nParams, values, lengths, formats, 1); };
  PGresult* result = RunWithReconnect(db, run);
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  // SQLSTATE 26000 means the session does not know the statement name. This can happen when the
  // link breaks after EnsurePrepared and the run is repeated in a fresh session, so prepare again
  // and run once more.
  if (state && std::string(state) == "26000") {
    PQclear(result);
    PrepareImpl(db, name, sql, nParams);
    result = RunWithReconnect(db, run);
  }
  return result;
}

PGresult* CBidet::ExecParams(const std::string& sql, int nParams, const char* const* values, const int* lengths,
                             const int* formats) {
  std::lock_guard object(m_objectLock);
  std::unique_lock db(bidet::DbLock());
  return RunWithReconnect(
      db, [&](PGconn* c) { return PQexecParams(c, sql.c_str(), nParams, nullptr, values, lengths, formats, 1); });
}

void CBidet::PrepareAndAsyncExec(const std::string& sql, int nParams, const char* const* values, const int* lengths,
                                 const int* formats) {
  std::lock_guard object(m_objectLock);
  std::unique_lock db(bidet::DbLock());
  const std::string& name = EnsurePrepared(db, sql, nParams);
  // Returns once the query is handed to libpq; the result is not read here, and a failed send is
  // thrown without a reconnect.
  if (PQsendQueryPrepared(m_conn, name.c_str(), nParams, values, lengths, formats, 1) == 0) {
    ob::ThrowError(E_FAIL, std::string(PQerrorMessage(m_conn)), OB_WHERE);
  }
}

std::string CBidet::ResultErrorText(const PGresult* result) {
  std::string text = PQresStatus(PQresultStatus(result));
  text += ' ';
  // libpq gives a null result the status PGRES_FATAL_ERROR, so the detail then comes from the
  // connection's message alone.
  if (result) text += PQresultErrorMessage(result);
  text += PQerrorMessage(m_conn);
  return text;
}

std::string CBidet::GetHost() { return m_params.GetHost(); }
std::string& CBidet::GetDbName() { return m_params.GetDbName(); }
std::string CBidet::GetLastError() { return PQerrorMessage(m_conn); }

void CBidet::Close() {
  std::lock_guard object(m_objectLock);
  if (m_conn) PQfinish(m_conn);
  m_conn = nullptr;
}
