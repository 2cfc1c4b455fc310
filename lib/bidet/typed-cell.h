// Typed reading of a result's cells (results come in PostgreSQL's binary
// format): each cell becomes a value of the column's kind. Numbers, booleans,
// texts, byte strings, dates and timestamps are read by type; a column of any
// other type gives its bytes as text.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace bidet {

// A date and time as wall-clock fields counted in microseconds from 1970-01-01
// 00:00:00 (a timestamp with time zone is turned into local time).
struct CWallTime {
  std::int64_t micros = 0;
  bool operator==(const CWallTime&) const = default;
};

using CCell = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<unsigned char>,
                           CWallTime>;

CCell ReadCell(const PGresult* result, int row, int column);
// The cell's ordinary text form (NULL: the empty text; numbers in decimal;
// times as "YYYY-MM-DD hh:mm:ss"; bytes in hexadecimal after "\x").
std::string CellText(const CCell& cell);

}  // namespace bidet
