/*
 * Converts report values between their types, orders them and parses or prints their text forms. A
 * conversion switches on the stored type, reads texts through ParseDouble or ParseDate and ends in
 * Cannot, which throws, when nothing fits. Compare builds on the same parsers, so a text that
 * reads as a number or a date is compared as one against a number or a date. Dates pass through
 * FromCivil and ToCivil, which count milliseconds from 1970.
 */
#include "reportengine/value.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace reportengine {

namespace {

// Division that rounds towards minus infinity, where C++ rounds towards zero: -1 by 86400000 gives
// -1, not 0. Dates before 1970 need this.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Succeeds when the whole trimmed text is one number: "12x" and "1,5" fail. from_chars takes no
// leading plus, so that is removed first. It does read "inf" and "nan", which ToInt turns away.
bool ParseDouble(std::string_view s, double& out) {
  s = Trim(s);
  if (s.empty()) return false;
  std::string copy(s);
  if (copy[0] == '+') copy.erase(0, 1);
  auto [p, ec] = std::from_chars(copy.data(), copy.data() + copy.size(), out);
  return ec == std::errc() && p == copy.data() + copy.size();
}

// Reads the date forms a report meets in parameter texts and data: ISO
// (yyyy-MM-dd, with 'T' or a blank before the time), dd.MM.yyyy and MM/dd/yyyy,
// each with an optional HH:mm[:ss[.fff]].
bool ParseDate(std::string_view s, CDateTime& out) {
  s = Trim(s);
  int n[7] = {0, 0, 0, 0, 0, 0, 0};
  int count = 0;
  char seps[8] = {};
  std::size_t i = 0;
  // Each round takes one run of digits and the one character after it: "2024-03-05 10:20" fills n
  // with 2024, 3, 5, 10, 20 and seps with '-', '-', ' ', ':'. Parts that are absent stay 0.
  while (i < s.size() && count < 7) {
    if (s[i] < '0' || s[i] > '9') return false;
    int v = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0'), ++digits;
    if (count == 6) {  // fraction of a second to milliseconds
      while (digits > 3) v /= 10, --digits;
      while (digits < 3) v *= 10, ++digits;
    }
    n[count] = v;
    seps[count++] = i < s.size() ? s[i] : 0;
    if (i < s.size()) ++i;
  }
  if (i < s.size() || count < 3) return false;
  int y, m, d;
  // The first separator decides the order: "05.03.2024" is 5 March, "05/03/2024" is 3 May.
  if (seps[0] == '-') y = n[0], m = n[1], d = n[2];
  else if (seps[0] == '.') d = n[0], m = n[1], y = n[2];
  else if (seps[0] == '/') m = n[0], d = n[1], y = n[2];
  else return false;
  if (m < 1 || m > 12 || d < 1 || d > 31 || n[3] > 23 || n[4] > 59 || n[5] > 59) return false;
  // 31 April passes the range checks above; FromCivil knows the length of the months and throws,
  // which here just means "no date".
  try {
    out = FromCivil(y, m, d, n[3], n[4], n[5], n[6]);
  } catch (const CReportError&) {
    return false;
  }
  return true;
}

// The names stand in the order of CValue::EType, whose number is the index; a new type needs its
// entry at the same place.
std::string TypeName(const CValue& v) {
  static const char* const names[] = {"Nothing", "Boolean", "Integer", "Double", "String", "Date", "Byte()", "Object()"};
  return names[static_cast<int>(v.Type())];
}

[[noreturn]] void Cannot(const CValue& v, const char* to) {
  std::string text = v.Type() == CValue::EType::String ? "\"" + v.AsStringRaw() + "\"" : TypeName(v);
  throw CReportError("Conversion from " + text + " to type '" + to + "' is not valid.");
}

}  // namespace

// Splits off whole days, rounded down, so that the rest of the day is not negative: -1 ms is day
// -1 with 86399999 left, or 1969-12-31 23:59:59.999.
CCivilTime ToCivil(CDateTime t) {
  using namespace std::chrono;
  std::int64_t days = FloorDiv(t.ms, 86400000);
  std::int64_t rest = t.ms - days * 86400000;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  CCivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(rest / 3600000);
  c.minute = static_cast<int>(rest / 60000 % 60);
  c.second = static_cast<int>(rest / 1000 % 60);
  c.millisecond = static_cast<int>(rest % 1000);
  c.weekday = static_cast<int>(weekday{sys_days{std::chrono::days{days}}}.c_encoding());
  return c;
}

// Checks the date against the calendar, leap years included, and the year against 1 to 9999. The
// time parts are added without a check; ParseDate tests them beforehand.
CDateTime FromCivil(int year, int month, int day, int hour, int minute, int second, int ms) {
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok() || year < 1 || year > 9999) throw CReportError("Year, Month, and Day parameters describe an un-representable DateTime.");
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  return CDateTime{days * 86400000 + hour * 3600000LL + minute * 60000LL + second * 1000LL + ms};
}

// A text is true or false by word in any case, else by number: "TRUE" and "2" are true, "0" is
// false. An empty text throws, while Null is false.
bool CValue::ToBool() const {
  switch (Type()) {
    case EType::Null: return false;
    case EType::Bool: return AsBoolRaw();
    case EType::Int: return AsIntRaw() != 0;
    case EType::Double: return AsDoubleRaw() != 0;
    case EType::String: {
      std::string_view s = Trim(AsStringRaw());
      if (s.size() == 4 && strncasecmp(s.data(), "true", 4) == 0) return true;
      if (s.size() == 5 && strncasecmp(s.data(), "false", 5) == 0) return false;
      double d;
      if (ParseDouble(s, d)) return d != 0;
      break;
    }
    default: break;
  }
  Cannot(*this, "Boolean");
}

// True becomes -1, as in VB. Doubles and texts take the common way below the switch: 2.5 gives 2,
// 3.5 gives 4.
std::int64_t CValue::ToInt() const {
  double d;
  switch (Type()) {
    case EType::Null: return 0;
    case EType::Bool: return AsBoolRaw() ? -1 : 0;
    case EType::Int: return AsIntRaw();
    case EType::Double: d = AsDoubleRaw(); break;
    case EType::String:
      if (!ParseDouble(AsStringRaw(), d)) Cannot(*this, "Long");
      break;
    default: Cannot(*this, "Long");
  }
  // The bound is a little under 2^63, about 9.223e18, so the cast below cannot overflow.
  if (!std::isfinite(d) || std::fabs(d) > 9.2e18) Cannot(*this, "Long");
  return static_cast<std::int64_t>(std::nearbyint(d));  // the default mode rounds half to even
}

double CValue::ToDouble() const {
  double d;
  switch (Type()) {
    case EType::Null: return 0;
    case EType::Bool: return AsBoolRaw() ? -1 : 0;
    case EType::Int: return static_cast<double>(AsIntRaw());
    case EType::Double: return AsDoubleRaw();
    case EType::String:
      if (ParseDouble(AsStringRaw(), d)) return d;
      break;
    default: break;
  }
  Cannot(*this, "Double");
}

CDateTime CValue::ToDate() const {
  if (Type() == EType::DateTime) return AsDateRaw();
  if (Type() == EType::Null) return FromCivil(1, 1, 1);
  CDateTime t;
  if (Type() == EType::String && ParseDate(AsStringRaw(), t)) return t;
  Cannot(*this, "Date");
}

std::string CValue::ToText() const {
  char buf[64];
  switch (Type()) {
    case EType::Null: return {};
    case EType::Bool: return AsBoolRaw() ? "True" : "False";
    case EType::Int: return std::to_string(AsIntRaw());
    case EType::Double: {
      double d = AsDoubleRaw();
      // Fifteen digits give the short form, 0.1 as "0.1". When that does not read back to the same
      // double, 17 digits are used: 1/3 prints as 0.33333333333333331.
      std::snprintf(buf, sizeof buf, "%.15G", d);
      double back = std::strtod(buf, nullptr);
      if (back != d) std::snprintf(buf, sizeof buf, "%.17G", d);
      return buf;
    }
    case EType::String: return AsStringRaw();
    case EType::DateTime: {
      CCivilTime c = ToCivil(AsDateRaw());
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", c.month, c.day, c.year, c.hour, c.minute, c.second);
      return buf;
    }
    case EType::Bytes: return "System.Byte[]";
    case EType::List: return "System.Object[]";
  }
  return {};
}

// The first rule that fits both values decides, so the order of the steps matters: 10 against "9"
// must reach the rule for numbers, which gives 1, before types are compared.
int Compare(const CValue& a, const CValue& b) {
  using T = CValue::EType;
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
  // Compared as integers because a double holds them exactly just up to 2^53; beyond that,
  // neighbours could look equal.
  if (a.Type() == T::Int && b.Type() == T::Int) return a.AsIntRaw() < b.AsIntRaw() ? -1 : a.AsIntRaw() > b.AsIntRaw();
  double x, y;
  if ((a.IsNumeric() || a.Type() == T::Bool) && (b.IsNumeric() || b.Type() == T::Bool)) {
    x = a.ToDouble(), y = b.ToDouble();
    return x < y ? -1 : x > y;
  }
  if (a.IsNumeric() && b.Type() == T::String && ParseDouble(b.AsStringRaw(), y)) return x = a.ToDouble(), x < y ? -1 : x > y;
  if (b.IsNumeric() && a.Type() == T::String && ParseDouble(a.AsStringRaw(), x)) return y = b.ToDouble(), x < y ? -1 : x > y;
  if (a.Type() == T::DateTime || b.Type() == T::DateTime) {
    CDateTime p, q;
    bool okA = a.Type() == T::DateTime ? (p = a.AsDateRaw(), true) : (a.Type() == T::String && ParseDate(a.AsStringRaw(), p));
    bool okB = b.Type() == T::DateTime ? (q = b.AsDateRaw(), true) : (b.Type() == T::String && ParseDate(b.AsStringRaw(), q));
    if (okA && okB) return p < q ? -1 : p > q;
  }
  if (a.Type() == T::String && b.Type() == T::String) {
    int c = a.AsStringRaw().compare(b.AsStringRaw());
    return c < 0 ? -1 : c > 0;
  }
  // By the order in EType: 5 comes before "abc", as Int stands before String.
  if (a.Type() != b.Type()) return a.Type() < b.Type() ? -1 : 1;
  std::string s = a.ToText(), t = b.ToText();
  return s < t ? -1 : s > t;
}

bool ValuesEqual(const CValue& a, const CValue& b) { return Compare(a, b) == 0; }

int CDataTable::Column(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

std::string Base64Encode(const CBytes& bytes) {
  std::string out;
  // The filters own the ones attached to them, so nothing is deleted here. `true` sends all the
  // bytes through in the constructor, and `false` keeps line breaks out of the output.
  CryptoPP::StringSource(bytes.data(), bytes.size(), true,
                         new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return out;
}

CBytes Base64Decode(std::string_view text) {
  // The decoder skips what is no Base-64; the text is checked first so that a
  // wrong character, padding inside the text or a cut length is an error.
  int pad = 0, count = 0;
  // "QUI=" counts 4 with one padding sign and passes; "QUI" counts 3 and "QQ=A" has a digit after
  // the padding, so both throw.
  for (char c : text) {
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++pad, ++count;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      continue;
    } else if (!digit) {
      throw CReportError("The input is not a valid Base-64 string as it contains a non-base 64 character.");
    } else if (pad) {
      throw CReportError("The input is not a valid Base-64 string: padding in the middle.");
    } else {
      ++count;
    }
  }
  if (count % 4 != 0 || pad > 2) throw CReportError("Invalid length for a Base-64 char array or string.");
  std::string decoded;
  CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size(), true,
                         new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
  return CBytes(decoded.begin(), decoded.end());
}

}  // namespace reportengine
