// An X server of a test's own: Xvfb started on a free display number (it picks
// one and writes it to a pipe, -displayfd), DISPLAY set to it in the test's
// environment, and the server stopped when the fixture goes. A machine without
// Xvfb fails the test with a clear message rather than skipping it.
//
// The server goes while the test's process may still be connected to it: the
// window layer's display stays open for the life of the process, and its event
// thread may be answering the last events (a keymap change) as the fixture
// stops the server. XCB writes with writev, so such a write to the closed
// connection would end the whole test program with SIGPIPE. A process that
// starts a server of its own therefore ignores SIGPIPE: the write fails, the
// connection is marked broken, and the layer's calls go on without a display.
// The server itself and the programs the bench starts get the default back.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace platform::ui::testing {

class CXvfb {
 public:
  CXvfb() = default;
  CXvfb(const CXvfb&) = delete;
  CXvfb& operator=(const CXvfb&) = delete;
  ~CXvfb() { Stop(); }

  // Starts the server with one screen of the given size and depth; sets DISPLAY.
  // Returns false and says why in `error`.
  bool Start(std::string* error, const std::string& screen = "1280x1024x24") {
    if (!OnPath("Xvfb")) {
      *error = "Xvfb is not installed (scripts/install-deps.sh installs the xvfb package)";
      return false;
    }
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      *error = "pipe failed";
      return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      *error = "fork failed";
      return false;
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::signal(SIGPIPE, SIG_DFL);
      const int out = dup(fds[1]);  // without close-on-exec
      const std::string fd = std::to_string(out);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    m_pid = pid;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      *error = "Xvfb did not start (no display number written)";
      Stop();
      return false;
    }
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    unsetenv("KELVO_UI_HEADLESS");
    return true;
  }

  const std::string& Display() const { return m_display; }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  static bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= all.size()) {
      const std::size_t end = all.find(':', start);
      const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return false;
  }

  pid_t m_pid = -1;
  std::string m_display;
};

}  // namespace platform::ui::testing
