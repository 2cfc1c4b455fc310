// CQuery: a statement with positional parameters over a CBidet connection. Values
// travel in PostgreSQL's binary format (integers most significant byte first);
// the SQL text casts each placeholder ("$1::text", "$2::int") so the server knows
// the form. CTransaction: BEGIN on construction, COMMIT on Commit, ROLLBACK when
// destroyed uncommitted; while it is open, the connection serves its thread only.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "bidet/bidet.h"

namespace bidet {

// The UI text of a write refused by a read-only replication subscriber.
inline constexpr unsigned int kSubscriberRefusalText = 10123;

// The optionally signed decimal integer at the start of the text (no blank
// skipped, the rest ignored); 0 when there is none.
std::int32_t ParseInt(const std::string& text);

}  // namespace bidet

class CQuery {
 public:
  explicit CQuery(CBidet* connection, const std::optional<std::string>& sql = std::nullopt);
  ~CQuery();
  CQuery(const CQuery&) = delete;
  CQuery& operator=(const CQuery&) = delete;

  void SetQuery(const std::string& sql);

  void Bind(int n, bool value) { BindFixed(n, static_cast<std::uint64_t>(value), 1); }
  void Bind(int n, char value) { BindFixed(n, static_cast<unsigned char>(value), 1); }
  void Bind(int n, unsigned char value) { BindFixed(n, value, 1); }
  void Bind(int n, std::int32_t value) { BindFixed(n, static_cast<std::uint32_t>(value), 4); }
  void Bind(int n, std::uint32_t value) { BindFixed(n, value, 4); }
  void Bind(int n, std::int64_t value) { BindFixed(n, static_cast<std::uint64_t>(value), 8); }
  void Bind(int n, std::uint64_t value) { BindFixed(n, value, 8); }
  void Bind(int n, const std::string& value) { BindBytes(n, value.data(), value.size()); }
  void Bind(int n, const char* value) { Bind(n, std::string(value)); }
  void Bind(int n, const std::vector<unsigned char>& value) {
    BindBytes(n, reinterpret_cast<const char*>(value.data()), value.size());
  }
  void BindNull(int n);

  void Exec();
  std::int32_t ExecParamsImpl(const std::string& sql);
  template <typename... Args>
  std::int32_t ExecParams(const std::string& sql, const Args&... args) {
    SetQuery(sql);
    int n = 0;
    (Bind(++n, args), ...);
    return ExecParamsImpl(sql);
  }

  std::int32_t Rows() const;
  std::shared_ptr<bool> GetBool(int row, int column) const;
  std::shared_ptr<char> GetChar(int row, int column) const;
  std::shared_ptr<std::int32_t> GetInt(int row, int column) const;
  std::shared_ptr<std::int64_t> GetInt64(int row, int column) const;
  std::shared_ptr<std::string> GetString(int row, int column) const;
  std::shared_ptr<std::vector<unsigned char>> GetBytes(int row, int column) const;
  std::string CmdTuples() const;
  std::int32_t AffectedRows() const;
  void ClearResult();

  // The last statement's result (binary format), or null; owned by the query.
  const PGresult* Result() const { return m_result; }

  // The bytes sent for parameter slot i (from 0); nothing for SQL NULL.
  std::optional<std::string> SlotBytes(std::size_t i) const;

 private:
  void Grow(int n);
  void BindFixed(int n, std::uint64_t value, int width);
  void BindBytes(int n, const char* data, std::size_t size);
  const char* Cell(int row, int column) const;

  CBidet* m_connection;
  std::string m_sql;
  std::vector<std::int32_t> m_lengths;
  std::vector<std::vector<char>> m_buffers;
  std::vector<const char*> m_values;
  std::vector<std::int32_t> m_formats;
  PGresult* m_result = nullptr;
};

class CTransaction {
 public:
  explicit CTransaction(CBidet* connection);
  ~CTransaction();
  CTransaction(const CTransaction&) = delete;
  CTransaction& operator=(const CTransaction&) = delete;
  void Commit();

 private:
  CBidet* m_connection;
  std::unique_lock<std::recursive_mutex> m_hold;
};
