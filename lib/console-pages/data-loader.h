// CDataLoader<Page>: the background load of one console page. Start runs the
// page's Load on a thread of its own, then posts WM_USER + 12 (wParam the page
// window, lParam Page::IDD) to the page host, which shows the page.
//
// The loader never ends a thread by force (the thread may hold cmid's connection
// lock or the heap's). Instead:
//   - the load gets a CLoadContext whose stop token it checks between management
//     calls (Stopping());
//   - Stop(timeout), on the window thread, waits at most its bound (not at all
//     once the load waits for a question, which only this thread could answer);
//     a load still running then is abandoned: its stop is requested and nothing
//     it does later reaches the page or the host (no post, no question);
//   - the thread is joined when the loader goes (the page object's destructor),
//     which lasts at most until the load's current management call ends.
// A load that must ask the administrator (the vCenter credentials prompt) calls
// CLoadContext::Ask: the question runs on the window thread, in the page's own
// message handling of kLoaderQuestionMessage (CConsolePageImpl dispatches it to
// RunQuestions), while the loader waits; no window is made on a loader thread.
//
// Start and Stop run on the window thread. A page provides: HWND GetHwnd(),
// static IDD, and Load(const CLoadContext&) or Load(). A page declares its
// loader after every member its load touches, so the loader's destructor joins
// the load before those members go.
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

// How many loads of this process Stop has let go whose thread is still inside
// its load (a management call that has not answered). The page host leaves its
// pages unfreed at the end while one is, since freeing a page joins its loader.
inline std::atomic<int>& LoadsLetGo() {
  static std::atomic<int> count{0};
  return count;
}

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
    Stop(0);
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

  // Waits up to timeoutMs for the load to end; then the thread is released when
  // it has ended, else the load is abandoned (see above). Nothing without a
  // thread. True when no load is left running.
  bool Stop(unsigned timeoutMs) {
    *m_kept = false;
    if (!m_thread.joinable()) return true;
    bool finished;
    {
      std::unique_lock<std::mutex> lock(m_state->m_lock);
      // A load waiting for a question waits for this very thread: no use
      // waiting for it.
      m_state->m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_state->m_finished || !m_state->m_questions.empty(); });
      finished = m_state->m_finished;
      if (!finished) {
        if (!m_state->m_abandoned) ++LoadsLetGo();
        m_state->m_abandoned = true;
        m_state->m_questions.clear();
        m_state->m_changed.notify_all();
      }
    }
    if (finished) {
      m_thread.join();
      m_thread = {};
      return true;
    }
    m_thread.request_stop();
    return false;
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
    if (state.m_abandoned) --LoadsLetGo();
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
