/*
 * Collects undo and finish actions while work is in progress and settles them at the end. Steps
 * register through a Transaction_handle shared with its Transaction_owner, which runs the listed
 * actions one at a time through Guarded. Command_runner instead runs each action at once and keeps
 * the undo in its own list. In both classes destruction runs the undo actions still listed, so
 * Commit has to come first if the work is to stay.
 */
#include "authsvc-man/transaction.h"

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"

namespace Transact {

namespace {

std::wstring TextOf(const std::exception& e) { return ob_str::ToWide(ob::GetExceptionText(e), CP_UTF8); }

}  // namespace

void Transaction_handle::AddRollback(Action action) { m_rollbacks.push_front(std::move(action)); }

void Transaction_handle::AddCommit(Action action) { m_commits.push_back(std::move(action)); }

Transaction_owner::Transaction_owner(std::shared_ptr<Core::Multilevel_tracer> tracer)
    : m_tracer(Core::tracer_or_null(tracer)), m_handle(std::make_shared<Transaction_handle>()) {}

Transaction_owner::~Transaction_owner() {
  std::deque<Action> rollbacks;
  // The list is moved out first because the handle is shared: an action that registers another
  // while running changes the handle's list, not the one being walked.
  rollbacks.swap(m_handle->m_rollbacks);
  m_handle->m_commits.clear();
  for (const Action& action : rollbacks) Guarded(action);
}

void Transaction_owner::Commit() {
  // Rollbacks go before the first commit action runs, so a commit action that throws cannot lead
  // to the earlier work being undone.
  m_handle->m_rollbacks.clear();
  std::deque<Action> commits;
  commits.swap(m_handle->m_commits);
  for (const Action& action : commits) Guarded(action);
}

void Transaction_owner::Guarded(const Action& action) const {
  if (!action) return;
  try {
    action();
  } catch (const std::exception& e) {
    // Guarded also runs from the destructor, where an escaping exception would end the process, so
    // a throwing tracer is swallowed too.
    try {
      m_tracer->trace(2, L"Function failed during transact operation. " + TextOf(e));
    } catch (...) {
    }
  } catch (...) {
    // Only standard exceptions are raised by the steps; anything else is noted
    // and the next action still runs.
    try {
      m_tracer->trace(2, L"Function failed during transact operation. Unknown exception");
    } catch (...) {
    }
  }
}

std::unique_ptr<Transaction_owner> MakeTransaction(std::shared_ptr<Core::Multilevel_tracer> tracer) {
  return std::make_unique<Transaction_owner>(std::move(tracer));
}

Command_runner::Command_runner(std::shared_ptr<Core::Multilevel_tracer> tracer)
    : m_tracer(Core::tracer_or_null(tracer)) {}

Command_runner::~Command_runner() {
  std::deque<Action> undos;
  undos.swap(m_undos);
  try {
    for (const Action& undo : undos) {
      try {
        if (undo) undo();
      } catch (const std::exception& e) {
        m_tracer->trace(2, L"Rollbacking command failed. " + TextOf(e));
      }
    }
  } catch (...) {
    try {
      m_tracer->trace(4, L"Unexpected exception type during rollback");
    } catch (...) {
    }
  }
}

void Command_runner::Execute(const Action& action, const Action& undo) {
  if (undo) {
    auto done = std::make_shared<bool>(false);
    // Listing the undo before the action means that a failure to allocate the entry stops the
    // action from starting. The shared flag, set after the action returns, tells the undo whether
    // there is work to reverse.
    m_undos.push_front([done, undo] {
      if (*done) undo();
    });
    if (action) action();
    *done = true;
    return;
  }
  if (action) action();
}

void Command_runner::AddUndo(Action undo) { m_undos.push_front(std::move(undo)); }

void Command_runner::Commit() { m_undos.clear(); }

std::unique_ptr<Command_runner> MakeCommandRunner(std::shared_ptr<Core::Multilevel_tracer> tracer) {
  return std::make_unique<Command_runner>(std::move(tracer));
}

}  // namespace Transact
