// The infrastructure's credentials as a window's prompt hands them back
// without reaching the daemon, and the news the daemon is still to hear of
// them. `tell` (empty when the record did not change) is made off the window
// thread, on the caller's worker ahead of the caller's next call; it holds only
// copies, and its failure is logged, never thrown.
#pragma once

#include <functional>
#include <utility>

#include "console-pages/page-calls.h"
#include "rarod/records.h"

namespace console {

struct SObtainedCreds {
  rarod::creds_t creds;
  std::function<void()> tell;
};

// Window thread: the news queued on `calls` (under the wait cursor) ahead of
// whatever the caller queues there next; answers the record.
inline rarod::creds_t QueueCredsNews(CPageCalls& calls, SObtainedCreds obtained) {
  if (obtained.tell) calls.Run(std::move(obtained.tell), [](const CCallAnswer<void>&) {}, true);
  return std::move(obtained.creds);
}

}  // namespace console
