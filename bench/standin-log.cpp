// The daemon stand-in's ordered call log: trivial calls (GetDbSize: an 8-byte
// request, a 12-byte answer) against a stand-in whose model logs every call, side
// by side with one whose log is switched off. A raw client on loopback keeps the
// client's share of the time small and equal for both. Runs the pair interleaved,
// several times; prints the median (min, max) of each and what the log adds.
//   bench-standin-log [calls per run (10000)] [repetitions (7)]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench-run.h"
#include "bench-net.h"
#include "bench-stats.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The daemon stand-in's ordered call log: trivial calls (GetDbSize: an 8-byte request, a 12-byte answer) against a stand-in whose model logs every call, side by side with one whose log is switched off. A raw client on loopback keeps the client's share of the time small and equal for both. Runs the pair interleaved, several times; prints the median (min, max) of each and what the log adds. bench-standin-log [calls per run (10000)] [repetitions (7)]", {{"calls", 10000}, {"repetitions", 7}});
  const int calls = benchRun.Int(0);
  const int repetitions = benchRun.Int(1);
  rarod_standin::CRarodModel logged, unlogged;
  unlogged.SetCallLog(false);
  rarod_standin::CRarodStandin loggedServer(logged), unloggedServer(unlogged);
  const int loggedFd = bench::OpenPlainManagement(loggedServer.Port());
  const int unloggedFd = bench::OpenPlainManagement(unloggedServer.Port());
  if (loggedFd < 0 || unloggedFd < 0) {
    std::fprintf(stderr, "bench-standin-log: cannot open the connections\n");
    return 1;
  }
  const char request[8] = {0, 0, 0, 4, 0, 0, 0, static_cast<char>(144)};
  char answer[12];
  bool failed = false;
  const auto run = [&](int fd) {
    return bench::PerSecond(calls, [&](int) {
      failed |= !bench::WriteAll(fd, request, 8) || !bench::ReadAll(fd, answer, 12);
    });
  };
  std::vector<double> withLog, withoutLog;
  run(loggedFd);  // warm both up
  run(unloggedFd);
  for (int r = 0; r < repetitions; ++r) {
    withLog.push_back(run(loggedFd));
    withoutLog.push_back(run(unloggedFd));
  }
  if (failed) {
    std::fprintf(stderr, "bench-standin-log: a call failed\n");
    return 1;
  }
  const bench::Stats on = bench::Of(withLog), off = bench::Of(withoutLog);
  std::printf("%d trivial calls: log on %.2f us (min %.2f, max %.2f)  log off %.2f us (min %.2f, max %.2f)  "
              "the log adds %+.1f %%\n",
              calls, 1e6 / on.median, 1e6 / on.max, 1e6 / on.min, 1e6 / off.median, 1e6 / off.max, 1e6 / off.min,
              (off.median / on.median - 1.0) * 100.0);
  std::printf("calls logged: %zu\n", logged.LoggedCallCount());
  ::close(loggedFd);
  ::close(unloggedFd);
  return 0;
}
