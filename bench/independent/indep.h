// Small helpers shared by the independent drivers: a clock, the median with its
// spread, the pinned allocator, a machine root of the run's own and the one way
// a run stops.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace indep {

// Sends (out) or receives all of `size` bytes on a socket; false when the peer
// goes or a call fails.
inline bool Full(int fd, char* data, std::size_t size, bool out) {
  while (size > 0) {
    const ssize_t n = out ? ::send(fd, data, size, MSG_NOSIGNAL) : ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline constexpr const char* kPinned = "glibc.malloc.trim_threshold=131072:glibc.malloc.mmap_threshold=131072";

inline double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

inline Spread Of(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  return s;
}

inline void Print(const char* what, const std::vector<double>& v, const char* unit, double scale = 1) {
  const Spread s = Of(v);
  std::printf("%-52s %12.3f %s (%.3f, %.3f), %zu runs\n", what, s.median * scale, unit, s.min * scale,
              s.max * scale, v.size());
  std::fflush(stdout);
}

// Starts the program again with glibc's trim and mmap thresholds fixed, so large
// frees cannot raise them and keep the heap between calls.
inline void PinAllocator(char** argv) {
  const char* now = std::getenv("GLIBC_TUNABLES");
  if (now != nullptr && std::strcmp(now, kPinned) == 0) {
    std::printf("allocator: pinned (GLIBC_TUNABLES=%s)\n", kPinned);
    return;
  }
  ::setenv("GLIBC_TUNABLES", kPinned, 1);
  ::execv("/proc/self/exe", argv);
  std::perror("execv");
  std::exit(1);
}

// ---- The run's stop ----------------------------------------------------------
//
// A run ends the same way whether a check failed or a stop signal came: the
// children it registered stopped, the driver's own steps taken, its machine root
// removed, then the end with 1 or with 128 + the signal. Whichever comes first
// ends the run; the other waits for that end.

struct SStopSettings {
  std::vector<int> signals{SIGINT, SIGTERM};
  // The signals are blocked in every thread and taken by the watcher's sigwait,
  // so the driver calls StopOnSignals before it starts any other thread, and
  // gives the programs it starts their mask back (ChildSignals). A driver whose
  // fixtures start programs it cannot give the mask back catches them instead:
  // a handler (calls restarted) hands the signal to the watcher.
  bool caught = false;
  // Seconds a child has after SIGTERM before SIGKILL; 0 kills it at once.
  int grace = 0;
  // The driver's own steps, after its children are stopped and before the root goes.
  std::function<void()> steps{};
};

namespace stop_detail {

struct SState {
  std::mutex lock;  // the children, the root, `closed`
  std::vector<pid_t> children;
  std::filesystem::path root;
  bool closed = false;              // no child is started any more
  std::atomic<bool> ending{false};  // a failure or a signal is ending the run
  SStopSettings settings;
};

// Never destroyed: the watcher may still look at it while the program ends.
inline SState& State() {
  static SState* state = new SState;
  return *state;
}

inline int g_caughtPipe[2] = {-1, -1};

inline void OnCaught(int signal) {
  const char c = static_cast<char>(signal);
  (void)!::write(g_caughtPipe[1], &c, 1);
}

inline void RemoveRoot() {
  std::filesystem::path root;
  {
    std::lock_guard guard(State().lock);
    root = State().root;
  }
  if (root.empty()) return;
  // Steps still running may make files meanwhile: later passes take those.
  for (int pass = 0; pass < 3; ++pass) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    if (pass < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace stop_detail

// Starts a child through `start` (its pid, or -1) with the list of children
// locked, so the pid is on it before a stop can look; -1 without starting it
// once the run is ending.
template <class F>
pid_t StartChild(F&& start) {
  auto& s = stop_detail::State();
  std::lock_guard guard(s.lock);
  if (s.closed) return -1;
  const pid_t pid = start();
  if (pid > 0) s.children.push_back(pid);
  return pid;
}

// A child that has ended (and been waited for) taken off the list.
inline void DropChild(pid_t pid) {
  auto& s = stop_detail::State();
  std::lock_guard guard(s.lock);
  s.children.erase(std::remove(s.children.begin(), s.children.end(), pid), s.children.end());
}

// True once a failure or a signal is ending the run.
inline bool Stopping() { return stop_detail::State().ending.load(); }

// A program about to be spawned gets the signal mask and dispositions of a
// fresh process (this one blocks the stop signals and may ignore SIGPIPE).
inline void ChildSignals(posix_spawnattr_t* attributes) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  for (int signal : stop_detail::State().settings.signals) sigaddset(&defaults, signal);
  short flags = 0;
  posix_spawnattr_getflags(attributes, &flags);
  posix_spawnattr_setsigmask(attributes, &none);
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setflags(attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

// The same in a forked child before its exec (async-signal-safe calls only).
inline void ChildSignals() {
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
}

// Stops every child on the list: SIGTERM and the grace, then SIGKILL; each
// waited for. No child is started after.
inline void EndChildren() {
  auto& s = stop_detail::State();
  std::vector<pid_t> children;
  {
    std::lock_guard guard(s.lock);
    s.closed = true;
    children = s.children;
  }
  const int grace = s.settings.grace;
  for (pid_t pid : children) ::kill(pid, grace > 0 ? SIGTERM : SIGKILL);
  for (pid_t pid : children) {
    for (int i = 0; i < grace * 100; ++i) {
      const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
      if (done == pid || done < 0) break;
      ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    DropChild(pid);
  }
}

// What goes on every end: the children, the driver's own steps, the root.
inline void TakeDown() {
  EndChildren();
  if (const auto& steps = stop_detail::State().settings.steps) steps();
  stop_detail::RemoveRoot();
}

// Ends the run with `status`: the children, the driver's steps, the root. While
// a signal or a failure is already ending it, waits for that end instead.
[[noreturn]] inline void End(int status, const std::string& why = "") {
  auto& s = stop_detail::State();
  if (s.ending.exchange(true)) {
    for (;;) ::pause();
  }
  if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
  TakeDown();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// A failed check or step ends the run with status 1.
[[noreturn]] inline void Fail(const std::string& why) { End(1, why); }

// Takes the settings' signals from here on: one watcher thread ends the run on
// the first, with "stopped by signal N" and status 128 + N.
inline void StopOnSignals(SStopSettings settings = {}) {
  auto& s = stop_detail::State();
  s.settings = std::move(settings);
  sigset_t set;
  sigemptyset(&set);
  for (int signal : s.settings.signals) sigaddset(&set, signal);
  const auto end = [](int signal) {
    auto& state = stop_detail::State();
    if (state.ending.exchange(true)) return;  // a failure is ending the run
    std::string root;
    {
      std::lock_guard guard(state.lock);
      root = state.root.string();
    }
    TakeDown();
    std::fprintf(stderr, "stopped by signal %d; %s removed\n", signal, root.empty() ? "no root" : root.c_str());
    std::_Exit(128 + signal);
  };
  // A main that returns, or a thread that fails on what the stop took away,
  // while a signal ends the run waits for that end: the run's status is the
  // signal's.
  std::atexit([] {
    if (stop_detail::State().ending.load()) {
      for (;;) ::pause();
    }
  });
  static const std::terminate_handler previous = std::set_terminate([] {
    if (stop_detail::State().ending.load()) {
      for (;;) ::pause();
    }
    previous();
  });
  if (!s.settings.caught) {
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, end] {
      int signal = 0;
      ::sigwait(&set, &signal);
      end(signal);
    }).detach();
    return;
  }
  if (::pipe2(stop_detail::g_caughtPipe, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::exit(1);
  }
  std::thread([end] {
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(stop_detail::g_caughtPipe[0], &c, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) end(static_cast<unsigned char>(c));
  }).detach();
  struct sigaction action {};
  action.sa_handler = stop_detail::OnCaught;
  action.sa_flags = SA_RESTART;
  for (int signal : s.settings.signals) ::sigaction(signal, &action, nullptr);
}

// A machine root of this run's own, removed when the object goes, or by the
// run's stop.
class CMachineRoot {
 public:
  CMachineRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "indep-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    m_path = pattern;
    ::setenv("KELVO_MACHINE_ROOT", m_path.c_str(), 1);
    std::lock_guard guard(stop_detail::State().lock);
    stop_detail::State().root = m_path;
  }
  ~CMachineRoot() {
    {
      std::lock_guard guard(stop_detail::State().lock);
      if (stop_detail::State().root == m_path) stop_detail::State().root.clear();
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  CMachineRoot(const CMachineRoot&) = delete;
  CMachineRoot& operator=(const CMachineRoot&) = delete;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Prints the usage and ends the program when the first argument asks for it.
inline void Usage(int argc, char** argv, const char* usage) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: %s\n", usage);
    std::exit(0);
  }
}

// A whole number from `least` to `most` at argv[index] (by default any above
// 0), or `fallback` when not given; anything else is refused with status 2, by
// the argument's name when it has one, else by its place.
inline long Arg(int argc, char** argv, int index, const char* name, long fallback, long least = 1,
                long most = LONG_MAX) {
  if (argc <= index) return fallback;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(argv[index], &end, 10);
  if (end == argv[index] || *end != 0 || v < least || v > most || errno == ERANGE) {
    if (name == nullptr)
      std::fprintf(stderr, "bad argument %d: %s\n", index, argv[index]);
    else if (least == 1 && most == LONG_MAX)
      std::fprintf(stderr, "bad argument <%s>: \"%s\" (a whole number above 0)\n", name, argv[index]);
    else
      std::fprintf(stderr, "bad argument <%s>: \"%s\" (a whole number from %ld to %ld)\n", name, argv[index], least,
                   most);
    std::exit(2);
  }
  return v;
}

inline long Arg(int argc, char** argv, int index, long fallback) { return Arg(argc, argv, index, nullptr, fallback); }

}  // namespace indep
