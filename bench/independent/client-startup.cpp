// Independent check of the authentication client's start: an X server of the
// run's own (the window layer's test Xvfb), on which this program plays the tray
// manager (it owns _NET_SYSTEM_TRAY_S0, says so on the root window and embeds
// the icon that asks to dock, as the window tests' tray does) and watches the
// root window's children. Each start runs the client as a user starts it, with
// no arguments, on a machine root of its own made for that start (a fresh
// registry, instance event and folder), and is timed from just before the
// process is spawned to the dock request of its icon and to its main window
// mapped, as the events reach this program. The client is then asked to quit by
// a second start with "-q", as a user quits it from a command line, and its
// root removed. Beside it, in the same run and timed the same way, a trivial X
// program's start (xmessage) to its window mapped; which goes first alternates.
// Glibc's allocator as it comes.
//
//   indep-client-startup [starts (10)]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "indep.h"
#include "platform/ui/testing/tray-manager.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::ui::testing::CTestTray;
using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;

constexpr char kUsage[] =
    "indep-client-startup [starts (10)]\n"
    "  The authentication client's start on an X server of the run's own, with a tray\n"
    "  manager this program plays: from the process start to its icon's dock request\n"
    "  and to its main window mapped, each start on a fresh machine root; beside it\n"
    "  xmessage's start to its window mapped, timed the same way, which goes first\n"
    "  alternating. Prints the median (min, max) of each (target: the client's main\n"
    "  window within 500 ms) and the client over xmessage. One start of each first\n"
    "  warms the run up and is not counted.";

// The client's main window title in the languages it comes in.
constexpr const char* kTitles[] = {"Клиент аутентификации Kelvo", "Kelvo Authentication Client"};
constexpr auto kBound = std::chrono::seconds(20);

using indep::Arg;
using indep::Fail;

// Spawns a program with this process's environment and `root` as its machine
// root, the default signal mask and dispositions, its output to `log`.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& root, const fs::path& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "KELVO_MACHINE_ROOT=", 19) != 0) env.emplace_back(*e);
  env.push_back("KELVO_MACHINE_ROOT=" + root.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  indep::ChildSignals(&attributes);  // the X server's fixture ignores SIGPIPE here
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Waits up to the bound for a child to end; its exit status, 128 + its signal,
// or -1 when it is still running.
int WaitFor(pid_t pid, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 || std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Text(const fs::path& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

// The tray manager and the watcher of the root window's children, on one X
// connection of this program's own.
class CDesk {
 public:
  CDesk() : m_tray(m_x) {
    if (!m_x.Ok()) Fail("cannot connect to the run's X server");
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_x.Conn(), m_x.Root(), XCB_CW_EVENT_MASK, &mask);
    m_tray.Start();
    m_opcode = m_x.Atom("_NET_SYSTEM_TRAY_OPCODE");
    m_netName = m_x.Atom("_NET_WM_NAME");
    m_utf8 = m_x.Atom("UTF8_STRING");
  }

  struct SSeen {
    double dock = 0;    // seconds since the start; 0 when it did not come
    double mapped = 0;
    xcb_window_t window = 0;  // the first top-level window mapped
  };

  // Takes the events from `start` until a top-level window is mapped and, when
  // `dock`, the icon asked to dock (and was embedded); a bound ends the wait.
  SSeen Watch(double start, bool dock) {
    SSeen seen;
    xcb_window_t icon = 0;
    const auto end = std::chrono::steady_clock::now() + kBound;
    pollfd fd{xcb_get_file_descriptor(m_x.Conn()), POLLIN, 0};
    while ((seen.mapped == 0 || (dock && seen.dock == 0)) && std::chrono::steady_clock::now() < end) {
      xcb_generic_event_t* e = xcb_poll_for_event(m_x.Conn());
      if (e == nullptr) {
        if (xcb_connection_has_error(m_x.Conn())) Fail("the X connection broke");
        ::poll(&fd, 1, 100);
        continue;
      }
      const double at = indep::Seconds() - start;
      const int type = e->response_type & 0x7F;
      if (type == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
        if (m->type == m_opcode && m->data.data32[1] == 0 && seen.dock == 0) {
          seen.dock = at;
          icon = m->data.data32[2];
          Embed(icon);
        }
      } else if (type == XCB_MAP_NOTIFY) {
        const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
        if (m->event == m_x.Root() && !m->override_redirect && m->window != icon && seen.mapped == 0) {
          seen.mapped = at;
          seen.window = m->window;
        }
      }
      free(e);
    }
    return seen;
  }

  // The window's title (_NET_WM_NAME, else WM_NAME).
  std::string Title(xcb_window_t window) {
    for (const auto& [property, type] : {std::pair{m_netName, m_utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME),
                                                                                 xcb_atom_t(XCB_GET_PROPERTY_TYPE_ANY)}}) {
      auto* r = xcb_get_property_reply(m_x.Conn(), xcb_get_property(m_x.Conn(), 0, window, property, type, 0, 1024),
                                       nullptr);
      std::string text;
      if (r != nullptr) {
        text.assign(static_cast<const char*>(xcb_get_property_value(r)),
                    static_cast<std::size_t>(xcb_get_property_value_length(r)));
        free(r);
      }
      if (!text.empty()) return text;
    }
    return {};
  }

  // Events left from an earlier start (its windows going) are passed over.
  void Drain() {
    m_x.Sync();
    while (xcb_generic_event_t* e = xcb_poll_for_event(m_x.Conn())) free(e);
  }

 private:
  // Embeds the icon as the tray does, without waiting for the server.
  void Embed(xcb_window_t icon) {
    xcb_reparent_window(m_x.Conn(), icon, m_tray.Window(), 10, 10);
    const std::uint32_t size[] = {22, 22};
    xcb_configure_window(m_x.Conn(), icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_map_window(m_x.Conn(), icon);
    xcb_flush(m_x.Conn());
  }

  CXClient m_x;
  CTestTray m_tray;
  xcb_atom_t m_opcode = 0, m_netName = 0, m_utf8 = 0;
};

struct CStart {
  double dock = 0, mapped = 0;
};

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv, kUsage);
  const long starts = Arg(argc, argv, 1, "starts", 10);
  if (argc > 2) {
    std::fprintf(stderr, "bad argument: \"%s\" (one argument at most)\n", argv[2]);
    return 2;
  }
  std::printf("allocator: glibc's defaults\n");
  std::fflush(stdout);
  indep::CMachineRoot root;
  ::setenv("TZ", "UTC", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  CXvfb xvfb;
  std::string error;
  if (!xvfb.Start(&error, "1024x768x24")) Fail(error);
  // SIGINT and SIGTERM stop the programs running and remove the run's root; the
  // X server goes with this process (its parent-death signal). Taken only once
  // the X server runs: its fixture starts it with this process's signal mask.
  indep::StopOnSignals();
  CDesk desk;
  const fs::path log = root.Path() / "programs.log";
  int serial = 0;

  // One start of the client: spawned on a fresh root, watched until its icon
  // asked to dock and its main window is mapped, then asked to quit.
  const auto client = [&] {
    const fs::path machine = root.Path() / ("client-" + std::to_string(++serial));
    fs::create_directories(machine);
    desk.Drain();
    const double start = indep::Seconds();
    const pid_t pid = indep::StartChild([&] { return Spawn({CLIENT_PROGRAM}, machine, log); });
    if (pid < 0) Fail("cannot start " CLIENT_PROGRAM);
    const CDesk::SSeen seen = desk.Watch(start, true);
    if (seen.dock == 0 || seen.mapped == 0)
      Fail(std::string("the client's ") + (seen.dock == 0 ? "icon did not dock" : "window was not mapped") +
           " within the bound; its output:\n" + Text(log));
    const std::string title = desk.Title(seen.window);
    if (title != kTitles[0] && title != kTitles[1])
      Fail("the first window the client mapped is \"" + title + "\", not its main window");
    const pid_t quit = indep::StartChild([&] { return Spawn({CLIENT_PROGRAM, "-q"}, machine, log); });
    const int quitStatus = quit > 0 ? WaitFor(quit, kBound) : -1;
    int status = WaitFor(pid, kBound);
    if (status < 0) {
      ::kill(pid, SIGKILL);
      WaitFor(pid, kBound);
    }
    indep::DropChild(pid);
    indep::DropChild(quit);
    if (quitStatus != 0 || status != 0)
      Fail("the client did not quit on \"-q\" (" + std::to_string(quitStatus) + ", " + std::to_string(status) +
           "); its output:\n" + Text(log));
    std::error_code ignored;
    fs::remove_all(machine, ignored);
    return CStart{seen.dock, seen.mapped};
  };
  // One start of xmessage, timed the same way to its window mapped.
  const auto anchor = [&] {
    const fs::path machine = root.Path() / ("anchor-" + std::to_string(++serial));
    fs::create_directories(machine);
    desk.Drain();
    const double start = indep::Seconds();
    const pid_t pid = indep::StartChild([&] { return Spawn({"xmessage", "Kelvo"}, machine, log); });
    if (pid < 0) Fail("cannot start xmessage");
    const CDesk::SSeen seen = desk.Watch(start, false);
    ::kill(pid, SIGTERM);
    WaitFor(pid, kBound);
    indep::DropChild(pid);
    if (seen.mapped == 0) Fail("xmessage's window was not mapped within the bound; its output:\n" + Text(log));
    std::error_code ignored;
    fs::remove_all(machine, ignored);
    return seen.mapped;
  };

  client();  // Warm-up: the program and its libraries in the page cache.
  anchor();
  std::vector<double> docks, maps, anchors, ratios;
  for (long i = 0; i < starts; ++i) {
    CStart c;
    double a = 0;
    if (i % 2 == 0) {
      c = client();
      a = anchor();
    } else {
      a = anchor();
      c = client();
    }
    docks.push_back(c.dock);
    maps.push_back(c.mapped);
    anchors.push_back(a);
    ratios.push_back(c.mapped / a);
  }
  indep::Print("client: start to its icon's dock request", docks, "ms", 1000);
  indep::Print("client: start to its main window mapped", maps, "ms", 1000);
  indep::Print("xmessage: start to its window mapped", anchors, "ms", 1000);
  const indep::Spread each = indep::Of(ratios);
  std::printf("client's window / xmessage's: %.2fx of the medians; each start's %.2fx (%.2f, %.2f)\n",
              indep::Of(maps).median / indep::Of(anchors).median, each.median, each.min, each.max);
  std::printf("target 500 ms to the main window: %s\n", indep::Of(maps).median <= 0.5 ? "met" : "missed");
  return 0;
}
