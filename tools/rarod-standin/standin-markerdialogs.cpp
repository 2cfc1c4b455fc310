/*
 * Serves the marker dialog calls from one in-memory state that the test's setters and the
 * installed handlers both change. A test sets data or refusal texts, Install registers the
 * handlers on a model, and each served call then reads or updates the state under the same mutex.
 * Setters may run before or after Install, because the handlers look at the state anew on every
 * call.
 */
#include "tools/rarod-standin/standin-markerdialogs.h"

namespace rarod_standin {

CMarkerDialogsModel::CMarkerDialogsModel() : m_shared(std::make_shared<SShared>()) {}

CMarkerDialogsModel::SState CMarkerDialogsModel::State() const {
  std::lock_guard guard(m_shared->lock);
  return m_shared->state;
}

// Replaces everything at once, including the refusal texts and the recorded tests, so a partial
// change has to start from State().
void CMarkerDialogsModel::SetState(SState state) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state = std::move(state);
}

void CMarkerDialogsModel::SetMatrix(std::vector<rarod::smarker_pair_t> matrix) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.matrix = std::move(matrix);
}

void CMarkerDialogsModel::SetConflicts(const std::wstring& vm, std::vector<rarod::smarker_conflict_t> conflicts) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.conflicts[vm] = std::move(conflicts);
}

void CMarkerDialogsModel::ResolveConflicts() {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.conflicts.clear();
}

void CMarkerDialogsModel::SetEmail(rarod::email_settings_t email) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.email = std::move(email);
}

// An empty text turns the refusal off again; the same holds for the two setters below.
void CMarkerDialogsModel::RefuseTests(std::string text) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.testRefusal = std::move(text);
}

void CMarkerDialogsModel::RefuseChecks(std::string text) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.checkRefusal = std::move(text);
}

void CMarkerDialogsModel::RefuseEmail(std::string text) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.emailRefusal = std::move(text);
}

void CMarkerDialogsModel::Install(CRarodModel& model) {
  // The handlers capture this pointer by value and not `this`, so the state lives as long as a
  // handler does.
  const std::shared_ptr<SShared> shared = m_shared;
  model.SetHandler<CallId::GetAllowedSmarkerCombinationsMatrix>([shared](const auto&) {
    std::lock_guard guard(shared->lock);
    return std::make_tuple(shared->state.matrix);
  });
  model.SetHandler<CallId::SetAllowedSmarkerCombinationsMatrix>([shared](const auto& request) {
    std::lock_guard guard(shared->lock);
    shared->state.matrix = std::get<0>(request);
    return std::tuple<>();
  });
  model.SetHandler<CallId::CheckSmarkersConsistency>([shared](const auto& request) {
    std::lock_guard guard(shared->lock);
    // The throw releases the lock, and the wrapper made by SetHandler turns the CRefusal into an
    // answer with status 1.
    if (!shared->state.checkRefusal.empty()) throw CRefusal{1, shared->state.checkRefusal};
    // Looked up with find, so checking an unknown machine adds no entry to the map.
    const auto found = shared->state.conflicts.find(std::get<1>(request));
    return std::make_tuple(found == shared->state.conflicts.end() ? std::vector<rarod::smarker_conflict_t>{}
                                                                   : found->second);
  });
  model.SetHandler<CallId::GetEmailNotificationsSettings>([shared](const auto&) {
    std::lock_guard guard(shared->lock);
    if (!shared->state.emailRefusal.empty()) throw CRefusal{1, shared->state.emailRefusal};
    return std::make_tuple(shared->state.email);
  });
  model.SetHandler<CallId::SetEmailNotificationsSettings>([shared](const auto& request) {
    std::lock_guard guard(shared->lock);
    // Refused before the assignment, so a refused write leaves the stored settings as they were.
    if (!shared->state.emailRefusal.empty()) throw CRefusal{1, shared->state.emailRefusal};
    shared->state.email = std::get<0>(request);
    return std::tuple<>();
  });
  model.SetHandler<CallId::TestEmailAlert>([shared](const auto& request) {
    std::lock_guard guard(shared->lock);
    // Recorded before the refusal is considered, so a refused test still appears in testsSent.
    shared->state.testsSent.push_back(std::get<0>(request));
    if (!shared->state.testRefusal.empty()) throw CRefusal{1, shared->state.testRefusal};
    return std::tuple<>();
  });
}

}  // namespace rarod_standin
