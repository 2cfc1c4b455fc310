/*
 * Checks how a journal ends, by the actions that ran and the lines logged: left by an exception,
 * committed, or empty.
 */
#include "db-util/rollback-journal.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "commonlib/testing/log-lines.h"
#include "rpccs/testing/capture-log.h"

namespace {

TEST(RollbackJournal, UndoesNewestFirstAndGoesOnPastFailures) {
  auto log = ob_test::CCaptureLog::Install();
  std::vector<std::string> ran;
  try {
    RollbackJournal journal;
    journal.Push([&] { ran.push_back("start"); }, "Start services");
    journal.Push([&] { ran.push_back("cfg"); throw std::runtime_error("no database"); }, "ReupdateCfgFromDB");
    // An int is no std::exception, so this one takes the catch-all branch, which logs the step's
    // name without a reason.
    journal.Push([&] { ran.push_back("odd"); throw 42; }, "Odd");
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error& e) {
    // The failure that started the rollback reaches the caller unchanged.
    EXPECT_STREQ(e.what(), "step failed");
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"odd", "cfg", "start"}));
  EXPECT_TRUE(ob_test::LinesInOrder(log->Lines(), {"Rollback step \"Odd\"...", "Unexpected error on rollback step Odd",
                                                    "Rollback step \"ReupdateCfgFromDB\"...",
                                                    "Rollback step \"Start services\"..."}));
  EXPECT_EQ(log->Count("no database"), 1);

  // A second capture, so the lines of the rollback above do not count against the silent endings.
  auto quiet = ob_test::CCaptureLog::Install();
  {
    RollbackJournal journal;
    journal.Push([&] { ran.push_back("never"); }, "Delete shared IP");
    journal.Commit();
  }
  { RollbackJournal empty; }
  // Still the three entries from the first part: the committed action added none.
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_TRUE(quiet->Lines().empty());
}

}  // namespace
