// A cheap management call through libcmid (an 8-byte request, a 12-byte answer:
// cmidGetDbSize), served two ways, each beside a raw client of the same server:
// - by a raw loopback server answering the opening and every call with fixed
//   bytes, beside a raw TCP ping-pong of the same bytes with TCP_NODELAY to it:
//   the figures differ only by the client side (the figure the goal is about);
// - by the daemon stand-in (its call log off), beside a raw client sending the
//   same call's bytes to the same stand-in: the time of a call as a caller of a
//   served daemon sees it, the stand-in's serving (the request decoded, the
//   answer looked up) included in both.
// The connection is opened again before each of the library's runs (outside the
// timing, with a warm-up); the four runs are interleaved, several times. Prints
// the median (min, max) of each, the ratios of the medians and the median of
// each repetition's ratio. Glibc's allocator as it comes.
//   bench-cmid-call [calls per run (20000)] [repetitions (5)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench-net.h"
#include "bench-stats.h"
#include "cmid/cmid.h"
#include "tools/rarod-standin/standin-server.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::NoDelay;
using bench::ReadAll;
using bench::WriteAll;

constexpr std::uint64_t kDbSize = 0x1000;
constexpr int kWarmUp = 500;

// The server: the two opening calls (12 bytes each, answered with status 0),
// then 8-byte calls answered with status 0 and an 8-byte number.
void Serve(int listener) {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::thread([fd] {
      NoDelay(fd);
      char request[12];
      const char ok[4] = {0, 0, 0, 0};
      for (int i = 0; i < 2; ++i)
        if (!ReadAll(fd, request, 12) || !WriteAll(fd, ok, 4)) return (void)::close(fd);
      const char answer[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0};
      while (ReadAll(fd, request, 8) && WriteAll(fd, answer, 12)) {
      }
      ::close(fd);
    }).detach();
  }
}

// Seconds a call, over `calls` calls of `call`.
template <class F>
double SecondsPerCall(int calls, F&& call) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) call();
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

using bench::Of;
using bench::Stats;

void Line(const char* what, const std::vector<double>& seconds) {
  const Stats s = Of(seconds);
  std::printf("  %-46s %6.1f us (min %.1f, max %.1f)\n", what, 1e6 * s.median, 1e6 * s.min, 1e6 * s.max);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "A cheap management call through libcmid (an 8-byte request, a 12-byte answer: cmidGetDbSize), served by a raw loopback server of fixed bytes beside a raw TCP ping-pong of the same bytes to it (the figures then differ only by the client side), and served by the daemon stand-in (its call log off) beside a raw client sending the same call's bytes to the same stand-in. The four runs interleaved, several times; prints the median (min, max) of each and the ratios. bench-cmid-call [calls per run (20000)] [repetitions (5)]", {{"calls", 20000}, {"repetitions", 5}});
  const int calls = benchRun.Int(0);
  const int repetitions = benchRun.Int(1);
  sockaddr_in address{};
  const int listener = bench::ListenLoopback(address);
  if (listener < 0) return 1;
  std::thread(Serve, listener).detach();
  const unsigned short rawPort = ntohs(address.sin_port);

  rarod_standin::CRarodModel model;
  model.SetCallLog(false);
  model.SetResult<rarod::CallId::GetDbSize>({kDbSize});
  rarod_standin::CRarodStandin standin(model);

  std::wstring host = L"127.0.0.1", rawPortText = std::to_wstring(rawPort),
               standinPortText = std::to_wstring(standin.Port());
  const int raw = bench::OpenPlainManagement(rawPort);
  const int rawStandin = bench::OpenPlainManagement(standin.Port());
  if (raw < 0 || rawStandin < 0) {
    std::fprintf(stderr, "bench-cmid-call: cannot open the raw connections\n");
    return 1;
  }
  const char request[8] = {0, 0, 0, 4, 0, 0, 0, static_cast<char>(144)};
  char answer[12];
  const auto rawCall = [&](int fd) {
    return [&answer, &request, fd] {
      if (!WriteAll(fd, request, 8) || !ReadAll(fd, answer, 12)) std::exit(1);
    };
  };
  // The library's connection to `port`, made again and warmed up.
  const auto connect = [&](std::wstring& port) {
    cmidConnectToRarod(host, port, 60);
    for (int i = 0; i < kWarmUp; ++i)
      if (cmidGetDbSize() != kDbSize) {
        std::fprintf(stderr, "bench-cmid-call: a wrong answer to the size call\n");
        std::exit(1);
      }
  };
  for (int i = 0; i < kWarmUp; ++i) {
    rawCall(raw)();
    rawCall(rawStandin)();
  }
  if (answer[0] != 0 || answer[1] != 0 || answer[2] != 0 || answer[3] != 0) {
    std::fprintf(stderr, "bench-cmid-call: the stand-in refused the raw call\n");
    return 1;
  }

  std::vector<double> project, anchor, projectStandin, anchorStandin, ratio, ratioStandin;
  for (int r = 0; r < repetitions; ++r) {
    connect(rawPortText);
    project.push_back(SecondsPerCall(calls, [] { (void)cmidGetDbSize(); }));
    anchor.push_back(SecondsPerCall(calls, rawCall(raw)));
    connect(standinPortText);
    projectStandin.push_back(SecondsPerCall(calls, [] { (void)cmidGetDbSize(); }));
    anchorStandin.push_back(SecondsPerCall(calls, rawCall(rawStandin)));
    ratio.push_back(project.back() / anchor.back());
    ratioStandin.push_back(projectStandin.back() / anchorStandin.back());
  }
  const double p = Of(project).median, a = Of(anchor).median;
  const double ps = Of(projectStandin).median, as = Of(anchorStandin).median;
  std::printf("cheap call, %d calls a run, %d runs of each\n", calls, repetitions);
  std::printf(" raw server of fixed bytes:\n");
  Line("cmidGetDbSize", project);
  Line("raw TCP ping-pong", anchor);
  const Stats q = Of(ratio), qs = Of(ratioStandin);
  std::printf("  ratio %.2fx (pairs %.2fx, %.2f to %.2f)\n", p / a, q.median, q.min, q.max);
  std::printf(" daemon stand-in, call log off:\n");
  Line("cmidGetDbSize", projectStandin);
  Line("raw client, the same call's bytes", anchorStandin);
  std::printf("  ratio %.2fx (pairs %.2fx, %.2f to %.2f; to the raw ping-pong of the raw server %.2fx)\n", ps / as,
              qs.median, qs.min, qs.max, ps / a);
  ::close(raw);
  ::close(rawStandin);
  return 0;
}
