// The transaction owner and the command runner: which actions run, in which
// order, and that a failing action never stops the others.
#include "authsvc-man/transaction.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace {

// Stores the level as a prefix of the text, so one string comparison checks both: level 2 and "x"
// become "2 x".
class Recording_tracer final : public Core::Multilevel_tracer {
 public:
  void trace(int level, const std::wstring& text) override { lines.push_back(std::to_wstring(level) + L" " + text); }
  std::vector<std::wstring> lines;
};

struct Step {
  const char* name;
  bool rollbackThrows;
};

// Both cases use the same three steps, and step 2 fails either way: its rollback throws a
// CObError, its commit action a runtime_error. Each case therefore logs one line, and the other
// two steps must still run.
TEST(Transaction, RollbacksRunNewestFirstCommitsInOrderAndFailuresAreLoggedOnly) {
  const struct {
    bool commit;
    std::vector<std::string> expected;
  } cases[] = {
      {false, {"r3", "r2", "r1"}},
      {true, {"c1", "c2", "c3"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    auto tracer = std::make_shared<Recording_tracer>();
    {
      auto owner = Transact::MakeTransaction(tracer);
      auto handle = owner->MakeHandle();
      for (const Step& s : {Step{"1", false}, Step{"2", true}, Step{"3", false}}) {
        // Name and flag are copied into the actions because the Step is gone when they run; ran is
        // taken by reference and so is declared outside the owner's scope.
        const std::string n = s.name;
        const bool fail = s.rollbackThrows;
        handle->AddRollback([&ran, n, fail] {
          ran.push_back("r" + n);
          if (fail) throw CObError(5, "no access", OB_WHERE);
        });
        handle->AddCommit([&ran, n, fail] {
          ran.push_back("c" + n);
          if (fail) throw std::runtime_error("commit broke");
        });
      }
      // Without Commit, the rollbacks run at the closing brace below, where the owner is
      // destroyed.
      if (c.commit) owner->Commit();
    }
    EXPECT_EQ(ran, c.expected);
    ASSERT_EQ(tracer->lines.size(), 1u);
    EXPECT_EQ(tracer->lines[0].rfind(L"2 Function failed during transact operation. ", 0), 0u) << tracer->lines[0];
    EXPECT_NE(tracer->lines[0].find(c.commit ? L"commit broke" : L"no access"), std::wstring::npos);
  }
}

TEST(Transaction, CommitThenDestructionRunsNoRollbackAndAnEmptyTracerIsAccepted) {
  int rollbacks = 0, commits = 0;
  {
    auto owner = Transact::MakeTransaction(nullptr);
    // Each MakeHandle call returns the same shared handle, so both actions land in one
    // transaction.
    owner->MakeHandle()->AddRollback([&] { ++rollbacks; });
    owner->MakeHandle()->AddCommit([&] { ++commits; });
    owner->Commit();
  }
  EXPECT_EQ(rollbacks, 0);
  EXPECT_EQ(commits, 1);
}

TEST(CommandRunner, UndoesOnlyActionsThatReturnedFrontFirstAndNothingAfterCommit) {
  std::vector<std::string> ran;
  auto tracer = std::make_shared<Recording_tracer>();
  {
    auto runner = Transact::MakeCommandRunner(tracer);
    runner->Execute([&] { ran.push_back("a1"); }, [&] { ran.push_back("u1"); });
    runner->AddUndo([&] {
      ran.push_back("extra");
      throw std::runtime_error("undo broke");
    });
    // An empty action counts as one that returned, so u2 is still due on rollback.
    runner->Execute(nullptr, [&] { ran.push_back("u2"); });
    // The undo is already listed when the action throws, but its flag stays false and u3 is
    // skipped.
    EXPECT_THROW(runner->Execute([] { throw CObError(E_FAIL, "action broke", OB_WHERE); },
                                 [&] { ran.push_back("u3"); }),
                 CObError);
    runner->Execute([&] { ran.push_back("a4"); }, nullptr);
  }
  // The undo list reads u3, u2, extra, u1 from the front. The first is passed over, and extra
  // throws after recording itself without keeping u1 from running.
  EXPECT_EQ(ran, (std::vector<std::string>{"a1", "a4", "u2", "extra", "u1"}));
  ASSERT_EQ(tracer->lines.size(), 1u);
  EXPECT_EQ(tracer->lines[0], L"2 Rollbacking command failed. undo broke");

  ran.clear();
  {
    auto runner = Transact::MakeCommandRunner(nullptr);
    runner->Execute([&] { ran.push_back("a"); }, [&] { ran.push_back("u"); });
    runner->Commit();
  }
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
}

TEST(CommandRunner, AnUndoThrowingANonStandardExceptionEndsTheRollback) {
  std::vector<std::string> ran;
  auto tracer = std::make_shared<Recording_tracer>();
  {
    auto runner = Transact::MakeCommandRunner(tracer);
    runner->AddUndo([&] { ran.push_back("last"); });
    // Undos are added at the front, so the order is "first", this one, "last". An int is not a
    // std::exception, so it passes the inner handler and ends the loop before "last".
    runner->AddUndo([] { throw 42; });
    runner->AddUndo([&] { ran.push_back("first"); });
  }
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  EXPECT_EQ(tracer->lines, std::vector<std::wstring>{L"4 Unexpected exception type during rollback"});
}

}  // namespace
