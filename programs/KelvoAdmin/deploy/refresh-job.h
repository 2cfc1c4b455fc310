// The deployment page's refresh: a job that only fetches a tab's rows from the
// management daemon on a thread of its own, while the window thread keeps
// reading the rows it has. When the job ends it tells the window thread (a posted
// message); there the new rows replace the tab's rows in one swap, or, when the
// fetch failed, the rows stay as they were and the failure is handed back.
// Anything that asks the administrator (credentials) happens on the window
// thread before Start. One job at a time: a refresh asked while one runs is
// ignored.
// The job's end never waits (the page goes on the window thread): a job still
// running is let go. Its thread holds only its own copies (the fetch and Done
// the caller gave, which must capture no page or member either), does not run
// Done once let go, and is counted with the console's calls let go until it
// ends, so the program's end waits for it within its bound
// (console::CPageCalls::WaitLetGoCalls).
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "deploy-model.h"

namespace kelvo_deploy {

class CRefreshJob {
 public:
  // Runs on the job's thread; throws on failure.
  using Fetch = std::function<Rows()>;
  // Runs on the job's thread once the fetch has ended (posts to the window),
  // unless the job has gone by then.
  using Done = std::function<void()>;

  CRefreshJob() = default;
  ~CRefreshJob();  // returns at once: a running job is let go
  CRefreshJob(const CRefreshJob&) = delete;
  CRefreshJob& operator=(const CRefreshJob&) = delete;

  // False (and nothing started) while an earlier job has not been completed.
  bool Start(int tab, Fetch fetch, Done done);
  bool Running() const { return m_future.valid(); }

  struct Outcome {
    int tab = -1;
    bool ok = false;
    std::string error;  // the failure's text when not ok
  };
  // Window thread, after Done: swaps the fetched rows into `rows[tab]` or keeps
  // them on failure. Nothing (and the job still running) when it has not ended.
  std::optional<Outcome> Complete(std::array<Rows, kTabCount>& rows);

 private:
  struct Result {
    Rows rows;
    bool ok = false;
    std::string error;
  };
  // What the job's end and its thread decide under one lock: whether the
  // thread had ended, or was let go (and counted) before it did.
  struct SShared;

  std::future<Result> m_future;
  std::shared_ptr<std::atomic<bool>> m_fetched;  // set on the job thread before Done
  std::shared_ptr<SShared> m_shared;              // the running job's, once started
  int m_tab = -1;
};

}  // namespace kelvo_deploy
