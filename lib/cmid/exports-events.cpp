// Access rules; audit events with the process-wide event filter and event traits;
// server options and notification settings.
#include "commonlib/singleton.h"

#include <mutex>

#include "cmid/cmid.h"
#include "cmid/export-calls.h"

using rarod::CallId;
using namespace cmid;

namespace {

// What the filter setters collect for cmidGetEvents. No lock: its users serialise.
struct CEventFilter {
  std::uint64_t timeFrom = 0;
  std::uint64_t timeTo = 0;
  std::wstring component;
  // Shares one 32-bit field with severity once cmidGetEvents packs them: category from bit 10,
  // severity from bit 24. A category of 16384 or more would reach into the severity bits.
  std::uint32_t category = 0;
  std::uint32_t severity = 0;
  std::uint32_t application = 0;
  std::wstring body;
  // The end of the window that cmidGetEvents pages through, not a page size. It is never sent as
  // such, it only cuts the count. While it is 0, a first above 0 returns at once and a first of 0
  // asks for 0 records.
  std::uint32_t recordsLimit = 0;
  std::wstring markerName;
  std::uint32_t skipTo = 0;
};

// The event traits as the first cmidGetEventTraits fetched them, fixed afterwards.
struct CEventTraits {
  std::vector<rarod::evt_attr_t> a, b, c;
  // Set only after the fetch has returned and its lists are stored, so an exception on the way
  // leaves it false and the next caller fetches again.
  bool loaded = false;
  // Covers the test of loaded, the fetch and the copying out, so threads that arrive during the
  // first fetch wait for it instead of starting their own.
  std::mutex lock;
};

// The language whose texts the traits are asked in.
constexpr std::int32_t kTraitsLanguage = 1049;

// Process-wide objects: made on first use, destroyed at exit, "Dead Reference
// Detected" when used after that.
template <typename T>
T& ProcessObject() {
  return ob::TSingleton<T>::Instance();
}

CEventFilter& Filter() { return ProcessObject<CEventFilter>(); }

// The page size the daemon is asked for: count, cut at the end of the window
// [0, limit). The end is computed without wrapping, so a start near the top of the
// range cannot ask for records past the window. first <= limit.
std::uint32_t PageSize(std::uint32_t first, std::uint32_t count, std::uint32_t limit) {
  // With first 90, count 20 and limit 100 the sum 110 passes the limit, so 10 records are asked
  // for. With first equal to limit the result is 0. A first above limit would wrap the
  // subtraction, which is why both callers return before this point in that case.
  std::uint32_t n = count;
  if (std::uint64_t{first} + count > limit) n = limit - first;
  if (n > limit) n = limit;
  return n;
}

}  // namespace

// ---- Access rules ----

void cmidEnumRules(const std::wstring& text, std::vector<rarod::rule_t>* rules) {
  CallInto<CallId::EnumRules>(std::tie(Out(rules)), text);
}

unsigned int cmidAddRule(const rarod::rule_t& rule) { return std::get<0>(Call<CallId::AddRule>(rule)); }

// Shares its name with the overload that takes a text. The argument type picks the overload, and
// each one sends its own call id.
unsigned int cmidDeleteRules(const std::vector<unsigned int>& ids) {
  return std::get<0>(Call<CallId::DeleteRulesById>(ids));
}

unsigned int cmidDeleteRules(const std::wstring& text) { return std::get<0>(Call<CallId::DeleteRulesByText>(text)); }

unsigned int cmidGetRuleId(const std::wstring& a, const std::wstring& b, unsigned int* value) {
  // The tie lists its targets in the order of the reply: the first part goes to the caller's
  // value, the second to this local, which becomes the return value.
  std::uint32_t result = 0;
  CallInto<CallId::GetRuleId>(std::tie(Out(value), result), a, b);
  return result;
}

void cmidGetRule(const unsigned int& id, rarod::rule_t* rule) { CallInto<CallId::GetRule>(std::tie(Out(rule)), id); }

// Sends the whole record and takes back only the id. The other fields of the caller's record stay
// as they were passed in.
void cmidChangeRule(rarod::rule_t* rule) {
  rarod::rule_t& changed = Out(rule);
  // The id is assigned after the call has returned, so an exception from the call leaves the
  // record unchanged.
  changed.id = std::get<0>(Call<CallId::ChangeRule>(changed, true));
}

void cmidEnableRule(unsigned int id, bool enable) { Call<CallId::EnableRule>(id, enable); }

void cmidGetPredefRuleTmpls(bool flag, std::wstring* templates) {
  CallInto<CallId::GetPredefRuleTmpls>(std::tie(Out(templates)), flag);
}

void cmidSetPredefRuleTmpls(bool flag, const std::wstring& templates) {
  Call<CallId::SetPredefRuleTmpls>(flag, templates);
}

void cmidSetTrustLoadingConfFilters(const std::wstring& filters) { Call<CallId::SetTrustLoadingConfFilters>(filters); }

// ---- Audit events ----

void cmidSetFilterTimeFrom(std::uint64_t value) { Filter().timeFrom = value; }
// Like the other setters, it only stores; nothing is sent until cmidGetEvents reads the filter. A
// value stays in force for later queries until it is set again, so a new query has to set back
// whatever an earlier one changed.
void cmidSetFilterTimeTo(std::uint64_t value) { Filter().timeTo = value; }
void cmidSetFilterComp(const std::wstring& value) { Filter().component = value; }
void cmidSetFilterCategory(unsigned int value) { Filter().category = value; }
void cmidSetFilterSeverity(unsigned int value) { Filter().severity = value; }
void cmidSetFilterApplication(unsigned int value) { Filter().application = value; }
void cmidSetFilterBody(const std::wstring& value) { Filter().body = value; }
void cmidSetFilterRecordsLimit(unsigned int value) { Filter().recordsLimit = value; }
void cmidSetFilterMarkerName(const std::wstring& value) { Filter().markerName = value; }
void cmidSetFilterSkipTo(unsigned int value) { Filter().skipTo = value; }

// Builds a request from the stored filter plus the page given here. The filter is read and not
// reset, so successive pages can be fetched by raising first alone.
unsigned int cmidGetEvents(unsigned int first, unsigned int count, std::vector<rarod::record_t>* records) {
  const CEventFilter& state = Filter();
  auto& out = Out(records);
  // Keeps the precondition of PageSize. With a limit of 100, a first of 101 returns 0 without a
  // call, while a first of 100 goes on and asks for 0 records.
  if (first > state.recordsLimit) return 0;
  rarod::filter_t filter;
  filter.body_text = state.body;
  filter.reserved = 0;
  filter.time_from = static_cast<std::int64_t>(state.timeFrom);
  filter.time_to = static_cast<std::int64_t>(state.timeTo);
  filter.component = state.component;
  // Category 3 and severity 2 give 3072 | 33554432 = 33557504. The shifts are done on unsigned
  // values and the cast to the signed field comes last, so a severity of 128 or more may use the
  // top bit.
  filter.category_severity = static_cast<std::int32_t>((state.category << 10) | (state.severity << 24));
  filter.application = static_cast<std::int32_t>(state.application);
  filter.count = static_cast<std::int32_t>(PageSize(first, count, state.recordsLimit));
  filter.first = static_cast<std::int32_t>(first);
  filter.marker_name = state.markerName;
  filter.skip_to = static_cast<std::int32_t>(state.skipTo);
  // Receives the second part of the reply and is returned as it came; it is not computed from the
  // number of records delivered.
  std::uint32_t total = 0;
  CallInto<CallId::GetEvents>(std::tie(out, total), filter);
  return total;
}

// Does the same paging for a caller that brings its own filter; the process-wide one is not
// touched. On entry the filter's count is the end of the window, and in the request it becomes the
// page size.
unsigned int cmidGetEvents2(const rarod::filter_t& filter, unsigned int pageSize,
                            std::vector<rarod::record_t>* records) {
  auto& out = Out(records);
  rarod::filter_t copy = filter;
  // Compared as unsigned, so a negative first such as -1 turns into 4294967295 and ends in the
  // early return unless count is -1 as well.
  const auto first = static_cast<std::uint32_t>(copy.first);
  const auto total = static_cast<std::uint32_t>(copy.count);
  if (first > total) return 0;
  // With first 40, count 50 and pageSize 25 the page would end at 65, so 10 is sent. The old count
  // must be read into total before this line overwrites it.
  copy.count = static_cast<std::int32_t>(PageSize(first, pageSize, total));
  copy.reserved = 0;
  std::uint32_t matching = 0;
  CallInto<CallId::GetEvents>(std::tie(out, matching), copy);
  return matching;
}

void cmidGetEventTraits(std::vector<rarod::evt_attr_t>* a, std::vector<rarod::evt_attr_t>* b,
                        std::vector<rarod::evt_attr_t>* c) {
  auto& outA = Out(a);
  auto& outB = Out(b);
  auto& outC = Out(c);
  CEventTraits& traits = ProcessObject<CEventTraits>();
  // Held during the call as well, so a slow first fetch delays the other callers of this function.
  std::lock_guard<std::mutex> guard(traits.lock);
  if (!traits.loaded) {
    // The second list on the wire is the third slot and the third the second.
    std::vector<rarod::evt_attr_t> first, second, third;
    // Fetched into locals first: if the call throws, the stored lists are not left half filled.
    CallInto<CallId::GetEventTraits>(std::tie(first, second, third), kTraitsLanguage);
    traits.a = std::move(first);
    traits.c = std::move(second);
    traits.b = std::move(third);
    traits.loaded = true;
  }
  // Copied, not moved, because the stored lists have to serve later callers; still under the lock.
  outA = traits.a;
  outB = traits.b;
  outC = traits.c;
}

void cmidGetEventBody(unsigned int id, std::wstring* body) { CallInto<CallId::GetEventBody>(std::tie(Out(body)), id); }

void cmidGetEventBodyEx(std::vector<unsigned int> ids, std::vector<std::wstring>* bodies) {
  CallInto<CallId::GetEventBodyEx>(std::tie(Out(bodies)), ids);
}

void cmidReportMarkerEvent(const std::wstring& text) { Call<CallId::ReportMarkerEvent>(text); }

void cmidClearEvents(const std::uint64_t& before) { Call<CallId::ClearEvents>(before); }

void cmidGetSuppressedEvents(std::vector<rarod::suppressed_record_t>* records) {
  CallInto<CallId::GetSuppressedEvents>(std::tie(Out(records)));
}

void cmidSetSuppressedEvents(const std::vector<unsigned int>& ids, std::vector<unsigned int>* result) {
  CallInto<CallId::SetSuppressedEvents>(std::tie(Out(result)), ids);
}

bool cmidSuppressEvent(unsigned int id) { return std::get<0>(Call<CallId::SuppressEvent>(id)); }

void cmidUnSuppressEvent(unsigned int id) { Call<CallId::UnSuppressEvent>(id); }

void cmidSuppressEvents(const std::vector<unsigned int>& ids, std::vector<unsigned int>* result) {
  CallInto<CallId::SuppressEvents>(std::tie(Out(result)), ids);
}

void cmidUnSuppressEvents(const std::vector<unsigned int>& ids) { Call<CallId::UnSuppressEvents>(ids); }

void cmidGetUnsuppressableEvents(std::vector<unsigned int>* ids) {
  CallInto<CallId::GetUnsuppressableEvents>(std::tie(Out(ids)));
}

void cmidGetSNMPAllowedEvents(std::vector<rarod::allowed_msgtrap_t>* events) {
  CallInto<CallId::GetSNMPAllowedEvents>(std::tie(Out(events)));
}

// Takes bare ids, while cmidGetSNMPAllowedEvents delivers records, so a list read there has to be
// reduced to ids before it can be written back.
void cmidSetSNMPAllowedEvents(const std::vector<unsigned int>& ids) { Call<CallId::SetSNMPAllowedEvents>(ids); }

void cmidGetEventsToEmail(std::vector<unsigned int>* ids) { CallInto<CallId::GetEventsToEmail>(std::tie(Out(ids))); }

void cmidSetEventsToEmail(const std::vector<unsigned int>& ids) { Call<CallId::SetEventsToEmail>(ids); }

void cmidGetSyslogAllowedEvents(std::vector<unsigned int>* ids) {
  CallInto<CallId::GetSyslogAllowedEvents>(std::tie(Out(ids)));
}

void cmidSetSyslogAllowedEvents(const std::vector<unsigned int>& ids) { Call<CallId::SetSyslogAllowedEvents>(ids); }

void cmidGetErrorsCountFrom(std::uint64_t from, unsigned int* count) {
  CallInto<CallId::GetErrorsCountFrom>(std::tie(Out(count)), from);
}

// ---- Options and notifications ----

void cmidGetOptions(const std::vector<std::wstring>& names, std::vector<rarod::option_t>* options) {
  CallInto<CallId::GetOptions>(std::tie(Out(options)), names);
}

void cmidSetOptions(const std::vector<rarod::option_t>& options) { Call<CallId::SetOptions>(options); }

bool cmidRunQuickStartWizard() { return std::get<0>(Call<CallId::RunQuickStartWizard>()); }

void cmidTurnOnQuickStartWizard(bool on) { Call<CallId::TurnOnQuickStartWizard>(on); }

void cmidDeleteOptions(const std::vector<std::wstring>& names) { Call<CallId::DeleteOptions>(names); }

void cmidGetSnmpNotificationsSettings(rarod::snmp_settings_t* settings) {
  CallInto<CallId::GetSnmpNotificationsSettings>(std::tie(Out(settings)));
}

void cmidSetSnmpNotificationsSettings(const rarod::snmp_settings_t& settings) {
  Call<CallId::SetSnmpNotificationsSettings>(settings);
}

void cmidGetEmailNotificationsSettings(rarod::email_settings_t* settings) {
  CallInto<CallId::GetEmailNotificationsSettings>(std::tie(Out(settings)));
}

void cmidSetEmailNotificationsSettings(const rarod::email_settings_t& settings) {
  Call<CallId::SetEmailNotificationsSettings>(settings);
}

// The settings under test travel with the call; nothing here stores them first.
void cmidTestEmailAlert(const rarod::email_settings_t& settings) { Call<CallId::TestEmailAlert>(settings); }

// Both arrays go in one call, a before b. They have the same type, so swapped arguments would
// still compile.
void cmidSetReportingLogos(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  Call<CallId::SetReportingLogos>(a, b);
}
