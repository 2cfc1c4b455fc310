// A window manager on a test's X server: openbox started on DISPLAY with the
// configuration Debian installs (none of the user's: XDG_CONFIG_HOME points into
// the test's temporary folder), waited for until it manages the screen, and
// stopped by its pid when the fixture goes. A machine without openbox fails the
// test with a clear message.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace platform::ui::testing {

class CWindowManager {
 public:
  CWindowManager() = default;
  CWindowManager(const CWindowManager&) = delete;
  CWindowManager& operator=(const CWindowManager&) = delete;
  ~CWindowManager() { Stop(); }

  // Starts it and waits (within a bound) until it names its check window on the
  // root; false with the reason in `error`.
  bool Start(std::string* error) {
    if (access("/usr/bin/openbox", X_OK) != 0) {
      *error = "openbox is not installed (scripts/install-deps.sh installs it)";
      return false;
    }
    const std::string config = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                               "/kelvo-openbox-" + std::to_string(getpid());
    const pid_t pid = fork();
    if (pid < 0) {
      *error = "fork failed";
      return false;
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    m_pid = pid;
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    const std::string name = "_NET_SUPPORTING_WM_CHECK";
    auto* a = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                                    nullptr);
    const xcb_atom_t check = a ? a->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(a);
    auto named = [&](xcb_window_t on) -> xcb_window_t {
      auto* r = xcb_get_property_reply(conn, xcb_get_property(conn, 0, on, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
      xcb_window_t w = XCB_NONE;
      if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        w = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
      free(r);
      return w;
    };
    bool up = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!up && std::chrono::steady_clock::now() < end) {
      const xcb_window_t w = named(root);
      up = w != XCB_NONE && named(w) == w;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // It names its check window before it handles the first windows mapped: a
    // probe window mapped until it is managed (WM_STATE) says it is ready.
    if (up) up = ProbeManaged(conn, end);
    xcb_disconnect(conn);
    if (!up) {
      *error = "openbox did not come up";
      Stop();
    }
    return up;
  }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  static bool ProbeManaged(xcb_connection_t* conn, std::chrono::steady_clock::time_point end) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const std::string name = "WM_STATE";
    auto* a = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                                    nullptr);
    const xcb_atom_t state = a ? a->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(a);
    const xcb_window_t probe = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    bool managed = false;
    while (!managed && std::chrono::steady_clock::now() < end) {
      xcb_unmap_window(conn, probe);
      xcb_map_window(conn, probe);
      xcb_flush(conn);
      for (int i = 0; i < 25 && !managed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto* r = xcb_get_property_reply(conn, xcb_get_property(conn, 0, probe, state, state, 0, 1), nullptr);
        managed = r && xcb_get_property_value_length(r) >= 4;
        free(r);
      }
    }
    xcb_destroy_window(conn, probe);
    xcb_flush(conn);
    return managed;
  }

  pid_t m_pid = -1;
};

}  // namespace platform::ui::testing
