// A client shell for tests of the session: its window thread is a task queue on
// a thread of its own; it records what a session asks of it (notifications, the
// modal stack, tray icon refreshes) and answers from what the test sets
// (registered servers, the outcome of adding a server, principals, views).
//
// CRecordingView: a view tree made from a list of paths, every view recording
// the states set and applied, its text, visibility and saved flag; a page may
// be given what its states do to the views below it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctrl/seams.h"
#include "ctrl/session.h"

namespace ctrl_test {

// The tree's shape is fixed once Tree returns, so lookups read m_children without a lock. What a
// view records is guarded by that view's own m_lock, which lets a test read it while another
// thread writes.
class CRecordingView : public ctrl::iview {
 public:
  // A tree with a view for every path ("/parameters/user/value" makes
  // "parameters", "user" and "value").
  static std::shared_ptr<CRecordingView> Tree(const std::vector<std::string>& paths) {
    auto root = std::make_shared<CRecordingView>("");
    for (const auto& path : paths) {
      CRecordingView* at = root.get();
      // Starting at 1 skips the leading slash. For "/a/b", the first pass takes "a" from 1 to 2,
      // the second takes "b" from 3 to 4, and start becomes 5, past the size of 4. An empty path
      // adds nothing; a trailing slash adds a child with an empty name.
      std::size_t start = 1;
      while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        // A reference to the map's slot, so a new view is stored in place and paths with a common
        // prefix share the views already made.
        auto& next = at->m_children[name];
        if (!next) next = std::make_shared<CRecordingView>(name);
        at = next.get();
        start = end + 1;
      }
    }
    return root;
  }
  explicit CRecordingView(std::string name) : m_name(std::move(name)) {}

  std::shared_ptr<ctrl::iview> find(const std::string& path) override { return Find(path); }
  // Walks the path with the same splitting as Tree. A missing segment gives null, and so does an
  // empty path, because the root itself is not returned.
  std::shared_ptr<CRecordingView> Find(const std::string& path) {
    std::shared_ptr<CRecordingView> at;
    CRecordingView* here = this;
    std::size_t start = 1;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const auto it = here->m_children.find(path.substr(start, end - start));
      if (it == here->m_children.end()) return nullptr;
      at = it->second;
      here = at.get();
      start = end + 1;
    }
    return at;
  }
  // Searches by name at any depth, depth first, with siblings in name order. With children "a" and
  // "x", where "a" also holds an "x", asking for "x" returns the one under "a", since that subtree
  // is searched before the sibling is reached.
  std::shared_ptr<ctrl::iview> child(const std::string& name) override {
    for (auto& [n, view] : m_children) {
      if (n == name) return view;
      if (auto found = view->child(name)) return found;
    }
    return nullptr;
  }
  void set_state(const std::string& name) override {
    std::function<void(const std::string&)> layout;
    {
      std::lock_guard guard(m_lock);
      // The layout is copied under the lock and called after it is released, because it may call
      // back into this view and the mutex is not recursive. Setting "error" twice in a row records
      // two entries in m_states but runs the layout once.
      if (name != m_state) layout = m_layout;
      m_state = name;
      m_states.push_back(name);
    }
    if (layout) layout(name);
  }
  // What switching to a state does to the views below, as a page's layout
  // shows or hides its children per state (not run when the state stays).
  void SetLayout(std::function<void(const std::string&)> layout) {
    std::lock_guard guard(m_lock);
    m_layout = std::move(layout);
  }
  // Only recorded: the current state and the layout are not touched.
  void apply_state(const std::string& name) override {
    std::lock_guard guard(m_lock);
    m_applied.push_back(name);
  }
  std::string state() const override {
    std::lock_guard guard(m_lock);
    return m_state;
  }
  void set_string(const std::string& text) override {
    std::lock_guard guard(m_lock);
    m_text = text;
  }
  std::string get_string() const override {
    std::lock_guard guard(m_lock);
    return m_text;
  }
  void set_visible(bool visible) override {
    std::lock_guard guard(m_lock);
    m_visible = visible;
  }
  bool visible() const override { return Visible(); }
  void reload_items() override {
    std::lock_guard guard(m_lock);
    ++m_reloads;
  }
  void set_saved(bool saved) override {
    std::lock_guard guard(m_lock);
    m_saved = saved;
    // The saved flag also leaves an entry in m_applied, so Applied() shows it in order with the
    // states applied around it.
    m_applied.push_back(saved ? "password-saved" : "password-needed");
  }
  void set_click_handler(std::function<void()> handler) override {
    std::lock_guard guard(m_lock);
    m_click = std::move(handler);
  }

  std::vector<std::string> Applied() const {
    std::lock_guard guard(m_lock);
    return m_applied;
  }
  std::vector<std::string> States() const {
    std::lock_guard guard(m_lock);
    return m_states;
  }
  bool Visible() const {
    std::lock_guard guard(m_lock);
    return m_visible;
  }
  int Reloads() const {
    std::lock_guard guard(m_lock);
    return m_reloads;
  }
  void Click() {
    std::function<void()> click;
    {
      std::lock_guard guard(m_lock);
      // Copied out so that the handler runs unlocked and may use this view or replace the handler.
      click = m_click;
    }
    if (click) click();
  }

 private:
  std::string m_name;
  std::map<std::string, std::shared_ptr<CRecordingView>> m_children;
  mutable std::mutex m_lock;
  std::string m_state;
  std::vector<std::string> m_states, m_applied;
  std::string m_text;
  bool m_visible = true;
  bool m_saved = false;
  int m_reloads = 0;
  std::function<void()> m_click;
  std::function<void(const std::string&)> m_layout;
};

struct SNotification {
  std::string details, title;
  ctrl::notification_kind kind;
};

// One mutex guards the queue, the modal stack and the records. Tests set the public fields
// directly and cannot take that mutex, so set them before a session uses the shell.
class CFakeShell : public ctrl::ishell {
 public:
  CFakeShell() : m_thread([this] { Loop(); }) {}
  // Tasks still queued are run before the thread ends, so whatever they refer to must outlive the
  // shell. The shell must not be destroyed on its own window thread, which would then be joining
  // itself.
  ~CFakeShell() override {
    {
      std::lock_guard guard(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

  // ---- ishell ----
  void post_task(std::function<void()> task) override {
    {
      std::lock_guard guard(m_lock);
      m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
  }
  std::shared_ptr<ctrl::iview> create(const std::string& layout) override {
    std::lock_guard guard(m_lock);
    const auto it = views.find(layout);
    // Repeated calls for a layout return the same view object, so a test can keep a pointer to it
    // and inspect what the session did. An unknown layout gives null.
    return it == views.end() ? nullptr : it->second;
  }
  std::string string(const std::string& id) override {
    static const std::map<std::string, std::string> texts = {
        {"BALLOON_TITLE", "Kelvo Authentication Client"},
        {"BALLOON_CONNECTED", "Connected"},
        {"BALLOON_DISCONNECTED", "Disconnected"},
        {"BALLOON_CONNECTION_LOST", ""},
        {"BALLOON_CONNECTION_RESTORED", ""},
        {"ETOKEN_EXPIRED", "Personal key password expired. Please contact your Kelvo administrator"},
        {"AUTHSVC_DOWN", "Local authentication service is unavailable"},
        {"DRIVER_NOT_LOADED", "Kelvo NDIS driver is not running"}};
    const auto it = texts.find(id);
    // An id without a text comes back as itself, while the two ids mapped to empty strings do
    // return an empty text.
    return it == texts.end() ? id : it->second;
  }
  std::string lookup_server_by_name(const std::string& server) override {
    std::lock_guard guard(m_lock);
    // Names are compared without regard to ASCII case, and an unknown server gives an empty key.
    for (const auto& [name, key] : servers)
      if (Lower(name) == Lower(server)) return key;
    return {};
  }
  std::future<int> add_server(const std::string& server) override {
    std::function<std::future<int>(const std::string&)> add;
    {
      std::lock_guard guard(m_lock);
      add = addServer;
      addedServers.push_back(server);
    }
    // With no addServer set, the returned future has no shared state: valid() is false and get()
    // must not be called on it. The request is still in addedServers. The callback runs unlocked,
    // so it may use the shell.
    if (!add) return {};
    return add(server);
  }
  std::string last_error_text() override {
    std::lock_guard guard(m_lock);
    return lastError;
  }
  void push_modal(std::function<void()> close) override {
    std::lock_guard guard(m_lock);
    m_modal.push_back(std::move(close));
  }
  void pop_modal() override {
    std::lock_guard guard(m_lock);
    // Popping an empty stack does nothing, for instance when LeaveModal has already taken the last
    // entry.
    if (!m_modal.empty()) m_modal.pop_back();
  }
  void update_tray_icon() override {
    std::lock_guard guard(m_lock);
    ++trayUpdates;
  }
  void show_notification(const std::string& details, const std::string& title, ctrl::notification_kind kind) override {
    std::lock_guard guard(m_lock);
    m_notifications.push_back({details, title, kind});
  }
  bool hide_on_connect() override { return hideOnConnect; }
  void hide_main_window() override {
    std::lock_guard guard(m_lock);
    ++hidden;
  }
  std::vector<std::shared_ptr<CSecurityPrincipal>> principals() override {
    std::lock_guard guard(m_lock);
    return tokens;
  }

  // ---- the test's side ----
  // Runs on the window thread after everything posted so far (bounded wait).
  bool Drain() {
    // Shared with the task, so the promise still exists if the task runs after the wait has timed
    // out.
    auto done = std::make_shared<std::promise<void>>();
    auto ready = done->get_future();
    post_task([done] { done->set_value(); });
    return ready.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  // The top close action, run on the window thread as the main window does.
  void LeaveModal() {
    std::function<void()> close;
    {
      std::lock_guard guard(m_lock);
      if (m_modal.empty()) return;
      close = m_modal.back();
      // The entry leaves the stack before its action runs, so ModalDepth() drops at once. Call
      // Drain to wait for the action itself.
      m_modal.pop_back();
    }
    post_task(close);
  }
  std::size_t ModalDepth() {
    std::lock_guard guard(m_lock);
    return m_modal.size();
  }
  std::vector<SNotification> Notifications() {
    std::lock_guard guard(m_lock);
    return m_notifications;
  }

  std::map<std::string, std::string> servers;
  std::map<std::string, std::shared_ptr<ctrl::iview>> views;
  std::function<std::future<int>(const std::string&)> addServer;
  std::vector<std::string> addedServers;
  std::string lastError;
  std::vector<std::shared_ptr<CSecurityPrincipal>> tokens;
  bool hideOnConnect = false;
  int trayUpdates = 0;
  int hidden = 0;

 private:
  static std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  void Loop() {
    std::unique_lock lock(m_lock);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
      // After the wait, an empty queue can only mean that m_stop is set. Testing the queue rather
      // than the flag is what lets remaining tasks finish first.
      if (m_tasks.empty()) return;
      auto task = std::move(m_tasks.front());
      m_tasks.pop_front();
      // Tasks run unlocked, one at a time in posting order, so they may post more tasks or call
      // other shell methods without deadlock.
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  std::vector<std::function<void()>> m_modal;
  std::vector<SNotification> m_notifications;
  bool m_stop = false;
  // Declared last because the thread starts in the constructor and uses the members above at once.
  std::thread m_thread;
};

// Bounds for tests: no pauses, short waits.
inline ctrl::session::bounds_t TestBounds() {
  ctrl::session::bounds_t b;
  b.add_server = std::chrono::seconds(30);
  // One zero duration goes to all three fields. Fields not named in this function keep what
  // bounds_t gives them.
  b.after_add = b.before_connected = b.after_disconnect = std::chrono::milliseconds(0);
  b.clui.firstPoll = std::chrono::seconds(60);
  b.clui.levelChange = std::chrono::seconds(30);
  b.clui.end = std::chrono::seconds(30);
  return b;
}

}  // namespace ctrl_test
