/*
 * Carries out a change of the server's operating mode behind a modal confirmation dialog. show
 * opens the dialog, start turns it into a progress display and launches run_change on a worker,
 * and the worker posts a last task to the window thread that shows the outcome and closes the
 * dialog. Dialog and worker share one change_state, whose mutex guards the progress flags; the
 * worker holds that state and never the mode_changer, so it can outlive it. Server access and
 * message boxes go through the replaceable functions of mode_operations.
 */
#include "mode-changer.h"

#include <future>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "platform/ui/dialog/dialogs.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "error-reporter.h"
#include "libui/controls.h"
#include "libui/manager.h"
#include "libui/text.h"
#include "libui/window.h"
#include "session.h"
#include "singletons.h"
#include "vc-credentials.h"

namespace ctrl {

namespace {

void log_ob_error(const CObError& e, const std::string& where) {
  ob_log::ErrorFormat("Exception in: %1% [Code: %2$#x, Description: %3%]", where, e.Code(),
                      ob::GetExceptionText(e));
}

// Indexed by mode number; the range check in show keeps the index within 0 to 2.
const char* const kConfirmations[] = {"CHANGE_MODE_TO_DEFAULT", "CHANGE_MODE_TO_SOFT", "CHANGE_MODE_TO_DISASTER"};

}  // namespace

std::wstring format_host_errors(const std::vector<rarod::host_error_t>& errors) {
  std::wstring out;
  // Each host gives one line of the form "host" : "message", followed by a line of 72 hyphens. An
  // empty list gives an empty string.
  for (const auto& e : errors) out += L"\"" + e.host + L"\" : \"" + e.message + L"\"\r\n" + std::wstring(72, L'-') + L"\r\n";
  return out;
}

std::wstring choose_vcenter(const rarod::vpx_agent_info_composite_response_t& answer) {
  for (const auto& agent : answer.agents)
    if (agent.number_a == 3) return agent.host;
  return {};
}

// Mode 0 gives 1447, mode 1 gives 1450, and any other value, in practice 2, gives 1448.
unsigned host_errors_text_id(int mode) { return mode == 0 ? 1447 : mode == 1 ? 1450 : 1448; }

mode_operations mode_operations::defaults() {
  // run_change calls the server functions on its worker, so replacements must not rely on the
  // window thread there. show_error is called from both threads: on the worker with show false, on
  // the window thread with show true.
  mode_operations o;
  o.get_mode = [] { return static_cast<int>(cmidGetKelvoMode()); };
  o.enum_vcenters = [] {
    std::vector<rarod::target_t> servers;
    cmidEnumTargets(2, &servers);
    return servers;
  };
  o.update_agents = [](const auto& requests) { cmidUpdateVpxAgentsInfo(requests); };
  o.get_agents = [](const std::vector<std::wstring>& hosts) {
    rarod::vpx_agent_info_composite_response_t answer;
    cmidGetVpxAgentsInfo(hosts, &answer);
    return answer;
  };
  o.set_mode = [](const rarod::creds_t& creds, int mode) {
    std::vector<rarod::host_error_t> errors;
    cmidSetKelvoMode(creds, static_cast<rarod::KelvoMode>(mode), &errors);
    // Failures of single hosts come back in this list; run_change treats an exception instead as
    // the failure of the whole change.
    return errors;
  };
  o.obtain_creds = [](HWND parent) { return admin::CVcCredsStore::Instance().Ask(parent, std::wstring()); };
  o.show_error = [](HWND parent, const std::exception& error, unsigned id, bool show) {
    admin::CErrorReporter::Instance()->ShowError(parent, error, id, show, MB_ICONERROR);
  };
  o.show_host_errors = [](HWND parent, unsigned id, const std::wstring& details) {
    admin::ShowConsoleMessage(parent, ob_res::LoadString(id), admin::LoadAppTitle(), MB_ICONWARNING, details);
  };
  o.is_local = [] { return admin::CConnection::Instance().IsLocalServer(); };
  o.reconnect = [] { admin::CConnection::Instance().Connect(GetActiveWindow()); };
  return o;
}

// What one change shares between the dialog and its worker.
struct mode_changer::change_state {
  // A copy, so that a worker which outlives the mode changer still has functions to call.
  mode_operations ops;
  int mode = 0;
  HWND dialog = nullptr;  // parent of the boxes; checked before use
  // Set on the window thread when the dialog closed: the end task then does
  // nothing to it.
  std::weak_ptr<ui::view> dialog_view;
  std::function<void()> close;  // window thread, while the mode changer lives
  // Guards the three flags below.
  std::mutex lock;
  std::condition_variable done_changed;
  bool done = false;             // the end task has run (window thread)
  bool worker_finished = false;  // run_change has returned
  bool orphaned = false;         // the mode changer went: nothing more is shown
  bool orphaned_now() {
    // Takes the lock itself, so it must not be called with the lock held: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> guard(lock);
    return orphaned;
  }
};

mode_changer::mode_changer(mode_operations operations) : m_ops(std::move(operations)) {}

mode_changer::~mode_changer() {
  if (m_change) {
    std::unique_lock<std::mutex> guard(m_change->lock);
    // Tells the worker to stop waiting for the window thread, which may be the very thread blocked
    // here. on_window notices within about 50 ms, so the wait below normally lasts only as long as
    // a server call still in progress, and at most kJoinBound.
    m_change->orphaned = true;
    m_change->done_changed.wait_for(guard, kJoinBound, [this] { return m_change->worker_finished; });
  }
  if (m_worker.joinable()) {
    bool done;
    {
      // A joinable worker implies that m_change is set, because start stores it before creating
      // the thread.
      std::lock_guard<std::mutex> guard(m_change->lock);
      done = m_change->worker_finished;
    }
    // A change still in its management call after the bound finishes on its
    // own: it holds only its shared state.
    if (done) m_worker.join();
    else m_worker.detach();
  }
}

bool mode_changer::changing() const {
  if (!m_change) return false;
  std::lock_guard<std::mutex> guard(m_change->lock);
  // Stays true after the worker has returned, until the end task has shown its boxes and closed
  // the dialog.
  return !m_change->done;
}

void mode_changer::show(const std::string& mode, std::shared_ptr<ui::window> parent) {
  show(mode, std::move(parent), std::nullopt);
}

void mode_changer::show(const std::string& mode, std::shared_ptr<ui::window> parent, std::optional<int> current) {
  try {
    int number = 0;
    try {
      number = std::stoi(mode);
    } catch (const std::exception&) {
      // Text that is no number, or too large for an int, counts as mode 0. A readable number
      // outside 0 to 2, such as "3", throws below, which is logged and opens no dialog.
      number = 0;
    }
    if (number >= 3 || number < 0) ob::ThrowCode(E_INVALIDARG, OB_WHERE);
    if (changing()) return;
    m_requested = number;
    // Nothing is asked when the server is already in that mode. Without a value from the caller,
    // get_mode runs here and holds up the calling thread until it answers.
    if ((current ? *current : m_ops.get_mode()) == m_requested) return;
    auto& m = ui::manager::instance();
    m_dialog = m.create("mode_changer", parent);
    auto window = std::dynamic_pointer_cast<ui::window>(m_dialog);
    if (!window) ob::ThrowMessage("no mode changer layout", OB_WHERE);
    if (auto message = std::dynamic_pointer_cast<ui::text>(m_dialog->find("/message")))
      message->set_string_id(kConfirmations[m_requested]);
    const auto on_click = [](std::function<void()> action) {
      return [action = std::move(action)](ui::mouse::event_t& e) {
        if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left)) action();
        return true;
      };
    };
    if (auto cancel = m_dialog->find("/toolbar/cancel")) cancel->set_mouse_handler(on_click([this] { close(); }));
    if (auto go = m_dialog->find("/toolbar/continue")) go->set_mouse_handler(on_click([this] { start(); }));
    window->set_shortcut_handler([this](ui::keyboard::event_t& e) {
      if (e.type != ui::keyboard::event_t::key_down) return false;
      return process_shortcut(e.key);
    });
    m_dialog->set_visible(true);
    m_dialog->align_in_parent();
    m.run_modal(window);
    // close has usually dropped the dialog already; this removes it when the modal loop ended some
    // other way.
    if (m_dialog) {
      m_dialog->remove_from_parent();
      m_dialog.reset();
    }
  } catch (const CObError& e) {
    log_ob_error(e, OB_WHERE);
    // A throw after the dialog was created, for instance by a failed lookup in its layout, must
    // not leave it on the screen.
    if (m_dialog) {
      m_dialog->remove_from_parent();
      m_dialog.reset();
    }
  }
}

bool mode_changer::process_shortcut(std::uint32_t key) {
  if (!m_dialog) return false;
  // While a change runs, Enter and Escape are reported as handled but do nothing, so the keyboard
  // can neither close the progress display nor start a second change.
  if (changing()) return key == VK_RETURN || key == VK_ESCAPE;
  if (key == VK_RETURN) {
    start();
    return true;
  }
  if (key == VK_ESCAPE) {
    close();
    return true;
  }
  return false;
}

void mode_changer::close() {
  // A second call does nothing. That matters because each call past this point posts a WM_QUIT,
  // and a surplus one would end a loop other than the dialog's.
  if (!m_dialog) return;
  PostQuitMessage(0);
  m_dialog->remove_from_parent();
  m_dialog.reset();
}

void mode_changer::show_progress(const std::string& text) {
  try {
    // The rectangle is read before set_resize and put back after it, so that call cannot leave the
    // dialog with another size or place.
    const auto r = m_dialog->rect();
    m_dialog->set_resize({});
    m_dialog->set_rect(r);
    m_dialog->set_state("progress");
    m_dialog->set_visible(true);
    m_dialog->align_in_parent();
    if (auto waiter = std::dynamic_pointer_cast<ui::ob_waiter>(m_dialog->find("/waiter"))) waiter->set_label(text);
  } catch (const CObError& e) {
    // A failed progress display is only logged; start goes on with the change.
    log_ob_error(e, OB_WHERE);
  }
}

void mode_changer::start() {
  if (!m_dialog || changing()) return;
  // Assigning to a thread object that is still joinable would terminate the program. The wait is
  // short: changing() is false, so the end task has run, and the worker posts that task as nearly
  // its last step.
  if (m_worker.joinable()) m_worker.join();  // the last change has ended
  show_progress(ui::manager::instance().string("CHANGE_MODE_PROGRESS"));
  auto state = std::make_shared<change_state>();
  state->ops = m_ops;
  state->mode = m_requested;
  state->dialog_view = m_dialog;
  if (auto w = std::dynamic_pointer_cast<ui::window>(m_dialog)) state->dialog = w->hwnd();
  state->close = [this] { close(); };
  // Stored before the thread starts: from here changing() answers true, and the destructor finds
  // the state it has to wait on.
  m_change = state;
  m_worker = std::thread([state] { run_change(state); });
}

void mode_changer::run_change(std::shared_ptr<change_state> state) {
  auto& m = ui::manager::instance();
  // Runs `step` on the window thread and waits for it; nothing when the
  // console went meanwhile.
  // The step may capture the worker's locals: the task runs it only while the
  // worker still waits for it.
  const auto on_window = [&m, state](std::function<void()> step) {
    struct SWait {
      std::mutex lock;
      bool abandoned = false;
      std::promise<void> finished;
    };
    // Shared by the worker and the posted task, since the task may still run after the worker has
    // given up and left.
    auto wait = std::make_shared<SWait>();
    auto future = wait->finished.get_future();
    m.post_task([step = std::move(step), wait] {
      // Held for the whole step, so the worker cannot abandon the wait while the step is using its
      // locals.
      std::lock_guard<std::mutex> guard(wait->lock);
      if (wait->abandoned) return;
      try {
        // An exception from the step is swallowed so that the promise is still fulfilled;
        // otherwise the worker would go on waiting. The caller sees such a step only by its
        // missing result.
        step();
      } catch (...) {
      }
      wait->finished.set_value();
    });
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (!state->orphaned_now()) continue;
      std::lock_guard<std::mutex> guard(wait->lock);
      // The step may have finished between the timeout and taking the lock; it then counts as run.
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
      wait->abandoned = true;
      return false;
    }
    return true;
  };
  // GetActiveWindow knows only the calling thread's windows, so this is to be called on the window
  // thread, as the prompt and the finish functions do.
  const auto parent = [state] { return IsWindow(state->dialog) ? state->dialog : GetActiveWindow(); };
  std::function<void()> finish;  // window thread, after the change
  try {
    ob_log::Debug("mode_changer::switch_to_mode");
    rarod::creds_t creds;
    bool have_vcenter = false;
    try {
      ob_log::Info("Enumerating vCenter servers.");
      const auto servers = state->ops.enum_vcenters();
      if (!servers.empty()) {
        std::vector<rarod::vpx_agent_info_request_t> requests;
        std::vector<std::wstring> addresses;
        for (const auto& s : servers) {
          // A server named vc1 with port 443 becomes "vc1:443". The same strings serve for the
          // update request and for the query after it.
          addresses.push_back(s.name + L":" + std::to_wstring(s.ssl_port));
          requests.push_back({addresses.back()});
        }
        state->ops.update_agents(requests);
        have_vcenter = !choose_vcenter(state->ops.get_agents(addresses)).empty();
      }
    } catch (const std::exception& e) {
      // A failed vCenter lookup does not stop the change: it is passed on with show false, and the
      // mode is set without asking for credentials.
      state->ops.show_error(nullptr, e, 162, false);
      have_vcenter = false;
    }
    bool declined = false;
    if (have_vcenter) {
      // The prompt on the window thread; the daemon hears of what it changed
      // from here, before the change.
      std::optional<console::SObtainedCreds> obtained;
      // False means that the console went before the prompt could run. That is treated like a
      // cancelled prompt: the mode is not set and finish stays empty, so the end task has nothing
      // to show.
      if (!on_window([&] { obtained = state->ops.obtain_creds(parent()); })) obtained.reset();
      if (obtained) {
        if (obtained->tell) obtained->tell();
        creds = obtained->creds;
      } else {
        declined = true;
      }
    }
    if (!declined) {
      // creds is still default-constructed here when no vCenter was found.
      const auto errors = state->ops.set_mode(creds, state->mode);
      const int mode = state->mode;
      // Everything is captured by value, because the worker's locals are gone by the time the
      // window thread runs this.
      finish = [state, errors, mode, parent] {
        if (!errors.empty()) {
          const std::wstring details = format_host_errors(errors);
          state->ops.show_host_errors(parent(), host_errors_text_id(mode), details);
          ob_log::ErrorFormat("There were errors during the mode change: %1%", ::ToUtf8(details));
        } else if (mode == 0 && !state->ops.is_local()) {
          ob_log::Info("Reconnect to Kelvo server");
          state->ops.reconnect();
        }
      };
    }
  } catch (const std::exception& e) {
    // The exception does not outlive this handler, so its text and code are copied and an
    // equivalent error is rebuilt on the window thread.
    const std::string text = ob::GetExceptionText(e);
    const std::int32_t code = ob::GetExceptionCode(e);
    finish = [state, text, code, parent] {
      const CObError error(code, text, OB_WHERE);
      state->ops.show_error(parent(), error, 155, true);
    };
  }
  // The boxes, then the dialog closes; the mode changer's own close runs only
  // while it lives (its destructor waits for `done`).
  m.post_task([state, finish] {
    // The lock is not held while finish runs, since a message box can stay open for long and
    // changing() needs the lock meanwhile.
    if (finish && !state->orphaned_now()) {
      try {
        finish();
      } catch (...) {
      }
    }
    std::function<void()> close;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      // The flag is read directly because orphaned_now would lock again. The close function is
      // only copied here and is called after the lock is released.
      if (!state->orphaned && state->dialog_view.lock()) close = state->close;
    }
    if (close) close();
    std::lock_guard<std::mutex> guard(state->lock);
    // Set last, so that no new change can start while the boxes or the closing of this one are
    // still going on.
    state->done = true;
  });
  std::lock_guard<std::mutex> guard(state->lock);
  // Changed under the lock, so the destructor cannot miss the notification between testing the
  // flag and going to sleep.
  state->worker_finished = true;
  state->done_changed.notify_all();
}

}  // namespace ctrl
