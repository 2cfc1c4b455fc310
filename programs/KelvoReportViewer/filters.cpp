/*
 * Keeps the values chosen for report parameters and turns them into text for the report or
 * fragments for an SQL query. The setters store a value and then call Changed(), so listeners see
 * the new state; adding list entries does not notify. GetValue gives plain texts, while
 * GetValueAsQueryParameter escapes, checks or wraps them for the query. Date handling rests on the
 * helpers at the top, which work on local calendar fields without a time zone.
 */
#include "KelvoReportViewer/filters.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace rview {

namespace {

// Counts days from 1970-01-01 in the Gregorian calendar. Years are taken to start in March, so the
// leap day falls at the end and month lengths follow one formula; January and February belong to
// the year before. For 1970-01-01 y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
// 146097 + 135080 - 719468 is 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsEnUs(const std::string& culture) {
  std::string lower = culture;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "en-us";
}

// The month must be 1 to 12, as it indexes the table. February has 29 days in 2000 but 28 in 1900.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

bool Valid(const CDateTimeFields& t) {
  // The month is tested before the day, so the short-circuit keeps DaysInMonth from being called
  // with a month outside its table.
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
         t.second >= 0 && t.second < 60;
}

CDateTimeFields Now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string ValueText(const std::variant<std::string, std::int32_t>& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::to_string(std::get<std::int32_t>(v));
}

}  // namespace

std::int64_t SecondsSince1970(const CDateTimeFields& t) {
  // The fields are counted as if they were UTC and milliseconds are ignored: 1970-01-02 01:00:00
  // gives 86400 + 3600 = 90000.
  return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
         t.hour * 3600LL + t.minute * 60LL + t.second;
}

std::string DateTimeText(const CDateTimeFields& t, const std::string& culture) {
  char buf[64];
  if (IsEnUs(culture)) {
    // Hour 0 is written as 12 AM, 12 as 12 PM and 13 as 1 PM.
    const int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    std::snprintf(buf, sizeof buf, "%d/%d/%04d %d:%02d:%02d %s", t.month, t.day, t.year, h12, t.minute, t.second,
                  t.hour < 12 ? "AM" : "PM");
  } else {
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
  }
  return buf;
}

// Tries the culture's own form, then year-month-day, then a bare time such as "7:30". %n gives the
// number of characters read, and comparing it with the text's length rejects trailing characters.
// On failure the result is false and *out is untouched.
bool ParseDateTime(const std::string& text, const std::string& culture, CDateTimeFields* out) {
  CDateTimeFields t;
  int n = 0;
  char ampm[3] = {};
  bool ok = false;
  if (IsEnUs(culture)) {
    ok = std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d %2s%n", &t.month, &t.day, &t.year, &t.hour, &t.minute,
                     &t.second, ampm, &n) == 7 && static_cast<std::size_t>(n) == text.size();
    if (ok) {
      const std::string p = ampm;
      if (t.hour < 1 || t.hour > 12 || (p != "AM" && p != "PM")) return false;
      // The remainder maps 12 to 0 before the afternoon offset is added, so 12 AM becomes 0, 12 PM
      // 12 and 1 PM 13.
      t.hour = t.hour % 12 + (p == "PM" ? 12 : 0);
    }
  } else {
    ok = std::sscanf(text.c_str(), "%d.%d.%d %d:%d:%d%n", &t.day, &t.month, &t.year, &t.hour, &t.minute, &t.second,
                     &n) == 6 && static_cast<std::size_t>(n) == text.size();
  }
  if (!ok) {
    // A failed sscanf may already have filled some fields, so the next attempt starts from a clean
    // value.
    t = {};
    n = 0;
    ok = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second,
                     &n) == 6 && static_cast<std::size_t>(n) == text.size();
  }
  if (!ok) {
    // A time of day alone is read on today's date.
    const CDateTimeFields today = TimeFilter::Today ? TimeFilter::Today() : Now();
    t = {today.year, today.month, today.day, 0, 0, 0, 0};
    n = 0;
    ok = std::sscanf(text.c_str(), "%d:%d%n", &t.hour, &t.minute, &n) == 2 && static_cast<std::size_t>(n) == text.size();
  }
  if (!ok || !Valid(t)) return false;
  *out = t;
  return true;
}

void BoolFilter::SetValue(const std::string& text) {
  // The comparison is exact: "true" or "1" unchecks the filter.
  m_checked = text == "True";
  Changed();
}

void IntFilter::SetValue(const std::string& text) {
  m_text = text;
  Changed();
}

std::string IntFilter::GetValueAsQueryParameter() const {
  // One leading minus is allowed and the rest must be digits, so "-12" passes while "", "-" and
  // "+5" throw. The size of the number is not checked.
  const std::string digits = !m_text.empty() && m_text[0] == '-' ? m_text.substr(1) : m_text;
  if (!AllDigits(digits)) throw std::runtime_error("The value '" + m_text + "' is not a whole number");
  return m_text;
}

// The qualified name is needed because ValueText alone would find this member instead of the free
// function.
std::string CComboItem::ValueText() const { return rview::ValueText(Value); }

void ComboFilter::AddValue(const std::string& type, const std::string& text,
                           std::variant<std::string, std::int32_t> value) {
  m_items.push_back({type, text, std::move(value)});
}

void ComboFilter::SelectItem(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= m_items.size()) throw std::out_of_range("No list entry " + std::to_string(index));
  m_selected = index;
  Changed();
}

const CComboItem& ComboFilter::GetItem(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= m_items.size()) throw std::out_of_range("No list entry " + std::to_string(index));
  return m_items[static_cast<std::size_t>(index)];
}

// Compares by text, so a stored number 5 matches "5". The first match wins; without one the result
// is -1, the selection stays as it was and nobody is notified.
int ComboFilter::SelectItemByValue(const std::string& text) {
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i].ValueText() == text) {
      SelectItem(static_cast<int>(i));
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::vector<std::string> ComboFilter::GetValue() const {
  if (m_selected < 0) throw std::runtime_error("No value is selected");
  return {m_items[static_cast<std::size_t>(m_selected)].ValueText()};
}

// Doubles each single quote, as an SQL string literal requires: it's becomes it''s. The enclosing
// quotes are not added.
std::string DoubleQuotes(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string ComboFilter::GetValueAsQueryParameter() const { return DoubleQuotes(GetValue()[0]); }

std::vector<std::string> ComboFilter::ExportDisplayNames() const {
  std::vector<std::string> out;
  for (const auto& item : m_items) out.push_back(item.DisplayName);
  return out;
}

std::vector<std::string> ComboFilter::ExportValues() const {
  std::vector<std::string> out;
  for (const auto& item : m_items) out.push_back(item.ValueText());
  return out;
}

int ComboMValueFilter::AddValue(const std::string& type, const std::string& text,
                                std::variant<std::string, std::int32_t> value) {
  m_items.push_back({type, text, std::move(value)});
  // m_states runs parallel to m_items, one state per entry at the same index, so both must grow
  // together.
  m_states.push_back(CheckState::Unchecked);
  return static_cast<int>(m_items.size() - 1);
}

void ComboMValueFilter::ChecktItem(int index, CheckState state) {
  // at() throws for an index outside the list, before anything changes or is notified.
  m_states.at(static_cast<std::size_t>(index)) = state;
  Changed();
}

void ComboMValueFilter::ChecktItemByValue(const std::variant<std::string, std::int32_t>& value, CheckState state) {
  const std::string text = ValueText(value);
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i].ValueText() == text) {
      ChecktItem(static_cast<int>(i), state);
      return;
    }
  }
}

std::vector<std::string> ComboMValueFilter::GetValue() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    if (m_states[i] != CheckState::Checked) continue;
    std::string text = m_items[i].ValueText();
    // A value is one line of the list's text: line feeds inside it split it.
    std::size_t start = 0;
    // Empty pieces are skipped, so "a\n\nb" gives a and b, and an empty value gives nothing. After
    // the last piece start is one past the text's length, which ends the loop.
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      if (end > start) out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return out;
}

// Joins the checked values with quotes between them but none at the ends, so the result fits
// inside one pair of quotes in the query. The values it's and b give it''s', 'b; with nothing
// checked the text is empty.
std::string ComboMValueFilter::GetValueAsQueryParameter() const {
  std::string out;
  bool first = true;
  for (const std::string& value : GetValue()) {
    if (!first) out += "', '";
    first = false;
    for (char c : value) {
      out += c;
      if (c == '\'') out += '\'';
    }
  }
  return out;
}

std::vector<std::string> ComboMValueFilter::ExportDisplayNames() const {
  std::vector<std::string> out;
  for (const auto& item : m_items) out.push_back(item.DisplayName);
  return out;
}

std::vector<std::string> ComboMValueFilter::ExportValues() const {
  std::vector<std::string> out;
  for (const auto& item : m_items) out.push_back(item.ValueText());
  return out;
}

DateFilter::DateFilter(FiltersChangedNotifier::Changed notifier, std::string culture)
    : CFilter(std::move(notifier)), m_culture(std::move(culture)), m_value(Now()) {}

void DateFilter::SetValue(const CDateTimeFields& value) {
  static const CDateTimeFields kLatest{2100, 12, 31, 0, 0, 0, 0};
  // The limit is midnight at the start of 31.12.2100, so any later time on that day is set back to
  // midnight as well.
  m_value = SecondsSince1970(value) > SecondsSince1970(kLatest) ? kLatest : value;
  Changed();
}

std::vector<std::string> DateFilter::GetValue() const {
  CDateTimeFields whole = m_value;
  whole.millisecond = 0;
  return {DateTimeText(whole, m_culture)};
}

std::string DateFilter::GetValueAsQueryParameter() const {
  const std::string n = std::to_string(SecondsSince1970(m_value));
  // PostgreSQL's to_timestamp counts from 1970 in UTC, while the number here comes from local
  // fields. Subtracting the session's zone offset in seconds corrects this: at one hour ahead of
  // UTC, 90000 becomes 86400.
  return " to_timestamp(" + n + " - extract(timezone from to_timestamp(" + n + "))) ";
}

void TimeFilter::SetValue(const CDateTimeFields& value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", value.hour, value.minute);
  SetText(buf);
}

void TimeFilter::SetText(const std::string& text) {
  // Half-typed text is kept as it is, since the time box reports each keystroke; Read decides
  // later whether it is a time.
  m_text = text;
  Changed();
}

CDateTimeFields TimeFilter::Read() const {
  const CDateTimeFields today = Today ? Today() : Now();
  CDateTimeFields t{today.year, today.month, today.day, 0, 0, 0, 0};
  int h = 0, m = 0, n = 0;
  // Anything but a full "HH:MM" in range, such as "7:30", yields midnight today. The two isdigit
  // tests are needed because %2d also accepts a sign or leading spaces, as in "+7:30".
  if (m_text.size() == 5 && std::sscanf(m_text.c_str(), "%2d:%2d%n", &h, &m, &n) == 2 && n == 5 &&
      std::isdigit(static_cast<unsigned char>(m_text[0])) && std::isdigit(static_cast<unsigned char>(m_text[3])) &&
      h >= 0 && h < 24 && m >= 0 && m < 60) {
    t.hour = h;
    t.minute = m;
  }
  return t;
}

std::vector<std::string> TimeFilter::GetValue() const {
  const CDateTimeFields t = Read();
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour, t.minute);
  return {buf};
}

std::string TimeFilter::GetValueAsQueryParameter() const {
  return " to_timestamp(" + std::to_string(SecondsSince1970(Read())) + ") ";
}

// Lays filters out in two columns, taking the previous position and giving the next. From (0, 0)
// aligned left comes (0, 5); not aligned left then moves one width plus X_GAP to the right on the
// same row; aligned left again returns to x 0, one height plus Y_GAP lower.
CPoint FilterFactory::CalcControlPosition(CPoint p, CSize s, bool align_left) {
  if (align_left) {
    if (p.y > 0) return {p.x - s.width - X_GAP, p.y + s.height + Y_GAP};
    return {p.x, p.y + 5};
  }
  return {p.x + s.width + X_GAP, p.y};
}

}  // namespace rview
