// What one family of the stand-in (a model of one area's calls) keeps behind
// its own lock, and how its handlers serve a call under it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

// A family's state, the calls it served in order (the newest of a flood), and
// the refusals its test scripted.
template <class TState>
struct SGuardedFamily {
  std::mutex lock;
  TState state;
  std::vector<CallId> calls;
  CScriptedRefusals refusals;

  TState State() {
    std::lock_guard guard(lock);
    return state;
  }
  void SetState(TState next) {
    std::lock_guard guard(lock);
    state = std::move(next);
  }
  void FailCall(CallId id, std::size_t nth, const std::string& text) {
    std::lock_guard guard(lock);
    refusals.Fail(id, nth, text);
  }
};

// Serves `Id` on the model for a family: under the family's lock the call is
// noted, refused when its test scripted so, and answered with what
// `step(state, request)` gives.
template <CallId Id, class TFamily, class TStep>
void ServeUnderLock(CRarodModel& model, const std::shared_ptr<TFamily>& family, TStep step) {
  model.SetHandler<Id>([family, step](const typename CallTraits<Id>::Request& request) {
    std::lock_guard guard(family->lock);
    // A flood of calls keeps the newest as the model's own log does.
    if (family->calls.size() >= 2 * CRarodModel::kKeptCalls)
      family->calls.erase(family->calls.begin(), family->calls.begin() + CRarodModel::kKeptCalls);
    family->calls.push_back(Id);
    family->refusals.Serve(Id);
    return typename CallTraits<Id>::Response(step(family->state, request));
  });
}

}  // namespace rarod_standin
