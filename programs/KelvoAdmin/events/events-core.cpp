#include "events-core.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cstring>
#include <climits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <ctime>
#include <cwchar>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <string_view>
#include <utility>

#include "cmid/cmid.h"
#include "console-pages/export-writer.h"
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

const std::wstring& CEventTraitsTable::NameIn(const std::vector<rarod::evt_attr_t>& list, std::int64_t id) const {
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

std::wstring CEventTraitsTable::GetCategoryName(std::uint32_t code) const { return CategoryNameOf(code); }

std::wstring CEventTraitsTable::GetComponentName(std::int32_t component) const { return ComponentNameOf(component); }

const std::wstring& CEventTraitsTable::CategoryNameOf(std::uint32_t code) const {
  return NameIn(m_categories, (code & 0xFFFC00u) >> 10);
}

const std::wstring& CEventTraitsTable::ComponentNameOf(std::int32_t component) const {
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

CEventTimeFormat::CEventTimeFormat(std::wstring format) : m_format(std::move(format)) {
  // Every field written here has a fixed width, so the seconds' places in the
  // text are known before any time is.
  std::size_t at = 0;
  for (std::size_t i = 0; i < m_format.size(); ++i, ++at) {
    if (m_format[i] != L'%') continue;
    const wchar_t field = i + 1 < m_format.size() ? m_format[i + 1] : L'\0';
    if (std::wstring_view(L"dmYHMS%").find(field) == std::wstring_view::npos || field == L'\0') {
      m_own = false;
      break;
    }
    ++i;
    if (field == L'S') m_secondsAt.push_back(at);
    if (field != L'%') at += field == L'Y' ? 3 : 1;
  }
}

bool CEventTimeFormat::LocalTime(std::int64_t time, std::tm& local) {
  if (m_haveBase && time >= m_minute && time - m_minute < 60) {
    if (m_window == 0) {
      // Seconds count on within the minute when its first and last seconds
      // read as that minute's, at the same offset from UTC: no offset change
      // and no leap second in it (two that cancel out within a minute are in
      // no time zone).
      std::tm first{}, last{};
      const auto a = static_cast<std::time_t>(m_minute), b = static_cast<std::time_t>(m_minute + 59);
      const auto sameMinute = [this](const std::tm& t) {
        return t.tm_min == m_base.tm_min && t.tm_hour == m_base.tm_hour && t.tm_mday == m_base.tm_mday &&
               t.tm_mon == m_base.tm_mon && t.tm_year == m_base.tm_year && t.tm_gmtoff == m_base.tm_gmtoff;
      };
      m_window = localtime_r(&a, &first) && localtime_r(&b, &last) && first.tm_sec == 0 && last.tm_sec == 59 &&
                         sameMinute(first) && sameMinute(last)
                     ? 1
                     : -1;
    }
    if (m_window == 1) {
      local = m_base;
      local.tm_sec = static_cast<int>(time - m_minute);
      return true;
    }
  }
  if (time < std::numeric_limits<std::time_t>::min() + 60 || time > std::numeric_limits<std::time_t>::max() - 60)
    return false;
  const auto t = static_cast<std::time_t>(time);
  if (localtime_r(&t, &m_base) == nullptr) {
    m_haveBase = false;
    return false;
  }
  // A minute found uneven stays so: its times are each read anew.
  const bool uneven = m_haveBase && m_window == -1 && m_minute == time - m_base.tm_sec;
  m_haveBase = true;
  m_minute = time - m_base.tm_sec;
  m_window = uneven || m_base.tm_sec >= 60 ? -1 : 0;
  local = m_base;
  return true;
}

void CEventTimeFormat::Append(std::wstring& out, std::int64_t time) {
  std::tm local{};
  if (!m_own || !LocalTime(time, local)) {
    out += FormatEventTime(time, m_format);
    return;
  }
  // Another second of the minute last written: its text with the seconds put
  // in.
  if (m_window == 1 && m_textMinute == m_minute && m_haveText) {
    const std::size_t at = out.size();
    out += m_text;
    for (const std::size_t s : m_secondsAt) {
      out[at + s] = static_cast<wchar_t>(L'0' + local.tm_sec / 10);
      out[at + s + 1] = static_cast<wchar_t>(L'0' + local.tm_sec % 10);
    }
    return;
  }
  m_haveText = false;
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  if (year < 1000 || year > 9999) {
    out += FormatEventTime(time, m_format);
    return;
  }
  // wcsftime's buffer is 128 characters: a longer text gives nothing.
  constexpr std::size_t kFits = 127;
  wchar_t text[kFits + 8];
  std::size_t n = 0;
  const auto two = [&](int v) {
    text[n++] = static_cast<wchar_t>(L'0' + v / 10 % 10);
    text[n++] = static_cast<wchar_t>(L'0' + v % 10);
  };
  for (std::size_t i = 0; i < m_format.size(); ++i) {
    if (n > kFits) return;
    if (m_format[i] != L'%') {
      text[n++] = m_format[i];
      continue;
    }
    switch (m_format[++i]) {
      case L'd': two(local.tm_mday); break;
      case L'm': two(local.tm_mon + 1); break;
      case L'H': two(local.tm_hour); break;
      case L'M': two(local.tm_min); break;
      case L'S': two(local.tm_sec); break;
      case L'Y':
        two(static_cast<int>(year / 100));
        two(static_cast<int>(year % 100));
        break;
      default: text[n++] = L'%'; break;
    }
  }
  if (n > kFits) return;
  out.append(text, n);
  m_text.assign(text, n);
  m_textMinute = m_minute;
  ++m_textNumber;
  m_haveText = true;
}

int CEventTimeFormat::SecondOfLastTextChecked(std::int64_t time) {
  // Append's own test for its quick form. A minute not checked yet is checked
  // here as Append would; one found uneven is left to Append.
  if (!m_own || !m_haveText || !m_haveBase || m_window == -1 || m_textMinute != m_minute || time < m_minute ||
      time - m_minute >= 60)
    return -1;
  std::tm local{};
  if (!LocalTime(time, local) || m_window != 1 || m_textMinute != m_minute) return -1;
  return local.tm_sec;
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

int FindEventRow(int rows, int from, int step, const std::function<bool(int row)>& matches) {
  if (rows <= 0 || (step != 1 && step != -1)) return -1;
  if (from < 0 || from >= rows) from = step > 0 ? rows - 1 : 0;  // the next row is then the first (or last)
  for (int n = 1; n <= rows; ++n) {
    const int row = ((from + step * n) % rows + rows) % rows;
    if (matches(row)) return row;
  }
  return -1;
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
  CExportBuffer bytes;
  std::size_t used = 0;
  {
    // The separator is never written; the writer keeps a reference to it.
    static const std::wstring kTab(L"\t");
    console::CExportLineWriter writer(bytes, used, kTab, console::ExportForm::kEvents);
    writer.Reserve(text.size());
    writer.Text(text);
    writer.End();
  }
  return std::string(bytes.Data(), used);
}

namespace {

void WriteBytes(std::FILE* file, const std::string& bytes) {
  errno = 0;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    ThrowEventsNotWritten(errno);
}

}  // namespace

void ThrowEventsNotWritten(int error) {
  if (error == ENOSPC || error == EDQUOT)
    throw std::runtime_error("The events file could not be written: the disk is full.");
  throw std::runtime_error("The events file could not be written.");
}

void WriteExportBom(std::FILE* file) { WriteBytes(file, std::string(console::kExportBom)); }


namespace {

// AppendExportLines into out[0, used), `used` moved on past them.
void AppendExportBytes(CExportBuffer& out, std::size_t& used, std::span<const rarod::record_t> records,
                       std::span<const std::wstring> bodies, const std::wstring& separator,
                       const SExportContext& context, CEventTimeFormat& times) {
  static const CEventTraitsTable kNoTraits;
  const CEventTraitsTable& traits = context.traits ? *context.traits : kNoTraits;
  static const std::wstring kNone;
  console::CExportLineWriter writer(out, used, separator, console::ExportForm::kEvents);
  // The few component and category names, each written once by its id and
  // copied.
  using SNames = std::vector<std::pair<std::int64_t, console::SExportPiece>>;
  SNames components, categories;
  const auto piece = [&writer](SNames& names, std::int64_t id, const auto& name) -> const console::SExportPiece& {
    for (const auto& [known, bytes] : names)
      if (known == id) return bytes;
    if (names.size() >= 64) names.clear();
    return names.emplace_back(id, writer.Piece(name())).second;
  };
  // The few codes likewise, each by its digits' place in a small table.
  struct SCode {
    std::uint64_t code = ~std::uint64_t{0};  // none
    std::size_t size = 0;
    alignas(16) char digits[32];  // ten digits at most, in whole pieces
  };
  std::array<SCode, 256> codes;
  const bool digitsPlain = writer.DigitsPlain();
  const auto digitsOf = [&codes](std::uint32_t code) -> const SCode& {
    // Every bit of the code moves the top eight of the product.
    SCode& slot = codes[(code * 0x9E3779B97F4A7C15u) >> 56];
    if (slot.code != code) {
      slot.code = code;
      slot.size = static_cast<std::size_t>(console::CExportLineWriter::PutNumber(slot.digits, code) - slot.digits);
    }
    return slot;
  };
  // The bytes of the text of the minute the time formatter wrote last, when
  // they are its characters one for one (so the seconds' places are known).
  console::SExportPiece minute;
  std::uint64_t minuteNumber = 0;
  bool minutePlain = false;
  // While the times stay in the minute of that text, its first second: the
  // formatter would answer each with that text and its second (it is asked
  // nothing meanwhile, so it stays as it was).
  bool inMinute = false;
  std::int64_t minuteFrom = 0;
  const std::vector<std::size_t>& secondsAt = times.SecondsAt();
  const std::size_t* const secondsBegin = secondsAt.data();
  const std::size_t* const secondsEnd = secondsBegin + secondsAt.size();
  constexpr std::size_t kAhead = 8;
  std::wstring time;
  for (std::size_t k = 0; k < records.size(); ++k) {
    // The texts of a later record are called for while this one is written:
    // each is a block of its own, seldom in the cache.
    if (k + kAhead < records.size()) {
      __builtin_prefetch(records[k + kAhead].text.data());
      if (k + kAhead < bodies.size()) {
        // A body of some tens of characters spans two cache lines.
        const std::wstring& body = bodies[k + kAhead];
        __builtin_prefetch(body.data());
        if (body.size() > 8) __builtin_prefetch(body.data() + body.size() - 1);
      }
    }
    const rarod::record_t& r = records[k];
    const console::SExportPiece& component = piece(components, r.application, [&]() -> const std::wstring& {
      return traits.ComponentNameOf(r.application);
    });
    const console::SExportPiece& category = piece(categories, (r.code & 0xFFFC00u) >> 10, [&]() -> const std::wstring& {
      return traits.CategoryNameOf(r.code);
    });
    const std::wstring& description = k < bodies.size() ? bodies[k] : kNone;
    int second = -1;
    // Both tests in one unsigned difference, which cannot overflow.
    const std::uint64_t intoMinute = static_cast<std::uint64_t>(r.time) - static_cast<std::uint64_t>(minuteFrom);
    if (inMinute && intoMinute < 60) {
      second = static_cast<int>(intoMinute);
    } else {
      second = times.SecondOfLastText(r.time);
      if (second >= 0 && minuteNumber != times.LastTextNumber()) {
        minuteNumber = times.LastTextNumber();
        // The seconds put in must be plain too.
        minutePlain = digitsPlain && writer.IsPlain(times.LastText());
        if (minutePlain) minute = writer.Piece(times.LastText());
      }
      inMinute = second >= 0 && minutePlain;
      if (inMinute) minuteFrom = r.time - second;
      time.clear();
      if (!inMinute) times.Append(time, r.time);
    }
    char* at = writer.ReserveAt(std::max(time.size(), minute.size) + r.text.size() + 16 + component.size +
                                category.size + description.size());
    if (inMinute) at = console::CExportLineWriter::PutTime(at, minute, secondsBegin, secondsEnd, second);
    else at = writer.PutField(at, time);
    at = writer.PutSeparator(at);
    at = writer.PutField(at, r.text);
    at = writer.PutSeparator(at);
    if (digitsPlain) {
      const SCode& code = digitsOf(r.code);
      at = console::CExportLineWriter::Put(at, code.digits, code.size);
    } else {
      wchar_t digits[16];
      std::size_t n = std::size(digits);
      std::uint32_t code = r.code;
      do {
        digits[--n] = static_cast<wchar_t>(L'0' + code % 10);
        code /= 10;
      } while (code != 0);
      at = writer.PutField(at, std::wstring_view(digits + n, std::size(digits) - n));
    }
    at = writer.PutSeparator(at);
    at = console::CExportLineWriter::Put(at, component);
    at = writer.PutSeparator(at);
    at = console::CExportLineWriter::Put(at, category);
    at = writer.PutSeparator(at);
    at = writer.PutField(at, description);
    writer.LineEndAt(at);
  }
}

}  // namespace

void AppendExportLines(std::string& out, std::span<const rarod::record_t> records,
                       std::span<const std::wstring> bodies, const std::wstring& separator,
                       const SExportContext& context, CEventTimeFormat& times) {
  CExportBuffer lines;
  std::size_t used = 0;
  try {
    AppendExportBytes(lines, used, records, bodies, separator, context, times);
  } catch (...) {
    out.append(lines.Data(), used);
    throw;
  }
  out.append(lines.Data(), used);
}

unsigned ExportWorkers() {
  unsigned processors = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const auto count = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (count != 0 && (processors == 0 || count < processors)) processors = count;
  }
  // One processor is left to the thread that writes the file.
  return processors <= 1 ? 0 : std::min(processors - 1, 4u);
}

namespace {

// A write call costs about as much as copying some tens of kilobytes, so after
// the first chunks ready (written at once) lines are written a megabyte at a
// time until the last ones, and the writes take every chunk that is ready at
// once.
constexpr std::size_t kWriteAtLeast = std::size_t{1} << 20;
// Lines made on the writing thread itself are written a quarter of that at a
// time: their buffer, made again each time, stays in the processor's cache.
constexpr std::size_t kWriteInlineAtLeast = kWriteAtLeast / 4;
constexpr std::size_t kMostParts = 64;
// A chunk takes some tens of microseconds to make: one that is not ready after
// this long is held up with its worker.
constexpr std::chrono::microseconds kPatience{1000};
// The most room a chunk's buffer is given before its lines are made.
constexpr std::size_t kMostPresized = std::size_t{1} << 20;
// The chunks' buffers are cut from one block made as the workers start: room
// for lines of this many bytes on average (some 120 characters; an event's
// line is about 80), and for the last line's reserve. Their pages are touched
// only as lines are written into them. A chunk whose lines need more grows
// into a block of its own.
constexpr std::size_t kSlotLineBytes = 256;
constexpr std::size_t kSlotSlack = 4096;
// The most the one block takes in all (chunks beyond it get blocks of their
// own).
constexpr std::size_t kMostSlots = std::size_t{16} << 20;
// A large page of the processor's (x86-64, AArch64 with 4 KiB pages).
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// The chunks of this many adds' records go to the workers together while
// the workers have chunks enough to take.
constexpr std::size_t kHandOverAtLeast = 8;
// How long the workers, and the block their chunks' buffers are cut from, are
// kept for the next writer once none has chunks for them.
constexpr std::chrono::seconds kCrewKeep{10};

// The error of the call that failed, kept before anything after it can
// change it.
[[noreturn]] void ThrowNotWritten() { ThrowEventsNotWritten(errno); }

}  // namespace

struct CExportFileWriter::SChunk {
  std::span<const rarod::record_t> records;
  std::span<const std::wstring> bodies;                    // records' bodies (may end before them)
  std::shared_ptr<const std::vector<std::wstring>> owned;  // the bodies an Add took, shared by its chunks
  CExportBuffer bytes;                                     // the lines are bytes[0, used)
  std::size_t used = 0;
  std::exception_ptr failure;  // what formatting threw
  bool done = false;
  bool replaced = false;  // by the writer's copy: its worker drops it

  // `lineBytes`: the bytes a line took in the chunk made last, so the buffer
  // is sized once rather than doubled line by line (each size a fresh block,
  // copied, and its pages touched anew); never more than kMostPresized ahead
  // of the lines (a chunk of long bodies sizes no others far beyond theirs).
  void Format(const std::wstring& separator, const SExportContext& context, CEventTimeFormat& times,
              std::atomic<std::size_t>& lineBytes) {
    used = 0;
    if (const std::size_t line = lineBytes.load(std::memory_order_relaxed); line != 0)
      bytes.Grow(0, std::min(records.size() * line + line, kMostPresized));
    try {
      AppendExportBytes(bytes, used, records, bodies, separator, context, times);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!records.empty()) lineBytes.store((used + records.size() - 1) / records.size(), std::memory_order_relaxed);
  }
};

// The process's export workers. They are kept between writers, as is the
// block the chunks' buffers are cut from (its pages stay touched), until no
// writer has had chunks for them for kCrewKeep.
struct CExportFileWriter::SCrew {
  std::mutex lock;
  std::condition_variable work;  // the workers wait here for chunks to take
  std::vector<CExportFileWriter*> writers;  // those whose chunks the workers take, oldest first
  std::size_t workers = 0;  // running or being started
  std::size_t wanted = 0;   // the most any writer in the crew asks for
  std::size_t idle = 0;     // waiting for a chunk
  std::uint64_t served = 0;  // writers that joined
  char* block = nullptr;     // kept for the next writer
  std::size_t blockSize = 0;
};

CExportFileWriter::SCrew& CExportFileWriter::Crew() {
  // Made once and never destroyed: the workers may outlive every writer, and
  // wait on it until the process ends.
  static SCrew* const crew = [] {
    auto* made = new SCrew;
    // A child made by fork has none of the workers: it starts with a crew of
    // its own, its lock not held and its condition without waiters (the
    // parent's workers' would never leave it). The lock is held across the
    // fork, so the child's copy is never taken half changed. The kept block
    // goes too: its pages are the parent's until written, and the child's
    // workers would copy them one by one as they wrote their lines.
    ::pthread_atfork([] { Crew().lock.lock(); }, [] { Crew().lock.unlock(); },
                     [] {
                       SCrew& child = Crew();
                       new (&child.lock) std::mutex;
                       new (&child.work) std::condition_variable;
                       child.writers.clear();
                       child.workers = child.wanted = child.idle = 0;
                       std::free(std::exchange(child.block, nullptr));
                       child.blockSize = 0;
                     });
    return made;
  }();
  return *crew;
}

bool CExportFileWriter::StartWorker(std::unique_lock<std::mutex>& lock) {
  SCrew& crew = Crew();
  // Counted before it runs: it cannot end before it is counted.
  const std::size_t running = crew.workers++;
  lock.unlock();
  bool started = false;
  try {
    std::thread(CrewWorker).detach();
    started = true;
  } catch (const std::system_error& e) {
    // The workers that did start do the work.
    ob_log::WarningFormat("The events file's lines are made by %1% threads: %2%", running, e.what());
  }
  lock.lock();
  if (!started) {
    --crew.workers;
    crew.wanted = crew.workers;
  }
  return started;
}

bool CExportFileWriter::Takeable() const {
  return m_taken < m_queued.size() && m_taken < m_mostAhead && m_crewMaking < m_threads.workers;
}

void CExportFileWriter::CrewWorker() {
  SCrew& crew = Crew();
  // The time formatter of the writer served last (each keeps the last minute
  // read); made anew for each writer, whose format it is.
  std::optional<CEventTimeFormat> times;
  std::uint64_t timesOf = 0;
  std::unique_lock<std::mutex> lock(crew.lock);
  // Each worker starts the next (some tens of microseconds each), so that a
  // writer starts only the first and its lines are made, and written, while
  // the others start.
  if (crew.workers < crew.wanted) StartWorker(lock);
  for (;;) {
    CExportFileWriter* writer = nullptr;
    const auto found = [&] {
      for (CExportFileWriter* w : crew.writers)
        if (w->Takeable()) {
          writer = w;
          return true;
        }
      return false;
    };
    ++crew.idle;
    const bool got = crew.work.wait_for(lock, kCrewKeep, found);
    --crew.idle;
    if (!got) {
      // No writer has had chunks for a while: the last worker to end gives
      // the kept block back.
      if (!crew.writers.empty()) continue;
      --crew.workers;
      crew.wanted = std::min(crew.wanted, crew.workers);
      if (crew.workers != 0) return;
      std::free(std::exchange(crew.block, nullptr));
      crew.blockSize = 0;
      return;
    }
    if (timesOf != writer->m_serial) {
      times.emplace(writer->m_context.timeFormat);
      timesOf = writer->m_serial;
    }
    // The writer outlives the chunk: it leaves only once none is being made.
    ++writer->m_crewMaking;
    SChunk* chunk = writer->MakeNext(lock, *times);
    --writer->m_crewMaking;
    if (chunk->replaced) {
      // The writer made these lines itself meanwhile: this copy is dropped.
      if (writer->m_spare.size() < writer->m_mostAhead) writer->m_spare.push_back(std::move(chunk->bytes));
      std::erase_if(writer->m_replaced, [chunk](const std::unique_ptr<SChunk>& c) { return c.get() == chunk; });
      chunk = nullptr;
    }
    // Only the writer waits for a chunk, and for one at a time: it is told of
    // that one alone (the lock still held, so it cannot have left meanwhile).
    if ((chunk != nullptr && chunk == writer->m_awaited) || (writer->m_awaitIdle && writer->m_formatting == 0))
      writer->m_ready.notify_all();
  }
}

CExportFileWriter::CExportFileWriter(std::FILE* file, const std::wstring& separator, const SExportContext& context,
                                     SExportThreads threads)
    : m_file(file),
      m_separator(separator),
      m_context(context),
      m_threads{threads.workers, threads.chunk == 0 ? 512 : threads.chunk, threads.ahead},
      m_times(context.timeFormat),
      m_mostAhead(std::max<std::size_t>(2 * threads.workers + 2, threads.ahead / m_threads.chunk)),
      m_lock(Crew().lock) {}

CExportFileWriter::~CExportFileWriter() {
  Abandon();
  LeaveCrew();
}

bool CExportFileWriter::JoinCrew() {
  SCrew& crew = Crew();
  std::unique_lock<std::mutex> lock(m_lock);
  m_serial = ++crew.served;
  crew.writers.push_back(this);
  m_inCrew = true;
  crew.wanted = std::max(crew.wanted, static_cast<std::size_t>(m_threads.workers));
  // This thread starts the first worker alone, and that one the next.
  if (crew.workers < crew.wanted) StartWorker(lock);
  if (crew.workers == 0) {
    // With no worker, this thread makes every line.
    std::erase(crew.writers, this);
    m_inCrew = false;
  }
  return m_inCrew;
}

void CExportFileWriter::LeaveCrew() {
  char* spare = nullptr;
  {
    SCrew& crew = Crew();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_inCrew) std::erase(crew.writers, this);
    m_inCrew = false;
    // The block is kept for the next writer while the workers are, the
    // larger of two kept.
    m_spare.clear();
    spare = m_slots.release();
    if (spare != nullptr && crew.workers != 0 && m_slotsSize > crew.blockSize) {
      std::swap(spare, crew.block);
      crew.blockSize = m_slotsSize;
    }
  }
  std::free(spare);
}

void CExportFileWriter::MakeSlots() {
  const std::size_t slot =
      std::min(m_threads.chunk * kSlotLineBytes + kSlotSlack, kMostPresized + kSlotSlack) / 64 * 64;
  const std::size_t slots = std::min(m_mostAhead, kMostSlots / slot);
  // The block in whole large pages, which the system is asked to back with
  // large pages where it can: a few faults for its megabytes where pages of 4
  // KiB would take one each, some thousand a save (zeroed one by one while
  // the workers make lines and the file's pages are copied beside them), and
  // a release as cheap. Without them it is a block as any other. The crew's
  // kept block, as large or larger, has its pages touched already.
  const std::size_t size = (slots * slot + kLargePage - 1) / kLargePage * kLargePage;
  char* kept = nullptr;
  std::size_t keptSize = 0;
  {
    SCrew& crew = Crew();
    std::lock_guard<std::mutex> guard(m_lock);
    keptSize = std::exchange(crew.blockSize, 0);
    kept = std::exchange(crew.block, nullptr);
  }
  if (kept != nullptr && keptSize >= size) {
    m_slots.reset(kept);
    m_slotsSize = keptSize;
  } else {
    std::free(kept);
    m_slots.reset(static_cast<char*>(std::aligned_alloc(kLargePage, size)));
    if (!m_slots) throw std::bad_alloc();
    m_slotsSize = size;
    ::madvise(m_slots.get(), size, MADV_HUGEPAGE);
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_spare.reserve(m_mostAhead);
  // Taken from the back: the first chunks get the block's first slots.
  for (std::size_t i = slots; i-- > 0;) m_spare.emplace_back(m_slots.get() + i * slot, slot);
}

void CExportFileWriter::TakeSpare(CExportBuffer& bytes) {
  if (m_spare.empty()) return;
  bytes = std::move(m_spare.back());
  m_spare.pop_back();
}

CExportFileWriter::SChunk* CExportFileWriter::MakeNext(std::unique_lock<std::mutex>& lock, CEventTimeFormat& times) {
  SChunk* const chunk = m_queued[m_taken++].get();
  ++m_formatting;
  TakeSpare(chunk->bytes);
  lock.unlock();
  chunk->Format(m_separator, m_context, times, m_lineBytes);
  lock.lock();
  chunk->done = true;
  m_made.fetch_add(1, std::memory_order_relaxed);
  --m_formatting;
  return chunk;
}

void CExportFileWriter::Add(std::span<const rarod::record_t> records, std::vector<std::wstring> bodies) {
  auto owned = std::make_shared<const std::vector<std::wstring>>(std::move(bodies));
  Queue(records, *owned, owned);
}

void CExportFileWriter::AddKept(std::span<const rarod::record_t> records, std::span<const std::wstring> bodies) {
  Queue(records, bodies, nullptr);
}

void CExportFileWriter::Queue(std::span<const rarod::record_t> records, std::span<const std::wstring> bodies,
                              const std::shared_ptr<const std::vector<std::wstring>>& owned) {
  const auto bodiesOf = [&](std::size_t from, std::size_t count) {
    const std::size_t at = std::min(from, bodies.size());
    return bodies.subspan(at, std::min(count, bodies.size() - at));
  };
  try {
    if (records.empty()) return;
    if (!m_startTried) {
      m_startTried = true;
      if (m_threads.workers != 0) {
        MakeSlots();
        m_threaded = JoinCrew();
      }
    }
    if (!m_threaded) {
      // Every line made here, in the file's order.
      for (std::size_t from = 0; from < records.size(); from += m_threads.chunk) {
        const std::size_t count = std::min(m_threads.chunk, records.size() - from);
        const std::size_t before = m_inlineUsed;
        try {
          AppendExportBytes(m_inline, m_inlineUsed, records.subspan(from, count), bodiesOf(from, count), m_separator,
                            m_context, m_times);
        } catch (...) {
          // The lines before this chunk are written, as with workers.
          m_inlineUsed = before;
          WriteInline();
          throw;
        }
        if (m_inlineUsed >= kWriteInlineAtLeast) WriteInline();
      }
      return;
    }
    // The chunks go to the workers a few adds at a time while the workers
    // have chunks enough to take, and at once when they may run short: a
    // caller feeding the lines batch by batch, as the console's save does,
    // then takes the crew's lock (which the workers take for every chunk) for
    // every few batches rather than once or twice a batch.
    for (std::size_t from = 0; from < records.size(); from += m_threads.chunk) {
      const std::size_t count = std::min(m_threads.chunk, records.size() - from);
      auto chunk = std::make_unique<SChunk>();
      chunk->records = records.subspan(from, count);
      chunk->bodies = bodiesOf(from, count);
      chunk->owned = owned;
      m_pending.push_back(std::move(chunk));
    }
    const bool handOver = m_pending.size() >= kHandOverAtLeast || m_untakenSeen < 2 * std::size_t{m_threads.workers};
    // Nothing can be due for writing unless a chunk was made since the last
    // look; when the lock is taken for that, the chunks are handed over too.
    const bool madeSince = m_made.load(std::memory_order_relaxed) != m_madeSeen;
    if (!handOver && !madeSince) return;
    SWake wake;
    bool write = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      wake = HandOver();
      m_madeSeen = m_made.load(std::memory_order_relaxed);
      m_untakenSeen = m_queued.size() - m_taken;
      write = WriteDue();
    }
    Wake(wake);
    if (write) WriteReady(false);
  } catch (...) {
    Abandon();
    throw;
  }
}

CExportFileWriter::SWake CExportFileWriter::HandOver() {
  SWake wake;
  if (m_pending.empty()) return wake;
  const std::size_t added = m_pending.size();
  for (auto& chunk : m_pending) m_queued.push_back(std::move(chunk));
  m_pending.clear();
  // As many waiting workers are woken as may take a chunk now: none while
  // the workers are as far ahead of the file as they may be (the writer
  // wakes them as it makes room), where each add woke every one of them
  // for nothing, a wake-up and a turn at the lock a worker, add after add.
  if (m_taken < m_mostAhead) {
    const std::size_t idle = Crew().idle;
    wake.count = std::min({added, m_mostAhead - m_taken, idle});
    wake.all = wake.count == idle;
  }
  return wake;
}

void CExportFileWriter::Wake(SWake wake) {
  if (wake.count != 0 && wake.all) Crew().work.notify_all();
  else
    for (std::size_t i = 0; i < wake.count; ++i) Crew().work.notify_one();
}

void CExportFileWriter::Flush() {
  try {
    WriteInline();
    if (!m_pending.empty()) {
      SWake wake;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        wake = HandOver();
      }
      Wake(wake);
    }
    WriteReady(true);
  } catch (...) {
    Abandon();
    throw;
  }
  // A worker that was held up may still be making the lines of a chunk this
  // thread made and wrote in its place: the records are the caller's again
  // once this returns, so it is waited for (seldom, and its chunk part made).
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_formatting != 0) {
    m_awaitIdle = true;
    m_ready.wait(lock, [this] { return m_formatting == 0; });
    m_awaitIdle = false;
  }
}

void CExportFileWriter::WriteInline() {
  if (m_inlineUsed == 0) return;
  const std::size_t used = std::exchange(m_inlineUsed, 0);
  std::vector<iovec> part{{m_inline.Data(), used}};
  try {
    WriteParts(part);
  } catch (...) {
    EndDirect();
    throw;
  }
  EndDirect();
}

bool CExportFileWriter::WriteDue() const {
  // WriteReady(false)'s own test: the first lines ready are written at once,
  // then a megabyte at a time; a failure at the front is thrown there.
  if (m_queued.empty() || !m_queued.front()->done) return false;
  if (!m_wrote || m_queued.front()->failure) return true;
  std::size_t bytes = 0, count = 0;
  for (; count < m_queued.size() && count < kMostParts; ++count) {
    const SChunk& chunk = *m_queued[count];
    if (!chunk.done || chunk.failure) break;
    bytes += chunk.used;
    if (bytes >= kWriteAtLeast) return true;
  }
  return count == kMostParts;
}

void CExportFileWriter::WriteReady(bool all) {
  bool wrote = false;
  try {
    for (;;) {
      std::size_t count = 0;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_queued.empty()) break;
        SChunk* const front = m_queued.front().get();
        if (front->done) m_heldUp = false;
        if (!front->done) {
          if (!all) break;
          if (m_taken < m_queued.size() && (m_taken == 0 || m_taken < m_mostAhead)) {
            // The next chunk no worker has taken (they are all busy or not
            // running yet) is made here: the chunk to write next, or one after
            // it while a worker makes that one.
            MakeNext(lock, m_times);
            if (!front->done) continue;
          } else {
            bool done = false;
            if (!m_heldUp) {
              m_awaited = front;
              done = m_ready.wait_for(lock, kPatience, [front] { return front->done; });
              m_awaited = nullptr;
            }
            if (!done) {
              // The worker making it is held up (the machine is busy): this
              // thread makes the same lines, and the first made are written;
              // the chunks after it are not waited for either, until one is
              // found ready (a wait each would add up to seconds).
              m_heldUp = true;
              auto copy = std::make_unique<SChunk>();
              copy->records = front->records;
              copy->bodies = front->bodies;
              copy->owned = front->owned;
              TakeSpare(copy->bytes);
              lock.unlock();
              copy->Format(m_separator, m_context, m_times, m_lineBytes);
              copy->done = true;
              lock.lock();
              if (front->done) {
                if (m_spare.size() < m_mostAhead) m_spare.push_back(std::move(copy->bytes));
              } else {
                front->replaced = true;
                m_replaced.push_back(std::exchange(m_queued.front(), std::move(copy)));
              }
              continue;
            }
          }
        }
        m_parts.clear();
        std::size_t bytes = 0;
        for (; count < m_queued.size() && count < kMostParts; ++count) {
          SChunk& chunk = *m_queued[count];
          if (!chunk.done || chunk.failure) break;
          m_parts.push_back({chunk.bytes.Data(), chunk.used});
          bytes += chunk.used;
        }
        if (count == 0) std::rethrow_exception(front->failure);
        // Between adds, fewer lines wait for more to be written with them;
        // but the first are written at once (the file's writes take longer
        // than the making, so they start as soon as they can).
        if (!all && m_wrote && bytes < kWriteAtLeast && count < kMostParts) break;
      }
      // The chunks written are the writer's alone once done: no lock.
      wrote = true;
      m_wrote = true;
      WriteParts(m_parts);
      std::lock_guard<std::mutex> guard(m_lock);
      for (std::size_t i = 0; i < count; ++i) {
        // The buffer is used again for a later chunk: no memory is taken and
        // touched anew for each.
        if (m_spare.size() < m_mostAhead) m_spare.push_back(std::move(m_queued.front()->bytes));
        m_queued.pop_front();
      }
      m_taken -= count;
      // Workers waiting for room are woken once half of it is free, not for
      // every chunk written.
      if (Crew().idle != 0 && m_taken <= m_mostAhead / 2 && m_taken < m_queued.size()) Crew().work.notify_all();
    }
  } catch (...) {
    if (wrote) EndDirect();
    throw;
  }
  if (wrote) EndDirect();
}

void CExportFileWriter::WriteParts(std::vector<iovec>& parts) {
  if (m_fd < 0) {
    // What the stream holds goes first; the lines then go to its descriptor
    // in calls as large as they come, not through its buffer.
    if (std::fflush(m_file) != 0) ThrowNotWritten();
    m_fd = ::fileno(m_file);
    if (m_fd < 0) ThrowNotWritten();
    m_at = ::lseek(m_fd, 0, SEEK_CUR);
  }
  std::size_t bytes = 0;
  for (const iovec& part : parts) bytes += part.iov_len;
  if (m_reserve && m_at >= 0 && bytes != 0) {
    // The file's room for these lines is taken before they are written (the
    // size it shows grows only as they are): a full disk fails here, the file
    // ending with the last whole line written before, rather than in the
    // middle of a line; and the file system, given the room in one step,
    // copies the lines in faster than when it finds room for each page.
    if (::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, m_at, static_cast<off_t>(bytes)) != 0) {
      if (const int error = errno; error == ENOSPC || error == EDQUOT) {
        // Some file systems keep what they found before they ran out.
        GiveBackRoom();
        ThrowEventsNotWritten(error);
      }
      // Not a file that keeps room (a device, a pipe, a file system without
      // it): the lines are written as they come.
      m_reserve = false;
    }
  }
  std::size_t first = 0;
  while (first < parts.size()) {
    const auto count = static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX));
    const ssize_t written = ::writev(m_fd, parts.data() + first, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that takes nothing of what is left found no room.
      const int error = written < 0 ? errno : ENOSPC;
      // The room taken past the lines written goes back with the failure.
      GiveBackRoom();
      ThrowEventsNotWritten(error);
    }
    if (m_at >= 0) m_at += written;
    auto left = static_cast<std::size_t>(written);
    while (first < parts.size() && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    if (left != 0) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
}

void CExportFileWriter::GiveBackRoom() {
  if (!m_reserve) return;
  // Cut to the size it has: nothing written is lost, and the room kept past
  // the end is given back.
  struct stat status {};
  if (::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // Nothing more to do if it fails: the save's own failure is reported.
    const int cut = ::ftruncate(m_fd, status.st_size);
    static_cast<void>(cut);
  }
}

void CExportFileWriter::EndDirect() {
  if (m_fd < 0) return;
  // The stream goes on where the lines end.
  const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
  if (at >= 0) ::fseeko(m_file, at, SEEK_SET);
  m_fd = -1;
}

void CExportFileWriter::Abandon() {
  m_inlineUsed = 0;
  m_pending.clear();  // no worker has seen them
  std::unique_lock<std::mutex> lock(m_lock);
  m_queued.erase(m_queued.begin() + static_cast<std::ptrdiff_t>(m_taken), m_queued.end());
  m_awaitIdle = true;
  m_ready.wait(lock, [this] { return m_formatting == 0; });
  m_awaitIdle = false;
  m_queued.clear();
  m_replaced.clear();  // their workers are done
  m_taken = 0;
  m_heldUp = false;
}

void CExportFileWriter::WriteEvents(const EventBatch& records) {
  const std::size_t step = m_context.batchSize == 0 ? 512 : m_context.batchSize;
  try {
    for (std::size_t from = 0; from < records.size(); from += step) {
      const std::size_t to = std::min(records.size(), from + step);
      std::vector<unsigned int> ids;
      for (std::size_t i = from; i < to; ++i) ids.push_back(static_cast<unsigned int>(records[i].id));
      std::vector<std::wstring> bodies;
      cmidGetEventBodyEx(ids, &bodies);
      if (bodies.size() < ids.size())
        ob_log::WarningFormat("%1% event descriptions were asked for and %2% came; the rest are written empty.",
                              ids.size(), bodies.size());
      Add(std::span(records).subspan(from, to - from), std::move(bodies));
    }
  } catch (...) {
    // A failed body request leaves the file with the lines of the steps
    // before it; a failed write stops here with its own error.
    Flush();
    throw;
  }
  Flush();
}

void WriteEvents(std::FILE* file, const EventBatch& records, const std::wstring& separator,
                 const SExportContext& context) {
  CExportFileWriter writer(file, separator, context);
  writer.WriteEvents(records);
}

}  // namespace admin_events
