#include "refresh-job.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "console-pages/page-calls.h"

namespace kelvo_deploy {

struct CRefreshJob::SShared {
  std::mutex lock;
  bool ended = false;  // the thread has no more to do for the job
  std::optional<console::CPageCalls::CLetGoToken> letGo;
};

CRefreshJob::~CRefreshJob() {
  // The page goes on the window thread while a fetch may be held at the
  // daemon: the job is let go, not waited for.
  if (!m_shared) return;
  std::lock_guard<std::mutex> guard(m_shared->lock);
  if (!m_shared->ended) m_shared->letGo.emplace();
}

bool CRefreshJob::Start(int tab, Fetch fetch, Done done) {
  if (m_future.valid() || tab < 0 || tab >= kTabCount) return false;
  m_tab = tab;
  m_fetched = std::make_shared<std::atomic<bool>>(false);
  m_shared = std::make_shared<SShared>();
  auto promise = std::make_shared<std::promise<Result>>();
  m_future = promise->get_future();
  std::thread([promise, fetch = std::move(fetch), done = std::move(done), fetched = m_fetched,
               shared = m_shared]() mutable {
    Result result;
    try {
      result.rows = fetch();
      result.ok = true;
    } catch (const std::exception& error) {
      result.error = error.what();
    } catch (...) {
      result.error = "unknown failure";
    }
    fetch = nullptr;
    fetched->store(true);
    promise->set_value(std::move(result));
    promise.reset();
    bool letGo = false;
    {
      std::lock_guard<std::mutex> guard(shared->lock);
      shared->ended = true;
      letGo = shared->letGo.has_value();
    }
    // A job let go tells no one: its page has gone.
    if (done && !letGo) done();
    done = nullptr;
    fetched.reset();
    // Uncounted last, once nothing of the job's is left to run or free.
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->letGo.reset();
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
