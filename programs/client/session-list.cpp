/*
 * Keeps the client's sessions in a map by key and confines that map, with the list of running
 * log-ins, to the window thread. Work from any thread goes through on_window, which runs it in
 * place on the window thread and posts it otherwise, so no lock is needed. find_session has its
 * own path because its caller needs an answer back. new_connection starts automatic log-ins and
 * keeps their futures; prune drops the ready ones, and finish_pending settles the rest at
 * shutdown.
 */
#include "client/session-list.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "ctrl/seams.h"

namespace app {

session_list::session_list(hooks h) : m_hooks(std::move(h)), m_windowThread(std::this_thread::get_id()) {}

void session_list::on_window(std::function<void()> task) {
  if (on_window_thread()) {
    task();
  } else {
    m_hooks.post(std::move(task));
  }
}

// A zero wait only polls, so the window thread is not held up. Unfinished futures stay, since
// destroying one may block until its attempt ends.
void session_list::prune() {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (it->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      it = m_pending.erase(it);
    } else {
      ++it;
    }
  }
}

void session_list::new_connection(std::shared_ptr<listed_session> session) {
  if (!session) return;
  on_window([this, session] {
    prune();
    const std::string key = session->registration_key();
    // A session without a key replaces the previous new connection and returns before the
    // automatic log-in is considered.
    if (key.empty()) {
      m_sessions[kNewConnectionKey] = session;
      return;
    }
    m_sessions[key] = session;
    if (session->auto_login()) {
      auto pending = session->start_connect();
      // A future without shared state must not be waited on, so only valid ones reach prune and
      // finish_pending.
      if (pending.valid()) m_pending.push_back(std::move(pending));
    }
  });
}

std::shared_ptr<listed_session> session_list::find_session(const std::string& key) {
  // Posting and then waiting here would block the very thread that has to run the task.
  if (on_window_thread()) {
    const auto it = m_sessions.find(key);
    return it == m_sessions.end() ? nullptr : it->second;
  }
  // Shared with the posted task, which may run after this caller has given up at the bound and
  // still needs a promise to set.
  auto answer = std::make_shared<std::promise<std::shared_ptr<listed_session>>>();
  auto result = answer->get_future();
  m_hooks.post([this, key, answer] {
    const auto it = m_sessions.find(key);
    answer->set_value(it == m_sessions.end() ? nullptr : it->second);
  });
  if (result.wait_for(m_hooks.answerBound) != std::future_status::ready) {
    ob_log::Warning("The window thread did not answer for the session " + key);
    return nullptr;
  }
  return result.get();
}

void session_list::remove_session(const std::string& key) {
  on_window([this, key] {
    const auto it = m_sessions.find(key);
    if (it == m_sessions.end()) return;
    // This copy keeps the session alive for delete_settings once the map has let go of it.
    const auto session = it->second;
    m_sessions.erase(it);
    session->delete_settings();
    if (m_hooks.refill_servers) m_hooks.refill_servers();
  });
}

void session_list::update_tray_icon() {
  on_window([this] {
    std::vector<std::int32_t> states;
    for (const auto& [key, session] : m_sessions) states.push_back(session->state());
    if (m_hooks.set_tray_icon) m_hooks.set_tray_icon(ctrl::tray_icon_for(states));
  });
}

void session_list::on_instances_changed() {
  on_window([this] {
    for (const auto& [key, session] : m_sessions) {
      // Caught per session, so one failure neither skips the remaining sessions nor the refill.
      try {
        session->update_realms();
      } catch (const std::exception& e) {
        ob_log::ErrorFormat("Exception in: session_list::on_instances_changed [Description: %1%]",
                            ob::GetExceptionText(e));
      }
    }
    if (m_hooks.refill_servers) m_hooks.refill_servers();
  });
}

void session_list::on_session_registered(const std::shared_ptr<listed_session>& session) {
  if (!session) return;
  on_window([this, session] {
    const std::string key = session->registration_key();
    // Only adds the entry: one under kNewConnectionKey stays, and the session is then listed
    // twice.
    if (!key.empty()) m_sessions[key] = session;
    if (m_hooks.refill_servers) m_hooks.refill_servers();
  });
}

std::vector<std::shared_ptr<listed_session>> session_list::sessions() const {
  std::vector<std::shared_ptr<listed_session>> out;
  for (const auto& [key, session] : m_sessions) out.push_back(session);
  return out;
}

void session_list::finish_pending(std::chrono::milliseconds bound) {
  std::vector<std::future<int>> late;
  for (auto& pending : m_pending) {
    // The bound applies to each attempt in turn: three stuck ones with a bound of 2 s take about 6
    // s.
    if (pending.wait_for(bound) != std::future_status::ready) {
      ob_log::Warning("An automatic log-in did not end in time");
      late.push_back(std::move(pending));
    }
  }
  // Does not block: what is left is either ready or moved from.
  m_pending.clear();
  // An attempt's future blocks when it goes: the late ones go on a thread of
  // their own, which the process's end takes down.
  if (!late.empty()) std::thread([late = std::move(late)]() mutable { late.clear(); }).detach();
}

}  // namespace app
