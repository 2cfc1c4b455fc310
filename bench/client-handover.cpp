// The client's hand-over: a line handed to a running first instance and its
// answer back (app::hand_over, the second start's path once it runs), beside a
// bare Unix-socket round trip of the same shape (connect, 4 bytes out, 4 back)
// to a local server thread; and a whole second start (process start, parse,
// hand-over, exit) beside starting /bin/true. The first instance runs on a
// machine root of its own. Prints the median (min, max) per call in
// microseconds and the hand-over's cost beyond the bare round trip.
//   bench-client-handover [calls per run (200)] [repetitions (5)]
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "client/single-instance.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Microseconds per call of `call`.
double PerCall(int calls, const std::function<void()>& call) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) call();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

int Spawn(const std::vector<std::string>& args, bool wait) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  if (!wait) return pid;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

void Report(const char* what, const std::vector<double>& project, const std::vector<double>& anchor) {
  const bench::Stats p = bench::Of(project), a = bench::Of(anchor);
  std::printf("%-16s %9.1f us (min %.1f, max %.1f)   bare %9.1f us (min %.1f, max %.1f)   beyond bare %.1f us\n", what,
              p.median, p.min, p.max, a.median, a.min, a.max, p.median - a.median);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The client's hand-over: a line handed to a running first instance and its answer back (app::hand_over, the second start's path once it runs), beside a bare Unix-socket round trip of the same shape (connect, 4 bytes out, 4 back) to a local server thread; and a whole second start (process start, parse, hand-over, exit) beside starting /bin/true. The first instance runs on a machine root of its own. Prints the median (min, max) per call in microseconds and the hand-over's cost beyond the bare round trip. bench-client-handover [calls per run (200)] [repetitions (5)]", {{"calls", 200}, {"runs", 5}});
  const int calls = benchRun.Int(0);
  const int runs = benchRun.Int(1);
  const fs::path root = fs::temp_directory_path() / ("kelvo-bench-client-" + std::to_string(::getpid()));
  fs::create_directories(root);
  ::setenv("KELVO_MACHINE_ROOT", root.c_str(), 1);

  // The first instance, serving once it writes to the ready pipe.
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  ::setenv("KELVO_CLIENT_READY_FD", std::to_string(ready[1]).c_str(), 1);
  const int first = Spawn({CLIENT_PROGRAM}, false);
  ::unsetenv("KELVO_CLIENT_READY_FD");
  ::close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  char byte = 0;
  if (first <= 0 || ::poll(&p, 1, 30000) != 1 || ::read(ready[0], &byte, 1) != 1) {
    std::fprintf(stderr, "the first instance did not come up\n");
    return 1;
  }
  const fs::path folder = app::instance_folder();

  // The bare anchor: a server thread answering 4 bytes for a line.
  const fs::path barePath = root / "bare.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, barePath.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0)
    return 1;
  std::thread server([&] {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      char line[4096];
      while (::recv(fd, line, sizeof line, 0) > 0) {
      }
      const char answer[4] = {0, 0, 0, 0};
      ::send(fd, answer, 4, MSG_NOSIGNAL);
      ::close(fd);
    }
  });
  const auto bare = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const auto bytes = app::encode_line(L"client -s nowhere.example");
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char back[4];
    ::recv(fd, back, 4, MSG_WAITALL);
    ::close(fd);
  };

  std::vector<double> handOver, anchor, secondStart, trueStart;
  for (int run = 0; run < runs; ++run) {
    handOver.push_back(PerCall(calls, [&] { app::hand_over(folder, L"client -s nowhere.example"); }));
    anchor.push_back(PerCall(calls, bare));
    secondStart.push_back(PerCall(calls / 10 + 1, [&] { Spawn({CLIENT_PROGRAM, "-s", "nowhere.example"}, true); }));
    trueStart.push_back(PerCall(calls / 10 + 1, [&] { Spawn({"/bin/true"}, true); }));
  }
  Report("hand-over", handOver, anchor);
  Report("second start", secondStart, trueStart);

  app::hand_over(folder, L"client -q");
  int status = 0;
  ::waitpid(first, &status, 0);
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  server.join();
  fs::remove_all(root);
  return 0;
}
