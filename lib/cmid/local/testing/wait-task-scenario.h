// One run of a task wait against a publisher on loopback, for the tests of the
// wait itself and of its export: another task's status, a progress step of the
// awaited task, then its final status. Returns what the wait reported on the way;
// the wait ends quietly on state 0 and throws the final progress and text otherwise.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "commonlib/error.h"
#include "cmid/local/task-status.h"
#include "tools/rarod-standin/task-status-publisher.h"

namespace cmid_test {

using WaitTaskFn = std::function<void(const std::string& endpoint, unsigned int task_id,
                                      const std::function<void(const rarod::task_status_t&)>& progress)>;

inline std::vector<rarod::task_status_t> RunWaitToFinalStatus(const WaitTaskFn& wait, std::int32_t state,
                                                               std::int32_t progress, bool throws, std::size_t row) {
  rarod_standin::CTaskStatusPublisher publisher;
  std::vector<rarod::task_status_t> seen;
  auto waiting = std::async(std::launch::async, [&] {
    wait(publisher.Endpoint(), 9, [&](const rarod::task_status_t& s) { seen.push_back(s); });
  });
  if (!publisher.AwaitSubscribers(1)) {
    ADD_FAILURE() << "row " << row << ": the wait never subscribed";
    return seen;
  }
  publisher.Publish(rarod_standin::TaskStatusMessage(1, 127, 8, "host", 1, 5, "not ours"));
  publisher.Publish(rarod_standin::TaskStatusMessage(1, 127, 9, "host", 0, 40, "copying"));
  publisher.Publish(rarod_standin::TaskStatusMessage(1, 127, 9, "host", state, progress, "final"));
  try {
    waiting.get();
    EXPECT_FALSE(throws) << "row " << row;
  } catch (const CObError& e) {
    EXPECT_TRUE(throws) << "row " << row;
    EXPECT_EQ(e.Code(), progress) << "row " << row;
    EXPECT_EQ(e.What(), "final") << "row " << row;
  }
  return seen;
}

}  // namespace cmid_test
