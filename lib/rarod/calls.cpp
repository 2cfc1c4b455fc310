/*
 * Finds a call's entry by a linear scan of kCalls, whose static storage keeps the returned pointer
 * valid.
 */
#include "rarod/calls.h"

#include <algorithm>

namespace rarod {

const CallInfo* FindCall(std::int32_t id) {
  const auto* found = std::find_if(kCalls.begin(), kCalls.end(),
                                   [id](const CallInfo& call) { return static_cast<std::int32_t>(call.id) == id; });
  return found == kCalls.end() ? nullptr : found;
}

}  // namespace rarod
