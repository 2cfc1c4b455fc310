/*
 * Holds the logic of the audit dialogs apart from their windows: parsing typed numbers, turning
 * the server's option lists into structs and back, editing and saving the events table, and making
 * the clipboard text and the clearing cut-off. The events model is filled by Read and SetData,
 * edited through RequestSuppression and ApplyPopup, which mark the lists they change, and saved by
 * passing Lists to Send and its result to Apply. Read and Send do the server calls without using
 * the model's records, so a dialog can run them on a worker; Load and Save join the halves for a
 * caller that can wait.
 */
#include "audit/audit-models.h"

#include <cstring>
#include <regex>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/console-util.h"
#include "platform/base/errors.h"
#include "platform/memory/global.h"
#include "platform/ui/desktop/clipboard.h"
#include "ui-console/literal-match.h"

namespace admin_audit {

namespace {

// Gives the first match, or null when the name is absent. The pointer leads into the caller's
// vector and is good only while that vector is unchanged.
const rarod::option_t* Find(const std::vector<rarod::option_t>& options, const wchar_t* name) {
  for (const auto& option : options)
    if (option.name == name) return &option;
  return nullptr;
}

}  // namespace

// Accepts leading spaces and tabs, then digits alone: a sign or a trailing space makes the text
// NotNumber. With bounds 1 to 65535, " 514" gives 514 and "0" gives OutOfRange. The value is
// written only on Ok, so a caller must not read it otherwise.
NumberCheck ParseNumber(const std::wstring& text, std::uint32_t low, std::uint32_t high, std::uint32_t& value) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == L' ' || text[at] == L'\t')) ++at;
  if (at == text.size()) return NumberCheck::NotNumber;
  std::uint64_t n = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return NumberCheck::NotNumber;
    n = n * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    // Checked after each digit, so n stays far below the 64-bit limit however long the text is.
    // 4294967296 is therefore NotNumber, not OutOfRange.
    if (n > 0xFFFFFFFFull) return NumberCheck::NotNumber;
  }
  if (n < low || n > high) return NumberCheck::OutOfRange;
  value = static_cast<std::uint32_t>(n);
  return NumberCheck::Ok;
}

// ---- Audit options ----

std::vector<std::wstring> SyslogOptionNames() { return {L"IsSyslogEnabled", L"SyslogHost", L"SyslogPort"}; }

// Names that are missing leave the struct's defaults, and of duplicates the last one wins. The
// port stays text, unchecked, so the dialog shows what the server holds.
SSyslogOptions ReadSyslogOptions(const std::vector<rarod::option_t>& options) {
  SSyslogOptions out;
  for (const auto& option : options) {
    if (option.name == L"SyslogPort") out.port = option.value;
    else if (option.name == L"SyslogHost") out.host = option.value;
    else if (option.name == L"IsSyslogEnabled") out.enabled = option.value == L"1";
  }
  return out;
}

// Writes all three options whether they changed or not, unlike ChangedServerOptions.
std::vector<rarod::option_t> SyslogOptionsToSave(const SSyslogOptions& options) {
  return {{L"IsSyslogEnabled", options.enabled ? L"1" : L"0"}, {L"SyslogPort", options.port},
          {L"SyslogHost", options.host}};
}

// Whether to save is told by the returned optional, not by check. For a typed port "0" and a
// stored "601", check is OutOfRange both times: with syslog enabled the result is empty, with it
// disabled the options come back with port 601.
std::optional<SSyslogOptions> SyslogOptionsFromTyped(bool enabled, const std::wstring& host,
                                                     const std::wstring& typedPort, const std::wstring& storedPort,
                                                     NumberCheck& check) {
  SSyslogOptions out;
  out.enabled = enabled;
  out.host = host;
  std::uint32_t port = 0;
  check = ParseNumber(typedPort, 1, 65535, port);
  if (check == NumberCheck::Ok) {
    // Rewritten from the number, so blanks and leading zeros are dropped: " 0514" is saved as
    // "514".
    out.port = std::to_wstring(port);
  } else if (enabled) {
    return std::nullopt;
  } else {
    out.port = storedPort;
  }
  return out;
}

// ---- Events audit settings ----

CEventsAuditModel::CEventsAuditModel(SWords words, Names severity, Names category)
    : m_words(std::move(words)), m_severity(std::move(severity)), m_category(std::move(category)) {}

// The old rows are dropped before the server is asked, so a read that throws leaves no outdated
// events on show.
void CEventsAuditModel::Load() {
  m_records.clear();
  m_unsuppressable.clear();
  SRead read = Read();
  SetData(std::move(read.records), std::move(read.unsuppressable));
}

// Fills a local result and leaves the members alone; the caller hands it to SetData once it is
// back where the model is used. A failing call throws from here.
CEventsAuditModel::SRead CEventsAuditModel::Read() {
  SRead read;
  ob_log::Info("Retrieving events suppression info.");
  std::vector<unsigned int> ids;
  cmidGetUnsuppressableEvents(&ids);
  read.unsuppressable.insert(ids.begin(), ids.end());
  cmidGetSuppressedEvents(&read.records);
  ob_log::InfoFormat("Completed. '%d' events have been retrieved", static_cast<int>(read.records.size()));
  return read;
}

void CEventsAuditModel::SetData(std::vector<rarod::suppressed_record_t> records, std::set<std::uint32_t> unsuppressable) {
  m_records = std::move(records);
  m_unsuppressable = std::move(unsuppressable);
  // Freshly read data has nothing to save. Row indexes taken before this call no longer apply.
  m_changes = {};
}

// Suppression hides the delivery words but does not clear the flags, so they show again once the
// event is recorded. The filter searches this same text.
std::wstring CEventsAuditModel::DeliveryText(const rarod::suppressed_record_t& record) const {
  if (record.suppressed) return m_words.suppressed;
  std::wstring text = m_words.recorded;
  if (record.snmp) text += L", " + m_words.snmp;
  if (record.email) text += L", " + m_words.email;
  if (record.syslog) text += L", " + m_words.syslog;
  return text;
}

std::wstring CEventsAuditModel::EventText(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The three characters become one space: i += 2 and the loop's own step pass over them. A line
    // break without the tab is copied as it is, and compare shortens its range near the end of the
    // text, so it cannot read past it.
    if (text.compare(i, 3, L"\r\n\t") == 0) {
      out += L' ';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Returns indexes into the records, not event ids; Counts, PopupState and ApplyPopup expect the
// same kind. An event is shown when one of its columns matches, and an empty filter shows them
// all. The severity and category functions may be unset, in which case those columns are not
// searched.
std::vector<std::size_t> CEventsAuditModel::Shown(const std::wstring& filter) const {
  std::vector<std::size_t> shown;
  const ob_console::CLiteralMatcher matcher(filter);
  for (std::size_t i = 0; i < m_records.size(); ++i) {
    const auto& r = m_records[i];
    const auto id = static_cast<std::uint32_t>(r.id);
    if (matcher.Empty() || matcher.Matches(std::to_wstring(id)) || matcher.Matches(DeliveryText(r)) ||
        (m_severity && matcher.Matches(m_severity(id))) || (m_category && matcher.Matches(m_category(id))) ||
        matcher.Matches(r.name))
      shown.push_back(i);
  }
  return shown;
}

// The first number is the recorded events, the second the suppressed ones. Indexes are not checked
// here, so they must come from the current records.
std::pair<int, int> CEventsAuditModel::Counts(const std::vector<std::size_t>& shown) const {
  int recorded = 0, suppressed = 0;
  for (std::size_t i : shown) (m_records[i].suppressed ? suppressed : recorded)++;
  return {recorded, suppressed};
}

// Returns whether the record changed, so the list can put a refused tick back. The change mark is
// not undone by toggling back: suppressing an event and recording it again still sends the list. A
// bad index throws.
bool CEventsAuditModel::RequestSuppression(std::size_t index, bool suppressed) {
  auto& r = m_records.at(index);
  if (IsUnsuppressable(static_cast<std::uint32_t>(r.id)) || r.suppressed == suppressed) return false;
  r.suppressed = suppressed;
  m_changes.suppressed = true;
  return true;
}

// In the three delivery flags 0 is off, 1 on and 2 mixed. Values of on, off, on go from 1 to 2 and
// stay there, since 2 differs from both 0 and 1. With nothing selected the defaults are returned.
SNotifyFlags CEventsAuditModel::PopupState(const std::vector<std::size_t>& selected) const {
  SNotifyFlags flags;
  bool first = true;
  for (std::size_t i : selected) {
    const auto& r = m_records.at(i);
    if (first) {
      flags = {r.suppressed ? 0 : 1, r.snmp ? 1 : 0, r.email ? 1 : 0, r.syslog ? 1 : 0};
      first = false;
      continue;
    }
    if (flags.snmp != (r.snmp ? 1 : 0)) flags.snmp = 2;
    if (flags.email != (r.email ? 1 : 0)) flags.email = 2;
    if (flags.syslog != (r.syslog ? 1 : 0)) flags.syslog = 2;
  }
  return flags;
}

// A flag of 2 leaves each record as it was, so mixed selections keep their differences.
void CEventsAuditModel::ApplyPopup(const std::vector<std::size_t>& selected, const SNotifyFlags& flags) {
  for (std::size_t i : selected) {
    auto& r = m_records.at(i);
    // The popup's flag says recorded, the record's says suppressed, hence the inversion. Going
    // through RequestSuppression keeps unsuppressable events recorded even inside a larger
    // selection.
    if (flags.enabled != 2) RequestSuppression(i, flags.enabled == 0);
    const auto take = [](bool& value, int wanted, bool& changed) {
      if (wanted == 2) return;
      // The mark is set when a value really differs and is never cleared here, so one changed
      // record among many is enough to send that list.
      if (value != (wanted == 1)) changed = true;
      value = wanted == 1;
    };
    take(r.snmp, flags.snmp, m_changes.snmp);
    take(r.email, flags.email, m_changes.email);
    take(r.syslog, flags.syslog, m_changes.syslog);
  }
}

// Gives the whole lists, not the differences. A suppressed event with a delivery flag set is in
// both lists.
CEventsAuditModel::SLists CEventsAuditModel::Lists() const {
  SLists lists;
  for (const auto& r : m_records) {
    const auto id = static_cast<std::uint32_t>(r.id);
    if (r.suppressed) lists.suppressed.push_back(id);
    if (r.snmp) lists.snmp.push_back(id);
    if (r.email) lists.email.push_back(id);
    if (r.syslog) lists.syslog.push_back(id);
  }
  return lists;
}

// Apply rethrows a failed save, but only after taking in what did get through, so the model stays
// usable after the exception.
std::vector<std::uint32_t> CEventsAuditModel::Save() { return Apply(Send(Lists(), m_changes)); }

// Sends the marked lists in a fixed order and stops at the first failure. The error is stored in
// the result, not thrown, so that what was already sent is not lost. If the suppressed list goes
// through and SNMP fails, sent.suppressed is true, the error names "suppressed events" as applied,
// and e-mail and syslog are not tried.
CEventsAuditModel::SSent CEventsAuditModel::Send(const SLists& lists, SChanges changes) {
  ob_log::Info("Saving events audit settings.");
  SSent out;
  std::vector<std::string> applied;
  const auto send = [&](bool changed, bool& sent, const char* name, const char* line,
                        const std::vector<std::uint32_t>& list, const std::function<void()>& call) {
    if (!changed || out.error) return;
    ob_log::InfoFormat(line, static_cast<int>(list.size()));
    try {
      call();
    } catch (const std::exception& e) {
      out.error = std::make_exception_ptr(CSaveError(ob::GetExceptionText(e), applied));
      return;
    }
    // Reached only when the call returned normally, so a list that failed stays marked for the
    // next save.
    sent = true;
    applied.emplace_back(name);
  };
  send(changes.suppressed, out.sent.suppressed, "suppressed events", "Set suppressed events. Count '%d'",
       lists.suppressed, [&] {
         // The server answers with the events it would not suppress; Apply uses them to correct
         // the rows.
         std::vector<unsigned int> result;
         cmidSetSuppressedEvents(lists.suppressed, &result);
         out.notSuppressed.assign(result.begin(), result.end());
       });
  send(changes.snmp, out.sent.snmp, "SNMP events", "Set trapped events. Count '%d'", lists.snmp,
       [&] { cmidSetSNMPAllowedEvents(lists.snmp); });
  send(changes.email, out.sent.email, "e-mail events", "Set emailed events. Count '%d'", lists.email,
       [&] { cmidSetEventsToEmail(lists.email); });
  send(changes.syslog, out.sent.syslog, "syslog events", "Set syslog events. Count '%d'", lists.syslog,
       [&] { cmidSetSyslogAllowedEvents(lists.syslog); });
  if (!out.error) ob_log::Info("Saving events audit settings completed.");
  return out;
}

// Clears the marks of the lists that were sent and keeps the others, so a save after a failure
// sends just what remains. Edits must wait between Lists and Apply, because their marks would be
// cleared too.
std::vector<std::uint32_t> CEventsAuditModel::Apply(const SSent& sent) {
  if (sent.sent.suppressed) m_changes.suppressed = false;
  if (sent.sent.snmp) m_changes.snmp = false;
  if (sent.sent.email) m_changes.email = false;
  if (sent.sent.syslog) m_changes.syslog = false;
  // What the server kept recorded is shown so.
  for (auto& r : m_records)
    for (std::uint32_t id : sent.notSuppressed)
      if (static_cast<std::uint32_t>(r.id) == id) r.suppressed = false;
  // Comes last on purpose: thrown earlier, it would leave sent lists marked and refused events
  // shown as suppressed.
  if (sent.error) std::rethrow_exception(sent.error);
  return sent.notSuppressed;
}

// ---- SNMP ----

bool IsSnmpHostAddress(const std::wstring& host) {
  static const std::regex pattern(
      "^(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9])\\."
      "(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9]|0)\\."
      "(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[1-9]|0)\\."
      "(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]{1}[0-9]{1}|[0-9])$");
  return std::regex_match(ToUtf8(host), pattern);
}

// ---- Server options ----

std::vector<std::wstring> ServerOptionNames() {
  return {L"AddRouteToProtectedNetwork", L"SmcAcctrl", L"SmcAlctrl", L"SessionLevelsControl",
          L"AuditAutorefreshInterval"};
}

// An option the server does not return keeps the struct's default; a flag is on only for the exact
// text "1".
SServerOptions ReadServerOptions(const std::vector<rarod::option_t>& options) {
  SServerOptions out;
  if (const auto* o = Find(options, L"AddRouteToProtectedNetwork")) out.addRoute = o->value == L"1";
  if (const auto* o = Find(options, L"SmcAcctrl")) out.smcAcctrl = o->value == L"1";
  if (const auto* o = Find(options, L"SmcAlctrl")) out.smcAlctrl = o->value == L"1";
  if (const auto* o = Find(options, L"SessionLevelsControl")) out.sessionLevels = o->value == L"1";
  if (const auto* o = Find(options, L"AuditAutorefreshInterval")) out.interval = console::ParseInt(o->value);
  return out;
}

// Equal settings give an empty list. Raising the interval from 60 to 90 and turning session levels
// on gives two options, "90" and "1", and the untouched flags are not written to the server.
std::vector<rarod::option_t> ChangedServerOptions(const SServerOptions& loaded, const SServerOptions& edited) {
  std::vector<rarod::option_t> out;
  const auto flag = [&](bool before, bool after, const wchar_t* name) {
    if (before != after) out.push_back({name, after ? L"1" : L"0"});
  };
  flag(loaded.addRoute, edited.addRoute, L"AddRouteToProtectedNetwork");
  flag(loaded.smcAcctrl, edited.smcAcctrl, L"SmcAcctrl");
  flag(loaded.smcAlctrl, edited.smcAlctrl, L"SmcAlctrl");
  if (loaded.interval != edited.interval)
    out.push_back({L"AuditAutorefreshInterval", std::to_wstring(edited.interval)});
  flag(loaded.sessionLevels, edited.sessionLevels, L"SessionLevelsControl");
  return out;
}

// The sign runs against the value: a positive delta lowers it, zero or a negative one raises it.
// The step is one whatever the delta's size, so "90" becomes 89 for 5 and 91 for -5; 86400 does
// not rise and 1 does not fall.
std::int32_t StepInterval(const std::wstring& text, int delta) {
  // Held in 64 bits so that adding one to the largest 32-bit number cannot overflow before the
  // limit is applied.
  const std::int64_t value = console::ParseInt(text);
  if (delta <= 0) return static_cast<std::int32_t>(std::min<std::int64_t>(value + 1, 86400));
  return static_cast<std::int32_t>(std::max<std::int64_t>(value - 1, 1));
}

// ---- Event details ----

std::wstring EventCopyText(const std::wstring (&labels)[7], const SEventDetails& d) {
  // The order has to match the labels: values 0 to 5 go with labels 0 to 5, and the seventh label
  // belongs to the description.
  const std::wstring* values[6] = {&d.timestamp, &d.severity, &d.computer, &d.code, &d.component, &d.category};
  std::wstring text;
  for (int i = 0; i < 6; ++i) text += labels[i] + L"\t" + *values[i] + L"\n";
  text += labels[6] + L"\t";
  // Ampersands, which mark access keys in dialog labels, are stripped from the labels and the
  // first six values alike. The description is added afterwards, so its ampersands survive.
  std::wstring out;
  for (wchar_t c : text)
    if (c != L'&') out += c;
  return out + d.description;
}

void CopyToClipboard(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) ob::ThrowCode(GetLastError(), OB_WHERE);
  // Closes the clipboard on each way out, the throws included; left open, it would be blocked for
  // other programs.
  struct CClose {
    ~CClose() { CloseClipboard(); }
  } close;
  // The extra character is the terminating null, by which readers of CF_UNICODETEXT find the end.
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes);
  if (!block) ob::ThrowCode(ERROR_OUTOFMEMORY, OB_WHERE);
  void* memory = GlobalLock(block);
  if (!memory) {
    // Saved before GlobalFree, which may overwrite the last error.
    const DWORD error = GetLastError();
    GlobalFree(block);
    ob::ThrowCode(error ? error : ERROR_OUTOFMEMORY, OB_WHERE);
  }
  std::memcpy(memory, text.c_str(), bytes);
  GlobalUnlock(block);
  // Emptied only once the block is filled, so a failed allocation leaves the user's earlier
  // clipboard contents in place.
  EmptyClipboard();
  // On success the block belongs to the clipboard and must be neither freed nor written to here.
  if (!SetClipboardData(CF_UNICODETEXT, block)) {
    // The clipboard did not take the block: it is still ours to free.
    const DWORD error = GetLastError();
    GlobalFree(block);
    ob::ThrowCode(error ? error : ERROR_OUTOFMEMORY, OB_WHERE);
  }
}

// ---- Clear events ----

std::uint64_t LocalCutOff(const SYSTEMTIME& date, const SYSTEMTIME& time) {
  // Takes the day from one picker and the hour from the other; the remaining fields of both are
  // ignored.
  std::tm parts{};
  // tm counts years from 1900 and months from zero: December 2026 becomes 126 and 11.
  parts.tm_year = date.wYear - 1900;
  parts.tm_mon = date.wMonth - 1;
  parts.tm_mday = date.wDay;
  parts.tm_hour = time.wHour;
  parts.tm_min = time.wMinute;
  parts.tm_sec = time.wSecond;
  // Lets mktime decide whether summer time applied on that date; a fixed value could shift the
  // cut-off by an hour.
  parts.tm_isdst = -1;
  const std::time_t t = std::mktime(&parts);
  // Covers both a failed conversion and dates before 1970. Cast to unsigned, a negative time would
  // become a cut-off in the far future.
  if (t == static_cast<std::time_t>(-1) || t < 0) ob::ThrowMessage("The date cannot be converted.", OB_WHERE);
  return static_cast<std::uint64_t>(t);
}

}  // namespace admin_audit
