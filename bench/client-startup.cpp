// The client's start on an X server of its own (Xvfb) with a tray manager
// played here: from the process start to its icon's dock request and its main
// window mapped (whichever comes last), then "-q" ends it. Each start runs on a
// fresh machine root. Prints the median (min, max) in milliseconds; the goal is
// 500 ms.
//   bench-client-startup [starts (10)]
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"
#include "programs/client/testing/test-tray.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program runs as it would anywhere else (SIGPIPE back to its default,
// which the X server's fixture ignores here) and ends with the bench, so a run
// stopped by a signal leaves no client behind.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The client's start on an X server of its own (Xvfb) with a tray manager played here: from the process start to its icon's dock request and its main window mapped (whichever comes last), then \"-q\" ends it. Each start runs on a fresh machine root. Prints the median (min, max) in milliseconds; the goal is 500 ms. bench-client-startup [starts (10)]", {{"starts", 10}});
  const int starts = benchRun.Int(0);
  ::setenv("FONTCONFIG_FILE", BENCH_FONTS_CONF, 1);
  platform::ui::testing::CXvfb xvfb;
  std::string error;
  if (!xvfb.Start(&error, "1024x768x24")) {
    std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
    return 1;
  }
  platform::ui::testing::CXClient x;
  // Maps of top-level windows show on the root.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x.Conn(), x.Root(), XCB_CW_EVENT_MASK, &mask);
  x.Sync();
  client_test::CTestTray tray(x);
  tray.Start();

  std::vector<double> times;
  for (int i = 0; i < starts; ++i) {
    // Inside the run's own folder, which a stop signal removes too.
    const fs::path root = benchRun.Folder() / ("start-" + std::to_string(i));
    fs::create_directories(root);
    ::setenv("KELVO_MACHINE_ROOT", root.c_str(), 1);
    while (xcb_generic_event_t* e = xcb_poll_for_event(x.Conn())) free(e);
    const auto start = Clock::now();
    const pid_t client = Spawn({CLIENT_PROGRAM});
    if (client <= 0) return 1;
    bool docked = false, mapped = false;
    const xcb_atom_t opcode = x.Atom("_NET_SYSTEM_TRAY_OPCODE");
    xcb_window_t icon = 0;
    while (!(docked && mapped)) {
      xcb_generic_event_t* e = x.WaitEvent([&](const xcb_generic_event_t* e) {
        const auto type = e->response_type & 0x7F;
        if (type == XCB_MAP_NOTIFY) return true;
        return type == XCB_CLIENT_MESSAGE && reinterpret_cast<const xcb_client_message_event_t*>(e)->type == opcode;
      });
      if (!e) {
        std::fprintf(stderr, "the client did not come up (docked %d, mapped %d)\n", docked, mapped);
        return 1;
      }
      if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY) {
        const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
        if (m->event == x.Root() && !m->override_redirect) mapped = true;
      } else {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
        if (m->data.data32[1] == 0) {
          docked = true;
          icon = m->data.data32[2];
        }
      }
      free(e);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    (void)icon;
    Wait(Spawn({CLIENT_PROGRAM, "-q"}));
    Wait(client);
    fs::remove_all(root);
  }
  const bench::Stats s = bench::Of(times);
  std::printf("client start to icon docked and window mapped: %.1f ms (min %.1f, max %.1f), goal 500 ms\n", s.median,
              s.min, s.max);
  return 0;
}
