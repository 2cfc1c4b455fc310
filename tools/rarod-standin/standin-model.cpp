/*
 * Decides what each call is answered with and records what was asked, for connection threads and a
 * test working at the same time. AnswerFor tries the interceptor first, then the call's handler,
 * then its set answer. One mutex guards all state, but callbacks are copied under it and run after
 * it is released. RecordOpening and RecordRequest raise running totals and wake the threads
 * blocked in the matching wait.
 */
#include "tools/rarod-standin/standin-model.h"

#include <chrono>

namespace rarod_standin {

// The status goes first, as in ResultBytes, so a reader can tell a refusal from a result before
// decoding the rest.
Bytes RefusalBytes(std::int32_t status, const std::string& text) {
  Bytes bytes = rarod::Encode(status);
  const Bytes encoded = rarod::Encode(text);
  bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  return bytes;
}

void CRarodModel::SetRefusal(std::int32_t callId, std::int32_t status, const std::string& text) {
  SetAnswer(callId, {RefusalBytes(status, text), false});
}

void CRarodModel::SetRawHandler(std::int32_t callId, std::function<CAnswer(const Bytes& request)> handler) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A handler hides any set answer for the same id, whichever was set last, until Clear removes
  // it.
  m_handlers[callId] = std::move(handler);
}

void CRarodModel::SetDrop(std::int32_t callId) { SetAnswer(callId, {{}, true}); }

void CRarodModel::SetAnswer(std::int32_t callId, CAnswer answer) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_answers[callId] = std::make_shared<const CAnswer>(std::move(answer));
}

void CRarodModel::SetOpeningRefusal(std::int32_t status, const std::string& text) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_openingRefusal.emplace(status, text);
}

void CRarodModel::SetKerberosCheck(std::function<void(const std::string& principal)> check) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_kerberosCheck = std::move(check);
}

// The log switch and the interceptor token keep their values. Because the token goes on counting,
// one handed out before Clear cannot remove an interceptor set after it: with token 1 cleared and
// 2 in use, ClearInterceptor(1) does nothing.
void CRarodModel::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_answers.clear();
  m_handlers.clear();
  m_counts.clear();
  m_lastRequests.clear();
  m_openingRefusal.reset();
  m_kerberosCheck = nullptr;
  m_openings.clear();
  m_openingCount = 0;
  m_interceptor = nullptr;
  m_connections = 0;
  m_log.clear();
  m_logBytes = 0;
  m_logCount = 0;
}

std::uint64_t CRarodModel::SetInterceptor(Interceptor interceptor) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_interceptor = std::move(interceptor);
  return ++m_interceptorToken;
}

void CRarodModel::ClearInterceptor(std::uint64_t token) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (token == m_interceptorToken) m_interceptor = nullptr;
}

std::shared_ptr<const CAnswer> CRarodModel::AnswerFor(std::int32_t callId, const Bytes& request,
                                                      std::uint64_t connection) const {
  // Copied so that it can run unlocked: the mutex is not recursive, so a callback that used the
  // model under the lock would deadlock, and a slow one would stall every other connection.
  Interceptor interceptor;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    interceptor = m_interceptor;
  }
  if (interceptor) {
    if (auto answer = interceptor(connection, callId, request))
      return std::make_shared<const CAnswer>(std::move(*answer));
  }
  std::function<CAnswer(const Bytes&)> handler;
  {
    // The lock is taken afresh, so a handler or answer set while the interceptor ran is already
    // seen here.
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_handlers.find(callId);
    if (found == m_handlers.end()) {
      const auto answer = m_answers.find(callId);
      if (answer == m_answers.end()) return nullptr;
      return answer->second;
    }
    handler = found->second;
  }
  // Exceptions pass through to the caller. Handlers set through SetHandler turn a CRefusal into an
  // answer themselves; a raw handler has to do so on its own.
  return std::make_shared<const CAnswer>(handler(request));
}

std::optional<std::pair<std::int32_t, std::string>> CRarodModel::OpeningRefusal() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_openingRefusal;
}

std::optional<CRefusal> CRarodModel::CheckKerberosLogin(const std::string& principal) const {
  std::function<void(const std::string&)> check;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    check = m_kerberosCheck;
  }
  if (!check) return std::nullopt;
  try {
    check(principal);
  } catch (const CRefusal& refusal) {
    return refusal;
  }
  return std::nullopt;
}

void CRarodModel::RecordOpening(COpening opening) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_openings.push_back(std::move(opening));
    // The total never drops with the trimming below: after 1025 openings 1024 are kept, yet the
    // count is 1025.
    ++m_openingCount;
    if (m_openings.size() > kKeptOpenings) m_openings.pop_front();
  }
  m_openingRecorded.notify_all();
}

std::vector<COpening> CRarodModel::Openings() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return std::vector<COpening>(m_openings.begin(), m_openings.end());
}

std::size_t CRarodModel::OpeningCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_openingCount;
}

bool CRarodModel::WaitForOpenings(std::size_t n) const {
  std::unique_lock<std::mutex> guard(m_lock);
  // The condition is tested before sleeping, so a total already reached returns at once.
  return m_openingRecorded.wait_for(guard, std::chrono::minutes(1), [&] { return m_openingCount >= n; });
}

std::uint64_t CRarodModel::NewConnection() {
  std::lock_guard<std::mutex> guard(m_lock);
  return ++m_connections;
}

void CRarodModel::RecordRequest(std::int32_t callId, Bytes request, std::uint64_t connection) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_counts[callId];
    if (m_logOn) {
      m_logBytes += request.size();
      // Logged as a copy, because the request itself is moved into m_lastRequests below.
      m_log.push_back({connection, callId, request});
      ++m_logCount;
      // Drops the oldest entries until both limits hold, but the byte limit never removes the
      // newest one. Requests of 40 and then 30 MiB exceed 64 MiB together, so the first goes; a
      // single 70 MiB request stays.
      while (m_log.size() > kKeptCalls || (m_logBytes > kKeptCallBytes && m_log.size() > 1)) {
        m_logBytes -= m_log.front().request.size();
        m_log.pop_front();
      }
    }
    m_lastRequests[callId] = std::move(request);
  }
  m_callLogged.notify_all();
}

void CRarodModel::SetCallLog(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Entries already logged stay. While off, per-id counts and last requests are still kept, but
  // LoggedCallCount stands still, so WaitForCalls sees no progress.
  m_logOn = on;
}

std::vector<CLoggedCall> CRarodModel::CallLog() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return std::vector<CLoggedCall>(m_log.begin(), m_log.end());
}

std::size_t CRarodModel::LoggedCallCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_logCount;
}

bool CRarodModel::WaitForCalls(std::size_t n) const {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_callLogged.wait_for(guard, std::chrono::minutes(1), [&] { return m_logCount >= n; });
}

std::size_t CRarodModel::CallCount(std::int32_t callId) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_counts.find(callId);
  return found == m_counts.end() ? 0 : found->second;
}

Bytes CRarodModel::LastRequestBytes(std::int32_t callId) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_lastRequests.find(callId);
  // Empty bytes are also returned for a call that never came; CallCount tells whether it did.
  return found == m_lastRequests.end() ? Bytes{} : found->second;
}

}  // namespace rarod_standin
