/*
 * Carries parameters to PostgreSQL and results back in binary form. Bind copies a value into its
 * slot's buffer and m_values points at it; Exec or ExecParamsImpl sends the slots and keeps the
 * result in m_result, from which the getters copy cells out through Cell. Slots outlive an
 * execution and even SetQuery, so a query can be run again after rebinding just what changed.
 * CTransaction brackets statements on the same connection and holds its lock until destroyed.
 */
#include "bidet/query.h"

#include <boost/regex.hpp>

#include <algorithm>

#include "commonlib/log/logger.h"
#include "commonlib/winres.h"
#include "platform/base/errors.h"

namespace bidet {

std::int32_t ParseInt(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text[i] < '0' || text[i] > '9') return 0;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The sum is 64 bits wide and at most 2147483648 before each step, so the multiplication
    // cannot overflow.
    value = value * 10 + (text[i] - '0');
    // Out of range: no number that fits can be read.
    if (value > 2147483648LL) return 0;
  }
  if (negative) value = -value;
  // The loop lets 2147483648 through because "-2147483648" is a valid number; without the minus it
  // does not fit and gives 0.
  if (value > INT32_MAX) return 0;
  return static_cast<std::int32_t>(value);
}

}  // namespace bidet

namespace {
// libpq takes a null value pointer as SQL NULL, and an empty vector's data() may be null. Empty
// values point here instead.
const char kEmpty[] = "";
}

CQuery::CQuery(CBidet* connection, const std::optional<std::string>& sql) : m_connection(connection) {
  if (sql) SetQuery(*sql);
}

CQuery::~CQuery() { ClearResult(); }

void CQuery::SetQuery(const std::string& sql) {
  m_sql = sql;
  ClearResult();
  // Each '$' counts, repeated placeholders too; the figure merely reserves memory, and Grow sets
  // the real size.
  const auto dollars = static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '$'));
  m_lengths.reserve(dollars);
  m_buffers.reserve(dollars);
  m_values.reserve(dollars);
}

void CQuery::Grow(int n) {
  const auto size = static_cast<std::size_t>(n);
  if (size <= m_values.size()) return;
  // The buffers move when the vector grows: refresh the pointers into them.
  m_lengths.resize(size, 0);
  // n counts from 1. Slots skipped over start as null and so go out as SQL NULL: binding 3 first
  // leaves 1 and 2 NULL.
  m_values.resize(size, nullptr);
  m_buffers.resize(size);
  for (std::size_t i = 0; i < m_buffers.size(); ++i) {
    // A null slot must stay null here, or it would turn into an empty string.
    if (m_values[i]) m_values[i] = m_buffers[i].empty() ? kEmpty : m_buffers[i].data();
  }
}

void CQuery::BindFixed(int n, std::uint64_t value, int width) {
  Grow(n);
  auto& buffer = m_buffers[n - 1];
  buffer.resize(static_cast<std::size_t>(width));
  // Fills from the last byte backwards, lowest byte first: 0xFFFFFFFE with width 4 becomes FF FF
  // FF FE.
  for (int i = width - 1; i >= 0; --i) {
    buffer[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  m_lengths[n - 1] = width;
  m_values[n - 1] = buffer.data();
}

void CQuery::BindBytes(int n, const char* data, std::size_t size) {
  Grow(n);
  auto& buffer = m_buffers[n - 1];
  // The bytes are copied, so the caller's string may be a temporary. The pointer is taken
  // afterwards because assign can move the buffer.
  buffer.assign(data, data + size);
  m_lengths[n - 1] = static_cast<std::int32_t>(size);
  m_values[n - 1] = buffer.empty() ? kEmpty : buffer.data();
}

void CQuery::BindNull(int n) {
  Grow(n);
  m_values[n - 1] = nullptr;
  m_lengths[n - 1] = 0;
}

std::optional<std::string> CQuery::SlotBytes(std::size_t i) const {
  if (i >= m_values.size() || !m_values[i]) return std::nullopt;
  return std::string(m_values[i], static_cast<std::size_t>(m_lengths[i]));
}

void CQuery::Exec() {
  ClearResult();
  // This is the highest slot bound so far, not the number of placeholders in the text.
  const int n = static_cast<int>(m_values.size());
  m_formats.assign(m_values.size(), 1);
  m_result = n ? m_connection->ExecPrepared(m_sql, n, m_values.data(), m_lengths.data(), m_formats.data())
               : m_connection->ExecPrepared(m_sql, 0, nullptr, nullptr, nullptr);
  // libpq reports a null result as a fatal error, so that case takes the failure path as well.
  const ExecStatusType status = PQresultStatus(m_result);
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return;

  ob_log::WarningFormat("ERROR IN STATEMENT %s", m_sql);
  // Slots are numbered from 0 here, so $1 is logged as PARAM 0. Integers are in binary: a 32-bit 1
  // begins with a zero byte and shows as empty, as NULL does.
  for (std::size_t i = 0; i < m_values.size(); ++i) {
    // The log takes a zero-terminated text: a value shows up to its first zero byte.
    const std::string bytes = SlotBytes(i).value_or("");
    ob_log::WarningFormat("PARAM %d: %s", static_cast<int>(i), std::string(bytes.c_str()));
  }
  const char* primary = PQresultErrorField(m_result, PG_DIAG_MESSAGE_PRIMARY);
  // Case is ignored so that "SLONY-I" and table names with capitals match too.
  static const boost::regex readOnly(
      "Slony-I: Table [a-z_]* is replicated and cannot be modified on a subscriber node - role=0",
      boost::regex::perl | boost::regex::icase);
  if (primary && boost::regex_search(std::string(primary), readOnly)) {
    ob::ThrowError(E_FAIL, ob_res::LoadStringUtf8(bidet::kSubscriberRefusalText),
                   OB_WHERE);
  }
  ob::ThrowError(E_FAIL, m_connection->ResultErrorText(m_result), OB_WHERE);
}

std::int32_t CQuery::ExecParamsImpl(const std::string& sql) {
  m_formats.assign(m_values.size(), 1);
  PGresult* result = m_connection->ExecParams(sql, static_cast<int>(m_values.size()), m_values.data(),
                                              m_lengths.data(), m_formats.data());
  // Released after the call, so if ExecParams throws, the query still holds its former result.
  ClearResult();
  m_result = result;
  const ExecStatusType status = PQresultStatus(m_result);
  // Unlike Exec, this accepts an empty query and returns its status, and it passes on the server's
  // own error text without logging the parameters.
  if (status == PGRES_EMPTY_QUERY || status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return status;
  ob::ThrowError(E_FAIL, m_connection->ResultErrorText(m_result), OB_WHERE);
}

std::int32_t CQuery::Rows() const { return m_result ? PQntuples(m_result) : 0; }

const char* CQuery::Cell(int row, int column) const {
  // The NULL test is needed because PQgetvalue returns an empty string, not a null pointer, for an
  // SQL NULL.
  if (!m_result || row < 0 || column < 0 || row >= PQntuples(m_result) || column >= PQnfields(m_result) ||
      PQgetisnull(m_result, row, column)) {
    return nullptr;
  }
  return PQgetvalue(m_result, row, column);
}

namespace {
std::uint64_t BigEndian(const char* p, int width) {
  std::uint64_t v = 0;
  // Without the unsigned cast a byte such as FB could be sign-extended and overwrite the higher
  // bytes. FF FF FF FB gives 0xFFFFFFFB, which GetInt returns as -5.
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
}  // namespace

// A cell narrower than the getter's type reads as no value rather than as bytes
// beyond the cell.
std::shared_ptr<bool> CQuery::GetBool(int row, int column) const {
  const char* p = Cell(row, column);
  if (!p || PQgetlength(m_result, row, column) < 1) return {};
  return std::make_shared<bool>(p[0] != 0);
}

std::shared_ptr<char> CQuery::GetChar(int row, int column) const {
  const char* p = Cell(row, column);
  if (!p || PQgetlength(m_result, row, column) < 1) return {};
  return std::make_shared<char>(p[0]);
}

std::shared_ptr<std::int32_t> CQuery::GetInt(int row, int column) const {
  const char* p = Cell(row, column);
  if (!p || PQgetlength(m_result, row, column) < 4) return {};
  return std::make_shared<std::int32_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(BigEndian(p, 4))));
}

std::shared_ptr<std::int64_t> CQuery::GetInt64(int row, int column) const {
  const char* p = Cell(row, column);
  if (!p || PQgetlength(m_result, row, column) < 8) return {};
  return std::make_shared<std::int64_t>(static_cast<std::int64_t>(BigEndian(p, 8)));
}

std::shared_ptr<std::string> CQuery::GetString(int row, int column) const {
  const char* p = Cell(row, column);
  if (!p) return {};
  return std::make_shared<std::string>(p, static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

std::shared_ptr<std::vector<unsigned char>> CQuery::GetBytes(int row, int column) const {
  const char* p = Cell(row, column);
  if (!p) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return std::make_shared<std::vector<unsigned char>>(b, b + PQgetlength(m_result, row, column));
}

std::string CQuery::CmdTuples() const { return m_result ? PQcmdTuples(m_result) : ""; }

std::int32_t CQuery::AffectedRows() const {
  const std::string text = CmdTuples();
  // A statement without a row count, such as CREATE TABLE, gives an empty text; -1 tells it apart
  // from 0 rows affected.
  return text.empty() ? -1 : bidet::ParseInt(text);
}

void CQuery::ClearResult() {
  if (m_result) PQclear(m_result);
  m_result = nullptr;
}

// The lock is taken before BEGIN. If BEGIN throws, the destructor does not run, so no ROLLBACK is
// sent, but m_hold still releases the lock.
CTransaction::CTransaction(CBidet* connection) : m_connection(connection), m_hold(connection->ObjectLock()) {
  m_connection->Exec("BEGIN TRANSACTION");
}

void CTransaction::Commit() {
  if (!m_connection) return;
  m_connection->Exec("COMMIT TRANSACTION");
  // Cleared after COMMIT has succeeded; if it throws, the destructor still sends ROLLBACK. The
  // lock stays held until destruction.
  m_connection = nullptr;
}

CTransaction::~CTransaction() {
  if (!m_connection) return;
  // The destructor may run while another exception unwinds, and a second one escaping would end
  // the program. m_hold is released after this body, so other threads wait for the rollback.
  try {
    m_connection->Exec("ROLLBACK TRANSACTION");
  } catch (...) {
  }
}
