// RollbackJournal: the named undo actions of a change made in several steps. Each
// successful step records its undo action; destroying the journal uncommitted
// runs the recorded actions newest first, logging each, and goes on past one
// that fails. Commit drops them without running any. One thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class RollbackJournal {
 public:
  RollbackJournal() = default;
  ~RollbackJournal();
  RollbackJournal(const RollbackJournal&) = delete;
  RollbackJournal& operator=(const RollbackJournal&) = delete;

  void Push(std::function<void()> undo, std::string name);
  void Commit();

 private:
  void Rollback() noexcept;

  std::vector<std::pair<std::function<void()>, std::string>> m_steps;
};
