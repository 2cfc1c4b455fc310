// The transactional runner of the registration: a transaction owner whose handle
// the steps use to register what undoes their work (rollback actions, run newest
// first when the owner goes without Commit) and what finishes it (commit actions,
// run in the order added by Commit); and a command runner that pairs each action
// with its undo. Actions that throw never stop the others: a standard exception
// is logged through the tracer at WARNING and the next action runs. One thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "authsvc-man/tracer.h"

namespace Transact {

using Action = std::function<void()>;

class Transaction_handle {
 public:
  // Puts the action at the front of the rollback list.
  void AddRollback(Action action);
  // Puts the action at the back of the commit list.
  void AddCommit(Action action);

 private:
  friend class Transaction_owner;
  std::deque<Action> m_rollbacks;
  std::deque<Action> m_commits;
};

class Transaction_owner {
 public:
  explicit Transaction_owner(std::shared_ptr<Core::Multilevel_tracer> tracer);
  // Runs the rollback actions still listed, front first; drops the commits.
  ~Transaction_owner();
  Transaction_owner(const Transaction_owner&) = delete;
  Transaction_owner& operator=(const Transaction_owner&) = delete;

  std::shared_ptr<Transaction_handle> MakeHandle() const { return m_handle; }
  // Drops the rollback actions unrun, then runs every commit action in order.
  void Commit();

 private:
  void Guarded(const Action& action) const;

  std::shared_ptr<Core::Multilevel_tracer> m_tracer;
  std::shared_ptr<Transaction_handle> m_handle;
};

std::unique_ptr<Transaction_owner> MakeTransaction(std::shared_ptr<Core::Multilevel_tracer> tracer);

class Command_runner {
 public:
  explicit Command_runner(std::shared_ptr<Core::Multilevel_tracer> tracer);
  // Rolls back: each undo front first; a standard exception is logged at WARNING
  // ("Rollbacking command failed. ...") and the next runs; any other exception is
  // logged at VERBOSE and ends the rollback.
  ~Command_runner();
  Command_runner(const Command_runner&) = delete;
  Command_runner& operator=(const Command_runner&) = delete;

  // With an undo: lists it first (run on rollback only once the action has
  // returned), then runs the action. An action's exception leaves unchanged.
  void Execute(const Action& action, const Action& undo);
  // Puts the undo at the front of the undo list.
  void AddUndo(Action undo);
  // Empties the undo list unrun.
  void Commit();

 private:
  std::shared_ptr<Core::Multilevel_tracer> m_tracer;
  std::deque<Action> m_undos;
};

std::unique_ptr<Command_runner> MakeCommandRunner(std::shared_ptr<Core::Multilevel_tracer> tracer);

}  // namespace Transact
