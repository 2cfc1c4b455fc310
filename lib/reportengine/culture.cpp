/*
 * Turns numbers and dates into text by .NET format strings, using two culture tables built in
 * code. FormatValue picks the number or date path by the value's type; each path expands a
 * one-letter standard pattern or walks a custom one character by character. The fixed, currency
 * and percent forms build unsigned digits first and decide the sign after rounding, so -0.004
 * under N2 gives 0.00. SpreadsheetFormat formats nothing: it translates the pattern for a
 * spreadsheet cell and looks at the value for its type alone. The tables are built on first use
 * and shared as constants from then on.
 */
#include "reportengine/culture.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace reportengine {

namespace {

CCulture MakeEnUs() {
  CCulture c;
  c.name = "en-US";
  c.decimalSeparator = ".";
  c.groupSeparator = ",";
  c.currencySymbol = "$";
  c.currencyPositivePattern = 0;
  c.currencyNegativePattern = 0;
  c.percentPositivePattern = 0;
  c.percentNegativePattern = 0;
  c.shortDate = "M/d/yyyy";
  c.longDate = "dddd, MMMM dd, yyyy";
  c.shortTime = "h:mm tt";
  c.longTime = "h:mm:ss tt";
  c.monthDay = "MMMM dd";
  c.yearMonth = "MMMM, yyyy";
  c.amDesignator = "AM";
  c.pmDesignator = "PM";
  c.dateSeparator = "/";
  c.timeSeparator = ":";
  c.monthNames = {"January", "February", "March",     "April",   "May",      "June",
                  "July",    "August",   "September", "October", "November", "December"};
  // English has no separate genitive, but CustomDate reads this array whenever the pattern also
  // holds a day number, so it must be filled.
  c.monthGenitiveNames = c.monthNames;
  c.abbreviatedMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  c.dayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  c.abbreviatedDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return c;
}

// The AM and PM designators stay empty in this table, so t and tt print nothing; its own time
// patterns use the 24-hour H.
CCulture MakeRuRu() {
  CCulture c;
  c.name = "ru-RU";
  c.decimalSeparator = ",";
  c.groupSeparator = "\xC2\xA0";  // no-break space
  c.currencySymbol = "р.";
  c.currencyPositivePattern = 1;
  c.currencyNegativePattern = 5;
  c.percentPositivePattern = 1;
  c.percentNegativePattern = 1;
  c.shortDate = "dd.MM.yyyy";
  c.longDate = "d MMMM yyyy 'г.'";
  c.shortTime = "H:mm";
  c.longTime = "H:mm:ss";
  c.monthDay = "d MMMM";
  c.yearMonth = "MMMM yyyy";
  c.dateSeparator = ".";
  c.timeSeparator = ":";
  c.monthNames = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                  "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
  // Used beside a day number, as in 6 мая, while monthNames serves a month without one, as in Май
  // 2024.
  c.monthGenitiveNames = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                          "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  c.abbreviatedMonthNames = {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"};
  c.dayNames = {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"};
  c.abbreviatedDayNames = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};
  return c;
}

// The local static is built once, on the first call, even when several threads arrive together. It
// lives until the program ends, so what FindCulture and DefaultCulture hand out stays valid.
const CCulture& EnUs() {
  static const CCulture c = MakeEnUs();
  return c;
}
const CCulture& RuRu() {
  static const CCulture c = MakeRuRu();
  return c;
}

// ---- numbers ----

// The decimal digits of |v| rounded to `decimals` places (away from zero at the
// midpoint of the decimal text, as .NET rounds when it formats).
// printf's "%.*f" (to_chars gives the same digits, without the stream machinery).
std::size_t FixedText(char* buf, std::size_t size, double v, int decimals) {
  // One byte is held back because to_chars writes no terminating zero, and Digits passes such a
  // buffer to strtod, which needs one.
  const auto [end, ec] = std::to_chars(buf, buf + size - 1, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return static_cast<std::size_t>(std::snprintf(buf, size, "%.*f", decimals, v));
  *end = '\0';
  return static_cast<std::size_t>(end - buf);
}

// Splits |v| into integer and fraction digits. The sign is dropped, and an integer part of 0 comes
// back empty so that a # placeholder can print nothing for it; Fixed puts the 0 back.
void Digits(double v, int decimals, std::string& intPart, std::string& fracPart) {
  char buf[400];
  v = std::fabs(v);
  std::size_t length = FixedText(buf, sizeof buf, v, decimals);
  // Correct the binary midpoint cases (2.675 held as 2.67499..) by one more digit.
  char more[400];
  const std::size_t len = FixedText(more, sizeof more, v, decimals + 1);
  // A 5 as the extra digit is taken as the midpoint, and half a unit of the last place is added
  // before rounding again. With 2.5 and no decimals the first text is 2 (ties go to even), the
  // longer one is 2.5, and 2.5 + 0.5 gives 3.
  if (len > 0 && more[len - 1] == '5') {
    double up = std::strtod(more, nullptr) + 0.5 * std::pow(10.0, -decimals);
    length = FixedText(buf, sizeof buf, up, decimals);
  }
  const char* dot = static_cast<const char*>(std::memchr(buf, '.', length));
  intPart.assign(buf, dot ? static_cast<std::size_t>(dot - buf) : length);
  fracPart = dot ? std::string(dot + 1, static_cast<const char*>(buf) + length) : std::string();
  if (intPart == "0") intPart.clear();
}

// Walks from the left but counts from the right: a separator goes before digit i when the n - i
// digits still to come are a multiple of three. For 1234567 that is before the 2 and the 5; i > 0
// keeps 123 from starting with one.
std::string Group(const std::string& digits, const CCulture& c) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += c.groupSeparator;
    out += digits[i];
  }
  return out;
}

std::string Fixed(double v, int decimals, bool grouping, const CCulture& c) {
  std::string i, f;
  Digits(v, decimals, i, f);
  if (i.empty()) i = "0";
  std::string out = grouping ? Group(i, c) : i;
  if (decimals > 0) out += c.decimalSeparator + f;
  return out;
}

// Works on finished text, so it judges the value after rounding, and separators do not disturb it.
// Empty text counts as zero, which fits the empty integer part that Digits returns.
bool IsZeroText(const std::string& s) {
  for (char ch : s)
    if (ch >= '1' && ch <= '9') return false;
  return true;
}

// A precision of zero or less means none was asked for. Integers then print exactly, without a
// trip through double, which could lose digits above 2^53.
std::string General(const CValue& v, int precision, const CCulture& c) {
  if (v.Type() == CValue::EType::Int && precision <= 0) {
    std::int64_t n = v.AsIntRaw();
    return n < 0 ? c.negativeSign + std::to_string(n).substr(1) : std::to_string(n);
  }
  double d = v.ToDouble();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", precision > 0 ? precision : 15, d);
  // Fifteen digits hide binary noise, but if they do not parse back to the same double, the text
  // is redone with 17. So 0.1 stays 0.1, while the sum 0.1 + 0.2 prints 0.30000000000000004.
  if (precision <= 0 && std::strtod(buf, nullptr) != d) std::snprintf(buf, sizeof buf, "%.17G", d);
  std::string s = buf;
  // .NET writes the exponent with at least two digits and a sign: 1E+20, 1E-05.
  std::size_t e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e), ex = s.substr(e + 1);
    char sign = ex[0];
    ex = ex.substr(1);
    while (ex.size() > 2 && ex[0] == '0') ex.erase(0, 1);
    s = mant + "E" + sign + ex;
  }
  std::size_t dot = s.find('.');
  if (dot != std::string::npos) s.replace(dot, 1, c.decimalSeparator);
  if (s[0] == '-') s = c.negativeSign + s.substr(1);
  return s;
}

// Pads the exponent to three digits where printf gives at least two: 12345.678 with two decimals
// is first 1.23E+04, then 1.23E+004. The letter is passed in so that the pattern's case is kept.
std::string Scientific(double v, int decimals, char e, const CCulture& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", decimals, std::fabs(v));
  std::string s = buf;
  std::size_t pos = s.find('E');
  std::string mant = s.substr(0, pos), ex = s.substr(pos + 1);
  char sign = ex[0];
  ex = ex.substr(1);
  while (ex.size() < 3) ex = "0" + ex;
  std::size_t dot = mant.find('.');
  if (dot != std::string::npos) mant.replace(dot, 1, c.decimalSeparator);
  return (v < 0 ? c.negativeSign : "") + mant + e + sign + ex;
}

// Places the symbol around the unsigned text n. The caller must pick the pattern number that fits
// the flag, because the two currency lists are numbered differently: 1 means n$ for a positive
// amount but -$n for a negative one.
std::string ApplyPattern(int pattern, bool negative, const std::string& n, const std::string& sym, bool currency) {
  if (currency) {
    if (!negative) {
      switch (pattern) {
        case 0: return sym + n;
        case 1: return n + sym;
        case 2: return sym + " " + n;
        default: return n + " " + sym;
      }
    }
    switch (pattern) {
      case 0: return "(" + sym + n + ")";
      case 1: return "-" + sym + n;
      case 5: return "-" + n + sym;
      case 8: return "-" + n + " " + sym;
      default: return "-" + sym + n;
    }
  }
  std::string body = pattern == 0 ? n + " " + sym : n + sym;
  return negative ? "-" + body : body;
}

struct CSection {
  std::string text;
};

// .NET's custom numeric patterns.
std::string CustomNumber(double v, std::string_view pattern, const CCulture& c) {
  // Split into sections, honouring quotes and escapes.
  std::vector<std::string> sections(1);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char ch = pattern[i];
    if (ch == '\\' && i + 1 < pattern.size()) {
      // Backslashes and quotes stay in the section text, since the later passes must recognise the
      // literals again.
      sections.back() += ch;
      sections.back() += pattern[++i];
    } else if (ch == '\'' || ch == '"') {
      std::size_t end = pattern.find(ch, i + 1);
      if (end == std::string_view::npos) end = pattern.size() - 1;
      sections.back() += pattern.substr(i, end - i + 1);
      i = end;
    } else if (ch == ';') {
      sections.emplace_back();
    } else {
      sections.back() += ch;
    }
  }
  bool negative = v < 0;
  std::string sec = sections[0];
  bool explicitNegative = false;
  // A non-empty second section brings its own mark for negative values, such as parentheses, so no
  // minus is added later. If it is empty or absent, the first section is used and the minus goes
  // in front.
  if (negative && sections.size() >= 2 && !sections[1].empty()) sec = sections[1], explicitNegative = true;

  // First pass: the shape of the pattern.
  int intPlaceholders = 0, firstZero = -1, decZeros = 0, decMax = 0, scale = 0, percent = 0, permille = 0;
  bool grouping = false, seenDot = false, sci = false;
  int sciDigits = 0;
  bool sciPlus = false;
  std::string sciChar;
  int lastPlaceholderIndex = -1;
  for (std::size_t i = 0; i < sec.size(); ++i) {
    char ch = sec[i];
    if (ch == '\\') { ++i; continue; }
    if (ch == '\'' || ch == '"') { std::size_t end = sec.find(ch, i + 1); i = end == std::string::npos ? sec.size() : end; continue; }
    if ((ch == 'E' || ch == 'e') && i + 1 < sec.size() &&
        (sec[i + 1] == '0' || ((sec[i + 1] == '+' || sec[i + 1] == '-') && i + 2 < sec.size() && sec[i + 2] == '0'))) {
      sci = true;
      sciChar = ch;
      std::size_t j = i + 1;
      if (sec[j] == '+' || sec[j] == '-') sciPlus = sec[j] == '+', ++j;
      while (j < sec.size() && sec[j] == '0') ++sciDigits, ++j;
      i = j - 1;
      continue;
    }
    if (ch == '0' || ch == '#') {
      if (seenDot) {
        ++decMax;
        if (ch == '0') decZeros = decMax;
      } else {
        if (ch == '0' && firstZero < 0) firstZero = intPlaceholders;
        ++intPlaceholders;
      }
      lastPlaceholderIndex = static_cast<int>(i);
    } else if (ch == '.') {
      if (!seenDot) seenDot = true;
    } else if (ch == ',') {
      if (!seenDot) {
        // A comma right before the point (or the end of the digits) scales.
        std::size_t j = i + 1;
        while (j < sec.size() && sec[j] == ',') ++j;
        // A comma between digits turns grouping on; in a run that no digit follows, each comma
        // divides by 1000. In #,##0,K the first groups and the last scales, so 1234567 becomes
        // 1234.567 and prints 1,235K.
        bool followedByDigit = j < sec.size() && (sec[j] == '0' || sec[j] == '#');
        if (followedByDigit && intPlaceholders > 0) grouping = true;
        else if (!followedByDigit && intPlaceholders > 0) scale += static_cast<int>(j - i), i = j - 1;
      }
    } else if (ch == '%') {
      ++percent;
    } else if (sec.compare(i, 3, "\xE2\x80\xB0") == 0) {
      ++permille;
    }
  }
  (void)lastPlaceholderIndex;
  double x = std::fabs(v);
  for (int k = 0; k < percent; ++k) x *= 100;
  for (int k = 0; k < permille; ++k) x *= 1000;
  for (int k = 0; k < scale; ++k) x /= 1000;
  int exponent = 0;
  // Zero is left out because it has no logarithm. The exponent leaves as many integer digits as
  // there are placeholders: 1234 gets exponent 3 and x 1.234 under 0.00E+00, but exponent 2 and x
  // 12.34 under 00.0E+0.
  if (sci && x != 0) {
    int intDigits = intPlaceholders > 0 ? intPlaceholders : 1;
    exponent = static_cast<int>(std::floor(std::log10(x))) - (intDigits - 1);
    x /= std::pow(10.0, exponent);
  }
  std::string intDigits, frac;
  Digits(x, decMax, intDigits, frac);
  // Rounding can carry into a new digit: 9.999 under 0.00E+0 becomes 10.00, so the exponent rises
  // to 1 and the digits are taken again as 1.00.
  if (sci && intDigits.size() > static_cast<std::size_t>(std::max(intPlaceholders, 1))) {
    ++exponent;
    x /= 10;
    Digits(x, decMax, intDigits, frac);
  }
  while (static_cast<int>(frac.size()) > decZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
  // Integer places from the first 0 to the point must be filled: 000 needs three and turns 5 into
  // 005, while #,##0 needs one.
  int minInt = firstZero < 0 ? 0 : intPlaceholders - firstZero;
  while (static_cast<int>(intDigits.size()) < minInt) intDigits = "0" + intDigits;
  bool isZero = IsZeroText(intDigits) && IsZeroText(frac);
  // Zero is judged after rounding, so 0.001 under 0.00;(0.00);zero prints zero. The two semicolons
  // give the inner call empty further sections, which stops it from choosing a zero section again.
  if (isZero && sections.size() >= 3 && !sections[2].empty() && sec != sections[2]) return CustomNumber(0, sections[2] + ";;", c);

  std::string out;
  int placeholderSeen = 0;
  int totalInt = static_cast<int>(intDigits.size());
  int emitted = 0;
  int fracIndex = 0;
  bool inFrac = false;
  auto emitDigit = [&](char d) {
    out += d;
    ++emitted;
    int fromRight = totalInt - emitted;
    if (grouping && fromRight > 0 && fromRight % 3 == 0) out += c.groupSeparator;
  };
  for (std::size_t i = 0; i < sec.size(); ++i) {
    char ch = sec[i];
    if (ch == '\\') {
      if (i + 1 < sec.size()) out += sec[++i];
      continue;
    }
    if (ch == '\'' || ch == '"') {
      std::size_t end = sec.find(ch, i + 1);
      if (end == std::string::npos) end = sec.size();
      out += sec.substr(i + 1, end - i - 1);
      i = end;
      continue;
    }
    if (sci && (ch == 'E' || ch == 'e') && i + 1 < sec.size() && (sec[i + 1] == '0' || sec[i + 1] == '+' || sec[i + 1] == '-')) {
      std::size_t j = i + 1;
      if (sec[j] == '+' || sec[j] == '-') ++j;
      while (j < sec.size() && sec[j] == '0') ++j;
      i = j - 1;
      std::string e = std::to_string(std::abs(exponent));
      while (static_cast<int>(e.size()) < sciDigits) e = "0" + e;
      out += sciChar + (exponent < 0 ? c.negativeSign : (sciPlus ? "+" : "")) + e;
      continue;
    }
    if (ch == '0' || ch == '#') {
      if (!inFrac) {
        ++placeholderSeen;
        // A number longer than its placeholders still prints whole, the surplus coming out at the
        // first one. 1234 under 0 emits 1, 2 and 3 here, then 4 as the placeholder's own digit.
        if (placeholderSeen == 1) {
          int extra = totalInt - intPlaceholders;
          for (int k = 0; k < extra; ++k) emitDigit(intDigits[k]);
        }
        // Digits line up with placeholders from the right, so a short number leaves the leading
        // ones with a negative pos and no output: 5551234 under (###) ###-#### gives () 555-1234.
        int pos = totalInt - (intPlaceholders - placeholderSeen) - 1;  // this placeholder's digit
        if (pos >= 0 && pos >= totalInt - intPlaceholders) emitDigit(intDigits[pos]);
      } else {
        if (fracIndex < static_cast<int>(frac.size())) out += frac[fracIndex];
        ++fracIndex;
      }
      continue;
    }
    if (ch == '.') {
      if (!inFrac) {
        // With no integer placeholder before the point, as in .00, the integer digits have had no
        // place yet and are printed here: 12.5 gives 12.50.
        if (placeholderSeen == 0 && totalInt > 0)
          for (int k = 0; k < totalInt; ++k) emitDigit(intDigits[k]);
        inFrac = true;
        // A fraction trimmed to nothing drops the separator too, so 12 under 0.## prints 12.
        if (!frac.empty()) out += c.decimalSeparator;
      }
      continue;
    }
    if (ch == ',') continue;
    if (ch == '%') {
      out += "%";
      continue;
    }
    out += ch;
  }
  if (negative && !explicitNegative && !isZero) out = c.negativeSign + out;
  return out;
}

// ---- dates ----

std::string Pad(int v, int width) {
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < width) s = "0" + s;
  return s;
}

// Makes two passes: the first looks for a day number (d or dd), which decides whether the second
// writes a full month name in the genitive. Runs of three or more are weekday names and do not
// count.
std::string CustomDate(const CCivilTime& t, std::string_view p, const CCulture& c) {
  bool hasDay = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\'' || p[i] == '"') {
      std::size_t end = p.find(p[i], i + 1);
      i = end == std::string_view::npos ? p.size() : end;
    } else if (p[i] == 'd') {
      std::size_t j = i;
      while (j < p.size() && p[j] == 'd') ++j;
      if (j - i <= 2) hasDay = true;
      i = j - 1;
    }
  }
  std::string out;
  // The run length n is both the width of a field and the number of characters consumed. The
  // quote, backslash and percent cases set n anew because their extent is not the run.
  for (std::size_t i = 0; i < p.size();) {
    char ch = p[i];
    std::size_t n = 1;
    while (i + n < p.size() && p[i + n] == ch) ++n;
    switch (ch) {
      case 'd':
        if (n == 1) out += std::to_string(t.day);
        else if (n == 2) out += Pad(t.day, 2);
        else if (n == 3) out += c.abbreviatedDayNames[t.weekday];
        else out += c.dayNames[t.weekday];
        break;
      case 'M':
        if (n == 1) out += std::to_string(t.month);
        else if (n == 2) out += Pad(t.month, 2);
        else if (n == 3) out += c.abbreviatedMonthNames[t.month - 1];
        else out += hasDay ? c.monthGenitiveNames[t.month - 1] : c.monthNames[t.month - 1];
        break;
      case 'y':
        if (n == 1) out += std::to_string(t.year % 100);
        else if (n == 2) out += Pad(t.year % 100, 2);
        else out += Pad(t.year, static_cast<int>(n));
        break;
      case 'h': out += Pad(t.hour % 12 == 0 ? 12 : t.hour % 12, n >= 2 ? 2 : 1); break;
      case 'H': out += Pad(t.hour, n >= 2 ? 2 : 1); break;
      case 'm': out += Pad(t.minute, n >= 2 ? 2 : 1); break;
      case 's': out += Pad(t.second, n >= 2 ? 2 : 1); break;
      case 'f':
      case 'F': {
        // Four zeros bring the milliseconds to seven digits, the longest run printed. The text is
        // cut, not rounded: 750 ms gives 7 under f and 750 under fff, and FFF drops the trailing
        // zero to give 75.
        std::string ms = Pad(t.millisecond, 3) + "0000";
        std::string part = ms.substr(0, std::min<std::size_t>(n, 7));
        if (ch == 'F') {
          while (!part.empty() && part.back() == '0') part.pop_back();
        }
        out += part;
        break;
      }
      case 't': {
        const std::string& d = t.hour < 12 ? c.amDesignator : c.pmDesignator;
        out += n == 1 ? d.substr(0, d.empty() ? 0 : 1) : d;
        break;
      }
      case 'g': out += "A.D."; break;
      case 'z': out += "+00"; if (n >= 3) out += ":00"; break;
      case ':': out += std::string(n > 0 ? c.timeSeparator : "") ; for (std::size_t k = 1; k < n; ++k) out += c.timeSeparator; break;
      case '/': for (std::size_t k = 0; k < n; ++k) out += c.dateSeparator; break;
      case '\'':
      case '"': {
        std::size_t end = p.find(ch, i + 1);
        if (end == std::string_view::npos) end = p.size();
        out += p.substr(i + 1, end - i - 1);
        n = end - i + 1;
        break;
      }
      case '\\':
        if (i + 1 < p.size()) out += p[i + 1];
        n = 2;
        break;
      // Dropped from the output, it lets a single letter act as a custom pattern: %d prints the
      // day, where d alone means the short date.
      case '%': n = 1; break;
      default: out.append(n, ch); break;
    }
    i += n;
  }
  return out;
}

// Expands one letter into a custom pattern; an empty result means the letter is unknown. Colons in
// s, u, o and r are quoted so that CustomDate copies them instead of the culture's time separator.
std::string StandardDatePattern(char f, const CCulture& c) {
  switch (f) {
    case 'd': return c.shortDate;
    case 'D': return c.longDate;
    case 'f': return c.longDate + " " + c.shortTime;
    case 'F': return c.longDate + " " + c.longTime;
    case 'g': return c.shortDate + " " + c.shortTime;
    case 'G': return c.shortDate + " " + c.longTime;
    case 'm': case 'M': return c.monthDay;
    case 't': return c.shortTime;
    case 'T': return c.longTime;
    case 'y': case 'Y': return c.yearMonth;
    case 's': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss";
    case 'u': return "yyyy'-'MM'-'dd HH':'mm':'ss'Z'";
    case 'o': case 'O': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffff";
    case 'r': case 'R': return "ddd, dd MMM yyyy HH':'mm':'ss 'GMT'";
  }
  return {};
}

// The r pattern needs English day and month names whatever the report's culture; other patterns
// keep c.
const CCulture& Invariantish(char f, const CCulture& c) { return (f == 'r' || f == 'R') ? EnUs() : c; }

// A single character is read as a standard pattern and throws if unknown, while anything longer is
// custom. An empty pattern gives the same text as G.
std::string FormatDate(CDateTime d, std::string_view pattern, const CCulture& c) {
  CCivilTime t = ToCivil(d);
  if (pattern.empty()) return CustomDate(t, c.shortDate + " " + c.longTime, c);
  if (pattern.size() == 1) {
    std::string p = StandardDatePattern(pattern[0], c);
    if (p.empty()) throw CReportError("Input string was not in a correct format: the date pattern \"" + std::string(pattern) + "\".");
    return CustomDate(t, p, Invariantish(pattern[0], c));
  }
  return CustomDate(t, pattern, c);
}

// A letter, alone or followed by one to three digits, is a standard pattern; other non-empty
// patterns go to CustomNumber. A precision of -1 means no digits were given, which lets each
// format apply its own default.
std::string FormatNumber(const CValue& v, std::string_view pattern, const CCulture& c) {
  if (pattern.empty()) return General(v, 0, c);
  char f = pattern[0];
  bool standard = (f >= 'A' && f <= 'Z') || (f >= 'a' && f <= 'z');
  int precision = -1;
  if (standard && pattern.size() > 1) {
    precision = 0;
    for (std::size_t i = 1; i < pattern.size(); ++i) {
      if (pattern[i] < '0' || pattern[i] > '9' || i > 3) { standard = false; break; }
      precision = precision * 10 + (pattern[i] - '0');
    }
  }
  if (!standard) return CustomNumber(v.ToDouble(), pattern, c);
  double d = v.ToDouble();
  char u = static_cast<char>(f & ~0x20);
  switch (u) {
    case 'C': {
      std::string n = Fixed(d, precision < 0 ? 2 : precision, true, c);
      // The sign is tested against the rounded text, so -0.004 takes the positive pattern and
      // gives $0.00 in en-US.
      bool neg = d < 0 && !IsZeroText(n);
      return ApplyPattern(neg ? c.currencyNegativePattern : c.currencyPositivePattern, neg, n, c.currencySymbol, true);
    }
    case 'D': {
      if (v.Type() != CValue::EType::Int) throw CReportError("Format specifier was invalid: \"" + std::string(pattern) + "\" applies to integers only.");
      std::int64_t n = v.AsIntRaw();
      std::string s = std::to_string(n < 0 ? -(n + 1) + 1ull : static_cast<unsigned long long>(n));
      // Unsigned subtraction yields the magnitude even for the lowest 64-bit value, whose positive
      // counterpart does not fit a signed one. The width counts digits without the sign: -42 under
      // D5 is -00042.
      if (n < 0) s = std::to_string(0ull - static_cast<unsigned long long>(n));
      while (static_cast<int>(s.size()) < precision) s = "0" + s;
      return n < 0 ? c.negativeSign + s : s;
    }
    case 'E': return Scientific(d, precision < 0 ? 6 : precision, f, c);
    case 'F':
    case 'N': {
      std::string n = Fixed(d, precision < 0 ? 2 : precision, u == 'N', c);
      return d < 0 && !IsZeroText(n) ? c.negativeSign + n : n;
    }
    case 'G': return General(v, precision, c);
    case 'P': {
      std::string n = Fixed(d * 100, precision < 0 ? 2 : precision, true, c);
      bool neg = d < 0 && !IsZeroText(n);
      return ApplyPattern(neg ? c.percentNegativePattern : c.percentPositivePattern, neg, n, "%", false);
    }
    case 'R': return General(v, 0, c);
    case 'X': {
      if (v.Type() != CValue::EType::Int) throw CReportError("Format specifier was invalid: \"" + std::string(pattern) + "\" applies to integers only.");
      char buf[32];
      // A negative integer shows its 64-bit two's complement, so -1 gives sixteen F digits.
      std::snprintf(buf, sizeof buf, f == 'X' ? "%llX" : "%llx", static_cast<unsigned long long>(v.AsIntRaw()));
      std::string s = buf;
      while (static_cast<int>(s.size()) < precision) s = "0" + s;
      return s;
    }
  }
  if (pattern.size() == 1) throw CReportError("Format specifier was invalid: \"" + std::string(pattern) + "\".");
  return CustomNumber(d, pattern, c);
}

}  // namespace

const CCulture* FindCulture(std::string_view name) {
  // Lengths must match before the text is compared, so a mere prefix is refused and the name needs
  // no terminating zero.
  auto is = [&](const char* n) { return name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0; };
  if (is("ru-RU") || is("ru")) return &RuRu();
  if (is("en-US") || is("en")) return &EnUs();
  return nullptr;
}

const CCulture& DefaultCulture() { return EnUs(); }

// A list is formatted by its first element, and an empty one gives empty text. Types without a
// case here ignore the pattern, so a text value under N2 stays as it is.
std::string FormatValue(const CValue& value, std::string_view pattern, const CCulture& c) {
  switch (value.Type()) {
    case CValue::EType::Int:
    case CValue::EType::Double: return FormatNumber(value, pattern, c);
    case CValue::EType::DateTime: return FormatDate(value.AsDateRaw(), pattern, c);
    case CValue::EType::List: {
      const CValueList& list = value.AsListRaw();
      return list.empty() ? std::string() : FormatValue(list.front(), pattern, c);
    }
    default: return value.ToText();
  }
}

std::string SpreadsheetFormat(std::string_view pattern, const CValue& value, const CCulture& c) {
  // The default applies when the letter stands alone, and an explicit 0 drops the point as well: N
  // gives .00, N1 gives .0, N0 nothing.
  auto decimals = [&](int def) {
    int n = def;
    if (pattern.size() > 1) n = std::atoi(std::string(pattern.substr(1)).c_str());
    return n > 0 ? "." + std::string(n, '0') : std::string();
  };
  if (value.Type() == CValue::EType::DateTime) {
    std::string p(pattern);
    if (p.size() == 1) p = StandardDatePattern(p[0], c);
    // An unknown letter expands to nothing and so, unlike in FormatDate, falls back to the default
    // date and time instead of throwing.
    if (p.empty()) p = c.shortDate + " " + c.longTime;
    // The spreadsheet's date codes are .NET's, but for the AM/PM marker and
    // quoted literals, which it writes in double quotes.
    std::string out;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i] == '\'') {
        std::size_t end = p.find('\'', i + 1);
        if (end == std::string::npos) end = p.size();
        out += "\"" + p.substr(i + 1, end - i - 1) + "\"";
        i = end;
      } else if (p.compare(i, 2, "tt") == 0) {
        out += "AM/PM";
        ++i;
      } else if (p[i] == 'f' || p[i] == 'F') {
        out += '0';
      } else if (p[i] == 'H' || p[i] == 'M') {
        // The spreadsheet tells months from minutes by their place and reads
        // h as the 24-hour clock unless AM/PM follows.
        out += static_cast<char>(p[i] + 32);
      } else if (p[i] == '\\' && i + 1 < p.size()) {
        out += p.substr(i, 2);
        ++i;
      } else {
        out += p[i];
      }
    }
    return out;
  }
  if (!value.IsNumeric()) return {};
  if (pattern.empty()) return "General";
  char u = static_cast<char>(pattern[0] & ~0x20);
  bool standard = pattern.size() <= 3 && ((pattern[0] >= 'A' && pattern[0] <= 'Z') || (pattern[0] >= 'a' && pattern[0] <= 'z'));
  if (!standard) return std::string(pattern);
  switch (u) {
    // Comma and point are fixed symbols of the format language, not the culture's separators; the
    // spreadsheet puts in its own on display.
    case 'N': return "#,##0" + decimals(2);
    case 'F': return "0" + decimals(2);
    case 'P': return "0" + decimals(2) + "%";
    case 'D': return pattern.size() > 1 ? std::string(std::atoi(std::string(pattern.substr(1)).c_str()), '0') : "0";
    // The symbol is quoted so that its characters, such as the point in р., are taken as text and
    // not as format codes.
    case 'C': return c.currencyPositivePattern == 0 ? "\"" + c.currencySymbol + "\"#,##0" + decimals(2)
                                                     : "#,##0" + decimals(2) + "\"" + c.currencySymbol + "\"";
    case 'G': return "General";
    case 'E': return "0" + decimals(6) + "E+000";
  }
  return {};
}

}  // namespace reportengine
