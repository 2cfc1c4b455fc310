// CPageCalls: the daemon calls of one console page or dialog, off the window
// thread. The window thread never waits on the daemon:
//   - Run(call, apply) queues `call` for the page's worker (one thread per page,
//     started on the first call), which runs the calls one after another in the
//     order they were queued;
//   - when a call has answered, the worker posts kPageCallAnsweredMessage to the
//     page; the page's handling of it calls Deliver, which hands each answer to
//     its `apply` on the window thread, in the order of the calls: boxes,
//     refreshes and focus happen there;
//   - while a call is out (queued, running or its answer not yet applied) the
//     page is Busy; a command that must see the answers first goes through
//     WhenIdle, which runs it at once when idle, else after the last answer;
//   - Close (the page's WM_DESTROY, or the destructor) drops the calls not yet
//     run and every answer: nothing reaches the page after it. It never waits:
//     a worker still in its call is let go and ends on its own when that call
//     answers. The program's end waits for such workers, within a bound and
//     off any window (WaitLetGoCalls), so a write the daemon is still making
//     when its page closes is not cut by the process leaving;
//   - a job of a page's own (not a call of its worker, e.g. a refresh on a
//     thread of its own) that its owner lets go while it runs holds a
//     CLetGoToken until it ends: it is counted with the workers let go and the
//     program's end waits for it the same way;
//   - Detach, for calls owned by something that outlives the page (a wizard
//     whose writes must be made after its sheet has gone): the page's answers
//     are dropped and none is posted after, but the calls queued are still
//     made in order, and calls queued later too; the owner ends them with
//     WaitQueuedMade and Close off the window thread.
// A call runs without the page: it may hold only copies of what it sends (never
// the page or its members), so a worker let go touches nothing of a page gone.
// With a wait cursor asked for, the cursor is the wait cursor from Run until the
// answer is applied (the page answers WM_SETCURSOR through SetCursorWhileBusy).
//
// All members but the worker's own run on the window thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "console-pages/held-starts.h"
#include "platform/base/never-destroyed.h"
#include "platform/com/objbase.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/winuser.h"

namespace console {

// Posted to a page when one of its daemon calls has answered.
inline constexpr UINT kPageCallAnsweredMessage = WM_APP + 0x3A1;

// What a call gave: its value, or what it threw (Get rethrows it).
template <typename R>
class CCallAnswer {
 public:
  const R& Get() const {
    if (m_error) std::rethrow_exception(m_error);
    return *m_value;
  }
  bool Failed() const { return static_cast<bool>(m_error); }
  std::optional<R> m_value;
  std::exception_ptr m_error;
};

template <>
class CCallAnswer<void> {
 public:
  void Get() const {
    if (m_error) std::rethrow_exception(m_error);
  }
  bool Failed() const { return static_cast<bool>(m_error); }
  std::exception_ptr m_error;
};

class CPageCalls {
 public:
  // The bound a loader waits for the page's calls (WaitQueuedMade), and the
  // program's end for the calls its closed pages let go (WaitLetGoCalls).
  static constexpr unsigned kCloseBoundMs = 5000;

  // Counts its holder with the workers let go for as long as it lives
  // (WaitLetGoCalls waits until every token has gone). Any thread.
  class CLetGoToken {
   public:
    CLetGoToken() {
      std::lock_guard<std::mutex> guard(LetGo().lock);
      ++LetGo().running;
    }
    ~CLetGoToken() {
      std::lock_guard<std::mutex> guard(LetGo().lock);
      --LetGo().running;
      LetGo().changed.notify_all();
    }
    CLetGoToken(const CLetGoToken&) = delete;
    CLetGoToken& operator=(const CLetGoToken&) = delete;
  };

  CPageCalls() : m_state(std::make_shared<SState>()) {}
  CPageCalls(const CPageCalls&) = delete;
  CPageCalls& operator=(const CPageCalls&) = delete;
  ~CPageCalls() { Close(); }

  // The window the answers are posted to (the page's own).
  void Attach(HWND page) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->page = page;
  }

  // Queues `call` (run on the worker) and its `apply` (run on the window
  // thread with a CCallAnswer of what `call` returned or threw). Nothing once
  // closed.
  template <typename Call, typename Apply>
  void Run(Call call, Apply apply, bool waitCursor = false) {
    using R = std::invoke_result_t<Call&>;
    auto answer = std::make_shared<CCallAnswer<R>>();
    {
      std::lock_guard<std::mutex> guard(m_state->lock);
      if (m_state->closed) return;
      ++m_state->queued;
      m_state->jobs.push_back(SJob{
          [answer, call = std::move(call)]() mutable {
            try {
              if constexpr (std::is_void_v<R>) call();
              else answer->m_value.emplace(call());
            } catch (...) {
              answer->m_error = std::current_exception();
            }
          },
          [answer, apply = std::move(apply)]() mutable { apply(*answer); }});
      m_state->changed.notify_all();
    }
    StartWorker();
    if (m_detached) return;  // no page takes the answer
    ++m_out;
    if (waitCursor) {
      if (m_waiting++ == 0) m_savedCursor = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
      m_waitFlags.push_back(true);
    } else {
      m_waitFlags.push_back(false);
    }
  }

  // A call is queued, running or its answer is not applied yet.
  bool Busy() const { return m_out > 0; }

  // From another thread (the page's loader, whose next call must follow the
  // page's): waits at most timeoutMs until every call queued so far has been
  // made (its answer may still wait to be applied). False on the time-out or
  // once the page has closed.
  bool WaitQueuedMade(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(m_state->lock);
    const std::uint64_t target = m_state->queued;
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_state->closed || m_state->made >= target; }) &&
           !m_state->closed;
  }

  // From any thread: Close has run (nothing more is made or applied).
  bool Closed() const {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->closed;
  }

  // Runs `command` now when no call is out, else once the answers are applied.
  void WhenIdle(std::function<void()> command) {
    if (!Busy() && m_deferred.empty()) {
      command();
      return;
    }
    m_deferred.push_back(std::move(command));
  }

  // From the page's handling of kPageCallAnsweredMessage: applies the answers
  // in, in call order; then the commands waiting for the page to be idle.
  void Deliver() {
    // An apply or a command that shows a box pumps messages: the answers that
    // come then wait for the outer Deliver, so each is applied after the one
    // before it has ended.
    if (m_delivering) {
      m_redeliver = true;
      return;
    }
    m_delivering = true;
    do {
      m_redeliver = false;
      for (;;) {
        std::function<void()> apply;
        {
          std::lock_guard<std::mutex> guard(m_state->lock);
          if (m_state->closed || m_state->answers.empty()) break;
          apply = std::move(m_state->answers.front());
          m_state->answers.pop_front();
        }
        --m_out;
        const bool waited = !m_waitFlags.empty() && m_waitFlags.front();
        if (!m_waitFlags.empty()) m_waitFlags.pop_front();
        if (waited && --m_waiting == 0) ::SetCursor(m_savedCursor ? m_savedCursor : ::LoadCursorW(nullptr, IDC_ARROW));
        apply();
      }
      if (!Busy() && !m_deferred.empty()) {
        auto command = std::move(m_deferred.front());
        m_deferred.pop_front();
        command();
        m_redeliver = true;
      }
    } while (m_redeliver);
    m_delivering = false;
  }

  // For the page's WM_SETCURSOR: true (the wait cursor set) while a call that
  // asked for it is out.
  bool SetCursorWhileBusy() const {
    if (m_waiting == 0) return false;
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    return true;
  }

  // The page goes, its calls stay: every answer is dropped and none is posted
  // after; the calls queued, and those queued from now on, are made in order.
  void Detach() {
    {
      std::lock_guard<std::mutex> guard(m_state->lock);
      m_state->detached = true;
      m_state->answers.clear();
    }
    m_detached = true;
    ForgetAnswers();
  }

  // Drops every call not yet run and every answer, without waiting: a worker
  // still in its call is let go. True when the worker had ended.
  bool Close() {
    *m_kept = false;
    bool ended = true;
    {
      std::lock_guard<std::mutex> guard(m_state->lock);
      m_state->closed = true;
      m_state->jobs.clear();
      m_state->answers.clear();
      m_state->changed.notify_all();
      if (m_worker.joinable()) {
        // A worker between calls ends at once on `closed`: it is joined.
        ended = m_state->ended || !m_state->inCall;
        if (!ended) {
          // Counted under the state's lock: the worker's end, which uncounts
          // it, takes that lock first too.
          m_state->letGo.emplace();
        }
      }
    }
    ForgetAnswers();
    if (!m_worker.joinable()) return true;
    if (ended) m_worker.join();
    else m_worker.detach();  // it holds only the shared state and ends with its call
    return ended;
  }

  // At the program's end, its windows gone: waits at most timeoutMs for the
  // workers that closed pages let go in their calls. True when none is left.
  static bool WaitLetGoCalls(unsigned timeoutMs) {
    SLetGo& letGo = LetGo();
    std::unique_lock<std::mutex> lock(letGo.lock);
    return letGo.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return letGo.running == 0; });
  }

  // How many workers and jobs let go are still running.
  static int LetGoCount() {
    std::lock_guard<std::mutex> guard(LetGo().lock);
    return LetGo().running;
  }

 private:
  struct SJob {
    std::function<void()> call;
    std::function<void()> apply;
  };
  struct SState {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<SJob> jobs;
    std::deque<std::function<void()>> answers;
    HWND page = nullptr;
    bool closed = false;
    bool detached = false;
    bool inCall = false;  // the worker is making a call
    std::optional<CLetGoToken> letGo;  // Close let the worker go in its call
    bool ended = false;
    std::uint64_t queued = 0;  // calls queued since the start
    std::uint64_t made = 0;    // calls made since the start (dropped ones never are)
  };

  // The workers let go, process-wide. Never destroyed: a worker may end after
  // the statics have gone.
  struct SLetGo {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
  };
  static SLetGo& LetGo() {
    static platform::TNeverDestroyed<SLetGo> letGo;
    return *letGo;
  }

  // No answer is waited for any more: the deferred commands go, and the wait
  // cursor with them.
  void ForgetAnswers() {
    m_deferred.clear();
    m_waitFlags.clear();
    m_out = 0;
    if (m_waiting > 0) {
      m_waiting = 0;
      ::SetCursor(m_savedCursor ? m_savedCursor : ::LoadCursorW(nullptr, IDC_ARROW));
    }
  }

  // A call queued while the page host makes the page waits for the worker
  // until the host has painted the page (CHeldStarts).
  void StartWorker() {
    if (m_worker.joinable() || *m_kept) return;
    if (CHeldStarts::Holding()) {
      *m_kept = true;
      CHeldStarts::Keep([this, kept = m_kept] {
        if (!*kept) return;  // closed or gone meanwhile
        *kept = false;
        StartWorker();
      });
      return;
    }
    m_worker = std::thread([state = m_state] { Work(state); });
  }

  static void Work(const std::shared_ptr<SState>& state) {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    for (;;) {
      SJob job;
      {
        std::unique_lock<std::mutex> lock(state->lock);
        state->changed.wait(lock, [&] { return state->closed || !state->jobs.empty(); });
        if (state->closed) break;
        job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->inCall = true;
      }
      job.call();
      std::lock_guard<std::mutex> guard(state->lock);
      state->inCall = false;
      ++state->made;
      state->changed.notify_all();
      if (state->closed) break;
      if (state->detached) continue;  // no page takes the answer
      state->answers.push_back(std::move(job.apply));
      PostMessageW(state->page, kPageCallAnsweredMessage, 0, 0);
    }
    if (com) CoUninitialize();
    std::lock_guard<std::mutex> guard(state->lock);
    state->ended = true;
    state->changed.notify_all();
    state->letGo.reset();
  }

  std::shared_ptr<SState> m_state;
  std::thread m_worker;
  // A worker start kept by CHeldStarts and not yet made.
  std::shared_ptr<bool> m_kept = std::make_shared<bool>(false);
  int m_out = 0;
  int m_waiting = 0;
  HCURSOR m_savedCursor = nullptr;
  std::deque<bool> m_waitFlags;
  std::deque<std::function<void()>> m_deferred;
  bool m_delivering = false;
  bool m_redeliver = false;
  bool m_detached = false;
};

// A dialog's OK whose call ends it: the call runs on the dialog's worker under
// the wait cursor (`*saving`, when given, set while it is out). When it answers
// the dialog ends with IDOK (`ended` set), or `failed` tells why and the dialog
// stays with its edits, so the administrator may try again or cancel.
template <class Call>
void RunThenEnd(CPageCalls& calls, HWND dialog, bool& ended, Call call,
                std::function<void(const std::exception&)> failed, bool* saving = nullptr) {
  if (saving) *saving = true;
  calls.Run(std::move(call),
            [dialog, saving, &ended, failed = std::move(failed)](const CCallAnswer<void>& answer) {
              if (saving) *saving = false;
              try {
                answer.Get();
              } catch (const std::exception& e) {
                failed(e);
                return;
              }
              ended = true;
              ::EndDialog(dialog, IDOK);
            },
            true);
}

}  // namespace console

// A dialog's message map entry for its CPageCalls member `calls` (attached to
// the dialog in its WM_INITDIALOG): the answers delivered, the wait cursor while
// a call that asked for it is out, and every call dropped when the dialog goes.
// WM_DESTROY goes on to the entries after it.
#define PAGE_CALLS_DIALOG_HANDLER(calls)                                      \
  if (uMsg == ::console::kPageCallAnsweredMessage) {                          \
    (calls).Deliver();                                                        \
    lResult = 0;                                                              \
    return TRUE;                                                              \
  }                                                                           \
  if (uMsg == WM_SETCURSOR && (calls).SetCursorWhileBusy()) {                 \
    ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, TRUE);                          \
    lResult = TRUE;                                                           \
    return TRUE;                                                              \
  }                                                                           \
  if (uMsg == WM_DESTROY) (calls).Close();
