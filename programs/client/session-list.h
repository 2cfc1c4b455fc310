// app::session_list: the client's sessions, one per registered server (under its
// registration key) and at most one new connection (under "new_connection").
//
// The map belongs to the window thread. Calls from the window thread act at
// once; calls from other threads (the hand-over, the subscriber) post their work
// to the window thread and, where they need an answer, wait for it with a bound.
// Nothing is ever run inline on a caller's thread for the window. A session's
// automatic log-in is started without holding anyone up: its pending result is
// kept on the window thread until it is ready.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace app {

inline constexpr const char* kNewConnectionKey = "new_connection";

// What the list needs of a session (ctrl::session's).
class listed_session {
 public:
  virtual ~listed_session() = default;
  virtual std::string registration_key() const = 0;
  virtual bool auto_login() const = 0;
  virtual std::future<int> start_connect() = 0;
  virtual void delete_settings() = 0;
  virtual std::int32_t state() const = 0;
  virtual void update_realms() = 0;
};

class session_list {
 public:
  struct hooks {
    // Queues a task for the window thread.
    std::function<void(std::function<void()>)> post;
    // The tray's icon resource (5014 connected, 5015 not).
    std::function<void(int icon)> set_tray_icon;
    // Refills the servers page (window thread).
    std::function<void()> refill_servers;
    std::chrono::milliseconds answerBound{std::chrono::seconds(30)};
  };

  // Built on the window thread.
  explicit session_list(hooks h);

  void new_connection(std::shared_ptr<listed_session> session);
  std::shared_ptr<listed_session> find_session(const std::string& key);
  void remove_session(const std::string& key);
  void update_tray_icon();
  // The subscriber's callback: every session refreshes its realms, then the
  // servers page is refilled.
  void on_instances_changed();
  // A new connection got its registration key.
  void on_session_registered(const std::shared_ptr<listed_session>& session);
  // Every session, in key order (window thread only).
  std::vector<std::shared_ptr<listed_session>> sessions() const;
  // Auto-login attempts not finished yet (window thread only).
  std::size_t pending() const { return m_pending.size(); }
  // Waits for the pending attempts, each up to the bound (shutdown).
  void finish_pending(std::chrono::milliseconds bound);

 private:
  bool on_window_thread() const { return std::this_thread::get_id() == m_windowThread; }
  // Runs `task` on the window thread: at once there, else posted.
  void on_window(std::function<void()> task);
  void prune();

  hooks m_hooks;
  std::thread::id m_windowThread;
  std::map<std::string, std::shared_ptr<listed_session>> m_sessions;
  std::vector<std::future<int>> m_pending;
};

}  // namespace app
