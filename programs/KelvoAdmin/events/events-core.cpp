#include "events-core.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <cwchar>
#include <limits>
#include <stdexcept>
#include <utility>

#include "cmid/cmid.h"
#include "commonlib/log/logger.h"
#include "ui-console/csv-quote.h"

namespace admin_events {

void RetrieveEvents(rarod::filter_t filter, unsigned fetchCount, const EventSink& sink) {
  ob_log::Info("Retrieving events.");
  filter.first = 0;
  EventBatch batch;
  for (;;) {
    batch.clear();
    if (filter.first == 0) {
      const unsigned found = cmidGetEvents2(filter, fetchCount, &batch);
      ob_log::InfoFormat("Found %1% relevant events.", found);
    } else {
      cmidGetEvents2(filter, fetchCount, &batch);
    }
    const auto received = static_cast<std::int64_t>(batch.size());
    ob_log::InfoFormat("%1% Events have been retrieved. Total %2%.", received, filter.first + received);
    filter.first = static_cast<std::int32_t>(filter.first + received);
    sink(batch);
    if (batch.size() != fetchCount) break;
  }
}

rarod::filter_t AllEventsFilter() {
  rarod::filter_t filter;
  filter.count = std::numeric_limits<std::int32_t>::max();
  return filter;
}

// ---- traits ----

CEventTraitsTable::CEventTraitsTable(std::vector<rarod::evt_attr_t> components,
                                     std::vector<rarod::evt_attr_t> categories,
                                     std::vector<rarod::evt_attr_t> severities, std::wstring defaultText)
    : m_components(std::move(components)),
      m_categories(std::move(categories)),
      m_severities(std::move(severities)),
      m_defaultText(std::move(defaultText)) {}

CEventTraitsTable CEventTraitsTable::Load(std::wstring defaultText) {
  std::vector<rarod::evt_attr_t> components, categories, severities;
  cmidGetEventTraits(&components, &categories, &severities);
  return CEventTraitsTable(std::move(components), std::move(categories), std::move(severities),
                           std::move(defaultText));
}

std::wstring CEventTraitsTable::NameIn(const std::vector<rarod::evt_attr_t>& list, std::int64_t id) const {
  for (const auto& trait : list)
    if (trait.id == id) return trait.name;
  return m_defaultText;
}

std::wstring CEventTraitsTable::GetSeverityName(std::uint32_t code) const { return NameIn(m_severities, code >> 24); }

int CEventTraitsTable::GetSeverityImage(std::uint32_t code) const {
  for (std::size_t i = 0; i < m_severities.size(); ++i)
    if (static_cast<std::uint32_t>(m_severities[i].id) == (code >> 24)) return static_cast<int>(i < 3 ? i : 3);
  return 3;
}

std::wstring CEventTraitsTable::GetCategoryName(std::uint32_t code) const {
  return NameIn(m_categories, (code & 0xFFFC00u) >> 10);
}

std::wstring CEventTraitsTable::GetComponentName(std::int32_t component) const {
  return NameIn(m_components, component);
}

// ---- times and the filter ----

std::wstring FormatEventTime(std::int64_t time, const std::wstring& format) {
  if (time < std::numeric_limits<std::time_t>::min() || time > std::numeric_limits<std::time_t>::max()) return {};
  const auto t = static_cast<std::time_t>(time);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  wchar_t text[128];
  const std::size_t n = std::wcsftime(text, 128, format.c_str(), &local);
  if (n == 0) return {};
  return std::wstring(text, n);
}

std::int64_t GetRangeTime(int modeData, const SPaneDate& at) {
  if (modeData == 0) return 0;
  if (at.year < 1900) return 0;
  std::tm local{};
  local.tm_year = at.year - 1900;
  local.tm_mon = at.month - 1;
  local.tm_mday = at.day;
  local.tm_hour = at.hour;
  local.tm_min = at.minute;
  local.tm_sec = at.second;
  local.tm_isdst = -1;  // the daylight-saving rule of that date
  errno = 0;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return 0;
  return static_cast<std::int64_t>(t);
}

rarod::filter_t BuildFilter(const SFilterPaneValues& values) {
  rarod::filter_t filter;
  filter.time_from = GetRangeTime(values.startMode, values.start);
  filter.time_to = GetRangeTime(values.endMode, values.end);
  filter.component = values.textA;
  if (values.textB != L"*") filter.body_text = values.textB;
  filter.count = values.recordsLimit;
  filter.application = static_cast<std::int32_t>(values.components);
  filter.category_severity =
      static_cast<std::int32_t>((values.severities << 24) | (values.categories << 10));
  return filter;
}

// ---- timer, anchor, navigation ----

std::optional<bool> CRefreshCount::Tick(bool busy) {
  if (busy) return std::nullopt;
  bool full = false;
  if (m_ticks > m_frequency) {
    m_ticks = 0;
    full = true;
  }
  ++m_ticks;
  return full;
}

int AnchorRow(int topIndex, int perPage, int rows) {
  if (rows <= 0) return -1;
  if (rows > perPage) {
    const int last = topIndex + perPage - 1;
    return last < rows ? last : rows - 1;
  }
  return topIndex < rows ? topIndex : -1;
}

SNavigateStep NavigateStep(int current, int rows, int step) {
  SNavigateStep result;
  const int target = current + step;
  if (target < 0) {
    result.question = 132;
    result.wrapTo = rows - 1;
  } else if (target >= rows) {
    result.question = 153;
    result.wrapTo = 0;
  } else {
    result.target = target;
  }
  return result;
}

// ---- suppression ----

std::vector<std::uint32_t> SelectedCodes(const std::vector<std::uint32_t>& selectedIds,
                                         const std::map<std::uint32_t, rarod::record_t>& events) {
  std::vector<std::uint32_t> codes;
  for (const std::uint32_t id : selectedIds) {
    const auto found = events.find(id);
    if (found != events.end()) codes.push_back(found->second.code);
  }
  return codes;
}

std::size_t SuppressCodes(const std::vector<std::uint32_t>& codes) {
  for (const std::uint32_t code : codes) ob_log::InfoFormat("Suppressing event '%1%'.", code);
  std::vector<unsigned int> skipped;
  cmidSuppressEvents(std::vector<unsigned int>(codes.begin(), codes.end()), &skipped);
  ob_log::InfoFormat("Completed, '%1%' events was skipped.", skipped.size());
  return skipped.size();
}

void UnsuppressCodes(const std::vector<std::uint32_t>& codes) {
  for (const std::uint32_t code : codes) ob_log::InfoFormat("Unsuppressing event '%1%'.", code);
  cmidUnSuppressEvents(std::vector<unsigned int>(codes.begin(), codes.end()));
  ob_log::Info("Completed.");
}

// ---- export ----

std::wstring ExportSeparator(int filterIndex) { return filterIndex == 1 ? L"\t" : L","; }

std::wstring ExportField(const std::wstring& field, const std::wstring& separator) {
  std::wstring text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == L'\r' && i + 1 < field.size() && field[i + 1] == L'\n') {
      text += L' ';
      ++i;
    } else {
      text += field[i];
    }
  }
  if (separator == L"\t") {
    for (wchar_t& c : text)
      if (c == L'\t' || c == L'\r' || c == L'\n') c = L' ';
    return text;
  }
  return ob_console::CsvQuote(text, separator.empty() ? L',' : separator[0]);
}

std::string Utf16LeBytes(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  const auto unit = [&bytes](std::uint16_t u) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  };
  for (const wchar_t c : text) {
    auto cp = static_cast<std::uint32_t>(c);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<std::uint16_t>(cp));
    }
  }
  return bytes;
}

namespace {

void WriteBytes(std::FILE* file, const std::string& bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    throw std::runtime_error("The events file could not be written.");
}

}  // namespace

void WriteExportBom(std::FILE* file) { WriteBytes(file, std::string("\xFF\xFE", 2)); }

void WriteEvents(std::FILE* file, const EventBatch& records, const std::wstring& separator,
                 const SExportContext& context) {
  const std::size_t step = context.batchSize == 0 ? 512 : context.batchSize;
  const CEventTraitsTable empty;
  const CEventTraitsTable& traits = context.traits ? *context.traits : empty;
  for (std::size_t from = 0; from < records.size(); from += step) {
    const std::size_t to = std::min(records.size(), from + step);
    std::vector<unsigned int> ids;
    for (std::size_t i = from; i < to; ++i) ids.push_back(static_cast<unsigned int>(records[i].id));
    std::vector<std::wstring> bodies;
    cmidGetEventBodyEx(ids, &bodies);
    if (bodies.size() < ids.size())
      ob_log::WarningFormat("%1% event descriptions were asked for and %2% came; the rest are written empty.",
                            ids.size(), bodies.size());
    // The step's lines go out in one write, after its bodies came: a failed
    // body request leaves the file with the steps written before it.
    std::string bytes;
    for (std::size_t i = from; i < to; ++i) {
      const rarod::record_t& r = records[i];
      const std::size_t k = i - from;
      const std::wstring description = k < bodies.size() ? bodies[k] : std::wstring();
      const std::wstring fields[] = {FormatEventTime(r.time, context.timeFormat), r.text, std::to_wstring(r.code),
                                     traits.GetComponentName(r.application), traits.GetCategoryName(r.code),
                                     description};
      std::wstring line;
      for (std::size_t f = 0; f < std::size(fields); ++f) {
        if (f) line += separator;
        line += ExportField(fields[f], separator);
      }
      line += L"\r\n";
      bytes += Utf16LeBytes(line);
    }
    WriteBytes(file, bytes);
  }
}

}  // namespace admin_events
