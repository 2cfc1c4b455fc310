/*
 * Turns an event filter into one numbered-parameter SELECT over recs, runs it, and renders single
 * records as readable text. Build is the one place where statement text and parameters are made;
 * VisitEvents binds and runs its result, and BuildEventsStatement shows the same result as bytes.
 * For a record's text, GetEventText fetches the message body and the insertion strings, and
 * strings that refer to messages are resolved through a map filled on the first lookup. That map
 * and its loaded flag are the state shared between calls, guarded by m_messagesLock while loading.
 */
#include "logsnap/velmor-bidet-impl.h"

#include <boost/format.hpp>
#include <cctype>
#include <locale>
#include <memory>

#include "bidet/query.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "logsnap/readers.h"
#include "platform/base/errors.h"

namespace {

// Placeholder numbers as text, indexed by the number itself; slot 0 is unused because placeholders
// start at $1. Build uses at most 11 parameters (every filter set, with both times, both mask
// parts, limit and offset), so a new condition still has to fit below 21.
const char* const kNumbers[] = {"",   "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10",
                                "11", "12", "13", "14", "15", "16", "17", "18", "19", "20"};

// A parameter as the statement will carry it: its kind and value.
struct Param {
  // Text uses the text field, the other two kinds use number. An Int32 is held sign-extended and
  // narrowed again when bound or written as bytes.
  enum Kind { Int32, Int64, Text } kind;
  std::int64_t number = 0;
  std::string text;
};

// Numbers come out high byte first in 4 or 8 bytes, text as it is. An Int32 of 258 gives 00 00 01
// 02, and -1 gives four FF bytes because only the low half of the sign-extended value is taken.
std::string Bytes(const Param& p) {
  std::string out;
  if (p.kind == Param::Text) return p.text;
  const int width = p.kind == Param::Int32 ? 4 : 8;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(p.number) >> (8 * i)) & 0xFF));
  return out;
}

// The parameter at index i belongs to placeholder $(i+1), so each ++n in Build must be matched by
// one push_back in the same order.
struct Built {
  std::string sql;
  std::vector<Param> params;
};

// Collects the WHERE conditions in w, the extra FROM item in j and the paging tail in t, then
// joins them. A filter field left at zero or empty adds neither text nor parameter, so the
// numbering has no gaps.
Built Build(const EventFilter& filter, std::int32_t boundary) {
  Built b;
  int n = 0;
  std::string w;
  // Each condition brings its own leading space, so only " AND" is put between two of them and
  // nothing before the first.
  auto add = [&](const std::string& condition) {
    if (!w.empty()) w += " AND";
    w += condition;
  };
  // The application is matched as a bit mask. Both 0 and 506 mean no restriction. As the first
  // condition it can assign w directly.
  if (filter.application != 0 && filter.application != 506) {
    n = 1;
    w = std::string(" (($") + kNumbers[n] + "::integer & app) <> 0)";
    b.params.push_back({Param::Int32, static_cast<std::int32_t>(filter.application), {}});
  }
  // Starts at the newest record that carries the marker as a parameter. If there is none, MAX
  // gives NULL, the comparison is not true, and no record is selected.
  if (!filter.markerName.empty()) {
    ++n;
    add(std::string(" ( rec >= (SELECT MAX(prms.rec) FROM prms WHERE prms.prm = $") + kNumbers[n] + "::text))");
    b.params.push_back({Param::Text, 0, filter.markerName});
  }
  // The component is a regular expression that may match anywhere in the column; a lone "*" stands
  // for all components and is not passed on as a pattern.
  if (!filter.comp.empty() && filter.comp != "*") {
    ++n;
    add(std::string(" ( UPPER(comp) ~* $") + kNumbers[n] + "::text)");
    std::string upper = filter.comp;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    b.params.push_back({Param::Text, 0, upper});
  }
  if (filter.timeFrom != 0 && filter.timeTo != 0) {
    ++n;
    add(std::string(" (time BETWEEN (to_timestamp($") + kNumbers[n] + "::bigint))");
    b.params.push_back({Param::Int64, filter.timeFrom, {}});
    ++n;
    // This AND belongs to BETWEEN and closes the parenthesis opened in the first half, so it is
    // appended directly; add would put a second AND before it.
    w += std::string(" AND (to_timestamp($") + kNumbers[n] + "::bigint)))";
    b.params.push_back({Param::Int64, filter.timeTo, {}});
  } else if (filter.timeFrom != 0) {
    ++n;
    add(std::string(" (time >= to_timestamp($") + kNumbers[n] + "::bigint))");
    b.params.push_back({Param::Int64, filter.timeFrom, {}});
  } else if (filter.timeTo != 0) {
    ++n;
    add(std::string(" (time <= to_timestamp($") + kNumbers[n] + "::bigint))");
    b.params.push_back({Param::Int64, filter.timeTo, {}});
  }
  if (filter.msgMask != 0) {
    // The mask is split into two independent conditions, and a record must share a bit with each
    // part given. For example 0x01000400 yields the parameters 0x400 and 0x01000000. The values
    // excluded in each test add no condition, just like zero.
    const std::uint32_t c = filter.msgMask & 0x00FFFC00u;
    if (c != 0 && c != 0x0009FC00u && c != 0x003FFC00u) {
      ++n;
      add(std::string(" (($") + kNumbers[n] + "::integer & msg) > 0)");
      b.params.push_back({Param::Int32, static_cast<std::int32_t>(c), {}});
    }
    const std::uint32_t s = filter.msgMask & 0xFF000000u;
    if (s != 0 && s != 0x0F000000u) {
      ++n;
      add(std::string(" (($") + kNumbers[n] + "::integer & msg) > 0)");
      b.params.push_back({Param::Int32, static_cast<std::int32_t>(s), {}});
    }
  }
  std::string j;
  if (!filter.body.empty()) {
    ++n;
    // The query is a FROM item named q so that the condition can refer to it. Its placeholder
    // stands in the text before those of WHERE although its number is higher, which numbered
    // parameters allow.
    j = std::string(", ") + (filter.bodyQueryMode == 1 ? "to_tsquery" : "plainto_tsquery") + "($" + kNumbers[n] +
        "::text) q";
    b.params.push_back({Param::Text, 0, filter.body});
    add(" tsv @@ q");
  }
  // The sign chooses the direction: 500 selects rec > 500, -500 selects rec <= 500, and 0 leaves
  // the range open.
  if (boundary != 0) {
    ++n;
    if (boundary > 0) {
      add(std::string(" rec > $") + kNumbers[n] + "::int");
      b.params.push_back({Param::Int32, boundary, {}});
    } else {
      add(std::string(" rec <= $") + kNumbers[n] + "::int");
      // Negating as unsigned avoids the signed overflow that the smallest 32-bit value would
      // cause.
      b.params.push_back({Param::Int32, static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(boundary)), {}});
    }
  }
  if (!w.empty()) w = " WHERE " + w;
  std::string t;
  // An offset counts only together with a limit; without a limit it is ignored.
  if (filter.recordsLimit != 0) {
    ++n;
    t = std::string(" LIMIT $") + kNumbers[n] + "::integer";
    b.params.push_back({Param::Int32, static_cast<std::int32_t>(filter.recordsLimit), {}});
    if (filter.recordsOffset != 0) {
      ++n;
      t += std::string(" OFFSET $") + kNumbers[n] + "::integer";
      b.params.push_back({Param::Int32, static_cast<std::int32_t>(filter.recordsOffset), {}});
    }
  }
  // The fraction of a second is subtracted before the cast, since the cast to bigint would round:
  // 7.6 seconds must give 7, not 8. Ordering by rec after time gives records of the same time a
  // definite order, which paging relies on.
  b.sql =
      "SELECT rec, msg, app, extract(epoch from (time - (extract(microseconds from time)::bigint % 1000000 || ' "
      "microseconds')::interval))::bigint, comp FROM recs" +
      j + w + " ORDER BY time DESC, rec DESC" + t;
  return b;
}

// Gives the fallback, zero or an empty string by default, for a column whose pointer is empty.
template <typename T>
T Or(const std::shared_ptr<T>& value, T fallback = T()) {
  return value ? *value : fallback;
}

}  // namespace

CVelmorBidetImpl::Statement CVelmorBidetImpl::BuildEventsStatement(const EventFilter& filter, std::int32_t boundary) {
  const Built b = Build(filter, boundary);
  Statement s{b.sql, {}};
  for (const auto& p : b.params) s.parameters.push_back(Bytes(p));
  return s;
}

// The kind is pasted into the statement because identifiers cannot be parameters: "app" reads
// column app from table apps. It must therefore be a column name of the schema with such a table;
// GetEventTraits passes fixed words.
void CVelmorBidetImpl::GetTraitNames(const std::string& kind, std::vector<EventTrait>& list) {
  list.clear();
  CQuery query(m_bidet, "SELECT " + kind + ", name FROM " + kind + "s WHERE lang = $1::integer");
  query.Bind(1, kLanguage);
  query.Exec();
  for (int row = 0; row < query.Rows(); ++row)
    list.push_back({Or(query.GetInt(row, 0)), Or(query.GetString(row, 1))});
}

// A null list means that the caller does not want that kind, and its query is not run.
void CVelmorBidetImpl::GetEventTraits(std::vector<EventTrait>* applications, std::vector<EventTrait>* severities,
                                      std::vector<EventTrait>* categories) {
  if (applications) GetTraitNames("app", *applications);
  if (severities) GetTraitNames("sev", *severities);
  if (categories) GetTraitNames("ctg", *categories);
}

std::int32_t CVelmorBidetImpl::ParseNumber(const std::string& text) { return bidet::ParseInt(text); }

// An absent or empty option counts as 0, which sets no lower bound.
std::int32_t CVelmorBidetImpl::GetDeleteBefore() {
  const std::string value = m_optionsTable.Get("__delete_before", std::string());
  return value.empty() ? 0 : ParseNumber(value);
}

// Appends to the list without clearing it. The higher of the two bounds wins, so skipTo 300 with a
// stored 500 reads only rec > 500. The comparison is unsigned.
std::uint32_t CVelmorBidetImpl::GetEvents(const EventFilter& filter, std::vector<EventRecord>& list) {
  const std::uint32_t d = static_cast<std::uint32_t>(GetDeleteBefore());
  const std::int32_t boundary = static_cast<std::int32_t>(filter.skipTo >= d ? filter.skipTo : d);
  std::uint32_t count = 0;
  VisitEvents(filter, boundary, count, [&](const EventRecord& e) { list.push_back(e); });
  return count;
}

// The count is set after the query and before the first visit, so a visitor can already read the
// total. If the query throws, it stays 0.
void CVelmorBidetImpl::VisitEvents(const EventFilter& filter, const std::int32_t& boundary, std::uint32_t& count,
                                   const EventVisitor& visitor) {
  count = 0;
  const Built b = Build(filter, boundary);
  CQuery query(m_bidet, b.sql);
  int n = 0;
  for (const auto& p : b.params) {
    ++n;
    if (p.kind == Param::Int32)
      query.Bind(n, static_cast<std::int32_t>(p.number));
    else if (p.kind == Param::Int64)
      query.Bind(n, static_cast<std::int64_t>(p.number));
    else
      query.Bind(n, p.text);
  }
  query.Exec();
  count = static_cast<std::uint32_t>(query.Rows());
  for (int row = 0; row < query.Rows(); ++row) {
    // The braces follow the column order of Build's SELECT; change both together.
    EventRecord e{Or(query.GetInt(row, 0)), Or(query.GetInt(row, 1)), Or(query.GetInt(row, 2)),
                  Or(query.GetInt64(row, 3)), Or(query.GetString(row, 4))};
    visitor(e);
  }
}

std::string CVelmorBidetImpl::GetEventBody(std::uint32_t rec) {
  // The outer join keeps a record whose message has no text at all, with a NULL body. That lets
  // the code below tell a missing record (no row) from a missing message text (empty pointer).
  CQuery query(m_bidet,
               "SELECT recs.msg, msgs.body FROM recs LEFT JOIN msgs ON recs.msg = msgs.msg WHERE (msgs.lang = $1::int "
               "OR msgs.lang IS NULL) AND recs.rec = $2::int");
  query.Bind(1, kLanguage);
  query.Bind(2, static_cast<std::int32_t>(rec));
  query.Exec();
  if (query.Rows() == 0)
    ob::ThrowError(E_FAIL, (boost::format("Cannot get details for record %u - record not found.") % rec).str(),
                   OB_WHERE);
  if (const auto body = query.GetString(0, 1)) return *body;
  const std::uint32_t msg = static_cast<std::uint32_t>(Or(query.GetInt(0, 0)));
  ob::ThrowError(E_FAIL, (boost::format("Cannot get details for record %u - message id %u not found") % rec % msg).str(),
                 OB_WHERE);
}

// The built-in format is passed as the default for the corrupt-event message, so this path works
// even when the database has no text for it.
void CVelmorBidetImpl::GetEventText(std::uint32_t rec, std::string& text) {
  const std::string body = GetEventBody(rec);
  const auto strings = GetInsertionStrings(rec);
  if (auto formatted = logsnap::FormatEventBody(body, strings)) {
    text = std::move(*formatted);
    return;
  }
  // A body that is no valid format is shown as a corrupt event, not lost.
  text = logsnap::CorruptEventText(GetMessageText(kCorruptEventMessage, &logsnap::BuiltInCorruptEventFormat()), rec,
                                   body, strings);
}

// Strings are placed by their rank in ord, not by its value, and identical pairs are read once. A
// reference is replaced by the message's text one level deep; that text is not searched for
// further references.
std::vector<std::string> CVelmorBidetImpl::GetInsertionStrings(std::uint32_t rec) {
  CQuery query(m_bidet, "SELECT DISTINCT r.ord, r.prm FROM prms AS r WHERE r.rec = $1::integer ORDER BY r.ord");
  query.Bind(1, static_cast<std::int32_t>(rec));
  query.Exec();
  std::vector<std::string> strings;
  strings.reserve(static_cast<std::size_t>(query.Rows()));
  for (int row = 0; row < query.Rows(); ++row) {
    const std::string prm = Or(query.GetString(row, 1));
    const std::uint32_t id = ParseMessageReference(prm);
    strings.push_back(id != 0 ? GetMessageText(id) : prm);
  }
  return strings;
}

std::uint32_t CVelmorBidetImpl::ParseMessageReference(const std::string& text) {
  return logsnap::MessageReference(text);
}

std::string CVelmorBidetImpl::GetMessageText(std::uint32_t id, const std::string* defaultText) {
  {
    // The lock makes one thread load while others wait. The map changes only in LoadMessages,
    // before the flag is set, so the lookup after this block needs no lock. If loading throws, the
    // flag stays false and the next call tries again.
    std::lock_guard<std::mutex> lock(m_messagesLock);
    if (!m_messagesLoaded) {
      LoadMessages();
      m_messagesLoaded = true;
    }
  }
  if (const auto found = m_messages.find(id); found != m_messages.end()) return found->second;
  // A missing message is logged even when a default is given.
  ob_log::Error(ob_str::Format("Insertion string %d not found in database", static_cast<std::int32_t>(id)));
  if (defaultText) return *defaultText;
  return "Insertion string " + std::to_string(id) + " not found";
}

void CVelmorBidetImpl::LoadMessages() {
  CQuery query(m_bidet, "SELECT msg, body FROM msgs WHERE (msg & $1::integer) = 0 AND lang = $2::integer");
  // 16776192 is 0x00FFFC00, the mask of Build's first part: only messages with none of these bits
  // are loaded. kCorruptEventMessage, 0x01000078, passes.
  query.Bind(1, static_cast<std::int32_t>(16776192));
  query.Bind(2, kLanguage);
  query.Exec();
  for (int row = 0; row < query.Rows(); ++row) {
    const auto msg = query.GetInt(row, 0);
    if (!msg) continue;
    // The first text read for an id is kept; a later row with the same id changes nothing.
    m_messages.emplace(static_cast<std::uint32_t>(*msg), Or(query.GetString(row, 1)));
  }
}
