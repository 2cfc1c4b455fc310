/*
 * Holds an event log in memory and answers the calls that page through it, fetch bodies, suppress
 * codes and clear old entries. Sample and AddEvents fill the log with a predictable pattern, and
 * EventMatches decides which events a filter lets through. Handlers also write down what was asked
 * (pages, body ids, clear times), so a test can read the requests back through State. All of it
 * sits in one shared state under one lock.
 */
#include "tools/rarod-standin/standin-events.h"

#include <algorithm>
#include <utility>

namespace rarod_standin {

namespace {

// The first body scripted for the id wins; otherwise a text is made from the id, even if no such
// event is in the log.
std::wstring BodyOf(const CEventsModel::SState& s, std::int32_t id) {
  for (const auto& [bodyId, text] : s.bodies)
    if (bodyId == id) return text;
  return L"Body of event " + std::to_wstring(id) + L".";
}

}  // namespace

// A zero or empty filter field lets everything through, and the fields that are set must all
// match. Both time bounds are inclusive.
bool EventMatches(const rarod::record_t& event, const rarod::filter_t& filter) {
  const auto word = static_cast<std::uint32_t>(filter.category_severity);
  // The filter word and the event code share a layout: severity in the top 8 bits, category in the
  // next 14, and in a code the number in the low 10. Severity 2, category 4 and number 3 make
  // 0x02001003; a filter of 0x06000000 accepts it, as 6 and 2 share a bit and no category is set.
  const std::uint32_t severities = word >> 24, categories = (word >> 10) & 0x3FFF;
  const std::uint32_t severity = event.code >> 24, category = (event.code >> 10) & 0x3FFF;
  if (severities != 0 && (severities & severity) == 0) return false;
  if (categories != 0 && (categories & category) == 0) return false;
  if (filter.application != 0 && (static_cast<std::uint32_t>(filter.application) &
                                   static_cast<std::uint32_t>(event.application)) == 0)
    return false;
  if (filter.time_from != 0 && event.time < filter.time_from) return false;
  if (filter.time_to != 0 && event.time > filter.time_to) return false;
  if (!filter.body_text.empty() && event.text.find(filter.body_text) == std::wstring::npos) return false;
  return true;
}

CEventsModel::CEventsModel() : m_shared(std::make_shared<SShared>()) {}

CEventsModel::SState CEventsModel::State() const {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return m_shared->state;
}

void CEventsModel::SetState(SState state) {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  m_shared->state = std::move(state);
}

// Everything but id and time depends on the position in the batch. The sixth event (i = 5) has
// severity 4, category 4, number 1, application 2 and text "ws-5"; with firstId 1 its id is 6.
CEventsModel::SState CEventsModel::Sample(std::size_t count, std::int32_t firstId) {
  SState s;
  s.components = {{1, L"Authentication service"}, {2, L"Console"}};
  s.categories = {{1, L"Logon"}, {4, L"Configuration"}};
  s.severities = {{1, L"Information"}, {2, L"Warning"}, {4, L"Error"}};
  for (std::size_t i = 0; i < count; ++i) {
    rarod::record_t e;
    e.id = firstId + static_cast<std::int32_t>(i);
    const std::uint32_t severity = std::uint32_t{1} << (i % 3);
    const std::uint32_t category = (i % 2) ? 4 : 1;
    e.code = (severity << 24) | (category << 10) | static_cast<std::uint32_t>(i % 5 + 1);
    e.application = static_cast<std::int32_t>(i % 2 + 1);
    // Time rises with the id, so events of successive batches stay in time order.
    e.time = 1772355600 + static_cast<std::int64_t>(e.id);
    e.text = L"ws-" + std::to_wstring(i % 7);
    s.events.push_back(std::move(e));
  }
  return s;
}

void CEventsModel::AddEvents(std::size_t count) {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  SState& s = m_shared->state;
  // Continues from the last event, so the list must be in ascending id order. Once the log is
  // empty, numbering starts at 1 again.
  const std::int32_t next = s.events.empty() ? 1 : s.events.back().id + 1;
  SState more = Sample(count, next);
  for (auto& e : more.events) s.events.push_back(std::move(e));
}

void CEventsModel::Install(CRarodModel& model) {
  const std::shared_ptr<SShared> shared = m_shared;
  const auto with = [shared](auto step) {
    std::lock_guard<std::mutex> guard(shared->lock);
    return step(shared->state);
  };
  model.SetHandler<CallId::GetEvents>([with](const auto& request) {
    return with([&](SState& s) {
      const rarod::filter_t& filter = std::get<0>(request);
      // Recorded as sent, before negative values are raised to 0 below.
      s.pagesAsked.push_back({filter.first, filter.count, filter.skip_to});
      // Only the page is copied: the matching events are counted.
      std::vector<rarod::record_t> page;
      const auto first = static_cast<std::size_t>(std::max(filter.first, 0));
      const auto count = static_cast<std::size_t>(std::max(filter.count, 0));
      std::size_t matching = 0;
      for (const auto& e : s.events) {
        // Events up to and including skip_to are left out of the total as well as the page.
        if (e.id <= filter.skip_to || !EventMatches(e, filter)) continue;
        // The first test keeps the unsigned subtraction from wrapping. With first 10, count 5 and
        // 12 matches, the page holds 2 events and the total is still 12.
        if (matching >= first && matching - first < count) page.push_back(e);
        ++matching;
      }
      return std::make_tuple(page, static_cast<std::uint32_t>(matching));
    });
  });
  model.SetHandler<CallId::GetEventBody>([with](const auto& request) {
    return with([&](SState& s) { return std::make_tuple(BodyOf(s, static_cast<std::int32_t>(std::get<0>(request)))); });
  });
  model.SetHandler<CallId::GetEventBodyEx>([with](const auto& request) {
    return with([&](SState& s) {
      const std::vector<std::uint32_t>& ids = std::get<0>(request);
      s.bodyRequests.push_back(ids);
      std::vector<std::wstring> bodies;
      for (const std::uint32_t id : ids) {
        // When set, cuts the answer to that many bodies: a limit of 3 for 5 ids returns the first
        // 3. Bodies are matched to ids by position only.
        if (s.shortBodyReply && bodies.size() >= *s.shortBodyReply) break;
        bodies.push_back(BodyOf(s, static_cast<std::int32_t>(id)));
      }
      return std::make_tuple(bodies);
    });
  });
  model.SetHandler<CallId::GetEventTraits>([with](const auto&) {
    // The wire carries the severities second and the categories third.
    return with([](SState& s) { return std::make_tuple(s.components, s.severities, s.categories); });
  });
  model.SetHandler<CallId::SuppressEvents>([with](const auto& request) {
    return with([&](SState& s) {
      std::vector<std::uint32_t> skipped;
      // Codes that may not be suppressed are returned to the caller and the rest are stored.
      // Suppression does not filter GetEvents.
      for (const std::uint32_t code : std::get<0>(request)) {
        if (s.unsuppressible.count(code)) skipped.push_back(code);
        else s.suppressed.insert(code);
      }
      return std::make_tuple(skipped);
    });
  });
  model.SetHandler<CallId::UnSuppressEvents>([with](const auto& request) {
    return with([&](SState& s) {
      for (const std::uint32_t code : std::get<0>(request)) s.suppressed.erase(code);
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::ClearEvents>([with](const auto& request) {
    return with([&](SState& s) {
      const auto before = static_cast<std::int64_t>(std::get<0>(request));
      s.clears.push_back(std::get<0>(request));
      // Strictly older events go; one whose time equals the limit stays.
      std::erase_if(s.events, [&](const rarod::record_t& e) { return e.time < before; });
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::GetOptions>([with](const auto& request) {
    return with([&](SState& s) {
      std::vector<rarod::option_t> answer;
      // Options come back in the order of the names asked, and unknown names are left out.
      for (const std::wstring& name : std::get<0>(request))
        for (const auto& option : s.options)
          if (option.name == name) answer.push_back(option);
      return std::make_tuple(answer);
    });
  });
}

}  // namespace rarod_standin
