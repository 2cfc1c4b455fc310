// The packet benchmarks' cleanup: a stop by signal ends the run's child
// processes too, which removing their namespaces' names would leave running.
#include <gtest/gtest.h>

#include <chrono>

#include "bench-ndis.h"
#include "platform/process/process.h"

namespace {

// Children the run names are stopped with their groups by Remove; one that has
// left (stopped by its owner, or whose owner saw it end) is not signalled.
TEST(BenchNdisMade, RemoveStopsTheChildrenOfTheRunStillNamed) {
  platform::CProcess named, left;
  for (platform::CProcess* child : {&named, &left})
    ASSERT_EQ(child->Start({.program = platform::FindProgramOnPath("sleep"), .arguments = {"60"},
                            .output = platform::ProcessOutput::kDiscard}),
              0u);
  bench::ndis::Made().Child(named.Pid());
  bench::ndis::Made().Child(left.Pid());
  bench::ndis::Made().Left(left.Pid());
  bench::ndis::Made().Remove();
  EXPECT_TRUE(named.Wait(std::chrono::seconds(10)));
  EXPECT_FALSE(left.Wait(std::chrono::milliseconds(300)));
  left.Stop();
  // Once removed, a second removal signals nothing.
  bench::ndis::Made().Remove();
}

}  // namespace
