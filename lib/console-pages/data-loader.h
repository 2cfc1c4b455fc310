// CDataLoader<Page>: the background load of one console page. Start runs the
// page's Load on a thread of its own, then posts WM_USER + 12 (wParam the page
// window, lParam Page::IDD) to the page host, which shows the page.
//
// The loader never ends a thread by force (the thread may hold cmid's connection
// lock or the heap's), and the window thread never waits for a load. Instead:
//   - the load gets a CLoadContext whose stop token it checks between management
//     calls (Stopping());
//   - Stop, on the window thread, asks the load to stop and returns at once: a
//     load still running is abandoned (let go): nothing it does later reaches
//     the page window or the host (no post, no question);
//   - a load let go still runs the page's own Load, which touches the page's
//     members, so the page object must outlive it: the page's owner frees it
//     only once its load has ended (not Running()). The page host hands the
//     pages it made to CLetGoLoads while a load let go is out, and they are
//     freed when the loads let go have ended, off any window (the program's
//     end waits for them within a bound);
//   - the thread is joined when the loader goes (the page object's destructor),
//     which by then meets a load that has returned.
// A load that must ask the administrator (the vCenter credentials prompt) calls
// CLoadContext::Ask: the question runs on the window thread, in the page's own
// message handling of kLoaderQuestionMessage (CConsolePageImpl dispatches it to
// RunQuestions), while the loader waits; no window is made on a loader thread.
//
// Start and Stop run on the window thread. A page provides: HWND GetHwnd(),
// static IDD, and Load(const CLoadContext&) or Load(). A page declares its
// loader after every member its load touches, so the loader goes first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console-pages/held-starts.h"
#include "platform/com/objbase.h"
#include "platform/ui/user/winuser.h"
#include "ui-console/dialog-host.h"

namespace console {

// Posted to the host when a page has loaded (wParam page window, lParam page id).
// The console's page hosts wait for it (ob_console::CTestPageHost).
inline constexpr UINT kPageLoadedMessage = ob_console::kPageLoadedMessage;
// Posted to the page when its loader has a question for the window thread.
inline constexpr UINT kLoaderQuestionMessage = WM_APP + 0x3A0;

// The loads of this process that Stop let go while they were still running
// (their thread inside a management call that has not answered), and the page
// objects kept for them: a page whose load was let go is freed only once that
// load has ended, since the load touches its members.
class CLetGoLoads {
 public:
  // How many loads let go are still running.
  static int Count() {
    SState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.running;
  }
  // How many pages are kept.
  static std::size_t Kept() {
    SState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.kept.size();
  }
  // Keeps `page` until no load let go is running (freed by FreeEnded).
  static void Keep(std::shared_ptr<void> page) {
    SState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.kept.push_back(std::move(page));
  }
  // Off any window (a page's destructor may wait for its own jobs, within
  // their bounds): waits at most timeoutMs for the loads let go to end; once
  // they have, frees the pages kept, in the order they were kept. True when
  // no load let go is left running.
  static bool FreeEnded(unsigned timeoutMs) {
    SState& s = State();
    std::vector<std::shared_ptr<void>> ended;
    {
      std::unique_lock<std::mutex> lock(s.lock);
      if (!s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.running == 0; }))
        return false;
      ended.swap(s.kept);
    }
    for (auto& page : ended) page.reset();
    return true;
  }

 private:
  template <typename>
  friend class CDataLoader;

  struct SState {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    std::vector<std::shared_ptr<void>> kept;
  };
  // Never destroyed: a page kept when the process ends stays (a load let go
  // may still touch it).
  static SState& State() {
    static SState* state = new SState;
    return *state;
  }
  static void LetGo() {
    SState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.running;
  }
  static void Ended() {
    SState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    --s.running;
    s.changed.notify_all();
  }
};

// What the loader and the load share; kept alive by both.
class CLoadState {
 public:
  bool Abandoned() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_abandoned;
  }

 private:
  template <typename>
  friend class CDataLoader;
  friend class CLoadContext;

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_finished = false;
  bool m_abandoned = false;
  HWND m_page = nullptr;
  HWND m_host = nullptr;
  std::deque<std::function<void()>> m_questions;
};

// The load's view of its loader.
class CLoadContext {
 public:
  CLoadContext(std::shared_ptr<CLoadState> state, std::stop_token stop) : m_state(std::move(state)), m_stop(stop) {}

  // True once Stop gave up waiting or the page goes: the load should return.
  bool Stopping() const { return m_stop.stop_requested(); }
  const std::stop_token& Token() const { return m_stop; }

  // Runs `question` on the window thread and gives its answer; nothing when the
  // load is abandoned before the answer (the question may then never run).
  template <typename R>
  std::optional<R> Ask(std::function<R()> question) const {
    auto answer = std::make_shared<std::optional<R>>();
    auto done = std::make_shared<bool>(false);
    auto state = m_state;
    {
      std::lock_guard<std::mutex> guard(state->m_lock);
      if (state->m_abandoned) return std::nullopt;
      state->m_questions.push_back([state, question, answer, done] {
        R value = question();
        std::lock_guard<std::mutex> g(state->m_lock);
        *answer = std::move(value);
        *done = true;
        state->m_changed.notify_all();
      });
      state->m_changed.notify_all();
      PostMessageW(state->m_page, kLoaderQuestionMessage, 0, 0);
    }
    std::unique_lock<std::mutex> lock(state->m_lock);
    state->m_changed.wait(lock, [&] { return *done || state->m_abandoned; });
    if (!*done) return std::nullopt;
    return std::move(*answer);
  }

 private:
  std::shared_ptr<CLoadState> m_state;
  std::stop_token m_stop;
};

template <typename Page>
class CDataLoader {
 public:
  CDataLoader() = default;
  CDataLoader(const CDataLoader&) = delete;
  CDataLoader& operator=(const CDataLoader&) = delete;
  ~CDataLoader() {
    *m_kept = false;
    Stop();
    // The page's owner frees the page only once its load has ended (not
    // Running()), so this join meets a thread whose load has returned.
    if (m_thread.joinable()) m_thread.join();
  }

  // Nothing when a thread is held (running, ended or abandoned) or its start is
  // kept by the page host's CHeldStarts (made once the host has painted the page).
  void Start(Page* page) {
    if (m_thread.joinable() || *m_kept) return;
    if (CHeldStarts::Holding()) {
      *m_kept = true;
      CHeldStarts::Keep([this, page, kept = m_kept] {
        if (!*kept) return;  // stopped or gone meanwhile
        *kept = false;
        Start(page);
      });
      return;
    }
    m_page = page;
    m_state = std::make_shared<CLoadState>();
    m_state->m_page = page->GetHwnd();
    m_state->m_host = GetParent(m_state->m_page);
    m_thread = std::jthread([page, state = m_state](std::stop_token stop) { Run(page, state, stop); });
  }

  // Asks the load to stop and returns at once: a load that has ended is
  // released (its thread, past its load, joined) and a later Start loads
  // again; one still running is abandoned (see above) and counted by
  // CLetGoLoads until it ends. A start kept by CHeldStarts is dropped. True
  // when no load is left running.
  bool Stop() {
    *m_kept = false;
    if (!m_thread.joinable()) return true;
    bool finished;
    {
      std::lock_guard<std::mutex> lock(m_state->m_lock);
      finished = m_state->m_finished;
      if (!finished) {
        if (!m_state->m_abandoned) CLetGoLoads::LetGo();
        m_state->m_abandoned = true;
        m_state->m_questions.clear();
        m_state->m_changed.notify_all();
      }
    }
    if (!finished) {
      m_thread.request_stop();
      return false;
    }
    m_thread.join();
    m_thread = {};
    return true;
  }

  bool Running() const {
    if (!m_state || !m_thread.joinable()) return false;
    std::lock_guard<std::mutex> guard(m_state->m_lock);
    return !m_state->m_finished;
  }

  // On the window thread, from the page's handling of kLoaderQuestionMessage:
  // answers the questions waiting.
  void RunQuestions() {
    if (!m_state) return;
    for (;;) {
      std::function<void()> question;
      {
        std::lock_guard<std::mutex> guard(m_state->m_lock);
        if (m_state->m_abandoned || m_state->m_questions.empty()) return;
        question = std::move(m_state->m_questions.front());
        m_state->m_questions.pop_front();
      }
      question();
    }
  }

 private:
  static void Run(Page* page, const std::shared_ptr<CLoadState>& state, std::stop_token stop) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
      Finish(*state);
      return;
    }
    const CLoadContext context(state, stop);
    try {
      if constexpr (requires { page->Load(context); }) page->Load(context);
      else page->Load();
    } catch (...) {
      // A load reports its own errors; nothing may leave the thread.
    }
    CoUninitialize();
    // The load ends before the host hears of it: a page that refreshes only
    // once its last load has ended (F5 during a load is no second load) must
    // not find this one still running when it handles "loaded".
    Finish(*state, !stop.stop_requested());
  }

  static void Finish(CLoadState& state, bool tellHost = false) {
    std::lock_guard<std::mutex> guard(state.m_lock);
    if (state.m_abandoned) CLetGoLoads::Ended();
    state.m_finished = true;
    if (tellHost && !state.m_abandoned)
      PostMessageW(state.m_host, kPageLoadedMessage, reinterpret_cast<WPARAM>(state.m_page),
                   static_cast<LPARAM>(Page::IDD));
    state.m_changed.notify_all();
  }

  Page* m_page = nullptr;
  std::shared_ptr<CLoadState> m_state;
  // A start kept by CHeldStarts and not yet made (shared with the kept start).
  std::shared_ptr<bool> m_kept = std::make_shared<bool>(false);
  std::jthread m_thread;
};

// The text and dirty flag a page's Receive (window thread) hands to its next
// load (loader or window thread), under one lock.
class CPendingMessage {
 public:
  void Put(std::wstring text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_text = std::move(text);
    m_dirty = true;
  }
  void MarkDirty() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dirty = true;
  }
  // The pending text (empty when none) and whether the page was marked dirty;
  // both are cleared.
  std::pair<std::wstring, bool> Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::pair<std::wstring, bool> out{std::move(m_text), m_dirty};
    m_text.clear();
    m_dirty = false;
    return out;
  }

 private:
  std::mutex m_lock;
  std::wstring m_text;
  bool m_dirty = false;
};

}  // namespace console
