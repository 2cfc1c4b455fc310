/*
 * Runs the undo actions from the destructor, so leaving a scope by an exception undoes its steps
 * during unwinding.
 */
#include "db-util/rollback-journal.h"

#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"

RollbackJournal::~RollbackJournal() { Rollback(); }

void RollbackJournal::Push(std::function<void()> undo, std::string name) {
  m_steps.emplace_back(std::move(undo), std::move(name));
}

// The swap also frees the storage; the destructor then finds nothing to run.
void RollbackJournal::Commit() { std::vector<std::pair<std::function<void()>, std::string>>().swap(m_steps); }

void RollbackJournal::Rollback() noexcept {
  while (!m_steps.empty()) {
    auto& [undo, name] = m_steps.back();
    ob_log::InfoFormat("Rollback step \"%s\"...", name);
    try {
      undo();
    } catch (const std::exception& e) {
      ob_log::LogError(e, name.c_str());
    } catch (...) {
      ob_log::ErrorFormat("Unexpected error on rollback step %s", name);
    }
    // Removed after the run, because undo and name are references into this element.
    m_steps.pop_back();
  }
}
