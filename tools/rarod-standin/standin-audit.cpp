/*
 * Keeps the event kinds and their flags in one list that the suppression and delivery calls
 * rewrite and read back. Each setter takes the full list of ids and recomputes its flag on every
 * event, so an id left out is switched off. Install registers the steps through ServeUnderLock
 * over the state that State and SetState use, so tests and calls see the same data.
 */
#include "tools/rarod-standin/standin-audit.h"

#include "tools/rarod-standin/standin-family.h"

#include <algorithm>
#include <tuple>

namespace rarod_standin {

struct CAuditModel::SShared : SGuardedFamily<SState> {};

CAuditModel::CAuditModel() : m_shared(std::make_shared<SShared>()) {}

CAuditModel::SState CAuditModel::State() const { return m_shared->State(); }

void CAuditModel::SetState(SState state) { m_shared->SetState(std::move(state)); }

void CAuditModel::FailCall(CallId id, std::size_t nth, const std::string& text) { m_shared->FailCall(id, nth, text); }

void CAuditModel::Install(CRarodModel& model) {
  const std::shared_ptr<SShared> shared = m_shared;
  const auto serve = [&model, shared]<CallId Id>(auto step) { ServeUnderLock<Id>(model, shared, step); };
  // The wire carries components, severities, categories in this order.
  serve.operator()<CallId::GetEventTraits>([](SState& s, const auto&) {
    // The three lists share one type, so a swapped order would still compile. SState declares
    // categories before severities, unlike this tuple.
    return std::make_tuple(s.components, s.severities, s.categories);
  });
  serve.operator()<CallId::GetSuppressedEvents>([](SState& s, const auto&) { return std::make_tuple(s.events); });
  serve.operator()<CallId::GetUnsuppressableEvents>([](SState& s, const auto&) {
    // The set makes the ids come out ascending and without repeats.
    return std::make_tuple(std::vector<std::uint32_t>(s.unsuppressable.begin(), s.unsuppressable.end()));
  });
  serve.operator()<CallId::SetSuppressedEvents>([](SState& s, const auto& request) {
    const auto& ids = std::get<0>(request);
    // Ids are answered back in the order requested, repeats included. With 7 unsuppressable, a
    // request for 5 and 7 suppresses 5, clears the flag on every other event and answers 7.
    std::vector<std::uint32_t> refused;
    for (std::uint32_t id : ids)
      if (s.unsuppressable.count(id)) refused.push_back(id);
    for (auto& e : s.events) {
      // Converted to the unsigned type of the requested ids and of the unsuppressable set, so that
      // both lookups compare like with like.
      const auto id = static_cast<std::uint32_t>(e.id);
      e.suppressed = std::find(ids.begin(), ids.end(), id) != ids.end() && !s.unsuppressable.count(id);
    }
    return std::make_tuple(refused);
  });
  // The member pointer selects which flag to rewrite, so three calls share this loop. An empty
  // list turns the channel off for every event, and ids that match no event are ignored.
  const auto channel = [](SState& s, const std::vector<std::uint32_t>& ids, bool rarod::suppressed_record_t::*flag) {
    for (auto& e : s.events)
      e.*flag = std::find(ids.begin(), ids.end(), static_cast<std::uint32_t>(e.id)) != ids.end();
  };
  serve.operator()<CallId::SetSNMPAllowedEvents>([channel](SState& s, const auto& request) {
    channel(s, std::get<0>(request), &rarod::suppressed_record_t::snmp);
    return std::tuple<>();
  });
  serve.operator()<CallId::SetEventsToEmail>([channel](SState& s, const auto& request) {
    channel(s, std::get<0>(request), &rarod::suppressed_record_t::email);
    return std::tuple<>();
  });
  serve.operator()<CallId::SetSyslogAllowedEvents>([channel](SState& s, const auto& request) {
    channel(s, std::get<0>(request), &rarod::suppressed_record_t::syslog);
    return std::tuple<>();
  });
  // Reads a channel back in the order of s.events, not of the request that set it: with events 3
  // and 8 held, setting 8 then 3 reads back as 3, 8.
  const auto listed = [](const SState& s, bool rarod::suppressed_record_t::*flag) {
    std::vector<std::uint32_t> ids;
    for (const auto& e : s.events)
      if (e.*flag) ids.push_back(static_cast<std::uint32_t>(e.id));
    return ids;
  };
  // Unlike the e-mail and syslog reads, this answers a row for every event, including those whose
  // flag is off.
  serve.operator()<CallId::GetSNMPAllowedEvents>([](SState& s, const auto&) {
    std::vector<rarod::allowed_msgtrap_t> out;
    for (const auto& e : s.events) out.push_back({e.id, e.name, e.snmp, false});
    return std::make_tuple(out);
  });
  serve.operator()<CallId::GetEventsToEmail>([listed](SState& s, const auto&) {
    return std::make_tuple(listed(s, &rarod::suppressed_record_t::email));
  });
  serve.operator()<CallId::GetSyslogAllowedEvents>([listed](SState& s, const auto&) {
    return std::make_tuple(listed(s, &rarod::suppressed_record_t::syslog));
  });
  serve.operator()<CallId::GetSnmpNotificationsSettings>([](SState& s, const auto&) { return std::make_tuple(s.snmp); });
  serve.operator()<CallId::SetSnmpNotificationsSettings>([](SState& s, const auto& request) {
    s.snmp = std::get<0>(request);
    return std::tuple<>();
  });
  serve.operator()<CallId::ClearEvents>([](SState& s, const auto& request) {
    // Only the cut-off is recorded and the event list stays as it is. Being optional, it tells a
    // cut-off of 0 from no clearing at all.
    s.clearedBefore = std::get<0>(request);
    return std::tuple<>();
  });
}

}  // namespace rarod_standin
