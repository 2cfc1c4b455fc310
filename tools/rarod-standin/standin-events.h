// The daemon's audit events as the console's events page sees them: events
// answered page by page (the filter's first and count, the page size the
// client asked for), after the highest id held when the filter asks for that,
// narrowed by the filter's masks, time range and body text; bodies one by one or
// many at once (a reply may be scripted short); the three trait lists;
// suppression of codes (some codes scripted as not suppressible) and its undoing;
// the audit refresh options; clearing old events. Stateful where the console
// writes; served through the model's handlers (calls 139-142, 76, 77, 71, 43).
// Thread-safe; install it after the model was cleared and keep it alive while
// the model serves.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CEventsModel {
 public:
  struct SState {
    std::vector<rarod::record_t> events;  // ascending id
    std::vector<rarod::evt_attr_t> components, categories, severities;
    // Bodies by event id; an event without one answers "Body of event N.".
    std::vector<std::pair<std::int32_t, std::wstring>> bodies;
    // When set, a many-bodies reply holds at most this many bodies.
    std::optional<std::size_t> shortBodyReply;
    std::set<std::uint32_t> unsuppressible;  // codes SuppressEvents answers back
    std::set<std::uint32_t> suppressed;
    std::vector<rarod::option_t> options;    // answered by GetOptions when asked for
    // The page requests in order: the filter's first and the count asked.
    struct SPageAsked {
      std::int32_t first;
      std::int32_t count;
      std::int32_t skipTo;
    };
    std::vector<SPageAsked> pagesAsked;
    std::vector<std::vector<std::uint32_t>> bodyRequests;  // the ids of each many-bodies call
    std::vector<std::uint64_t> clears;
  };

  CEventsModel();
  void Install(CRarodModel& model);
  SState State() const;
  void SetState(SState state);

  // `count` events with ids from `firstId`, codes cycling over the severities
  // 1, 2, 4 and categories 1 and 4, components 1 and 2, a second apart from
  // 2026-03-01 09:00:00 UTC, computers "ws-<n mod 7>"; the usual trait lists.
  static SState Sample(std::size_t count, std::int32_t firstId = 1);
  // Appends `count` events after the highest id held.
  void AddEvents(std::size_t count);

 private:
  struct SShared {
    std::mutex lock;
    SState state;
  };
  std::shared_ptr<SShared> m_shared;
};

// Whether the stand-in's filter admits an event (masks, time range, body text).
bool EventMatches(const rarod::record_t& event, const rarod::filter_t& filter);

}  // namespace rarod_standin
