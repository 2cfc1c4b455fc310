#include "refresh-job.h"

#include <chrono>
#include <exception>
#include <thread>

namespace kelvo_deploy {

CRefreshJob::~CRefreshJob() {
  // The page closing while a fetch is held at the daemon goes within the bound;
  // the job's thread holds only its own copies and ends when the fetch answers.
  if (m_future.valid()) m_future.wait_for(std::chrono::milliseconds(kGoBoundMs));
}

bool CRefreshJob::Start(int tab, Fetch fetch, Done done) {
  if (m_future.valid() || tab < 0 || tab >= kTabCount) return false;
  m_tab = tab;
  m_fetched = std::make_shared<std::atomic<bool>>(false);
  auto promise = std::make_shared<std::promise<Result>>();
  m_future = promise->get_future();
  std::thread([promise, fetch = std::move(fetch), done = std::move(done), fetched = m_fetched] {
    Result result;
    try {
      result.rows = fetch();
      result.ok = true;
    } catch (const std::exception& error) {
      result.error = error.what();
    } catch (...) {
      result.error = "unknown failure";
    }
    fetched->store(true);
    promise->set_value(std::move(result));
    if (done) done();
  }).detach();
  return true;
}

std::optional<CRefreshJob::Outcome> CRefreshJob::Complete(std::array<Rows, kTabCount>& rows) {
  // The fetch has ended once the flag is set; the result follows at once, so
  // the wait below is short.
  if (!m_future.valid() || !m_fetched->load()) return std::nullopt;
  Result result = m_future.get();
  Outcome outcome{m_tab, result.ok, std::move(result.error)};
  if (result.ok) rows[m_tab].swap(result.rows);
  return outcome;
}

}  // namespace kelvo_deploy
