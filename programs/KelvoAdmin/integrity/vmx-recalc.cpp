/*
 * Runs a batch of checksum jobs on a detached thread and hands the outcome back through a block
 * that the object and the thread share. Start claims the busy flag and launches the worker, which
 * gathers states and errors in local variables, publishes them under the lock, posts the done
 * message and then clears busy. TakeResults and WaitFor are the owner's side: one moves the
 * published results out, the other sleeps until busy falls.
 */
#include "vmx-recalc.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/utf8.h"

namespace vmx_diff_ui {

struct CRecalculation::SShared {
  std::mutex lock;
  std::condition_variable idle;
  bool busy = false;
  bool done = false;
  SRecalcResults results;
};

CRecalculation::CRecalculation()
    : CRecalculation([](const SRecalcJob& job) {
        std::uint64_t time = 0;
        cmidRecalculateChecksums(job.host, job.vmxPath, job.uid, &time);
      }) {}

CRecalculation::CRecalculation(Recalculate recalculate)
    : m_shared(std::make_shared<SShared>()), m_recalculate(std::move(recalculate)) {}

// Neither joins nor waits. The worker has its own reference to the shared block and its own copy
// of the callback, so both outlive this object if a run is still going.
CRecalculation::~CRecalculation() = default;

bool CRecalculation::Start(HWND notify, std::vector<SRecalcJob> jobs) {
  {
    std::lock_guard guard(m_shared->lock);
    if (m_shared->busy) return false;
    m_shared->busy = true;
    m_shared->done = false;
    m_shared->results = {};
  }
  std::thread([shared = m_shared, recalculate = m_recalculate, notify, jobs = std::move(jobs)] {
    ob_log::Debug("RunCalculation");
    ::PostMessageW(notify, kMsgRecalcStarted, 0, 0);
    SRecalcResults results;
    std::map<std::wstring, std::wstring> errors;
    for (const auto& job : jobs) {
      const std::wstring& name = job.name.empty() ? job.uid : job.name;
      ob_log::InfoFormat("Accepting vmx file changes for '%s' (vmx path: '%s')  on '%s' server.", name, job.vmxPath,
                         job.host);
      try {
        recalculate(job);
        results.states[job.uid] = L'R';
      } catch (const std::exception& e) {
        // A failed job gets no entry in the states, so its row keeps its old letter, and the loop
        // goes on with the next job.
        const std::string text = ob::GetExceptionText(e);
        ob_log::ErrorFormat("Error during the checksum update: %s", text);
        errors[name] = platform::WideFromUtf8(text);
      }
    }
    results.errors = FormatErrors(errors);
    {
      std::lock_guard guard(shared->lock);
      shared->results = std::move(results);
      shared->done = true;
    }
    // The results are posted before the run counts as ended, so whoever waited
    // for the end finds the message queued. A window that is gone by now takes
    // nothing: the post fails harmlessly.
    ::PostMessageW(notify, kMsgRecalcDone, 0, 0);
    {
      std::lock_guard guard(shared->lock);
      shared->busy = false;
    }
    shared->idle.notify_all();
  }).detach();
  return true;
}

bool CRecalculation::Busy() const {
  std::lock_guard guard(m_shared->lock);
  return m_shared->busy;
}

SRecalcResults CRecalculation::TakeResults() {
  std::lock_guard guard(m_shared->lock);
  // The done flag rises before busy falls, so a handler of the done message can take the results
  // even while Busy still answers true.
  if (!m_shared->done) return {};
  m_shared->done = false;
  return std::move(m_shared->results);
}

bool CRecalculation::WaitFor(std::chrono::milliseconds bound) {
  std::unique_lock guard(m_shared->lock);
  // The condition is tested before sleeping: an idle object answers true at once, and a bound of
  // zero merely polls.
  return m_shared->idle.wait_for(guard, bound, [&] { return !m_shared->busy; });
}

std::wstring CRecalculation::FormatErrors(const std::map<std::wstring, std::wstring>& errors) {
  std::wstring out;
  for (const auto& [name, text] : errors) {
    out += L"\"" + name + L"\" : \"" + text + L"\"\r\n";
    out += std::wstring(72, L'-') + L"\r\n";
  }
  return out;
}

}  // namespace vmx_diff_ui
