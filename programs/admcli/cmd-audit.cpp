// The mode "audit": the event listing, the audit settings and the notification
// channels.
#include <time.h>

#include <algorithm>
#include <iomanip>
#include <map>

#include "admcli/audit.h"
#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/option-names.h"
#include "admcli/registry.h"
#include "admcli/util.h"
#include "cmid/cmid.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/winres.h"

namespace admcli {

namespace {

namespace on = option_names;

// Single failure exit for ParseDateTime. Because it is marked noreturn, a failed check there never
// falls through to code that would use half-read fields.
[[noreturn]] void CannotParse() {
  ob::ThrowMessage("cannot parse datetime", OB_WHERE);
}

// Reads n digits (exactly) at pos.
bool Digits(const std::wstring& text, std::size_t& pos, std::size_t n, int& value) {
  value = 0;
  for (std::size_t i = 0; i < n; ++i, ++pos) {
    if (pos >= text.size() || text[pos] < L'0' || text[pos] > L'9') return false;
    value = value * 10 + static_cast<int>(text[pos] - L'0');
  }
  return true;
}

// One or two digits.
bool ShortNumber(const std::wstring& text, std::size_t& pos, int& value) {
  std::size_t start = pos;
  value = 0;
  while (pos < text.size() && pos - start < 2 && text[pos] >= L'0' && text[pos] <= L'9') {
    value = value * 10 + static_cast<int>(text[pos++] - L'0');
  }
  return pos != start;
}

// Checks the month before it is used as an index into kDays. The leap rule is the Gregorian one:
// February 2000 has 29 days (divisible by 400), February 1900 has 28 (divisible by 100 only),
// February 2024 has 29.
bool DaysFit(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

// Turns local date text into seconds since the epoch. Empty text yields 0, which ListEvents passes
// on as the filter time when the option is absent. The time part is optional, as are the seconds
// within it: "2024-3-5", "05.03.2024 7:05" and "05/03/2024 07:05:09" are all accepted. Anything
// left over after a complete form is refused.
std::int64_t ParseDateTime(const std::wstring& text) {
  if (text.empty()) return 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::size_t pos = 0;
  // YYYY-MM-DD, else DD?MM?YYYY with one of . - / twice.
  std::size_t probe = 0;
  int first = 0;
  // The year-first form is tried on probe so that pos is still 0 if it does not match.
  // "12-03-2024" fails at the third character and goes to the day-first branch. "2024.03.05" has
  // four digits but no '-', so it goes there too and is refused, since "20" is followed by '2' and
  // not by a separator.
  if (Digits(text, probe, 4, first) && probe < text.size() && text[probe] == L'-') {
    year = first;
    pos = probe + 1;
    if (!ShortNumber(text, pos, month) || pos >= text.size() || text[pos++] != L'-' || !ShortNumber(text, pos, day)) {
      CannotParse();
    }
  } else {
    if (!ShortNumber(text, pos, day) || pos >= text.size()) CannotParse();
    // The first separator is remembered and the second must equal it, so "05.03-2024" is refused.
    const wchar_t separator = text[pos++];
    if (separator != L'.' && separator != L'-' && separator != L'/') CannotParse();
    if (!ShortNumber(text, pos, month) || pos >= text.size() || text[pos++] != separator ||
        !Digits(text, pos, 4, year)) {
      CannotParse();
    }
  }
  // Any text after the date has to be one space and a time. The hour may have one digit, but
  // minutes and seconds need exactly two, so "7:5" is refused.
  if (pos < text.size()) {
    if (text[pos++] != L' ' || !ShortNumber(text, pos, hour) || pos >= text.size() || text[pos++] != L':' ||
        !Digits(text, pos, 2, minute)) {
      CannotParse();
    }
    if (pos < text.size() && (text[pos++] != L':' || !Digits(text, pos, 2, second))) CannotParse();
    if (pos != text.size()) CannotParse();
  }
  // The digit readers limit only the number of digits, so values such as month 13, 31 April or
  // 24:00 are caught here. This has to come before mktime, which would silently normalise 31 April
  // into 1 May.
  if (!DaysFit(year, month, day) || hour > 23 || minute > 59 || second > 59) CannotParse();
  // Years 0000 to 1899 give 0, the same result as empty text, and never reach mktime.
  if (year < 1900) return 0;
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A negative value lets mktime work out from the local time zone whether daylight saving applies
  // on that date. With the 0 left by the initialiser, summer dates would be read as standard time.
  fields.tm_isdst = -1;
  // Years above 3000 skip mktime and share its failure path. Moments before the epoch, such as a
  // date in 1950, come out negative and are refused by the same test.
  const time_t value = year > 3000 ? -1 : ::mktime(&fields);
  if (value < 0) {
    ob::ThrowMessage("datetime is out of the supported range", OB_WHERE);
  }
  return static_cast<std::int64_t>(value);
}

// The result is day first with dashes, for example "05-03-2024 07:05:09", a form ParseDateTime
// also accepts. If the time cannot be converted or formatted, the raw number is returned as text,
// so a listing still shows something for that row.
std::wstring FormatLocalTime(std::int64_t time) {
  const time_t value = static_cast<time_t>(time);
  std::tm local{};
  if (::localtime_r(&value, &local) == nullptr) return std::to_wstring(time);
  wchar_t buffer[128] = {};
  if (std::wcsftime(buffer, 128, L"%d-%m-%Y %H:%M:%S", &local) == 0) return std::to_wstring(time);
  return buffer;
}

// Empty text gives an empty list, which SuppressEvents takes as a request to turn suppression off.
// Otherwise each piece between separators must be a number that fits 32 bits: "5;7,9" gives 5, 7
// and 9, while "5,,7" and "5," are refused for their empty piece. One bad piece rejects the whole
// list.
std::vector<unsigned int> ParseEventIds(const std::wstring& text) {
  std::vector<unsigned int> ids;
  if (text.empty()) return ids;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(L",;", start);
    const std::wstring piece = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    // A piece that is no plain number would become 0 and be sent as an event id.
    if (piece.empty() || piece.size() > 10 || piece.find_first_not_of(L"0123456789") != std::wstring::npos ||
        std::stoull(piece) > 0xFFFFFFFFull) {
      ob::ThrowMessage("Malformed event id list: " + Utf8(text), OB_WHERE);
    }
    ids.push_back(ParseInt(piece));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return ids;
}

namespace {

constexpr unsigned int kBatch = 5120;

// Every event the filter selects. The records limit is the caller's (never 0 here);
// a request is only made for records still within it, and a batch is taken for no
// more than it asked for, so the paging always ends.
void RetrieveEvents(std::vector<rarod::record_t>& events, unsigned int limit) {
  unsigned int skip = 0;
  std::vector<rarod::record_t> batch;
  // skip stays a multiple of kBatch, and it grows only after a full batch that fitted within
  // limit. It therefore cannot wrap around, even with the limit 0xFFFFFFFF used for "all".
  while (skip < limit) {
    // With a limit of 6000 the first round wants 5120 and the second 880. Each request still names
    // kBatch, so the surplus is cut off by the resize below.
    const unsigned int wanted = std::min(kBatch, limit - skip);
    const unsigned int total = cmidGetEvents(skip, kBatch, &batch);
    if (skip == 0) ob_log::Print(3, "%s", ob_str::Format("Found %d relevant events.", total).c_str());
    if (batch.size() > wanted) batch.resize(wanted);
    const auto n = static_cast<unsigned int>(batch.size());
    ob_log::Print(3, "%s", ob_str::Format("%d Events have been retrieved. Total %d.", n, skip + n).c_str());
    events.insert(events.end(), batch.begin(), batch.end());
    // A batch shorter than kBatch means either that the events ran out or that the limit was
    // reached. If exactly 5120 events exist under a higher limit, one more request is made, and
    // its empty batch ends the loop.
    if (n != kBatch) break;
    skip += n;
  }
}

// If an id occurs twice, emplace keeps the first name.
std::map<std::uint32_t, std::wstring> TraitMap(const std::vector<rarod::evt_attr_t>& traits) {
  std::map<std::uint32_t, std::wstring> map;
  for (const auto& trait : traits) map.emplace(static_cast<std::uint32_t>(trait.id), trait.name);
  return map;
}

// The second argument of default_value is only the text shown in the help, so "all" stands for the
// stored 0 that ListEvents turns into the largest limit. The empty defaults let ListEvents read
// each option without checking whether it was given.
void AddListEventsOptions(po::options_description& options) {
  options.add_options()("limit,l", po::value<int>()->default_value(0, "all"), "events limit")(
      "starttime,t", po::wvalue<std::wstring>()->default_value(L"", ""), "events from starttime")(
      "endtime,d", po::wvalue<std::wstring>()->default_value(L"", ""), "events till endtime")(
      "marker,m", po::wvalue<std::wstring>()->default_value(L"", ""), "marker name");
}

// Loads the trait names, sets up the filter, pages through the matching records and then asks for
// each body separately. The filter calls must come before RetrieveEvents, because cmidGetEvents
// takes only a position and a count.
void ListEvents(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::vector<rarod::evt_attr_t> components, categories, severities;
  cmidGetEventTraits(&components, &categories, &severities);
  auto componentNames = TraitMap(components);
  auto categoryNames = TraitMap(categories);
  auto severityNames = TraitMap(severities);
  // 0 ("all") means no limit.
  auto limit = static_cast<unsigned int>(map["limit"].as<int>());
  if (limit == 0) limit = 0xFFFFFFFFu;
  cmidSetFilterRecordsLimit(limit);
  cmidSetFilterTimeFrom(static_cast<std::uint64_t>(ParseDateTime(map["starttime"].as<std::wstring>())));
  cmidSetFilterTimeTo(static_cast<std::uint64_t>(ParseDateTime(map["endtime"].as<std::wstring>())));
  cmidSetFilterMarkerName(map["marker"].as<std::wstring>());
  cmidSetFilterSkipTo(0);
  std::vector<rarod::record_t> events;
  RetrieveEvents(events, limit);
  Out() << L"Records count: " << events.size() << Endl;
  for (const auto& event : events) {
    std::wstring body;
    // A body that cannot be fetched costs only its own row: the error is printed and the loop goes
    // on. The count printed above includes such events, so it can exceed the number of rows.
    try {
      cmidGetEventBody(static_cast<unsigned int>(event.id), &body);
    } catch (const std::exception& e) {
      PrintError(L"ERROR", e);
      continue;
    }
    // Only the '\r' of each pair is removed, so "a\r\nb" becomes "a\nb". The search resumes at the
    // same index, which now holds the '\n'.
    for (std::size_t at = body.find(L"\r\n"); at != std::wstring::npos; at = body.find(L"\r\n", at)) {
      body.erase(at, 1);
    }
    // The code packs several fields: the bits from 24 up select the severity, the 14 bits from 10
    // to 23 the category. For 0x02000C05 that gives severity 2 and category 3, with 5 left in the
    // low ten bits. An id without a known name prints as an empty column, since operator[] adds an
    // empty string for it.
    Out() << FormatLocalTime(event.time) << L"\t" << event.code << L"\t"
          << componentNames[static_cast<std::uint32_t>(event.application)] << L"\t"
          << categoryNames[(event.code >> 10) & 0x3FFF] << L"\t" << severityNames[event.code >> 24] << L"\t"
          << event.text << L"\t" << body << Endl;
  }
}

// The stored default is empty and "now" is only its help text; Clear replaces the empty value with
// the current time.
void AddClearOptions(po::options_description& options) {
  options.add_options()("starttime,t", po::wvalue<std::wstring>()->default_value(L"", "now"), "events from starttime");
}

// The cut-off time is settled before Connect, so a malformed date is refused without touching the
// event log. Without the option, the current time is used and also formatted into text, so that
// the log line shows a date in either case.
void Clear(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  std::wstring text = map["starttime"].as<std::wstring>();
  std::int64_t time = static_cast<std::int64_t>(::time(nullptr));
  if (!text.empty()) {
    time = ParseDateTime(text);
  } else {
    text = FormatLocalTime(time);
  }
  context.Connect();
  ob_log::Print(3, "[ClearCmd] Deleting events older than '%s'.", Utf8(text).c_str());
  cmidClearEvents(static_cast<std::uint64_t>(time));
  Out() << L"Done." << Endl;
}

void AddReportMarkerEventOptions(po::options_description& options) {
  options.add_options()("name,n", po::wvalue<std::wstring>()->default_value(L"", ""), "marker name");
}

void ReportMarkerEvent(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const std::wstring name = map["name"].as<std::wstring>();
  // The option defaults to an empty string, so a missing name and an explicitly empty one are both
  // refused here, before connecting.
  if (name.empty()) {
    ob::ThrowMessage("Marker name can not be empty. Please use -n <name> or --name <name>.", OB_WHERE);
  }
  context.Connect();
  cmidReportMarkerEvent(name);
  Out() << L"Marker '" << name << L"' added." << Endl;
}

// " No" is padded to the width of "Yes" so that the columns of the suppression table line up.
const wchar_t* YesNo(bool value) { return value ? L"Yes" : L" No"; }

void AddSuppressEventsOptions(po::options_description& options) {
  options.add_options()(
      "events,e", po::wvalue<std::wstring>()->default_value(L"", ""),
      "event ID`s to suppress, comma or semicolon delimited. empty parameter turnes suppression off")(
      "get,g", "get suppressed event info");
}

// Has two modes. With "get" it prints the table and returns, ignoring any ids given. Otherwise it
// sends the id list, and an empty list is still sent, since that is what turns suppression off.
void SuppressEvents(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const bool get = map.count("get") != 0;
  // A malformed list is refused before anything is connected or changed.
  const std::vector<unsigned int> ids = get ? std::vector<unsigned int>() : ParseEventIds(map["events"].as<std::wstring>());
  context.Connect();
  if (get) {
    std::vector<rarod::suppressed_record_t> records;
    cmidGetSuppressedEvents(&records);
    Out() << L"    ID     | Audit | SNMP | Mail | Syslog | Body" << Endl;
    for (const auto& record : records) {
      // The Audit column is the inverse of the stored flag: a suppressed event shows No. The other
      // columns show their flags as stored.
      Out() << std::setw(10) << static_cast<std::uint32_t>(record.id) << L" |   " << YesNo(!record.suppressed)
            << L" |  " << YesNo(record.snmp) << L" |  " << YesNo(record.email) << L" | " << YesNo(record.syslog)
            << L" | " << record.name << Endl;
    }
    return;
  }
  if (ids.empty()) Out() << L"Turning events suppression off..." << Endl;
  std::vector<unsigned int> failed;
  cmidSetSuppressedEvents(ids, &failed);
  // Refused ids do not abort the command. They are listed, joined by semicolons, and "Done." still
  // follows.
  if (!failed.empty()) {
    Out() << L"Failed to suppress events with ids: ";
    for (std::size_t i = 0; i < failed.size(); ++i) Out() << (i == 0 ? L"" : L";") << failed[i];
    Out() << Endl;
  }
  Out() << L"Done." << Endl;
}

// Ties a command-line option to the record flag it controls and to the call that stores that flag.
// The pointer to member lets one loop in SetEventSettings read a different flag for each row.
struct SSetting {
  const char* option;
  bool rarod::suppressed_record_t::*flag;
  void (*apply)(const std::vector<unsigned int>&);
};

// These options have no defaults on purpose of the loop in SetEventSettings: an option that is
// absent has a count of 0 and its setting is left as it is.
void AddSetEventSettingsOptions(po::options_description& options) {
  options.add_options()("event,e", po::value<unsigned int>(), "event ID")(
      "suppress,p", po::value<bool>(), "supress event, (true/false or 1/0)")(
      "email,m", po::value<bool>(), "emailing event, (true/false or 1/0)")(
      "snmp,n", po::value<bool>(), "send snmp trap, (true/false or 1/0)")(
      "syslog,y", po::value<bool>(), "syslog event, (true/false or 1/0)");
}

// Changes the flags of one event. Each apply call takes the full list of ids that have the flag,
// so the current records are read first and the list is rebuilt from them with this event added or
// removed. Sending the one id alone would lose the other events.
void SetEventSettings(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  unsigned int event = 0;
  ExtractArg(map, "event", event);
  context.Connect();
  // The check runs only when suppression is being switched on, and before any setting is applied,
  // so a refusal leaves the email, snmp and syslog flags of the same command unchanged too.
  if (map.count("suppress") != 0 && map["suppress"].as<bool>()) {
    std::vector<unsigned int> unsuppressable;
    cmidGetUnsuppressableEvents(&unsuppressable);
    if (std::find(unsuppressable.begin(), unsuppressable.end(), event) != unsuppressable.end()) {
      ob::ThrowMessage(ob_str::Format("%d Can not be suppressed", event), OB_WHERE);
    }
  }
  std::vector<rarod::suppressed_record_t> records;
  cmidGetSuppressedEvents(&records);
  const auto own = std::find_if(records.begin(), records.end(),
                                [&](const auto& r) { return static_cast<unsigned int>(r.id) == event; });
  static const SSetting kSettings[] = {
      {"suppress", &rarod::suppressed_record_t::suppressed,
       [](const std::vector<unsigned int>& ids) {
         std::vector<unsigned int> failed;
         cmidSetSuppressedEvents(ids, &failed);
       }},
      {"email", &rarod::suppressed_record_t::email, [](const std::vector<unsigned int>& ids) { cmidSetEventsToEmail(ids); }},
      {"snmp", &rarod::suppressed_record_t::snmp,
       [](const std::vector<unsigned int>& ids) { cmidSetSNMPAllowedEvents(ids); }},
      {"syslog", &rarod::suppressed_record_t::syslog,
       [](const std::vector<unsigned int>& ids) { cmidSetSyslogAllowedEvents(ids); }},
  };
  for (const SSetting& setting : kSettings) {
    if (map.count(setting.option) == 0) continue;
    // An event without a record counts as having every flag off, so asking for "false" on it sends
    // nothing.
    const bool current = own != records.end() && (*own).*setting.flag;
    const bool wanted = map[setting.option].as<bool>();
    if (wanted == current) continue;
    std::vector<unsigned int> ids;
    for (const auto& record : records) {
      if (record.*setting.flag) ids.push_back(static_cast<unsigned int>(record.id));
    }
    // The event is added first and, when the flag is to be cleared, every copy is removed again.
    // With email on for 5 and 9, enabling 7 sends 5, 9, 7; disabling 9 goes through 5, 9, 9 and
    // sends 5.
    ids.push_back(event);
    if (!wanted) ids.erase(std::remove(ids.begin(), ids.end(), event), ids.end());
    setting.apply(ids);
  }
  Out() << L"Done." << Endl;
}

// ---- Notification channels ----------------------------------------------------------

void GetSmtpSettings(CCommandContext&) {
  rarod::email_settings_t settings;
  cmidGetEmailNotificationsSettings(&settings);
  if (!settings.enabled) {
    Out() << L"Turned off" << Endl;
  } else {
    Out() << L"SMTP-server: " << settings.smtp_server << Endl;
    Out() << L"SMTP-server port: " << settings.smtp_port << Endl;
    Out() << L"Recipient: " << settings.recipient << Endl;
    Out() << L"Sender: " << settings.sender << Endl;
    Out() << L"Subject: " << settings.subject << Endl;
    if (settings.with_auth) {
      const std::map<std::uint32_t, std::wstring> labels = {{0, ob_res::LoadString(10129)},
                                                            {1, ob_res::LoadString(10130)}};
      Out() << L"User: " << settings.user << Endl;
      // Values 0 and 1 are shown with their resource strings; a number outside the map is shown as
      // it was received.
      const auto label = labels.find(ParseInt(settings.encryption));
      Out() << L"Encryption: " << (label == labels.end() ? settings.encryption : label->second) << Endl;
    }
  }
  Out() << L"Done." << Endl;
}

void AddSetSmtpSettingsOptions(po::options_description& options) {
  options.add_options()("enabled,e", po::value<bool>()->default_value(true, "true"), "enabled, (true/false or 1/0)")(
      "host,h", po::wvalue<std::wstring>(), "host IP address")("port,p", po::wvalue<std::wstring>(), "port")(
      "sender,o", po::wvalue<std::wstring>(), "sender, from")("recipient,r", po::wvalue<std::wstring>(),
                                                               "recipient, to")(
      "subject,t", po::wvalue<std::wstring>(), "subject")(
      "authentication,a", po::value<bool>()->default_value(false, "false"), "authentication, (true/false or 1/0)")(
      "user,u", po::wvalue<std::wstring>(), "user name")("pwd,w", po::wvalue<Password>(), "password")(
      "encryption,n", po::wvalue<std::wstring>()->default_value(L"0", "0"), "encryption, 0 - off, 1 - TLS");
}

// With enabled set to false the other options are ignored and a settings object with otherwise
// default fields is sent. User, password and encryption are read only when authentication is on.
// All arguments, the password included, are collected before Connect.
void SetSmtpSettings(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  rarod::email_settings_t settings;
  settings.enabled = map["enabled"].as<bool>();
  if (settings.enabled) {
    ExtractArg(map, "host", settings.smtp_server);
    ExtractArg(map, "port", settings.smtp_port);
    ExtractArg(map, "sender", settings.sender);
    ExtractArg(map, "recipient", settings.recipient);
    ExtractArg(map, "subject", settings.subject);
    settings.with_auth = map["authentication"].as<bool>();
    if (settings.with_auth) {
      ExtractArg(map, "encryption", settings.encryption);
      ExtractArg(map, "user", settings.user);
      settings.password = ReadPasswordArg(map, "pwd", L"Enter password: ");
    }
  }
  context.Connect();
  cmidSetEmailNotificationsSettings(settings);
  Out() << L"Done. SMTP notification settings are saved." << Endl;
}

void GetSnmpSettings(CCommandContext&) {
  rarod::snmp_settings_t settings;
  cmidGetSnmpNotificationsSettings(&settings);
  if (settings.enabled) {
    Out() << L"host IP: " << settings.host << Endl;
    Out() << L"port: " << settings.port << Endl;
    // The community acts as a shared secret; it is shown as the daemon keeps it.
    Out() << L"community name: " << settings.community << Endl;
  } else {
    Out() << L"Turned off" << Endl;
  }
  Out() << L"Done." << Endl;
}

// The product's private enterprise number inside its trap identifier.
constexpr wchar_t kEnterpriseNumber[] = L"55108";

void AddSetSnmpSettingsOptions(po::options_description& options) {
  options.add_options()("host,h", po::wvalue<std::wstring>(), "host IP address")("port,p", po::wvalue<std::wstring>(),
                                                                                  "port")(
      "community,c", po::wvalue<std::wstring>(), "community name");
}

// Setting the channel always enables it; there is no option to save it disabled, and TurnOffSnmp
// is the way to switch it off.
void SetSnmpSettings(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  rarod::snmp_settings_t settings;
  settings.enabled = true;
  ExtractArg(map, "host", settings.host);
  ExtractArg(map, "port", settings.port);
  ExtractArg(map, "community", settings.community);
  // Builds "1.3.6.1.4.1.55108.105.1", where 1.3.6.1.4.1 is the standard branch for private
  // enterprises. The std::wstring at the front is needed because two wide character arrays cannot
  // be joined with +.
  settings.text_d = std::wstring(L"1.3.6.1.4.1.") + kEnterpriseNumber + L".105.1";
  settings.text_e = L"105";
  context.Connect();
  cmidSetSnmpNotificationsSettings(settings);
  Out() << L"Done. SNMP notifications are enabled." << Endl;
}

// Sends a default-constructed settings object, so it depends on that default being disabled. The
// previous host, port and community are not read or passed along.
void TurnOffSnmp(CCommandContext&) {
  cmidSetSnmpNotificationsSettings(rarod::snmp_settings_t());
  Out() << L"Done. SNMP notifications are turned off." << Endl;
}

void GetSyslogSettings(CCommandContext&) {
  std::vector<rarod::option_t> answered;
  cmidGetOptions({Wide(on::kIsSyslogEnabled), Wide(on::kSyslogHost), Wide(on::kSyslogPort)}, &answered);
  std::wstring enabled, host, port;
  // Answers are matched by name, so their order does not matter, and an option missing from the
  // reply leaves its string empty.
  for (const auto& option : answered) {
    if (option.name == Wide(on::kSyslogPort)) {
      port = option.value;
    } else if (option.name == Wide(on::kSyslogHost)) {
      host = option.value;
    } else if (option.name == Wide(on::kIsSyslogEnabled)) {
      enabled = option.value;
    }
  }
  // Only a value equal to kOn counts as enabled; any other value is reported as turned off.
  if (enabled == Wide(on::kOn)) {
    Out() << L"Syslog server: " << host << Endl;
    Out() << L"Port: " << port << Endl;
  } else {
    Out() << L"Turned off" << Endl;
  }
  Out() << L"Done." << Endl;
}

void AddSetSyslogSettingsOptions(po::options_description& options) {
  options.add_options()("enabled,e", po::value<bool>()->default_value(true, "true"), "enabled, (true/false or 1/0)")(
      "host,h", po::wvalue<std::wstring>(), "host IP address")("port,p", po::wvalue<std::wstring>(), "port");
}

// When disabling, only the enabled flag is sent, so the request does not mention host and port.
// When enabling, both are read before Connect and sent together with the flag in a single
// cmidSetOptions call.
void SetSyslogSettings(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const bool enabled = map["enabled"].as<bool>();
  std::vector<rarod::option_t> settings;
  settings.reserve(3);
  if (enabled) {
    std::wstring host, port;
    ExtractArg(map, "host", host);
    ExtractArg(map, "port", port);
    settings.push_back({Wide(on::kSyslogHost), host});
    settings.push_back({Wide(on::kSyslogPort), port});
  }
  settings.push_back({Wide(on::kIsSyslogEnabled), Wide(enabled ? on::kOn : on::kOff)});
  context.Connect();
  cmidSetOptions(settings);
  Out() << L"Done. Syslog notification settings are saved." << Endl;
}

const SCommandEntry kCommands[] = {
    {{{kAudit, "list", "print events"}},
     "print events",
     AddListEventsOptions,
     {},
     EConnect::kNow,
     ListEvents},
    {{{kAudit, "add-marker", "create new audit marker event"}},
     "create new audit marker event",
     AddReportMarkerEventOptions,
     {},
     EConnect::kLater,
     ReportMarkerEvent},
    {{{kAudit, "clear", "clears event log"}},
     "clears event log",
     AddClearOptions,
     {},
     EConnect::kLater,
     Clear},
    {{{kAudit, "suppress", "set/get suppressed events"}},
     "set/get suppressed events",
     AddSuppressEventsOptions,
     {},
     EConnect::kLater,
     SuppressEvents},
    {{{kAudit, "set-event-settings", "set event settings"}},
     "set event settings",
     AddSetEventSettingsOptions,
     {},
     EConnect::kLater,
     SetEventSettings},
    {{{kAudit, "get-snmp", "get snmp audit settings"}},
     "get snmp audit settings",
     nullptr,
     {},
     EConnect::kNow,
     GetSnmpSettings},
    {{{kAudit, "set-snmp", "set snmp audit settings"}},
     "set snmp audit settings",
     AddSetSnmpSettingsOptions,
     {},
     EConnect::kLater,
     SetSnmpSettings},
    {{{kAudit, "off-snmp", "turn off snmp audit"}},
     "turn off snmp audit",
     nullptr,
     {},
     EConnect::kNow,
     TurnOffSnmp},
    {{{kAudit, "get-smtp", "get smtp audit settings"}},
     "get smtp audit settings",
     nullptr,
     {},
     EConnect::kNow,
     GetSmtpSettings},
    {{{kAudit, "set-smtp", "set smtp audit settings"}},
     "set smtp audit settings",
     AddSetSmtpSettingsOptions,
     {},
     EConnect::kLater,
     SetSmtpSettings},
    {{{kAudit, "get-syslog", "get syslog audit settings"}},
     "get syslog audit settings",
     nullptr,
     {},
     EConnect::kNow,
     GetSyslogSettings},
    {{{kAudit, "set-syslog", "set syslog audit settings"}},
     "set syslog audit settings",
     AddSetSyslogSettingsOptions,
     {},
     EConnect::kLater,
     SetSyslogSettings},
};

}  // namespace
}  // namespace admcli

// Stands outside the namespaces, hence the qualified name; the table is still reachable because
// its unnamed namespace belongs to this same source file.
ADMCLI_COMMAND_TABLE(admcli::kCommands)
