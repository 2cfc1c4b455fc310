/*
 * Decodes one cell of a binary-format libpq result into a typed value, and turns such a value into
 * plain text. ReadCell picks a decoder by the column's type oid, and the fixed-width kinds check
 * their length before they touch the bytes. Dates and timestamps are moved from the server's epoch
 * to the Unix one, so CellText can print them with the ordinary C time functions. No state is kept
 * between calls.
 */
#include "bidet/typed-cell.h"

#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace bidet {

namespace {

// Type oids of the built-in types read here.
enum : Oid {
  kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
  kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTimestamp = 1114,
  kTimestampTz = 1184, kNumeric = 1700
};

// Microseconds from 2000-01-01 (the server's epoch) to 1970-01-01.
constexpr std::int64_t kEpochShift = 946684800LL * 1000000;

// The cast to unsigned char keeps a byte such as 0xFF from being sign-extended over the bytes
// already gathered: 00 FF gives 255. The value holds at most 8 bytes.
std::uint64_t BigEndian(const char* p, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void Need(int length, int width) {
  if (length != width) throw std::runtime_error("A cell of unexpected length " + std::to_string(length));
}

// The layout is a header of four 16-bit fields, then base-10000 digits, the first of them scaled
// by 10000^weight. 12345.678 comes as weight 1 and digits 1, 2345, 6780: 1*10000 + 2345*1 +
// 6780*0.0001. The sum is a double, so long numerics are rounded.
double Numeric(const char* p, int length) {
  if (length < 8) throw std::runtime_error("A numeric cell too short");
  const int ndigits = static_cast<std::int16_t>(BigEndian(p, 2));
  const int weight = static_cast<std::int16_t>(BigEndian(p + 2, 2));
  const unsigned sign = static_cast<std::uint16_t>(BigEndian(p + 4, 2));
  if (length < 8 + 2 * ndigits) throw std::runtime_error("A numeric cell too short");
  if (sign == 0xC000) return std::nan("");
  double value = 0;
  for (int i = 0; i < ndigits; ++i) {
    value += static_cast<double>(BigEndian(p + 8 + 2 * i, 2)) * std::pow(10000.0, weight - i);
  }
  return sign == 0x4000 ? -value : value;
}

}  // namespace

CCell ReadCell(const PGresult* result, int row, int column) {
  // NULL must be asked for first, because libpq gives a NULL cell as an empty value of length 0.
  if (PQgetisnull(result, row, column)) return std::monostate{};
  const char* p = PQgetvalue(result, row, column);
  const int length = PQgetlength(result, row, column);
  switch (PQftype(result, column)) {
    case kBool: Need(length, 1); return p[0] != 0;
    case kInt2: Need(length, 2); return static_cast<std::int64_t>(static_cast<std::int16_t>(BigEndian(p, 2)));
    // The cast through the signed type of the same width restores the sign: 0xFFFEEE90 becomes
    // -70000 and not 4294897296.
    case kInt4: Need(length, 4); return static_cast<std::int64_t>(static_cast<std::int32_t>(BigEndian(p, 4)));
    case kOid: Need(length, 4); return static_cast<std::int64_t>(static_cast<std::uint32_t>(BigEndian(p, 4)));
    case kInt8: Need(length, 8); return static_cast<std::int64_t>(BigEndian(p, 8));
    case kFloat4: {
      Need(length, 4);
      const std::uint32_t bits = static_cast<std::uint32_t>(BigEndian(p, 4));
      float f;
      std::memcpy(&f, &bits, 4);
      return static_cast<double>(f);
    }
    case kFloat8: {
      Need(length, 8);
      const std::uint64_t bits = BigEndian(p, 8);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    case kNumeric: return Numeric(p, length);
    case kBytea: return std::vector<unsigned char>(p, p + length);
    case kDate:
      Need(length, 4);
      // A date is a count of days from 2000-01-01: 2024-05-06 arrives as 8892.
      return CWallTime{static_cast<std::int32_t>(BigEndian(p, 4)) * 86400000000LL + kEpochShift};
    case kTimestamp: Need(length, 8); return CWallTime{static_cast<std::int64_t>(BigEndian(p, 8)) + kEpochShift};
    case kTimestampTz: {
      Need(length, 8);
      const std::int64_t utc = static_cast<std::int64_t>(BigEndian(p, 8)) + kEpochShift;
      // Division truncates towards zero, so a moment before 1970 with a fraction needs one second
      // less: -500000 microseconds belong to second -1. The zone offset is then looked up for that
      // very moment, in this process's time zone.
      const std::time_t seconds = static_cast<std::time_t>(utc / 1000000 - (utc % 1000000 < 0 ? 1 : 0));
      std::tm tm{};
      localtime_r(&seconds, &tm);
      return CWallTime{utc + static_cast<std::int64_t>(tm.tm_gmtoff) * 1000000};
    }
    default: return std::string(p, static_cast<std::size_t>(length));
  }
}

std::string CellText(const CCell& cell) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", v);
      return buf;
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const std::vector<unsigned char>& bytes) const {
      std::string out = "\\x";
      boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(out));
      return out;
    }
    std::string operator()(CWallTime t) const {
      // Rounds down as ReadCell does, and the fraction is dropped: 07:08:09.75 prints as 07:08:09.
      // gmtime_r is used because the count already holds wall-clock fields; a local conversion
      // would shift them twice.
      std::int64_t seconds = t.micros / 1000000 - (t.micros % 1000000 < 0 ? 1 : 0);
      const std::time_t s = static_cast<std::time_t>(seconds);
      std::tm tm{};
      gmtime_r(&s, &tm);
      // Room for six fields of any int width: a year far from now is written whole.
      char buf[6 * 11 + 5 + 1];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec);
      return buf;
    }
  };
  return std::visit(Visitor{}, cell);
}

}  // namespace bidet
