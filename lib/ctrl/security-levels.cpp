/*
 * Keeps a short list of levels in a map sorted by signed id and translates between id, name and
 * position by walking it. Fill replaces the contents and the getters return copies, so a result
 * outlives a later Fill. Each call takes the class-wide lock anew: a Fill between GetCount and an
 * indexed read can make that index invalid.
 */
#include "ctrl/security-levels.h"

#include <iterator>
#include <mutex>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"

namespace ctrl {

namespace {

// Shared by every instance; a function-local static is made once even when two
// threads arrive together.
std::mutex& ClassLock() {
  static std::mutex lock;
  return lock;
}

[[noreturn]] void InvalidArgument(const char* function, const char* line) {
  ob::ThrowCode(E_INVALIDARG, ob::FormatWhere("..\\source\\SecurityLevels", line, function));
}

}  // namespace

void CSecurityLevels::Fill(unsigned count, const SLevelRecord* records) {
  std::lock_guard guard(ClassLock());
  // Tested before the clear, so a refused call leaves the old list whole. With a count of 0 the
  // records are not read and may be null.
  if (count > kMaxLevels) InvalidArgument("CSecurityLevels::Fill", "20");
  m_levels.clear();
  for (unsigned i = 0; i < count; ++i) {
    const char* name = records[i].name ? records[i].name : "";
    // emplace leaves an existing entry alone: {10, "a"} followed by {10, "again"} keeps "a",
    // though both are logged.
    m_levels.emplace(records[i].id, name);
    ob_log::Print(ob_log::INFO_LEVEL, "** [SECURITY_LEVEL] [ID: %d] [NAME: %s]", records[i].id, name);
  }
}

std::string CSecurityLevels::GetNameByIndex(unsigned index) const {
  std::lock_guard guard(ClassLock());
  if (index >= m_levels.size()) InvalidArgument("CSecurityLevels::GetNameByIndex", "32");
  // Map iterators move one entry at a time, which is cheap with at most five. With ids -5, 10, 20
  // and 30, index 2 reaches 20.
  return std::next(m_levels.begin(), index)->second;
}

std::int32_t CSecurityLevels::GetIdByIndex(unsigned index) const {
  std::lock_guard guard(ClassLock());
  if (index >= m_levels.size()) InvalidArgument("CSecurityLevels::GetIdByIndex", "43");
  return std::next(m_levels.begin(), index)->first;
}

unsigned CSecurityLevels::GetIndexById(std::int32_t id) const {
  std::lock_guard guard(ClassLock());
  const auto it = m_levels.find(id);
  if (it == m_levels.end()) InvalidArgument("CSecurityLevels::GetIndexById", "56");
  // The inverse of GetIdByIndex: the steps from the start to the entry, so id 20 among -5, 10, 20
  // and 30 gives 2.
  return static_cast<unsigned>(std::distance(m_levels.begin(), it));
}

unsigned CSecurityLevels::GetCount() const {
  std::lock_guard guard(ClassLock());
  return static_cast<unsigned>(m_levels.size());
}

}  // namespace ctrl
